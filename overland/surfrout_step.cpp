// One sub-step of overland flow: the soil's direct flow becomes surface
// storage, runs from cell to cell in inner iterations of one length, and
// what reaches river cells is their runoff of the sub-step.

#include <algorithm>
#include <climits>
#include <cmath>

#include "framework/index.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"
#include "overland/surfrout.h"
#include "overland/surfrout_directions.h"

namespace {

using surface_directions::kColumnStep;
using surface_directions::kRowStep;
using surface_directions::Opposite;

constexpr double kNoStep = 1e36;          // s, when nothing moves
// A direction at or below either limit is left out of the stable time step, so that a negligible
// share of the flow cannot shorten it.
constexpr double kMovingShare = 0.0001;
constexpr double kMovingVelocity = 0.00001;  // m/s

}  // namespace

// A cell can have zone data and still belong to another instance. Such a cell is not computed
// here, though its fluxes may be read as those of a neighbour.
bool surfaceroutingclass::IsActive(int row, int column) const {
    return (*zoneGrid)[row][column] != nodataValue && OwnCell(row, column);
}

int surfaceroutingclass::SubbasinOf(int row, int column) const {
    // Rounds to the nearest integer, so 12.4 becomes 12 and 12.5 becomes 13.
    const double code = std::floor((*zoneGrid)[row][column] + 0.5);
    // The range is tested before the cast and the table access. Because the test is negated, a NaN
    // fails it as well. The result 0 means no subbasin, and callers must check for it before using
    // it as an index.
    if (!(code >= 0 && code <= settings.maxZoneCode) || !settings.zoneIndexOfCode) return 0;
    return settings.zoneIndexOfCode[static_cast<int>(code)];
}

bool surfaceroutingclass::IsRiver(int row, int column) const {
    return (*riverDepth_)[row][column] > 0 && (*riverWidth_)[row][column] > 0;
}

// ComputeFlowTimeDistribution has rejected negative and nodata zones and sized the buffers with
// the same truncation.
int surfaceroutingclass::ZoneOf(int row, int column) const {
    return flowTimes_ ? static_cast<int>((*flowTimes_)[row][column]) : 1;
}

