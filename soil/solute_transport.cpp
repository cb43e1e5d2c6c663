/*
 * Carries tracers through one soil column with water fluxes that are already known. PrepareColumn
 * turns the water balance into the transported depth, the share of its outflows each layer can
 * cover from its own water, and the water its tracer starts in; MoveTracer reads these from Work
 * for one tracer after another. It walks down from the surface and hands the amount leaving a
 * layer's bottom to the next layer as its inflow, so nothing is lost between layers. The saturated
 * layers are then mixed to one concentration, and decay comes last.
 */
#include "soil/solute_transport.h"

#include <algorithm>

#include "framework/index.h"

namespace solute_transport {

Work::Work(int layers)
    : share(At(layers) + 1), lateral(At(layers) + 1), drainage(At(layers) + 1), river(At(layers) + 1),
      flux(At(layers) + 1), held(At(layers) + 1), amounts(At(layers) + 1) {}

// Transport reaches one layer below the groundwater table, then further while the next layer is
// filled from below, and from there while the next exchanges water with a river. With the table in
// layer 5 of 12 and filling in layers 7 and 8, the depth is 8.
void PrepareColumn(const Water& w, Work& work) {
    const int L = w.layers;
    int K = L;
    if (w.gwLayer < L) {
        // Water filled in from below or exchanged with a river reaches deeper.
        K = w.gwLayer + 1;
        while (K < L && w.bottomFill[At(K + 1)] > 0) ++K;
        while (K < L && (w.riverIn[At(K + 1)] > 0 || w.riverOut[At(K + 1)] > 0)) ++K;
    }
    work.depth = K;
    for (int l = 1; l <= K; ++l) {
        const std::size_t k = At(l);
        double phi = 1;
        if (w.thetaStart[k] > 0) {
            // S is the layer's start water as a rate and O the net outflow, where minus q counts a
            // downward flux as a loss and an upward one as a gain. With S = 2e-6 and O = 5e-6 the
            // share is 0.4; the other 0.6 is water merely passing through.
            const double S = w.thetaStart[k] * w.thickness[k] / w.dt;
            const double O = w.baseflowTake[k] + w.lateral[k] - w.q[k] + w.riverOut[k];
            if (O > S && S > 0) phi = S / O;
        }
        work.share[k] = phi;
        work.lateral[k] = phi * w.lateral[k];
        work.drainage[k] = phi * w.baseflowTake[k];
        work.river[k] = phi * w.riverOut[k];
        work.flux[k] = phi * w.q[k];
    }
    for (int l = 1; l <= L; ++l) {
        const std::size_t k = At(l);
        // Drained baseflow is put back and water filled in from below taken out. A content of 0.3
        // in 0.1 m with 1e-6 m/s drained over 3600 s gives 0.3 + 0.036 = 0.336.
        work.held[k] = w.thetaStart[k] + (w.baseflowTake[k] - w.bottomFill[k]) * w.dt / w.thickness[k];
    }
}

Outflow MoveTracer(const Water& w, Work& work, const Tracer& t, std::span<double> N, std::span<double> A,
                   double* groundwater) {
    const int L = w.layers;
    const int K = work.depth;
    const double dt = w.dt;
    const double c = w.mmFactor;
    const double m = t.maxConc;
    std::copy(N.begin(), N.begin() + L + 1, A.begin());
    auto d = [&](int l) { return w.thickness[At(l)]; };
    auto theta0 = [&](int l) { return w.thetaStart[At(l)]; };
    // Share of the water the layer's tracer is in that a rate y moves in the step.
    auto moved = [&](int l, double y) {
        const double held = work.held[At(l)];
        return theta0(l) > kDryLayer && held > 0 ? dt * y / (d(l) * held) : 0.0;
    };
    // Infiltration makes q[0] negative, so this is all the water at the surface. A surface rate of
    // 2e-6 and q[0] = -3e-6 give 5e-6, and three fifths of A[0] infiltrates unless the cap is
    // lower.
    const double surfaceWater = w.surfaceRate - w.q[0];
    // Water that passes a layer giving more than it holds carries the
    // concentration of the water above it.
    auto passing = [&](int l, double p) {
        if (l == 1) return surfaceWater > 0 ? A[0] * p / surfaceWater : 0.0;
        const double above = w.theta[At(l - 1)];
        return above > 0 ? N[At(l - 1)] / (above * 1000 * d(l - 1)) * p * c : 0.0;
    };

    Outflow out;
    double fromAbove = 0;  // Z of the layer above
    // The order must be top down: passing reads N of the layer above, already updated, while a
    // layer's own contribution comes from the start values in A.
    for (int l = 1; l <= K; ++l) {
        const std::size_t k = At(l);
        const double f = w.q[k];
        const double phi = work.share[k];
        const bool full = phi > kFullShare;
        LayerAmounts& a = work.amounts[k];
        // The bottom of the transported depth passes nothing: below it lies
        // only saturated zone, which is mixed as one in the closing step.
        const bool bottom = l == L || l == K;
        if (!t.evaporating) {
            if (l == 1) {
                const double f0 = w.q[0];
                a.U = f0 < 0 ? (surfaceWater > 0 ? std::min(A[0] * -f0 / surfaceWater, -f0 * m * c) : 0.0)
                             : -std::min(moved(1, f0) * A[1], f0 * m * c);
            } else {
                a.U = fromAbove;
            }
            if (bottom) {
                a.Z = 0;
            } else if (f <= 0) {
                // Z counts downward as positive, against the sign of the fluxes. With f = -4e-6
                // and a share of 0.5, 2e-6 carries the layer's own tracer and the other 2e-6 that
                // of the layer above.
                a.Z = full ? std::min(moved(l, -f) * A[k], -f * m * c)
                           : std::min(moved(l, -work.flux[k]) * A[k] + passing(l, work.flux[k] - f), -f * m * c);
            } else {
                a.Z = -std::min(moved(l + 1, f) * A[k + 1], f * m * c);
            }
            auto leaving = [&](double y, double scaled) {
                if (full) return std::min(moved(l, y) * A[k], y * m * c);
                const double carried = theta0(l - 1) > kDryLayer ? passing(l, y - scaled) : 0.0;
                return std::min(moved(l, scaled) * A[k] + carried, y * m * c);
            };
            a.X = leaving(w.lateral[k], work.lateral[k]);
            a.W = leaving(w.baseflowTake[k], work.drainage[k]);
            a.V = leaving(w.riverOut[k], work.river[k]);
        } else {
            if (l == 1) {
                const double f0 = w.q[0];
                a.U = f0 < 0 ? -f0 * A[0] * c : -f0 * A[1] * c;
            } else {
                a.U = fromAbove;
            }
            if (bottom) {
                a.Z = 0;
            } else if (f <= 0) {
                a.Z = full ? -f * A[k] * c : N[k - 1] * (work.flux[k] - f) * c - A[k] * work.flux[k] * c;
            } else {
                a.Z = -f * A[k + 1] * c;
            }
            auto leaving = [&](double y, double scaled) {
                return full ? A[k] * y * c : (y - scaled) * N[k - 1] * c + A[k] * scaled * c;
            };
            a.X = leaving(w.lateral[k], work.lateral[k]);
            a.W = leaving(w.baseflowTake[k], work.drainage[k]);
            a.V = leaving(w.riverOut[k], work.river[k]);
        }
        if (groundwater) a.W -= *groundwater * w.bottomFill[k] * c;
        const double I = w.riverIn[k] > 0 ? w.riverIn[k] * t.riverConc * c : 0.0;
        const double net = a.U - a.Z - a.X - a.W - a.V + I;
        if (!t.evaporating) {
            N[k] = A[k] + net;
            if (l == 1) N[0] -= a.U;
        } else {
            // A concentration has to be rebuilt from amounts: start water times start
            // concentration plus the net gain, divided by the water after the step. Evaporated
            // water is thereby left out of neither balance.
            const double waterMm = d(l) * 1000 * w.theta[k];
            N[k] = w.theta[k] > 0 ? (work.held[k] * 1000 * d(l) * A[k] + net) / waterMm : 0.0;
        }
        out.interflow += a.X;
        out.baseflow += a.W;
        out.river += a.V;
        fromAbove = a.Z;
    }

    // The saturated layers, and with the groundwater model its first layer,
    // leave with one concentration.
    const int g = std::clamp(w.gwLayer, 1, L);
    // M sums tracer and Wt metres of water. For a tracer kept as an amount, two layers with 0.05 m
    // each and amounts 30 and 10 get 20 each, a concentration of 40 / 0.1 / 1000 = 0.4.
    double M = 0;
    double Wt = 0;
    for (int i = g; i <= L; ++i) {
        const double water = w.theta[At(i)] * d(i);
        M += t.evaporating ? N[At(i)] * water : N[At(i)];
        Wt += water;
    }
    const double h = w.aquiferBelow;
    if (!t.evaporating) {
        if (groundwater) {
            M += *groundwater * w.thetaSat[At(g)] * 1000 * h;
            Wt += h * w.thetaSat[At(g)];
        }
        for (int i = g; i <= L; ++i) N[At(i)] = Wt > 0 ? d(i) * w.theta[At(i)] * M / Wt : 0.0;
        if (groundwater) *groundwater = Wt > 0 ? M / Wt / 1000 : 0.0;
    } else {
        if (groundwater) {
            M += *groundwater * w.thetaSat[At(L)] * h;
            Wt += h * w.thetaSat[At(L)];
        }
        for (int i = g; i <= L; ++i) N[At(i)] = Wt > 0 ? M / Wt : 0.0;
        if (groundwater) *groundwater = N[At(L)];
    }
    if (t.decay != 1) {
        for (int l = 0; l <= L; ++l) N[At(l)] *= t.decay;
    }
    return out;
}

}  // namespace solute_transport
