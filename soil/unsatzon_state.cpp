// Initial soil state and the module's own grids.

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "soil/soil_column.h"
#include "soil/unsatzon.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_record.h"
#include "tables/soil_type.h"

// Builds the soil columns a run starts from and allocates the module's own grids.
// BuildInitialState comes first: depending on storageMode it reads the state through ReadStack and
// ReadStateGrid or derives it in ComputeInitialColumns. CreateResultGrids has to follow, because
// the irrigation thresholds and drain layers it works out need the moisture and layer depths
// already in the stacks. The helpers pass new grids to RegisterOwn, and the registered entries are
// what the restart marking and the grid output later search by internal name.
template <typename ValueOf>
void unsatzonmodellklasse::FillActiveCells(Grid& grid, ValueOf valueOf) const {
    for (int r = 1; r <= gridRows; ++r) std::fill(grid[r] + 1, grid[r] + gridColumns + 1, nodataValue);
    // The rows were filled with nodataValue first, so this pass only has to overwrite the active
    // cells. valueOf is called from several threads at once and must not change anything the cells
    // share.
    ForEachActiveCellInParallel([&](int r, int c) { grid[r][c] = valueOf(r, c); });
}

// Despite the name, active cells start at the value of active, which is 1.0 for ETR2ETP. The
// returned reference is the grid passed in, so a caller may keep its address.
Grid& unsatzonmodellklasse::MakeZeroGrid(Grid& grid, const std::string& fileName, const std::string& internalName,
                                         int code, double active) {
    grid = AllocateGrid(1, gridRows, 1, gridColumns);
    FillActiveCells(grid, [active](int, int) { return active; });
    RegisterOwn(grid, nullptr, fileName, internalName, code);
    return grid;
}

// The layer values live in the stack; the plain grid is a two-dimensional companion registered
// together with it. Values of active cells are left as allocated, so the caller has to fill them
// where the allocation does not already give the wanted start.
void unsatzonmodellklasse::MakeStack(GridStack& stack, Grid& plain, const NamedCode& line,
                                     const std::string& internalName) {
    stack = Allocate3DMatrix(1, gridRows, 1, gridColumns, layerCount);
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            // Only cells outside the active area are marked, on levels 1 to layerCount. Level 0 is
            // the surface entry and is not touched here.
            if (IsActiveInRange(r, c)) continue;
            double* levels = stack[r][c];
            std::fill(levels + 1, levels + layerCount + 1, nodataValue);
        }
    }
    plain = AllocateGrid(1, gridRows, 1, gridColumns);
    RegisterOwn(plain, &stack, line.name, internalName, line.code);
}

void unsatzonmodellklasse::ReadStack(GridStack& stack, Grid& plain, const NamedCode& line,
                                     const std::string& internalName) {
    const int levels = ReadGridStack(line.name, stack);
    // Later loops index levels 1 to layerCount without asking the stack for its size, so a file
    // with another number of levels has to stop the run before the stack is registered.
    if (levels != layerCount) {
        Fail("FATAL: wrong number of levels in stack " + line.name + " (there are " + std::to_string(levels) +
                 " level, it must be " + std::to_string(layerCount),
             13);
    }
    plain = AllocateGrid(1, gridRows, 1, gridColumns);
    RegisterOwn(plain, &stack, line.name, internalName, line.code);
}

void unsatzonmodellklasse::ReadStateGrid(Grid& grid, const NamedCode& line, const std::string& internalName) {
    ReadGrid(line.name, grid, 0, true, true, 0);
    RegisterOwn(grid, nullptr, line.name, internalName, line.code);
}

// Does nothing when a boundary temperature grid is already set, so a grid supplied earlier takes
// precedence and a second call is harmless.
void unsatzonmodellklasse::MakeLowerBoundaryTemperature() {
    if (lowerBoundaryTemperatureGrid) return;
    const Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    Grid& grid = lowerBoundaryTemperature;
    grid = AllocateGrid(1, gridRows, 1, gridColumns);
    // Temperature is linear in elevation: with a base of 10, a rate of -0.005 and an elevation of
    // 1000 the cell gets 5.
    FillActiveCells(grid, [&](int r, int c) { return dTModLowBoundBase + dTModLapseRate * elevation[r][c]; });
    const std::string name = "T_Lower_Boundary_Condition";
    lowerBoundaryTemperatureIndex = RegisterOwn(grid, nullptr, name, name, 0);
    lowerBoundaryTemperatureGrid = &grid;
    WriteGrid(name, grid, WriteAsciiGrids, WriteDoubleGrids);
}

