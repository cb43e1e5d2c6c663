#include "routing/al_class.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/tracer_definition.h"
#include "routing/description_text.h"

namespace {

std::string CutAtParenthesis(const std::string& word) { return word.substr(0, word.find(')')); }

bool IsNumberWord(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
}

// Words of a line separated by blanks and tabs (the line end too).
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool ParseDouble(std::string_view word, double& value) {
    const std::string text(word);
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str();
}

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
    std::string joined = name;
    if (!directory.empty() && !name.empty() && name[0] != '/' && name[0] != '~') joined = directory + name;
    if (joined.size() >= kMaxNameLength) {
        Fail("FATAL: the file name of abstraction " + std::to_string(abstractionNumber) + " is longer than " +
                 std::to_string(kMaxNameLength - 1) + " characters: " + joined,
             17);
    }
    return joined;
}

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
        unit = CutAtParenthesis(unit);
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
        if (year < 1000) year += 1900;
        readerDate[0] = year;
        if (year == startYear && readerDate[1] == startMonth && readerDate[2] == startDay &&
            readerDate[3] == startHour) {
            return;
        }
    }
}

void AL_class::CreateOutputFile() {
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
    if (std::fclose(file) != 0 || !written) {
        Fail("FATAL: error opening " + outputFileName + " for abstraction " + std::to_string(abstractionNumber), 37);
    }
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(tracerCount) + 5) * 8;
    rowCapacity = std::max<int>(1, static_cast<int>(kOutputBufferBytes / rowBytes));
    outputRows.assign(static_cast<std::size_t>(rowCapacity) * (static_cast<std::size_t>(tracerCount) + 5), 0.0);
    rowsBuffered = 0;
}

void AL_class::FindSection(std::FILE* file, const std::string& name) {
    std::rewind(file);
    std::string line;
    while (control_file::ReadLinePiece(file, line)) {
        const std::vector<std::string_view> words = Words(line);
        const bool header = !words.empty() && words[0] == name;
        // The rest of a long line is not a line of its own.
        while (!line.empty() && line.back() != '\n' && control_file::ReadLinePiece(file, line)) {}
        if (header) return;
    }
    Fail("FATAL: section " + name + " not found in control file", 34);
}

bool AL_class::ReadKeyWords(const std::string& line, int count, const char* digits,
                            std::vector<std::string>& words) const {
    const std::size_t equals = line.find('=');
    const std::vector<std::string_view> all =
        Words(std::string_view(line).substr(equals == std::string::npos ? line.size() : equals + 1));
    words.assign(static_cast<std::size_t>(count) + 1, std::string());
    for (std::size_t p = 1; p <= static_cast<std::size_t>(count); ++p) {
        if (p > all.size()) return false;
        const std::string_view word = digits ? all[p - 1].substr(0, all[p - 1].find_first_not_of(digits)) : all[p - 1];
        double value = 0;
        if (word.empty() || !ParseDouble(word, value)) return false;
        words[p] = std::string(word);
    }
    return true;
}

void AL_class::ReadRules(std::FILE* file) {
    if (abstractionMode != kInternWithRule && abstractionMode != kExternWithRule &&
        abstractionMode != kInternWithRuleFromReservoir) {
        return;
    }
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(abstractionNumber) + "]";
    FindSection(file, section);
    const auto failShort = [&](const char* what) {
        Fail("FATAL: " + section + ": " + what + " holds fewer values than the rule table needs", 17);
    };
    std::string line;
    const auto nextLine = [&] { return control_file::ReadLinePiece(file, line); };

    if (!nextLine()) failShort("the first line");
    std::vector<double> first;
    for (std::string_view word : Words(line)) {
        double value = 0;
        if (!IsNumberWord(word) || !ParseDouble(word, value)) break;
        first.push_back(value);
    }
    if (first.empty()) failShort("the first line");
    ruleRowCount = std::max(0, static_cast<int>(first[0]));
    periodCount = first.size() > 2 ? static_cast<int>(first.size()) - 1 : 1;
    const std::size_t P = static_cast<std::size_t>(periodCount);
    const std::size_t R = static_cast<std::size_t>(ruleRowCount);
    periodLastDay.assign(P + 1, 366);
    if (periodCount > 1) {
        for (std::size_t p = 1; p <= P; ++p) periodLastDay[p] = static_cast<int>(first[p]);
    }

    ruleFlow.assign(R + 1, 0.0);
    ruleAbstraction.assign(P + 1, std::vector<double>(R + 1, 0.0));
    ruleSlope.assign(P + 1, std::vector<double>(R + 1, 0.0));
    for (std::size_t j = 1; j <= R; ++j) {
        if (!nextLine()) failShort("a table row");
        const std::vector<std::string_view> words = Words(line);
        if (words.size() < P + 1 || !ParseDouble(words[0], ruleFlow[j])) failShort("a table row");
        for (std::size_t p = 1; p <= P; ++p) {
            if (!ParseDouble(words[p], ruleAbstraction[p][j])) failShort("a table row");
        }
    }
    for (std::size_t p = 1; p <= P; ++p) {
        for (std::size_t j = 1; j < R; ++j) {
            const double span = ruleFlow[j + 1] - ruleFlow[j];
            ruleSlope[p][j] = span == 0 ? 0 : (ruleAbstraction[p][j + 1] - ruleAbstraction[p][j]) / span;
        }
    }

    // Each key line is used up, whether or not it holds its key.
    std::vector<std::string> words;
    const auto keyLine = [&](const char* key, const char* digits) {
        if (!nextLine()) line.clear();
        if (line.find(key) == std::string::npos) return false;
        if (!ReadKeyWords(line, periodCount, digits, words)) failShort(key);
        return true;
    };
    const auto hours = [&](const char* key, std::vector<int>& target) {
        target.assign(P + 1, -1);
        if (!keyLine(key, "1234567890")) return;
        for (std::size_t p = 1; p <= P; ++p) {
            target[p] = static_cast<int>(std::min(std::strtol(words[p].c_str(), nullptr, 10), 1000000L));
        }
    };
    targetCap.assign(P + 1, -1.0);
    if (keyLine("TargetCap", nullptr)) {
        for (std::size_t p = 1; p <= P; ++p) targetCap[p] = std::strtod(words[p].c_str(), nullptr);
    }
    weekDays.assign(P + 1, -1);
    if (keyLine("WeekDays", "1234567")) {
        // The digits as a set: a word of any length fits.
        for (std::size_t p = 1; p <= P; ++p) {
            weekDays[p] = 0;
            for (char c : words[p]) weekDays[p] |= 1 << (c - '0');
        }
    }
    hours("start_hour", startHour);
    hours("stop_hour", stopHour);
}

