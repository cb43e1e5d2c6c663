/*
 * Advances the heads of a layered groundwater grid by one sub-step and moves dissolved tracers
 * with the water. Leakage between layers and face transmissivities are worked out first and stay
 * constant while the heads are relaxed, layer by layer, until they settle. The solved heads give
 * the lateral flows and the first layer's storage release, which a cap may cut back to what the
 * soil column holds. The cap's factors then enter the face flows and the water and tracer balance.
 * Results pass between the methods through member grids, so Step's order of calls matters. Rows,
 * columns, layers and tracers count from 1.
 */
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/zones.h"
#include "framework/water_above_residual_grid.h"
#include "groundwater/gwflow.h"

namespace {

// A head this far above the layer top counts as confined.
constexpr double kConfinedMargin = 0.01;
// Changes of a confined head weigh this much less in the convergence test.
constexpr double kConfinedChangeDivisor = 50;

// Harmonic mean of two face terms after the rule for heads below the layer bottom.
double FaceTransmissivity(double own, double ownK, double other, double otherK) {
    // A negative term means the head lies below the layer bottom. If that side can conduct and the
    // other holds water, it takes over the other's term, so water can enter the dry cell: -1 and 4
    // become 4 and 4, which gives 4. With both sides negative the face is closed.
    if (own < 0) own = (ownK > 0 && other > 0) ? other : 0;
    if (other < 0) other = (otherK > 0 && own > 0) ? own : 0;
    // The smaller term dominates: 2 and 6 give 3, and a 0 on either side gives 0. The test on the
    // sum prevents 0 / 0.
    return own + other > 0 ? 2 * own * other / (own + other) : 0;
}

}  // namespace

// --- Cells ---

double gwflowclass::CellSizeX(int row, int column) const {
    // Without a relative cell area grid the cells are square with one common size, and the size
    // grids are not read.
    return relCellAreaGrid ? (*cellSizeX)[row][column] : cellSize;
}

double gwflowclass::CellSizeY(int row, int column) const {
    return relCellAreaGrid ? (*cellSizeY)[row][column] : cellSize;
}

// The factor 60 turns minutes into seconds: a time step of 60 in 4 sub-steps gives 900 s.
double gwflowclass::SubstepSeconds() const { return 60 * timeStep / substepCount; }

// Thickness that can carry water. Frost or thaw depth reduces it in the first layer alone, and if
// both grids exist the frozen one decides, even where it holds nodata.
double gwflowclass::EffectiveThickness(int l, int row, int column) const {
    const double m = (*layers[static_cast<std::size_t>(l)].thickness)[row][column];
    if (l != 1) return m;
    if (frozenGrid) {
        const double frozen = (*frozenGrid)[row][column];
        // A layer 3 thick with 1 frozen keeps 2. With 4 frozen it keeps 0 rather than a negative
        // thickness.
        return frozen > nodataValue ? std::max(0.0, m - frozen) : m;
    }
    if (thawDepthGrid) {
        const double thaw = (*thawDepthGrid)[row][column];
        // Thaw depth is stored as a negative number: -0.8 in a layer 5 thick leaves 0.8, while -7
        // leaves the full 5.
        return thaw > nodataValue ? std::min(m, -thaw) : m;
    }
    return m;
}

// Decides whether this sub-step writes solver lines to the log; the computed heads do not depend
// on it. An interval of 3 selects hours 0, 3, 6 and so on. The early return for values below 1
// also keeps a zero out of the modulo.
bool gwflowclass::IsProgressHour() const {
    if (outputInterval == 1) return true;
    if (outputInterval < 1) return false;
    const auto hour = static_cast<std::int64_t>(static_cast<double>(stepHour) + intervalEndShiftHours);
    return hour % outputInterval == 0;
}

// --- Sub-step ---

void gwflowclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (!IsEnabled()) return;
    ResetTracerStatistics();
    // Has to run before StartSubstep, which overwrites the first layer's heads with InitialHead.
    // The leakage thus rests on the heads as they stood on entry, and the sweeps treat it as a
    // given source.
    ComputeLeakage();
    StartSubstep();
    // Needs the heads StartSubstep has just set. The terms are not renewed between sweeps, so the
    // equations of a layer stay linear while they are solved.
    ComputeTransmissivities();
    // Inside a parallel region several threads could mix their text in the same log entry, so
    // nothing is logged there.
    const bool logging = !omp_in_parallel() && IsProgressHour();
    for (int l = 1; l <= layer_count; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        sweepCount = 0;
        factorSum = 0;
        factorCount = 0;
        if (logging) *log << "GWlevel " << l << ", MPI-rank " << instanceNumber << ", Steps ";
        double err = 0;
        // At least one sweep runs. Reaching maxiter ends the loop as well, and the step goes on
        // with the heads of the last sweep.
        do {
            ++sweepCount;
            err = IterateHeads(l);
        } while (sweepCount < maxiter && err > maxerror_allowed);
        const double osc = CountOscillations(layer.grids[kHead], layer.grids[kHeadOld], layer.grids[kHeadOldOld]);
        if (logging) {
            // A sweep that relaxed no cell shows 0 as its mean factor.
            const double factor = adaptive_sor ? (factorCount > 0 ? factorSum / factorCount : 0.0) : sor_parameter;
            *log << sweepCount << " err " << err << ", SOR " << factor << ", osc. at " << osc << " points (av: "
                 << (osc > 0 ? oscillationSum / osc : 0.0) << ", max " << oscillationMax << ")" << "[end-entry]";
        }
    }
    // These four build on each other: LimitOutflowToSoil reads the nodata marks in the lateral
    // flows and corrects the baseflow, and CapFaceFlows applies the factors it found.
    ComputeLateralFlows();
    ComputeBaseflow();
    LimitOutflowToSoil();
    CapFaceFlows();
    // Both calls belong in one pass per layer. The mixing and waterVolumeSums grids are shared by
    // the layers, so FinishLayer must use them up before ComputeBalance fills them for the next
    // layer.
    for (int l = 1; l <= layer_count; ++l) {
        ComputeBalance(l);
        FinishLayer(l);
    }
    RecordControlPointFluxes();
}