void unsatzonmodellklasse::CheckSoilTypes() const {
    // Soil types count from 1 and element 0 of the table is not a type, so a table of five
    // elements accepts the indices 1 to 4.
    const int count = static_cast<int>(soilTypes.size()) - 1;
    auto check = [&](int r, int c) {
        const double soilIndex = (*soilTypeGrid)[r][c];
        if (soilIndex >= 1 && soilIndex <= count) return;
        Fail("FATAL: soil type " + std::to_string(soilIndex) + " of cell (row " + std::to_string(r) + ", column " +
                 std::to_string(c) + ") in soil_types has no entry in the soil table of " + moduleName,
             30);
    };
    ForEachActiveCell(check);
    // The control cell's column is summed even outside the soil-model zones.
    if (controlRow >= 1) check(controlRow, controlColumn);
}

// Modes 1 and 3 read the complete state from files. Mode 2 reads the groundwater distance, and the
// ponding storage if ponds are on, and computes the columns from it. Other modes start without a
// pond and place the table by ini_gw_level. The soil types are checked first because the columns
// look up their soil record by that index.
void unsatzonmodellklasse::BuildInitialState() {
    CheckSoilTypes();
    const int mode = storageMode;
    const bool ponding = pondSwitch == 1;
    if (mode == 1 || mode == 3) {
        ReadStack(thetaStack, thetaGrid, gridLines[kGridTheta], "theta");
        ReadStack(geodeticHeadStack, geodeticHeadGrid, gridLines[kGridHgeo], "geodetic_heads");
        ReadStack(hydraulicHeadStack, hydraulicHeadGrid, gridLines[kGridHh], "hydraulic_heads");
        if (heatSwitch > 0) {
            MakeLowerBoundaryTemperature();
            ReadStack(temperatureStack, temperatureGrid, temperatureStackLine, "Soil_Temperature_Stack");
        }
        ReadStateGrid(groundwaterDistance, gridLines[kGridGwStand], "groundwater_distance");
        ReadStateGrid(groundwaterLevel, gridLines[kGridGwLevel], "groundwater_level");
        ReadStateGrid(thetaInGroundwaterLevel, gridLines[kGridGwTheta], "Theta_in_GWLEVEL");
        ReadStateGrid(baseflowGrid, gridLines[kGridDeltaGw], "baseflow");
        // The sub-step drains metres per second.
        const double divisor = timeStep * 60000 / substepCount;
        ForEachActiveCell([&](int r, int c) {
            // The file holds mm per sub-step. With a time step of 60 minutes and 4 sub-steps the
            // divisor is 900000, so 0.9 mm becomes 1e-6 m/s. FinishCell multiplies by the same
            // factor at the end of a sub-step.
            baseflowGrid[r][c] /= divisor;
            // Later steps index the layers with it.
            const double level = groundwaterLevel[r][c];
            // Written as a negated range test so that a NaN is rejected as well.
            if (!(level >= 0 && level <= layerCount)) {
                Fail("FATAL: groundwater level " + std::to_string(level) + " of cell (row " +
                         std::to_string(r) + ", column " + std::to_string(c) + ") in " +
                         gridLines[kGridGwLevel].name + " must lie between 0 and " +
                         std::to_string(layerCount),
                     13);
            }
        });
        if (ponding) ReadStateGrid(pondingStorage, gridLines[kGridPond], "ponding_storage");
    } else {
        if (mode == 2) {
            ReadStateGrid(groundwaterDistance, gridLines[kGridGwStand], "groundwater_distance");
            if (ponding) ReadStateGrid(pondingStorage, gridLines[kGridPond], "ponding_storage");
        } else {
            // The zeros are placeholders: ComputeInitialColumns replaces them with the distance it
            // finds in the computed column.
            MakeZeroGrid(groundwaterDistance, gridLines[kGridGwStand].name, "groundwater_distance",
                         gridLines[kGridGwStand].code);
            if (ponding) {
                MakeZeroGrid(pondingStorage, gridLines[kGridPond].name, "ponding_storage", gridLines[kGridPond].code);
            }
        }
        ComputeInitialColumns(mode);
    }
    // q_down starts at 0 in every mode.
    MakeStack(qDownStack, qDownGrid, gridLines[kGridQDown], "q_down");
    // Runs last because it can only mark entries that are already registered. Names whose option
    // is off find no entry and are passed over. q_down is not in the list, since it is made anew
    // at every start.
    for (const int entry : registeredEntries) {
        MemoryGridRecord& record = (*memoryGridTable)[entry];
        for (const char* name : {"theta", "geodetic_heads", "hydraulic_heads", "Soil_Temperature_Stack",
                                 "groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow",
                                 "ponding_storage"}) {
            if (record.internalName == name) record.restartState = true;
        }
    }
}

