/*
 * Computes for each active cell how much water the vegetation layers catch, spill and evaporate,
 * and keeps the results in three grids per layer that are registered in the memory grid table.
 * Construction reads the control file section, binds the input grids and creates the outputs;
 * tracers are set up separately before they can take part in a step. A step computes the cells row
 * by row into the layer grids, then sums the statistics from those grids, then zeroes the glacier
 * cells and finally updates the outputs. The order matters, because the statistics need the zone
 * and glacier share that the row pass leaves in two shared buffers, and the values that the
 * zeroing wipes out. Storage is the state carried from one step to the next, while evaporation and
 * throughfall are worked out afresh.
 */
#include "landsurface/interzep.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"
#include "framework/parallel_passes.h"
#include "landsurface/etp_kernels.h"
#include "landsurface/interception_kernel.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"

namespace {

// Both arrays are indexed by Family, so their order must stay storage, evaporation, throughfall.
// The layer number is appended, which gives names such as "throughfall2".
constexpr const char* kInternalNames[3] = {"interception_storage", "interception_evaporation", "throughfall"};
constexpr const char* kTitles[3] = {"interception_storage_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                                    "throughfall_in_mm_layer_"};
constexpr int kPrecision = 5;

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog& diagnosticsLog, const GlobalSettings& given)
    : teilmodellklasse(diagnosticsLog, given, 1, true) {
    // The second callback undoes a construction that failed halfway, so ReleaseOutputs has to cope
    // with layers that are only partly set up.
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseOutputs(); });
}

void interzeptionsmodellklasse::Construct() {
    *log << "file " << "interzep" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    const MultilayerLandUseRecord* multilayer = settings.multilayerLandUseTable;
    // The layer count comes from record 1 of the multilayer table, and only if record 0 carries a
    // code of at least 1; otherwise, and for counts below 1, there is one layer. The vector gets
    // one more element for layer 0, so a count of 3 gives indices 0 to 3.
    layerCount = multilayer && multilayer[0].code >= 1 ? std::max(1, multilayer[1].layerCount) : 1;
    layers.resize(static_cast<std::size_t>(layerCount) + 1);
    ReadSection();
    storageMode = readStorageGrids;
    // release() gives up ownership before fclose runs, so the stream is not closed a second time
    // when controlFile is destroyed, even if closing reports an error.
    if (std::fclose(controlFile.release()) != 0) {
        *log << "FATAL: error closing " << ControlFileText() << "[end-entry]";
        throw 11;
    }
    BindInputs();
    CreateOutputs();
    // The fraction grid wins over the ice and firn codes when both exist. With neither, the
    // pointer stays null and ActiveCell takes a share of 0.
    if (FindGrid("GlacierizedCells") != 0) {
        glacier = (*memoryGridTable)[FindRequiredGrid("GlacierizedCells")].data;
    } else if (FindGrid("ice_firn") != 0) {
        glacier = (*memoryGridTable)[FindRequiredGrid("ice_firn")].data;
    }
}

void interzeptionsmodellklasse::ReadSection() {
    std::FILE* file = controlFile.get();
    ReadValue(file, method, " method for ", workLine);
    // Reads the four settings of one output family in a fixed sequence: grid name, write code,
    // then statistic name and code together.
    const auto family = [&](OutputNames& n, const char* gridKey, const char* codeKey, const char* statisticKey) {
        ReadValue(file, n.gridName, gridKey, workLine);
        ReadValue(file, n.writeCode, codeKey, workLine);
        ReadTwoValues(file, n.statisticName, n.statisticCode, statisticKey, workLine);
    };
    family(names[kThroughfall], "Name des Abflussgrids fuer ", "Writegrid Abfluss fuer ", "Name des Qstatfiles fuer ");
    family(names[kEvaporation], "Name des EIgrids fuer ", "Writegrid EI fuer ", "Name des EIstatfiles fuer ");
    family(names[kStorage], "Name des SIgrids fuer ", "Writegrid SI fuer ", "Name des SIstatfiles fuer ");
    ReadValue(file, SIdicke, "SIdicke fuer ", workLine);
    CheckRange(SIdicke, "[" + std::string(kModuleName) + "]", "SIdicke fuer ", kAtLeast0);
    ReadValue(file, readStorageGrids, "Einleseparameter fuer Speichergrids fuer ", workLine);

    Layer& zero = layers[0];
    for (int f = 0; f < 3; ++f) {
        zero.gridNames[static_cast<std::size_t>(f)] = names[static_cast<std::size_t>(f)].gridName;
        zero.statisticNames[static_cast<std::size_t>(f)] = names[static_cast<std::size_t>(f)].statisticName;
    }
    // Makes the file name of layer k from the layer-0 name. The length is checked on the finished
    // name, since a name that fits for layer 0 can become too long here; the message shows only
    // its first 80 characters.
    const auto derive = [&](std::string& target, const std::string& name, int k) {
        target = etp::LayerFileName(name, k);
        if (target.size() <= kMaxNameLength) return;
        Fail("FATAL: error in control file " + ControlFileText() + ", section " + sectionName +
                 ": the layer file name made from a layer-0 name is longer than 1200 characters: " +
                 target.substr(0, 80) + "...",
             17);
    };
    constexpr Family kOrder[3] = {kThroughfall, kEvaporation, kStorage};
    for (int k = 1; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        for (const Family f : kOrder) derive(layer.gridNames[f], zero.gridNames[f], k);
        for (const Family f : kOrder) derive(layer.statisticNames[f], zero.statisticNames[f], k);
    }
}