// The zone sums start afresh at every sub-step. The statistic's own sums are reset only while
// tracerStepCounted is false, so they run on over the sub-steps until that flag is cleared again.
void gwflowclass::ResetTracerStatistics() {
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        for (std::size_t l = 1; l < tracers[t].layers.size(); ++l) {
            TracerLayer& layer = tracers[t].layers[l];
            if (layer.statistic && !tracerStepCounted) layer.statistic->ResetSums();
            ClearZoneSums(layer.zoneSums);
        }
    }
    tracerStepCounted = true;
}

// Applies one sub-step's decay to a single cell, in place. StartSubstep calls it once per cell and
// layer; a second call in the same sub-step would decay the tracer twice.
void gwflowclass::DecayTracers(int l, int r, int c) {
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        if (tracerTable[t].radioactive == 0) continue;
        tracers[t].layers[static_cast<std::size_t>(l)].concentration[r][c] *= tracers[t].decayFactor;
    }
}

// Fills the exchange between each layer and the one below, stored with the upper layer. Positive
// values rise into the upper layer and negative ones sink. SweepRow and ComputeBalance rely on
// this sign: they add the layer's own leakage and subtract that of the layer above.
void gwflowclass::ComputeLeakage() {
    for (int l = 1; l < layer_count; ++l) {
        const Layer& upper = layers[static_cast<std::size_t>(l)];
        const Layer& lower = layers[static_cast<std::size_t>(l) + 1];
        const Grid& leak = upper.grids[kLeakage];
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) {
                if (!OwnCell(r, c)) continue;
                if (!IsActive(r, c) || GlacierFraction(r, c) >= 1) {
                    leak[r][c] = 0;
                    continue;
                }
                const double hu = upper.grids[kHead][r][c];
                const double hl = lower.grids[kHead][r][c];
                const double top = lower.grids[kUpperLimit][r][c];
                double d = 0;
                // With pressure contact, or with upward flow, the full head difference drives the
                // exchange. Otherwise the lower layer has a free surface below its top, and the
                // water falls only to that top: hu = 10.3, hl = 9 and top = 10 give -0.3, not
                // -1.3. If hu is below the top as well, nothing flows.
                if (hu < hl || hl >= top) {
                    d = hl - hu;
                } else {
                    d = std::min(top - hu, 0.0);
                }
                // The driving difference is limited to 1 either way, so a difference of -2 leaks
                // no more than one of -1.
                leak[r][c] = std::clamp(d, -1.0, 1.0) * (*upper.kolmation)[r][c];
            }
        }
    }
}

// Shifts the head history by one sub-step and sets the start values for the sweeps. Cells under
// full glacier cover are left out, so their heads, history and concentrations stay as they are.
void gwflowclass::StartSubstep() {
    for (int l = 1; l <= layer_count; ++l) {
        const Layer& layer = layers[static_cast<std::size_t>(l)];
        const Grid& head = layer.grids[kHead];
        const Grid& old = layer.grids[kHeadOld];
        const Grid& oldOld = layer.grids[kHeadOldOld];
        const Grid& iter = layer.grids[kHeadIter];
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) {
                if (!IsActive(r, c) || !OwnCell(r, c) || GlacierFraction(r, c) >= 1) continue;
                // The old head has to be saved before the line after next overwrites it.
                // CountOscillations needs both earlier states to see a change of direction.
                oldOld[r][c] = old[r][c];
                if (l == 1) head[r][c] = InitialHead(r, c);
                // With the previous iterate equal to the head, the first adaptive sweep finds no
                // earlier change and uses the factor 1.
                iter[r][c] = old[r][c] = head[r][c];
                DecayTracers(l, r, c);
            }
        }
    }
}