// Derives layer depths, moisture and hydraulic heads for each active cell as a column at rest
// above a reference layer, then locates the groundwater table in the result. The stacks are made
// before the parallel loop; inside it a cell writes only its own column.
void unsatzonmodellklasse::ComputeInitialColumns(int mode) {
    const int L = layerCount;
    const Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    MakeStack(geodeticHeadStack, geodeticHeadGrid, gridLines[kGridHgeo], "geodetic_heads");
    MakeStack(thetaStack, thetaGrid, gridLines[kGridTheta], "theta");
    MakeStack(hydraulicHeadStack, hydraulicHeadGrid, gridLines[kGridHh], "hydraulic_heads");
    if (heatSwitch > 0) {
        MakeLowerBoundaryTemperature();
        MakeStack(temperatureStack, temperatureGrid, temperatureStackLine, "Soil_Temperature_Stack");
        // MakeStack leaves the temperatures of active cells without a computed profile, so the
        // flag records that one is still due. It is not set where the temperatures were read from
        // a file.
        temperatureProfilePending = true;
        FillActiveCells(temperatureGrid, [](int, int) { return 0.0; });
    }
    MakeZeroGrid(baseflowGrid, gridLines[kGridDeltaGw].name, "baseflow", gridLines[kGridDeltaGw].code);
    MakeZeroGrid(groundwaterLevel, gridLines[kGridGwLevel].name, "groundwater_level", gridLines[kGridGwLevel].code);
    MakeZeroGrid(thetaInGroundwaterLevel, gridLines[kGridGwTheta].name, "Theta_in_GWLEVEL",
                 gridLines[kGridGwTheta].code);

    // Without a table from file the reference layer depends on the layer count and ini_gw_level
    // alone, so one value serves the whole grid.
    const int referenceFromDivisor = soil_column::ReferenceLayerFromDivisor(L, ini_gw_level);
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            // In mode 2 groundwaterDistance came from a file, so cells outside the active area are
            // brought to nodataValue here too.
            if (!IsActiveInRange(r, c)) {
                groundwaterDistance[r][c] = nodataValue;
                groundwaterLevel[r][c] = nodataValue;
                thetaInGroundwaterLevel[r][c] = nodataValue;
                continue;
            }
            const SoilTypeRecord& soil = SoilOf(r, c);
            const std::span<const double> thickness(soil.thickness);
            const std::span<const double> thetaSat(soil.theta_sat);
            const std::span<double> z(geodeticHeadStack[r][c], static_cast<std::size_t>(L) + 1);
            const std::span<double> theta(thetaStack[r][c], static_cast<std::size_t>(L) + 1);
            double* heads = hydraulicHeadStack[r][c];

            // z[0] is the ground surface and z[l] the bottom of layer l. An elevation of 100 with
            // layers of 0.1 and 0.2 gives 100, 99.9 and 99.7.
            z[0] = elevation[r][c];
            for (int l = 1; l <= L; ++l) z[l] = z[l - 1] - thickness[l];

            const int a = mode == 2 ? soil_column::ReferenceLayerFromTable(groundwaterDistance[r][c], z, L)
                                    : referenceFromDivisor;
            theta[0] = thetaSat[1];
            for (int l = 1; l <= L; ++l) {
                // Down to the reference layer a the suction equals the height of the layer centre
                // above the centre of layer a + 1; deeper layers are saturated. With layers of
                // 0.1, a surface at 100 and a = 3, layer 1 has its centre at 99.95 and layer 4 at
                // 99.65, so layer 1 gets a suction of 0.30.
                if (l <= a) {
                    const double centre = z[l] + thickness[l] / 2;
                    const double reference = z[a + 1] + thickness[a + 1] / 2;
                    theta[l] = soil.GetThetaFromSuction(l, centre - reference);
                } else {
                    theta[l] = thetaSat[l];
                }
            }
            heads[0] = z[0];
            // The head is the layer centre minus its suction. In the example above layer 1 gives
            // 99.95 - 0.30 = 99.65, the height of the reference centre, so the unsaturated layers
            // start with no gradient between them.
            for (int l = 1; l <= L; ++l) heads[l] = (z[l - 1] + z[l]) / 2 - soil.GetSuctionFromTheta(l, theta[l]);

            // Needs the finished moisture and depths of the column. The old distance goes in as an
            // argument before the next line overwrites it.
            const soil_column::GroundwaterTable table =
                soil_column::FindGroundwaterTable(theta, thetaSat, z, L, mode == 2, groundwaterDistance[r][c]);
            groundwaterDistance[r][c] = table.distance;
            groundwaterLevel[r][c] = table.level;
            thetaInGroundwaterLevel[r][c] = table.thetaAbove;
        }
    }
}

