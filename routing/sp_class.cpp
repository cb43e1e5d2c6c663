/*
 * Simulates one reservoir: its stored volume and tracer concentrations, its rule-driven outflow,
 * its water balance and its output rows. Setup has to come first because it sizes the state, then
 * ReadParameters, whose number names the section that ReadRules looks for. In each step
 * ComputeBalance prepares reservoirState, lets ComputeOutflow run the rule in short inner steps,
 * and books the result; AppendOutputRow then stores state and balance in a buffer that FlushBuffer
 * writes out. With lake modelling on, the volume is also tied to the ponding grid through a
 * level-volume table, which InitLake must build before any level is converted.
 */
#include "routing/sp_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/tracer_definition.h"
#include "routing/al_class.h"
#include "routing/buffered_rows.h"
#include "routing/description_text.h"
#include "routing/rule_table.h"

// The tracer table, zone map and row ranges are kept as pointers, so they must outlive the
// reservoir.
void SP_class::Setup(DiagnosticsLog& logTarget, const TracerDefinition* tracers, int tracerTotal, int code,
                     const int* zoneMap, const ActiveRowRange* rowRanges, int columns, int rows, double size,
                     double nodata, int lakes, const std::string& directory) {
    log = &logTarget;
    tracerTable = tracers;
    tracerCount = tracerTotal;
    subbasinCode = code;
    zoneIndexOfCode = zoneMap;
    activeRowRanges = rowRanges;
    gridColumns = columns;
    gridRows = rows;
    cellSize = size;
    nodataValue = nodata;
    lakeModelling = lakes;
    outputDirectory = directory;
    // Element 0 of the state vectors is the volume and 1..T are the tracer concentrations, so
    // there is at least one element even without tracers.
    const std::size_t n = static_cast<std::size_t>(std::max(tracerTotal, 0)) + 1;
    reservoirState.assign(n, 0.0);
    previousState.assign(n, 0.0);
    lakeGridState.assign(n, 0.0);
    tracerStorages.assign(n, nullptr);
}

// Throws with or without a log, and the callers rely on it not returning.
void SP_class::Fail(const std::string& text, int code) const {
    if (log) log->WriteEntry(text);
    throw code;
}

std::string SP_class::PrefixRelativePath(const std::string& directory, const std::string& name) const {
    return rule_table::PrefixRelativePath(directory, name, kMaxNameLength,
                                          "reservoir " + std::to_string(reservoirNumber), log);
}

// The position comes in by value, so the caller's own place in the entry does not move. Each
// missing key or value ends with code 35.
void SP_class::ReadParameters(const std::string&, int number, const std::string& entryText, std::size_t position) {
    reservoirNumber = number;
    DescriptionText text(entryText);
    text.position = position;
    const auto missing = [&](const char* key) {
        Fail("FATAL: for reservoir " + std::to_string(number) + ": no \"" + key + " =\" found!", 35);
    };
    // Each key from the entry's own position on, then the value behind its "=".
    const auto seek = [&](const char* key) { return text.SkipPast(key) && text.SkipPast("="); };

    if (!seek("file") || !text.ReadWord(outputFileName)) missing("file");
    outputFileName = PrefixRelativePath(outputDirectory, outputFileName);
    double volume = 0;
    if (!seek("V0") || !text.ReadNumber(volume)) missing("V0");
    std::array<double, 9> concentrations{};
    if (!seek("C0")) missing("C0");
    // All nine values are required, however many tracers the run has; the surplus is read and
    // dropped.
    for (double& c : concentrations) {
        if (!text.ReadNumber(c)) missing("C0");
    }
    reservoirState[0] = volume;
    for (int k = 1; k <= tracerCount && k <= 9; ++k) reservoirState[static_cast<std::size_t>(k)] = concentrations[k - 1];
    // Inner step in seconds when the entry has no "dTmin". Once the key is there, a number has to
    // follow it.
    dTmin = 60;
    if (text.SkipPast("dTmin")) {
        if (!text.SkipPast("=") || !text.ReadNumber(dTmin)) missing("dTmin");
    }

    // A row fills 34 + T places: 4 for the date, 3 for level, area and volume, 9 balance terms in
    // three units each, and the T concentrations. The width leaves one place more.
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    // As many rows as fit into the buffer size at 8 bytes a value, but at least one, so that
    // AppendOutputRow has room even with very many tracers.
    rowCapacity = std::max(1, static_cast<int>(kOutputBufferBytes / (width * 8)));
    rowBuffer.assign(static_cast<std::size_t>(rowCapacity) * width, 0.0);
    rowsBuffered = 0;
    valuesPerRow = 30 + tracerCount;
}