// Computes the terms for the east face (tx) and the south face (ty) of each own cell. The west and
// north faces are read from the neighbouring cell's entry, so each face has one value and what
// leaves one cell enters the next.
void gwflowclass::ComputeTransmissivities() {
    if (!IsEnabled()) return;
    for (int l = 1; l <= layer_count; ++l) {
        const Layer& layer = layers[static_cast<std::size_t>(l)];
        const Grid& head = layer.grids[kHead];
        const Grid& top = layer.grids[kUpperLimit];
        const Grid& thickness = *layer.thickness;
        const Grid& kx = *layer.kx;
        const Grid& ky = *layer.ky;
        const Grid& zones = *zoneGrid;
        // The face term of neighbour (r, c): 0 when the face is closed.
        auto neighbourTerm = [&](int r, int c, double ownZone, const Grid& k) {
            const double zone = zones[r][c];
            // For method 3 a change of zone closes the face, so water stays within its zone.
            if (zone == nodataValue || (method == 3 && zone != ownZone)) return 0.0;
            const double g = GlacierFraction(r, c);
            // A neighbour with any glacier cover closes the face, although a cell takes part in
            // the solution until its cover reaches 1.
            if (g > 0) return 0.0;
            const double m = thickness[r][c];
            // Below the confined limit the water-filled part counts: head 8, top 10 and thickness
            // 4 give 2 times k. A head under the layer bottom makes the term negative, which
            // FaceTransmissivity resolves.
            return head[r][c] < top[r][c] + kConfinedMargin
                       ? (head[r][c] - top[r][c] + EffectiveThickness(l, r, c)) * k[r][c]
                       : m * k[r][c];
        };
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            double* tx = layer.grids[kTransmissivityX][r];
            double* ty = layer.grids[kTransmissivityY][r];
            for (int c = 1; c <= gridColumns; ++c) {
                const double g = GlacierFraction(r, c);
                if (!IsActive(r, c) || !OwnCell(r, c) || g >= 1) {
                    tx[c] = ty[c] = 0;
                    continue;
                }
                const double h = head[r][c];
                const double t = top[r][c];
                const double m = thickness[r][c];
                const double mEff = EffectiveThickness(l, r, c);
                const double zone = zones[r][c];
                double own = h <= t + kConfinedMargin ? (h - t + mEff) * kx[r][c] : m * kx[r][c];
                // Zero, unlike a negative term, is never replaced by the neighbour's value, so
                // this surely closes the face.
                if (g > 0) own = 0;
                // The last column has no east neighbour. Its term and its conductivity are both 0,
                // which closes the model edge without reading beyond it.
                const double east = c == gridColumns ? 0.0 : neighbourTerm(r, c + 1, zone, kx);
                tx[c] = FaceTransmissivity(own, kx[r][c], east, c == gridColumns ? 0.0 : kx[r][c + 1]);

                own = h < t + kConfinedMargin ? (h - t + mEff) * ky[r][c] : m * ky[r][c];
                if (g > 0) own = 0;
                const double south = r == gridRows ? 0.0 : neighbourTerm(r + 1, c, zone, ky);
                ty[c] = FaceTransmissivity(own, ky[r][c], south, r == gridRows ? 0.0 : ky[r + 1][c]);
            }
        }
    }
}

