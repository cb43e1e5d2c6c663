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
    const std::size_t n = static_cast<std::size_t>(std::max(tracerTotal, 0)) + 1;
    reservoirState.assign(n, 0.0);
    previousState.assign(n, 0.0);
    lakeGridState.assign(n, 0.0);
    tracerStorages.assign(n, nullptr);
}

void SP_class::Fail(const std::string& text, int code) const {
    if (log) log->WriteEntry(text);
    throw code;
}

std::string SP_class::PrefixRelativePath(const std::string& directory, const std::string& name) const {
    return rule_table::PrefixRelativePath(directory, name, kMaxNameLength,
                                          "reservoir " + std::to_string(reservoirNumber), log);
}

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
    for (double& c : concentrations) {
        if (!text.ReadNumber(c)) missing("C0");
    }
    reservoirState[0] = volume;
    for (int k = 1; k <= tracerCount && k <= 9; ++k) reservoirState[static_cast<std::size_t>(k)] = concentrations[k - 1];
    dTmin = 60;
    if (text.SkipPast("dTmin")) {
        if (!text.SkipPast("=") || !text.ReadNumber(dTmin)) missing("dTmin");
    }

    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    rowCapacity = std::max(1, static_cast<int>(kOutputBufferBytes / (width * 8)));
    rowBuffer.assign(static_cast<std::size_t>(rowCapacity) * width, 0.0);
    rowsBuffered = 0;
    valuesPerRow = 30 + tracerCount;
}

void SP_class::FindSection(std::FILE* file, const std::string& header) { rule_table::FindSection(file, header, log); }

void SP_class::ReadRules(std::FILE* file) {
    const std::string section = "[abstraction_rule_reservoir_" + std::to_string(reservoirNumber) + "]";
    FindSection(file, section);
    rule_table::SectionReader reader(file, section, log);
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

double SP_class::ComputeOutflow(const History* inflowHistory, AL_class* abstractions, int abstractionCount,
                                std::int64_t year, std::int64_t month, double inflow, double timeStep,
                                std::int64_t day, std::int64_t hour) {
    static const History kNoHistory;
    const History& history = inflowHistory ? *inflowHistory : kNoHistory;
    stepDate = {year, month, day, hour};
    const int R = ruleRowCount;
    const std::size_t top = static_cast<std::size_t>(R);
    const int p = PeriodOf(month, day);
    const bool active = RuleActive(p, year, month, day, hour);
    const std::vector<double>& outflows = ruleOutflow[static_cast<std::size_t>(p)];
    const std::vector<double>& slopes = ruleSlope[static_cast<std::size_t>(p)];
    const double topLevel =
        lakeModelling != 0 && top < levelColumn.size() ? levelColumn[top] + 0.5 : 0;

    const double ratio = timeStep * 60 / dTmin;
    // A dTmin not above 0 gives no inner step.
    const std::uint64_t B = dTmin > 0 && ratio >= 1 ? static_cast<std::uint64_t>(ratio) : 0;
    if (withdrawnVolume.size() < static_cast<std::size_t>(abstractionCount) + 1) {
        withdrawnVolume.resize(static_cast<std::size_t>(abstractionCount) + 1);
    }
    std::fill(withdrawnVolume.begin(), withdrawnVolume.end(), 0.0);
    double V = reservoirState[0];
    double sum = 0;
    for (std::uint64_t step = 0; step < B; ++step) {
        const double Vp = V + inflow * dTmin;
        double Q = 0;
        if (Vp > ruleVolume[top]) {
            if (lakeModelling == 0) {
                Q = inflow;
            } else {
                Q = outflows[top] + (Vp - ruleVolume[top]) * slopes[top > 0 ? top - 1 : 0];
                if (LevelFromVolume(Vp) > topLevel) Q = std::max(Q, inflow);
            }
        } else if (Vp > ruleVolume[1 <= R ? 1 : 0] && active) {
            std::size_t m = top > 1 ? top - 1 : 1;
            while (m > 1 && !(ruleVolume[m] < Vp)) --m;
            Q = outflows[m] + (Vp - ruleVolume[m]) * slopes[m];
        }
        V = Vp - Q * dTmin;
        // Past an empty store the running volume stays negative on purpose.
        if (V < 0) Q += V / dTmin;
        Q = std::max(Q, 0.0);
        sum += Q / static_cast<double>(B);
        for (int k = 1; k <= abstractionCount; ++k) {
            AL_class& abstraction = abstractions[k];
            if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
            const double before = V;
            double a = abstraction.ApplyRuleSchedule(history, year, month, day, hour, V) * dTmin;
            V -= a;
            if (V < 0) a += V;
            // Never more than was there, and never water handed back.
            a = std::clamp(a, 0.0, std::max(0.0, before));
            double& taken = withdrawnVolume[static_cast<std::size_t>(k)];
            taken = std::max(taken, 0.0) + a;
        }
    }
    for (int k = 1; k <= abstractionCount; ++k) {
        AL_class& abstraction = abstractions[k];
        if (abstraction.abstractionMode != AL_class::kInternWithRuleFromReservoir) continue;
        abstraction.reservoirWithdrawal[0] = withdrawnVolume[static_cast<std::size_t>(k)] / (timeStep * 60);
    }
    return sum;
}

double SP_class::MixConcentrations(double c1, double c2, double v1, double v2) const {
    const double weight = std::fabs(v1) + std::fabs(v2);
    if (weight == 0) return 0;
    return (c1 * std::fabs(v1) + c2 * std::fabs(v2)) / weight;
}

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
        AddLakeCellTerms(dts);
        ComputeLakeVolume(lakeGridState);
        DistributeLakeLevel(lakeGridState[0]);
        for (int k = 0; k <= n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            previousState[i] = reservoirState[i];
            reservoirState[i] = lakeGridState[i];
        }
    }

    // Withdrawals come before the inflow.
    double V = reservoirState[0] - balance[kIrrig].m3;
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
        for (int k = 1; k <= n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            reservoirState[i] = MixConcentrations(reservoirState[i], routedFlow[i][slot], reservoirState[0], inflow * dts);
        }
        I = inflow * dts;
    }

    outflow = ComputeOutflow(inflowHistory, abstractions, abstractionCount, year, month, Qin.m3s, timeStep, day, hour);

    V = reservoirState[0];
    if (year > 0) {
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
    if (outflow * timeStep * 60 > V) outflow = V / 60 / timeStep;
    if (year > 0) {
        reservoirState[0] = V - outflow * dts;
        DistributeLakeLevel(reservoirState[0]);
    }

    Qout.m3 = outflow * dts;
    Qout.m3s = outflow;
    if (lakeModelling != 0) {
        balance[kdV].m3 = Qin.m3 + balance[kQGW].m3 + balance[kPREC].m3 - balance[kETR].m3 - balance[kIrrig].m3 -
                          Abstr.m3 - Qout.m3;
        balance[kErr].m3 = reservoirState[0] - previousState[0] - balance[kdV].m3;
    }
    for (int t = 0; t < kTermCount; ++t) {
        Term& term = balance[static_cast<std::size_t>(t)];
        if (t != kQin && t != kQout) term.m3s = term.m3 / dts;
        term.mm = lakeArea > 0 ? term.m3 / lakeArea * 1000 : 0;
    }
}

