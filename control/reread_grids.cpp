#include "control/defltuzr.h"
#include "framework/memory_grid.h"

// A dated file holds user codes, as the file at the start does. The layer
// codes of the multilayer table were turned into positions at the start and
// are not checked again.
void defaultini::PrepareRereadGrid(int index) {
    MemoryGridRecord& entry = (*memoryGridTable)[index];
    if (!entry.data || !*entry.data) return;
    if (entry.fileName == "landuse") {
        CheckLanduseGridCodes(index);
        if (!multilayerRecords.empty() && !layerLandUseGrids.empty() && layerLandUseGrids[0] == entry.data) {
            for (int layer = 1; layer < static_cast<int>(layerLandUseGrids.size()); ++layer) {
                if (layerLandUseGrids[static_cast<std::size_t>(layer)]) FillLanduseLayerGrid(layer);
            }
        }
    } else if (entry.internalName == "soil_types") {
        check_SOIL_Codes(index);
    } else if (entry.internalName == "irrigation_codes" && irrigationSwitch != 0) {
        check_irrig_Codes(index);
    }
}
