/*
 * Routes the runoff of subbasins through channels, reservoirs and abstractions described in a
 * control file, and compares the outcome with observed discharges. Construction reads the keyword
 * block twice: the first pass counts entries so that arrays can be sized, the second builds one
 * routingclass per TG description. Afterwards SetTotalRunoff has to supply the runoff before
 * InitializeRouting links the descriptions to the shared flow arrays and fills the channels by
 * repeated routing. A step then copies fresh runoff into routedFlow, spreads it over the
 * sub-intervals, lets the descriptions route in file order and passes the result to the
 * statistics. Row 0 of the flow arrays is water, tracers follow from row 1, and subbasin indices
 * start at 1.
 */
#include "routing/abfluss.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <omp.h>

#include "framework/diagnostics_log.h"
#include "framework/statistic_registry.h"
#include "framework/storage_file.h"
#include "framework/text_utils.h"
#include "framework/tracer_link.h"

namespace {

// A line holding one of these as plain text belongs to the description block. Both passes over the
// control file stop at the first line that holds none of them, so a continuation line needs a
// keyword of its own.
constexpr std::array<const char*, 6> kDescriptionKeywords{"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

bool Contains(std::string_view line, std::string_view keyword) { return line.find(keyword) != std::string_view::npos; }

bool HasAnyKeyword(std::string_view line) {
    return std::any_of(kDescriptionKeywords.begin(), kDescriptionKeywords.end(),
                       [&](const char* keyword) { return Contains(line, keyword); });
}

}  // namespace

// With moduleSwitch at 0 the public methods that test it return at once or hand out null pointers,
// which keeps the other instances idle without further checks of the instance number.
abflussmodellklasse::abflussmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true), given_(settings) {
    // The routing runs in the first instance of the grid split only.
    if (instanceNumber != 0) moduleSwitch = 0;
    ConstructIfEnabled([&] { Construct(); }, [] {});
}

// The order of the calls matters. ReadSectionHead writes into observedColumn, so the arrays are
// sized before it; InitTracers needs the sub-interval count read there; ReadDescriptions needs the
// ZL total from CountDescriptions and the tracer decay factors; OpenObservedFile needs the
// finished descriptions to switch their comparison off.
void abflussmodellklasse::Construct() {
    DiagnosticsLog& out = *log;
    out << "file " << "abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // A provisional answer: the descriptions are built with it before the observed file is opened,
    // and OpenObservedFile takes it back if that file cannot be opened.
    observedFlag = moduleSwitch == 2 ? 1 : 0;
    subbasinCount = given_.zoneCount;
    zoneIndexOfCode = given_.zoneIndexOfCode;
    zoneRecords = given_.zoneRecords;
    maxZoneCode = given_.maxZoneCode;
    // A negative count is treated as zero, so the arrays below still get their slot 0.
    const std::size_t n = static_cast<std::size_t>(std::max(subbasinCount, 0));

    // Slot 0 holds the number of joined codes of the entry being read, the codes themselves start
    // at slot 1.
    sumtribCodes.assign(kMaxJoinedCodes + 1, 0);
    // Slot 0 matters here: StatisticValue multiplies the fraction of a subbasin by the value taken
    // from zone record 0.
    abfrel[0].assign(n + 1, 0.0);
    abfrel[1].assign(n + 1, 1.0);
    for (std::size_t z = 0; zoneRecords && z <= n; ++z) abfrel[0][z] = zoneRecords[z].areaFraction;
    // Three lists share this array. The first holds tributary indices in reading order with 0 for
    // a free place, the second maps a subbasin to the one it flows into, the third maps a subbasin
    // to the number of its routing description. A 0 in the second or third means there is none.
    routingTarget[0].assign(2 * n + 1, 0);
    routingTarget[1].assign(n + 1, 0);
    routingTarget[2].assign(n + 1, 0);
    observedColumn.assign(n + 1, 0);
    // The settings of the routing carry the start date in the end date.
    startYear = given_.endYear;
    startMonth = given_.endMonth;
    startDay = given_.endDay;
    startHour = given_.endHour;

    ReadSectionHead();
    // Reads past the end of the description block, so the file has to be positioned anew before
    // the second pass.
    CountDescriptions();

    int error = 0;
    // The table is counted from 1 like the subbasins, hence the length of count plus one. A null
    // table becomes an empty span.
    InitTracers(error, given_.tracerCount,
                std::span<const TracerDefinition>(given_.tracerTable, given_.tracerTable ? given_.tracerCount + 1 : 0),
                given_.statisticRegistry, given_.statisticRegistryCapacity);
    if (error != 0) throw error;
    const std::size_t tracerRows = static_cast<std::size_t>(tracerCount) + 1;
    maxirrig.assign(tracerRows, std::vector<double>(n + 1, 0.0));
    maxirrigFromReservoirs.assign(tracerRows, std::vector<double>(n + 1, 0.0));
    // The empty first element makes the number of a description equal to its index. Loops over
    // descriptions therefore start at 1, and element 0 must not be dereferenced.
    descriptions.clear();
    descriptions.emplace_back();

    ReadLakeModel("[lake_model]");
    SkipToDescriptions();
    // Six running sums per subbasin, stored together from position 6 * j. Subbasin 3 owns
    // positions 18 to 23.
    for (auto& sums : fitSums) sums.assign(6 * (n + 1), 0.0);
    for (auto& sums : logFitSums) sums.assign(6 * (n + 1), 0.0);
    for (auto& references : fitReference) references.assign(n + 1, 0.0);
    for (auto& references : logFitReference) references.assign(n + 1, 0.0);

    ReadDescriptions();
    OpenObservedFile();
    FinishConstruction();
}

// File column c lands in slot c, although the reader counts its columns from 0. Slot 0 is left at
// zero, which is the value a subbasin without a gauge picks up.
void abflussmodellklasse::ReadObservedRow(std::vector<double>& row) {
    for (int c = 1; c <= observedColumnCount; ++c) row[static_cast<std::size_t>(c)] = observedReader.GetValue(c - 1);
}

namespace {

bool OnDataRow(const TimeSeriesFileBuffer& reader) {
    return reader.state() == TimeSeriesFileBuffer::kMoreRows || reader.state() == TimeSeriesFileBuffer::kLastBlock;
}

// Years below 1000 are taken as short forms of the twentieth century, so 95 becomes 1995 and 5
// becomes 1905. The search for the start date compares with the full year.
std::array<int, 4> RowDate(const TimeSeriesFileBuffer& reader) {
    std::array<int, 4> date{};
    reader.GetRowDate(date[0], date[1], date[2], date[3]);
    if (date[0] < 1000) date[0] += 1900;
    return date;
}

}  // namespace

// A file that cannot be opened just disables the comparison, whereas one that opens but has no
// usable data row ends the run. Otherwise the window of observed rows is filled from the start
// date on, and the reader is left on the next row to be read.
void abflussmodellklasse::OpenObservedFile() {
    try {
        observedReader.Open(observedFileName, 0, kObservedBufferBytes);
    } catch (int code) {
        // The reader throws its code without a word.
        Fail("FATAL: error reading the observed discharge file " + observedFileName +
                 ": its first data line does not begin with a date (year, month, day, hour)",
             code);
    }
    if (observedReader.state() == TimeSeriesFileBuffer::kOpenFailed) {
        *log << "INFO: error opening " << observedFileName
             << "\nRouting will be done without comparison to observed discharge data!" << "[end-entry]";
        // AddObservedStep compares up to a count of 9, so 10 stands for a file that is used up.
        endCounter = 10;
        observedFlag = 0;
        // The descriptions were built while observedFlag could still be 1, so their own copies
        // have to be cleared as well.
        for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->observedSwitch = 0;
        // Leaving here keeps observedOpened false. Step then skips the comparison, and
        // InitializeRouting hands the descriptions a null window.
        return;
    }
    if (!OnDataRow(observedReader)) {
        Fail("FATAL: error analysing or reading " + observedFileName + " at row " +
                 std::to_string(observedReader.cursor()) +
                 " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)",
             203);
    }
    observedOpened = true;
    observedColumnCount = static_cast<int>(observedReader.columnCount());
    // A column outside the file, negative ones included, is no gauge.
    for (int& column : observedColumn) {
        // Zero leads to the unused slot 0 of a window row, so a wrong column number from the
        // control file cannot index past the row.
        if (column < 1 || column > observedColumnCount) column = 0;
    }
    observedWindow.assign(kLagRows, std::vector<double>(static_cast<std::size_t>(observedColumnCount) + 1, 0.0));

    const std::array<int, 4> start{static_cast<int>(startYear), static_cast<int>(startMonth),
                                   static_cast<int>(startDay), static_cast<int>(startHour)};
    // Looks for a row with exactly the start date and hour. If there is none, the reader runs to
    // the end, one end is counted, and the window below is filled from the last row.
    while (true) {
        if (!OnDataRow(observedReader)) {
            ++endCounter;
            break;
        }
        if (RowDate(observedReader) == start) break;
        observedReader.NextRow();
    }
    // The row of the start date goes to kObservedRow and the following ones behind it. Past the
    // end the last row is repeated, and endCounter grows by one for each such row.
    for (std::size_t k = routingclass::kObservedRow; k < kLagRows; ++k) {
        ReadObservedRow(observedWindow[k]);
        if (!OnDataRow(observedReader)) ++endCounter;
        observedReader.NextRow();
    }
    // Past the end the reader still stands on the last line.
    windowDate = RowDate(observedReader);
    // Rows before the start date were passed over in the search, so the earlier lags begin with a
    // copy of the start row.
    for (std::size_t k = 0; k < routingclass::kObservedRow; ++k) observedWindow[k] = observedWindow[routingclass::kObservedRow];
}