void SP_class::FindSection(std::FILE* file, const std::string& header) { rule_table::FindSection(file, header, log); }

// Needs the reservoir number from ReadParameters for the section name, and leaves the rule vectors
// with an index from 1 for rows and periods.
void SP_class::ReadRules(std::FILE* file) {
    const std::string section = "[abstraction_rule_reservoir_" + std::to_string(reservoirNumber) + "]";
    FindSection(file, section);
    rule_table::SectionReader reader(file, section, log, controlFileText);
    // The default last day of 1 has no effect on the choice of period, since a single period is
    // taken for every date.
    reader.ReadTable(ruleRowCount, periodCount, periodLastDay, 1, ruleVolume, ruleOutflow, ruleSlope);
    // The three lines count only on their own positions, each used up all the same.
    reader.WeekDayLine(periodCount, weekDays);
    reader.HourLine("start_hour", periodCount, startHour);
    reader.HourLine("stop_hour", periodCount, stopHour);
}

int SP_class::PeriodOf(std::int64_t month, std::int64_t day) const {
    return rule_table::PeriodOf(periodLastDay, periodCount, month, day);
}

bool SP_class::RuleActive(int period, std::int64_t year, std::int64_t month, std::int64_t day,
                          std::int64_t hour) const {
    const std::size_t p = static_cast<std::size_t>(period);
    return rule_table::ScheduleApplies(weekDays[p], startHour[p], stopHour[p], year, month, day, hour);
}

