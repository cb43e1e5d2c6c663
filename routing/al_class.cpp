/*
 * Works out how much water one abstraction takes from the outflow of a subbasin in a time step,
 * and buffers rows for the modes with an output file. Setup has to come first, because
 * ReadParameters converts units with its area and step and sizes the row buffer with its tracer
 * count; ReadRules then relies on the mode and number ReadParameters has set. ComputeAbstraction
 * chooses by mode between share and limits, a time series and the rule table, which
 * ApplyRuleSchedule also uses for a reservoir volume. Rows collect in outputRows until FlushBuffer
 * appends them.
 */
#include "routing/al_class.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/tracer_definition.h"
#include "routing/buffered_rows.h"
#include "routing/description_text.h"
#include "routing/rule_table.h"

namespace {

// Without a parenthesis find gives npos and substr keeps the whole word, so "intern)" and "intern"
// both yield "intern".
std::string CutAtParenthesis(const std::string& word) { return word.substr(0, word.find(')')); }

using rule_table::ParseDouble;
using rule_table::Words;

}  // namespace

void AL_class::Setup(DiagnosticsLog& logTarget, const TracerDefinition* tracers, int tracerTotal, int code,
                     double area, double factor, double step, const std::string& directory) {
    log = &logTarget;
    tracerTable = tracers;
    tracerCount = tracerTotal;
    tgCode = code;
    tgArea = area;
    tgFactor = factor;
    timeStep = step;
    outputDirectory = directory;
    reservoirWithdrawal.assign(static_cast<std::size_t>(tracerTotal) + 1, 0.0);
}

void AL_class::Fail(const std::string& text, int code) const {
    if (log) log->WriteEntry(text);
    throw code;
}

std::string AL_class::PrefixRelativePath(const std::string& directory, const std::string& name) const {
    return rule_table::PrefixRelativePath(directory, name, kMaxNameLength,
                                          "abstraction " + std::to_string(abstractionNumber), log);
}

// Parses in the order of the entry: mode, output name of the extern modes, then the four limit
// fields or the input file fields. position moves on only when parsing is done; a Fail before that
// leaves it as it was.
void AL_class::ReadParameters(int number, const std::string& entryText, std::size_t& position, int startYear,
                              int startMonth, int startDay, int startHour) {
    abstractionNumber = number;
    DescriptionText text(entryText);
    text.position = position;
    std::string word;
    if (text.SkipPast("=")) text.ReadWord(word);
    word = CutAtParenthesis(word);
    const std::pair<const char*, int> modes[] = {{"intern", kIntern},
                                                 {"extern", kExtern},
                                                 {"from_file", kFromFile},
                                                 {"intern_with_rule", kInternWithRule},
                                                 {"extern_with_rule", kExternWithRule},
                                                 {"intern_with_rule_from_reservoir", kInternWithRuleFromReservoir}};
    // 0 is no Mode value, so it marks a word that matched none of the names.
    abstractionMode = 0;
    for (const auto& [name, mode] : modes) {
        if (word == name) abstractionMode = mode;
    }
    if (abstractionMode == 0) {
        Fail("FATAL: the modus \"" + word + "\" is not supported for abstraction " + std::to_string(number), 44);
    }
    const auto readName = [&](std::string& target) {
        std::string name;
        text.ReadWord(name);
        target = CutAtParenthesis(name);
        if (target.size() >= kMaxNameLength) {
            Fail("FATAL: a file name of abstraction " + std::to_string(number) + " is longer than " +
                     std::to_string(kMaxNameLength - 1) + " characters",
                 17);
        }
    };
    if (abstractionMode == kExtern || abstractionMode == kExternWithRule) readName(outputFileName);
    if (abstractionMode == kIntern || abstractionMode == kExtern) {
        std::string unit;
        if (!text.ReadNumber(minimumFlow) || !text.ReadNumber(abstractionShare) ||
            !text.ReadNumber(maximumAbstraction) || !text.ReadWord(unit)) {
            Fail("FATAL: abstraction " + std::to_string(number) + " of subbasin " + std::to_string(tgCode) +
                     ": minimum flow, share, maximum and unit expected",
                 17);
        }
        // A negative minimum takes more than the flow holds, a negative maximum gives water.
        const std::string entry = "AL " + std::to_string(number) + " of subbasin " + std::to_string(tgCode);
        // Checked before the unit conversion, so the message shows the value as entered.
        for (const auto& [value, key] : {std::pair{minimumFlow, ", minimum flow"}, std::pair{maximumAbstraction, ", maximum"}}) {
            if (!kAtLeast0.Holds(value)) Fail(OutOfRangeText(controlFileText, "[routing_model]", entry + key, value, kAtLeast0), 17);
        }
        unit = CutAtParenthesis(unit);
        // Only a unit containing one of these spellings is converted; any other word leaves both
        // limits in mm. With 2 m3/s, an area of 60 km2 and a step of 60 minutes a limit becomes 2
        // * 0.06 * 60 / 60 = 0.12 mm.
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos) {
            const double area = tgArea / tgFactor;
            minimumFlow = ConvertM3sToMm(minimumFlow, area, timeStep);
            maximumAbstraction = ConvertM3sToMm(maximumAbstraction, area, timeStep);
        }
    } else {
        minimumFlow = 0;
        abstractionShare = 0;
        maximumAbstraction = 0;
    }
    if (abstractionMode == kFromFile) {
        const bool found = text.SkipPast("input_file") && text.SkipPast("=");
        if (found) readName(inputFileName);
        if (!found || !text.SkipPast("=") || !text.ReadInt(inputColumn) || !text.SkipPast("=")) {
            Fail("FATAL: abstraction " + std::to_string(number) + " of subbasin " + std::to_string(tgCode) +
                     ": input_file = name = column = output file expected",
                 17);
        }
        readName(outputFileName);
        OpenInput(startYear, startMonth, startDay, startHour);
    }
    position = text.position;
    if (WritesOutput()) CreateOutputFile();
}

