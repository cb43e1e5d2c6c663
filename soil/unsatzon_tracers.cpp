// Tracers of the soil model: their set-up in the link step, the transport
// through a cell's layers, the runoff they leave with, the top-layer grid
// and the release.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <tuple>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "framework/memory_grid.h"
#include "framework/tracer_link.h"
#include "soil/groundwater_column.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_row_work.h"
#include "tables/soil_type.h"

namespace {

// Top-layer value of a tracer kept as an amount where the layer holds no water.
constexpr double kDryTopLayerValue = kDryTopLayerMarker;
// Compared with the water content of layer 1 in FinishTracerStep. At or below it the amount is not
// divided by the water, as the quotient would grow without bound.
constexpr double kDryTopLayer = 1e-4;
// Single-point value of a tracer kept as an amount in a dry layer.
constexpr double kDryPointLayer = 1e-5;
constexpr double kDryPointValue = 1e9;

// "<path><name:3><word:5>.<extension>"
std::string TracerFile(const TracerDefinition& tracer, const std::string& word, const std::string& extension) {
    // A tracer named "chloride" with the word "point" gives "chlpoint" plus the extension. Tracers
    // that share a path must therefore differ in their first three characters, or they write to
    // the same files.
    return tracer.path + tracer.name.substr(0, 3) + word.substr(0, 5) + "." + extension;
}

// This decides what the stack holds for a tracer: a concentration if it evaporates with the water,
// otherwise an amount, that is concentration times mm of water. Code that reads or changes a level
// has to make this distinction.
bool Evaporating(const TracerDefinition& tracer) { return tracer.evaporating != 0; }

}  // namespace

// --- Link step ---

int unsatzonmodellklasse::FreeEntry() {
    // kFullIndex marks a full table. Each caller registers its grid under the returned index
    // before it asks for another one.
    const int index = memoryGridTable->FirstFreeEntry();
    if (index == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid left. please contact the author to set the number of grids to a larger value " +
                 std::to_string(MemoryGridTable::kFullIndex),
             12);
    }
    return index;
}

void unsatzonmodellklasse::SetUpTracers(std::span<const TracerDefinition> table) {
    const int T = tracerCount;
    // Tracers count from 1 and entry 0 is unused, so 3 tracers need a table of at least 4 entries.
    if (table.size() < At(T) + 1) {
        Fail("FATAL: the tracer table holds " + std::to_string(static_cast<long>(table.size()) - 1) +
                 " tracers, not " + std::to_string(T) + ", for module " + moduleName,
             103);
    }
    tracerTable = table;
    // Registered grids point into the records: the table is sized once.
    tracers = std::vector<SoilTracer>(At(T) + 1);
    for (int t = 1; t <= T; ++t) SetUpTracer(t);
}