// Returns the mean outflow of the step in m3/s. The stored volume is only read here: V is a
// running copy, and ComputeBalance books the result afterwards. What the abstractions took is
// handed back through their reservoirWithdrawal[0].
double SP_class::ComputeOutflow(const History* inflowHistory, AL_class* abstractions, int abstractionCount,
                                std::int64_t year, std::int64_t month, double inflow, double timeStep,
                                std::int64_t day, std::int64_t hour) {
    // An empty history stands in for a missing one, so the abstractions can take a reference in
    // either case.
    static const History kNoHistory;
    const History& history = inflowHistory ? *inflowHistory : kNoHistory;
    stepDate = {year, month, day, hour};
    const int R = ruleRowCount;
    const std::size_t top = static_cast<std::size_t>(R);
    const int p = PeriodOf(month, day);
    const bool active = RuleActive(p, year, month, day, hour);
    const std::vector<double>& outflows = ruleOutflow[static_cast<std::size_t>(p)];
    const std::vector<double>& slopes = ruleSlope[static_cast<std::size_t>(p)];
    // Above this level a lake releases at least its inflow; a rule table
    // longer than the level table takes the lowest level.
    const double overflowLevel =
        levelColumn.empty() ? 0 : levelColumn[std::min(top, levelColumn.size() - 1)] + 0.5;

    // Minutes against seconds: a step of 60 minutes with a dTmin of 60 gives 60 inner steps.
    const double ratio = timeStep * 60 / dTmin;
    // A dTmin not above 0 gives no inner step.
    const std::uint64_t B = dTmin > 0 && ratio >= 1 ? static_cast<std::uint64_t>(ratio) : 0;
    // The vector only grows, so repeated calls do not allocate again. Element 0 is a placeholder
    // because abstractions count from 1.
    if (withdrawnVolume.size() < static_cast<std::size_t>(abstractionCount) + 1) {
        withdrawnVolume.resize(static_cast<std::size_t>(abstractionCount) + 1);
    }
    std::fill(withdrawnVolume.begin(), withdrawnVolume.end(), 0.0);
    double V = reservoirState[0];
    double sum = 0;
    for (std::uint64_t step = 0; step < B; ++step) {
        // The inflow of the inner step is added before the rule is asked, so the release depends
        // on the volume including it.
        const double Vp = V + inflow * dTmin;
        double Q = 0;
        // Above the last table row the release does not depend on the schedule; below it an
        // inactive rule releases nothing.
        if (Vp > ruleVolume[top]) {
            if (lakeModelling == 0) {
                Q = inflow;
            } else {
                // The last row has slope 0, so the line is carried on with the slope of the row
                // before. Volumes 1000 and 2000 with outflows 1 and 3 have the slope 0.002, and a
                // volume of 2500 then releases 3 + 500 * 0.002 = 4.
                Q = outflows[top] + (Vp - ruleVolume[top]) * slopes[top > 0 ? top - 1 : 0];
                if (LevelFromVolume(Vp) > overflowLevel) Q = std::max(Q, inflow);
            }
        } else if (Vp > ruleVolume[1 <= R ? 1 : 0] && active) {
            // Walks down to the highest row that lies below the volume, starting at the last but
            // one because row m and its slope cover the stretch up to row m + 1. With rows 1000,
            // 2000 and 3000 a volume of 2500 stops at m = 2.
            std::size_t m = top > 1 ? top - 1 : 1;
            while (m > 1 && !(ruleVolume[m] < Vp)) --m;
            Q = outflows[m] + (Vp - ruleVolume[m]) * slopes[m];
        }
        // If the release exceeds the content, the correction below cuts it to what was there: a
        // volume of 60 with Q = 2 and dTmin = 60 leaves -60, and Q drops to 1.
        V = Vp - Q * dTmin;
        // Past an empty store the running volume stays negative on purpose.
        if (V < 0) Q += V / dTmin;
        Q = std::max(Q, 0.0);
        // Each inner step adds its share of the mean, so the sum is already a flow and not a
        // volume.
        sum += Q / static_cast<double>(B);
        for (int k = 1; k <= abstractionCount; ++k) {
            AL_class& abstraction = abstractions[k];
            if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
            const double before = V;
            // The abstraction sees the volume left after the release and after the abstractions
            // before it, so their order decides who is served when water is short. The product
            // turns m3/s into m3.
            double a = abstraction.ApplyRuleSchedule(history, year, month, day, hour, V) * dTmin;
            V -= a;
            if (V < 0) a += V;
            // Never more than was there, and never water handed back.
            a = std::clamp(a, 0.0, std::max(0.0, before));
            double& taken = withdrawnVolume[static_cast<std::size_t>(k)];
            taken = std::max(taken, 0.0) + a;
        }
    }
    // Turns the volumes taken into a mean flow over the whole step, the unit from which
    // ComputeBalance calculates back.
    for (int k = 1; k <= abstractionCount; ++k) {
        AL_class& abstraction = abstractions[k];
        if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
        abstraction.reservoirWithdrawal[0] = withdrawnVolume[static_cast<std::size_t>(k)] / (timeStep * 60);
    }
    return sum;
}

// Mean weighted by the sizes of the volumes, whatever their signs: 2 with volume 100 and 5 with
// volume 50 give 450 / 150 = 3. Without any volume the result is 0 instead of a division by zero.
double SP_class::MixConcentrations(double c1, double c2, double v1, double v2) const {
    const double weight = std::fabs(v1) + std::fabs(v2);
    if (weight == 0) return 0;
    return (c1 * std::fabs(v1) + c2 * std::fabs(v2)) / weight;
}

