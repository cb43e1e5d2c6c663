#pragma once

#include <cstddef>

// An int index (rows, columns, layers, tracers and subbasins count from 1) as a container index.
constexpr std::size_t At(int i) { return static_cast<std::size_t>(i); }
