#pragma once

class Grid;

// Terrain helpers that the settings module and surface routing share.
namespace terrain {

// Degrees per radian as slopes and aspects have always been computed.
inline constexpr double kDegreesPerRadian = 57.29577951307855;

// Downslope direction in degrees clockwise from north, from the central
// differences gx = (east - west) / 2a and gy = (north - south) / 2a.
double AspectFromGradient(double gx, double gy);

// Sets the cell to the mean of its neighbours inside rows 1..rows and
// columns 1..columns that are not nodata; without any, it stays as it is.
void FillCellFromNeighbours(Grid& grid, int row, int column, int rows, int columns, double nodata);

}  // namespace terrain
