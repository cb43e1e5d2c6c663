#pragma once

#include <cstddef>
#include <vector>

// Per-subbasin flows that sub-models hand each other: row 0 water in mm per
// time step over the subbasin, rows 1..T the tracer concentrations; columns
// are subbasin indices 0..n, index 0 unused. Owned by the producing model.
struct SubbasinTracerArray {
    std::vector<std::vector<double>> rows;

    std::vector<double>& operator[](std::size_t tracer) { return rows[tracer]; }
    const std::vector<double>& operator[](std::size_t tracer) const { return rows[tracer]; }
    std::size_t size() const noexcept { return rows.size(); }
};
