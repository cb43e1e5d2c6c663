/*
 * Routes water through the channels of a subbasin for one time step, sums it with the tracers at
 * the outlet and then applies irrigation, abstractions and reservoirs there. SetFlowArrays has to
 * come first, since routing and the riverflow table work on the arrays it links;
 * InitChannelStorage then sets the state that RouteTimeStep carries from step to step in
 * inflowHistory, Qaus, qvzuq and writeEnd. Arrays are indexed by slot: subbasins first, then the
 * inflows behind subbasinCount. Abstractions and reservoirs hold their own output rows until
 * FlushBuffers is called.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagnostics_log.h"
#include "routing/routingclass.h"

// Channels are numbered through olCount, then sumtribCount, then zlCount. The first two kinds use
// the slot of a subbasin, the last one a slot behind all subbasins.
int routingclass::InletSlot(int channel) const {
    if (channel <= olCount + sumtribCount) return zoneIndexOfCode[wqtab[channel].channelCode];
    return subbasinCount + inflowNumber[channel - olCount - sumtribCount];
}

// Subintervals count from 1 and element 0 is not looked at, so at least one subinterval is needed.
double routingclass::GetPeakSubintervalFlow(const double* flow) const {
    double peak = flow[1];
    for (int s = 2; s <= subIntervalCount; ++s) peak = std::max(peak, flow[s]);
    return peak;
}

// Keeps the pointers without copying, so the arrays must outlive this object. Each history row is
// filled from position 1 with one start value, as if that flow had been running for long; position
// 0 stays 0.
void routingclass::SetFlowArrays(SlotRows* routed, SlotStack* subinterval, SlotStack* history, const SlotRows* observed,
                                 const std::vector<int>* observedColumns) {
    routedFlow = routed;
    subintervalFlow = subinterval;
    inflowHistory = history;
    observedWindow = observed;
    observedColumn = observedColumns;
    SlotRows& q = *routedFlow;
    const int n = subbasinCount;
    const int S = subIntervalCount;
    const int channels = olCount + sumtribCount;
    for (int i = 1; i <= zlCount; ++i) {
        // A missing start value of an extern file would otherwise flow out as -9999 m3/s.
        const double water = inflowValue[0][i] <= -9998 ? 0.0 : inflowValue[0][i];
        q[0][n + inflowNumber[i]] = ConvertM3sToMm(water, wqtab[channels + i].channelArea, timeStep);
    }
    try {
        decayFactor.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
        const auto fill = [&](int channel, int slot, bool mayObserve) {
            const int length = S + wqtab[channel].storageElementCount;
            for (int t = 0; t <= tracerCount; ++t) {
                double value = q[t][slot];
                if (mayObserve) value = ObservedValue(slot, value);
                (*inflowHistory)[t][slot].assign(static_cast<std::size_t>(length) + 1, 0.0);
                std::fill((*inflowHistory)[t][slot].begin() + 1, (*inflowHistory)[t][slot].end(), value);
            }
        };
        for (int c = 1; c <= channels; ++c) ForEachCarriedSubbasin(c, [&](int slot) { fill(c, slot, true); });
        for (int c = channels + 1; c <= ChannelCount(); ++c) fill(c, InletSlot(c), false);
    } catch (const std::bad_alloc&) {
        Fail("FATAL: error allocating memory for flow-arrays", 1);
    }
}

// Each missing piece, from the switch down to a column outside the row, leads to the caller's
// fallback, so callers need no checks of their own.
double routingclass::ObservedValue(int slot, double otherwise) const {
    if (observedSwitch == 0 || observedWindow == nullptr || observedColumn == nullptr || slot > subbasinCount) {
        return otherwise;
    }
    const int column = (*observedColumn)[static_cast<std::size_t>(slot)];
    if (column < 1 || observedWindow->size() <= kObservedRow) return otherwise;
    const std::vector<double>& row = (*observedWindow)[kObservedRow];
    if (static_cast<std::size_t>(column) >= row.size()) return otherwise;
    return row[static_cast<std::size_t>(column)];
}

void routingclass::InitChannelStorage() {
    const int S = subIntervalCount;
    for (int c = 1; c <= ChannelCount(); ++c) {
        WQTableRecord& w = wqtab[c];
        const double q = (*routedFlow)[0][InletSlot(c)];
        const int row = FindTableRow(c, q);
        const int N = static_cast<int>(w.subchannelCount);
        for (int m = 1; m <= N; ++m) {
            std::fill(w.Qaus[m] + 1, w.Qaus[m] + S + 1, q);
            w.qvzuq[m] = 0;
            // Last filled history position of subchannel m. It matches P - 1 in RouteTimeStep for
            // the same delay, so a first step with unchanged flow finds no gap to fill.
            w.writeEnd[m] = S + (m - 1) * (S + w.delay[1]) + w.delay[row];
        }
    }
}

// A month below 1 marks the initial run, which routes the flows but leaves out irrigation, river
// infiltration and output rows.
void routingclass::RouteTimeStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    const bool init = month < 1;
    const int n = subbasinCount;
    const int S = subIntervalCount;
    const int T = tracerCount;
    const double dt = timeStep;
    SlotRows& routed = *routedFlow;
    SlotStack& flow = *subintervalFlow;
    SlotStack& history = *inflowHistory;
    const std::vector<double>& frac = (*abfrel)[0];
    const std::vector<double>& fac = (*abfrel)[1];
    const int tg = zoneIndexOfCode[tgCode];
    const double F = tgFactor;
    const int channels = olCount + sumtribCount;
    const bool demandLinked = irrigationDemand != nullptr && maxirrig != nullptr;
    std::vector<std::vector<double>>* irrigation = maxirrig;

    // Irrigation taken from the tributaries before they enter the channels.
    if (!init && demandLinked) {
        for (int c = 1; c <= channels; ++c) {
            ForEachCarriedSubbasin(c, [&](int z) {
                // A nonzero entry leaves the slot untouched, so the demand is not taken again
                // while the entry stands. The flow is recorded before the demand is subtracted.
                if ((*irrigation)[0][z] != 0) return;
                for (int t = 0; t <= T; ++t) (*irrigation)[t][z] = flow[t][1][z];
                for (int s = 1; s <= S; ++s) flow[0][s][z] -= irrigationDemand[z].cellCount;
            });
        }
    }

    for (int s = 1; s <= S; ++s) {
        outletSum[0][s] = areaShare[0] * flow[0][s][tg];
        for (int t = 1; t <= T; ++t) outletSum[t][s] = flow[t][s][tg];
    }

    for (int c = 1; c <= ChannelCount(); ++c) {
        WQTableRecord& w = wqtab[c];
        const int h = InletSlot(c);
        const bool isOl = c <= olCount;
        const bool isSum = !isOl && c <= channels;
        const bool isZl = c > channels;

        if (!isZl && !init && riverflowTable != nullptr) {
            ForEachCarriedSubbasin(c, [&](int p) {
                RiverflowRecord& river = riverflowTable[p];
                // The field is overwritten with its value in mm, so it needs a fresh m3/s value
                // before the next step; UpdateRiverflowTable sets it back to 0. The area comes
                // from LinkRiverflowTable.
                river.riverInfiltration = ConvertM3sToMm(river.riverInfiltration, river.area, dt);
                for (int s = 1; s <= S; ++s) flow[0][s][p] -= river.riverInfiltration;
            });
        }

        double W = 0;
        if (isSum) {
            // Weighted mean of the carried subbasins. With weights 0.2 and 0.6 and flows of 5 and
            // 1 mm, the channel gets (1 + 0.6) / 0.8 = 2 mm.
            ForEachCarriedSubbasin(c, [&](int z) { W += frac[z] / fac[z]; });
            for (int s = 1; s <= S; ++s) {
                double weightedWater = 0;
                ForEachCarriedSubbasin(c, [&](int z) { weightedWater += frac[z] / fac[z] * flow[0][s][z]; });
                for (int t = 1; t <= T; ++t) {
                    double weightedTracer = 0;
                    ForEachCarriedSubbasin(c, [&](int z) {
                        weightedTracer += frac[z] / fac[z] * flow[0][s][z] * flow[t][s][z];
                    });
                    // No water, no defined mixture: 0 stays finite.
                    flow[t][s][h] = weightedWater == 0 ? 0 : weightedTracer / weightedWater;
                }
                // Written after the tracers, because their weights read the water of the carried
                // slots and h may be one of them.
                flow[0][s][h] = weightedWater / W;
            }
        }

        if (isZl && inflowMode[c - channels] == 3) {
            // These slots hold m3/s, the unit feedInflow writes. The conversion is done in place,
            // so the slot has to be supplied anew for each step.
            for (int s = 1; s <= S; ++s) flow[0][s][h] = ConvertM3sToMm(flow[0][s][h], w.channelArea, dt);
            for (int t = 0; t <= T; ++t) routed[t][h] = flow[t][1][h];
        }

        const int Y = S + w.delay[1];
        // With -1 as the fallback, a missing observation and a negative observed value both lead
        // to the computed flow.
        const double observed = ObservedValue(h, -1);
        if (observed >= 0) {
            for (int s = 1; s <= S; ++s) channelInflow[0][s] = observed;
        } else {
            for (int t = 0; t <= T; ++t) {
                for (int s = 1; s <= S; ++s) channelInflow[t][s] = flow[t][s][h];
            }
        }

        // Runs from the inlet down to the outlet: the outflow of subchannel k becomes the inflow
        // of k - 1. The order also matters for the history, because the new inflow of k may reach
        // into the first S positions of k + 1, which have been used by then.
        for (int k = static_cast<int>(w.subchannelCount); k >= 1; --k) {
            const int D = w.delay[FindTableRow(c, GetPeakSubintervalFlow(channelInflow[0]))];
            for (int t = 1; t <= T; ++t) {
                const double halfTime = tracerTable[t].half_time;
                // Only radioactive tracers decay on their way.
                decayFactor[t] = halfTime > 0 ? std::exp(-(D * dt / S / 60 / 24) / (halfTime * 1.442695041111)) : 1;
            }
            // Each subchannel has Y = S + delay[1] positions in the row, so delay[1] must be the
            // longest delay. P is where the new inflow goes before the shift by S.
            const int P = D + S + Y * (k - 1) + 1;
            const int E = w.writeEnd[k];
            // A delay that has grown leaves a gap between the old end and the new inflow. With S =
            // 1, k = 1 and a delay going from 3 to 5, E is 4 and P is 7, so positions 5 and 6 are
            // filled, with the smaller of the two flows beside the gap.
            if (E + 1 < P) {
                const bool fromInflow = history[0][h][E] >= channelInflow[0][1];
                for (int t = 0; t <= T; ++t) {
                    const double value = fromInflow ? channelInflow[t][1] : history[t][h][E];
                    std::fill(history[t][h].begin() + E + 1, history[t][h].begin() + P, value);
                }
            }
            for (int t = 0; t <= T; ++t) {
                double* buffer = history[t][h].data();
                for (int s = 1; s <= S; ++s) buffer[P + s - 1] = channelInflow[t][s];
                // Moves the row one time step towards the outlet. p has to ascend, since each
                // position is read S places ahead before it is overwritten.
                for (int p = Y * (k - 1) + 1; p <= Y * k; ++p) buffer[p] = buffer[p + S] * (t == 0 ? 1 : decayFactor[t]);
            }
            // The new inflow ended at P + S - 1 and has been shifted by S. Anything behind this
            // mark is old and gets overwritten by later inflow or gap filling.
            w.writeEnd[k] = P - 1;

            const double* water = history[0][h].data();
            double peak = water[S * (k - 1) + 2];
            for (int p = S * (k - 1) + 3; p <= S * (k - 1) + S + 1; ++p) peak = std::max(peak, water[p]);
            const double f = w.floodShare[FindTableRow(c, peak)];
            const double f0 = w.qvzuq[k];
            const double cm = w.storageFactorMain;
            const double cf = w.storageFactorFlood;
            for (int s = 1; s <= S; ++s) {
                const double X = water[Y * (k - 1) + s];
                const double O = w.Qaus[k][s];
                // Two linear storages, main channel and flood plain, share the inflow by f. O is
                // the outflow of the same subinterval one time step earlier, split by the share of
                // that step. Without flooding, cm = 0.4, X = 10 and O = 5 give 0.6 * 10 + 0.4 * 5
                // = 8.
                const double out = (1 - cm) * (1 - f) * X + cm * (1 - f0) * O + (1 - cf) * f * X + cf * f0 * O;
                channelInflow[0][s] = out;
                w.Qaus[k][s] = out;
            }
            w.qvzuq[k] = f;
        }

        for (int s = 1; s <= S; ++s) {
            double V = 0;
            if (isZl) {
                // Rescales mm over the channel area to mm over tgArea / F: 4 mm from 30 km2 are 2
                // mm over 60 km2 with F = 1.
                V = channelInflow[0][s] * w.channelArea / tgArea * F;
            } else if (isSum) {
                V = channelInflow[0][s] * F / frac[tg] * W;
            } else {
                V = areaShare[c] / fac[zoneIndexOfCode[w.channelCode]] * channelInflow[0][s];
            }
            for (int t = 1; t <= T; ++t) {
                // The tracers are mixed before V is added, because the mixture needs the water
                // amount that was there without this channel.
                outletSum[t][s] = MixConcentrations(outletSum[t][s], channelInflow[t][s], outletSum[0][s], V);
            }
            outletSum[0][s] += V;
        }
    }

    // Element 0 first collects the sum over the subintervals and then the tracer means weighted by
    // water. Without outflow the means stay 0, which avoids a division by zero.
    for (int t = 0; t <= T; ++t) outletSum[t][0] = 0;
    for (int s = 1; s <= S; ++s) {
        for (int t = 0; t <= T; ++t) flow[t][s][tg] = outletSum[t][s];
        outletSum[0][0] += outletSum[0][s];
    }
    if (outletSum[0][0] > 0) {
        for (int s = 1; s <= S; ++s) {
            for (int t = 1; t <= T; ++t) outletSum[t][0] += outletSum[0][s] / outletSum[0][0] * outletSum[t][s];
        }
    }
    // Subinterval values are in mm per time step as well, so the value of the step is their mean
    // and not their sum.
    routed[0][tg] = outletSum[0][0] / S;
    for (int t = 1; t <= T; ++t) routed[t][tg] = outletSum[t][0];

    if (!init && demandLinked && (*irrigation)[0][tg] == 0) {
        const double a = irrigationDemand[tg].areaFraction;
        (*irrigation)[0][tg] = frac[tg] / a * routed[0][tg] / F;
        for (int t = 1; t <= T; ++t) (*irrigation)[t][tg] = routed[t][tg];
        // The factor is the inverse of the one used for the entry above, which turns the demand
        // back into mm over the area of the outlet flow.
        const double taken = a / frac[tg] * irrigationDemand[tg].cellCount * F;
        for (int s = 1; s <= S; ++s) flow[0][s][tg] = std::max(0.0, flow[0][s][tg] - taken);
        routed[0][tg] = std::max(0.0, routed[0][tg] - taken);
    }

    abstractionTotal = 0;
    const double area = tgArea / F;
    // Irrigation water taken from the reservoirs of the subbasin, in m3.
    const double irrigationVolume =
        !init && demandLinked && maxirrigFromReservoirs != nullptr
            ? 60 * dt * ConvertMmToM3s((*maxirrigFromReservoirs)[0][tg], area, dt)
            : 0;
    SP_class* lastReservoir = spCount > 0 ? &reservoirs[spCount] : nullptr;
    // Slot n + number of an internal abstraction receives its rate in m3/s.
    const auto feedInflow = [&](int a, double rate) {
        const int q = n + abstractionNumber[a];
        for (int s = 1; s <= S; ++s) {
            flow[0][s][q] = rate;
            for (int t = 1; t <= T; ++t) flow[t][s][q] = routed[t][tg];
        }
        routed[0][q] = rate;
    };
    if (alCount > 0) {
        // With reservoirs, the volume left in the last one is treated as if it ran out within the
        // step: 36000 m3 over 60 minutes are 10 m3/s. Otherwise this is a copy of the outflow, so
        // lowering routed below does not count the same water twice with abstractionTotal.
        double reference = lastReservoir != nullptr
                               ? ConvertM3sToMm((lastReservoir->reservoirState[0] - irrigationVolume) / dt / 60, area, dt)
                               : routed[0][tg];
        for (int a = 1; a <= alCount; ++a) {
            AL_class& abstraction = abstractions[a];
            if (abstraction.abstractionMode == AL_class::kInternWithRuleFromReservoir) continue;
            const double taken =
                abstraction.ComputeAbstraction(routed, abstractionTotal, reference, year, month, day, hour);
            const double rate = ConvertMmToM3s(taken, area, dt);
            outputRecord[0] = rate;
            for (int t = 1; t <= T; ++t) {
                outputRecord[t] = lastReservoir != nullptr ? lastReservoir->reservoirState[t] : routed[t][tg];
            }
            if (!init) abstraction.AppendOutputRow(year, month, day, hour, outputRecord.data());
            // With reservoirs the balance takes the abstractions as a volume.
            if (lastReservoir == nullptr) {
                routed[0][tg] -= taken;
                // The full amount comes off each subinterval, which lowers their mean by exactly
                // taken.
                for (int s = 1; s <= S; ++s) flow[0][s][tg] -= taken;
            }
            if (abstraction.abstractionMode == AL_class::kIntern ||
                abstraction.abstractionMode == AL_class::kInternWithRule) {
                feedInflow(a, rate);
            }
        }
    }

    for (int j = 1; j <= spCount; ++j) {
        SP_class& reservoir = reservoirs[j];
        const bool last = j == spCount;
        // Irrigation and abstractions are charged to the last reservoir only, the one whose volume
        // served as reference above.
        const double VI = last && !init ? irrigationVolume : 0;
        const double VA = last && !init ? 60 * dt * ConvertMmToM3s(abstractionTotal, area, dt) : 0;
        outputRecord[0] = ConvertMmToM3s(routed[0][tg], area, dt);
        reservoir.ComputeBalance(&history, routed, outputRecord[0], abstractions.data(), alCount, dt, VI, VA, year,
                                 month, day, hour);
        for (int a = 1; a <= alCount; ++a) {
            AL_class& abstraction = abstractions[a];
            // These were skipped in the loop above; their rate comes from reservoirWithdrawal and
            // not from ComputeAbstraction.
            if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
            const double rate = abstraction.reservoirWithdrawal[0];
            outputRecord[0] = rate;
            for (int t = 1; t <= T; ++t) outputRecord[t] = reservoir.reservoirState[t];
            feedInflow(a, rate);
            if (year > 0) abstraction.AppendOutputRow(year, month, day, hour, outputRecord.data());
        }
        // The outflow replaces the flow at the outlet, so the next reservoir receives it as
        // inflow. It is the same in each subinterval, and the course within the step is lost.
        routed[0][tg] = ConvertM3sToMm(reservoir.outflow, area, dt);
        for (int t = 1; t <= T; ++t) routed[t][tg] = reservoir.reservoirState[t];
        for (int t = 0; t <= T; ++t) {
            for (int s = 1; s <= S; ++s) flow[t][s][tg] = routed[t][tg];
        }
        if (init) continue;
        // The entry that gave irrigationVolume at the start of the step is replaced by the whole
        // remaining storage, expressed as mm per step.
        if (last && maxirrigFromReservoirs != nullptr) {
            (*maxirrigFromReservoirs)[0][tg] = ConvertM3sToMm(reservoir.reservoirState[0] / 60 / dt, area, dt);
            for (int t = 1; t <= T; ++t) (*maxirrigFromReservoirs)[t][tg] = reservoir.reservoirState[t];
        }
        reservoir.AppendOutputRow(year, month, day, hour);
    }
}

void routingclass::FlushBuffers() {
    for (int a = 1; a <= alCount; ++a) abstractions[a].FlushBuffer(1);
    for (int r = 1; r <= spCount; ++r) reservoirs[r].FlushBuffer(1);
}

void routingclass::ReadReservoirRules(std::FILE* controlFile) {
    for (int r = 1; r <= spCount; ++r) {
        SP_class& reservoir = reservoirs[r];
        reservoir.ReadRules(controlFile);
        reservoir.outflow = reservoir.ComputeOutflow(nullptr, nullptr, 0, 0, 0, 0, timeStep, 0, 0);
        // The first outflow may not exceed the stored volume within one step. With 3600 m3, 60
        // minutes and 2 m3/s, 7200 m3 would be needed, so the outflow is cut to 1 m3/s.
        if (reservoir.outflow * timeStep * 60 > reservoir.reservoirState[0]) {
            reservoir.outflow = reservoir.reservoirState[0] / 60 / timeStep;
        }
    }
}

void routingclass::ReadAbstractionRules(std::FILE* controlFile) {
    for (int a = 1; a <= alCount; ++a) abstractions[a].ReadRules(controlFile);
}

// Needs SetFlowArrays before it when there are channels to link, because the update at the end
// reads the routed flow. A null table switches the riverflow parts off.
void routingclass::LinkRiverflowTable(RiverflowRecord* table, int descriptionNumber) {
    riverflowTable = table;
    if (table == nullptr || olCount + sumtribCount == 0) return;
    for (int c = 1; c <= olCount + sumtribCount; ++c) {
        ForEachCarriedSubbasin(c, [&](int z) {
            RiverflowRecord& river = table[z];
            river.channelIndex = c;
            river.descriptionIndex = descriptionNumber;
            river.area = wqtab[c].channelArea;
        });
    }
    UpdateRiverflowTable();
}

void routingclass::UpdateRiverflowTable() {
    if (riverflowTable == nullptr) return;
    const SlotRows& routed = *routedFlow;
    // Water and at most nine tracers are copied; tracers from the tenth on do not reach the table.
    const int tracers = std::min(tracerCount, 9);
    for (int c = 1; c <= olCount + sumtribCount; ++c) {
        const WQTableRecord& w = wqtab[c];
        ForEachCarriedSubbasin(c, [&](int z) {
            RiverflowRecord& river = riverflowTable[z];
            const int row = FindTableRow(c, routed[0][z]);
            for (int t = 0; t <= tracers; ++t) river.flow_mm[t] = routed[t][z];
            river.riverInfiltration = 0;
            river.reserved = 0;
            river.flowm3s = ConvertMmToM3s(routed[0][z], w.channelArea, timeStep);
            river.speed = w.velocity[row];
        });
    }
}