void interzeptionsmodellklasse::BindInputs() {
    MemoryGridTable& table = *memoryGridTable;
    const auto required = [&](const std::string& name) { return table[FindRequiredGrid(name)].data; };
    for (int k = 1; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        const std::string n = std::to_string(k);
        layer.landuse = required("landuse" + n);
        layer.leafAreaIndex = required("leaf_area_index" + n);
        layer.cover = required("vegetation_coverage_degree" + n);
    }
    // This loop starts at 0 because layer 0 has potential transpiration and evaporation grids of
    // its own, under names such as "pot_transpiration0". The step lowers the layer-0 potential
    // transpiration by what the layers use.
    for (int k = 0; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        const std::string n = std::to_string(k);
        layer.potentialTranspiration = required("pot_transpiration" + n);
        layer.potentialInterception = required("potential_InterceptionEvap" + n);
        layer.realTranspiration = required("real_transpiration" + n);
    }
    // The outflow of the snow cover takes precedence, so precipitation enters directly only when
    // no such grid exists.
    input = table[FindFirstOfThreeGrids("snowcover_outflow", "precipitation", "ungueltiger_Name")].data;
    elevation = required("[elevation_model]");
}

void interzeptionsmodellklasse::CreateOutputs() {
    MemoryGridTable& table = *memoryGridTable;
    const Grid& zone = *zoneGrid;
    for (int k = 0; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        for (int f = 0; f < 3; ++f) {
            const auto i = static_cast<std::size_t>(f);
            const int entry = table.FirstFreeEntry();
            if (entry == MemoryGridTable::kFullIndex) {
                *log << "FATAL: no free grid left" << MemoryGridTable::kFullIndex << "[end-entry]";
                throw 12;
            }
            Grid& grid = layer.grids[i];
            // Only storage can start from a file, since it is the one value that the next step
            // builds on. Otherwise a grid starts at 0 inside the zone grid and at nodata outside
            // it.
            if (f == kStorage && readStorageGrids == 1) {
                ReadGrid(layer.gridNames[i], grid, 1, true, true, 0.0);
            } else {
                grid = AllocateMatrix(1, gridRows, 1, gridColumns);
                for (int r = 1; r <= gridRows; ++r) {
                    for (int c = 1; c <= gridColumns; ++c) grid[r][c] = zone[r][c] == nodataValue ? nodataValue : 0;
                }
            }
            RegisterGrid(entry, layer.gridNames[i], &grid, nullptr, 1, kInternalNames[f] + std::to_string(k),
                         names[i].writeCode);
            table[entry].restartState = f == kStorage;
            // Stored only after registration, so that a 0 here tells ReleaseOutputs that there is
            // no table entry to give back.
            layer.entries[i] = entry;
        }
        for (const Family f : {kEvaporation, kStorage, kThroughfall}) {
            MakeStatistic(layer.statistics[f], layer.statisticNames[f], names[f].statisticCode,
                          kTitles[f] + std::to_string(k) + "_");
        }
    }
}