// Builds the record of one tracer: decay, statistic, input grid, optional point file, storage and
// runoff grids. The groundwater grid is bound separately by BindGroundwaterTracers.
void unsatzonmodellklasse::SetUpTracer(int t) {
    const TracerDefinition& definition = tracerTable[At(t)];
    SoilTracer& tracer = tracers[At(t)];
    const int L = layerCount;
    // The module decays over its own sub-step; the shared definition stays as it is.
    if (definition.radioactive == 1) tracer.decay = TracerDecayFactor(timeStep / substepCount, definition.half_time);

    AssignZoneTableOrReport(tracer.concentration.sums, soilZoneRecords_.data(), zoneCount, 1);
    const std::string title =
        "tracer concentration for tracer " + std::to_string(t) + " (" + definition.name + ") ";
    CreateStatistic(tracer.concentration,
                    NamedCode{TracerFile(definition, moduleName, definition.statext), definition.statcode}, title,
                    zonalstatistic::kShortestFormPrecision);

    const std::string n = std::to_string(t);
    // The silting-up model's mix of a read-once input grid comes first.
    const int siltingInput = FindGrid("concflux_tracer_" + n + "_SiltingUpModel_input");
    // Without the silting-up mix the four names are given in the order interception, snow,
    // irrigation and plain input. AddSurfaceTracers dereferences this grid without a test, whereas
    // siltingUp and groundwater may stay null.
    tracer.input = (*memoryGridTable)[siltingInput != 0 ? siltingInput
                                                        : FindFirstOfFourGrids("concflux_tracer_" + n +
                                                                                   "_interception_model",
                                                                               "concflux_tracer_" + n + "_snow_model",
                                                                               "concflux_tracer_" + n + "_irrigation",
                                                                               "concflux_tracer_" + n + "_input")]
                       .data;

    // A positive control row switches the single-point output on. The file is created anew here
    // with its header, and the handle closes at the end of the block, before any records are
    // appended.
    if (controlRow > 0) {
        const std::string file = TracerFile(definition, "point", definition.statext);
        try {
            // One slot more than there are layers, matching the array in WriteTracerRecords, whose
            // layers start at index 1.
            InitBuffer(tracer.point, file, L + 1);
        } catch (const std::bad_alloc&) {
            ReportAllocationError(1);
        }
        FileHandle out(std::fopen(file.c_str(), "wt"));
        if (!out) Fail("FATAL: error opening tracer concentration file " + file, 65);
        std::fprintf(out.get(), "YY\tMM\tDD\tHH\t%s[%d][%d]", title.c_str(), controlRow, controlColumn);
        for (int l = 1; l <= L; ++l) std::fprintf(out.get(), "[%d]\t", l);
        std::fputc('\n', out.get());
    }

    const int entry = FreeEntry();
    tracer.fileName = TracerFile(definition, moduleName, definition.gridext);
    if (storageMode == 1) {
        const int levels = ReadGridStack(tracer.fileName, tracer.stack);
        // Later loops index levels 1 to L directly, so a stored stack with another number of
        // levels cannot be used.
        if (levels != L) {
            Fail("FATAL: wrong number of levels in stack " + tracer.fileName + " (there are " +
                     std::to_string(levels) + " levels, it must be " + std::to_string(L),
                 13);
        }
        // Only the stack came from the file. The other branch allocates the top grid together with
        // its stack.
        tracer.top = AllocateGrid(1, gridRows, 1, gridColumns);
    } else {
        InitialiseTracerStack(tracer, definition);
    }
    // The name follows the pattern under which BindGroundwaterTracers looks up the groundwater
    // model's own tracer storage, with the module name at the end.
    RegisterGrid(entry, tracer.fileName, &tracer.top, &tracer.stack, L,
                 "concstor_tracer_" + n + "_" + moduleName, definition.gridcode);
    (*memoryGridTable)[entry].useOwnGrid = 1;
    (*memoryGridTable)[entry].restartState = true;
    // The index is kept for WriteDueGrid and for the release, where 0 means that nothing was
    // registered.
    tracer.entry = entry;

    if (const int silting = FindGrid("concflux_tracer_" + n + "_SiltingUpModel")) {
        tracer.siltingUp = (*memoryGridTable)[silting].data;
    }

    // The tuples hold pointers to the record's members, so the loop fills the tracer itself: first
    // the direct runoff grid with its entry, then the interflow.
    for (auto [grid, index, name] : {std::tuple{&tracer.directRunoff, &tracer.directRunoffEntry, "_CONC_QD_"},
                                     std::tuple{&tracer.interflow, &tracer.interflowEntry, "_CONC_QI_"}}) {
        *grid = AllocateGrid(1, gridRows, 1, gridColumns);
        // Cells that no calculation reaches read as 0 instead of undefined memory.
        FillCells(*grid, 0.0);
        const std::string internal = name + n + "_";
        *index = FreeEntry();
        RegisterGrid(*index, internal, grid, nullptr, 0, internal, 0);
    }
}

// Finds the layer where the saturated zone begins, from the heads and water contents as they stand
// now. The spans cover L + 1 values because index 0 belongs to the stacks too. The callers use the
// result as a layer number, so the water stacks must be filled beforehand.
int unsatzonmodellklasse::SaturatedFrom(int r, int c) {
    groundwater_column::Store store{&SoilOf(r, c), layerCount,
                                    std::span<const double>(geodeticHeadStack[r][c], At(layerCount) + 1),
                                    std::span<double>(thetaStack[r][c], At(layerCount) + 1)};
    return groundwater_column::GroundwaterLayer(store);
}

