/*
 * Looks up each numbered layer grid by name once and hands back borrowed pointers, valid only
 * while the registering modules keep those Grid objects in place.
 */
#include "framework/layer_grids.h"

#include "framework/memory_grid.h"
#include "framework/modelobject.h"

std::vector<const Grid*> BindLayerGrids(modelobject& module, const std::string& prefix, int layers) {
    std::vector<const Grid*> grids(static_cast<std::size_t>(layers) + 1, nullptr);
    for (int k = 1; k <= layers; ++k) {
        grids[static_cast<std::size_t>(k)] =
            (*module.memoryGridTable)[module.FindRequiredGrid(prefix + std::to_string(k))].data;
    }
    return grids;
}