// Called by InitTracers and again at the start of each sub-step. It allocates only what is
// missing, so repeated calls cost little and keep the contents.
void surfaceroutingclass::AllocateWorkGrids() {
    if (!outflowFactor_) {
        // Cells of another instance keep their whole fluxes, as without the factor.
        outflowFactor_ = AllocateGrid(1, gridRows, 1, gridColumns);
        for (int r = 1; r <= gridRows; ++r) std::fill(&outflowFactor_[r][1], &outflowFactor_[r][1] + gridColumns, 1.0);
    }
    if (!netInflow_) netInflow_ = AllocateGrid(1, gridRows, 1, gridColumns);
    // One flag per cell, stored row after row: cell (r, col) is at r * (gridColumns + 1) + col,
    // the layout FirstPass relies on.
    if (speedCapped_.empty()) speedCapped_.assign(At(gridRows + 1) * At(gridColumns + 1), 0);
    // These grids depend on the number of tracers and are made anew when it has changed.
    if (startConcentration_.size() != At(tracerCount) + 1) {
        startConcentration_.clear();
        startConcentration_.resize(At(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t) startConcentration_[At(t)] = AllocateGrid(1, gridRows, 1, gridColumns);
    }
}

void surfaceroutingclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    // TakeOverDirectFlow fills the surface storage, then each inner iteration derives the fluxes
    // in FirstPass and moves the water in SecondPass. FinishSubstep turns the result into
    // concentrations, statistics and zone inputs. The length dt is fixed in the first iteration
    // and kept for the others.
    if (!IsEnabled()) return;
    AllocateWorkGrids();
    TakeOverDirectFlow();

    const Configuration& c = configuration_;
    // In seconds, like the stable step, hence the factor 60.
    const double length = 60.0 * timeStep / substepCount;
    // Half a smallest step is taken off, so that rounding in the summed elapsed time does not
    // cause one more iteration.
    const double end = length - 0.5 * c.minimumSubstep;
    double elapsed = 0;
    double dt = 0;
    double estimate = 0;
    int i = 0;
    int refreshMark = 0;
    // If the sub-step is no longer than half the smallest step, no water moves, but FinishSubstep
    // still runs.
    if (end > 0) {
        do {
            FirstPass(i, refreshMark);
            if (i == 0) {
                // Needs the weights and velocities that FirstPass has just computed for iteration
                // 0.
                const double stable = ComputeStableTimeStep();
                // The largest whole fraction of the length that stays below the stable step: 3600
                // s with a stable step of 1000 s gives 3600 / 4 = 900 s. If nothing moves, stable
                // is huge and t0 is the full length.
                const double t0 = length / (std::trunc(length / stable) + 1);
                // The lower limit wins over the stable step; the upper one applies only where the
                // lower does not.
                dt = c.minimumSubstep > t0 ? c.minimumSubstep : std::min(t0, c.maximumSubstep);
                estimate = std::trunc(length / dt) + 1;
            }
            if (refreshMark == i) {
                // Places the next mark about one maximumSubstep later, counted in iterations. With
                // a length of 3600 s, a maximum of 600 s and a dt of 100 s the estimate is 37, and
                // 37 / 6 = 6.17 sets the marks 6, 12, 18 and so on. FirstPass has already used the
                // old mark in this iteration.
                const double next = std::trunc(refreshMark + estimate / (length / c.maximumSubstep));
                // Limited before the cast, because converting a double beyond the range of int is
                // undefined.
                refreshMark = next < INT_MAX ? static_cast<int>(next) : INT_MAX;
            }
            ++i;
            SecondPass(dt);
            elapsed += dt;
        } while (elapsed < end);
    }
    innerStep_ = dt;
    innerIterations_ = i;
    FinishSubstep();
}

void surfaceroutingclass::TakeOverDirectFlow() {
    // Moves the soil's direct flow and its tracers onto the surface and clears the grids they came
    // from, since river cells add up their runoff there during the iterations. The storage is
    // overwritten, so water left from the sub-step before counts only if the direct flow already
    // contains it.
    Grid& store = *surfaceStore_;
    Grid& flow = *directFlow_;
    for (int t = 1; t <= tracerCount; ++t) {
        // The silting-up module decays the tracers of its own storages.
        const bool decays = tracerTable[At(t)].radioactive == 1 && !allSiltStoragesFound_;
        const double factor = decays ? GetTracerDecayFactor(t) : 1.0;
        Grid& concentration = tracerLinks[At(t)].storageGrid;
        Grid& direct = *directTracers_[At(t)];
        Grid& silt = *siltTracers_[At(t)];
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange& range = activeRowRanges[r];
            for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                if (!IsActive(r, col)) continue;
                concentration[r][col] = decays ? direct[r][col] * factor : direct[r][col];
                // Emptied for the length of the iterations; FinishSubstep writes the remaining
                // concentration back.
                silt[r][col] = 0;
                direct[r][col] = 0;
            }
        }
    }
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange& range = activeRowRanges[r];
        for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
            if (!IsActive(r, col)) continue;
            const double d = flow[r][col];
            // SecondPass adds up the exchange of all iterations in this grid, so it has to start
            // from 0.
            netInflow_[r][col] = 0;
            // The flow is in mm, totalInput_ in m.
            totalInput_[r][col] = d / 1000;
            store[r][col] = d;
            flow[r][col] = 0;
        }
    }
}