void interzeptionsmodellklasse::MakeStatistic(Statistic& target, const std::string& fileName, int code,
                                              const std::string& title) {
    try {
        MakeModuleStatistic(*this, target, fileName, code, kPrecision, title, moduleName);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
}

// --- Tracers ---

void interzeptionsmodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                            StatisticRegistry* registry, int registryCapacity) {
    InitTracersThen(error, count, table, registry, registryCapacity, [&] {
        // Tracers count from 1, so slot 0 stays null. The max keeps a negative count from turning
        // into a huge size.
        tracerInputs.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t) {
            const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
            const int index = FindFirstOfThreeGrids(head + "snow_model", head + "irrigation", head + "input");
            tracerInputs[static_cast<std::size_t>(t)] = (*memoryGridTable)[index].data;
        }
    });
}

void interzeptionsmodellklasse::ReleaseTracers() {
    teilmodellklasse::ReleaseTracers();
    // The pointers are borrowed from the memory grid table, so clearing the vector frees no grid.
    tracerInputs.clear();
}

// First tracer stage, after FillLayer: storageBefore must be the content from before the intake.
// An evaporating tracer leaves with the vapour, so X and Y hold concentrations. Any other tracer
// stays behind when water evaporates, so X holds an amount: with A = 2, an intake of 7 mm adds 14
// to X, and 3 mm of direct throughfall put 6 into Y.
void interzeptionsmodellklasse::MixTracersIn(int r, int c, double storageBefore, double intake,
                                             double directThroughfall) {
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& tracer = tracerTable[static_cast<std::size_t>(t)];
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        const double A = (*tracerInputs[static_cast<std::size_t>(t)])[r][c];
        double& X = link.storageGrid[r][c];
        double& Y = link.fluxGrid[r][c];
        // Decay comes before mixing, so it reduces only what was already stored and not the intake
        // of this step.
        if (tracer.radioactive == 1) X *= link.decayFactor;
        if (tracer.evaporating) {
            Y = A;
            X = WeightedMean(X, A, storageBefore, intake);
        } else {
            // Amounts until the final throughfall is known.
            Y = A * directThroughfall;
            X += A * intake;
        }
    }
}

// Second stage, called only for an overflow above 0, which keeps the divisor of the weighted mean
// above 0. The storage passed in is the content before the overflow left it. For an evaporating
// tracer, 1 mm of overflow at X = 4 and 3 mm of direct throughfall at Y = 2 give (4 + 6) / 4 =
// 2.5.
void interzeptionsmodellklasse::MixTracersOverflow(int r, int c, double overflow, double storage,
                                                   double directThroughfall) {
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& tracer = tracerTable[static_cast<std::size_t>(t)];
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        double& X = link.storageGrid[r][c];
        double& Y = link.fluxGrid[r][c];
        if (tracer.evaporating) {
            Y = (X * overflow + Y * directThroughfall) / (overflow + directThroughfall);
        } else {
            // The overflow takes its share of the stored amount, but no more than max_conc allows;
            // the rest stays in X. With 1 mm leaving 5 mm and X = 10, the share is 2, and a
            // max_conc of 1.5 cuts it to 1.5, leaving 8.5.
            const double leaving = storage > 0 ? std::min(overflow * tracer.max_conc, overflow / storage * X) : 0;
            X -= leaving;
            Y += leaving;
        }
    }
}

// Last stage, needed with or without overflow: turns the amount in Y into a concentration, so 8 in
// 4 mm becomes 2. Without throughfall the result is 0 instead of a division by zero. Evaporating
// tracers already hold a concentration.
void interzeptionsmodellklasse::FinishTracers(int r, int c, double throughfall) {
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& tracer = tracerTable[static_cast<std::size_t>(t)];
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        double& Y = link.fluxGrid[r][c];
        if (!tracer.evaporating) Y = throughfall > 0 ? Y / throughfall : 0;
    }
}

// --- Step ---

