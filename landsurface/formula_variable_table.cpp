/*
 * Keeps variables in a flat vector and finds them by a linear search that compares packed integer
 * keys before it touches a string. Setting, reading by name and removing share that search, so a
 * name in another case reaches the same entry.
 */
#include "landsurface/formula_variable_table.h"

#include <algorithm>
#include <utility>

// The low byte holds the length, capped at 255, and character i sits in byte i + 1: "ab" gives
// 0x424102.
std::uint64_t FormulaVariableTable::NameKey(std::string_view name) {
    std::uint64_t key = std::min<std::size_t>(name.size(), 255);
    const std::size_t stored = std::min<std::size_t>(name.size(), 7);
    for (std::size_t i = 0; i < stored; ++i)
        key |= std::uint64_t{static_cast<unsigned char>(FormulaUpperCase(name[i]))} << (8 * (i + 1));
    return key;
}

bool FormulaVariableTable::Set(std::string_view name, double value) {
    const int index = IndexOf(name);
    if (index >= 0) {
        Entry& entry = entries_[static_cast<std::size_t>(index)];
        // The spelling follows the latest call; the key stays right because it ignores case.
        entry.name.assign(name);
        entry.value = value;
    } else {
        entries_.push_back(Entry{NameKey(name), value, std::string(name)});
    }
    return true;
}

bool FormulaVariableTable::Get(std::string_view name, double& value) const {
    const int index = IndexOf(name);
    if (index < 0) return false;
    value = entries_[static_cast<std::size_t>(index)].value;
    return true;
}

bool FormulaVariableTable::Exists(std::string_view name) const { return IndexOf(name) >= 0; }

int FormulaVariableTable::IndexOf(std::string_view name) const {
    const std::uint64_t key = NameKey(name);
    // Longer names can share a key, so their match needs the full comparison too.
    const bool keyDecides = name.size() <= 7;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key && (keyDecides || FormulaNamesEqual(entries_[i].name, name)))
            return static_cast<int>(i);
    return -1;
}

bool FormulaVariableTable::GetByIndex(int index, double& value) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return false;
    value = entries_[static_cast<std::size_t>(index)].value;
    return true;
}

bool FormulaVariableTable::Remove(std::string_view name) {
    const int index = IndexOf(name);
    if (index < 0) return false;
    Entry& gap = entries_[static_cast<std::size_t>(index)];
    // The guard keeps the last entry from being moved onto itself.
    if (&gap != &entries_.back()) gap = std::move(entries_.back());
    entries_.pop_back();
    return true;
}

void FormulaVariableTable::Clear() { entries_.clear(); }