// Relaxes the heads of one row in place, using the newest values of its neighbours. It writes row
// r alone and reads rows r - 1 and r + 1, which IterateHeads relies on when it runs rows in
// parallel. largestChange is raised, never lowered, so one variable can serve many rows.
void gwflowclass::SweepRow(int l, int r, double& largestChange) {
    const Layer& layer = layers[static_cast<std::size_t>(l)];
    const Grid& head = layer.grids[kHead];
    const Grid& old = layer.grids[kHeadOld];
    const Grid& ty = layer.grids[kTransmissivityY];
    // Row pointers: the sweep is the innermost loop of the model.
    double* h = head[r];
    double* hOld = old[r];
    double* hOldOld = layer.grids[kHeadOldOld][r];
    double* hIter = layer.grids[kHeadIter][r];
    const double* hNorth = r > 1 ? head[r - 1] : nullptr;
    const double* hSouth = r < gridRows ? head[r + 1] : nullptr;
    const double* oNorth = r > 1 ? old[r - 1] : nullptr;
    const double* oSouth = r < gridRows ? old[r + 1] : nullptr;
    const double* tx = layer.grids[kTransmissivityX][r];
    const double* tyNorth = r > 1 ? ty[r - 1] : nullptr;
    const double* tySouth = ty[r];
    const double* top = layer.grids[kUpperLimit][r];
    const double* storage = (*layer.storageCoefficient)[r];
    const double* storageTop = (*layers[1].storageCoefficient)[r];
    const double* fixedHead = (*layer.fixedHead)[r];
    const double* fixedFlux = (*layer.fixedFlux)[r];
    const double* leak = layer.grids[kLeakage][r];
    const double* leakAbove = l > 1 ? layers[static_cast<std::size_t>(l) - 1].grids[kLeakage][r] : nullptr;
    const double* zones = (*zoneGrid)[r];
    const double* owners = mpiRegionsGrid ? (*mpiRegionsGrid)[r] : nullptr;
    const double* glacier = glacierGrid ? (*glacierGrid)[r] : nullptr;
    const double* sizeX = relCellAreaGrid ? (*cellSizeX)[r] : nullptr;
    const double* sizeY = relCellAreaGrid ? (*cellSizeY)[r] : nullptr;
    const double owner = instanceNumber;
    const double nodata = nodataValue;
    const double dt = SubstepSeconds();
    const double a = alpha;
    const int last = gridColumns;
    double rowSum = 0;
    int rowCount = 0;
    double largest = largestChange;
    for (int c = 1; c <= last; ++c) {
        if ((owners ? owners[c] : 0.0) != owner || !(zones[c] > nodata)) continue;
        if (glacier && glacier[c] >= 1) continue;
        if (const double fixed = fixedHead[c]; fixed != nodata) {
            // Setting the history too means that a fixed cell shows no storage change and no
            // oscillation. Neighbours also see the fixed value in the time-weighted heads.
            h[c] = hOld[c] = hOldOld[c] = fixed;
            continue;
        }
        const double h0 = h[c];
        const double ho = hOld[c];
        const double t = top[c];
        // Neighbour heads are weighted between the start of the sub-step and the current iterate:
        // alpha = 1 is fully implicit, 0.5 takes the mean. At a model edge h0 is a mere filler,
        // because the matching conductance is 0.
        const double hN = hNorth ? (1 - a) * oNorth[c] + a * hNorth[c] : h0;
        const double hS = hSouth ? (1 - a) * oSouth[c] + a * hSouth[c] : h0;
        const double hW = c > 1 ? (1 - a) * hOld[c - 1] + a * h[c - 1] : h0;
        const double hE = c < last ? (1 - a) * hOld[c + 1] + a * h[c + 1] : h0;
        const double dx = sizeX ? sizeX[c] : cellSize;
        const double dy = sizeY ? sizeY[c] : cellSize;
        // Conductance is the transmissivity times the width of the face over the flow distance.
        // North and south faces are dx wide, east and west faces dy.
        const double cN = tyNorth ? dx / dy * tyNorth[c] : 0.0;
        const double cS = dx / dy * tySouth[c];
        const double cE = dy / dx * tx[c];
        const double cW = c > 1 ? dy / dx * tx[c - 1] : 0.0;
        const double cSum = cN + cS + cE + cW;
        // The state at the start of the sub-step picks the coefficient: the layer's own when
        // confined, the first layer's when the surface is free. It uses ho, so it cannot flip
        // between sweeps.
        const double s = ho >= t ? storage[c] : storageTop[c];
        const double q = fixedFlux[c] > nodata ? fixedFlux[c] : 0.0;
        double sources = s * ho / dt + leak[c] + q;
        // Leakage rising into the layer above is lost here, hence the minus sign; a negative value
        // sinks in and becomes a gain.
        if (leakAbove) sources -= leakAbove[c];
        const double divisor = a * cSum + s * dx * dy / dt;
        // Without storage and without an open face the cell has no equation: it keeps its head.
        if (divisor == 0) continue;
        // The cell's water balance solved for its new head. With alpha = 1, four conductances of
        // 1, s * dx * dy / dt = 4, ho = 9, neighbours at 10, 10, 12 and 12 and no sources, this is
        // (36 + 44) / 8 = 10.
        const double h1 =
            (sources * dx * dy + cN * hN + cE * hE + cS * hS + cW * hW - (1 - a) * ho * cSum) / divisor;
        h[c] = h1;
        // Convergence is judged by the unrelaxed change, so a small relaxation factor cannot make
        // an unsettled head look settled.
        double change = std::fabs(h1 - h0);
        if (ho >= t) change /= kConfinedChangeDivisor;
        largest = std::max(largest, change);
        if (!adaptive_sor) {
            if (sor_parameter != 1) h[c] = h0 + sor_parameter * (h1 - h0);
            continue;
        }
        const double hp = hIter[c];
        double w = 1;
        if (hp != h0) {
            // The factor follows the ratio of this change to the last one. Iterates 10 and 10.4
            // with a solution of 10.6 give 1 + 0.2 / 0.4 = 1.5 and a new head of 10.7. A change of
            // sign lowers it: a solution of 10.2 gives 0.5. Results of 0 or less fall back to 1,
            // and 2 is the upper bound.
            w = 1 + (h1 - h0) / (h0 - hp);
            if (w <= 0) w = 1;
            if (w > 2) w = 2;
        }
        h[c] = h0 + w * (h1 - h0);
        // Stores the head from before this sweep, so that the next sweep can form h0 - hp.
        hIter[c] = h0;
        rowSum += w;
        ++rowCount;
    }
    largestChange = largest;
    // Each row has its own slot, so threads do not share a sum, and IterateHeads can add the slots
    // in a fixed order.
    rowFactorSums[static_cast<std::size_t>(r)] = rowSum;
    rowFactorCounts[static_cast<std::size_t>(r)] = rowCount;
}

// Runs one full sweep over a layer and returns the largest weighted head change, which Step
// compares with maxerror_allowed.
double gwflowclass::IterateHeads(int l) {
    if (!IsEnabled()) return 0;
    double largest = 0;
    // Odd rows, then even rows: a row reads only rows of the other parity
    // besides itself, so the result does not depend on the thread count.
    for (int first = 1; first <= 2; ++first) {
        // Five rows give 3 odd ones (1, 3, 5) and 2 even ones (2, 4). With a single row the even
        // pass must be empty: the formula alone would give 1 and relax row 2 outside the grid.
        const int count = first > gridRows ? 0 : (gridRows - first) / 2 + 1;
#pragma omp parallel for schedule(runtime) reduction(max : largest)
        for (int k = 0; k < count; ++k) SweepRow(l, first + 2 * k, largest);
    }
    // Reset for each sweep, so the mean factor in the log describes the last sweep.
    factorSum = 0;
    factorCount = 0;
    for (int r = 1; r <= gridRows; ++r) {
        factorSum += rowFactorSums[static_cast<std::size_t>(r)];
        factorCount += rowFactorCounts[static_cast<std::size_t>(r)];
    }
    return largest;
}