// Leaves the reader on the row of the start date, which ComputeAbstraction reads first. All four
// date parts have to match: a start between two rows is not found, and the search ends with 38
// when the rows run out.
void AL_class::OpenInput(int startYear, int startMonth, int startDay, int startHour) {
    input = TimeSeriesFileBuffer();
    input.Open(inputFileName, 0, kInputBufferBytes);
    if (input.state() == TimeSeriesFileBuffer::kOpenFailed || input.state() == TimeSeriesFileBuffer::kNotOpened) {
        Fail("FATAL: error opening " + inputFileName + " for abstraction " + std::to_string(abstractionNumber), 37);
    }
    input.MoveRow(-1);
    while (true) {
        const int state = input.state();
        if (state == TimeSeriesFileBuffer::kMoreRows || state == TimeSeriesFileBuffer::kLastBlock) input.NextRow();
        if (input.state() != TimeSeriesFileBuffer::kMoreRows && input.state() != TimeSeriesFileBuffer::kLastBlock) {
            Fail("FATAL: starting date " + std::to_string(startDay) + "." + std::to_string(startMonth) + "." +
                     std::to_string(startYear) + ", " + std::to_string(startHour) + ". h in " + inputFileName +
                     " not found.",
                 38);
        }
        int year = 0;
        input.GetRowDate(year, readerDate[1], readerDate[2], readerDate[3]);
        // Years below 1000 count from 1900, so 95 becomes 1995.
        if (year < 1000) year += 1900;
        readerDate[0] = year;
        if (year == startYear && readerDate[1] == startMonth && readerDate[2] == startDay &&
            readerDate[3] == startHour) {
            return;
        }
    }
}

void AL_class::CreateOutputFile() {
    // The prefixed name replaces the plain one because FlushBuffer passes outputFileName on when
    // it appends.
    outputFileName = PrefixRelativePath(outputDirectory, outputFileName);
    std::FILE* file = std::fopen(outputFileName.c_str(), "w");
    if (file == nullptr) {
        Fail("FATAL: error opening " + outputFileName + " for abstraction " + std::to_string(abstractionNumber), 37);
    }
    std::string columns = "YY\tMM\tDD\tHH\tm^3/s";
    for (int t = 1; t <= tracerCount; ++t) columns += "\t" + tracerTable[t].name;
    columns += "\n";
    const std::string header = columns + "abstraction_" + std::to_string(abstractionNumber) + "\n" + columns;
    const bool written = std::fputs(header.c_str(), file) >= 0;
    // fclose stands first so that the file is closed even after a failed fputs; it also reports
    // errors in text that was still buffered.
    if (std::fclose(file) != 0 || !written) {
        Fail("FATAL: error opening " + outputFileName + " for abstraction " + std::to_string(abstractionNumber), 37);
    }
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(tracerCount) + 5) * 8;
    // A row holds four date columns, the flow and the tracers. With 3 tracers that is 8 * 8 = 64
    // bytes, so 2097152 / 64 = 32768 rows fit.
    rowCapacity = std::max<int>(1, static_cast<int>(kOutputBufferBytes / rowBytes));
    outputRows.assign(static_cast<std::size_t>(rowCapacity) * (static_cast<std::size_t>(tracerCount) + 5), 0.0);
    rowsBuffered = 0;
}