// Derives slope, flow weights and velocities from the state the last SecondPass left. An exception
// must not leave an OpenMP region, so each row runs under the guard, the other rows stop once a
// failure is noted, and it is thrown again after the loop.
void surfaceroutingclass::FirstPass(int iteration, int refreshMark) {
    const Grid& flow = *directFlow_;
    const Grid& store = *surfaceStore_;
    ParallelFailure failure;
    std::int64_t capped = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : capped)
    for (int r = 1; r <= gridRows; ++r) {
        failure.Guard([&] {
            const ActiveRowRange& range = activeRowRanges[r];
            // Start of this row in the flat flag array; the offset matches the layout set in
            // AllocateWorkGrids.
            const unsigned char* rowCapped =
                speedCapped_.empty() ? nullptr : speedCapped_.data() + At(r) * At(gridColumns + 1);
            for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                if (failure.Code() != 0) return;
                if (!IsActive(r, col)) continue;
                double slope = 0;
                double aspect = 0;
                int cellCase = 0;
                ComputeSlopeAndAspect(r, col, slope, aspect, cellCase);
                ReportFloatingPoint(r, col, cellCase, iteration, slope, aspect, totalInput_[r][col], flow[r][col],
                                    store[r][col]);
                ComputeFlowWeights(r, col, cellCase, iteration, slope, aspect);
                ComputeVelocities(r, col, iteration, refreshMark);
                // A cell that keeps its fluxes keeps their cap too.
                if (rowCapped) capped += rowCapped[col];
            }
        });
    }
    failure.ThrowIfAny();
    // Added only after the failure check, so a pass that failed does not count.
    cappedCellSteps_ += capped;
}

// The shortest time in which flowing water crosses a cell: 50 m at 0.5 m/s gives 100 s. It returns
// kNoStep when no direction exceeds both limits.
double surfaceroutingclass::ComputeStableTimeStep() {
    double stable = kNoStep;
    const GridStack& shares = Weights();
    const GridStack& velocity = Velocity();
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange& range = activeRowRanges[r];
        for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
            if (!IsActive(r, col)) continue;
            const double* w = shares[r][col];
            const double* v = velocity[r][col];
            for (int d = 1; d <= 8; ++d) {
                // The cell size also for diagonal directions.
                if (w[d] > kMovingShare && v[d] > kMovingVelocity) stable = std::min(stable, cellSize / v[d]);
            }
        }
    }
    return stable;
}

// Sums what the neighbours send to this cell and what the cell sends out. It needs the factors of
// LimitDryCells and the concentrations saved at the start of the pass, and writes only entries of
// its own cell, so rows can run in parallel.
void surfaceroutingclass::ComputeCellInOutflow(int row, int column, double dt) {
    const GridStack& fluxes = Fluxes();
    const Grid& zones = *zoneGrid;
    const Grid& factors = outflowFactor_;
    double qin = 0;
    for (int t = 1; t <= tracerCount; ++t) tracerLinks[At(t)].fluxGrid[row][column] = 0;
    for (int d = 1; d <= 8; ++d) {
        const int r = row + kRowStep[d];
        const int c = column + kColumnStep[d];
        if (r < 1 || r > gridRows || c < 1 || c > gridColumns || zones[r][c] == nodataValue) continue;
        // The neighbour's flux towards this cell is stored under the opposite direction: from the
        // eastern neighbour, d = 3, it is the one in direction 7. The neighbour's own factor cuts
        // it, so that both cells count the same amount.
        const double flux = fluxes[r][c][Opposite(d)] * factors[r][c];
        qin += flux;
        for (int t = 1; t <= tracerCount; ++t) {
            tracerLinks[At(t)].fluxGrid[row][column] += flux * startConcentration_[At(t)][r][c];
        }
    }
    // From concentration times m3/s to concentration times litres; SecondPass divides by the area
    // and gets mm.
    for (int t = 1; t <= tracerCount; ++t) tracerLinks[At(t)].fluxGrid[row][column] *= 1000 * dt;
    const double* own = fluxes[row][column];
    double out = 0;
    for (int d = 1; d <= 8; ++d) out += own[d] > 0 ? own[d] : 0.0;
    (*sharedGrids_[kInflowGrid].data)[row][column] = qin * dt;
    (*sharedGrids_[kOutflowGrid].data)[row][column] = dt * out * factors[row][column];
}

