/*
 * Turns surface gradients into compass directions and fills single grid cells from their
 * surroundings, keeping no state between calls.
 */
#include "framework/terrain.h"

#include <algorithm>
#include <cmath>

#include "framework/memory_handling.h"

namespace terrain {

double AspectFromGradient(double gx, double gy) {
    // Kept apart because gx is the divisor below; a flat cell also ends here and gets 0, like a
    // north-facing one.
    if (gx == 0) return gy > 0 ? 180 : 0;
    return 180 - std::atan(gy / gx) * kDegreesPerRadian + 90 * (gx > 0 ? 1 : -1);
}

void FillCellFromNeighbours(Grid& grid, int row, int column, int rows, int columns, double nodata) {
    double sum = 0;
    int count = 0;
    for (int r = std::max(1, row - 1); r <= std::min(rows, row + 1); ++r) {
        for (int c = std::max(1, column - 1); c <= std::min(columns, column + 1); ++c) {
            if ((r == row && c == column) || grid[r][c] == nodata) continue;
            sum += grid[r][c];
            ++count;
        }
    }
    // Written in place, so a filled cell counts as a neighbour in later calls and the order of
    // filling matters.
    if (count > 0) grid[row][column] = sum / count;
}

}  // namespace terrain