void interzeptionsmodellklasse::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (!IsEnabled()) return;
    teilmodellklasse::Step(hour, day, month, year);
    // Looked up on the first step and then kept. ActiveCell dereferences it without a check, so
    // this must come before the row pass.
    if (!mpiRegionsGrid) mpiRegionsGrid = (*memoryGridTable)[FindRequiredGrid("MPIRegions")].data;

    for (Layer& layer : layers) {
        for (Statistic& s : layer.statistics) s.statistic->ResetSums();
    }
    for (int t = 1; t <= tracerCount; ++t) tracerLinks[static_cast<std::size_t>(t)].statistic->ResetSums();

    // The cells in parallel over rows, each touching its own cell; then the
    // statistics, a pass each over the cells in their order; then the cells
    // that count as all glacier are emptied, after the statistics took their
    // values.
    const std::size_t cells = CellAt(gridRows + 1, 0);
    // The buffers are laid out for row and column numbers that start at 1, with row 0 and column 0
    // unused. For 10 rows and 20 columns the size is 11 * 21 = 231, and the last cell (10, 20)
    // sits at 230.
    if (cellZones_.size() != cells) {
        try {
            cellZones_.assign(cells, kInactiveCell);
            cellShares_.assign(cells, 0.0);
        } catch (const std::bad_alloc&) {
            ReportAllocationError(1);
        }
    }
    // An exception must not leave an OpenMP loop, so each row runs under Guard and a failure is
    // thrown again only after the loop has ended.
    ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        failure.Guard([&] { ComputeRow(r); });
    }
    failure.ThrowIfAny();
    AddStatistics();
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            // The limit lies slightly below 1, so a cell with a share of 0.999995 is computed and
            // enters the statistics with weight 0.000005, and is then zeroed like one with share
            // 1. Its storage therefore starts the next step empty, whereas a cell at 0.99 keeps
            // its water.
            if (cellZones_[CellAt(r, c)] == kInactiveCell || cellShares_[CellAt(r, c)] < kFullGlacier) continue;
            for (Layer& layer : layers) {
                for (Grid& grid : layer.grids) grid[r][c] = 0;
            }
        }
    }

    for (int k = 0; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        for (const Family f : {kEvaporation, kStorage, kThroughfall}) {
            layer.statistics[f].statistic->CompleteStep(year, month, day, hour);
        }
        // Comes after the zeroing, so the outputs get 0 for cells that are all glacier.
        for (const Family f : {kThroughfall, kEvaporation, kStorage}) UpdateGridOutputs(layer.entries[f], true);
    }
    for (int t = 1; t <= tracerCount; ++t) {
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        link.statistic->CompleteStep(year, month, day, hour);
        UpdateGridOutputs(link.storageGridIndex, true);
    }
}

// Returns false for cells outside the zone grid or belonging to another instance, and then leaves
// z and g untouched. A cell without a known zone is still active, with z = -1, which differs from
// kInactiveCell, so it is computed and passed on to the statistics.
bool interzeptionsmodellklasse::ActiveCell(int r, int c, int& z, double& g) const {
    const double code = (*zoneGrid)[r][c];
    if (code == nodataValue || (*mpiRegionsGrid)[r][c] != instanceNumber) return false;
    const int* indexOfCode = settings.zoneIndexOfCode;
    // A code outside the map belongs to no zone.
    z = indexOfCode && code >= 0 && code < settings.maxZoneCode + 1 ? indexOfCode[static_cast<int>(code)] : -1;
    // Ice and firn codes 1 and 2 count as fully glacierised.
    g = glacier ? std::clamp((*glacier)[r][c], 0.0, 1.0) : 0.0;
    return true;
}

void interzeptionsmodellklasse::ComputeRow(int r) {
    const double nodata = nodataValue;
    for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
        int z = 0;
        double g = 0;
        const bool active = ActiveCell(r, c, z, g);
        // Written for every column of the row's range, active or not, because AddStatistics and
        // the zeroing in Step read these buffers without testing the cell again.
        cellZones_[CellAt(r, c)] = active ? z : kInactiveCell;
        cellShares_[CellAt(r, c)] = g;
        if (!active) {
            // Evaporation and throughfall become nodata in each layer, while the storage grid is
            // left as it stands.
            for (Layer& layer : layers) {
                layer.grids[kEvaporation][r][c] = nodata;
                layer.grids[kThroughfall][r][c] = nodata;
            }
            continue;
        }
        // Nothing is computed under full ice. The grids still hold old values here; AddStatistics
        // counts such a cell as 0 without reading them, and Step zeroes them afterwards.
        if (g >= 1) continue;
        if (layerCount == 1) {
            OneLayer(r, c);
        } else {
            SeveralLayers(r, c);
        }
    }
}