// Must run after BuildInitialState, since the start values computed here read thetaStack and
// geodeticHeadStack. Grids of options that are off stay unallocated, and the sub-step tests for
// that before it writes to them.
void unsatzonmodellklasse::CreateResultGrids() {
    const int L = layerCount;
    MakeZeroGrid(sb1Grid, gridLines[kGridSb05].name, "SB_1_grid", gridLines[kGridSb05].code);
    MakeZeroGrid(meanThetaInRootZone, "MeanThetaInRootZone", "MeanThetaInRootZone", 0);
    if (settings.irrigationTable) {
        irrigationCodes = (*memoryGridTable)[FindRequiredGrid("irrigation_codes")].data;
        MakeZeroGrid(irrigationAmounts, gridLines[kGridIrrig].name, "irrigation_amounts", gridLines[kGridIrrig].code);
        MakeZeroGrid(maxPumping, "Max_Pumping", "Max_Pumping", 0);
        MakeZeroGrid(sbLowGrid, "SBLOW_grid", "SBLOW_grid", 0);
        MakeZeroGrid(sbHighGrid, "SBHIGH_grid", "SBHIGH_grid", 0);
        // A ratio grid already in the memory table is used in place; otherwise the module makes
        // its own, starting at 1.
        if (const int entry = FindGrid("ETR2ETP")) {
            etr2etp = (*memoryGridTable)[entry].data;
        } else {
            etr2etp = &MakeZeroGrid(ownEtr2etp, "", "ETR2ETP", 0, 1.0);
        }
        ComputeIrrigationStartValues();
    }
    for (Grid* grid : {&gwTableExtern, &balanceGrid}) *grid = AllocateGrid(1, gridRows, 1, gridColumns);
    RegisterOwn(gwTableExtern, nullptr, "GWTableExtern", "GWTableExtern", 0);
    RegisterOwn(balanceGrid, nullptr, "Balance", "Balance", 0);

    tangensBeta = AllocateGrid(1, gridRows, 1, gridColumns);
    // Converts the slope from degrees to radians, so 45 becomes about 0.785. The remaining cells
    // get nodataValue.
    ForEachCell([&](int r, int c) { tangensBeta[r][c] = (*slopeAngle)[r][c] * kPi / 180; },
                [&](int r, int c) { tangensBeta[r][c] = nodataValue; });
    RegisterOwn(tangensBeta, nullptr, "tangens_beta", "tangens_beta", 0);

    auto fromLine = [this](Grid& grid, GridLine line, const char* internalName) {
        MakeZeroGrid(grid, gridLines[line].name, internalName, gridLines[line].code);
    };
    // The numbers in the line index and the internal name do not run in parallel: kGridSb05
    // belongs to SB_1_grid and kGridSb1 to SB_2_grid.
    fromLine(sb2Grid, kGridSb1, "SB_2_grid");
    fromLine(macroporeInfiltration, kGridMacro, "macropore_infiltration");
    if (methode == 3) MakeZeroGrid(substepGrid, substepGridLine.name, "number_of_substeps", substepGridLine.code);
    fromLine(rootGrid, kGridRoot, "ROOTgrid");
    fromLine(groundwaterRecharge, kGridGwn, "groundwater_recharge");
    fromLine(capillaryRise, kGridUprise, "Capillar_Uprise");
    fromLine(percolation, kGridPercol, "Percolation");
    // Direct runoff is preferred when both grids exist. The flag matters in OfferSurfaceTracers,
    // where a storage is offered to the soil with or without a pond, but direct runoff only with
    // one.
    if (const int entry = FindGrid("DirectRunoffSiltingUp")) {
        siltingUpInput = (*memoryGridTable)[entry].data;
    } else if (const int storage = FindGrid("SurfStorSiltingUp")) {
        siltingUpInput = (*memoryGridTable)[storage].data;
        siltingUpIsStorage = true;
    }
    fromLine(directflow, kGridQD, "directflow");
    fromLine(interflowGrid, kGridQI, "interflow");
    fromLine(infiltrationExcess, kGridInfex, "infiltration_excess");
    MakeZeroGrid(totalInfiltration, "total_infiltration", "total_infiltration", 0);
    fromLine(infiltrationSaturation, kGridSaturation, "infiltration_saturation");
    if (heatSwitch > 0) {
        if (aquiferKx && aquiferKy) {
            MakeZeroGrid(frozenSoilInGroundwater, "frozenSoilInGroundwater", "frozenSoilInGroundwater", 0);
            // Starts at the full depth of the soil column, surface minus bottom of the last layer:
            // 100 - 90 gives 10.
            ForEachActiveCell([&](int r, int c) {
                frozenSoilInGroundwater[r][c] = geodeticHeadStack[r][c][0] - geodeticHeadStack[r][c][L];
            });
        }
        MakeZeroGrid(thawDepthGrid, thawDepthGridLine.name, "ThawDepthTMod", thawDepthGridLine.code);
    }
    if (drainageSwitch == 1) {
        fromLine(drainageFlow, kGridQDrain, "drainage_flow");
        MakeZeroGrid(drainageLevel, "drainage_level", "drainage_level", 0);
        ComputeDrainageLevels();
        CreateStatistic(kDrainage, statisticLines[kStatQDrain], "drainage discharge [mm per zone] (QDRAIN)", 5);
    }
    if (pondSwitch == 1) {
        CreateStatistic(kPonding, statisticLines[kStatPond], "ponding water storage content [mm per zone]  ", 5);
    }
}

