#pragma once

#include <cstddef>
#include <vector>

// Per-subbasin values of one flow that sub-models hand each other: row 0
// water in mm per time step over the subbasin, rows 1..T the tracers; each
// row indexed by subbasin index 0..n with element 0 unused. The owning
// module allocates it; other modules only borrow it.
struct SubbasinTracerArray {
    std::vector<std::vector<double>> rows;

    // T + 1 zeroed rows of n + 1 values.
    void Allocate(int tracerCount, int subbasinCount) {
        rows.assign(static_cast<std::size_t>(tracerCount) + 1,
                    std::vector<double>(static_cast<std::size_t>(subbasinCount) + 1, 0.0));
    }
    bool HasWaterRow() const { return !rows.empty() && !rows[0].empty(); }
    std::vector<double>& operator[](std::size_t row) { return rows[row]; }
    const std::vector<double>& operator[](std::size_t row) const { return rows[row]; }
    std::size_t size() const noexcept { return rows.size(); }
};