// Counts cells whose head moved by more than the allowed error in one direction over the last
// sub-step and in the other over this one. With a limit of 0.01, changes of +0.05 and -0.03 count,
// while +0.05 and -0.005 do not. The sum and the maximum of the current changes are left in
// members for the log.
double gwflowclass::CountOscillations(const Grid& head, const Grid& headOld, const Grid& headOldOld) {
    oscillationSum = 0;
    oscillationMax = 0;
    if (!IsEnabled()) return 0;
    double count = 0;
    const double e = maxerror_allowed;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            if (!IsActive(r, c) || !OwnCell(r, c)) continue;
            const double d1 = headOld[r][c] - headOldOld[r][c];
            const double d2 = head[r][c] - headOld[r][c];
            if ((d1 > e && d2 < -e) || (d1 < -e && d2 > e)) {
                count += 1;
                oscillationSum += std::fabs(d2);
                oscillationMax = std::max(oscillationMax, std::fabs(d2));
            }
        }
    }
    return count;
}

// Stores the flow per unit of face area, positive to the east and to the south. Later methods use
// the sign to find the upstream cell, and take nodata as a face without a neighbour to exchange
// with.
void gwflowclass::ComputeLateralFlows() {
    if (!IsEnabled()) return;
    const Grid& zones = *zoneGrid;
    for (int l = 1; l <= layer_count; ++l) {
        const Layer& layer = layers[static_cast<std::size_t>(l)];
        const Grid& head = layer.grids[kHead];
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            double* fx = layer.grids[kFlowX][r];
            double* fy = layer.grids[kFlowY][r];
            for (int c = 1; c <= gridColumns; ++c) {
                if (!OwnCell(r, c)) continue;
                if (zones[r][c] == nodataValue || GlacierFraction(r, c) >= 1) {
                    fx[c] = fy[c] = 0;
                    continue;
                }
                auto flux = [&](int rr, int cc, bool edge, const Grid& k, double size) {
                    // The edge test comes first, so the neighbour's entries beyond the last row or
                    // column are not read.
                    if (edge) return 0.0;
                    if (!(zones[r][c] > nodataValue) || !(zones[rr][cc] > nodataValue)) return nodataValue;
                    if (GlacierFraction(rr, cc) >= 1) return 0.0;
                    return (head[r][c] - head[rr][cc]) * k[r][c] / size;
                };
                fx[c] = flux(r, c + 1, c == gridColumns, *layer.kx, CellSizeX(r, c));
                fy[c] = flux(r + 1, c, r == gridRows, *layer.ky, CellSizeY(r, c));
            }
        }
    }
}

// The rate at which the first layer releases water from storage, positive when the head falls: a
// drop of 0.01 with a coefficient of 0.2 over 1000 s gives 2e-6 m/s. LimitOutflowToSoil may still
// correct it.
void gwflowclass::ComputeBaseflow() {
    const Layer& layer = layers[1];
    const double dt = SubstepSeconds();
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) {
            if (!OwnCell(r, c) || (*zoneGrid)[r][c] == nodataValue) continue;
            (*baseflow)[r][c] = GlacierFraction(r, c) < 1 ? (layer.grids[kHeadOld][r][c] - layer.grids[kHead][r][c]) *
                                                                (*layer.storageCoefficient)[r][c] / dt
                                                          : 0.0;
        }
    }
}

// Volume rate through the east face, positive to the east, as the solved heads give it and before
// any cap. SouthFlow does the same for the south face.
double gwflowclass::EastFlow(int r, int c) const {
    const Layer& layer = layers[1];
    if (c >= gridColumns || (*zoneGrid)[r][c + 1] == nodataValue || layer.grids[kFlowX][r][c] == nodataValue) {
        return 0;
    }
    const Grid& head = layer.grids[kHead];
    return (head[r][c] - head[r][c + 1]) / CellSizeX(r, c) * layer.grids[kTransmissivityX][r][c] * CellSizeY(r, c);
}

double gwflowclass::SouthFlow(int r, int c) const {
    const Layer& layer = layers[1];
    if (r >= gridRows || (*zoneGrid)[r + 1][c] == nodataValue || layer.grids[kFlowY][r][c] == nodataValue) return 0;
    const Grid& head = layer.grids[kHead];
    return (head[r][c] - head[r + 1][c]) / CellSizeY(r, c) * layer.grids[kTransmissivityY][r][c] * CellSizeX(r, c);
}

// Sums the cell's uncapped outflows in out, and in heldBack the part of its inflows that the
// upstream cells' factors withhold. An inflow of 5 from a cell with factor 0.8 adds 1 to heldBack.
void gwflowclass::FaceFlows(const std::vector<double>& factors, int r, int c, double& out, double& heldBack) const {
    // Two extra columns leave room for a border on both sides of the 1-based grid.
    const std::size_t stride = static_cast<std::size_t>(gridColumns) + 2;
    const auto factor = [&](int row, int column) {
        return factors[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column)];
    };
    out = 0;
    heldBack = 0;
    // Each face flow, positive out of the cell, with the neighbour across it.
    const auto face = [&](double flow, int row, int column) {
        if (flow > 0) {
            out += flow;
        } else if (flow < 0) {
            heldBack -= (1 - factor(row, column)) * flow;
        }
    };
    // Another instance's cell would take in the whole flow: it stays whole.
    if (CellOfThisInstance(r, c + 1)) face(EastFlow(r, c), r, c + 1);
    if (CellOfThisInstance(r + 1, c)) face(SouthFlow(r, c), r + 1, c);
    // Flows are stored for east and south faces, so the north and west faces use the neighbour's
    // flow with its sign reversed to point out of this cell.
    if (CellOfThisInstance(r - 1, c)) face(-SouthFlow(r - 1, c), r - 1, c);
    if (CellOfThisInstance(r, c - 1)) face(-EastFlow(r, c - 1), r, c - 1);
}