void SP_class::AppendOutputRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    if (rowCapacity < 1) return;
    if (rowsBuffered >= rowCapacity) FlushBuffer(1);
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    double* row = rowBuffer.data() + static_cast<std::size_t>(rowsBuffered) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    row[4] = LevelFromVolume(reservoirState[0]);
    row[5] = lakeArea;
    row[6] = reservoirState[0];
    double* value = row + 7;
    for (const Term& term : balance) {
        *value++ = term.m3;
        *value++ = term.mm;
        *value++ = term.m3s;
    }
    std::copy(reservoirState.begin() + 1, reservoirState.end(), value);
    valuesPerRow = 30 + tracerCount;
    ++rowsBuffered;
}

void SP_class::FlushBuffer(int flag) {
    if (flag <= 0 || rowsBuffered == 0) return;
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 35;
    AppendBufferedRows(*log, outputFileName, kOutputBufferBytes, rowBuffer.data(), width, rowsBuffered, valuesPerRow);
    rowsBuffered = 0;
}

void SP_class::OpenOutputFile() {
    const auto failed = [&] {
        Fail("FATAL: error opening " + outputFileName + " for reservoir " + std::to_string(reservoirNumber), 37);
    };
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
    const std::string header = columns + "reservoir_" + std::to_string(reservoirNumber) + "\n" + columns;
    const bool written = std::fputs(header.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written) failed();
}

// Lake modelling comes with its own build step; until then a lake ends the run.
void SP_class::InitLake() {
    if (lakeModelling == 0) return;
    Fail("FATAL: lake " + std::to_string(reservoirNumber) + ": lake modelling is not available in this build", 17);
}

double SP_class::LevelFromVolume(double) { return 0; }

double SP_class::VolumeFromLevel(double) { return 0; }

double SP_class::ComputeLakeVolume(std::vector<double>&) { return 0; }

void SP_class::DistributeLakeLevel(double) {}

void SP_class::InitLakeVolumeFromGrid() {}

void SP_class::AddLakeCellTerms(double) {}