namespace {
// The messages in ReadSectionHead spell this limit out as 1000000, so both have to change
// together.
constexpr double kMaxIntervals = 1e6;
}  // namespace

// Ends the run with the same code 17 that unreadable numbers get. It does not return, so callers
// need no branch after it.
void abflussmodellklasse::FailValue(const std::string& what, double value) {
    *log << "FATAL: [routing_model]: " << what << value << "[end-entry]";
    throw 17;
}

// Reads the fixed lines ahead of the descriptions. SkipToDescriptions later passes over the same
// lines by count, so a line added or removed here has to be matched there.
void abflussmodellklasse::ReadSectionHead() {
    std::FILE* file = controlFile.get();
    if (!(control_file::ScanValue(file, qmin) && control_file::ScanValue(file, qmax) &&
          control_file::ScanValue(file, tableIntervals) && control_file::ScanValue(file, subIntervalCount))) {
        Fail("FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \nnot "
             "found in control file",
             17);
    }
    CheckWholeNumber(file, "the number of sub-intervals (line 3, value 4)");
    control_file::ReadLinePiece(file, workLine);
    // Values that would make the tables divide by zero or size arrays below zero.
    if (!(timeStep > 0)) FailValue("the time step must be above 0 minutes, not ", timeStep);
    // The test is written as a negated comparison so that a value that is not a number is refused
    // too; a plain "qmin <= 0" would let it through.
    if (!(qmin > 0)) FailValue("the smallest specific discharge (line 3, value 1) must be above 0, not ", qmin);
    if (!(qmax > 0)) FailValue("the largest specific discharge (line 3, value 2) must be above 0, not ", qmax);
    if (!(tableIntervals > 0)) FailValue("the number of table intervals (line 3, value 3) must be above 0, not ", tableIntervals);
    if (subIntervalCount < 1) FailValue("the number of sub-intervals (line 3, value 4) must be at least 1, not ", subIntervalCount);
    // Both counts size arrays per channel and step.
    if (!(tableIntervals <= kMaxIntervals)) FailValue("the number of table intervals (line 3, value 3) must be at most 1000000, not ", tableIntervals);
    if (subIntervalCount > kMaxIntervals) FailValue("the number of sub-intervals (line 3, value 4) must be at most 1000000, not ", subIntervalCount);
    // Equal limits are accepted.
    if (!(qmin <= qmax)) FailValue("the smallest specific discharge (line 3, value 1) must not be above the largest, not ", qmin);

    ReadTwoValues(file, dischargeStatisticFileName, dischargeStatisticCode, "name of the Qstatfiles for ", workLine);
    // The label as control files carry it; the files hold observed specific discharges.
    ReadValue(file, observedFileName, "name of spec.discharge files for ", workLine);
    ReadValue(file, columnDescriptorCount, "number column descriptors for", workLine);
    if (columnDescriptorCount < 0) FailValue("the number column descriptors must be 0 or more, not ", columnDescriptorCount);
    // The descriptors are pairs of subbasin code and file column. A later pair for the same
    // subbasin replaces the earlier one.
    for (int d = 1; d <= columnDescriptorCount; ++d) {
        int code = 0;
        int column = 0;
        const std::string descriptor = " of column descriptor " + std::to_string(d);
        if (!ScanWholeNumber(file, code, "the subbasin code" + descriptor)) {
            Fail("FATAL: error reading a subbasin index for column indexing in routing model", 17);
        }
        if (!ScanWholeNumber(file, column, "the column" + descriptor)) {
            Fail("FATAL: error reading a column number for column indexing in routing model", 17);
        }
        // A code without a subbasin is skipped silently, so one list of gauges can serve a basin
        // that is just partly modelled. The range is tested first because the code is used as an
        // index.
        if (code >= 0 && code <= maxZoneCode && zoneIndexOfCode && zoneIndexOfCode[code] > 0) {
            observedColumn[static_cast<std::size_t>(zoneIndexOfCode[code])] = column;
        }
        // The rest of the line is taken off after the last pair, so that the next value is read
        // from its own line. With zero descriptors no line is consumed here.
        if (d == columnDescriptorCount) control_file::ReadLinePiece(file, workLine);
    }
    ReadValue(file, fitStartOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", workLine);
}

int abflussmodellklasse::CountOccurrences(std::string_view text, std::string_view pattern) const {
    return CountPatternOccurrences(text, pattern);
}

// First pass over the descriptions. It collects totals for the whole basin; the ZL total later
// sizes the flow arrays and limits the inflow numbers. At least one line has to follow the block,
// because the loop ends on a line without keywords and treats the end of the file as an error.
void abflussmodellklasse::CountDescriptions() {
    std::FILE* file = controlFile.get();
    std::string line;
    const auto readLine = [&] {
        if (!control_file::ReadLinePiece(file, line)) {
            Fail("FATAL: error reading a routing description from control file! (eof reached).", 38);
        }
    };
    readLine();
    while (HasAnyKeyword(line)) {
        // Counted once per line, unlike the tokens below, which are counted by occurrence. Two TG
        // on one line are therefore one description, in line with how ReadDescriptions splits the
        // text.
        if (Contains(line, "TG")) ++descriptionCount;
        for (int t = 0; t < kTokenCount; ++t) tokenTotals[t] += CountOccurrences(line, kTokens[t]);
        readLine();
    }
    DiagnosticsLog& out = *log;
    out << "number inbetween areas (routings)    : " << descriptionCount << "[end-entry]";
    // "SUMTRIB 12&13&14" is one SUMTRIB and two joins, so it adds three tributaries here but just
    // one to the channel total below.
    out << "number tributaries  total      (OL)  : " << tokenTotals[kOL] + tokenTotals[kJoin] + tokenTotals[kSUMTRIB]
        << "[end-entry]";
    out << " - flowing into another at the end   : " << tokenTotals[kOL] << "[end-entry]";
    out << " - flowing into another at the start : " << tokenTotals[kJoin] + tokenTotals[kSUMTRIB] << "[end-entry]";
    out << "so the total of routingchannels is   : " << tokenTotals[kOL] + tokenTotals[kSUMTRIB] << "[end-entry]";
    out << "number of inflows              (ZL)  : " << tokenTotals[kZL] << "[end-entry]";
    out << "number of abstractions         (AL)  : " << tokenTotals[kAL] << "[end-entry]";
    out << "number reservoirs              (SP)  : " << tokenTotals[kSP] << "[end-entry]";
}

// Builds the decay factors and one statistic per tracer. Failures come back through the error
// argument instead of as an exception, and Construct throws the code on.
void abflussmodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                      StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    tracerCount = count;
    tracerTable = table;
    // Count and table are kept even then, but no statistics exist, so AddTracerStep has nothing to
    // loop over.
    if (moduleSwitch <= 0 || count <= 0) return;
    try {
        const std::size_t rows = static_cast<std::size_t>(count) + 1;
        tracerDecay.assign(rows, 0.0);
        tracerSubintervalDecay.assign(rows, 0.0);
        tracerStatistics = std::vector<TracerStatistic>(rows);
        StatisticRegistryEntry* entries = RegistryEntries(registry);
        const int capacity = RegistryCapacity(registry, registryCapacity);
        const std::span<const int> outputList = OutputSubbasinList(given_);
        // The second condition guards against a table shorter than the count; tracers beyond its
        // end keep zero decay and no statistic.
        for (std::size_t i = 1; i < rows && i < table.size(); ++i) {
            const TracerDefinition& tracer = table[i];
            // A half-life of zero or below never reaches the decay formula; such a tracer keeps
            // the factor 0 set above.
            if (tracer.radioactive == 1 && tracer.half_time > 0) {
                tracerDecay[i] = TracerDecayFactor(timeStep, tracer.half_time);
                // Same decay for the shorter span of one sub-interval. The lower bound of 1 keeps
                // the division valid whatever count was set before the call.
                tracerSubintervalDecay[i] = TracerDecayFactor(timeStep / std::max(subIntervalCount, 1), tracer.half_time);
            }
            TracerStatistic& target = tracerStatistics[i];
            // The statistic receives a span over this table, so the table is filled first and must
            // not be resized while the statistic lives. AddTracerStep writes its sums through the
            // same storage.
            AssignZoneTable(target.zoneSums, zoneRecords, subbasinCount);
            target.fileName = TracerFileName(tracer, moduleName, tracer.statext);
            int statisticError = 0;
            target.statistic = std::make_unique<zonalstatistic>(
                statisticError, *log, entries, capacity, nullptr, 1, 1, std::span<ZoneRecord>(target.zoneSums),
                tracer.statcode, zonalstatistic::kShortestFormPrecision, target.fileName, DefaultOutputDirectory,
                outputList);
            if (statisticError != 0) {
                error = statisticError;
                return;
            }
            target.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" +
                                              tracer.name + ") ",
                                          moduleName, entries, capacity);
        }
    } catch (int code) {
        // Integer codes pass through unchanged, so the caller sees the original reason; other
        // exceptions, such as a failed allocation, are reduced to 103.
        error = code;
    } catch (...) {
        error = 103;
    }
}