// The order matters: withdrawals, decay, mixing with the inflow, outflow, and only then the new
// volume. With a year of 0 or below the outflow is still calculated, but decay, mixing, the
// storing of inflow and the removal of outflow are left out.
void SP_class::ComputeBalance(const History* inflowHistory, const Rows& routedFlow, double inflow,
                              AL_class* abstractions, int abstractionCount, double timeStep, double irrigationVolume,
                              double abstractionVolume, std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour) {
    const double dts = 60 * timeStep;
    const int n = tracerCount;
    balance = {};
    lakeArea = 0;
    Term& Qin = balance[kQin];
    Term& Qout = balance[kQout];
    Term& Abstr = balance[kAbstr];
    balance[kIrrig].m3 = irrigationVolume;
    Abstr.m3 = abstractionVolume;
    Qin.m3 = inflow * dts;
    Qin.m3s = Qin.m3 / dts;

    if (lakeModelling != 0) {
        // Has to run before the level is redistributed, because it picks its cells by the ponding
        // that the redistribution overwrites.
        AddLakeCellTerms(dts);
        // For a lake the grid is the authority: other parts of the model may change the ponding,
        // so the volume is summed up anew from the cells at the start of the step.
        ComputeLakeVolume(lakeGridState);
        DistributeLakeLevel(lakeGridState[0]);
        lakeArea = cellSize * cellSize * WetLakeCells();
        for (int k = 0; k <= n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            // Keeps the state before the grid was taken over; the error term below measures the
            // change of storage against it.
            previousState[i] = reservoirState[i];
            reservoirState[i] = lakeGridState[i];
        }
    }

    // Withdrawals come before the inflow.
    double V = reservoirState[0] - balance[kIrrig].m3;
    // A demand larger than the content empties the store but does not push it below 0.
    reservoirState[0] = std::max(0.0, V - Abstr.m3);
    stepDate = {year, month, day, hour};

    double I = 0;
    if (year > 0) {
        for (int k = 1; k <= n; ++k) {
            const bool decays = tracerTable != nullptr && tracerTable[k].radioactive == 1 && tracerDecay != nullptr &&
                                static_cast<std::size_t>(k) < tracerDecay->size();
            if (decays) reservoirState[static_cast<std::size_t>(k)] *= (*tracerDecay)[static_cast<std::size_t>(k)];
        }
        const std::size_t slot = static_cast<std::size_t>(zoneIndexOfCode[subbasinCode]);
        // The volume does not yet contain the inflow here, so the two weights are the old water
        // and the new. Adding the inflow first would count it twice.
        for (int k = 1; k <= n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            reservoirState[i] = MixConcentrations(reservoirState[i], routedFlow[i][slot], reservoirState[0], inflow * dts);
        }
        I = inflow * dts;
    }

    // reservoirState[0] is still without the inflow because ComputeOutflow adds it itself in every
    // inner step.
    outflow = ComputeOutflow(inflowHistory, abstractions, abstractionCount, year, month, Qin.m3s, timeStep, day, hour);

    V = reservoirState[0];
    if (year > 0) {
        // What abstractions took by rule is known only after ComputeOutflow. It goes into the
        // Abstr term as well as out of the volume, so that the balance matches the storage.
        for (int k = 1; k <= abstractionCount; ++k) {
            const AL_class& abstraction = abstractions[k];
            if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
            const double taken = abstraction.reservoirWithdrawal[0] * timeStep * 60;
            Abstr.m3 += taken;
            V -= taken;
        }
    }
    V += I;
    reservoirState[0] = V;
    // No more can leave than is stored: 1800 m3 and a step of 60 minutes limit the outflow to 0.5
    // m3/s.
    if (outflow * timeStep * 60 > V) outflow = V / 60 / timeStep;
    if (year > 0) {
        reservoirState[0] = V - outflow * dts;
        // Writes the new volume back to the cells, from which the next step will start; without
        // lake modelling the call does nothing.
        DistributeLakeLevel(reservoirState[0]);
    }

    Qout.m3 = outflow * dts;
    Qout.m3s = outflow;
    if (lakeModelling != 0) {
        // dV is the change that the flows explain, and Err is what the storage did beyond it: a
        // rise of 90 m3 against flows of 100 m3 gives -10. Both stay 0 without lake modelling.
        balance[kdV].m3 = Qin.m3 + balance[kQGW].m3 + balance[kPREC].m3 - balance[kETR].m3 - balance[kIrrig].m3 -
                          Abstr.m3 - Qout.m3;
        balance[kErr].m3 = reservoirState[0] - previousState[0] - balance[kdV].m3;
    }
    for (int t = 0; t < kTermCount; ++t) {
        Term& term = balance[static_cast<std::size_t>(t)];
        // Qin and Qout already have their flow; the other terms get it from their volume. The
        // depth in mm needs a wet area and is 0 for a dry lake or a plain reservoir.
        if (t != kQin && t != kQout) term.m3s = term.m3 / dts;
        term.mm = lakeArea > 0 ? term.m3 / lakeArea * 1000 : 0;
    }
}

