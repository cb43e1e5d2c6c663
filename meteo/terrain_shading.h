#pragma once

#include "framework/memory_handling.h"

// Terrain shadows of one sun position: straight lines parallel to the sun
// direction start at the grid edges that face the sun and walk away from it,
// and along each line a horizon falls by the sun's slope per step. A cell
// below the horizon is shaded (1), any other lifts the horizon to itself (0).
struct TerrainShading {
    const Grid* elevation = nullptr;  // m
    const Grid* zone = nullptr;       // cells with the nodata value are passed over
    Grid* shadow = nullptr;           // written: 1 shaded, 0 sunlit; start cells keep their value
    int rows = 0;
    int columns = 0;
    double nodata = 0;
    double cellSize = 0;
};

// Azimuth in radians clockwise from north, elevation in radians above the
// horizon. Where lines cross, the last line walked decides.
void CastTerrainShadows(const TerrainShading& grids, double sunAzimuth, double sunElevation);