void unsatzonmodellklasse::ComputeDrainageLevels() {
    const auto levels = static_cast<std::size_t>(layerCount) + 1;
    ForEachActiveCell([&](int r, int c) {
        drainageLevel[r][c] = soil_column::DrainageLayer(
            (*drainageDepth)[r][c], std::span<const double>(geodeticHeadStack[r][c], levels), layerCount);
    });
    // The drain flow divides by the spacing; a cell without a drain does not
    // use it, and NODATA stays what it was.
    const Grid& spacing = *drainageDistance;
    // Uses the levels assigned just above, so the order matters: a cell whose drain layer is below
    // 1 is left out of the check.
    CheckGridCells(drainageDistanceIndex, "drain spacing", kAbove0, [&](int r, int c) {
        return IsActive(r, c) && drainageLevel[r][c] >= 1 && spacing[r][c] != nodataValue;
    });
}

void unsatzonmodellklasse::ComputeIrrigationStartValues() {
    const int L = layerCount;
    const auto levels = static_cast<std::size_t>(L) + 1;
    const IrrigationRule* rules = settings.irrigationTable;
    // Element 0 of the rule table carries the number of rules in its code field; the rules
    // themselves are elements 1 to that number.
    const int ruleCount = rules[0].code;
    const Grid& roots = *rootDepthGrids[1];
    const Grid& landUse = *landUseGrids[1];
    // The irrigation thresholds are taken on layer 2, the first layer for one-layer soils.
    const int thresholdLayer = std::min(2, L);
    ForEachActiveCell([&](int r, int c) {
        const SoilTypeRecord& soil = SoilOf(r, c);
        const double moisture = soil_column::RootZoneMoisture(
            roots[r][c], std::span<const double>(thetaStack[r][c], levels), soil.thickness,
            std::span<const double>(geodeticHeadStack[r][c], levels), L);
        sb1Grid[r][c] = moisture;
        // What is stored is the suction belonging to the mean root-zone moisture, taken with the
        // parameters of layer 1, not a moisture.
        meanThetaInRootZone[r][c] = soil.GetSuctionFromTheta(1, moisture);
        const double code = (*irrigationCodes)[r][c];
        // The moisture values above are set for unirrigated cells as well; only the two thresholds
        // are marked as absent.
        if (code == nodataValue) {
            sbLowGrid[r][c] = nodataValue;
            sbHighGrid[r][c] = nodataValue;
            return;
        }
        if (!(code >= 1 && code <= ruleCount)) {
            Fail("FATAL: irrigation code " + std::to_string(code) + " of cell (row " + std::to_string(r) +
                     ", column " + std::to_string(c) + ") has no rule in the irrigation table of " + moduleName,
                 33);
        }
        const IrrigationRule& rule = rules[static_cast<std::size_t>(code)];
        sbLowGrid[r][c] = soil.GetThetaFromSuction(thresholdLayer, rule.psiStart);
        double endSuction = rule.psiEnd;
        const double use = landUse[r][c];
        // Method 4 ends irrigation at the suction of the cell's land use instead of the rule's
        // own. Without a land-use table, or with a negative code, psiEnd stays in force.
        if (rule.method == 4 && use >= 0 && settings.landUseTable) {
            endSuction = settings.landUseTable[static_cast<std::size_t>(use)].GetHReduDry();
        }
        sbHighGrid[r][c] = soil.GetThetaFromSuction(thresholdLayer, endSuction);
    });
}