// No cell gives more than it holds with what flows in during the same
// sub-step: every flux of a cell is cut by one factor f, where storage and
// inflow fall short of the outflow, to (storage + inflow) / outflow. The
// inflows depend on the neighbours' factors, so the factors are iterated
// from 1, each round from the last one's (no factor ever rises, and the
// rounds do not depend on the threads), until none changes. Downhill, each
// round settles at least one more cell of the longest chain, so the rounds
// end within the cell count; were they ever to run out, the count of such
// sub-steps is reported at the end of the run.
void surfaceroutingclass::LimitDryCells(double dt) {
    const Grid& store = *surfaceStore_;
    const GridStack& fluxes = Fluxes();
    const Grid& zones = *zoneGrid;
    // Lending the inflow grid is possible because ComputeCellInOutflow overwrites it for each
    // active cell afterwards.
    Grid& next = *sharedGrids_[kInflowGrid].data;  // free until the cells' in- and outflows are formed
    const double area = cellSize * cellSize;
    for (int r = 1; r <= gridRows; ++r) std::fill(&outflowFactor_[r][1], &outflowFactor_[r][1] + gridColumns, 1.0);
    const long mostRounds = static_cast<long>(gridRows) * gridColumns + 1;
    bool changed = true;
    // Each round reads only outflowFactor_ and writes only next, which is why the result does not
    // depend on the order in which rows are computed.
    for (long round = 0; changed && round < mostRounds; ++round) {
        changed = false;
#pragma omp parallel for schedule(runtime) reduction(|| : changed)
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange& range = activeRowRanges[r];
            for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                if (!IsActive(r, col)) continue;
                const double* own = fluxes[r][col];
                double out = 0;
                for (int d = 1; d <= 8; ++d) out += own[d] > 0 ? own[d] : 0.0;
                double factor = 1;
                // A cell without outflow has nothing to cut and keeps 1, which also avoids a
                // division by zero.
                if (out > 0) {
                    double in = 0;
                    for (int d = 1; d <= 8; ++d) {
                        const int rr = r + kRowStep[d];
                        const int cc = col + kColumnStep[d];
                        if (rr < 1 || rr > gridRows || cc < 1 || cc > gridColumns || zones[rr][cc] == nodataValue) {
                            continue;
                        }
                        in += fluxes[rr][cc][Opposite(d)] * outflowFactor_[rr][cc];
                    }
                    // Without inflow only the storage counts. 2 mm on 100 m2 are 0.2 m3; an
                    // outflow of 0.05 m3/s over 10 s asks for 0.5 m3, so the factor is 0.4. An
                    // inflow of 0.02 m3/s would raise what is held to 0.4 m3 and the factor to
                    // 0.8.
                    if (in == 0) {
                        factor = std::clamp(store[r][col] * area / (1000 * dt * out), 0.0, 1.0);
                    } else if (const double held = store[r][col] * area / 1000 + dt * in; held < dt * out) {
                        factor = std::clamp(held / (dt * out), 0.0, 1.0);
                    }
                }
                next[r][col] = factor;
                // Compared exactly: a change in a single cell is enough for another round.
                changed = changed || factor != outflowFactor_[r][col];
            }
        }
        // Copied only after the whole round. Cells that are not active keep the factor 1, as next
        // holds no value for them.
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange& range = activeRowRanges[r];
            for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                if (IsActive(r, col)) outflowFactor_[r][col] = next[r][col];
            }
        }
    }
    if (changed) ++unsettledDryLimits_;
}