void interzeptionsmodellklasse::AddStatistics() {
    // Passes: the three statistics of every layer, then with one layer the tracers.
    const int layerPasses = 3 * (layerCount + 1);
    const int tracerPasses = layerCount == 1 ? tracerCount : 0;
    // Each pass adds to one statistic of its own and only reads the grids and buffers, so the
    // passes can run side by side. Layer passes are numbered layer by layer in Family order: with
    // two layers there are 9, and pass 7 is k = 2, f = 1, the evaporation of layer 2. With one
    // layer there are 6, and pass 6 is tracer 1.
    RunPassesInParallel(layerPasses + tracerPasses, [&](int pass) {
        const bool ofLayer = pass < layerPasses;
        const int k = pass / 3;
        const auto f = static_cast<std::size_t>(pass % 3);
        // One layer shows its values through layer 0.
        const Layer& values = layers[static_cast<std::size_t>(layerCount == 1 ? 0 : k)];
        const int t = pass - layerPasses + 1;
        zonalstatistic& statistic = ofLayer ? *layers[static_cast<std::size_t>(k)].statistics[f].statistic
                                            : *tracerLinks[static_cast<std::size_t>(t)].statistic;
        // A statistic that is off adds nothing.
        if (!statistic.IsOn()) return;
        // The storage value of an evaporating tracer is a concentration and has to be weighted by
        // the water that holds it. Other tracers store amounts, which count with weight 1.
        const bool byStorage = !ofLayer && tracerTable[static_cast<std::size_t>(t)].evaporating;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                const int z = cellZones_[CellAt(r, c)];
                const double g = cellShares_[CellAt(r, c)];
                if (z == kInactiveCell) continue;
                if (ofLayer) {
                    // The glacier part of a cell counts as 0, so the value stands for the whole
                    // cell area. With g = 0.25 and a value of 4, the statistic gets 4 with weight
                    // 0.75 and 0 with weight 0.25, which averages to 3.
                    if (g < 1) statistic.AddValue(r, c, z, values.grids[f][r][c], 1 - g);
                    if (g > 0) statistic.AddValue(r, c, z, 0, g);
                } else if (g < 1) {
                    const TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
                    statistic.AddValue(r, c, z, link.storageGrid[r][c],
                                       byStorage ? layers[1].grids[kStorage][r][c] : 1);
                }
            }
        }
    });
}

// Record 0 of the land-use table gives the highest valid code in its Code field. With a leaf area
// index of 4, a table capacity of 0.3 gives 1.2 mm; a negative table value falls back to SIdicke,
// so 0.35 gives 1.4 mm. A capacity of 0 sends the whole intake on as overflow.
double interzeptionsmodellklasse::CapacityOf(int k, int r, int c) const {
    const Layer& layer = layers[static_cast<std::size_t>(k)];
    const LandUseRecord* table = settings.landUseTable;
    const double code = (*layer.landuse)[r][c];
    // The land-use checks let no code outside the table through; such a cell holds nothing.
    if (!table || code < 1 || code > table[0].Code) return 0;
    return interception::Capacity((*layer.leafAreaIndex)[r][c], table[static_cast<int>(code)].GetIntercepCap(),
                                  SIdicke);
}

// Example: P = 10, cover 0.7, capacity 2 and S = 1 give 3 mm of direct throughfall. The storage
// rises to 8, spills 6 and stays at 2, so the throughfall is 9. With method 1 and T = 1.5, E is
// 1.5, S ends at 0.5 and T at 0.
void interzeptionsmodellklasse::OneLayer(int r, int c) {
    Layer& one = layers[1];
    Layer& zero = layers[0];
    const double P = (*input)[r][c];
    const double cover = (*one.cover)[r][c];
    const double capacity = CapacityOf(1, r, c);
    double& S = one.grids[kStorage][r][c];
    // S is a reference that FillLayer changes, so the old content has to be saved first for the
    // tracer mixing.
    const double before = S;
    const interception::Fill fill = interception::FillLayer(P, cover, capacity, S);
    if (tracerCount > 0) {
        MixTracersIn(r, c, before, cover * P, fill.directThroughfall);
        // S has already been cut to the capacity, so adding the overflow restores the content from
        // which the tracer share is taken.
        if (fill.overflow > 0) MixTracersOverflow(r, c, fill.overflow, S + fill.overflow, fill.directThroughfall);
    }
    // A reference into the grid: Evaporate lowers the potential transpiration itself, and the
    // remainder is copied to layer 0 at the end.
    double& T = (*one.potentialTranspiration)[r][c];
    const double E = interception::Evaporate(method, S, T, (*one.potentialInterception)[r][c]);
    if (tracerCount > 0) FinishTracers(r, c, fill.throughfall);
    one.grids[kEvaporation][r][c] = E;
    one.grids[kThroughfall][r][c] = fill.throughfall;
    // Layer 0 repeats layer 1 here, and AddStatistics relies on that by reading layer 0 for both
    // when there is one layer.
    zero.grids[kEvaporation][r][c] = E;
    zero.grids[kStorage][r][c] = S;
    zero.grids[kThroughfall][r][c] = fill.throughfall;
    (*zero.potentialTranspiration)[r][c] = T;
}