void AL_class::SetTarget(int target, int own, double area, double factor, double ownTgArea) {
    targetSlot = target;
    ownSlot = own;
    targetArea = area;
    targetFactor = factor;
    ownArea = ownTgArea;
}

int AL_class::PeriodOf(std::int64_t month, std::int64_t day) const {
    std::int64_t dayOfYear = day;
    for (std::int64_t m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[static_cast<std::size_t>(m - 1)];
    if (periodCount <= 1 || dayOfYear <= periodLastDay[1]) return 1;
    for (int p = 2; p <= periodCount; ++p) {
        if (periodLastDay[static_cast<std::size_t>(p)] >= dayOfYear) return p;
    }
    return periodCount;
}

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
    // Days from 1970-01-01 of the proleptic Gregorian calendar, a Thursday.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    const std::int64_t fromMonday = ((days + 3) % 7 + 7) % 7;
    return static_cast<int>(fromMonday) + 1;
}

double AL_class::ComputeAbstraction(const std::vector<std::vector<double>>& routedFlow, double& total,
                                    double& reference, std::int64_t year, std::int64_t month, std::int64_t day,
                                    std::int64_t hour) {
    const double area = tgArea / tgFactor;
    const double available = reference - total;
    double amount = 0;
    switch (abstractionMode) {
    case kIntern:
    case kExtern: {
        double a = 0;
        if (available >= minimumFlow) {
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
        if (month > 0) input.NextRow();
        break;
    }
    default:
        amount = std::min(available, LookupRuleAmount(routedFlow, year, month, day, hour,
                                                      ConvertMmToM3s(reference, area, timeStep)));
        break;
    }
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
        if (cap < h + arriving) h = std::max(0.0, cap - arriving);
    }
    return ConvertM3sToMm(h, tgArea / tgFactor, timeStep);
}

double AL_class::ApplyRuleSchedule(const std::vector<std::vector<std::vector<double>>>& inflowHistory,
                                   std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                   double volume) {
    stepDate = {year, month, day, hour};
    if (month < 1) return 0;
    // Hour 0 belongs to the day before.
    std::int64_t y = year;
    std::int64_t m = month;
    std::int64_t d = day;
    if (hour < 1) {
        if (--d < 1) {
            if (--m < 1) {
                m = 12;
                --y;
            }
            d = m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29
                                                                           : daysPerMonth[static_cast<std::size_t>(m - 1)];
        }
    }
    const int weekday = Weekday(y, m, d);
    const std::size_t p = static_cast<std::size_t>(PeriodOf(month, day));
    const bool applies = weekDays[p] == -1 || ((weekDays[p] >> weekday & 1) != 0 && startHour[p] <= hour &&
                                               hour <= stopHour[p]);
    if (!applies) return 0;
    double h = TableValue(static_cast<int>(p), volume);
    if (targetSlot >= 1) {
        const std::vector<double>& target = inflowHistory[0][static_cast<std::size_t>(targetSlot)];
        const std::vector<double>& own = inflowHistory[0][static_cast<std::size_t>(ownSlot)];
        if (target.size() > 1 && own.size() > 1) {
            const double z = ConvertMmToM3s(target[1], targetArea / targetFactor, timeStep);
            const double ownFlow = ConvertMmToM3s(own[1], ownArea, timeStep);
            if (targetCap[p] < z - ownFlow + h) h = std::max(0.0, targetCap[p] - (z - ownFlow));
        }
    }
    return h;
}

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

void AL_class::FlushBuffer(int flag) {
    if (!WritesOutput() || flag <= 0 || rowsBuffered == 0) return;
    IgnoreCtrlC();
    *log << "flushing to disk: " << outputFileName << " (" << static_cast<int>(kOutputBufferBytes) << " buffersize)"
         << "[end-entry]";
    std::FILE* file = std::fopen(outputFileName.c_str(), "a+");
    if (file == nullptr) Fail("FATAL: error opening reservoir file " + outputFileName, 65);
    const std::size_t width = static_cast<std::size_t>(tracerCount) + 5;
    for (int r = 0; r < rowsBuffered; ++r) {
        const double* row = outputRows.data() + static_cast<std::size_t>(r) * width;
        std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (int v = 0; v < valuesPerRow; ++v) std::fprintf(file, "\t%lg", row[4 + v]);
        std::fputs("\n", file);
    }
    std::fclose(file);
    rowsBuffered = 0;
    ArmCtrlCHandler();
}