bool gwflowclass::CellOfThisInstance(int r, int c) const {
    // The range tests come first and shield OwnCell from positions outside the grid.
    return r >= 1 && r <= gridRows && c >= 1 && c <= gridColumns && OwnCell(r, c);
}

bool gwflowclass::CappedCell(int r, int c) const {
    return CellOfThisInstance(r, c) && (*zoneGrid)[r][c] != nodataValue && GlacierFraction(r, c) < 1;
}

// The share of a face's flow that remains. The first pair must be the upstream cell, because the
// giver's factor applies. It is 1 across a border between instances, in line with FaceFlows, which
// leaves such flows out.
double gwflowclass::FaceFactor(int ur, int uc, int dr, int dc) const {
    if (!outflowCapped || !CappedCell(ur, uc) || !CellOfThisInstance(dr, dc)) return 1;
    const std::size_t stride = static_cast<std::size_t>(gridColumns) + 2;
    return outflowFactors[static_cast<std::size_t>(ur) * stride + static_cast<std::size_t>(uc)];
}

// The first layer is the soil's saturated zone: a cell cannot hand its
// neighbours more than its column holds. Each cell's outflows through its
// faces are scaled by one factor, lowered until the column gives no more
// than it can with the inflows the neighbours' factors leave it. Inflows
// come from cells of higher heads only, so rounds that each take the
// factors of the round before settle within the longest flow path, the same
// for every thread count. Where no column is asked too much nothing changes.
void gwflowclass::LimitOutflowToSoil() {
    // Cleared first, so each early return leaves FaceFactor at 1 and CapFaceFlows idle instead of
    // using the last sub-step's factors.
    outflowCapped = false;
    // Looked up until found: the soil model may register it after our first step.
    if (!soilWaterAboveResidual) {
        if (const int entry = FindGrid(kWaterAboveResidualGrid)) {
            soilWaterAboveResidual = (*memoryGridTable)[entry].data;
        }
    }
    if (!soilWaterAboveResidual) return;
    const Grid& available = *soilWaterAboveResidual;
    Grid& rate = *baseflow;
    const double dt = SubstepSeconds();
    const auto counts = [&](int r, int c) { return CappedCell(r, c); };
    // The rate beyond what the column holds, for an outflow `rate` (m/s).
    const auto excess = [&](int r, int c, double outflow) { return outflow - available[r][c] / (1000 * dt); };
    bool asked = false;
    for (int r = 1; r <= gridRows && !asked; ++r) {
        for (int c = FirstActiveColumn(activeRowRanges[r]); c <= activeRowRanges[r].lastCol && !asked; ++c) {
            asked = counts(r, c) && excess(r, c, rate[r][c]) > 0;
        }
    }
    // If no column gives too much at full flows, no factor would fall below 1, so the rounds can
    // be skipped.
    if (!asked) return;

    const std::size_t stride = static_cast<std::size_t>(gridColumns) + 2;
    const std::size_t size = (static_cast<std::size_t>(gridRows) + 2) * stride;
    outflowFactors.assign(size, 1.0);
    // Both buffers need the 1s: entries outside the active columns are not written in the rounds,
    // and after a swap either buffer may be the one that is read.
    nextOutflowFactors.assign(size, 1.0);
    const int cellCount = gridRows * gridColumns;
    // The loop normally ends when a round changes nothing; the cell count is just an upper bound.
    for (int round = 0; round <= cellCount; ++round) {
        bool changed = false;
#pragma omp parallel for schedule(runtime) reduction(|| : changed)
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = FirstActiveColumn(activeRowRanges[r]); c <= activeRowRanges[r].lastCol; ++c) {
                const std::size_t k = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                const double f = outflowFactors[k];
                double next = f;
                if (counts(r, c)) {
                    double out = 0;
                    double heldBack = 0;
                    FaceFlows(outflowFactors, r, c, out, heldBack);
                    const double area = CellSizeX(r, c) * CellSizeY(r, c);
                    // Inflow withheld upstream has to come out of this cell's own column, so it
                    // adds to the demand. One cell's cut can therefore force a cut in the next one
                    // downstream.
                    const double need = excess(r, c, rate[r][c] + heldBack / area);
                    // Lowers the outflow by exactly the shortfall: 2 too much out of 8 leaves a
                    // factor of 0.75. The min lets factors only fall from round to round, and the
                    // max stops at no outflow at all.
                    if (need > 0 && out > 0) next = std::min(f, std::max(0.0, 1 - need * area / out));
                }
                nextOutflowFactors[k] = next;
                changed = changed || next != f;
            }
        }
        // Swapped before the test, so outflowFactors holds the newest factors when the loop ends.
        outflowFactors.swap(nextOutflowFactors);
        if (!changed) break;
    }
    outflowCapped = true;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = FirstActiveColumn(activeRowRanges[r]); c <= activeRowRanges[r].lastCol; ++c) {
            if (!counts(r, c)) continue;
            double out = 0;
            double heldBack = 0;
            FaceFlows(outflowFactors, r, c, out, heldBack);
            const double f = outflowFactors[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)];
            // Untouched cells are skipped and keep their rate bit for bit.
            if (f == 1 && heldBack == 0) continue;
            // Missing inflow raises the release from storage and withheld outflow lowers it. With
            // heldBack 1, out 8 and factor 0.75 the release falls by 1 per cell area.
            rate[r][c] += (heldBack - (1 - f) * out) / (CellSizeX(r, c) * CellSizeY(r, c));
        }
    }
}