// Moves the water of one inner iteration: it limits the outflows, saves the concentrations, and
// then balances each cell's water and tracers. River cells pass their water on as runoff, while
// the others keep it as storage for the next iteration.
void surfaceroutingclass::SecondPass(double dt) {
    Grid& store = *surfaceStore_;
    Grid& flow = *directFlow_;
    Grid& inflow = *sharedGrids_[kInflowGrid].data;
    Grid& outflow = *sharedGrids_[kOutflowGrid].data;
    const double area = cellSize * cellSize;
    const int tracers = tracerCount;
    LimitDryCells(dt);
    ParallelFailure failure;
#pragma omp parallel
    {
        // The tracer inflows use the concentrations of the pass's start.
#pragma omp for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange& range = activeRowRanges[r];
            for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                if (!IsActive(r, col)) continue;
                for (int t = 1; t <= tracers; ++t) {
                    startConcentration_[At(t)][r][col] = tracerLinks[At(t)].storageGrid[r][col];
                }
            }
        }
#pragma omp for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            // The cell step is virtual: whatever it throws stays in the region.
            failure.Guard([&] {
                const ActiveRowRange& range = activeRowRanges[r];
                for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
                    if (!IsActive(r, col)) continue;
                    ComputeCellInOutflow(r, col, dt);
                    double& qin = inflow[r][col];
                    double& qout = outflow[r][col];
                    double& s = store[r][col];
                    // From m3 to mm over the cell: 0.2 m3 on 100 m2 are 2 mm.
                    qin = qin * 1000 / area;
                    qout = qout * 1000 / area;
                    // A cell that runs dry gives exactly what it held and took in.
                    if (outflowFactor_[r][col] < 1) qout = std::max(s + qin, 0.0);
                    // From here until the division below, storageGrid holds amounts and not
                    // concentrations. The line uses the storage before its update, so it must
                    // precede the change of s. With 4 mm at concentration 10, an inflow of 2 mm at
                    // 4 and an outflow of 3 mm, the amount is 40 + 8 - 30 = 18; on the remaining 3
                    // mm that gives 6.
                    for (int t = 1; t <= tracers; ++t) {
                        double& c = tracerLinks[At(t)].storageGrid[r][col];
                        c = s * c + tracerLinks[At(t)].fluxGrid[r][col] / area - c * qout;
                    }
                    s = s + qin - qout;
                    // A negative storage is set to 0 and the outflow is reduced by the same
                    // amount, so that the cell's balance still closes.
                    if (s < 0) {
                        qout += s;
                        s = 0;
                    }
                    netInflow_[r][col] += qin - qout;
                    for (int t = 1; t <= tracers; ++t) {
                        double& c = tracerLinks[At(t)].storageGrid[r][col];
                        // An empty cell has concentration 0, which avoids dividing by zero.
                        c = s > 0 ? c / s : 0.0;
                    }
                    // A river cell hands over all its water and starts the next iteration empty.
                    // Its flow is summed over the iterations, and its direct tracers are summed as
                    // amounts, concentration times mm, because concentrations of different
                    // iterations cannot be added.
                    if (IsRiver(r, col)) {
                        flow[r][col] += s;
                        for (int t = 1; t <= tracers; ++t) {
                            double& c = tracerLinks[At(t)].storageGrid[r][col];
                            (*directTracers_[At(t)])[r][col] += c * s;
                            c = 0;
                        }
                        s = 0;
                        totalInput_[r][col] = 0;
                    } else {
                        flow[r][col] = 0;
                        for (int t = 1; t <= tracers; ++t) (*directTracers_[At(t)])[r][col] = 0;
                        totalInput_[r][col] = s / 1000;
                    }
                }
            });
        }
    }
    failure.ThrowIfAny();
}