void SP_class::AppendOutputRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    if (rowCapacity < 1) return;
    // A full buffer is emptied before the new row is placed, so the row index stays within the
    // buffer.
    if (rowsBuffered >= rowCapacity) FlushBuffer(1);
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    double* row = rowBuffer.data() + static_cast<std::size_t>(rowsBuffered) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    // The level is taken from the volume at the end of the step, and is 0 without lake modelling.
    row[4] = LevelFromVolume(reservoirState[0]);
    row[5] = lakeArea;
    row[6] = reservoirState[0];
    double* value = row + 7;
    for (const Term& term : balance) {
        *value++ = term.m3;
        *value++ = term.mm;
        *value++ = term.m3s;
    }
    // The volume already stands in column 6, so only the concentrations from element 1 on follow
    // the balance terms.
    std::copy(reservoirState.begin() + 1, reservoirState.end(), value);
    valuesPerRow = 30 + tracerCount;
    ++rowsBuffered;
}

void SP_class::FlushBuffer(int flag) {
    // A flag of 0 or below leaves the rows in the buffer for a later call.
    if (flag <= 0 || rowsBuffered == 0) return;
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    // The log is dereferenced without a test, so Setup must have run before any row is written.
    AppendBufferedRows(*log, outputFileName, kOutputBufferBytes, rowBuffer.data(), width, rowsBuffered, valuesPerRow);
    rowsBuffered = 0;
}

void SP_class::OpenOutputFile() {
    const auto failed = [&] {
        Fail("FATAL: error opening " + outputFileName + " for reservoir " + std::to_string(reservoirNumber), 37);
    };
    // Mode "w" empties a file left by an earlier run, so this belongs before the first flush.
    std::FILE* file = std::fopen(outputFileName.c_str(), "w");
    if (file == nullptr) failed();
    static constexpr const char* kColumns[] = {
        "YY",        "MM",        "DD",         "HH",        "W[m]",      "A[m2]",      "V[m3]",
        "Qin[m3]",   "Qin[mm]",   "Qin[m3s]",   "Qout[m3]",  "Qout[mm]",  "Qout[m3s]",  "Irrig[m3]",
        "Irrig[mm]", "Irrig[m3s]", "QGW[m3]",   "QGW[mm]",   "QGW[m3s]",  "ETR[m3]",    "ETR[mm]",
        "ETR[m3s]",  "PREC[m3]",  "PREC[mm]",   "PREC[m3s]", "dV[m3]",    "dV[mm]",     "dV[m3s]",
        "Abstr[m3]", "Abstr[mm]", "Abstr[m3s]", "Err[m3]",   "Err[mm]",   "Err[m3s]"};
    std::string columns;
    for (const char* name : kColumns) columns += (columns.empty() ? "" : "\t") + std::string(name);
    for (int t = 1; t <= tracerCount; ++t) columns += "\t" + tracerTable[t].name;
    columns += "\n";
    // The column line stands twice, above and below the line with the reservoir's name.
    const std::string header = columns + "reservoir_" + std::to_string(reservoirNumber) + "\n" + columns;
    const bool written = std::fputs(header.c_str(), file) >= 0;
    // The file is closed even when writing failed, because fclose comes first in the condition.
    // Its result counts too, since buffered text may only fail to reach the disk at that point.
    if (std::fclose(file) != 0 || !written) failed();
}

// Visits only the rectangle that InitLake found around the lake and compares codes inside it, as
// other lakes may reach into the same rectangle. The lake codes are stored as doubles, hence the
// number in that type.
template <typename Visit>
void SP_class::ForEachLakeCell(Visit visit) const {
    const double number = reservoirNumber;
    for (int r = firstLakeRow; r <= lastLakeRow; ++r) {
        const double* codes = (*lakeCodes)[r];
        for (int c = firstLakeColumn; c <= lastLakeColumn; ++c) {
            if (codes[c] == number) visit(r, c);
        }
    }
}