// Feeds the routed tracer rows to their statistics. The sums must be reset before they are filled,
// since the values are added and would otherwise pile up over the steps.
void abflussmodellklasse::AddTracerStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    const std::size_t n = static_cast<std::size_t>(subbasinCount);
    for (std::size_t t = 1; t < tracerStatistics.size() && t < routedFlow.size(); ++t) {
        TracerStatistic& target = tracerStatistics[t];
        // Slots for which InitTracers built nothing are passed over.
        if (!target.statistic) continue;
        target.statistic->ResetSums();
        for (std::size_t j = 1; j <= n; ++j) {
            ZoneRecord& record = target.zoneSums[j];
            // Each subbasin enters as a single cell of weight 1, so the mean formed from the sums
            // is the routed value itself. The field cellCount carries the sum of values, not a
            // number of cells.
            record.areaSum += 1;
            record.cellCount += routedFlow[t][j];
            record.areaSum2 += 1;
        }
        target.statistic->CompleteStep(year, month, day, hour);
    }
}

// The statistics are finished before the vector is cleared, because clearing destroys them.
void abflussmodellklasse::ReleaseTracers() {
    if (moduleSwitch <= 0 || tracerCount <= 0) return;
    for (TracerStatistic& target : tracerStatistics) {
        if (target.statistic) target.statistic->Finish();
    }
    tracerStatistics.clear();
}

// Without a lake grid the section is not looked for, so control files without lakes need not
// contain it. With one, the search moves the read position of the control file away from the
// routing section.
void abflussmodellklasse::ReadLakeModel(const std::string& name) {
    if (!HasLakeGrid(".\n")) {
        lakeSwitch = 0;
        readGrids = 0;
        return;
    }
    FindSection(name, true);
    std::FILE* file = controlFile.get();
    const auto readInt = [&](int& target, const char* key) {
        if (!ScanWholeNumber(file, target, key, name)) ReportMissingKey(key, name);
        control_file::ReadLinePiece(file, workLine);
    };
    readInt(lakeSwitch, "flow control parameter for ");
    // Three lines between the two parameters are read and dropped.
    for (int skipped = 0; skipped < 3; ++skipped) control_file::ReadLinePiece(file, workLine);
    readInt(readGrids, "readgrids for ");
}

// Returns to the routing section and passes over its head, so that the next line read is the first
// description. With two column descriptors 2 + 7 = 9 lines are skipped.
void abflussmodellklasse::SkipToDescriptions() {
    FindSection("[routing_model]", true);
    for (int line = 0; line < columnDescriptorCount + 7; ++line) {
        if (!control_file::ReadLinePiece(controlFile.get(), workLine)) {
            Fail("FATAL: error searching the second time for routing descriptions\nthe first run was ok., but not "
                 "the second",
                 38);
        }
    }
}

// Second pass. The lines of one description are joined into a single text, from a line with TG up
// to the next such line or the end of the block, and handed to ReadDescription with a number
// starting at 1.
void abflussmodellklasse::ReadDescriptions() {
    std::FILE* file = controlFile.get();
    std::string line;
    if (!control_file::ReadLinePiece(file, line)) {
        Fail("FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)", 38);
    }
    int number = 0;
    while (Contains(line, "TG")) {
        ++number;
        *log << "reading routing description " << number << "[end-entry]";
        std::string text;
        while (true) {
            // A piece without a line break was cut off by the length limit. Joining it would split
            // a keyword or number, so the run ends instead.
            if (line.empty() || line.back() != '\n') {
                Fail("FATAL: string is too long (max. " + std::to_string(kMaxLineLength + 1) + " chars):\n" + line,
                     40);
            }
            // The line break is dropped without putting a blank in its place, so the end of one
            // line touches the start of the next. A number ending one line and a digit starting
            // the next would merge.
            text.append(line, 0, line.size() - 1);
            if (!control_file::ReadLinePiece(file, line)) {
                Fail("FATAL: unexpected end of control file reached reading routing descriptions", 38);
            }
            // The line that ends this description stays in "line", where the outer loop tests it
            // as the possible start of the next one.
            if (Contains(line, "TG") || !HasAnyKeyword(line)) break;
        }
        ReadDescription(number, text);
    }
}

int abflussmodellklasse::CodeOf(DescriptionText& text, int number, const char* what) {
    int code = 0;
    if (!text.ReadInt(code)) {
        Fail("FATAL: routing description " + std::to_string(number) + ": the " + what + " is not a whole number", 17);
    }
    return code;
}

// The values are taken by position, as the numbers behind successive "=" signs. Their meaning
// depends on the order in the text, and the message counts them from 1.
ChannelValues abflussmodellklasse::ChannelValuesOf(DescriptionText& text, int number, const char* what) {
    ChannelValues values{};
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (!text.ReadValue(values[v])) {
            Fail("FATAL: routing description " + std::to_string(number) + ": channel value " + std::to_string(v + 1) +
                     " of " + what + " is not a number after \"=\"",
                 17);
        }
    }
    return values;
}

// Translates a tributary code into a subbasin index and refuses codes without a zone as well as a
// subbasin draining into itself. The range test comes first because the code indexes the table.
// The result is not 0, which AddTributary needs since 0 marks a free place. The flag sumEntry
// affects just the wording of the messages.
int abflussmodellklasse::TributaryIndex(int code, int tgCode, int entryNumber, bool sumEntry) {
    if (code < 0 || code > maxZoneCode || zoneIndexOfCode[code] == 0) {
        Fail("FATAL: there cant be a tributary with code " + std::to_string(code) +
                 (sumEntry ? " for no subbasin (according to zones)" : " for no subbasin (according to zones)\n"),
             41);
    }
    if (code == tgCode) {
        Fail("FATAL: subbasin " + std::to_string(tgCode) + ": code of tributary " + std::to_string(entryNumber) + " (" +
                 std::to_string(code) +
                 ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \nthe "
                 "same subbasin. Use a reservoir instead." +
                 (sumEntry ? "" : "\n"),
             41);
    }
    return zoneIndexOfCode[code];
}

