#pragma once

#include <array>

// The eight neighbours of a cell, directions 1..8 clockwise from north.
namespace surface_directions {

inline constexpr std::array<int, 9> kRowStep{0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr std::array<int, 9> kColumnStep{0, 0, 1, 1, 1, 0, -1, -1, -1};

// The direction from the neighbour in direction d back to the cell.
constexpr int Opposite(int direction) { return direction <= 4 ? direction + 4 : direction - 4; }

}  // namespace surface_directions
