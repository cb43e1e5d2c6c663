#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

// One registered statistic as the external coupling sees it. The arrays and
// the name belong to the statistic; the entry only shares them. The arrays
// are used from index 1; an entry is free while values is null.
struct StatisticRegistryEntry {
    std::int64_t year = 0;  // date words: copied at registration, not followed later
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t columnCount = 0;
    double* values = nullptr;     // per column the value of the last completed line
    double* sums = nullptr;       // per column an accumulator of the external coupling
    double* weights = nullptr;    // per column the zone area fraction, 1.0 for the total
    const std::string* name = nullptr;  // "<title>_submodel:<module>"
    std::int64_t* codes = nullptr;      // per column the zone code, 0 for the total
};

// The run's table of statistics: 200 usable entries and a zeroed spare one.
struct StatisticRegistry {
    static constexpr int kCapacity = 200;

    StatisticRegistryEntry* data() noexcept { return entries.data(); }
    int capacity() const noexcept { return kCapacity; }
    StatisticRegistryEntry& operator[](int index) noexcept { return entries[static_cast<std::size_t>(index)]; }

    std::array<StatisticRegistryEntry, kCapacity + 1> entries{};
};

// The entries a statistic registers in; null without a registry.
inline StatisticRegistryEntry* RegistryEntries(StatisticRegistry* registry) {
    return registry ? registry->data() : nullptr;
}

// How many entries a statistic may search: the given capacity, at most what
// the registry holds; 0 without a registry.
inline int RegistryCapacity(const StatisticRegistry* registry, int capacity) {
    return registry ? std::min(capacity, registry->capacity()) : 0;
}
