/*
 * Builds the land-use parameter grids for each vegetation layer and gives them their start values
 * from the land-use table. MakeLanduseLayerGrids comes first and splits the land-use grid into one
 * code grid per layer. generateMultiLayerParameterGrids then creates or binds the parameter grids,
 * links the phenology arrays to the records, and fills and writes the grids layer by layer. A grid
 * already in the memory table is bound by name with its values, otherwise a new one takes the next
 * index. Layers count from 1, and ReleaseLandUseParameterGrids drops the bindings at the end.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"

namespace {

// The window uses levels 0 to 7. A bound stack must reach level 7, while a new one is allocated
// with 8 as its last level.
constexpr int kMovingMeanLevels = 8;

bool IsDynamicPhenology(int method) { return method >= 3 && method <= 6; }
bool HasStartTimes(int method) { return method == 5 || method == 6; }
// Methods whose phenological start the interpolation reads.
bool HasPhenologicalStart(int method) { return method == 3 || method == 4 || method == 6; }

// Layer 2 of "root_depth" becomes "root_depth2". These names are also the lookup keys for grids
// already in memory, so changing one would stop an existing grid from being bound.
std::string LayerName(const char* name, int layer) { return name + std::to_string(layer); }

// The land-use record a layer cell points to; null for a cell without land
// use, which includes positions the table does not have.
template <typename Records>
auto RecordAt(Records& records, double cell, double nodata) -> decltype(&records[0]) {
    const double position = std::trunc(cell);
    // Entry 0 is not a valid position: with 10 records, a cell of 3.7 gives record 3, while 0 and
    // 10 give null. The negated comparisons also turn NaN into null, and the range is tested
    // before the cast, which is undefined for values that do not fit.
    if (!(position > nodata) || !(position >= 1) || position >= static_cast<double>(records.size())) {
        return nullptr;
    }
    return &records[static_cast<std::size_t>(position)];
}

}  // namespace

int defaultini::FirstFreeLanduseEntry() {
    const int first = FirstFreeEntry();
    // The result is the start of a run. Callers count upward from it by themselves, so the entries
    // that follow it have to be free as well.
    if (first >= MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid found in memory (at position " + std::to_string(MemoryGridTable::kFullIndex) +
                 ")\n",
             12);
    }
    return first;
}

Grid* defaultini::RegisterNewGrid(int index, const std::string& name, GridStack* stack, int levels,
                                  int writeCode) {
    // The grid is registered while still empty and receives its cells by assignment to the same
    // object, so the pointer passed to RegisterGrid is also the one returned.
    Grid* grid = AdoptGrid(Grid());
    RegisterGrid(index, name, grid, stack, levels, name, writeCode);
    *grid = AllocateMatrix(1, gridRows, 1, gridColumns);
    // Joining standardRange makes the output and statistics loops visit the new grid. The push can
    // move the list's storage, so this method must not be called from inside a loop over it.
    standardRange.push_back(index);
    return grid;
}

defaultini::BoundGrid defaultini::CreateOrBindGrid(const std::string& name, int& next) {
    // A bound grid keeps its values and uses up no index. If next is 50, a found name leaves it at
    // 50, while a new grid takes 50 and moves it to 51.
    if (const int found = FindGrid(name)) return {found, (*memoryGridTable)[found].data};
    const int index = next++;
    return {index, RegisterNewGrid(index, name, nullptr, 0, 0)};
}

void defaultini::MakeLanduseLayerGrids() {
    const int layers = landUseLayerCount;
    // Slot 0 holds the original land-use grid and slots 1 to layers hold the split ones. If
    // "landuse" is missing, the list keeps its size with null slots, which
    // generateMultiLayerParameterGrids treats as an error, whereas it returns quietly on an empty
    // list.
    layerLandUseGrids.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    const int landuse = FindGrid("landuse");
    layerLandUseGrids[0] = landuse > 0 ? (*memoryGridTable)[landuse].data : nullptr;
    if (!layerLandUseGrids[0]) return;
    const int first = FirstFreeLanduseEntry();
    for (int n = 1; n <= layers; ++n) {
        // With a first index of 30 and three layers, the grids take the indices 30, 31 and 32.
        layerLandUseGrids[n] = RegisterNewGrid(first + n - 1, LayerName("landuse", n), nullptr, 0, 0);
        FillLanduseLayerGrid(n);
    }
}

void defaultini::FillLanduseLayerGrid(int layer) {
    const Grid& landuse = *layerLandUseGrids[0];
    Grid& target = *layerLandUseGrids[layer];
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    // Record 0 is not used, so the highest valid position is one less than the size.
    const int count = static_cast<int>(multilayerRecords.size()) - 1;
#pragma omp parallel for schedule(runtime)
    // Each pass writes just its own row of the target and only reads the shared grids and records,
    // so the rows can run in any order.
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            if (!(zone[r][c] > nodata)) {
                target[r][c] = nodata;
                continue;
            }
            const double position = std::trunc(landuse[r][c]);
            // This value remains where the land use has no such layer. A record with two layers
            // gives codes to layers 1 and 2, and layer 3 gets -9999, for which RecordAt later
            // finds no record.
            double code = -9999;
            if (position >= 1 && position <= count) {
                const MultilayerLandUseRecord& record = multilayerRecords[static_cast<std::size_t>(position)];
                if (record.layerCount >= layer && layer < static_cast<int>(record.layerCodes.size())) {
                    code = record.layerCodes[layer];
                }
            }
            target[r][c] = code;
        }
    }
}

void defaultini::generateMultiLayerParameterGrids(int layerCount) {
    *log << "1" << "[end-entry]";
    if (layerLandUseGrids.empty()) return;
    const int layers = layerCount;
    // Three layers need slots 1 to 3, hence a size of at least 4. The size is tested first so that
    // the search for null slots stays inside the list.
    if (static_cast<int>(layerLandUseGrids.size()) <= layers ||
        std::any_of(layerLandUseGrids.begin() + 1, layerLandUseGrids.begin() + 1 + layers,
                    [](const Grid* grid) { return grid == nullptr; })) {
        Fail("FATAL: generateMultiLayerParameterGrids: no land-use grid for each of the " + std::to_string(layers) +
                 " land-use layers",
             33);
    }
    // The elevation is read for every cell that has a land-use record, both for the parameter
    // values and for the shift of start days.
    if (!(*memoryGridTable)[MemoryGridTable::kElevationEntry].data) {
        Fail("FATAL: generateMultiLayerParameterGrids: the elevation model is not in memory", 33);
    }

    // These three values are gathered over the whole table before any grid is made, because they
    // decide which grids exist and how many levels the start-time stacks get. Resetting them lets
    // a repeated call start afresh.
    maxSampleDayCount = 0;
    dynamicPhenologyUsed = false;
    multipleStartTimesUsed = false;
    for (std::size_t e = 1; e < landUseRecords.size(); ++e) {
        const LandUseRecord& record = landUseRecords[e];
        maxSampleDayCount = std::max(maxSampleDayCount, record.SampleDayCount);
        dynamicPhenologyUsed = dynamicPhenologyUsed || IsDynamicPhenology(record.Method);
        multipleStartTimesUsed = multipleStartTimesUsed || HasStartTimes(record.Method);
    }

    // Entries whose latest start lies before the model start begin their
    // season from that latest start.
    for (std::size_t e = 1; e < landUseRecords.size(); ++e) {
        LandUseRecord& record = landUseRecords[e];
        if (!HasPhenologicalStart(record.Method)) continue;
        // InitialiseLayerCells clears this flag again for the records that its cells refer to.
        record.PhenologyActive = true;
        const int startDayOfYear = LandUseRecord::GetDayOfYear(static_cast<int>(startDay), static_cast<int>(startMonth),
                                                               static_cast<int>(startYear));
        // A negative sum becomes a huge unsigned number and fails the size test below, so it is
        // never used as an index.
        const std::size_t fixPoint = static_cast<std::size_t>(record.TStartFixPoint + 1);
        if (record.maxStartJDforDP1 < startDayOfYear && fixPoint < record.JulDays.size()) {
            // With a latest start on day 90, a model start on day 120 and a fix point on day 100,
            // TStart becomes -10. If the model starts on day 90 or earlier, TStart stays as it
            // was.
            record.TStart = record.maxStartJDforDP1 - record.JulDays[fixPoint];
        }
    }

    const int albedo = FindGrid("albedo");
    if (albedo == 0) {
        Fail("FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
             "variable grid (there, it can be created automatically)",
             12);
    }
    albedoGrid = {albedo, (*memoryGridTable)[albedo].data};

    // This counter is passed by reference through all the calls below, so new grids get
    // consecutive indices and none is given out twice.
    int next = FirstFreeLanduseEntry();
    surfaceEvaporationResistanceGrid = CreateOrBindGrid("SurfaceEvaporationResistance", next);
    if (dynamicPhenologyUsed) MakePhenologyTemperatureGrids(next);

    const std::size_t size = static_cast<std::size_t>(layers) + 1;
    for (auto* list : {&rootDepthGrids, &vegetationCoverageGrids, &leafAreaIndexGrids, &canopyResistanceGrids,
                       &interceptionResistanceGrids, &roughnessLengthGrids, &vegetationStartGrids,
                       &vegetationStopGrids, &vegetationDurationGrids}) {
        list->assign(size, BoundGrid());
    }
    for (auto* list : {&forcingSumGrids, &phenoStartGrids, &chillingSumGrids, &forcingThresholdGrids,
                       &multipleStartTimesGrids}) {
        // The lists stay empty without dynamic phenology, so code that indexes them must test the
        // flag first, as InitialiseLayerCells does.
        list->assign(dynamicPhenologyUsed ? size : 0, BoundGrid());
    }
    multipleStartTimesStacks.assign(multipleStartTimesUsed ? size : 0, nullptr);
    // The records link to these arrays, so they get their size before the first link.
    for (auto* rows : {&phenoStartLayers, &forcingThresholdLayers, &forcingSumLayers}) {
        rows->assign(dynamicPhenologyUsed ? size : 0, nullptr);
    }
    startTimeStackLayers.assign(multipleStartTimesUsed ? size : 0, nullptr);

    for (int n = 1; n <= layers; ++n) {
        rootDepthGrids[n] = CreateOrBindGrid(LayerName("root_depth", n), next);
        vegetationCoverageGrids[n] = CreateOrBindGrid(LayerName("vegetation_coverage_degree", n), next);
        leafAreaIndexGrids[n] = CreateOrBindGrid(LayerName("leaf_area_index", n), next);
        canopyResistanceGrids[n] = CreateOrBindGrid(LayerName("SurfaceCanopyResistance", n), next);
        interceptionResistanceGrids[n] = CreateOrBindGrid(LayerName("SurfaceIntercepResistance", n), next);
        roughnessLengthGrids[n] = CreateOrBindGrid(LayerName("RoughnessLength", n), next);
        vegetationStartGrids[n] = CreateOrBindGrid(LayerName("VegetationStart", n), next);
        vegetationStopGrids[n] = CreateOrBindGrid(LayerName("VegetationStop", n), next);
        vegetationDurationGrids[n] = CreateOrBindGrid(LayerName("VegetationDuration", n), next);
        if (dynamicPhenologyUsed) {
            forcingSumGrids[n] = CreateOrBindGrid(LayerName("SumOfForcingUnits", n), next);
            phenoStartGrids[n] = CreateOrBindGrid(LayerName("Pheno_start", n), next);
            chillingSumGrids[n] = CreateOrBindGrid(LayerName("SumOfChillingUnits", n), next);
            forcingThresholdGrids[n] = CreateOrBindGrid(LayerName("FStar_ForcingThreshold", n), next);
            // The records reach the cells through these row pointers, so the grids must keep their
            // storage from here on.
            forcingSumLayers[n] = forcingSumGrids[n].data->rows();
            phenoStartLayers[n] = phenoStartGrids[n].data->rows();
            forcingThresholdLayers[n] = forcingThresholdGrids[n].data->rows();
            if (multipleStartTimesUsed) MakeStartTimeStack(n, next);
        }
        // The links point to the arrays, not to single layers, so linking once is enough and later
        // passes just fill further slots. It has to happen before InitialiseLayerCells, whose
        // interpolation reads the phenological start through the records.
        if (n == 1) LinkPhenologyEntries();
        InitialiseLayerCells(n);
        WriteStartGrids(n);
    }
}

void defaultini::MakePhenologyTemperatureGrids(int& next) {
    temperatureAvgGrid = CreateOrBindGrid("TemperatureAVG", next);
    startDayOfLeaveFallGrid = CreateOrBindGrid("StartDayOfLeaveFall", next);
    const std::string name = "TemperatureMOVAVG7";
    if (const int found = FindGrid(name)) {
        MemoryGridRecord& entry = (*memoryGridTable)[found];
        // A grid of this name is accepted only with a stack that covers the model area and levels
        // 0 to 7. It is then used with the values it holds, without the initialisation below.
        if (!entry.stack || entry.stack->LastLevel() < kMovingMeanLevels - 1 || entry.stack->LastRow() < gridRows ||
            entry.stack->LastColumn() < gridColumns) {
            Fail("FATAL: grid " + name + " (" + entry.fileName + ") has no levels 0 to " +
                     std::to_string(kMovingMeanLevels - 1) + " for the moving mean temperature",
                 33);
        }
        temperatureMovAvg7Grid = {found, entry.data};
        temperatureMovAvg7Stack = entry.stack;
        return;
    }
    // The list holds pointers, so the address of a stack stays valid when more stacks are added.
    ownedStacks_.push_back(
        std::make_unique<GridStack>(Allocate3DMatrix(1, gridRows, 1, gridColumns, kMovingMeanLevels)));
    GridStack& stack = *ownedStacks_.back();
    const int index = next++;
    // The new grid takes the last digit of the write code of TemperatureAVG: 23 gives 3.
    const int writeCode = (*memoryGridTable)[temperatureAvgGrid.index].writeCode % 10;
    Grid* grid = RegisterNewGrid(index, name, &stack, kMovingMeanLevels, writeCode);
    temperatureMovAvg7Grid = {index, grid};
    temperatureMovAvg7Stack = &stack;
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            // Level 8 is not part of the window and stays 0.
            const double value = zone[r][c] == nodata ? nodata : 0.0;
            (*grid)[r][c] = value;
            for (int level = 0; level < kMovingMeanLevels; ++level) stack[r][c][level] = value;
        }
    }
}

void defaultini::MakeStartTimeStack(int layer, int& next) {
    const std::string name = LayerName("MultipleStartTimes", layer);
    // Level 0 holds a threshold and the sample days start at level 1. With at most 5 sample days
    // the last level is 6, of which InitialiseStartTimeStack uses 0 to 5.
    const int levels = maxSampleDayCount + 1;
    if (const int found = FindGrid(name)) {
        MemoryGridRecord& entry = (*memoryGridTable)[found];
        if (!entry.stack || entry.stack->LastLevel() < levels || entry.stack->LastRow() < gridRows ||
            entry.stack->LastColumn() < gridColumns) {
            Fail("FATAL: grid " + name + " (" + entry.fileName + ") has no levels 0 to " + std::to_string(levels) +
                     " for the start times of the land-use table",
                 33);
        }
        // A bound stack keeps its start times: it is not initialised here, and its index is not
        // stored for the output in ReleaseLandUseParameterGrids.
        multipleStartTimesGrids[layer] = {found, entry.data};
        multipleStartTimesStacks[layer] = entry.stack;
        startTimeStackLayers[layer] = entry.stack->data();
        return;
    }
    ownedStacks_.push_back(std::make_unique<GridStack>(Allocate3DMatrix(1, gridRows, 1, gridColumns, levels)));
    GridStack& stack = *ownedStacks_.back();
    const int index = next++;
    // Write code 3: the output engine writes the stack at the end of the run.
    multipleStartTimesGrids[layer] = {index, RegisterNewGrid(index, name, &stack, levels, 3)};
    multipleStartTimesStacks[layer] = &stack;
    startTimeStackLayers[layer] = stack.data();
    if (layer == 1) multipleStartTimesStateIndex = index;
    // This reads the stack through multipleStartTimesStacks, so the slot must be set before the
    // call.
    InitialiseStartTimeStack(layer);
}

void defaultini::InitialiseStartTimeStack(int layer) {
    GridStack& stack = *multipleStartTimesStacks[layer];
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    const Grid& landuse = *layerLandUseGrids[layer];
    const double nodata = nodataValue;
    const int top = maxSampleDayCount;
    int startDayOfYear = static_cast<int>(startDay);
    // For 15 March this adds the lengths of January and February to 15. Month lengths come from
    // daysPerMonth and not from GetDayOfYear, which the other start-day calculations use.
    for (int m = 1; m < startMonth && m <= 12; ++m) startDayOfYear += daysPerMonth[m];

    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            double* levels = stack[r][c];
            const LandUseRecord* record =
                zone[r][c] == nodata ? nullptr : RecordAt(landUseRecords, landuse[r][c], nodata);
            if (!record) {
                // Just the sample-day levels are marked here; level 0 is left untouched.
                for (int i = 1; i <= top; ++i) levels[i] = nodata;
                continue;
            }
            levels[0] = 0;
            const int n = record->SampleDayCount;
            const bool method5 = record->Method == 5;
            // Thresholds count from 1, so the array needs more than n elements for index n to be
            // valid. A shorter array is treated as having no thresholds at all.
            const bool hasThresholds = method5 && static_cast<int>(record->ForcingThreshold.size()) > n;
            for (int i = 1; i <= top; ++i) {
                // Records with fewer sample days than the longest one fill their remaining levels
                // with nodata.
                if (i > n || i >= static_cast<int>(record->JulDays.size())) {
                    levels[i] = nodata;
                    continue;
                }
                const int day = record->JulDays[i];
                const double threshold = hasThresholds ? record->ForcingThreshold[i] : -1;
                if (hasThresholds && threshold >= 0 && startDayOfYear < day) {
                    // For method 5, -1 marks a sample day that still lies ahead: with a model
                    // start on day 74, day 100 gives -1.
                    levels[i] = -1;
                } else {
                    // The day shifts with the height above 400. At 650 and a factor of 0.05 the
                    // shift is 12.5, cut to 12, so day 100 becomes 112. Below 400 a positive
                    // factor moves the day earlier.
                    const double shift = i < static_cast<int>(record->AltDep.size())
                                             ? std::trunc((elevation[r][c] - 400) * record->AltDep[i])
                                             : 0.0;
                    levels[i] = day + shift;
                }
                // Later days overwrite earlier ones, so with ascending days level 0 ends with the
                // last threshold already reached. For days 60, 90 and 120, thresholds 5, 8 and 9
                // and a start on day 100, it holds 8. It stays 0 if none is reached.
                if (hasThresholds && startDayOfYear >= day && threshold > 0) levels[0] = threshold;
            }
        }
    }
}

void defaultini::LinkPhenologyEntries() {
    for (std::size_t e = 1; e < landUseRecords.size(); ++e) {
        LandUseRecord& record = landUseRecords[e];
        if (!IsDynamicPhenology(record.Method)) continue;
        // The records keep pointers into these arrays. Resizing an array after this point would
        // leave the links dangling, and they must not be followed once
        // ReleaseLandUseParameterGrids has cleared the arrays.
        record.PhenoStartGrids = LayerGridLink(phenoStartLayers.data());
        record.ForcingThresholdGrids = LayerGridLink(forcingThresholdLayers.data());
        record.ForcingSumGrids = LayerGridLink(forcingSumLayers.data());
        // Without methods 5 or 6 there are no stacks, and the records get an empty link.
        record.StartTimeStacks =
            multipleStartTimesUsed ? LayerStackLink(startTimeStackLayers.data()) : LayerStackLink();
        record.MaxSampleDayCount = maxSampleDayCount;
    }
}

void defaultini::InitialiseLayerCells(int layer) {
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    const Grid& landuse = *layerLandUseGrids[layer];
    Grid& rootDepth = *rootDepthGrids[layer].data;
    Grid& coverage = *vegetationCoverageGrids[layer].data;
    Grid& leafArea = *leafAreaIndexGrids[layer].data;
    Grid& canopy = *canopyResistanceGrids[layer].data;
    Grid& interception = *interceptionResistanceGrids[layer].data;
    Grid& roughness = *roughnessLengthGrids[layer].data;
    Grid& vegetationStart = *vegetationStartGrids[layer].data;
    Grid& vegetationStop = *vegetationStopGrids[layer].data;
    Grid& vegetationDuration = *vegetationDurationGrids[layer].data;
    // Evaporation resistance and albedo exist once for the whole surface, so only layer 1 sets
    // them. The null pointers keep further layers from overwriting them.
    Grid* evaporation = layer == 1 ? surfaceEvaporationResistanceGrid.data : nullptr;
    Grid* albedo = layer == 1 ? albedoGrid.data : nullptr;
    Grid* forcingSum = dynamicPhenologyUsed ? forcingSumGrids[layer].data : nullptr;
    Grid* phenoStart = dynamicPhenologyUsed ? phenoStartGrids[layer].data : nullptr;
    Grid* chillingSum = dynamicPhenologyUsed ? chillingSumGrids[layer].data : nullptr;
    Grid* forcingThreshold = dynamicPhenologyUsed ? forcingThresholdGrids[layer].data : nullptr;
    const double nodata = nodataValue;
    DiagnosticsLog& diagnostics = *log;
    const int dayOfYear = LandUseRecord::GetDayOfYear(static_cast<int>(startDay), static_cast<int>(startMonth),
                                                      static_cast<int>(startYear));

    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            // An active cell can still lack a record, for example where its land use has fewer
            // layers. It then gets nodata like a cell outside the zone grid, apart from the
            // albedo.
            const bool active = zone[r][c] > nodata;
            LandUseRecord* record = active ? RecordAt(landUseRecords, landuse[r][c], nodata) : nullptr;
            if (!record) {
                for (Grid* grid : {&rootDepth, &leafArea, &coverage, &canopy, &interception}) (*grid)[r][c] = nodata;
                if (evaporation) (*evaporation)[r][c] = nodata;
                for (Grid* grid : {&roughness, &vegetationStart, &vegetationStop, &vegetationDuration}) {
                    (*grid)[r][c] = nodata;
                }
                for (Grid* grid : {forcingSum, phenoStart, chillingSum, forcingThreshold}) {
                    if (grid) (*grid)[r][c] = nodata;
                }
                // Outside the zone grid the albedo keeps what was read.
                if (active && albedo) (*albedo)[r][c] = nodata;
                continue;
            }
            LandUseRecord& e = *record;
            const double altitude = elevation[r][c];
            if (HasPhenologicalStart(e.Method)) {
                e.PhenologyActive = false;
                double& sum = (*forcingSum)[r][c];
                double& start = (*phenoStart)[r][c];
                double& chilling = (*chillingSum)[r][c];
                double& threshold = (*forcingThreshold)[r][c];
                // Negative values count as not set. A forcing sum of -9999 becomes 0, while a sum
                // of 35 from a bound grid is kept. This has to precede the interpolation below,
                // which depends on the phenological start.
                if (sum < 0) sum = 0;
                if (start < 0) start = e.TStart;
                if (chilling < 0) chilling = 0;
                if (threshold < 0) threshold = e.FStar;
            }
            // Each bit lets the table supply one parameter, and a clear bit keeps what the grid
            // already holds. A mask of 0x50 computes root depth and leaf area index and leaves the
            // other parameters to their grids.
            const int mask = e.UseInternalParametersMask;
            auto value = [&](LandUseParameter parameter) {
                return e.InterpolateParameter(parameter, diagnostics, dayOfYear, layer, r, c, altitude);
            };
            if (mask & 0x40) rootDepth[r][c] = value(LandUseParameter::RootDepth);
            if (mask & 0x10) leafArea[r][c] = value(LandUseParameter::LAI);
            if (mask & 0x20) coverage[r][c] = value(LandUseParameter::VCF);
            if (mask & 0x04) canopy[r][c] = value(LandUseParameter::rsc);
            if (mask & 0x08) interception[r][c] = value(LandUseParameter::rs_interception);
            if (mask & 0x80) roughness[r][c] = value(LandUseParameter::Z0);
            // A start taken over from a defined grid stays.
            if (vegetationStart[r][c] <= 0) {
                vegetationStart[r][c] = e.IsInBalancePeriod(diagnostics, dayOfYear, layer, r, c, altitude);
            }
            // Unlike the start, duration and stop are reset even if the grids were bound with
            // values.
            vegetationDuration[r][c] = 0;
            vegetationStop[r][c] = -1;
            if (evaporation && (mask & 0x02)) (*evaporation)[r][c] = value(LandUseParameter::rs_evaporation);
            if (albedo && (mask & 0x01)) (*albedo)[r][c] = value(LandUseParameter::Albedo);

            // The limits also apply to values that were kept from a grid: a root depth of 0
            // becomes 0.01 and a coverage of 1.2 becomes 1. The albedo is not limited here.
            rootDepth[r][c] = std::max(rootDepth[r][c], 0.01);
            coverage[r][c] = std::clamp(coverage[r][c], 0.0, 1.0);
            leafArea[r][c] = std::max(leafArea[r][c], 0.0);
            canopy[r][c] = std::max(canopy[r][c], 0.0);
            interception[r][c] = std::max(interception[r][c], 0.0);
            if (evaporation) (*evaporation)[r][c] = std::max((*evaporation)[r][c], 0.0);
            roughness[r][c] = std::max(roughness[r][c], 0.01);
        }
    }
}

void defaultini::WriteStartGrids(int layer) {
    MemoryGridTable& table = *memoryGridTable;
    auto write = [&](const BoundGrid& grid) {
        // File names come from the table record, so a bound grid is written under the name of its
        // own entry.
        WriteGrid(table[grid.index].fileName, *grid.data, WriteAsciiGrids, WriteDoubleGrids);
    };
    write(rootDepthGrids[layer]);
    write(vegetationCoverageGrids[layer]);
    write(leafAreaIndexGrids[layer]);
    write(canopyResistanceGrids[layer]);
    write(interceptionResistanceGrids[layer]);
    // The list is empty when no record uses start times, so this must be tested before a layer is
    // indexed.
    if (!multipleStartTimesStacks.empty() && multipleStartTimesStacks[layer]) {
        // The suffix keeps this file apart from the one that ReleaseLandUseParameterGrids writes
        // with "_End".
        WriteGridStack(table[multipleStartTimesGrids[layer].index].fileName + "_Start",
                       *multipleStartTimesStacks[layer], maxSampleDayCount + 1, WriteDoubleGrids);
    }
    if (layer == 1) write(surfaceEvaporationResistanceGrid);
    write(roughnessLengthGrids[layer]);
}

void defaultini::ReleaseLandUseParameterGrids() {
    // Index 0 means that no start-time stack was created for layer 1, so there is nothing to write
    // or free.
    if (multipleStartTimesStateIndex > 0 && memoryGridTable) {
        MemoryGridRecord& entry = (*memoryGridTable)[multipleStartTimesStateIndex];
        if (entry.stack) {
            // The stack is written before it is freed, as its cells are gone afterwards.
            WriteGridStack(entry.fileName + "_End", *entry.stack, entry.levelCount, WriteDoubleGrids);
            Free3DMatrix(*entry.stack, 0, entry.stack->LastRow());
        }
    }
    // Clearing the index makes a second call skip both the output and the release of the stack.
    multipleStartTimesStateIndex = 0;
    for (auto* list : {&rootDepthGrids, &vegetationCoverageGrids, &leafAreaIndexGrids, &canopyResistanceGrids,
                       &interceptionResistanceGrids, &roughnessLengthGrids, &vegetationStartGrids,
                       &vegetationStopGrids, &vegetationDurationGrids, &forcingSumGrids, &phenoStartGrids,
                       &chillingSumGrids, &forcingThresholdGrids, &multipleStartTimesGrids}) {
        // This drops the bindings only. The grids themselves stay registered in the memory table.
        list->clear();
    }
    multipleStartTimesStacks.clear();
    phenoStartLayers.clear();
    forcingThresholdLayers.clear();
    forcingSumLayers.clear();
    startTimeStackLayers.clear();
    albedoGrid = surfaceEvaporationResistanceGrid = temperatureAvgGrid = startDayOfLeaveFallGrid =
        temperatureMovAvg7Grid = BoundGrid();
    temperatureMovAvg7Stack = nullptr;
}