// Appends to the list of tributaries and records where the subbasin drains to. The list is shared
// by all descriptions and has room for twice the number of subbasins: with 5 subbasins the
// eleventh tributary ends the run.
void abflussmodellklasse::AddTributary(int index, int tgIndex, int number) {
    std::vector<int>& list = routingTarget[0];
    const auto freeSlot = std::find(list.begin() + 1, list.end(), 0);
    if (freeSlot == list.end()) {
        Fail("FATAL: routing description " + std::to_string(number) + " names more than " +
                 std::to_string(list.size() - 1) + " tributaries in all (twice the number of subbasins)",
             41);
    }
    *freeSlot = index;
    // There is one target per subbasin, so if a subbasin is named as a tributary twice, the later
    // description counts.
    routingTarget[1][static_cast<std::size_t>(index)] = tgIndex;
}

// Builds one routingclass from the joined text. The entries are read kind by kind in the order OL,
// SUMTRIB, ZL, AL, SP, whatever their order in the text, and numbered through without a gap. With
// two OL, one SUMTRIB and one ZL the channels are 1 and 2, then 3, then 4.
void abflussmodellklasse::ReadDescription(int number, const std::string& joined) {
    DescriptionText text(joined);
    RoutingDescriptionCounts counts;
    counts.ol = CountOccurrences(joined, "OL");
    counts.sumtrib = CountOccurrences(joined, "SUMTRIB");
    counts.joined = CountOccurrences(joined, "&");
    counts.zl = CountOccurrences(joined, "ZL");
    counts.al = CountOccurrences(joined, "AL");
    counts.sp = CountOccurrences(joined, "SP");

    text.SkipPast("TG");
    const int tgCode = CodeOf(text, number, "TG code");
    if (tgCode < 0 || tgCode > maxZoneCode || zoneIndexOfCode[tgCode] == 0) {
        Fail("FATAL: there is no subbasin with code " + std::to_string(tgCode), 41);
    }
    const int tgIndex = zoneIndexOfCode[tgCode];
    double tgArea = 0;
    double tgFactor = 0;
    if (!text.ReadValue(tgArea) || !text.ReadValue(tgFactor)) {
        Fail("FATAL: routing description " + std::to_string(number) + ": TG area or TG factor is not a number after "
             "\"=\"",
             17);
    }
    // Every conversion of the description's water divides by the factor.
    if (!(tgFactor > 0)) {
        *log << "FATAL: routing description " << number << ": the TG factor of subbasin " << tgCode
             << " must be above 0, not " << tgFactor << "[end-entry]";
        throw 17;
    }

    // abfrel and tracerDecay are passed by address, the tracer table by its data pointer. They
    // must already have their final size, which Construct and InitTracers see to before the
    // descriptions are read.
    RoutingDescriptionSettings s;
    s.controlFileName = symbolFileName;
    s.subbasinCount = subbasinCount;
    s.timeStep = timeStep;
    s.tgArea = tgArea;
    s.tgFactor = tgFactor;
    s.tgCode = tgCode;
    s.counts = counts;
    s.xllCorner = xllCorner;
    s.yllCorner = yllCorner;
    s.cellSize = cellSize;
    s.nodataValue = nodataValue;
    s.abfrel = &abfrel;
    s.zoneIndexOfCode = zoneIndexOfCode;
    s.zoneRecords = zoneRecords;
    s.activeRowRanges = activeRowRanges;
    s.maxZoneCode = maxZoneCode;
    s.gridColumns = gridColumns;
    s.gridRows = gridRows;
    s.tracerCount = tracerCount;
    s.tracerTable = tracerTable.data();
    s.tracerDecay = &tracerDecay;
    s.memoryGridTable = memoryGridTable;
    s.lakeSwitch = lakeSwitch;
    s.readGrids = readGrids;
    s.initialStateDirectory = InitialStateDirectory;
    s.defaultOutputDirectory = DefaultOutputDirectory;
    s.instanceNumber = instanceNumber;
    s.instanceCount = instanceCount;
    descriptions.push_back(std::make_unique<routingclass>(*log, s));
    routingclass& route = *descriptions.back();
    // The number doubles as the index into descriptions, which StatisticValue uses to find the TG
    // factor. This holds because descriptions starts with an empty element.
    routingTarget[2][static_cast<std::size_t>(tgIndex)] = number;

    // Runs on across the kinds of entries; restarting it for one kind would overwrite channels
    // already built.
    int entry = 0;
    for (int c = 0; c < counts.ol; ++c) {
        ++entry;
        // The search for OL continues behind the TG values, whereas the other kinds start again at
        // the beginning of the text.
        if (!text.SkipPast("OL")) Fail("FATAL: routing description " + std::to_string(number) + ": OL entry " + std::to_string(c + 1) + " not found after the TG values", 17);
        const int code = CodeOf(text, number, "OL code");
        const int index = TributaryIndex(code, tgCode, entry, false);
        const ChannelValues values = ChannelValuesOf(text, number, "an OL entry");
        route.BuildWQTable(entry, code, {}, subIntervalCount, observedFlag, values, qmin, qmax, tableIntervals);
        AddTributary(index, tgIndex, number);
    }

    // Back to the start, because the OL loop has moved the position and a SUMTRIB may stand before
    // an OL.
    text.position = 0;
    for (int c = 0; c < counts.sumtrib; ++c) {
        ++entry;
        text.SkipPast("SUMTRIB");
        // Clears the count in slot 0 too, so that codes of the previous SUMTRIB do not leak into
        // this one.
        std::fill(sumtribCodes.begin(), sumtribCodes.end(), 0);
        const int first = CodeOf(text, number, "SUMTRIB code");
        // The first code names the channel and is kept out of sumtribCodes; BuildWQTable receives
        // it as a separate argument.
        AddTributary(TributaryIndex(first, tgCode, entry, true), tgIndex, number);
        // Joined codes stand directly behind the first one: "12&13&14".
        while (text.Consume('&')) {
            int code = 0;
            if (!text.ReadAdjacentInt(code)) {
                Fail("FATAL: routing description " + std::to_string(number) + ": a joined SUMTRIB code is not a whole "
                     "number",
                     17);
            }
            // The array has kMaxJoinedCodes + 1 places including the count, so the next code would
            // land outside it.
            if (sumtribCodes[0] == kMaxJoinedCodes) {
                Fail("FATAL: routing description " + std::to_string(number) + ": SUMTRIB " + std::to_string(first) +
                         " joins more than " + std::to_string(kMaxJoinedCodes) + " codes",
                     41);
            }
            AddTributary(TributaryIndex(code, tgCode, entry, true), tgIndex, number);
            // Raises the count and stores the code at that place. "12&13&14" leaves first at 12
            // and the array starting with 2, 13, 14; the span passed on then covers three
            // elements, the count among them.
            sumtribCodes[static_cast<std::size_t>(++sumtribCodes[0])] = code;
        }
        const ChannelValues values = ChannelValuesOf(text, number, "a SUMTRIB entry");
        route.BuildWQTable(entry, first, std::span<const int>(sumtribCodes.data(), sumtribCodes[0] + 1),
                           subIntervalCount, observedFlag, values, qmin, qmax, tableIntervals);
    }

    text.position = 0;
    for (int c = 0; c < counts.zl; ++c) {
        ++entry;
        text.SkipPast("ZL");
        const int inflow = CodeOf(text, number, "ZL number");
        // Inflow numbers are positions behind the subbasins in the flow arrays. With 10 subbasins
        // inflow 2 uses slot 12, so a number above the total would leave the arrays.
        if (inflow > tokenTotals[kZL] || inflow < 1) {
            Fail("FATAL: there is/are only " + std::to_string(tokenTotals[kZL]) +
                     " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " +
                     std::to_string(inflow) + "! in " + moduleName,
                 42);
        }
        std::string word;
        // The modus stands behind the "=" of the inflow. Without a "=" the word stays empty, no
        // mode matches and the run ends below.
        if (text.SkipPast("=")) text.ReadWord(word);
        int mode = 0;
        std::string fileName;
        int row = 0;
        int column = 0;
        double constantValue = 0;
        if (word.size() <= kMaxModeWordLength) {
            if (word == "constant") mode = 1;
            if (word == "intern") mode = 3;
            if (word == "extern") mode = 4;
        }
        if (mode == 0) {
            Fail("FATAL: the modus \"" + word + "\" is not supported for inflow " + std::to_string(inflow), 42);
        }
        if (mode == 1 && !text.ReadNumber(constantValue)) {
            Fail("FATAL: routing description " + std::to_string(number) + ": the constant of inflow " +
                     std::to_string(inflow) + " is not a number",
                 17);
        }
        // An external inflow carries a file name, a row and a column in this order; an internal
        // one has no further values before its channel values.
        if (mode == 4) {
            text.ReadWord(fileName);
            row = CodeOf(text, number, "row of an extern inflow");
            column = CodeOf(text, number, "column of an extern inflow");
        }
        route.SetInflowMode(entry, inflow, mode, fileName, row, constantValue, column, static_cast<int>(startYear),
                            static_cast<int>(startMonth), static_cast<int>(startDay), static_cast<int>(startHour));
        // Has to follow the values of the mode, because the channel values are read on from the
        // current position.
        const ChannelValues values = ChannelValuesOf(text, number, "a ZL entry");
        route.BuildWQTable(entry, inflow, {}, subIntervalCount, observedFlag, values, qmin, qmax, tableIntervals);
    }

    text.position = 0;
    for (int a = 0; a < counts.al; ++a) {
        // Abstractions and reservoirs interpret the text themselves; this loop contributes the
        // running entry number and the start date.
        route.SetAblaufModus(symbolFileName, ++entry, text, subIntervalCount, static_cast<int>(startYear),
                             static_cast<int>(startMonth), static_cast<int>(startDay), static_cast<int>(startHour));
    }
    text.position = 0;
    for (int r = 0; r < counts.sp; ++r) route.SetSpeicherParams(symbolFileName, ++entry, text, subIntervalCount);
    route.SetSubIntervalsWithoutChannels(subIntervalCount);
}