// Scales the stored flows by the same factors as the volumes in ComputeBalance. A positive flow
// comes from this cell, a negative one from its east or south neighbour, and that giver's factor
// applies.
void gwflowclass::CapFaceFlows() {
    if (!outflowCapped) return;
    const Layer& layer = layers[1];
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        double* fx = layer.grids[kFlowX][r];
        double* fy = layer.grids[kFlowY][r];
        for (int c = FirstActiveColumn(activeRowRanges[r]); c <= activeRowRanges[r].lastCol; ++c) {
            if (!CappedCell(r, c)) continue;
            if (fx[c] != nodataValue && fx[c] != 0) {
                fx[c] *= fx[c] > 0 ? FaceFactor(r, c, r, c + 1) : FaceFactor(r, c + 1, r, c);
            }
            if (fy[c] != nodataValue && fy[c] != 0) {
                fy[c] *= fy[c] > 0 ? FaceFactor(r, c, r + 1, c) : FaceFactor(r + 1, c, r, c);
            }
        }
    }
}

// Works out the water balance error of each cell in a layer and, with tracers present, the mixed
// concentrations. Those go to the separate mixing grid, so neighbours still read unmixed values
// whatever the order of the threads.
void gwflowclass::ComputeBalance(int l) {
    const Layer& layer = layers[static_cast<std::size_t>(l)];
    const Grid& head = layer.grids[kHead];
    const Grid& old = layer.grids[kHeadOld];
    const Grid& tx = layer.grids[kTransmissivityX];
    const Grid& ty = layer.grids[kTransmissivityY];
    const Grid& fx = layer.grids[kFlowX];
    const Grid& fy = layer.grids[kFlowY];
    const Grid& top = layer.grids[kUpperLimit];
    const Grid& leak = layer.grids[kLeakage];
    const Grid* leakAbove = l > 1 ? &layers[static_cast<std::size_t>(l) - 1].grids[kLeakage] : nullptr;
    const Grid& storage = *layer.storageCoefficient;
    const Grid& storageTop = *layers[1].storageCoefficient;
    const Grid& zones = *zoneGrid;
    const double dt = SubstepSeconds();
    const bool below = l < layer_count;
    const auto level = static_cast<std::size_t>(l);
    const std::size_t tracerEnd = tracers.size();
    const bool capped = l == 1 && outflowCapped;
    // A face's volume, positive into (r, c) from (rr, cc), as the cap left it.
    const auto kept = [&](double volume, int r, int c, int rr, int cc) {
        if (!capped) return volume;
        // Positive volumes come from the neighbour, so its factor applies; negative ones leave
        // this cell and take its own.
        return volume * (volume > 0 ? FaceFactor(rr, cc, r, c) : FaceFactor(r, c, rr, cc));
    };
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        double* balance = layer.grids[kBalance][r];
        for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) {
            if (!OwnCell(r, c) || !(zones[r][c] > nodataValue)) continue;
            if (GlacierFraction(r, c) >= 1) {
                balance[c] = 0;
                // Not mixed: the cell keeps its concentrations.
                for (std::size_t t = 1; t < tracerEnd; ++t) {
                    tracers[t].mixing[r][c] = tracers[t].layers[level].concentration[r][c];
                }
                continue;
            }
            const double ho = old[r][c];
            const double h = head[r][c];
            const double t = top[r][c];
            const double m = (*layer.thickness)[r][c];
            const double dx = CellSizeX(r, c);
            const double dy = CellSizeY(r, c);
            // Water-filled thickness at the start of the sub-step: top 10, thickness 4 and head 8
            // give 2. It turns negative for a head below the bottom, which the max in the volume
            // cuts to 0.
            const double z = ho < t ? ho - t + m : m;
            // A confined layer also holds the water of its head above the top,
            // as its storage coefficient gives it: what it gains or loses is held there.
            const double volume = storageTop[r][c] * dx * dy * std::max(z, 0.0) +
                                  (ho > t ? storage[r][c] * dx * dy * (ho - t) : 0.0);
            // Volumes over the sub-step, positive into the cell.
            double north = 0, east = 0, south = 0, west = 0, fromAbove = 0, fromBelow = 0;
            double inflow = 0;
            const bool hasNorth = r > 1 && zones[r - 1][c] != nodataValue;
            const bool hasEast = c < gridColumns && zones[r][c + 1] != nodataValue;
            const bool hasSouth = r < gridRows && zones[r + 1][c] != nodataValue;
            const bool hasWest = c > 1 && zones[r][c - 1] != nodataValue;
            if (hasNorth && fy[r - 1][c] != nodataValue) {
                north = kept((head[r - 1][c] - h) / dy * ty[r - 1][c] * dx * dt, r, c, r - 1, c);
                inflow += north;
            }
            if (hasEast && fx[r][c] != nodataValue) {
                east = kept((head[r][c + 1] - h) / dx * tx[r][c] * dy * dt, r, c, r, c + 1);
                inflow += east;
            }
            if (hasSouth && fy[r][c] != nodataValue) {
                south = kept((head[r + 1][c] - h) / dy * ty[r][c] * dx * dt, r, c, r + 1, c);
                inflow += south;
            }
            if (hasWest && fx[r][c - 1] != nodataValue) {
                west = kept((head[r][c - 1] - h) / dx * tx[r][c - 1] * dy * dt, r, c, r, c - 1);
                inflow += west;
            }
            if (leakAbove) {
                fromAbove = -(*leakAbove)[r][c] * dx * dy * dt;
                inflow += fromAbove;
            }
            if (below) {
                fromBelow = leak[r][c] * dx * dy * dt;
                inflow += fromBelow;
            }
            const double total = volume + inflow;
            // Storage change minus net inflow, as a depth in millimetres. A head rise of 0.1 with
            // a coefficient of 0.2 stores 20 mm; if 18 mm flowed in, the balance shows 2.
            balance[c] = ((h - ho) * storage[r][c] - (total - volume) / (dx * dy)) * 1000;
            if (tracerEnd <= 1) continue;

            // Upwind: each volume carries the concentration of the cell it comes from.
            waterVolumeSums[r][c] = total;
            for (std::size_t k = 1; k < tracerEnd; ++k) {
                const Tracer& tracer = tracers[k];
                const Grid& conc = tracer.layers[level].concentration;
                const double own = conc[r][c];
                double carried = 0;
                if (hasNorth) {
                    const double f = fy[r - 1][c];
                    // A positive flow at the north face runs south into this cell and brings the
                    // neighbour's concentration. Otherwise the volume is negative and removes
                    // water at the cell's own concentration.
                    if (f > 0) {
                        carried += conc[r - 1][c] * north;
                    } else if (f != nodataValue) {
                        carried += own * north;
                    }
                }
                if (hasEast) {
                    const double f = fx[r][c];
                    // The signs are reversed from the north face: a positive flow here leaves the
                    // cell.
                    if (f > 0) {
                        carried += own * east;
                    } else if (f > nodataValue) {
                        carried += conc[r][c + 1] * east;
                    }
                }
                if (hasSouth) {
                    const double f = fy[r][c];
                    if (f > 0) {
                        carried += own * south;
                    } else if (f > nodataValue) {
                        carried += conc[r + 1][c] * south;
                    }
                }
                if (hasWest) {
                    const double f = fx[r][c - 1];
                    if (f > 0) {
                        carried += conc[r][c - 1] * west;
                    } else if (f > nodataValue) {
                        carried += own * west;
                    }
                }
                if (leakAbove) {
                    const bool sinking = (*leakAbove)[r][c] < 0;
                    carried += (sinking ? tracer.layers[level - 1].concentration[r][c] : own) * fromAbove;
                }
                if (below) {
                    carried += (leak[r][c] < 0 ? own : tracer.layers[level + 1].concentration[r][c]) * fromBelow;
                }
                // Tracer mass over water volume: 10 at concentration 2 plus an inflow of 10 at 4
                // gives 3. A cell without water gets 0 instead of a division by zero.
                tracer.mixing[r][c] = total > 0 ? (carried + own * volume) / total : 0.0;
            }
        }
    }
}

