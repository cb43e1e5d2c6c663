#pragma once

#include <string>
#include <vector>

class Grid;
class modelobject;

// The layer grids "<prefix>1" .. "<prefix><layers>" of the memory-grid table
// at positions 1..layers (position 0 stays null); a missing one fails with 33.
std::vector<const Grid*> BindLayerGrids(modelobject& module, const std::string& prefix, int layers);
