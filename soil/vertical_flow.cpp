/*
 * Solves the vertical water flow of one soil column for one time step by repeated rounds. Each
 * round of IterateFluxes turns water contents into heads and heads into fluxes between
 * neighbouring layers, shifts flux that would overfill or overdry a layer, and then writes new
 * contents for the next round. The functions hand their results on through the arrays of Column,
 * so they have to run in that order. Every round starts again from thetaStart, so rounds refine
 * the same step instead of adding up.
 */
#include "soil/vertical_flow.h"

#include <algorithm>
#include <cmath>

#include "framework/index.h"
#include "tables/soil_hydraulics.h"
#include "tables/soil_type.h"

namespace vertical_flow {

namespace {

constexpr double kFieldCapacitySuction = 3.45;  // m
constexpr double kHeadTolerance = 0.001;        // m
constexpr int kBisectionSteps = 51;
// Where every halving crosses, the factor ends at 2^-51 exactly.
constexpr double kAllHalvings = 0x1p-51;
// Far above the round-off of a head (a look-up within 150 m, elevations).
constexpr double kShortcutMargin = 1e-9;
// Below this a flux scaled by 2^-51 would lose bits.
constexpr double kSmallestExactFlux = 1e-280;

// Lowest layer raised past every layer below that exchanges with a river.
int Extended(const Column& c, int i) {
    while (i < c.layers && (c.riverIn[At(i + 1)] > 0 || c.riverOut[At(i + 1)] > 0)) ++i;
    return i;
}

// The table and the liquid fraction come from `layer`, while theta may belong to another layer;
// ComputeVerticalFluxes relies on that.
[[gnu::always_inline]] inline double Kr(const Column& c, int layer, double theta) {
    return c.soil->GetRelativeConductivityFromTheta(layer, theta, c.liquid[At(layer)]);
}

// Water balance of layer j over the step: an upward flux adds water at the bottom and removes it
// at the top. With q[j-1] = -2e-6 and q[j] = -1e-6 m/s, dt = 3600 s, 0.1 m thickness and no side
// flows, the content rises by 3600 * 1e-6 / 0.1 = 0.036.
[[gnu::always_inline]] inline double NewContent(const Column& c, int j, double dt) {
    const std::size_t i = At(j);
    return c.thetaStart[i] + dt * (c.q[i] - c.q[i - 1] - c.lateral[i] - c.riverOut[i] + c.riverIn[i]) / c.Thickness(j);
}

// Moves the positive flux `flux` into a sink: the sink takes what it can,
// the flux keeps the rest.
void IntoSink(double& flux, double& sink) {
    // Both lose the same amount, so the layer's balance is unchanged: a flux of 5 into a sink of 3
    // leaves 2 and 0, a flux of 3 into a sink of 5 leaves 0 and 2.
    if (sink >= flux) {
        sink -= flux;
        flux = 0;
    } else {
        flux -= sink;
        sink = 0;
    }
}

// Covers the negative flux `flux` from a sink: the sink gives what it has.
void FromSink(double& flux, double& sink) {
    // Here the sum of flux and sink is kept: -5 with a sink of 3 becomes -2 and 0, and -3 with 5
    // becomes 0 and 2.
    sink += flux;
    if (sink < 0) {
        flux = sink;
        sink = 0;
    } else {
        flux = 0;
    }
}

// Scaled by a power of two (or by 0) the fluxes stay exact, so that each
// predicted content of the limiter is monotone in the factor over every
// factor the halvings visit.
bool ScalesExactly(double q, double xa) {
    // 1e-280 * 2^-51 is about 4e-296, still above the smallest normal double of about 2e-308, so
    // no bits are lost.
    auto exact = [](double v) { return v == 0 || std::fabs(v) >= kSmallestExactFlux; };
    return exact(q) && exact(xa);
}

}  // namespace

// Half the sum of the thicknesses is the distance between the layer centres; the minus sign makes
// downward flow negative. With k = 1e-6, heads 10 and 9 and two layers of 0.1 m the flux is -1e-5
// m/s.
double ComputeDarcyFlux(double k, double headA, double headB, double thicknessA, double thicknessB) {
    return k * (headA - headB) / (-0.5 * (thicknessA + thicknessB));
}

// Layer L is left out, so its head stays as the caller set it. `iteration` counts from 0 here,
// while UpdateWaterContent sees the same round as 1.
void ComputeLayerHeads(Column& c, int iteration, int activeTopLayer) {
    const int L = c.layers;
    const int g = c.GroundwaterLayer();
    const int i0 = std::min(Extended(c, std::max(g, activeTopLayer)), L);
    const int last = std::min(std::min(i0 + 2, L), L - 1);
    const double table = c.z[0] + c.groundwaterDistance;
    for (int i = 1; i <= last; ++i) {
        const std::size_t k = At(i);
        if (iteration == 0) c.suctionStart[k] = c.soil->GetSuctionFromTheta(i, c.liquid[k] * c.thetaStart[k]);
        const double centre = c.Centre(i);
        if (i == g && c.z[k] <= table && table <= c.z[k - 1]) {
            c.heads[k] = table;
        } else if (i > g && c.heads[At(g)] > centre) {
            // One shared head below the table means no vertical flux among these layers. The loop
            // runs downward because heads[g] has to be set before it is read here.
            c.heads[k] = c.heads[At(g)];
        } else {
            const double s = c.soil->GetSuctionFromTheta(i, c.liquid[k] * c.thetaMean[k]);
            // Averaging the suction at the start with that at the current mean content centres the
            // head in time.
            c.heads[k] = centre - (s + c.suctionStart[k]) / 2;
        }
    }
}

double ComputeVerticalFluxes(Column& c, const FluxSettings& s, double& input, double dt, int activeTopLayer,
                             RiverExchange* river, RiverSums* sums) {
    const int L = c.layers;
    const int g = c.GroundwaterLayer();
    const double level = c.groundwaterLevel;
    const auto ksat = c.soil->GetKsat();
    // Conductivity of a layer, reduced below the permafrost thaw depth.
    auto conductivity = [&](int i, double bottomDepth) {
        return s.hasThawDepth && bottomDepth > s.thawDepth ? s.reducedKsat : ksat[At(i)];
    };
    // A first layer reaching below the thaw depth takes no more than reducedKsat. `input` is the
    // caller's variable, so the cut also holds for later rounds.
    if (s.hasThawDepth && c.z[0] - c.z[1] > s.thawDepth && input > s.reducedKsat) input = s.reducedKsat;
    c.q[0] = -input;
    // Has to come before Extended, which reads riverIn and riverOut to find how far down the
    // fluxes reach.
    if (river && sums) river->Exchange(c, *sums);

    int m = Extended(c, std::max(g + 1, activeTopLayer));
    if (m >= L) m = L - 1;
    double drainFlow = 0;
    for (int i = 1; i <= m; ++i) {
        const std::size_t k = At(i);
        const double da = c.Thickness(i);
        const double db = c.Thickness(i + 1);
        const double ka = conductivity(i, c.z[0] - c.z[k]);
        const double kb = conductivity(i + 1, c.z[0] - c.z[k + 1]);
        double K = 0;
        // The clay layer rules the flux through both its faces: its content gives the relative
        // conductivity, read with layer i's table. A clayLayer of 0 turns this off.
        if (s.clayLayer > 0 && (i == s.clayLayer || i + 1 == s.clayLayer)) {
            const std::size_t cl = At(s.clayLayer);
            K = Kr(c, i, (c.thetaStart[cl] + c.thetaMean[cl]) / 2) * s.clayKsat;
        } else if (i <= level) {
            double a = Kr(c, i, (c.thetaStart[k] + c.thetaMean[k]) / 2);
            // Layer i's table for both: the ratio limit keeps a sharp
            // horizon boundary from blocking the flow.
            double b = Kr(c, i, (c.thetaStart[k + 1] + c.thetaMean[k + 1]) / 2);
            const double ratio = c.soil->maxratio;
            if (a > b * ratio) {
                b = a / ratio;
            } else if (b > a * ratio) {
                a = b / ratio;
            }
            if (a == 0) {
                a = b;
            } else if (b == 0) {
                b = a;
            }
            const double Ka = a * ka;
            const double Kb = b * kb;
            // With a level of 4.5, layers 1 to 3 use the larger conductivity, layer 4 the mean of
            // two layers in series, and deeper ones their own saturated value. In series, 1e-6 and
            // 3e-6 over equal thicknesses give 1.5e-6; two zero conductivities would give 0 / 0,
            // hence the test.
            if (i >= level - 1) {
                K = Ka == 0 && Kb == 0 ? 0 : Ka * Kb * (da + db) / (Kb * da + Ka * db);
            } else {
                K = std::max(Ka, Kb);
            }
        } else {
            K = ka;
        }
        c.q[k] = ComputeDarcyFlux(K, c.heads[k], c.heads[k + 1], da, db);

        double X = 0;
        if (i < g && c.z[k] - c.heads[k] < kFieldCapacitySuction) {
            const double fieldCapacity = c.soil->GetThetaFromSuction(i, kFieldCapacitySuction);
            // The rate that would bring the layer down to field capacity within dt. It caps the
            // drain alone and then the whole lateral flow.
            const double drainable = std::max((c.thetaMean[k] - fieldCapacity) * da / dt, 0.0);
            const double kr = Kr(c, i, c.thetaMean[k]);
            if (ka > kb) X = kr * ka * da * s.drainageDensity * std::min(1.0, s.tanBeta);
            if (s.drainLayer > 0 && i == s.drainLayer) {
                const double drain =
                    std::min(kr * 2 * ka * da / s.drainSpacing * s.cellSize / s.drainSpacing, drainable);
                drainFlow = drain;
                X += drain;
            }
            X = std::min(X, drainable);
        }
        c.lateral[k] = X;
    }
    for (int i = 1; i <= m; ++i) {
        const std::size_t k = At(i);
        // This needs a second loop because the limiter also reads the layer below. q[k - 1] is
        // already limited here, while q[k + 1] is not.
        c.q[k] = LimitInterLayerFlux(c, c.thetaStart[k], c.thetaStart[k + 1], c.q[k - 1], c.q[k], c.q[k + 1], dt, i);
    }
    return drainFlow;
}

// Returns the limited flux for the caller to store, but writes the scaled lateral flow into the
// column itself. The early returns leave the lateral flow as it was.
double LimitInterLayerFlux(Column& c, double thetaA, double thetaB, double qAbove, double q, double qBelow,
                           double dt, int layer, bool shortcut) {
    const int a = layer;
    const int b = layer + 1;
    const double da = c.Thickness(a);
    const double db = c.Thickness(b);
    const double ha = c.heads[At(a)];
    const double hb = c.heads[At(b)];
    const double xa = c.lateral[At(a)];
    const double xb = c.lateral[At(b)];
    const double satA = c.soil->theta_sat[At(a)];
    const double centreA = c.Centre(a);
    const double centreB = c.Centre(b);
    if (c.counts) ++c.counts->calls;

    double thetaA1 = thetaA + dt * (q - xa - qAbove) / da;
    // An upward flux may only fill the room left in layer a: saturation 0.40, content 0.39, 0.1 m
    // and 3600 s leave 2.8e-7 m/s, so a flux of 1e-6 is cut to that. A flux no larger than the
    // room is dropped altogether.
    if (thetaA1 > satA && q > 0) {
        const double r = std::fabs((satA - thetaA) * da / dt) / q;
        q = r < 1 ? r * q : 0;
        thetaA1 = thetaA + dt * (q - xa - qAbove) / da;
    }
    // Equal heads (below the table) never cross.
    if (!(ha > hb) && !(hb > ha)) return q;
    const double* retention = c.soil->retentionTheta[a];
    const double* suction = c.soil->suctionSteps[a];
    auto predicted = [&](double factor, double& headA, double& headB) __attribute__((always_inline)) {
        const double newA = thetaA + dt * (q * factor - xa * factor - qAbove) / da;
        const double newB = thetaB + dt * (qBelow - xb - q * factor) / db;
        headA = centreA - soil_hydraulics::SuctionFromTheta(retention, suction, newA);
        headB = centreB - soil_hydraulics::SuctionFromTheta(retention, suction, newB);
    };
    auto crossBy = [&](double headA, double headB, double tolerance) {
        return (ha > hb && headB > headA + tolerance) || (hb > ha && headB < headA - tolerance);
    };
    double headA = 0;
    double headB = 0;
    predicted(1.0, headA, headB);
    if (!crossBy(headA, headB, kHeadTolerance)) return q;
    if (c.counts) ++c.counts->bisections;

    // Scaled by a power of two (or 0) the fluxes stay exact, so each predicted
    // head is monotone in the factor over the factors the halvings visit, up to
    // the round-off of a look-up, which the margin covers. While every halving
    // has crossed, the next ones visit the powers of two below the factor:
    // where the heads at 0 and at the factor cross pairwise by the margin,
    // each of them crosses, and the factor ends at 2^-51.
    const bool bounded = shortcut && ScalesExactly(q, xa);
    const double margin = kHeadTolerance + kShortcutMargin * (1 + std::fabs(centreA) + std::fabs(centreB));
    double a0 = 0;
    double b0 = 0;
    if (bounded) predicted(0.0, a0, b0);
    auto crossesBelow = [&](double a1, double b1) {
        if (ha > hb) return b1 > a1 + margin && b1 > a0 + margin && b0 > a1 + margin && b0 > a0 + margin;
        return b1 < a1 - margin && b1 < a0 - margin && b0 < a1 - margin && b0 < a0 - margin;
    };
    double factor = 1;
    bool known = bounded && crossesBelow(headA, headB);
    if (!known) {
        // A crossing lowers the factor and a gap that is still open raises it: if 1 and 0.5 cross
        // but 0.25 does not, 0.375 comes next.
        double step = 0.5;
        bool down = true;
        bool allCrossed = true;
        for (int n = 0; n < kBisectionSteps; ++n) {
            factor = down ? factor - step : factor + step;
            predicted(factor, headA, headB);
            if (crossBy(headA, headB, kHeadTolerance)) {
                down = true;
                if (allCrossed && bounded && crossesBelow(headA, headB)) {
                    known = true;
                    break;
                }
            } else if (std::fabs(headB - headA) <= kHeadTolerance) {
                break;
            } else {
                down = false;
                allCrossed = false;
            }
            step /= 2;
        }
    }
    if (known) {
        factor = kAllHalvings;
        if (c.counts) ++c.counts->shortcuts;
    }
    if (c.counts && factor == kAllHalvings) ++c.counts->allHalvings;
    c.lateral[At(a)] = xa * factor;
    return q * factor;
}

// Corrects the fluxes only; UpdateWaterContent derives the contents from them afterwards. Going
// from the bottom up, water pushed upward meets a layer still to be checked, while water pushed
// downward waits for the next pass. `changed` is set even when no flow could give way, so
// passLimit has to end such a case.
void RedistributeExcessWater(Column& c, double dt, int passLimit, int activeTopLayer, const RiverRules& rules,
                             RiverSums& sums) {
    const int L = c.layers;
    const int i0 = Extended(c, std::max(c.GroundwaterLayer() + 3, activeTopLayer));
    const int last = std::min(i0 + 2, L);
    for (int pass = 1; pass <= passLimit; ++pass) {
        bool changed = false;
        for (int j = last; j >= 1; --j) {
            const std::size_t k = At(j);
            const double d = c.Thickness(j);
            const double content = NewContent(c, j, dt);
            c.thetaCheck[k] = content;
            double& above = c.q[k - 1];
            double& below = c.q[k];
            double& X = c.lateral[k];
            double& in = c.riverIn[k];
            double& out = c.riverOut[k];
            const double sat = c.soil->theta_sat[k];
            const double res = c.soil->theta_res[k];
            if (content > sat) {
                const double excess = (content - sat) * d / dt;
                const bool give = rules.mayGiveWay && in > 0;
                // The whole of a reversed flux goes back to the river, also beyond its inflow.
                auto returnToRiver = [&] {
                    if (below < 0 && give) {
                        in += below;
                        sums.infiltration += below;
                        below = 0;
                    }
                };
                // Water enters from both sides. The inflow from above is cut first, then the one
                // from below: above -2, below 1 and excess 2.5 become 0 and 0.5.
                if (above <= 0 && below > 0) {
                    above += excess;
                    if (above > 0) {
                        below -= above;
                        above = 0;
                        returnToRiver();
                    }
                } else if (above <= 0) {
                    // Water passes downward, so less is let in at the top; anything beyond that
                    // inflow becomes an upward flux into the next layer visited.
                    above += excess;
                    if (above > 0 && give) {
                        const double taken = std::min(above, in);
                        above -= taken;
                        in -= taken;
                        sums.infiltration -= taken;
                    }
                } else if (below >= 0) {
                    below -= excess;
                    returnToRiver();
                } else if (give) {
                    const double taken = std::min(excess, in);
                    in -= taken;
                    sums.infiltration -= taken;
                }
                changed = true;
            } else if (content < res) {
                // A layer that began drier than its residual content is only brought back to its
                // start: start 0.04, residual 0.05 and content 0.03 give a deficit of 0.01.
                const double deficit = (std::min(res, c.thetaStart[k]) - content) * d / dt;
                const bool take = rules.mayTakeOver && out > 0;
                // A positive flux at the bottom is taken by the lateral sink, else by the river.
                auto sinkBelow = [&]() -> bool {
                    if (X > 0) {
                        IntoSink(below, X);
                        return true;
                    }
                    if (take) {
                        const double before = out;
                        IntoSink(below, out);
                        sums.exfiltration -= before - out;
                        return true;
                    }
                    return false;
                };
                if (above <= 0 && below <= 0) {
                    const double previous = below;
                    // Less is let out at the bottom. If that would draw water up and no side flow
                    // can be cut instead, the old outflow is kept.
                    below += deficit;
                    if (below > 0 && !sinkBelow()) below = previous;
                } else if (above > 0 && below > 0) {
                    // The upward loss is cut first. Once it would turn into inflow, the lateral
                    // flow or, without one, the river outflow is cut instead.
                    above -= deficit;
                    if (above < 0) {
                        if (X > 0) {
                            FromSink(above, X);
                        } else if (take) {
                            const double before = out;
                            FromSink(above, out);
                            sums.exfiltration -= before - out;
                        }
                    }
                } else if (above <= 0) {
                    if (X > 0) {
                        X = std::max(X - deficit, 0.0);
                    } else if (take) {
                        const double taken = std::min(deficit, out);
                        out -= taken;
                        sums.exfiltration -= taken;
                    }
                } else {
                    // Water leaves on both sides, the top loss being cut first: above 1, below -2
                    // and deficit 2.5 become 0 and -0.5.
                    above -= deficit;
                    if (above < 0) {
                        below -= above;
                        above = 0;
                        if (below > 0) sinkBelow();
                    }
                }
                changed = true;
            }
            X = std::max(X, 0.0);
        }
        if (!changed) break;
    }
}

double UpdateWaterContent(Column& c, double dt, int iteration, int activeTopLayer) {
    const int L = c.layers;
    const int i0 = Extended(c, std::max(c.GroundwaterLayer(), activeTopLayer));
    const int last = std::min(i0 + 2, L);
    const double m = iteration > 3 ? iteration - 3 : 0;
    double largest = 0;
    for (int j = 1; j <= last; ++j) {
        const std::size_t k = At(j);
        const double fresh = NewContent(c, j, dt);
        const double old = c.theta[k];
        c.theta[k] = fresh;
        // The first three rounds average the last two contents. Later the mean gains weight, (mean
        // + fresh) / 2 in round 4 and (2 * mean + fresh) / 3 in round 5, which damps swings
        // between rounds.
        c.thetaMean[k] = iteration <= 3 ? (old + fresh) / 2 : (m * c.thetaMean[k] + fresh) / (m + 1);
        largest = std::max(largest, std::fabs(old - fresh));
    }
    return largest;
}

// At least one round runs, whatever maxIterations is. Reaching that limit raises no error, so only
// lastError tells whether the tolerance was met.
IterationResult IterateFluxes(Column& c, const FluxSettings& s, double& input, double dt, int activeTopLayer,
                              double tolerance, double maxIterations, const RiverRules& rules, RiverSums& sums,
                              RiverExchange* river) {
    constexpr int kPassLimit = 10;
    constexpr int kLooseningIteration = 21;
    IterationResult result;
    int n = 0;
    for (;;) {
        ComputeLayerHeads(c, n, activeTopLayer);
        ++n;
        result.drainFlow = ComputeVerticalFluxes(c, s, input, dt, activeTopLayer, river, &sums);
        RedistributeExcessWater(c, dt, kPassLimit, activeTopLayer, rules, sums);
        // Testing for equality loosens the tolerance once only; it is a copy, so the caller's
        // value stays.
        if (n == kLooseningIteration) tolerance *= 5;
        result.lastError = UpdateWaterContent(c, dt, n, activeTopLayer);
        if (result.lastError <= tolerance || n >= maxIterations) break;
    }
    result.iterations = n;
    return result;
}

}  // namespace vertical_flow