// Works in two passes: the first checks the cells and finds the lake's rectangle, the second,
// through ForEachLakeCell, needs that rectangle to build the level-volume table.
void SP_class::InitLake() {
    if (lakeModelling == 0) return;
    const double number = reservoirNumber;
    const int ownZone = zoneIndexOfCode[subbasinCode];
    bool found = false;
    double reference = 0;
    // Starts as an empty rectangle with first behind last, so the first cell found sets all four
    // limits.
    firstLakeRow = gridRows + 1;
    lastLakeRow = 0;
    firstLakeColumn = gridColumns + 1;
    lastLakeColumn = 0;
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = std::max(range.firstCol, 1); c <= range.lastCol; ++c) {
            const double zone = (*soilModelZones)[r][c];
            if (zone == nodataValue || (*lakeCodes)[r][c] != number) continue;
            const double elevation = (*elevationModel)[r][c];
            // Ponding is held in mm and elevation in m. The sum is the brim of the cell, which
            // must agree over the whole lake to within 0.01 m because a single level describes the
            // lake.
            const double top = elevation + (*maxPondingStorage)[r][c] / 1000;
            if (!found) reference = top;
            found = true;
            if (std::fabs(reference - top) > 0.01) {
                *log << "FATAL: \n============== ERROR ====================\n"
                     << "Error in initialization for lake " << reservoirNumber << "."
                     << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                     << "Value at row " << r << ", col " << c << " is " << elevation << "\n"
                     << "but first value of dhm for this lake was " << reference << "\n"
                     << "\n\n=======================================\n" << "[end-entry]";
                throw 213;
            }
            const double code = std::trunc(zone);
            // A negative maxZoneCode means that no upper limit is known. The test has to stand
            // before the lookup so that a code outside the map is not used as an index.
            const bool known = code >= 0 && (maxZoneCode < 0 || code <= maxZoneCode);
            if (!known || zoneIndexOfCode[static_cast<int>(code)] != ownZone) {
                Fail("FATAL:  error in routing description or LAKE grid:\n Lake " + std::to_string(reservoirNumber) +
                         " must be located completely within subbasin " + std::to_string(subbasinCode) + ".",
                     224);
            }
            firstLakeRow = std::min(firstLakeRow, r);
            lastLakeRow = std::max(lastLakeRow, r);
            firstLakeColumn = std::min(firstLakeColumn, c);
            lastLakeColumn = std::max(lastLakeColumn, c);
        }
    }
    if (!found) {
        Fail("FATAL: lake " + std::to_string(reservoirNumber) + ": no cell of the grid lake_codes carries its number",
             103);
    }

    double top = 0;
    double bottom = 9999;
    ForEachLakeCell([&](int r, int c) {
        const double elevation = (*elevationModel)[r][c];
        top = std::max(top, elevation + (*maxPondingStorage)[r][c] / 1000);
        bottom = std::min(bottom, elevation);
    });
    // Depth from the brim to the deepest cell. The table is finest near the brim: steps of 0.01 m
    // over the first 4 m, 0.02 m over the next 10 m and 0.05 m below. A depth of 16 m gives f =
    // 400, g = 500 and e = 40, with the bottom row 941 rows in all.
    const double D = top - bottom;
    int f = 0;
    int g = 0;
    double B = 0;
    double h = 0;
    double o = 0;
    if (D >= 4) {
        f = 400;
        B = 4;
        h = D - 4;
    } else {
        f = static_cast<int>(std::floor(D / 0.01));
        B = D;
    }
    // A flat lake still gets a brim row beside its bottom row, since Convert always needs two
    // rows.
    if (f == 0) f = 1;
    if (h >= 10) {
        g = 500;
        o = 10;
    } else {
        g = static_cast<int>(std::floor(h / 0.02));
        o = h;
    }
    // Rounded up so that the coarse steps cover the remaining depth down to the bottom.
    const int e = static_cast<int>(std::ceil((h - o) / 0.05));
    levelTableRows = f + g + e + 1;
    const std::size_t rows = static_cast<std::size_t>(levelTableRows);
    levelColumn.assign(rows, 0.0);
    volumeColumn.assign(rows, 0.0);
    // Levels fall from row to row, and the volumes with them; Convert relies on this order.
    for (int i = 0; i < f; ++i) levelColumn[static_cast<std::size_t>(i)] = top - 0.01 * i;
    for (int i = 0; i < g; ++i) levelColumn[static_cast<std::size_t>(f + i)] = top - B - 0.02 * i;
    for (int i = 0; i < e; ++i) levelColumn[static_cast<std::size_t>(f + g + i)] = top - B - o - 0.05 * i;
    // The last row is the deepest point itself. Its volume keeps the 0 from above, which is why
    // the loop below ends one row earlier.
    levelColumn[rows - 1] = bottom;
    const double cellArea = cellSize * cellSize;
    for (std::size_t i = 0; i + 1 < rows; ++i) {
        const double level = levelColumn[i];
        double volume = 0;
        ForEachLakeCell([&](int r, int c) {
            const double elevation = (*elevationModel)[r][c];
            // Only cells below the level hold water: a cell of 100 m2 lying 0.5 m under it adds 50
            // m3.
            if (elevation < level) volume += cellArea * (level - elevation);
        });
        volumeColumn[i] = volume;
    }
    WriteLevelVolumeTable();
}