void unsatzonmodellklasse::InitialiseTracerStack(SoilTracer& tracer, const TracerDefinition& definition) {
    const int L = layerCount;
    tracer.stack = Allocate3DMatrix(1, gridRows, 1, gridColumns, L);
    tracer.top = AllocateGrid(1, gridRows, 1, gridColumns);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            double* levels = tracer.stack[r][c];
            // Level 0 is the tracer at the soil surface, not a soil layer; it starts empty in
            // inactive cells as well.
            levels[0] = 0;
            if (!IsActiveInRange(r, c)) {
                std::fill(levels + 1, levels + L + 1, nodataValue);
                continue;
            }
            const SoilTypeRecord& soil = SoilOf(r, c);
            const double* theta = thetaStack[r][c];
            const int G = SaturatedFrom(r, c);
            for (int l = 1; l <= L; ++l) {
                // Layers from G downwards start with the groundwater value. With 5 layers and G =
                // 4, layers 1 to 3 take soilini and layers 4 and 5 take gwini.
                const double concentration = l < G ? definition.soilini : definition.gwini;
                // A concentration of 10 in a layer 0.2 m thick with a water content of 0.3 meets
                // 60 mm of water and is stored as 600, or as 10 if the tracer evaporates.
                levels[l] = Evaporating(definition) ? concentration
                                                    : concentration * theta[l] * 1000 * soil.thickness[At(l)];
            }
        }
    }
}

// Kept apart from SetUpTracers because the groundwater model's grids must already be registered
// when this runs. The pointers set here switch on the exchange in the methods that test them.
void unsatzonmodellklasse::BindGroundwaterTracers() {
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow";
        tracers[At(t)].groundwater = (*memoryGridTable)[FindRequiredGrid(name)].data;
    }
}

// Reverses the storage rule of InitialiseTracerStack: an amount of 600 in 60 mm of water is a
// concentration of 10, while a value already kept as a concentration needs no such division.
double unsatzonmodellklasse::LayerConcentration(int r, int c, int t, int layer) const {
    const double stored = tracers[At(t)].stack[r][c][layer];
    const double water = thetaStack[r][c][layer] * 1000 * SoilOf(r, c).thickness[At(layer)];
    return solute_transport::Concentration(Evaporating(tracerTable[At(t)]), stored, water);
}

// Starts the top grid and the aquifer with the concentration of the first saturated layer. It
// needs the filled stacks, and BindGroundwaterTracers must have run if the aquifer is to receive
// the value.
void unsatzonmodellklasse::SetInitialTracerValues() {
    ForEachActiveCell([&](int r, int c) {
        const int G = SaturatedFrom(r, c);
        for (int t = 1; t <= tracerCount; ++t) {
            const TracerDefinition& definition = tracerTable[At(t)];
            SoilTracer& tracer = tracers[At(t)];
            double value = LayerConcentration(r, c, t, G);
            // The limit applies only to tracers kept as amounts, and a max_conc of 0 or less sets
            // no limit here.
            if (!Evaporating(definition) && definition.max_conc > 0) value = std::min(value, definition.max_conc);
            tracer.top[r][c] = value;
            if (tracer.groundwater) (*tracer.groundwater)[r][c] = value;
        }
    });
}

// --- Sub-step ---

void unsatzonmodellklasse::TransportSolutes(int r, int c, const solute_transport::Water& water,
                                            solute_transport::Work& work, std::span<double> copies,
                                            std::span<const double> riverTracerConc, std::span<const double> decay,
                                            std::span<double> interflowSums, std::span<double> baseflowSums,
                                            std::span<double> riverSums) {
    const int L = layerCount;
    // The water movement is the same for every tracer, so it is prepared once per cell and the
    // loop reuses it.
    solute_transport::PrepareColumn(water, work);
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& definition = tracerTable[At(t)];
        SoilTracer& tracer = tracers[At(t)];
        // A tracer beyond the end of the river list enters with a river concentration of 0. The
        // decay list has no such check and must reach up to tracerCount.
        const solute_transport::Tracer moving{Evaporating(definition), definition.max_conc,
                                              At(t) < riverTracerConc.size() ? riverTracerConc[At(t)] : 0.0,
                                              decay[At(t)]};
        // The aquifer takes part only if the water step has groundwater and a grid was bound;
        // otherwise the transport gets a null pointer.
        double* groundwater = water.groundwater && tracer.groundwater ? &(*tracer.groundwater)[r][c] : nullptr;
        // The shared buffer is cut into one block of L + 1 values per tracer: with 4 layers,
        // tracer 2 starts at offset 5. It must hold at least tracerCount * (L + 1) values. The
        // stack levels are passed as a view, from the surface at 0 to the last layer.
        const solute_transport::Outflow out =
            solute_transport::MoveTracer(water, work, moving, std::span<double>(tracer.stack[r][c], At(L) + 1),
                                         copies.subspan(At(t - 1) * (At(L) + 1), At(L) + 1), groundwater);
        // Outflows are added to the sums, so the caller has to clear them before the first water
        // step they should cover.
        interflowSums[At(t)] += out.interflow;
        baseflowSums[At(t)] += out.baseflow;
        riverSums[At(t)] += out.river;
        if (floatingPointErrorFlag != 0) {
            // The report writes to the one log; cells of other threads wait.
#pragma omp critical(pluvo_diagnostics_log)
            for (int l = 1; l <= work.depth + 1; ++l) {
                const solute_transport::LayerAmounts& a = work.amounts[At(std::min(l, work.depth))];
                ReportFloatingPointError(r, c, l, t, a.U, a.Z, a.X, a.W, a.V);
            }
        }
    }
}

