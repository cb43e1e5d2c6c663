#pragma once

#include <cstddef>
#include <vector>

// Per-subbasin values of one flow: row 0 water, rows 1..T the tracers, each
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
    std::vector<double>& operator[](int row) { return rows[static_cast<std::size_t>(row)]; }
    const std::vector<double>& operator[](int row) const { return rows[static_cast<std::size_t>(row)]; }
};