void AL_class::FindSection(std::FILE* file, const std::string& name) { rule_table::FindSection(file, name, log); }

// Returns at once for modes without a rule section. ReadTable has to run first because it sets
// periodCount, which sizes the period lists below, and the key lines are then taken in the order
// of the calls.
void AL_class::ReadRules(std::FILE* file) {
    if (abstractionMode != kInternWithRule && abstractionMode != kExternWithRule &&
        abstractionMode != kInternWithRuleFromReservoir) {
        return;
    }
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(abstractionNumber) + "]";
    FindSection(file, section);
    rule_table::SectionReader reader(file, section, log, controlFileText);
    reader.ReadTable(ruleRowCount, periodCount, periodLastDay, 366, ruleFlow, ruleAbstraction, ruleSlope);
    // Each key line is used up, whether or not it holds its key.
    std::vector<std::string> words;
    targetCap.assign(static_cast<std::size_t>(periodCount) + 1, -1.0);
    if (reader.KeyLine("TargetCap", nullptr, periodCount, words)) {
        for (std::size_t p = 1; p < targetCap.size(); ++p) targetCap[p] = std::strtod(words[p].c_str(), nullptr);
    }
    reader.WeekDayLine(periodCount, weekDays);
    reader.HourLine("start_hour", periodCount, startHour);
    reader.HourLine("stop_hour", periodCount, stopHour);
}

// Without this call targetSlot stays at -1 and neither rule function caps its amount at the
// receiving subbasin. ownArea is later used as it is, while targetArea is divided by targetFactor.
void AL_class::SetTarget(int target, int own, double area, double factor, double ownTgArea) {
    targetSlot = target;
    ownSlot = own;
    targetArea = area;
    targetFactor = factor;
    ownArea = ownTgArea;
}

int AL_class::PeriodOf(std::int64_t month, std::int64_t day) const {
    return rule_table::PeriodOf(periodLastDay, periodCount, month, day);
}

// Searches from the last row down, so ruleFlow has to ascend. With flows 10 and 20, amounts 1 and
// 3 and a slope of 0.2, x = 15 gives 1 + 5 * 0.2 = 2 and x = 25 stays at 3. At or below the first
// flow the result is 0.
double AL_class::TableValue(int period, double x) const {
    const int R = ruleRowCount;
    if (R < 1) return 0;
    const std::vector<double>& amount = ruleAbstraction[static_cast<std::size_t>(period)];
    if (x > ruleFlow[static_cast<std::size_t>(R)]) return amount[static_cast<std::size_t>(R)];
    for (int j = R - 1; j >= 1; --j) {
        const std::size_t r = static_cast<std::size_t>(j);
        if (x > ruleFlow[r]) return amount[r] + (x - ruleFlow[r]) * ruleSlope[static_cast<std::size_t>(period)][r];
    }
    return 0;
}

int AL_class::Weekday(std::int64_t year, std::int64_t month, std::int64_t day) {
    return rule_table::Weekday(year, month, day);
}