// Puts the tracer of the arriving water into level 0 of the stack. This has to happen before
// MoveCellTracers, which carries the infiltrating part down from there.
void unsatzonmodellklasse::AddSurfaceTracers(int r, int c, double water, double pond, bool hasPond, RowWork& w) {
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& definition = tracerTable[At(t)];
        SoilTracer& tracer = tracers[At(t)];
        double& surface = tracer.stack[r][c][0];
        // Only the surface decays here. For the transport, the same factors are handed to
        // TransportSolutes.
        if (definition.radioactive == 1) surface *= w.decay[At(t)];
        const double input = (*tracer.input)[r][c];
        if (!Evaporating(definition)) {
            surface += input * water;
        } else {
            // A concentration cannot be added up, so pond and input are mixed by their water: 3 mm
            // at 10 and 1 mm at 2 give 8. Without a pond no older water is left, and the input's
            // value replaces the old one.
            surface = hasPond ? WeightedMean(surface, input, pond, water) : input;
        }
    }
}

// Works in a fixed order: transport through the layers, then groundwater surfacing, then the
// direct runoff's share. Each stage uses what the one before left in level 0.
void unsatzonmodellklasse::MoveCellTracers(int r, int c, RowWork& w, const solute_transport::Water& water,
                                           const SurfaceStep& surface, const infiltration::SurfaceBalance& balance,
                                           std::span<const double> riverTracerConc, double mmFactor) {
    TransportSolutes(r, c, water, w.transport, w.tracerCopies, riverTracerConc, w.decay, w.interflowSums,
                     w.baseflowSums, w.riverSums);
    // What infiltrated has left the surface; the direct runoff takes its
    // share of the rest, and what stays is the surface's.
    const double runoffMm = balance.directRunoff * mmFactor;
    // Groundwater that rises above the surface joins the surface water with the aquifer's concentration.
    const double surfacing = water.bottomFill.empty() ? 0.0 : water.bottomFill[0] * mmFactor;
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& definition = tracerTable[At(t)];
        SoilTracer& tracer = tracers[At(t)];
        const bool evaporating = Evaporating(definition);
        const double m = definition.max_conc;
        // A reference into the stack, so whatever is taken off or added here remains as the
        // surface store for the next water step.
        double& left = tracer.stack[r][c][0];
        if (surfacing > 0 && water.groundwater && tracer.groundwater) {
            const double aquifer = (*tracer.groundwater)[r][c];
            // surfaceRate already includes the surfacing water, which is therefore subtracted to
            // weight the older part. With 5 mm in all, 2 mm of it surfacing, concentrations of 10
            // and 20 mix to (3 * 10 + 2 * 20) / 5 = 14.
            left = evaporating ? WeightedMean(left, aquifer, water.surfaceRate * mmFactor - surfacing, surfacing)
                               : left + aquifer * surfacing;
        }
        double value = 0;  // an amount, or a concentration for an evaporating tracer
        // Without a pond all water left at the surface runs off, so surfaceRate is the water the
        // tracer leaves with.
        if (!surface.maxPond) {
            const double R = water.surfaceRate;
            if (evaporating) {
                value = left;
            } else if (R > 0) {
                // The runoff dissolves no more than its limit: 4 mm at a max_conc of 5 carry at
                // most 20, so from an amount of 30 there remain 10 at the surface.
                value = std::min(R * m * mmFactor, left);
                left -= value;
            }
            // The water held back by silting up joins the runoff with its own concentration,
            // without having touched level 0. Amounts are added, concentrations are weighted by
            // the two waters.
            if (surface.silting > 0 && tracer.siltingUp) {
                const double silting = (*tracer.siltingUp)[r][c];
                value = evaporating ? WeightedMean(silting, value, surface.silting, R * mmFactor)
                                    : value + surface.silting * silting;
            }
        } else if (runoffMm > 0) {
            // The pond overflows: the water above its maximum leaves.
            if (evaporating) {
                value = left;
            } else {
                const double atSurface = water.surfaceRate * mmFactor;
                // Runoff takes its proportional share of the surface tracer, limited by what it
                // can dissolve: of 50 in 10 mm, 2 mm of runoff carry 10 if max_conc allows. No
                // water at the surface gives 0 instead of a division by zero.
                value = std::min(m * runoffMm, atSurface > 0 ? left * runoffMm / atSurface : 0.0);
                left -= value;
            }
        }
        // The sums hold amounts for both kinds of tracer, so a concentration is first multiplied
        // by the runoff in mm.
        w.directSums[At(t)] += evaporating ? value * runoffMm : value;
    }
}

