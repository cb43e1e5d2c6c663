// Edges of the soil run: lakes at construction, a groundwater table imposed
// from outside and the pumping limit.

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "framework/memory_grid.h"
#include "soil/external_table.h"
#include "soil/unsatzon.h"
#include "tables/soil_type.h"

namespace {

// Prepares and bounds the groundwater state of soil columns cell by cell. Lake setup reads its
// section, checks the method and then resets the lake cells once, while the other two routines
// wrap a cell's arrays in a groundwater_column::Store and leave the column arithmetic to
// external_table. All of them work on groundwaterLevel and thetaStack, so a lake reset or an
// imposed table is what later steps start from.
constexpr const char* kRule = "\n\n=======================================\n";

}  // namespace

void unsatzonmodellklasse::ReadLakeModel(const std::string& section) {
    if (!IsEnabled()) return;
    int method = 0;
    const auto readOn = [&](std::FILE* file) {
        if (lakeSwitch == 0) return false;
        if (pondSwitch == 0) {
            Fail(std::string("ERROR:") + kRule + "!!!! ERROR !!!! \n\n" + "Error in initialization method for " +
                     section + ".\n" + "pond_use must be set in " + moduleName + "\n" + "for using the " + section +
                     kRule,
                 215);
        }
        ReadValue(file, method, "initialization method for " + section, workLine);
        return true;
    };
    if (!ReadLakeSection(section, ".", "flow control parameter for " + section, lakeSwitch, readOn)) return;
    // ResetLakeCells dereferences lakeCodes and reads the method, so both must be set before it is
    // called.
    lakeCodes = (*memoryGridTable)[FindRequiredGrid("lake_codes")].data;
    lakeInitializationMethod = method;
    if (method != 1 && method != 2) {
        Fail(std::string("FATAL: ") + kRule + "!!!! ERROR !!!! \n\n " + "Error in initialization method for " +
                 section + ".\n" + "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n" +
                 "In either case, theta_soil will be set to saturation,\n" +
                 "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" + "will be set to 0." +
                 kRule,
             215);
    }
    ResetLakeCells();
}

void unsatzonmodellklasse::ResetLakeCells() {
    const int L = layerCount;
    // Under method 2 a pond of 0.5 is enough for a reset, under method 1 it is not.
    const double threshold = lakeInitializationMethod == 1 ? 1.0 : 0.3;
    Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    ForEachCell(
        [&](int r, int c) {
            // The negated comparison skips NaN as well as negative codes such as nodata.
            if (!((*lakeCodes)[r][c] >= 0)) return;
            // With storageMode 0 the pond is ignored, a positive mode needs a pond above the
            // threshold, and a negative mode resets nothing.
            const bool reset = storageMode == 0 || (storageMode > 0 && pondingStorage && pondingStorage[r][c] > threshold);
            if (reset) {
                if (lakeInitializationMethod == 2) {
                    if (drainageLevel) drainageLevel[r][c] = -1;
                    (*slopeAngle)[r][c] = 0;
                    if (irrigationAmounts) irrigationAmounts[r][c] = 0;
                }
                // Distance is table minus surface, so 0 puts the table at the surface, in layer 1.
                groundwaterDistance[r][c] = 0;
                groundwaterLevel[r][c] = 1;
                const SoilTypeRecord& soil = SoilOf(r, c);
                for (int l = 1; l <= L; ++l) thetaStack[r][c][l] = soil.theta_sat[At(l)];
            }
            // This stands outside the reset, so method 2 also lowers lake cells with too little
            // pond. A maximum of 500 mm lowers the cell by 0.5 m, and a second call would lower it
            // again.
            if (lakeInitializationMethod == 2 && maxPondingStorage) elevation[r][c] -= (*maxPondingStorage)[r][c] / 1000;
        },
        [](int, int) {});
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {
    if (!IsEnabled()) return;
    // The flag makes SettleSaturatedZone skip its recession baseflow and switches how recharge is
    // computed.
    externalGroundwaterTable = 1;
    const int L = layerCount;
    const auto outside = [this](int r, int c) {
        balanceGrid[r][c] = baseflowGrid[r][c] = groundwaterDistance[r][c] = nodataValue;
    };
    ForEachCellInParallel([&](int r, int c) {
        const double imposed = gwTableExtern[r][c];
        // Nodata or NaN means no table is imposed: the column keeps its water and its table.
        if (!(imposed > nodataValue)) {
            balanceGrid[r][c] = 0;
            return;
        }
        const double* z = geodeticHeadStack[r][c];
        // The spans have L + 1 entries because index 0 of z is the surface. Theta is a writable
        // view, so changes to it land directly in thetaStack.
        groundwater_column::Store store{&SoilOf(r, c), L, std::span<const double>(z, At(L) + 1),
                                        std::span<double>(thetaStack[r][c], At(L) + 1)};
        const int f = external_table::TableLayer(store, groundwaterLevel[r][c]);
        // The old table is passed as an elevation: surface 100 and distance -2.5 give 97.5.
        const external_table::Imposed result =
            external_table::ImposeTable(store, f, groundwaterDistance[r][c] + z[0], imposed);
        balanceGrid[r][c] = result.balance;
        // Level 0 means no new layer was reported, so the stored one stays.
        if (result.level != 0) groundwaterLevel[r][c] = result.level;
        // The grid takes the table actually returned, which keeps it consistent with the distance
        // computed from the same value below.
        gwTableExtern[r][c] = result.table;
        baseflowGrid[r][c] = 0;
        groundwaterDistance[r][c] = result.table - z[0];
    }, outside);
}

void unsatzonmodellklasse::ComputeMaxPumping() {
    if (!IsEnabled() || !settings.irrigationTable) return;
    const int L = layerCount;
    ForEachColumnInRangeInParallel([&](int r, int c) {
        if (!IsActive(r, c) || !OwnCell(r, c)) {
            maxPumping[r][c] = nodataValue;
            return;
        }
        const SoilTypeRecord& soil = SoilOf(r, c);
        const groundwater_column::Store store{&soil, L,
                                              std::span<const double>(geodeticHeadStack[r][c], At(L) + 1),
                                              std::span<double>(thetaStack[r][c], At(L) + 1)};
        // The layer is derived again from the current column, with the stored level only as input.
        maxPumping[r][c] = external_table::MaxPumping(soil, external_table::TableLayer(store, groundwaterLevel[r][c]));
    });
}