// The file goes to the working directory, without the output directory in front, and is written
// anew each time InitLake runs.
void SP_class::WriteLevelVolumeTable() const {
    char name[32];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", reservoirNumber);
    std::FILE* file = std::fopen(name, "w");
    const auto failed = [&] {
        Fail(std::string("FATAL: error opening ") + name + " for writing the waterlevel-volume-relation to disk.", 225);
    };
    if (file == nullptr) failed();
    bool written = std::fprintf(file, "waterlevel-volume-table lake %d\nLevel[m a.s.l.]\tVolume[m^3]\n",
                                reservoirNumber) > 0;
    for (int i = 0; i < levelTableRows; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        written = std::fprintf(file, "%g\t%g\n", levelColumn[k], volumeColumn[k]) > 0 && written;
    }
    if (std::fclose(file) != 0 || !written) failed();
}

// Linear interpolation between two table columns, in either direction because both fall from row
// to row. With levels 10 and 9 and volumes 200 and 100, a volume of 150 gives (50 * 9 + 50 * 10) /
// 100 = 9.5.
double SP_class::Convert(const std::vector<double>& from, const std::vector<double>& to, double x) const {
    const int rows = levelTableRows;
    int d = 0;
    // Values at or above the second row use the top pair. The search ends at the last pair, so
    // values beyond either end of the table are extended along the nearest pair and not cut off.
    if (!(x >= from[1]) && rows > 2) {
        d = 1;
        while (d < rows - 2 && from[static_cast<std::size_t>(d) + 1] > x) ++d;
    }
    const std::size_t upper = static_cast<std::size_t>(d);
    const double span = from[upper] - from[upper + 1];
    // Two rows alike (a flat lake without ponding room): the upper row.
    if (span == 0) return to[upper];
    return ((from[upper] - x) * to[upper + 1] + (x - from[upper + 1]) * to[upper]) / span;
}

// Reads the table of InitLake, so with lake modelling on it must not be called earlier.
double SP_class::LevelFromVolume(double volume) {
    if (lakeModelling == 0) return 0;
    return Convert(volumeColumn, levelColumn, volume);
}

double SP_class::VolumeFromLevel(double level) {
    if (lakeModelling == 0) return 0;
    return Convert(levelColumn, volumeColumn, level);
}

// Sums water and tracer mass over the wet cells and divides at the end, which makes each
// concentration a mean weighted by volume. The result vector needs T + 1 elements. 200 mm on 100
// m2 count as 20 m3.
double SP_class::ComputeLakeVolume(std::vector<double>& result) {
    if (lakeModelling == 0) return 0;
    std::fill(result.begin(), result.end(), 0.0);
    const double cellArea = cellSize * cellSize;
    ForEachLakeCell([&](int r, int c) {
        const double ponding = (*pondingStorage)[r][c];
        if (!(ponding > 0)) return;
        const double volume = ponding / 1000 * cellArea;
        result[0] += volume;
        for (int k = 1; k <= tracerCount; ++k) {
            const GridStack* storage = tracerStorages[static_cast<std::size_t>(k)];
            if (storage != nullptr) result[static_cast<std::size_t>(k)] += volume * (*storage)[r][c][0];
        }
    });
    for (int k = 1; k <= tracerCount; ++k) {
        double& c = result[static_cast<std::size_t>(k)];
        // A dry lake has no water to divide by, so its concentrations become 0.
        c = result[0] > 0 ? c / result[0] : 0;
    }
    return result[0];
}