// Adds one cell to the zone statistics, each concentration weighted by the water that carried it.
// FinishTracerStep later turns the baseflow sums into means.
void unsatzonmodellklasse::GatherTracerStatistics(int r, int c, int zone, int z, double w) {
    const double k = substepCount;
    const double a = CellWeight(r, c);
    // The level is cut to a whole layer number and kept within the column: 7.8 becomes 7, and then
    // 5 if there are only 5 layers.
    const int g = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, layerCount);
    // Baseflow leaves the groundwater layer; with the groundwater model as river exfiltration.
    const double baseflow = groundwaterActive ? riverExfiltrationGrid[r][c] : baseflowGrid[r][c];
    for (int t = 1; t <= tracerCount; ++t) {
        SoilTracer& tracer = tracers[At(t)];
        for (auto [zones, grid, water] : {std::tuple{&zoneFZT_QD, &tracer.directRunoff, directflow[r][c]},
                                          std::tuple{&zoneFZT_QI, &tracer.interflow, interflowGrid[r][c]}}) {
            // Zones or tracers without buffers for this flow are skipped, and the same goes for a
            // flow time zone beyond the buffer's end.
            if (At(t) >= zones->size() || At(zone) >= (*zones)[At(t)].size()) continue;
            std::vector<FlowTimeZoneRecord>& buffers = (*zones)[At(t)][At(zone)];
            if (At(z) >= buffers.size()) continue;
            // Concentrations weighted by the water they came with.
            FlowTimeZoneRecord& record = buffers[At(z)];
            // sx divided by RelCellSum is the weighted mean, as k, w and a appear in both. With
            // these at 1, 1 mm at 10 and 3 mm at 20 give 70 / 4 = 17.5.
            record.sx += k * w * a * (*grid)[r][c] * water;
            record.n += water * w;
            record.RelCellSum += k * a * water * w;
        }
        // The weight is the baseflow itself, so cells without any add nothing to the mean.
        if (baseflow > 0) {
            AddToSums(tracer.concentration.sums, r, c, zone, LayerConcentration(r, c, t, g), baseflow * w);
        }
    }
}

// --- Single-point records, end of a step, release ---

void unsatzonmodellklasse::WriteTracerRecords() {
    const int L = layerCount;
    const int r = controlRow;
    const int c = controlColumn;
    // Index 0 stays 0; the layers fill 1 to L, in line with the buffer of L + 1 values.
    std::vector<double> values(At(L) + 1, 0.0);
    const SoilTypeRecord& soil = SoilOf(r, c);
    for (int t = 1; t <= tracerCount; ++t) {
        SoilTracer& tracer = tracers[At(t)];
        const bool evaporating = Evaporating(tracerTable[At(t)]);
        for (int l = 1; l <= L; ++l) {
            const double stored = tracer.stack[r][c][l];
            const double theta = thetaStack[r][c][l];
            // Amounts are turned back into concentrations by the layer's water in mm. The
            // threshold keeps an almost dry layer from being used as the divisor.
            values[At(l)] = evaporating              ? stored
                            : theta > kDryPointLayer ? stored / (soil.thickness[At(l)] * 1000 * theta)
                                                     : kDryPointValue;
        }
        AppendRecord(tracer.point, values.data());
        // Checked after each record, so the buffer is emptied to the file before it can run full.
        if (tracer.point.count >= tracer.point.capacity - 1) WriteOutputBuffer(tracer.point, 1, 0);
    }
}

