// Waterlevel-discharge tables of the channels, the area shares and the
// table files.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/text_utils.h"
#include "framework/diagnostics_log.h"
#include "routing/routingclass.h"

namespace {

constexpr const char* kTableAllocationError = "FATAL: memory allocation error ";
// BuildWQTable checks this limit before it sizes the sub-channel arrays.
constexpr double kMaxSubchannels = 1e6;
constexpr double kManningExponent = 0.66667;
// Used as the square root itself, so it stands for a slope of about 0.001 when the control file
// gives none above 0.
constexpr double kDefaultSqrtSlope = 0.0316;

// Whole part of a non-negative value, held to the int range.
int TruncatedCount(double value) {
    // Written as a negated comparison so that NaN also ends as 0.
    if (!(value > 0)) return 0;
    // Converting a double beyond the int range is undefined, so infinity and huge values stop
    // here. An unbounded travel time reaches this line.
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(value);
}

double ValueOrDefault(double value, double fallback) { return value > 0 ? value : fallback; }

// Storage constant in hours back from its recession factor over one step of
// stepHours, as the file shows it.
double StorageConstant(double factor, double stepHours) {
    // A factor of 0 has no usable logarithm; -9999 marks it in the table file.
    if (!(factor > 0)) return -9999;
    // The logarithm of 1 is 0 and would divide by zero below.
    if (factor == 1) return 0;
    // Inverse of exp(-stepHours / k): with 1 hour steps, k = 10 gives the factor 0.905, and -1 /
    // ln(0.905) leads back to about 10.
    return -stepHours / std::log(factor);
}

}  // namespace

// Fixed-point iteration between flow area and Manning velocity. The velocity passed in gives area,
// depth and hydraulic radius, these give the next velocity, until the change is within the
// tolerance or the passes run out. Depth and radius belong to the last start velocity, not to the
// returned one. A start of 0 gives area 0 and stays at 0, so callers must pass a positive
// velocity. Discharge and width are only read.
double routingclass::SolveManningVelocity(double& discharge, double& width, double& depth, double& radius,
                                          double& velocity, double manning, double sqrtSlope, double tolerance,
                                          int maxIterations) const {
    double start = velocity;
    double next = 0;
    int passes = 0;
    do {
        const double area = start > 0 ? discharge / start : 0;
        depth = area / width;
        if (2 * depth + width > 0) {
            radius = area / (2 * depth + width);
            // A radius of 0 or less means no flow; a negative base with this fractional exponent
            // would yield NaN.
            next = radius > 0 ? std::pow(radius, kManningExponent) * manning * sqrtSlope : 0;
        } else {
            radius = 0;
            next = 0;
        }
        velocity = next;
        ++passes;
        const double change = std::fabs(start - next);
        start = next;
        // The negated form also leaves the loop when the change is NaN.
        if (!(change > tolerance)) break;
    } while (passes < maxIterations);
    return next;
}

