#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Named double variables of the formula parser, in the order of insertion.
// Names compare without regard to case and are kept whole at any length.
class FormulaVariableTable {
public:
    // Overwrites the name and value of the entry of that name, or appends one.
    bool Set(std::string_view name, double value);
    // Leaves value untouched when there is no such entry.
    bool Get(std::string_view name, double& value) const;
    bool Exists(std::string_view name) const;
    int IndexOf(std::string_view name) const;
    bool GetByIndex(int index, double& value) const;
    // Moves the last entry into the place of the removed one.
    bool Remove(std::string_view name);
    // Keeps the storage for the next cell.
    void Clear();

private:
    struct Entry {
        std::uint64_t key;  // NameKey of the name
        double value;
        std::string name;
    };
    // Length and the first seven characters in upper case: names that are
    // equal have equal keys, and for names of up to seven characters equal
    // keys mean equal names, so most comparisons of a search are one compare.
    static std::uint64_t NameKey(std::string_view name);
    std::vector<Entry> entries_;
};

// ASCII upper case, as the C locale converts; other bytes stay.
constexpr char FormulaUpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Both names in upper case, then compared exactly.
constexpr bool FormulaNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FormulaUpperCase(a[i]) != FormulaUpperCase(b[i])) return false;
    return true;
}