// The reverse of ComputeLakeVolume: one volume becomes one level, and each cell is filled up to
// it. At a level of 101.25 a cell at 101 gets 250 mm. Wet cells all take the concentrations of
// reservoirState, whereas cells above the level are set to 0.
void SP_class::DistributeLakeLevel(double volume) {
    if (lakeModelling == 0) return;
    const double level = LevelFromVolume(volume);
    ForEachLakeCell([&](int r, int c) {
        const double elevation = (*elevationModel)[r][c];
        const bool wet = level > elevation;
        (*pondingStorage)[r][c] = wet ? (level - elevation) * 1000 : 0;
        for (int k = 1; k <= tracerCount; ++k) {
            GridStack* storage = tracerStorages[static_cast<std::size_t>(k)];
            if (storage != nullptr) (*storage)[r][c][0] = wet ? reservoirState[static_cast<std::size_t>(k)] : 0;
        }
    });
}

// Replaces the V0 and C0 values of the entry by what the grids hold. The first wet cell alone
// decides, on the assumption that the lake has one level and one mixture throughout.
void SP_class::InitLakeVolumeFromGrid() {
    if (lakeModelling == 0) return;
    bool found = false;
    ForEachLakeCell([&](int r, int c) {
        const double ponding = (*pondingStorage)[r][c];
        // The visit cannot be stopped early, so later cells are passed over once a wet one was
        // found.
        if (found || !(ponding > 0)) return;
        found = true;
        reservoirState[0] = VolumeFromLevel((*elevationModel)[r][c] + ponding / 1000);
        for (int k = 1; k <= tracerCount; ++k) {
            const GridStack* storage = tracerStorages[static_cast<std::size_t>(k)];
            reservoirState[static_cast<std::size_t>(k)] = storage != nullptr ? (*storage)[r][c][0] : 0;
        }
    });
    // A lake without any wet cell starts empty, whatever volume the entry gave.
    if (!found) std::fill(reservoirState.begin(), reservoirState.end(), 0.0);
}

// Adds up the exchange of the wet cells, with gains of groundwater counted as positive.
// Evaporation and precipitation come in mm per step and are divided by 1000 to give m3 with the
// cell area.
void SP_class::AddLakeCellTerms(double dts) {
    const double cellArea = cellSize * cellSize;
    const bool groundwater = downwardFlux != nullptr && baseflowGrid != nullptr;
    Term& ETR = balance[kETR];
    Term& QGW = balance[kQGW];
    Term& PREC = balance[kPREC];
    ForEachLakeCell([&](int r, int c) {
        if (!((*pondingStorage)[r][c] > 0)) return;
        ETR.m3 += (*realTranspiration)[r][c] * cellArea / 1000;
        if (groundwater) {
            const double f = (*downwardFlux)[r][c][0];
            // A flux that is practically 0 leaves the exchange to the baseflow grid, which counts
            // as a loss. Otherwise the flux is a rate over time: 1e-7 on 10000 m2 during 3600 s
            // gives 3.6 m3.
            if (std::fabs(f) > 1e-10) {
                QGW.m3 += f * cellArea * dts;
            } else {
                QGW.m3 -= (*baseflowGrid)[r][c] * cellArea * dts;
            }
        }
        PREC.m3 += (*lakeInputGrid)[r][c] * cellArea / 1000;
    });
    if (!groundwater) QGW.m3 = 0;
}

// ComputeBalance calls this after spreading the level, so the lake area matches the ponding just
// written.
int SP_class::WetLakeCells() const {
    int wet = 0;
    ForEachLakeCell([&](int r, int c) {
        if ((*pondingStorage)[r][c] > 0) ++wet;
    });
    return wet;
}