// Fills the record of one channel: rows of velocity, depth and travel time over logarithmically
// spaced discharges, then the sub-channel count, the delays and the routing arrays sized from
// them. Returns the number of storage elements the channel needs. The member timeStep is in
// minutes and must be set before, as must tracerCount for channel 1.
int routingclass::BuildWQTable(int channel, int code, std::span<const int> joined, int subIntervals, int observed,
                               const ChannelValues& values, double qmin, double qmax, double intervals) {
    WQTableRecord& w = wqtab[channel];
    w.channelCode = code;
    // Element 0 is the number of joined codes, the codes follow from element 1.
    w.joinedCodes.assign(joined.begin(), joined.end());
    w.storageFactorMain = ValueOrDefault(values[0], 0.01);
    w.storageFactorFlood = ValueOrDefault(values[1], 0.01);
    w.widthMain = ValueOrDefault(values[2], 0.1);
    w.widthFlood = ValueOrDefault(values[3], 0.1);
    w.depthMain = ValueOrDefault(values[4], 0.1);
    w.manningMain = ValueOrDefault(values[5], 1.0);
    w.manningFlood = ValueOrDefault(values[6], 1.0);
    w.sqrtSlope = values[7] > 0 ? std::sqrt(values[7]) : kDefaultSqrtSlope;
    w.channelLength = ValueOrDefault(values[8], 1.0);
    w.channelArea = ValueOrDefault(values[9], 0.000001);
    w.minSpecificDischarge = qmin;
    w.maxSpecificDischarge = qmax;
    w.tableIntervals = intervals;
    // One value for the whole object: each call overwrites it, and WriteWQTables prints the last
    // one for every channel.
    subIntervalCount = subIntervals;
    observedSwitch = observed;

    const int S = subIntervals;
    const double dt = timeStep;
    // Equal steps in ln(q): qmin 0.1, qmax 1000 and 100 intervals give 0.0921, so each row is
    // about 1.1 times the one below it.
    w.logStep = std::log(qmax / qmin) / intervals;
    // Rows count from 1 and element 0 is unused: 40 intervals need 42 elements for rows 1 to 41.
    const double rowsWanted = std::trunc(intervals) + 2;
    // Each row array fails under its own number; the delays are 1028.
    const std::pair<std::vector<double>*, int> rowArrays[] = {
        {&w.specificDischarge, 1017}, {&w.runoffDepth, 1018}, {&w.discharge, 1019},  {&w.velocity, 1020},
        {&w.mainVelocity, 1021},      {&w.floodVelocity, 1022}, {&w.travelTime, 1023}, {&w.mainRadius, 1024},
        {&w.floodRadius, 1025},       {&w.mainDepth, 1026},   {&w.floodDepth, 1027}};
    for (const auto& [array, number] : rowArrays) AllocateArray(*array, rowsWanted, kTableAllocationError, number);
    AllocateArray(w.delay, rowsWanted, kTableAllocationError, 1028);
    AllocateArray(w.floodShare, rowsWanted, kTableAllocationError, 1029);
    const int I = static_cast<int>(rowsWanted) - 2;

    double vm = 1.0;  // carried from row to row as the next start value
    // Runs downward from qmax in the last row. With a fractional interval count row 1 therefore
    // lies a little above qmin, while the last row is always qmax.
    for (int i = I + 1; i >= 1; --i) {
        const double q = std::exp(std::log(qmax) - (I + 1 - i) * w.logStep);
        w.specificDischarge[i] = q;
        // 1 l/s/km2 is 0.0036 mm per hour, and dt / 60 is the step in hours. FindTableRow inverts
        // this formula.
        w.runoffDepth[i] = 0.0036 * q * dt / 60;
        // From l/s/km2 to m3/s: 100 l/s/km2 on 50 km2 are 5 m3/s.
        const double Q = q / 1000 * w.channelArea;
        w.discharge[i] = Q;
        double Qm = Q;
        double Qf = 0;
        double dm = 0;
        double df = 0;
        double vf = 0;
        double rm = 0;
        double rf = 0;
        // First attempt with the whole discharge in the main channel; the result stands if the
        // water stays within the banks.
        SolveManningVelocity(Qm, w.widthMain, dm, rm, vm, w.manningMain, w.sqrtSlope, kTableTolerance,
                             kTableIterations);
        if (dm > w.depthMain) {
            // The flood plain needs a positive start velocity, because the solver never leaves 0.
            vf = vm;
            for (int pass = 0; pass < kTableIterations; ++pass) {
                const double dmOld = dm;
                const double QmOld = Qm;
                // Moves the main depth halfway towards flood depth plus bank depth. With a bank
                // depth of 2, dm = 3 and df = 0, this gives dm = 2.5 and df = 0.5.
                dm = (df + dm + w.depthMain) / 2;
                df = dm - w.depthMain;
                if (dmOld > dm) {
                    // The discharge that goes with the depth change leaves the main channel for
                    // the flood plain. The smaller of the two estimates limits the step, and Qm +
                    // Qf remains Q.
                    const double moved = std::min(w.widthMain * (dmOld - dm) * vm, (dmOld - dm) * w.widthFlood * vf);
                    Qm = QmOld - moved;
                    Qf += moved;
                } else {
                    const double moved = std::min(w.widthMain * (dm - dmOld) * vm, (dm - dmOld) * w.widthFlood * vf);
                    Qm = QmOld + moved;
                    Qf -= moved;
                }
                // Both solvers replace the estimated depths with those that fit the shifted
                // discharges, so the test below compares solved depths.
                SolveManningVelocity(Qm, w.widthMain, dm, rm, vm, w.manningMain, w.sqrtSlope, kTableTolerance,
                                     kTableIterations);
                SolveManningVelocity(Qf, w.widthFlood, df, rf, vf, w.manningFlood, w.sqrtSlope, kTableTolerance,
                                     kTableIterations);
                // Balanced when both water surfaces are level, that is dm = df + bank depth.
                // Without convergence the values of the last pass are kept.
                if (std::fabs(dm - df - w.depthMain) <= kFloodBalanceTolerance) break;
            }
        }
        w.mainVelocity[i] = vm;
        w.floodVelocity[i] = vf;
        // Mean weighted by discharge: Qm 6 at 1.5 m/s and Qf 2 at 0.5 m/s give 1.25 m/s.
        w.velocity[i] = Qm / (Qm + Qf) * vm + Qf / (Qm + Qf) * vf;
        w.mainRadius[i] = rm;
        w.floodRadius[i] = rf;
        w.mainDepth[i] = dm;
        w.floodDepth[i] = df;
        w.floodShare[i] = Qf / (Qm + Qf);
        // In hours. A velocity of 0 makes this infinite, which the sub-channel count below has to
        // cope with.
        w.travelTime[i] = w.channelLength / w.velocity[i] / 3600;
    }

    // Enough sub-channels that one of them passes the smallest and the
    // largest discharge within one time step of each other.
    const double slowest = w.travelTime[1];
    const double fastest = w.travelTime[I + 1];
    const double stepHours = dt / 60;
    // Each of n equal sub-channels takes the n-th part of the travel time.
    auto withinOneStep = [&](double n) { return slowest / n <= fastest / n + stepHours; };
    double N = 1;
    if (slowest > fastest + stepHours) {
        // Solves the condition for n, and the loops below only correct rounding. Travel times of
        // 10 h and 2 h with a 1 h step give 8: 1.25 <= 0.25 + 1 holds, while 7 fails with 1.43
        // against 1.29.
        N = std::max(2.0, std::ceil((slowest - fastest) / stepHours));
        // A travel time without bound (a velocity of 0) has no such count.
        if (N < static_cast<double>(INT_MAX)) {
            while (N > 2 && withinOneStep(N - 1)) N -= 1;
            while (!withinOneStep(N) && N < static_cast<double>(INT_MAX)) N += 1;
        }
    }
    w.subchannelCount = N;
    // A channel length far beyond any river would size the arrays without
    // end; a velocity of 0 (no finite count) stays the allocation failure.
    if (std::isfinite(N) && N > kMaxSubchannels) {
        Fail("FATAL: [routing_model]: channel " + std::to_string(code) + ": the channel length " +
                 ExactNumberText(w.channelLength) + " m needs " + ExactNumberText(N) + " sub-channels, at most " +
                 std::to_string(static_cast<long>(kMaxSubchannels)) + " are allowed",
             17);
    }

    // Sizes beyond the int range cannot be allocated either.
    if (!(N + 2 < static_cast<double>(INT_MAX)) || S + 2 < 1) {
        // The negated comparison also catches an infinite N, before the cast to int below.
        Fail(std::string(kTableAllocationError) + "1030 ", 1);
    }
    const int lastSubchannel = static_cast<int>(N) + 1;
    {
        // The allocation reports its failure under the table's number.
        DiagnosticsLog* const reporting = log;
        // Silences the entry the allocation would write itself. The pointer is restored on the
        // failing path before Fail needs it, and on the normal path after the block.
        log = nullptr;
        try {
            w.Qaus = AllocateMatrix(0, lastSubchannel, 0, S + 1);
        } catch (int) {
            log = reporting;
            Fail(std::string(kTableAllocationError) + "1030 ", 1);
        }
        log = reporting;
    }
    AllocateArray(w.qvzuq, N + 2, kTableAllocationError, 1031);
    AllocateArray(w.writeEnd, N + 2, kTableAllocationError, 1032);

    // The storages recede once per step: their constants are in hours.
    w.storageFactorMain = std::exp(-stepHours / w.storageFactorMain);
    // From here on both members hold recession factors instead of hours; WriteWQTables converts
    // them back with StorageConstant.
    w.storageFactorFlood = std::exp(-stepHours / w.storageFactorFlood);

    int largestDelay = 0;
    for (int i = 1; i <= I + 1; ++i) {
        // Delay of one sub-channel in whole sub-intervals, rounded down: 2.6 h over 2 sub-channels
        // with a 60 minute step and 4 sub-intervals is 5.2, stored as 5.
        w.delay[i] = TruncatedCount(w.travelTime[i] / N / dt * 60 * S);
        largestDelay = std::max(largestDelay, w.delay[i]);
    }
    // Each sub-channel has room for one step plus the longest delay: 4 sub-intervals, delay 5 and
    // 2 sub-channels make 18. The sum is formed in double so that it cannot overflow before it is
    // held to the int range.
    w.storageElementCount = TruncatedCount((S + static_cast<double>(largestDelay)) * N);

    // These two matrices belong to the object and not to a channel, so they are allocated once,
    // with channel 1.
    if (channel == 1) {
        channelInflow = AllocateMatrix(0, tracerCount, 0, S);
        outletSum = AllocateMatrix(0, tracerCount, 0, S);
    }
    return w.storageElementCount;
}