// Completes what needs all descriptions: their rules are read, areas checked and tables written,
// then the statistic for the routed discharge is set up. The control file is closed at the end, so
// reading from it has to happen before.
void abflussmodellklasse::FinishConstruction() {
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->ReadReservoirRules(controlFile.get());
        descriptions[d]->ReadAbstractionRules(controlFile.get());
    }
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        routingclass& route = *descriptions[d];
        route.CheckSubbasinAreas();
        route.WriteWQTables();
        route.SetMaxIrrigation(&maxirrig, &maxirrigFromReservoirs);
    }

    // The statistic sums in a zone table of its own.
    const std::size_t n = static_cast<std::size_t>(std::max(subbasinCount, 0));
    // Filled before the statistic is built, since the statistic gets a span over it, as it does
    // over abfrel[0]. Neither may be resized until ReleaseModule has finished the statistic.
    AssignZoneTable(statisticZones, zoneRecords, subbasinCount);
    StatisticRegistryEntry* registry = RegistryEntries(given_.statisticRegistry);
    const int capacity = RegistryCapacity(given_.statisticRegistry, given_.statisticRegistryCapacity);
    int statisticError = 0;
    routedStatistic = std::make_unique<routstatistic>(
        statisticError, *log, registry, capacity, nullptr, 1, 1, std::span<ZoneRecord>(statisticZones),
        std::span<const double>(abfrel[0]), dischargeStatisticCode, 5, dischargeStatisticFileName,
        DefaultOutputDirectory, OutputSubbasinList(given_));

    FindSection("[output_interval]", true);
    // Two lines of the section are passed over to reach the unit on the third.
    control_file::ReadLinePiece(controlFile.get(), workLine);
    control_file::ReadLinePiece(controlFile.get(), workLine);
    ReadValue(controlFile.get(), dischargeUnit, "unit of the routed discharge (line 3) for ", workLine);
    // An error of the statistic is thrown before its header is written.
    if (statisticError != 0) throw statisticError;
    // Values other than 0 and 1 are reported as unknown, and StatisticValue then hands out the
    // same unconverted numbers as for 0.
    const char* title = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                        : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    observedRegistryEntry = routedStatistic->WriteHeader(title, moduleName, registry, capacity);

    // Slots 1 to n are the subbasins, the next ones the inflows; the extra one is the unused slot
    // 0. With 10 subbasins and 2 inflows there are 13 slots.
    const std::size_t slots = n + static_cast<std::size_t>(tokenTotals[kZL]) + 1;
    const std::size_t tracerRows = static_cast<std::size_t>(tracerCount) + 1;
    inflowHistory.assign(tracerRows, std::vector<std::vector<double>>(slots));
    subintervalFlow.assign(tracerRows, std::vector<std::vector<double>>(static_cast<std::size_t>(subIntervalCount) + 1,
                                                                        std::vector<double>(slots, 0.0)));

    // The handle gives the file up before it is closed, otherwise its destructor would close it a
    // second time.
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);
}

// Keeps a pointer to the runoff, which Step reads anew, so the array has to outlive the stepping.
// It also sizes routedFlow and therefore comes before InitializeRouting, whose loops over the
// tracer rows would otherwise be empty.
void abflussmodellklasse::SetTotalRunoff(SubbasinTracerArray* runoff) {
    if (moduleSwitch <= 0) return;
    const std::size_t n = static_cast<std::size_t>(std::max(subbasinCount, 0));
    const std::size_t tracerRows = static_cast<std::size_t>(tracerCount) + 1;
    // An array without a row of every tracer and subbasin is no runoff either.
    const bool complete = runoff != nullptr && runoff->size() >= tracerRows &&
                          std::all_of(runoff->rows.begin(), runoff->rows.begin() + static_cast<std::ptrdiff_t>(
                                                                                       std::min(runoff->size(), tracerRows)),
                                      [&](const std::vector<double>& row) { return row.size() > n; });
    if (!complete) {
        Fail("FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
             "precipitation interpolation and soil model\nif discharges are wished.",
             43);
    }
    totalRunoff = runoff;
    // Wider than subintervalFlow, because abstractions get places here too. SpreadOverSubintervals
    // copies just the part both have in common.
    const std::size_t slots = n + static_cast<std::size_t>(tokenTotals[kZL] + tokenTotals[kAL]) + 3;
    routedFlow.assign(tracerRows, std::vector<double>(slots, 0.0));
}

// Collects the grids of the lake model and logs how many lake cells fall to each process. Missing
// lake codes end it early, before other grids are asked for.
void abflussmodellklasse::InitLakeModel() {
    if (moduleSwitch <= 0 || lakeSwitch == 0) return;
    std::vector<long> lakeCells(static_cast<std::size_t>(std::max(instanceCount, 1)), 0);
    if (FindGrid("lake_codes") == 0) return;
    MemoryGridTable& table = *memoryGridTable;
    lakeGridEntries.assign(1, FindRequiredGrid("lake_codes"));
    lakeGridEntries.push_back(FindRequiredGrid("ponding_storage"));
    lakeGridEntries.push_back(FindRequiredGrid("real_transpiration1"));
    // The two optional grids are appended if present, so the positions of the later entries in
    // lakeGridEntries depend on them. The lake codes are fixed at position 0.
    if (const int entry = FindGrid("q_down")) lakeGridEntries.push_back(entry);
    if (const int entry = FindGrid("baseflow")) lakeGridEntries.push_back(entry);
    lakeGridEntries.push_back(FindFirstOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation"));
    for (int k = 1; k <= tracerCount; ++k) {
        lakeGridEntries.push_back(FindRequiredGrid("concstor_tracer_" + std::to_string(k) + "_unsatzon_model"));
    }

    const Grid* lakes = table[lakeGridEntries[0]].data;
    const int regionEntry = FindGrid("MPIRegions");
    const Grid* regions = regionEntry != 0 ? table[regionEntry].data : nullptr;
    for (int r = 1; lakes != nullptr && zoneGrid != nullptr && r <= gridRows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = std::max(range.firstCol, 1); c <= range.lastCol; ++c) {
            // Without a region grid the cells count for process 0.
            const double region = regions != nullptr ? (*regions)[r][c] : 0;
            if (!((*zoneGrid)[r][c] > nodataValue && region > nodataValue && (*lakes)[r][c] > nodataValue)) continue;
            const long process = static_cast<long>(region);
            // A region number outside the known processes is left out of the count, since it would
            // index past the vector.
            if (process >= 0 && process < static_cast<long>(lakeCells.size())) ++lakeCells[static_cast<std::size_t>(process)];
        }
    }
    for (std::size_t p = 0; p < lakeCells.size(); ++p) {
        *log << "DEBUG: lakeCellsPerMPIRank[" << static_cast<int>(p) << "] " << lakeCells[p] << "[end-entry]";
    }
}