// Puts the mixed concentrations in place, marks inactive cells as nodata and adds the layer to the
// tracers' zone sums. It has to follow ComputeBalance for the same layer.
void gwflowclass::FinishLayer(int l) {
    const Grid& head = layers[static_cast<std::size_t>(l)].grids[kHead];
    const auto level = static_cast<std::size_t>(l);
    const std::size_t tracerEnd = tracers.size();
    const int* indexOfCode = settings.zoneIndexOfCode;
    const int zoneCount = settings.zoneCount;
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) {
            if (!OwnCell(r, c)) continue;
            const double zone = (*zoneGrid)[r][c];
            if (!(zone > nodataValue)) {
                head[r][c] = nodataValue;
                for (std::size_t t = 1; t < tracerEnd; ++t) tracers[t].layers[level].concentration[r][c] = nodataValue;
                continue;
            }
            if (tracerEnd <= 1) continue;
            for (std::size_t t = 1; t < tracerEnd; ++t) {
                tracers[t].layers[level].concentration[r][c] = tracers[t].mixing[r][c];
            }
            // ComputeBalance sets no water volume for fully glaciated cells, so an old value would
            // enter the sums.
            if (GlacierFraction(r, c) >= 1) continue;
            // Summed here, in row order, so that the statistics do not depend on the threads.
            const int index = indexOfCode && zone >= 0 && zone < settings.maxZoneCode + 1
                                  ? indexOfCode[static_cast<int>(zone)]
                                  : 0;
            if (index < 1 || index > zoneCount) continue;
            const double w = relCellAreaGrid ? (*relCellAreaGrid)[r][c] : 1.0;
            const double total = waterVolumeSums[r][c];
            for (std::size_t t = 1; t < tracerEnd; ++t) {
                ZoneRecord& record = tracers[t].layers[level].zoneSums[static_cast<std::size_t>(index)];
                // The record's fields are used differently from their names: areaSum takes the
                // weighted water volume, cellCount the weighted concentration and areaSum2 the
                // weights, by which the other two can be averaged.
                record.areaSum += w * total;
                record.cellCount += tracers[t].mixing[r][c] * w;
                record.areaSum2 += w;
            }
        }
    }
}