// Finds the row for a flow in mm per step by computing its place on the logarithmic scale, without
// a search. For whole interval counts the row found lies just below the flow and the next one at
// or above it: qmin 0.1, logStep 0.1 and q = 1 give ceil(23.03) = 24.
int routingclass::FindTableRow(int channel, double flow) const {
    const WQTableRecord& w = wqtab[channel];
    int row = 1;
    if (w.logStep > 0) {
        const double q = 16666.668 / timeStep * flow;
        // The lower bound keeps the logarithm finite for a flow of 0 or less.
        const double k = std::ceil(std::log(std::max(0.0000001, q) / w.minSpecificDischarge) / w.logStep);
        if (k >= 1 && k <= static_cast<double>(INT_MAX)) row = static_cast<int>(k);
    }
    // Flows above the table use its last row.
    return std::min(row, TruncatedCount(w.tableIntervals + 1));
}

// Turns the zone fractions into area shares per channel and makes the subbasin area agree with the
// zone grid. It overwrites the fraction it starts from with the sum, so a second run would count
// the upstream areas twice.
void routingclass::CheckSubbasinAreas() {
    std::vector<double>& fraction = (*abfrel)[0];
    std::vector<double>& factor = (*abfrel)[1];
    const int tg = zoneIndexOfCode[tgCode];
    areaShare[0] = fraction[tg];
    for (int c = 1; c <= olCount + sumtribCount; ++c) {
        const WQTableRecord& w = wqtab[c];
        if (c <= olCount) {
            // The subbasin's own area is already in element 0 and must not count again.
            areaShare[c] = w.channelCode == tgCode ? 0 : fraction[zoneIndexOfCode[w.channelCode]];
        } else {
            double share = fraction[zoneIndexOfCode[w.channelCode]];
            const int joined = w.joinedCodes.empty() ? 0 : w.joinedCodes[0];
            for (int j = 1; j <= joined; ++j) share += fraction[zoneIndexOfCode[w.joinedCodes[j]]];
            areaShare[c] = share;
        }
    }
    double sum = 0;
    for (double share : areaShare) sum += share;
    // Scales the shares to add up to tgFactor: 0.1 and 0.3 with a factor of 1 become 0.25 and
    // 0.75.
    for (double& share : areaShare) share = share / sum * tgFactor;
    fraction[tg] = sum;
    factor[tg] = tgFactor;

    if (fraction[0] > 0) {
        const double zoneGridArea = fraction[0] * sum;
        if (std::fabs(tgArea - zoneGridArea) > 0.001) {
            *log << "INFO: Basin " << tgCode << ": area in contr.file: " << tgArea << " <-> zone-grid " << zoneGridArea
                 << " (adjusted to the latter)" << "[end-entry]";
            // The abstraction limits keep their equivalent in m3/s.
            for (int a = 1; a <= alCount; ++a) {
                AL_class& abstraction = abstractions[a];
                // Limit times area stays constant: 2 on 100 km2 becomes 2.5 on 80 km2. This needs
                // the old tgArea, which is therefore replaced only after the loop.
                abstraction.minimumFlow *= tgArea / zoneGridArea;
                abstraction.maximumAbstraction *= tgArea / zoneGridArea;
                abstraction.tgArea = zoneGridArea;
            }
            tgArea = zoneGridArea;
        }
    }
}