// Hands the results on. The order matters: river tracers must be concentrations again before
// FillZoneBuffers runs, since it weights them with the flow once more.
void surfaceroutingclass::FinishSubstep() {
    Grid& flow = *directFlow_;
    const Grid& store = *surfaceStore_;
    zonalstatistic* storage = statistics_[kStorageStatistic].statistic.get();
    zonalstatistic* exchange = statistics_[kExchangeStatistic].statistic.get();
    // Scales the exchange of one sub-step to a whole time step: with 4 sub-steps, 0.5 mm count as
    // 2 mm.
    const double k = substepCount;
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange& range = activeRowRanges[r];
        for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
            if (!IsActive(r, col)) continue;
            for (int t = 1; t <= tracerCount; ++t) {
                double& c = tracerLinks[At(t)].storageGrid[r][col];
                (*siltTracers_[At(t)])[r][col] = c;
                // The concentration now lives in the silting-up storage; TakeOverDirectFlow sets
                // this grid anew in the next sub-step.
                c = 0;
            }
            if (tracerCount > 0 && IsRiver(r, col)) {
                // The river cell collected tracer amounts: back to concentrations.
                const double d = flow[r][col];
                for (int t = 1; t <= tracerCount; ++t) {
                    double& amount = (*directTracers_[At(t)])[r][col];
                    // Divides by the same flow that was summed with the amounts; a river cell that
                    // received no water gets 0.
                    amount = d > 0 ? amount / d : 0.0;
                }
            }
            if (storage) storage->AddValue(r, col, SubbasinOf(r, col), store[r][col], 1);
            // Within a subbasin the cells' exchanges cancel: what is left crossed its border.
            if (exchange) exchange->AddValue(r, col, SubbasinOf(r, col), k * netInflow_[r][col], 1);
        }
    }
    FillZoneBuffers();
}

// Adds each cell's river runoff and interflow to the record of its subbasin and flow-time zone. It
// does nothing until the buffers have been sized, which InitTracers does.
void surfaceroutingclass::FillZoneBuffers() {
    if (directZones_.empty() || interflowZones_.empty()) return;
    const Grid& flow = *directFlow_;
    const Grid& inter = *interflow_;
    const double k = substepCount;
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange& range = activeRowRanges[r];
        for (int col = FirstActiveColumn(range); col <= range.lastCol; ++col) {
            if (!IsActive(r, col)) continue;
            const int j = SubbasinOf(r, col);
            const int z = ZoneOf(r, col);
            // Cells without a subbasin or with a zone beyond the buffers are passed over; the
            // order of the tests ensures that each index is valid before it is used.
            if (j < 1 || At(j) >= directZones_[0].size() || z < 0 || At(z) >= directZones_[0][At(j)].size()) continue;
            const double w = CellWeight(r, col);
            const bool river = IsRiver(r, col);
            const double d = river ? flow[r][col] : 0.0;
            const double i = inter[r][col];
            FlowTimeZoneRecord& direct = directZones_[0][At(j)][At(z)];
            // Each sub-step adds flow times k but the weight only once, so the quotient is the sum
            // over the step. With k = 2, weight 1 and flows of 0.5 and 1.5 mm, sx is 4 and the
            // weight 2, which gives 2 mm. Cells without a river add only their weight, so the
            // runoff refers to the whole area.
            if (river) direct.sx += w * d * k;
            direct.RelCellSum += w;
            FlowTimeZoneRecord& interflow = interflowZones_[0][At(j)][At(z)];
            interflow.sx += w * i * k;
            interflow.RelCellSum += w;
            for (int t = 1; t <= tracerCount; ++t) {
                // Tracer values are concentrations of the flows, weighted by them.
                FlowTimeZoneRecord& tracerDirect = directZones_[At(t)][At(j)][At(z)];
                // Here the weight includes the flow, so cells without flow do not dilute the mean:
                // flows of 1 and 3 with concentrations 8 and 4 give (8 + 12) / 4 = 5. The factor k
                // is left out because it would cancel.
                if (river) tracerDirect.sx += w * (*directTracers_[At(t)])[r][col] * d;
                tracerDirect.RelCellSum += w * d;
                FlowTimeZoneRecord& tracerInterflow = interflowZones_[At(t)][At(j)][At(z)];
                tracerInterflow.sx += w * (*interflowTracers_[At(t)])[r][col] * i;
                tracerInterflow.RelCellSum += w * i;
            }
        }
    }
}