// Copies the step value unchanged into each sub-interval; it is not divided by their number. A
// value of 3 with four sub-intervals stands as 3 in all four. Whatever changes routedFlow for a
// step must therefore run before this.
void abflussmodellklasse::SpreadOverSubintervals() {
    const std::size_t slots = static_cast<std::size_t>(subbasinCount + tokenTotals[kZL]);
    for (std::size_t t = 0; t < routedFlow.size(); ++t) {
        for (int s = 1; s <= subIntervalCount; ++s) {
            std::copy(routedFlow[t].begin() + 1, routedFlow[t].begin() + 1 + slots, subintervalFlow[t][s].begin() + 1);
        }
    }
}

// Prepares the first step: links the arrays, pairs internal inflows with abstractions, sets up the
// channel storage and routes the starting runoff until the channels have had time to fill. Needs
// SetTotalRunoff to have run.
void abflussmodellklasse::InitializeRouting() {
    if (moduleSwitch <= 0) return;
    const int n = subbasinCount;
    for (std::size_t t = 0; t < routedFlow.size(); ++t) {
        std::copy((*totalRunoff)[t].begin() + 1, (*totalRunoff)[t].begin() + 1 + n, routedFlow[t].begin() + 1);
        // Inflows have no runoff of their own and start at zero.
        std::fill(routedFlow[t].begin() + 1 + n, routedFlow[t].begin() + 1 + n + tokenTotals[kZL], 0.0);
    }
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        // The descriptions get addresses of members, so these containers must stay in place until
        // the descriptions are released. A null window tells them that there is nothing observed.
        descriptions[d]->SetFlowArrays(&routedFlow, &subintervalFlow, &inflowHistory,
                                       observedOpened ? &observedWindow : nullptr, &observedColumn);
    }
    SpreadOverSubintervals();
    *log << "checking connection of internal inflows and abstractions" << "[end-entry]";
    PairInternalInflows();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->InitChannelStorage();
    spinUpPasses = SpinUpCount();
    // If the state comes from grids, routing in advance would alter it.
    if (readGrids != 0) return;

    *log << "routing the initialization discharges (" << spinUpPasses << " times)";
    // RouteTimeStep writes into routedFlow, so the runoff is saved before a pass and put back
    // after it. Otherwise the second pass would route water that has been routed already.
    SlotRows kept = routedFlow;
    const auto subbasinsEnd = [n](std::vector<double>& row) { return row.begin() + 1 + n; };
    for (int pass = 0; pass < spinUpPasses; ++pass) {
        for (std::size_t t = 0; t < routedFlow.size(); ++t) {
            std::copy(routedFlow[t].begin() + 1, subbasinsEnd(routedFlow[t]) + tokenTotals[kZL], kept[t].begin() + 1);
        }
        SpreadOverSubintervals();
        for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->RouteTimeStep(0, 0, 0, 0);
        *log << ".";
        for (std::size_t t = 0; t < routedFlow.size(); ++t) {
            // Just the subbasins are restored. The slots of the inflows keep what the pass left
            // there and carry it into the next pass.
            std::copy(kept[t].begin() + 1, subbasinsEnd(kept[t]), routedFlow[t].begin() + 1);
        }
    }
    *log << "[end-entry]";
}

// Connects each internal inflow with the internal abstraction of the same number in another
// description. A second match, a match within the same TG and a missing partner on either side end
// the run with codes 300 to 303, so that after this an internal abstraction has a target.
void abflussmodellklasse::PairInternalInflows() {
    const std::string head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    const auto where = [](std::size_t d, const routingclass& route) {
        return "in routing description " + std::to_string(d) + " for TG " + std::to_string(route.tgCode) + ":\n";
    };
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        const routingclass& receiving = *descriptions[i];
        for (int e = 1; e <= receiving.zlCount; ++e) {
            // Mode 3 is the word "intern" in ReadDescription; constant and extern inflows need no
            // partner.
            if (receiving.inflowMode[e] != 3) continue;
            const int d = receiving.inflowNumber[e];
            bool connected = false;
            for (std::size_t k = 1; k < descriptions.size(); ++k) {
                routingclass& giving = *descriptions[k];
                for (int a = 1; a <= giving.alCount; ++a) {
                    AL_class& abstraction = giving.abstractions[a];
                    if (!abstraction.IsInternal() || giving.abstractionNumber[a] != d) continue;
                    if (connected) {
                        Fail(head + where(k, giving) + "Inflow " + std::to_string(d) +
                                 " is already connected to an internal abstraction.\nEach abstaction (AL-element) "
                                 "must be conencted to exactly one internal inflow(ZL-element)\n",
                             300);
                    }
                    if (giving.tgCode == receiving.tgCode) {
                        Fail(head + "Abstraction AL " + std::to_string(d) + " from routing description " +
                                 std::to_string(k) + " and inflow ZL " + std::to_string(d) +
                                 " are both defined for the same routing-subbasin TG " +
                                 std::to_string(receiving.tgCode) + ".\nthis is not allowed\n",
                             301);
                    }
                    // The abstraction delivers into the slot of the inflow behind the subbasins:
                    // with 10 subbasins, AL 2 writes to slot 12. Areas and factor of both sides go
                    // along, because the receiving subbasin has a size of its own.
                    abstraction.SetTarget(zoneIndexOfCode[receiving.tgCode], subbasinCount + giving.abstractionNumber[a],
                                          receiving.tgArea, receiving.tgFactor, giving.tgArea);
                    connected = true;
                }
            }
            if (!connected) {
                Fail(head + where(i, receiving) + "Internal Inflow ZL " + std::to_string(d) +
                         " has no conenction to an internal abstraction.\nthis is not allowed\n",
                     302);
            }
        }
    }
    // The search above started from the inflows and cannot notice an abstraction that none of them
    // names. Such a one still has its target slot at -1.
    for (std::size_t j = 1; j < descriptions.size(); ++j) {
        const routingclass& route = *descriptions[j];
        for (int a = 1; a <= route.alCount; ++a) {
            if (!route.abstractions[a].IsInternal() || route.abstractions[a].targetSlot != -1) continue;
            Fail(head + where(j, route) + "Internal abstraction AL " + std::to_string(route.abstractionNumber[a]) +
                     " is not connected to any internal inflow.\n",
                 303);
        }
    }
}

// Estimates how many steps water needs to pass through the network. The slowest channel of each
// description counts with its whole hours, and the descriptions are added as if they lay in one
// chain. With channels of 2.7 h and 1.2 h in one description and 3.9 h in another this gives 2 + 3
// = 5 h, which at steps of 120 minutes is 2.5, rounded up to 3 passes.
int abflussmodellklasse::SpinUpCount() const {
    double hours = 0;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        const routingclass& route = *descriptions[d];
        double slowest = 0;
        for (int c = 1; c <= route.ChannelCount(); ++c) {
            slowest = std::max(slowest, std::trunc(route.wqtab[c].travelTime[1]));
        }
        hours += slowest;
    }
    // At least one pass is made even if the travel times stay below an hour and count as zero.
    return std::max(1, static_cast<int>(std::ceil(hours * 60 / timeStep)));
}

// The pointer also serves as a switch: while it is null, Step leaves the irrigation out and
// AddRestartState adds nothing.
void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand) {
    if (moduleSwitch <= 0) return;
    irrigationDemand = demand;
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverflowTable(RiverflowRecord* table) {
    if (moduleSwitch <= 0) return;
    riverflowTable = table;
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->LinkRiverflowTable(table, static_cast<int>(d));
    }
}