// Writes one text file per channel into the working directory from the records that BuildWQTable
// filled, so it must run after all channels are built. Channels are ordered as single subbasins,
// joined subbasins, then inflows, and the title line follows that order.
void routingclass::WriteWQTables() {
    for (int c = 1; c <= ChannelCount(); ++c) {
        const WQTableRecord& w = wqtab[c];
        const bool inflow = c > olCount + sumtribCount;
        char name[101];
        std::snprintf(name, sizeof name, inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d",
                      inflow ? w.channelCode : zoneIndexOfCode[w.channelCode]);
        FileHandle handle(std::fopen(name, "w"));
        std::FILE* f = handle.get();
        if (!f) {
            *log << "FATAL: error opening file " << name << " (check user rights or disk space)" << "[end-entry]";
            // A file that cannot be opened costs only its own table; the remaining channels are
            // still written.
            continue;
        }
        if (inflow) {
            std::fprintf(f, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                         w.channelCode, tgCode);
        } else if (c <= olCount) {
            std::fprintf(f, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                         w.channelCode, tgCode);
        } else {
            const int joined = w.joinedCodes.empty() ? 0 : w.joinedCodes[0];
            std::fprintf(f, "waterlevel-discharge-table for the channel of subbasins %d", w.channelCode);
            // Stops before the last joined code, which follows after "and": channel 12 with codes
            // 7 and 9 reads "12, 7 and 9".
            for (int j = 1; j < joined; ++j) std::fprintf(f, ", %d", w.joinedCodes[j]);
            // Without joined codes element 0, the count, stands in for the last one.
            const int last = w.joinedCodes.empty() ? 0 : w.joinedCodes[joined];
            std::fprintf(f, " and %d to the outlet of subbasin %d\n", last, tgCode);
        }
        std::fprintf(f, "input parameters from the control file:\n");
        std::fprintf(f, "%s\n", std::string(42, '-').c_str());
        const double hours = timeStep / 60;
        std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", StorageConstant(w.storageFactorMain, hours));
        std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", StorageConstant(w.storageFactorFlood, hours));
        std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", w.widthMain);
        std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", w.widthFlood);
        std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", w.depthMain);
        std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", w.manningMain);
        std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", w.manningFlood);
        // The record keeps the square root, so squaring brings back the slope.
        std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", w.sqrtSlope * w.sqrtSlope);
        std::fprintf(f, "channel length         [m]        : %7.1f\n", w.channelLength);
        std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", w.channelArea);
        // The header lines, abbreviations included, as readers of the table file expect them.
        std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", w.minSpecificDischarge);
        std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", w.maxSpecificDischarge);
        std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", w.tableIntervals + 1);
        std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", subIntervalCount);
        std::fprintf(f, "number of sub-channels            : %7.0f\n", w.subchannelCount);
        std::fprintf(f, "total number of storage elements  : %7d  \n", w.storageElementCount + subIntervalCount);
        const std::string dashes(79, '-');
        std::fprintf(f, "%s\n", dashes.c_str());
        std::fprintf(f, "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
        std::fprintf(f, "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
        std::fprintf(f, "%s\n", dashes.c_str());
        // The same row count as in BuildWQTable, one more than the whole intervals; going further
        // would read past the arrays.
        const int rows = TruncatedCount(w.tableIntervals) + 1;
        for (int j = 1; j <= rows; ++j) {
            std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", j,
                         w.runoffDepth[j], w.specificDischarge[j], w.discharge[j], w.mainDepth[j], w.floodDepth[j],
                         w.velocity[j], w.mainVelocity[j], w.floodVelocity[j], w.travelTime[j], w.delay[j],
                         w.floodShare[j]);
        }
    }
}