double AL_class::ComputeAbstraction(const std::vector<std::vector<double>>& routedFlow, double& total,
                                    double& reference, std::int64_t year, std::int64_t month, std::int64_t day,
                                    std::int64_t hour) {
    const double area = tgArea / tgFactor;
    // total holds what earlier abstractions of the same step have taken, so this is what they left
    // over.
    const double available = reference - total;
    double amount = 0;
    switch (abstractionMode) {
    case kIntern:
    case kExtern: {
        double a = 0;
        if (available >= minimumFlow) {
            // The share applies to the full reference, not to the rest. With a reference of 10, a
            // minimum of 2 and a share of 0.5, each abstraction wants 4: the first two get it, and
            // the third finds 2 available and is cut to 0 to keep the minimum.
            a = (reference - minimumFlow) * abstractionShare;
            if (available - a < minimumFlow) a = available - minimumFlow;
        }
        amount = std::min(maximumAbstraction, std::max(0.0, a));
        break;
    }
    case kFromFile: {
        double value = input.GetValue(inputColumn);
        // A missing value takes nothing rather than adding water.
        if (value <= -9998) value = 0;
        amount = std::min(available, ConvertM3sToMm(value, area, timeStep));
        // The row moves on after its value is used, and not in a call with month below 1, so the
        // first real step still reads the start row.
        if (month > 0) input.NextRow();
        break;
    }
    default:
        amount = std::min(available, LookupRuleAmount(routedFlow, year, month, day, hour,
                                                      ConvertMmToM3s(reference, area, timeStep)));
        break;
    }
    // available is negative once total exceeds reference; the clamp keeps that from giving water
    // back.
    amount = std::max(0.0, amount);
    stepDate = {year, month, day, hour};
    total += amount;
    return amount;
}

double AL_class::LookupRuleAmount(const std::vector<std::vector<double>>& routedFlow, std::int64_t, std::int64_t month,
                                  std::int64_t day, std::int64_t, double flow) {
    const int p = PeriodOf(month, day);
    double h = TableValue(p, flow);
    if (targetSlot > 0) {
        const double arriving =
            ConvertMmToM3s(routedFlow[0][static_cast<std::size_t>(targetSlot)], targetArea / targetFactor, timeStep);
        const double cap = targetCap[static_cast<std::size_t>(p)];
        // With a cap of 5 m3/s, 4 arriving and a table value of 3, only 5 - 4 = 1 may be taken;
        // from 5 arriving on it is 0.
        if (cap < h + arriving) h = std::max(0.0, cap - arriving);
    }
    return ConvertM3sToMm(h, tgArea / tgFactor, timeStep);
}

double AL_class::ApplyRuleSchedule(const std::vector<std::vector<std::vector<double>>>& inflowHistory,
                                   std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                   double volume) {
    stepDate = {year, month, day, hour};
    const std::size_t p = static_cast<std::size_t>(PeriodOf(month, day));
    if (!rule_table::ScheduleApplies(weekDays[p], startHour[p], stopHour[p], year, month, day, hour)) return 0;
    double h = TableValue(static_cast<int>(p), volume);
    if (targetSlot >= 1) {
        const std::vector<double>& target = inflowHistory[0][static_cast<std::size_t>(targetSlot)];
        const std::vector<double>& own = inflowHistory[0][static_cast<std::size_t>(ownSlot)];
        if (target.size() > 1 && own.size() > 1) {
            const double z = ConvertMmToM3s(target[1], targetArea / targetFactor, timeStep);
            const double ownFlow = ConvertMmToM3s(own[1], ownArea, timeStep);
            // The own flow is taken out of the target's flow before the cap is applied. With a cap
            // of 10, z of 12, an own flow of 5 and h of 6, the sum 13 is too high and h becomes 10
            // - 7 = 3.
            if (targetCap[p] < z - ownFlow + h) h = std::max(0.0, targetCap[p] - (z - ownFlow));
        }
    }
    return h;
}

// A full buffer is flushed before the new row is stored, so rowsBuffered never passes rowCapacity.
// values must hold tracerCount + 1 numbers.
void AL_class::AppendOutputRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                               const double* values) {
    if (!WritesOutput() || rowCapacity < 1) return;
    if (rowsBuffered == rowCapacity) FlushBuffer(1);
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 5;
    double* row = outputRows.data() + static_cast<std::size_t>(rowsBuffered) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    std::copy(values, values + tracerCount + 1, row + 4);
    valuesPerRow = tracerCount + 1;
    ++rowsBuffered;
}

// The destructor does not write buffered rows, so a last call with a positive flag is needed at
// the end of a run. The counter is reset only after the append, so rows stay buffered if that
// throws.
void AL_class::FlushBuffer(int flag) {
    if (!WritesOutput() || flag <= 0 || rowsBuffered == 0) return;
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 5;
    AppendBufferedRows(*log, outputFileName, kOutputBufferBytes, outputRows.data(), width, rowsBuffered, valuesPerRow);
    rowsBuffered = 0;
}