// Remembers the file name and, depending on the mode, loads the stored state. The descriptions
// must exist already, since they read their own parts.
void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int storageMode) {
    if (moduleSwitch <= 0) return;
    if (fileName == nullptr) return;
    if (fileName->size() > kMaxFileNameLength) {
        Fail("FATAL: the name of the storage content file is longer than " + std::to_string(kMaxFileNameLength) +
                 " characters: " + *fileName,
             17);
    }
    // Kept even if nothing is read, because WriteStorageFile writes the final state under this
    // name.
    storageFileName = *fileName;
    storageNameKept = true;
    if (storageMode == 0 || storageMode == 2 || storageMode == 4) return;

    std::string path = storageFileName;
    PrefixRelativePath(InitialStateDirectory, path, *log);
    FileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file) Fail("FATAL: error opening storage content file " + path, 64);
    if (!storage_file::FindSection(file.get(), moduleName)) {
        Fail("FATAL: error looking for the section " + moduleName + " in " + path, 71);
    }
    // The descriptions read one after the other from the same open file, in the order in which
    // WriteStorageFile wrote them. A changed order of descriptions would give them the state of
    // another.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadState(file.get(), path);
}

// Replaces the unit read from the control file; StatisticValue looks at it whenever it is asked
// for a value.
void abflussmodellklasse::SetDischargeUnit(int unit) {
    if (moduleSwitch > 0) dischargeUnit = unit;
}

// Like the getters below it returns the address of a member. The caller sees later changes without
// asking again, and finds empty rows after ReleaseModule.
std::vector<std::vector<double>>* abflussmodellklasse::GetMaxIrrigation() {
    return moduleSwitch > 0 ? &maxirrig : nullptr;
}

std::vector<std::vector<double>>* abflussmodellklasse::GetMaxIrrigationFromReservoirs() {
    return moduleSwitch > 0 ? &maxirrigFromReservoirs : nullptr;
}

const std::array<std::vector<int>, 3>* abflussmodellklasse::GetRoutingTargets() {
    return moduleSwitch > 0 ? &routingTarget : nullptr;
}

const AbfrelRows* abflussmodellklasse::GetAbfrel() {
    return moduleSwitch > 0 ? &abfrel : nullptr;
}

// Carries out one time step. Irrigation demand is reduced first, then runoff and external inflows
// are put together, spread and routed, and at last irrigation, observations and statistics use the
// routed result.
void abflussmodellklasse::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (instanceNumber != 0 || moduleSwitch <= 0) return;
    // The base class is left out when already inside a parallel region.
    if (!omp_in_parallel()) teilmodellklasse::Step(hour, day, month, year);
    const int n = subbasinCount;

    if (irrigationDemand != nullptr) {
        for (int i = 1; i <= n; ++i) {
            // Cleared because AccumulateIrrigation adds to this table. The table for reservoirs is
            // still needed in this loop and keeps its values from the last step.
            for (auto& row : maxirrig) row[static_cast<std::size_t>(i)] = 0;
            ZoneRecord& record = irrigationDemand[i];
            // Turns the demand sum into a mean and takes off what the reservoirs could give. A sum
            // of 12 over 4 gives 3; with 1 from reservoirs 2 remain, with 5 the result is held at
            // 0. The remainder replaces the sum in cellCount, so later readers must not divide it
            // again.
            const double demand = record.areaSum2 > 0 ? record.cellCount / record.areaSum2 : 0;
            record.cellCount = std::max(0.0, demand - maxirrigFromReservoirs[0][static_cast<std::size_t>(i)]);
        }
    }
    // Routing overwrote these slots in the last step, so the subbasins start again from the
    // unrouted runoff.
    for (std::size_t t = 0; t < routedFlow.size(); ++t) {
        std::copy((*totalRunoff)[t].begin() + 1, (*totalRunoff)[t].begin() + 1 + n, routedFlow[t].begin() + 1);
    }
    // Has to come before the spreading, which would otherwise copy the inflows of the previous
    // step.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReadExternalInflows(routedFlow, year, month, day, hour);
    SpreadOverSubintervals();
    // The descriptions share the flow arrays, so this loop keeps the order in which the control
    // file lists them.
    for (std::size_t d = 1; d < descriptions.size(); ++d) {
        descriptions[d]->RouteTimeStep(year, month, day, hour);
        if (riverflowTable != nullptr) descriptions[d]->UpdateRiverflowTable();
    }
    // Uses the routed flow, so it follows the routing, and what it adds is available to the
    // irrigation of the next step.
    if (irrigationDemand != nullptr) AccumulateIrrigation();
    if (observedOpened) AddObservedStep(year, month, day, hour);

    routedStatistic->ResetSums();
    for (int i = 1; i <= n; ++i) {
        ZoneRecord& record = statisticZones[static_cast<std::size_t>(i)];
        record.areaSum += 1;
        record.cellCount += StatisticValue(i);
        record.areaSum2 += 1;
    }
    routedStatistic->CompleteStep(year, month, day, hour);
    AddTracerStep(year, month, day, hour);
}

// For unit 1 the water depth is converted with the area of the subbasin, which is the total in
// abfrel[0][0] times its fraction. An area of 100, a fraction of 0.2, steps of 60 minutes and a
// depth of 3 give 20 * 16.6666667 / 60 * 3, about 16.67. If the subbasin has a routing
// description, the result is also divided by its TG factor, so a factor of 2 gives about 8.33.
double abflussmodellklasse::StatisticValue(int i) const {
    const std::size_t z = static_cast<std::size_t>(i);
    const double water = routedFlow[0][z];
    if (dischargeUnit != 1) return water;
    const double area = abfrel[0][0] * abfrel[0][z];
    const int d = routingTarget[2][z];
    // ReadDescription has refused factors that are not above 0, so the division is valid.
    if (d >= 1) return area * 16.6666667 / timeStep * water / descriptions[static_cast<std::size_t>(d)]->tgFactor;
    return water * area * 16.6666667 / timeStep;
}

// Compares the step with the observed rows, then moves the window on by one row. The comparison
// uses the window before the move; swapping the two parts would shift the lags by a step.
void abflussmodellklasse::AddObservedStep(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour) {
    const int n = subbasinCount;
    constexpr std::size_t kNextRow = routingclass::kObservedRow + 1;
    if (endCounter <= 9) {
        ++observedStepCount;
        StatisticRegistryEntry* entry = nullptr;
        if (observedRegistryEntry >= 0 && given_.statisticRegistry != nullptr) {
            entry = &(*given_.statisticRegistry)[observedRegistryEntry];
        }
        int listedIndex = -1;
        // In modes 5 and 6 the observed value is registered just for the first subbasin of the
        // output list, or for all if the list is empty. Modes 2 and 4 register the lot, other
        // modes nothing.
        if ((routedStatistic->Mode() == 5 || routedStatistic->Mode() == 6)) {
            listedIndex = given_.outputSubbasinCodes.size() > 1 && given_.outputSubbasinCount > 0
                              ? given_.outputSubbasinCodes[1]
                              : -1;
        } else if (routedStatistic->Mode() != 2 && routedStatistic->Mode() != 4) {
            entry = nullptr;
        }
        for (int j = 1; j <= n; ++j) {
            const std::size_t c = static_cast<std::size_t>(observedColumn[static_cast<std::size_t>(j)]);
            const bool registered = listedIndex < 0 || listedIndex == j;
            if (entry != nullptr && entry->values != nullptr && registered && j <= entry->columnCount) {
                entry->values[j] = observedWindow[kNextRow][c];
            }
            // Subbasins without a gauge and the first steps are left out. The counter was raised
            // above, so with an offset of 24 the comparison starts at step 25.
            if (c == 0 || observedStepCount <= fitStartOffset) continue;
            const double s = StatisticValue(j);
            const std::size_t at = 6 * static_cast<std::size_t>(j);
            // The same simulated value is set against each row of the window. This yields one set
            // of sums per time shift, from which a lag between simulation and observation can be
            // told.
            for (int l = 0; l < kLagRows; ++l) {
                const double o = observedWindow[static_cast<std::size_t>(l)][c];
                // Zero, negative and undefined observations do not count. It also keeps the
                // logarithm of the observation below valid.
                if (!(o > 0)) continue;
                const auto add = [at, j](std::vector<double>& sums, std::vector<double>& references, double sim,
                                         double obs) {
                    const double d = sim - obs;
                    double& reference = references[static_cast<std::size_t>(j)];
                    // The first observation becomes the reference, and the others are summed as
                    // distances from it. This leaves the variance unchanged and loses fewer
                    // digits. For 1000.1 and 1000.3 the distances are 0 and 0.2, and 0.04 - 0.2 *
                    // 0.2 / 2 = 0.02 is the sum of squares about the mean.
                    if (sums[at + 3] == 0) reference = obs;
                    const double shifted = obs - reference;
                    sums[at] += 1;
                    sums[at + 1] += d;
                    sums[at + 2] += d * d;
                    sums[at + 3] += 1;
                    sums[at + 4] += shifted;
                    sums[at + 5] += shifted * shifted;
                };
                const auto row = static_cast<std::size_t>(l);
                add(fitSums[row], fitReference[row], s, o);
                // A simulated value of zero has no logarithm, so the logarithmic sums may hold
                // fewer pairs. They therefore keep their own count and reference.
                if (s > 0) add(logFitSums[row], logFitReference[row], std::log(s), std::log(o));
            }
        }
    }
    if (endCounter > 9) {
        *log << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " " << hour
             << "h not found (end of discharge file at " << windowDate[2] << "." << windowDate[1] << "."
             << windowDate[0] << ", " << windowDate[3] << "h)" << "[end-entry]";
    }
    // The oldest row moves to the end, where its content is overwritten below.
    std::rotate(observedWindow.begin(), observedWindow.begin() + 1, observedWindow.end());
    std::vector<double>& last = observedWindow.back();
    // At the end of the file the reader stays on its last row, which is read again in the
    // following steps while endCounter climbs to 10. From then on the comparison is off.
    if (endCounter < 10) {
        ReadObservedRow(last);
        observedReader.NextRow();
        if (!OnDataRow(observedReader)) {
            *log << "INFO: end of discharge file reached!" << "[end-entry]";
            ++endCounter;
        } else {
            windowDate = RowDate(observedReader);
        }
    } else {
        // Zero rows count as no observation, in keeping with the test for values above 0.
        std::fill(last.begin(), last.end(), 0.0);
    }
}

