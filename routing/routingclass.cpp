/*
 * Sets up one subbasin's routing, feeds it with external inflows and releases it again. The
 * constructor sizes the arrays from the counts in the settings, and the Set methods then fill
 * single entries, whose numbers run through tributaries, inflows, abstractions and reservoirs in
 * that order. SetInflowMode leaves a file reader on the row of the starting date; from there
 * ReadExternalInflows takes one row per call, so it has to be called once for each time step.
 * ReleaseModule flushes the abstractions and reservoirs before it drops them.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/diagnostics_log.h"

namespace {

constexpr const char* kRoutingAllocationError = "FATAL: routing: memory allocation error ";
constexpr double kMaxReservoirInnerSteps = 1e6;

}  // namespace

routingclass::routingclass(DiagnosticsLog& logTarget, const RoutingDescriptionSettings& s)
    : modelobject(logTarget, s.controlFileName, false, false, s.initialStateDirectory, s.defaultOutputDirectory),
      subbasinCount(s.subbasinCount),
      timeStep(s.timeStep),
      tgCode(s.tgCode),
      tgArea(s.tgArea),
      tgFactor(s.tgFactor),
      olCount(s.counts.ol),
      sumtribCount(s.counts.sumtrib),
      joinedCount(s.counts.joined),
      zlCount(s.counts.zl),
      alCount(s.counts.al),
      spCount(s.counts.sp),
      abfrel(s.abfrel),
      zoneIndexOfCode(s.zoneIndexOfCode),
      zoneRecords(s.zoneRecords),
      maxZoneCode(s.maxZoneCode),
      tracerCount(s.tracerCount),
      tracerTable(s.tracerTable),
      lakeSwitch(s.lakeSwitch),
      readGrids(s.readGrids) {
    moduleName = kObjectName;
    memoryGridTable = s.memoryGridTable;
    xllCorner = s.xllCorner;
    yllCorner = s.yllCorner;
    cellSize = s.cellSize;
    nodataValue = s.nodataValue;
    activeRowRanges = s.activeRowRanges;
    gridColumns = s.gridColumns;
    gridRows = s.gridRows;
    instanceNumber = s.instanceNumber;
    instanceCount = s.instanceCount;

    // The arrays are used from index 1, hence the extra element in each size.
    const double channels = static_cast<double>(ChannelCount()) + 1;
    AllocateArray(wqtab, channels, kRoutingAllocationError, 0);
    // Only tributaries have a share here; external inflows, which come behind them in wqtab, have
    // none.
    AllocateArray(areaShare, static_cast<double>(olCount + sumtribCount) + 1, kRoutingAllocationError, 1);
    // Record 0 stands for the subbasin itself, so loops over the channels start at 1.
    wqtab[0].channelCode = tgCode;
    AllocateArray(abstractionNumber, static_cast<double>(alCount) + 1, kRoutingAllocationError, 2);
    AllocateArray(abstractions, static_cast<double>(alCount) + 1, kRoutingAllocationError, 3);
    AllocateArray(inflowNumber, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 4);
    AllocateArray(inflowMode, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 5);
    // Indexed by tracer first and inflow second; row 0 holds the flow and rows 1 to tracerCount
    // the tracers.
    AllocateArray(inflowValue, static_cast<double>(tracerCount) + 1, kRoutingAllocationError, 6);
    for (auto& row : inflowValue) AllocateArray(row, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 7);
    AllocateArray(inflowReaders, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 4);
    AllocateArray(inflowFileName, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 4);
    // Setup hands over what the abstractions share with this subbasin. It has to come before
    // SetAblaufModus, which only adds the parameters of a single entry.
    for (int a = 1; a <= alCount; ++a) {
        abstractions[a].Setup(logTarget, tracerTable, tracerCount, tgCode, tgArea, tgFactor, timeStep,
                              DefaultOutputDirectory);
        abstractions[a].controlFileText = ControlFileText();
    }
    AllocateArray(outputRecord, static_cast<double>(tracerCount) + 1, kRoutingAllocationError, 10);
    AllocateArray(reservoirNumber, static_cast<double>(spCount) + 1, kRoutingAllocationError, 8);
    AllocateArray(reservoirs, static_cast<double>(spCount) + 1, kRoutingAllocationError, 9);
    for (int r = 1; r <= spCount; ++r) {
        reservoirs[r].Setup(logTarget, tracerTable, tracerCount, tgCode, zoneIndexOfCode, activeRowRanges, gridColumns,
                            gridRows, cellSize, nodataValue, lakeSwitch, DefaultOutputDirectory);
        reservoirs[r].tracerDecay = s.tracerDecay;
        reservoirs[r].controlFileText = ControlFileText();
        reservoirs[r].maxZoneCode = maxZoneCode;
    }
    // The lake grids are looked up only when there is a reservoir to use them, so a run without
    // lakes does not need them in the grid table.
    if (lakeSwitch != 0 && spCount > 0) BindLakeGrids();
}

// Looks each grid up once by name and gives the same pointers to all reservoirs. The grids stay in
// the table and are not copied, so the table's data must remain in place as long as the reservoirs
// use them.
void routingclass::BindLakeGrids() {
    MemoryGridTable& table = *memoryGridTable;
    // Entry 0 means that no grid was found and becomes a null pointer. This matters for the
    // lookups with FindGrid, so downwardFlux and baseflowGrid can be null in the reservoirs.
    const auto grid = [&](int entry) { return entry == 0 ? nullptr : table[entry].data; };
    const auto stack = [&](int entry) { return entry == 0 ? nullptr : table[entry].stack; };
    Grid* lakes = grid(FindRequiredGrid("lake_codes"));
    const int pondingEntry = FindGrid("ponding_storage");
    // The top layer's storage is asked for only when there is no grid for the ponding storage as a
    // whole.
    Grid* ponding = grid(pondingEntry != 0 ? pondingEntry : FindRequiredGrid("ponding_storage_top"));
    Grid* maxPonding = grid(FindRequiredGrid("max_ponding_storage"));
    Grid* zones = grid(FindRequiredGrid("zonegrid_soilmodel"));
    Grid* elevation = grid(FindRequiredGrid("[elevation_model]"));
    Grid* transpiration = grid(FindRequiredGrid("real_transpiration1"));
    GridStack* downward = stack(FindGrid("q_down"));
    Grid* baseflow = grid(FindGrid("baseflow"));
    Grid* input = grid(FindFirstOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation"));
    // Tracers count from 1, so element 0 stays null.
    std::vector<GridStack*> tracerStacks(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int k = 1; k <= tracerCount; ++k) {
        tracerStacks[static_cast<std::size_t>(k)] =
            stack(FindRequiredGrid("concstor_tracer_" + std::to_string(k) + "_unsatzon_model"));
    }
    for (int r = 1; r <= spCount; ++r) {
        SP_class& lake = reservoirs[r];
        lake.lakeCodes = lakes;
        lake.pondingStorage = ponding;
        lake.maxPondingStorage = maxPonding;
        lake.soilModelZones = zones;
        lake.elevationModel = elevation;
        lake.realTranspiration = transpiration;
        lake.downwardFlux = downward;
        lake.baseflowGrid = baseflow;
        lake.lakeInputGrid = input;
        lake.tracerStorages = tracerStacks;
    }
}

namespace {

// Both states mean that a current row can be read. Leaving out kLastBlock would end the series
// while the last block still has rows.
bool OnDataRow(const TimeSeriesFileBuffer& reader) {
    return reader.state() == TimeSeriesFileBuffer::kMoreRows || reader.state() == TimeSeriesFileBuffer::kLastBlock;
}

// Numbers are not padded: 2001, 3, 5, 7 with "." gives "2001.3.5, 7. h".
std::string DateText(int year, int month, int day, int hour, const char* dateSeparator) {
    return std::to_string(year) + dateSeparator + std::to_string(month) + dateSeparator + std::to_string(day) +
           ", " + std::to_string(hour) + ". h";
}

}  // namespace

// Only mode 4 reads from a file; mode 1 takes the constant value, and other modes start with a
// flow of 0. For a file, the search first moves to the given row and then goes on from there, row
// by row, until the starting date is met.
void routingclass::SetInflowMode(int entryNumber, int inflow, int mode, const std::string& fileName, int row,
                                 double constantValue, int column, int startYear, int startMonth, int startDay,
                                 int startHour) {
    // Inflows follow the tributaries in the description: with olCount 3 and sumtribCount 2, entry
    // 7 is inflow 2.
    const int e = entryNumber - olCount - sumtribCount;
    inflowNumber[e] = inflow;
    inflowMode[e] = mode;
    if (mode != 4) {
        inflowValue[0][e] = mode == 1 ? constantValue : 0;
        return;
    }
    inflowFileName[e] = fileName;
    TimeSeriesFileBuffer& reader = inflowReaders[e];
    const int headers = reader.Open(fileName, 0, kInflowBufferBytes);
    if (reader.state() == TimeSeriesFileBuffer::kOpenFailed || reader.state() == TimeSeriesFileBuffer::kNotOpened) {
        Fail("FATAL: error opening " + fileName + " for inflow " + std::to_string(e), 37);
    }
    const auto searchFailed = [&](int reached) {
        Fail("FATAL: error searching in " + fileName + " for row " + std::to_string(row) +
                 "\nactual reached row: " + std::to_string(reached),
             38);
    };
    if (!OnDataRow(reader)) searchFailed(headers);
    // The row number includes the header lines. With 3 headers the reader begins on row 4, so
    // reaching row 10 takes six steps; a row within the headers or directly behind them takes
    // none.
    int line = headers + 1;
    for (; line < row; ++line) {
        reader.NextRow();
        if (!OnDataRow(reader)) searchFailed(line);
    }
    // One step back, because the loop below moves on before it compares; otherwise the given row
    // itself would be missed.
    reader.MoveRow(-1);
    while (true) {
        reader.NextRow();
        if (!OnDataRow(reader)) {
            Fail("FATAL: starting date " + std::to_string(startDay) + "." + std::to_string(startMonth) + "." +
                     std::to_string(startYear) + ", " + std::to_string(startHour) + ". h in " + fileName +
                     " not found (" + "search started at row " + std::to_string(row) + ")",
                 38);
        }
        int year = 0, month = 0, day = 0, hour = 0;
        reader.GetRowDate(year, month, day, hour);
        // Short years count from 1900, so 98 becomes 1998. ReadExternalInflows has to convert in
        // the same way, or the dates found here would not match there.
        if (year < 1000) year += 1900;
        if (year == startYear && month == startMonth && day == startDay && hour == startHour) break;
    }
    // With column 5 and two tracers, 5 + 2 - 4 = 3 columns are needed: one for the flow and one
    // for each tracer.
    if (reader.columnCount() < static_cast<std::int64_t>(column) + tracerCount - 4) {
        Fail("FATAL: there is not the required number of columns in " + fileName + " for reading ZL[" +
                 std::to_string(e) + "] and the follwoing " + std::to_string(tracerCount) +
                 " tracer values starting from column " + std::to_string(column),
             38);
    }
    // The reader is not moved on after this, so the first call of ReadExternalInflows finds the
    // starting date as its current row.
    for (int t = 0; t <= tracerCount; ++t) inflowValue[t][e] = reader.GetValue(t);
}

// Puts the current row of each inflow file into the routed values and then moves the reader on.
// Inflows of other modes are left alone. The file must keep step with the model: a missing,
// repeated or extra date is reported as a mismatch and not searched for.
void routingclass::ReadExternalInflows(SlotRows& routed, std::int64_t year, std::int64_t month, std::int64_t day,
                                       std::int64_t hour) {
    const std::size_t n = static_cast<std::size_t>(subbasinCount);
    for (int e = 1; e <= zlCount; ++e) {
        if (inflowMode[e] != 4) continue;
        TimeSeriesFileBuffer& reader = inflowReaders[e];
        const std::string& fileName = inflowFileName[e];
        // Tested before the date is read, since the NextRow of the previous call may have run past
        // the last row.
        if (!OnDataRow(reader)) {
            Fail("FATAL: error reading from " + fileName + " (or from its buffer) for inflow " +
                     std::to_string(inflowNumber[e]) + "\nreached end of file!",
                 39);
        }
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetRowDate(y, m, d, h);
        if (y < 1000) y += 1900;
        if (y != year || m != month || d != day || h != hour) {
            Fail("FATAL: error comparing dates in " + fileName + ":\n     read: " + DateText(y, m, d, h, ".") +
                     ",\nshould be: " +
                     DateText(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                              static_cast<int>(hour), ".") +
                     ".\n",
                 36);
        }
        const auto valueAt = [&reader](int column) {
            const double value = reader.GetValue(column);
            // Values such as -9999 enter as zero, so a gap in the data neither removes water nor
            // tracer.
            return value <= -9998 ? 0.0 : value;
        };
        // External inflows lie behind the subbasins and are placed by their own number, not by
        // their order in the description: with 10 subbasins, inflow 3 goes to slot 13.
        const std::size_t slot = n + static_cast<std::size_t>(inflowNumber[e]);
        for (int t = 1; t <= tracerCount; ++t) routed[static_cast<std::size_t>(t)][slot] = valueAt(t);
        // Only the flow is converted, with the area of the inflow's own channel; the tracer values
        // are taken as they stand.
        routed[0][slot] = ConvertM3sToMm(valueAt(0), wqtab[olCount + sumtribCount + e].channelArea, timeStep);
        reader.NextRow();
    }
}

// Releases this subbasin's part and logs each step. The counts keep their values while the arrays
// are emptied, so this must not run a second time on the same object.
void routingclass::ReleaseModule() {
    // Taken before anything is released, so the closing words behind the base class's
    // ReleaseModule do not go through the log member.
    DiagnosticsLog& out = *log;
    out << " free memory TG " << tgCode;
    const int channels = olCount + sumtribCount;
    for (int j = 1; j <= ChannelCount(); ++j) {
        WQTableRecord& w = wqtab[j];
        if (inflowHistory != nullptr) {
            const auto release = [&](int slot) {
                // Swapping with an empty vector gives the memory back, which clear() need not do.
                // The rows themselves stay, so the slot numbers of other subbasins in the shared
                // history remain valid.
                for (auto& rows : *inflowHistory) std::vector<double>().swap(rows[static_cast<std::size_t>(slot)]);
            };
            if (j <= channels) ForEachCarriedSubbasin(j, release);
            else release(InletSlot(j));
        }
        if (j <= channels) {
            out << ", OL " << j << " (Subb. " << w.channelCode;
            // Element 0 holds the number of joined codes and the codes follow from 1: {2, 14, 17}
            // logs 14 and 17.
            const int joined = w.joinedCodes.empty() ? 0 : w.joinedCodes[0];
            for (int c = 1; c <= joined; ++c) out << ", " << w.joinedCodes[static_cast<std::size_t>(c)];
            out << ")";
        } else {
            out << ", (only ZL's)";
        }
        // Resetting comes last, because the log text above still needs the channel code and the
        // joined codes.
        w = WQTableRecord{};
    }
    if (zlCount > 0) {
        out << ", --> ZLs...";
        for (int e = 1; e <= zlCount; ++e) {
            out << " " << inflowNumber[e] << ",";
            inflowReaders[e].Close();
        }
        inflowReaders.clear();
    }
    if (alCount > 0) {
        out << ", --> ALs...";
        for (int a = 1; a <= alCount; ++a) {
            // Must come before clear(), which destroys the abstraction together with whatever it
            // still holds.
            abstractions[a].FlushBuffer(1);
            out << " " << abstractionNumber[a] << ",";
        }
        abstractions.clear();
    }
    if (spCount > 0) {
        out << ", --> SPs...";
        for (int r = 1; r <= spCount; ++r) {
            reservoirs[r].FlushBuffer(1);
            out << " " << reservoirNumber[r] << " ";
        }
        reservoirs.clear();
    }
    out << " Rest...";
    wqtab.clear();
    areaShare.clear();
    channelInflow = Grid{};
    outletSum = Grid{};
    inflowValue.clear();
    modelobject::ReleaseModule();
    out << " ok" << "[end-entry]";
}

// The order matters: ReadEntryNumber moves the text behind the number, and ReadParameters is given
// that position to start from. With ChannelCount() 5, entry 6 is abstraction 1.
void routingclass::SetAblaufModus(const std::string&, int entryNumber, DescriptionText& text, int subIntervals,
                                  int startYear, int startMonth, int startDay, int startHour) {
    const int e = entryNumber - ChannelCount();
    const int number = ReadEntryNumber(text, "AL", "abstraction", e);
    abstractionNumber[e] = number;
    SetSubIntervalsWithoutChannels(subIntervals);
    abstractions[e].ReadParameters(number, text.text(), text.position, startYear, startMonth, startDay, startHour);
}

// Reservoirs come last in the description: with ChannelCount() 5 and alCount 2, entry 8 is
// reservoir 1. The parameters are read and checked before the lake is set up from them.
void routingclass::SetSpeicherParams(const std::string& controlFileName, int entryNumber, DescriptionText& text,
                                     int subIntervals) {
    const int e = entryNumber - ChannelCount() - alCount;
    const int number = ReadEntryNumber(text, "SP", "reservoir", e);
    reservoirNumber[e] = number;
    SetSubIntervalsWithoutChannels(subIntervals);
    SP_class& reservoir = reservoirs[e];
    reservoir.ReadParameters(controlFileName, number, text.text(), text.position);
    const std::string entry = "SP " + std::to_string(number) + " of subbasin " + std::to_string(tgCode);
    CheckRange(reservoir.reservoirState[0], "[routing_model]", entry + ", V0", kAtLeast0);
    // dTmin 0 makes no inner step; a shorter one than this would make more than a million per step.
    if (reservoir.dTmin != 0) {
        // The bound is timeStep * 60 divided by the permitted number of steps; a timeStep of 60
        // gives 3600 / 1e6 = 0.0036.
        CheckRange(reservoir.dTmin, "[routing_model]", entry + ", dTmin",
                   Between(timeStep * 60 / kMaxReservoirInnerSteps, std::numeric_limits<double>::infinity()));
    }
    reservoir.InitLake();
    reservoir.OpenOutputFile();
    // The lake starts either from the grids or from the V0 of the description, which is spread
    // over the lake. Both need InitLake to have run.
    if (readGrids != 0) {
        reservoir.InitLakeVolumeFromGrid();
    } else {
        reservoir.DistributeLakeLevel(reservoir.reservoirState[0]);
    }
}

// Searches from the current position for the keyword and returns the number behind it. The entry
// index only serves the message, as the number is free: the second abstraction may be AL 14.
int routingclass::ReadEntryNumber(DescriptionText& text, const char* keyword, const char* kind, int entry) {
    int number = 0;
    if (!text.SkipPast(keyword) || !text.ReadInt(number)) {
        Fail("FATAL: error reading the number of " + std::string(kind) + " " + std::to_string(entry) +
                 " of the routing description of subbasin " + std::to_string(tgCode),
             17);
    }
    return number;
}

void routingclass::SetSubIntervalsWithoutChannels(int subIntervals) {
    // A description of abstractions and reservoirs only still sums sub-intervals.
    if (ChannelCount() != 0 || outletSum) return;
    subIntervalCount = subIntervals;
    outletSum = AllocateMatrix(0, tracerCount, 0, subIntervals);
}

// Only the pointers are kept, so the caller's tables must outlive their use here.
void routingclass::SetMaxIrrigation(std::vector<std::vector<double>>* river,
                                    std::vector<std::vector<double>>* fromReservoirs) {
    maxirrig = river;
    maxirrigFromReservoirs = fromReservoirs;
}

// The given value is a lower limit and comes back unchanged when there are no channels. External
// inflows count too, since their buffers also depend on storageElementCount.
int routingclass::GetMaxStorageElements(int given) const {
    int largest = given;
    for (int c = 1; c <= ChannelCount(); ++c) largest = std::max(largest, wqtab[c].storageElementCount);
    return largest;
}

// A mean weighted by the sizes of the flows, whatever their signs: concentrations 10 and 20 with
// weights -3 and 1 give (30 + 20) / 4 = 12.5. Without absolute values, opposite weights could
// cancel out and leave a zero divisor.
double routingclass::MixConcentrations(double c1, double c2, double w1, double w2) const {
    const double weight = std::fabs(w1) + std::fabs(w2);
    if (weight == 0) return 0;
    return (c1 * std::fabs(w1) + c2 * std::fabs(w2)) / weight;
}

double routingclass::DivideByDifference(double a, double b, double c) const {
    // Only exact equality is caught, which avoids the division by zero; values of b and c that lie
    // close together still give large results. For a = 2, b = 6 and c = 4 the result is 12 / 2 =
    // 6.
    if (b == c) return 0;
    return a * b / (b - c);
}