// Closes a time step for each tracer: the top grid first, then its output, then the zone means and
// the statistic. The tracer rows of QIi and QDd must already hold their concentrations, as they
// enter the total here.
void unsatzonmodellklasse::FinishTracerStep() {
    const int L = layerCount;
    for (int t = 1; t <= tracerCount; ++t) {
        SoilTracer& tracer = tracers[At(t)];
        const bool evaporating = Evaporating(tracerTable[At(t)]);
        ForEachActiveCell([&](int r, int c) {
            if (!OwnCell(r, c) || L < 1) return;
            const double stored = tracer.stack[r][c][1];
            const double theta = thetaStack[r][c][1];
            // The top grid always shows a concentration, although the stack may hold an amount. It
            // is refreshed before WriteDueGrid so that the output shows the end of the step.
            tracer.top[r][c] = evaporating           ? stored
                               : theta > kDryTopLayer ? stored / (theta * 1000 * SoilOf(r, c).thickness[1])
                                                      : kDryTopLayerValue;
        });
        WriteDueGrid(tracer.entry);
        std::vector<ZoneRecord>& sums = tracer.concentration.sums;
        for (int j = 1; j <= zoneCount && At(j) < sums.size(); ++j) {
            const auto at = At(j);
            ZoneRecord& record = sums[at];
            // cellCount holds the weighted sum and areaSum2 the weights. They have to be read
            // here, because the same record is overwritten at the end of the loop.
            QBb[At(t)][at] = record.areaSum2 > 0 ? record.cellCount / record.areaSum2 : 0.0;
            const double water = QBb[0][at] + QIi[0][at] + QDd[0][at];
            // Row 0 of each array holds the water, row t the concentration. Baseflow 2 at 10,
            // interflow 1 at 4 and direct runoff 1 at 0 mix to 24 / 4 = 6.
            Qg[At(t)][at] = water > 0 ? (QBb[At(t)][at] * QBb[0][at] + QIi[At(t)][at] * QIi[0][at] +
                                         QDd[At(t)][at] * QDd[0][at]) /
                                            water
                                      : 0.0;
            // The record is reused with weights of 1, so the statistic completed below reports the
            // total runoff's concentration instead of the baseflow's.
            record.areaSum = 1;
            record.cellCount = Qg[At(t)][at];
            record.areaSum2 = 1;
        }
        if (tracer.concentration.statistic) {
            tracer.concentration.statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
        }
    }
}

void unsatzonmodellklasse::ReleaseTracers() {
    // Bounded by the records that exist, not by tracerCount, so the release also works if the
    // tracers were never set up.
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        SoilTracer& tracer = tracers[t];
        tracer.stack.Reset();
        tracer.top.Reset();
        if (tracer.entry != 0) ReleaseGridEntry(tracer.entry);
        // The statistic is finished before the object is destroyed by the reset.
        if (tracer.concentration.statistic) tracer.concentration.statistic->Finish();
        tracer.concentration.statistic.reset();
        // Records gathered since the last flush exist only in this buffer and would be lost when
        // the records are cleared.
        if (controlRow > 0 && initialised && tracer.point.valueCount > 0) WriteOutputBuffer(tracer.point, 1, 0);
        for (auto [grid, entry] : {std::pair{&tracer.directRunoff, tracer.directRunoffEntry},
                                   std::pair{&tracer.interflow, tracer.interflowEntry}}) {
            if (entry != 0) ReleaseGridEntry(entry);
            grid->Reset();
        }
    }
    // Cleared only after the entries have been released, because the registered grids point into
    // these records.
    tracers.clear();
    // The qualified name calls the base class's release; without it the method would call itself.
    teilmodellklasse::ReleaseTracers();
    for (SubbasinTracerArray* array : {&QD, &QDd, &QI, &QIi, &QBb, &Qg}) array->rows.clear();
    riverflowTable.clear();
}