// Passes the water asked for by each tributary down its chain of targets, so that the subbasins
// below know what is claimed. Needs the remaining demand that Step stored in cellCount and the
// flow of the finished routing.
void abflussmodellklasse::AccumulateIrrigation() {
    const int n = subbasinCount;
    std::vector<double>& available = maxirrig[0];
    for (int position = 1; position <= n; ++position) {
        const int i = routingTarget[0][static_cast<std::size_t>(position)];
        // Free places of the list are 0.
        if (i <= 0) continue;
        const std::size_t si = static_cast<std::size_t>(i);
        // A subbasin with a routing description brings its remaining demand. Without one, a
        // negative routed flow is read as demand, and a positive flow turns negative here and is
        // cut to 0 below.
        const double share = irrigationDemand[i].areaFraction;
        const double m = routingTarget[2][si] >= 1 ? irrigationDemand[i].cellCount
                                                   : -routedFlow[0][si] * abfrel[0][si] / share;
        // A network that loops back on itself ends after n subbasins.
        int hops = 0;
        for (int j = routingTarget[1][si]; j > 0 && hops < n; j = routingTarget[1][static_cast<std::size_t>(j)], ++hops) {
            // The amount is converted from the area of the tributary to that of the receiver. A
            // fraction of 0.2 and an amount of 3 add 0.2 * 3 / 0.6 = 1 to a subbasin with a
            // fraction of 0.6.
            available[static_cast<std::size_t>(j)] += share * std::max(0.0, m) / irrigationDemand[j].areaFraction;
        }
    }
}

void abflussmodellklasse::AddRestartState(std::vector<storage_file::StateItem>& items) {
    // What the rivers and reservoirs can give is found while routing a step
    // and taken by the irrigation of the next one.
    if (moduleSwitch <= 0 || irrigationDemand == nullptr) return;
    for (auto [rows, name] :
         {std::pair{&maxirrig, "maxirrig_"}, std::pair{&maxirrigFromReservoirs, "maxirrigFromReservoirs_"}}) {
        for (std::size_t t = 0; t < rows->size(); ++t) {
            std::vector<double>& row = (*rows)[t];
            // A row of one element has just the unused slot 0.
            if (row.size() < 2) continue;
            // The item points into the row itself, so the tables must not be resized while the
            // list is in use. Slot 0 is left out, and names such as maxirrig_0 carry the tracer
            // row.
            items.push_back({.name = name + std::to_string(t), .values = row.data() + 1,
                             .columns = static_cast<int>(row.size()) - 1});
        }
    }
}

void abflussmodellklasse::FlushBuffers() {
    if (moduleSwitch <= 0) return;
    if (routedStatistic) routedStatistic->FlushBuffer();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->FlushBuffers();
}

// Writes the results and takes the module down. State and goodness of fit are written while the
// data exist, the statistics are finished before the arrays they refer to are cleared, and the
// descriptions go before the flow arrays whose addresses they were given.
void abflussmodellklasse::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    // Without a completed initialisation there is no state worth keeping, and a file from an
    // earlier run stays untouched.
    if (initialised) WriteStorageFile();
    ReleaseTracers();
    if (initialised) {
        // Has to run before the statistic is finished and before the sums are cleared further
        // down.
        if (observedOpened && instanceNumber == 0 && routedStatistic) {
            routedStatistic->WriteGoodnessOfFit(fitSums, logFitSums);
        }
        observedReader.Close();
        observedOpened = false;
    }
    if (routedStatistic) routedStatistic->Finish();
    routedStatistic.reset();
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->ReleaseModule();
    descriptions.clear();
    subintervalFlow.clear();
    routedFlow.clear();
    inflowHistory.clear();
    for (auto& sums : fitSums) sums.clear();
    for (auto& sums : logFitSums) sums.clear();
    for (auto& references : fitReference) references.clear();
    for (auto& references : logFitReference) references.clear();
    observedWindow.clear();
    observedColumn.clear();
    for (auto& row : routingTarget) row.clear();
    for (auto& row : abfrel) row.clear();
    sumtribCodes.clear();
    maxirrig.clear();
    maxirrigFromReservoirs.clear();
    // The base class comes last, after the work that still depends on moduleSwitch and the log.
    teilmodellklasse::ReleaseModule();
}

// Writes the state of the descriptions for a later run, under the name given to ReadStorageFile or
// else a default one. An existing file of that name is replaced. Failures are warnings, since the
// results of this run do not depend on the file, and storageSectionFailed keeps a record of them.
void abflussmodellklasse::WriteStorageFile() {
    std::string path = storageNameKept ? storageFileName : "storage.ftz";
    PrefixRelativePath(DefaultOutputDirectory, path, *log);
    FileHandle file(std::fopen(path.c_str(), "wt"));
    if (!file) {
        if (storageNameKept) {
            *log << "WARNING: couldn\xB4t open file \"" << path
                 << "\" \n(model version doesn\xB4t support this feature or write access error)" << "[end-entry]";
        } else {
            *log << "WARNING: couldn\xB4t open file " << path
                 << " \n(no filename was given or model version \ndoesn\xB4t support this feature or the current user "
                    "has no write access)"
                 << "[end-entry]";
        }
        storageSectionFailed = true;
        return;
    }
    std::FILE* f = file.get();
    std::fputs("[routing_model]\n", f);
    // The order is the one ReadStorageFile relies on.
    for (std::size_t d = 1; d < descriptions.size(); ++d) descriptions[d]->WriteState(f);
    std::fputs("\n", f);
    // A full disk would otherwise leave a cut section that the next run takes for the whole.
    if (std::ferror(f) != 0 || std::fclose(file.release()) != 0) {
        *log << "WARNING: error writing the routing section of the storage content file " << path << "[end-entry]";
        // Closing is part of the test because buffered text may reach the disk just then, so an
        // error can first show up in fclose.
        storageSectionFailed = true;
    }
}

// Ends the run with code 72 when a value in the storage file disagrees with the control file.
void abflussmodellklasse::ReportStorageMismatch(const std::string& fileName, double controlValue,
                                                double storedValue) {
    Fail(storage_file::MismatchText("FATAL: ", fileName, controlValue, storedValue), 72);
}