void interzeptionsmodellklasse::SeveralLayers(int r, int c) {
    Layer& zero = layers[0];
    double& E0 = zero.grids[kEvaporation][r][c];
    double& F0 = zero.grids[kThroughfall][r][c];
    double& S0 = zero.grids[kStorage][r][c];
    double& T0 = (*zero.potentialTranspiration)[r][c];
    // The layer-0 values are rebuilt from zero in each step; the water carried over is in the
    // storage grids of layers 1 to n.
    E0 = F0 = S0 = 0;
    double above = (*input)[r][c];  // input of the next layer
    for (int k = 1; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        double& E = layer.grids[kEvaporation][r][c];
        double& F = layer.grids[kThroughfall][r][c];
        double& S = layer.grids[kStorage][r][c];
        // Written as a negated comparison so that a NaN land use also counts as an empty layer.
        if (!((*layer.landuse)[r][c] > nodataValue)) {
            // An empty layer lets the water from above pass; under an empty
            // top layer nothing arrives.
            E = S = 0;
            F = k == 1 ? 0 : above;
        } else {
            const interception::Fill fill =
                interception::FillLayer(above, (*layer.cover)[r][c], CapacityOf(k, r, c), S);
            double& T = (*layer.potentialTranspiration)[r][c];
            // The drop in T is measured instead of using E, because with method 2 the two can
            // differ: E = 2 with T = 1.5 lowers T by only 1.5, and the cell total must fall by the
            // same amount.
            const double before = T;
            E = interception::Evaporate(method, S, T, (*layer.potentialInterception)[r][c]);
            // Round-off of the layer shares must not leave the total below 0.
            T0 -= std::min(T0, before - T);
            F = fill.throughfall;
            E0 += E;
            // Overwritten rather than summed, because the throughfall of one layer is the input of
            // the next. If 6 mm pass layer 1 and 5 mm of them pass layer 2, the cell's throughfall
            // is 5. An empty layer below passes its input on unchanged, so F0 stays right.
            F0 = F;
            S0 += S;
        }
        above = F;
    }
}

// --- Flush and release ---

void interzeptionsmodellklasse::FlushBuffers() {
    if (!IsEnabled()) return;
    for (Layer& layer : layers) {
        for (const Family f : {kEvaporation, kStorage, kThroughfall}) {
            if (layer.statistics[f].statistic) layer.statistics[f].statistic->FlushBuffer();
        }
    }
    for (int t = 1; t <= tracerCount; ++t) {
        if (auto& s = tracerLinks[static_cast<std::size_t>(t)].statistic) s->FlushBuffer();
    }
}

// Runs both at release and after a failed construction, hence the tests for a missing statistic
// and for entry 0.
void interzeptionsmodellklasse::ReleaseOutputs() {
    for (Layer& layer : layers) {
        for (const Family f : {kThroughfall, kEvaporation, kStorage}) {
            Statistic& s = layer.statistics[f];
            if (s.statistic) s.statistic->Finish();
            s.statistic.reset();
            s.zones.clear();
        }
        for (const Family f : {kEvaporation, kStorage, kThroughfall}) {
            FreeMatrix(layer.grids[f], 1, gridRows, 1, gridColumns);
            if (layer.entries[f] != 0) ReleaseGridEntry(layer.entries[f]);
            layer.entries[f] = 0;
        }
    }
    // Must come last, because the table entries released above point to grids inside these layers.
    layers.clear();
}

void interzeptionsmodellklasse::ReleaseModule() {
    if (!IsEnabled() || released_) return;
    // Set before the work starts, so a second call returns at once and nothing is released twice.
    released_ = true;
    ReleaseOutputs();
    modelobject::ReleaseModule();
}
