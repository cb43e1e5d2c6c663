/*
 * Turns cell values summed per zone into a time series of zone means or sums and appends it to a
 * text table. The constructor decodes statcode, resolves the output list and sizes the buffers;
 * WriteHeader then creates the file. Within a step ResetSums comes first, then the additions into
 * the shared zone records, then CompleteStep, which builds a line once enough steps are counted.
 * Lines over several steps park their running sums in the carried vectors, because ResetSums
 * clears the records. FlushBuffer and Finish move the buffered lines to disk.
 */
#include "framework/zonal_statistic.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/non_finite.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

// The registry name lives in a 1200-byte buffer elsewhere in the model.
constexpr std::size_t kMaxRegistryNameLength = 1199;

// A value takes 8 bytes and the four date fields 32. Ten zones and the total give 8 * 11 + 32 =
// 120 bytes, so 2097152 / 120 = 17476 lines. The lower bound of 1 covers a line wider than the
// buffer, which CloseLine then flushes at once.
std::uint64_t LinesInBuffer(std::uint64_t valuesPerLine) {
    return std::max<std::uint64_t>(1, zonalstatistic::kBufferBytes / (8 * valuesPerLine + 32));
}

}  // namespace

// Failures come back in error. on_ is set only at the very end, so after an early return the
// methods that test it do nothing.
zonalstatistic::zonalstatistic(int& error, DiagnosticsLog& log, StatisticRegistryEntry*, int, const Grid* weightGrid,
                               int weightRows, int weightColumns, std::span<ZoneRecord> zoneTable, int statcode,
                               int precision, std::string& fileName, std::string_view outputDirectory,
                               std::span<const int> outputList)
    : log(log),
      zoneTable(zoneTable),
      zones_(zoneTable.data()),
      zoneCount_(zoneTable.empty() ? 0 : static_cast<int>(zoneTable.size()) - 1),
      weightGrid(weightGrid),
      precision(precision) {
    error = 0;
    fileName_ = fileName;
    if (statcode <= 1000) {
        initialised = 1;
        return;
    }
    // Code 5024 gives mode 5 and 24 steps per line.
    mode = statcode / 1000;
    stepsPerLine = statcode % 1000;
    // The cap keeps zones_[j] inside the table in the search below, even when the list is longer
    // than the table.
    listedZones_ = std::min(zoneCount_, static_cast<int>(outputList.size()));
    try {
        if (zoneTable.empty()) {
            log << "FATAL: no zone table given for the statistic " << fileName << "[end-entry]";
            error = 1;
            return;
        }
        PrefixRelativePath(outputDirectory, fileName, log);
        fileName_ = fileName;

        // Element 0 is a filler, so that IsNextListedZone can use columnCount_ + 1 as the index of
        // the next code.
        outputList_.assign(outputList.size() + 1, 0);
        std::copy(outputList.begin(), outputList.end(), outputList_.begin() + 1);
        outputListMap.assign(outputList.size() + 1, 0);
        const auto codeOf = [this](int zone) { return static_cast<int>(zones_[zone].code); };
        // List and table share one order, so the j-th listed code cannot stand before record j and
        // the search only goes up from there. With zone codes 1, 2, 5, 7 and the list 2, 7, entry
        // 1 maps to zone 2, and entry 2 passes zones 2 and 3 to reach zone 4.
        for (int j = 1; j <= listedZones_; ++j) {
            const int code = outputList_[static_cast<std::size_t>(j)];
            int zone = j;
            if (codeOf(zone) != code) {
                for (zone = j + 1; zone <= zoneCount_ && codeOf(zone) != code; ++zone) {
                }
            }
            if (zone > zoneCount_) {
                log << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                    << code << ")" << "[end-entry]";
                error = 1;
                return;
            }
            outputListMap[static_cast<std::size_t>(j)] = zone;
        }

        const std::uint64_t zoneColumns = mode == 1 || mode == 3 ? 0
                                          : AllZoneColumns()     ? static_cast<std::uint64_t>(zoneCount_)
                                                                 : static_cast<std::uint64_t>(listedZones_);
        // Index 0 of a line stays unused: ten zone columns need a stride of 12, with the zones at
        // 1..10 and the total at 11.
        lineBuffer.stride = zoneColumns + 2;
        // Modes 1 and 3 size their lines for two values, the others for the zone columns and the total.
        lineCapacity = LinesInBuffer(mode == 1 || mode == 3 ? 2 : zoneColumns + 1);
        // Lines are taken from the reserve as they complete, so the pages of a
        // buffer that never fills are never touched.
        lineBuffer.dates.reserve(lineCapacity);
        lineBuffer.values.reserve(lineCapacity * lineBuffer.stride);
        exchangeValues_.assign(lineBuffer.stride, 0.0);
        exchangeSums_.assign(lineBuffer.stride, 0.0);
        exchangeWeights_.assign(lineBuffer.stride, 0.0);
        exchangeCodes_.assign(lineBuffer.stride, 0);
        nameBuffer_.reserve(kMaxRegistryNameLength);
        // CompleteStep and CloseLine test the same condition before they touch these vectors,
        // which stay empty for single-step lines.
        if (stepsPerLine >= 2) {
            carriedWeights_.assign(zoneTable.size(), 0.0);
            carriedValues_.assign(zoneTable.size(), 0.0);
            carriedAreas_.assign(zoneTable.size(), 0.0);
        }
    } catch (const std::bad_alloc&) {
        log << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
        Release();
        error = 1;
        return;
    } catch (int) {
        // An output name beyond 1200 characters; PrefixRelativePath has logged it.
        error = 1;
        return;
    }

    // The total-only modes 1 and 3 announce two columns although they fill one.
    exchangeBlock.columnCount = mode == 1 || mode == 3 ? 2 : static_cast<std::int64_t>(lineBuffer.stride) - 1;
    // The block holds addresses of this object's buffers, and WriteHeader copies them into the
    // registry. The vectors must therefore not be resized while the statistic is on.
    exchangeBlock.values = exchangeValues_.data();
    exchangeBlock.sums = exchangeSums_.data();
    exchangeBlock.weights = exchangeWeights_.data();
    exchangeBlock.name = &nameBuffer_;
    exchangeBlock.codes = exchangeCodes_.data();

    ClearZoneSums(zoneTable);

    if (weightGrid != nullptr && *weightGrid) {
        // Counts beyond the allocation would read outside the grid.
        weightRows_ = weightGrid->rows();
        // Kept unsigned so that AddValue needs one comparison per index: row 0 makes row - 1 wrap
        // to a huge number, which fails the test just as a row past the end does.
        weightRowCount_ = static_cast<unsigned>(std::clamp(weightRows, 0, weightGrid->LastRow()));
        weightColumnCount_ = static_cast<unsigned>(std::clamp(weightColumns, 0, weightGrid->LastColumn()));
    }
    // Zone indices 0..zoneCount_ pass, and a negative one wraps and is refused. Record 0 may
    // collect values, but CompleteStep starts at record 1 and leaves them out of the columns and
    // the total.
    acceptedZones_ = static_cast<unsigned>(zoneCount_) + 1;
    on_ = true;
    initialised = 1;
}

zonalstatistic::~zonalstatistic() = default;

void zonalstatistic::OpenFile(const char* fileMode) {
    file_.reset(std::fopen(fileName_.c_str(), fileMode));
    if (!file_) {
        log << "FATAL: error opening \n" << fileName_ << "[end-entry]";
        throw 15;
    }
}

void zonalstatistic::CloseFile() {
    if (!file_) return;
    // The handle gives up the pointer before fclose, so a failed close is not repeated later. The
    // result matters because fclose writes out what the stream still holds.
    if (std::fclose(file_.release()) != 0) {
        log << "FATAL: cannot close " << fileName_ << "[end-entry]";
        throw 16;
    }
}

void zonalstatistic::WriteText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file_.get());
}

// Formats the buffered lines into one text and appends it in a single write. The lines are dropped
// only after the append has succeeded; a failure throws 15 with them still in the buffer.
void zonalstatistic::FlushBuffer() {
    if (!on_ || lineCount_ == 0) return;
    IgnoreCtrlC();
    const bool quiet = BufferWritesAreQuiet();
    if (!quiet) log << "write " << fileName_;
    BufferText text;
    const bool shortest = precision >= kShortestFormPrecision;
    for (std::uint64_t line = 0; line < lineCount_; ++line) {
        const LineDate& date = lineBuffer.dates[line];
        text.Printf("%2lld\t%2lld\t%2lld\t%2lld", static_cast<long long>(date.year),
                    static_cast<long long>(date.month), static_cast<long long>(date.day),
                    static_cast<long long>(date.hour));
        const double* values = lineBuffer.values.data() + line * lineBuffer.stride;
        // columnCount_ is left over from the last line and stands for all buffered lines, so they
        // must have been filled to the same width.
        for (std::uint64_t k = 1; k <= columnCount_; ++k) {
            if (shortest) {
                text.Printf("\t%.6g", values[k]);
            } else {
                text.Printf("\t%.*f", precision, values[k]);
            }
        }
        text.Put('\n');
    }
    if (!AppendInOneWrite(fileName_, text.Text())) {
        log << "FATAL: error opening \n" << fileName_ << "[end-entry]";
        throw 15;
    }
    if (!quiet) {
        log << "(" << (8 * columnCount_ + 32) * lineCount_ << " of " << kBufferBytes << " buffer-bytes)"
            << "[end-entry]";
    }
    ArmCtrlCHandler();
    lineCount_ = 0;
    columnCount_ = 0;
    // clear keeps the reserved memory, so the next lines are stored without a new allocation.
    lineBuffer.dates.clear();
    lineBuffer.values.clear();
}

// Must run exactly once per step, before values are added: it advances the counter that
// CompleteStep compares with stepsPerLine for equality, and a counter that has run past that
// number no longer matches.
void zonalstatistic::ResetSums() {
    if (!on_) return;
    ++stepCounter;
    ClearZoneSums(zoneTable);
}

// Take two steps with value sum 10 and area 5 each. Mode 1 divides 20 by 10 and gives the mean 2;
// mode 3 divides 20 by the last step's area 5 and gives 4, the sum of the step means. The latter
// holds as long as a zone's area is the same in each step.
void zonalstatistic::AddCarriedSums() {
    // Means over the line (modes 1, 2, 5) carry all sums; sums of step means only the values.
    const bool carryAll = mode == 1 || mode == 2 || mode == 5;
    for (std::size_t i = 0; i < zoneTable.size(); ++i) {
        ZoneRecord& record = zoneTable[i];
        record.cellCount += carriedValues_[i];
        if (carryAll) {
            record.areaSum += carriedWeights_[i];
            record.areaSum2 += carriedAreas_[i];
        }
    }
}

// Copies rather than adds, because AddCarriedSums has already put the earlier steps into the
// records.
void zonalstatistic::KeepCarriedSums() {
    for (std::size_t i = 0; i < zoneTable.size(); ++i) {
        carriedWeights_[i] = zoneTable[i].areaSum;
        carriedValues_[i] = zoneTable[i].cellCount;
        carriedAreas_[i] = zoneTable[i].areaSum2;
    }
}

void zonalstatistic::ClearCarriedSums() {
    std::fill(carriedWeights_.begin(), carriedWeights_.end(), 0.0);
    std::fill(carriedValues_.begin(), carriedValues_.end(), 0.0);
    std::fill(carriedAreas_.begin(), carriedAreas_.end(), 0.0);
}

void zonalstatistic::StartLine(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    lineBuffer.dates.push_back({year, month, day, hour});
    lineBuffer.values.resize(lineBuffer.values.size() + lineBuffer.stride, 0.0);
    ++lineCount_;
    exchangeBlock.year = year;
    exchangeBlock.month = month;
    exchangeBlock.day = day;
    exchangeBlock.hour = hour;
    columnCount_ = 0;
}

// Needs a preceding StartLine, which sets the line and restarts the columns at 0. With stride 5,
// the first column of the second line goes to index 1 * 5 + 1 = 6.
void zonalstatistic::AppendColumn(double value) {
    ++columnCount_;
    lineBuffer.values[(lineCount_ - 1) * lineBuffer.stride + columnCount_] = value;
    exchangeValues_[columnCount_] = value;
}

// columnCount_ serves as the cursor into the output list and moves on with each AppendColumn. This
// works only while zones are visited in the order of the list; the first test stops the read once
// the list is used up.
bool zonalstatistic::IsNextListedZone(int zoneIndex) const {
    return columnCount_ < static_cast<std::uint64_t>(listedZones_) &&
           static_cast<int>(zones_[zoneIndex].code) == outputList_[columnCount_ + 1];
}

void zonalstatistic::CloseLine() {
    if (stepsPerLine >= 2) ClearCarriedSums();
    stepCounter = 0;
    if (lineCount_ >= lineCapacity) FlushBuffer();
}

void zonalstatistic::CheckFiniteSums(std::int64_t year, std::int64_t month, std::int64_t day,
                                     std::int64_t hour) const {
    // NaN and infinity reach the sums from any value of the step.
    double sums = 0;
    // One pass over the plain sum settles the normal case. If finite zone sums merely overflow
    // when added together, the loop below finds no culprit and the step goes on.
    for (int i = 1; i <= zoneCount_; ++i) sums += zones_[i].cellCount + zones_[i].areaSum2;
    if (std::isfinite(sums)) return;
    for (int i = 1; i <= zoneCount_; ++i) {
        const ZoneRecord& record = zones_[i];
        const double value = std::isfinite(record.cellCount) ? record.areaSum2 : record.cellCount;
        if (std::isfinite(value)) continue;
        FailNonFinite(log, moduleName_.empty() ? "(unknown)" : moduleName_,
                      "statistic " + (title_.empty() ? fileName_ : title_),
                      "subbasin " + std::to_string(static_cast<long long>(record.code)), value, hour, day, month,
                      year);
    }
}

void zonalstatistic::CompleteStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    if (!on_) return;
    if (stepsPerLine >= 2) AddCarriedSums();
    CheckFiniteSums(year, month, day, hour);
    // ResetSums has already counted the current step, so with 24 steps per line the 24th call
    // finds the line due.
    const bool due = stepCounter == stepsPerLine;
    if (due) {
        StartLine(year, month, day, hour);
        if (!TotalOnly()) {
            for (int i = 1; i <= zoneCount_; ++i) {
                const ZoneRecord& record = zones_[i];
                // A zone without area (all cell weights 0) is 0, not a division by zero.
                const double value = record.areaSum2 > 0 ? record.cellCount / record.areaSum2 : 0.0;
                if (AllZoneColumns() || IsNextListedZone(i)) AppendColumn(value);
            }
        }
    }
    // The total weights zones by area and is not the mean of the zone columns. Sums 10 and 6 over
    // areas 5 and 1 give columns 2 and 6, but a total of 16 / 6 = 2.67.
    double valueSum = 0;
    double areaSum = 0;
    for (int i = 1; i <= zoneCount_; ++i) {
        valueSum += zones_[i].cellCount;
        areaSum += zones_[i].areaSum2;
    }
    const double total = areaSum > 0 ? valueSum / areaSum : 0.0;
    // Must come before CloseLine, which clears the carried sums; the other way round, the finished
    // line would leak into the next one.
    if (stepsPerLine >= 2) KeepCarriedSums();
    if (due) {
        AppendColumn(total);
        CloseLine();
    }
}

// The order must match the one in which CompleteStep appends columns. Total-only modes return an
// empty list, which leaves just the total column.
std::vector<int> zonalstatistic::HeaderZones() const {
    std::vector<int> zones;
    if (AllZoneColumns()) {
        for (int i = 1; i <= zoneCount_; ++i) zones.push_back(i);
    } else if (ListedZoneColumns()) {
        for (int j = 1; j <= listedZones_; ++j) zones.push_back(outputListMap[static_cast<std::size_t>(j)]);
    }
    return zones;
}

// A null values pointer marks an entry as free, which is why a block without values is refused:
// its entry would still look free.
int zonalstatistic::Register(StatisticRegistryEntry* registry, int capacity, const StatisticRegistryEntry& block) {
    if (registry == nullptr || block.values == nullptr) return -1;
    int i = 0;
    while (i < capacity && registry[i].values != nullptr) ++i;
    if (i >= capacity) return -1;
    registry[i] = block;
    return i;
}

void zonalstatistic::WriteHeaderTitle(std::string_view title, std::string_view moduleName) {
    title_.assign(title);
    moduleName_.assign(moduleName);
    nameBuffer_.assign(title);
    nameBuffer_ += "_submodel:";
    nameBuffer_ += moduleName;
    WriteText(nameBuffer_);
    WriteText("\n");
    // The file gets the full name; only the copy that the registry sees is cut.
    if (nameBuffer_.size() > kMaxRegistryNameLength) nameBuffer_.resize(kMaxRegistryNameLength);
}

int zonalstatistic::WriteHeader(std::string_view title, std::string_view moduleName, StatisticRegistryEntry* registry,
                                int capacity) {
    if (!on_) return -1;
    IgnoreCtrlC();
    OpenFile("wt");
    const int index = Register(registry, capacity, exchangeBlock);
    const std::vector<int> zones = HeaderZones();

    WriteText("YY\tMM\tDD\tHH");
    for (std::size_t c = 1; c <= zones.size(); ++c) {
        const ZoneRecord& record = zones_[zones[c - 1]];
        std::fprintf(file_.get(), "\t\"%.0f\"", record.code);
        exchangeValues_[c] = 0;
        exchangeSums_[c] = 0;
        exchangeCodes_[c] = static_cast<std::int64_t>(record.code);
    }
    WriteText("\ttot_average\n");

    WriteHeaderTitle(title, moduleName);

    WriteText("--\t--\t--\t--");
    for (std::size_t c = 1; c <= zones.size(); ++c) {
        const ZoneRecord& record = zones_[zones[c - 1]];
        std::fprintf(file_.get(), "\t%.7f", record.areaFraction);
        exchangeWeights_[c] = record.areaFraction;
    }
    // The total follows the last zone column, or takes column 1 when there are none. Code 0 and
    // weight 1 set it apart from the zones.
    const std::size_t total = zones.size() + 1;
    exchangeValues_[total] = 0;
    exchangeSums_[total] = 0;
    exchangeCodes_[total] = 0;
    exchangeWeights_[total] = 1.0;
    WriteText("\t1.0000\n");

    CloseFile();
    RestoreDefaultCtrlC();
    return index;
}

// Assigning empty objects gives the memory back, which clear would not do. acceptedZones_ = 0
// makes AddValue ignore further cells.
void zonalstatistic::Release() {
    lineBuffer = LineBuffer();
    exchangeValues_ = {};
    exchangeSums_ = {};
    exchangeWeights_ = {};
    exchangeCodes_ = {};
    nameBuffer_ = {};
    outputListMap = {};
    outputList_ = {};
    carriedWeights_ = {};
    carriedValues_ = {};
    carriedAreas_ = {};
    lineCount_ = 0;
    columnCount_ = 0;
    acceptedZones_ = 0;
    on_ = false;
}

void zonalstatistic::Finish() {
    if (!on_) return;
    if (lineCount_ > 0 && initialised) FlushBuffer();
    Release();
}

// Only the last dot counts: "a.b.stat" with "_s" gives "a.b_s.stat". A name without a dot gets the
// tag at its end.
std::string DerivedStatisticName(const std::string& fileName, std::string_view tag) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return fileName + std::string(tag);
    return fileName.substr(0, dot) + std::string(tag) + fileName.substr(dot);
}

// Sum modes turn into their mean counterparts: 3024 gives 1024, 4024 gives 2024, 6024 gives 5024
// and 7024 gives 1024. Codes of modes 1, 2 and 5 and switched-off codes come back unchanged.
int StorageStatisticCode(int fluxCode) {
    if (fluxCode <= 1000) return fluxCode;
    const int mode = fluxCode / 1000;
    const int mean = mode == 3 ? 1 : mode == 4 ? 2 : mode == 6 ? 5 : mode >= 7 ? 1 : mode;
    return mean * 1000 + fluxCode % 1000;
}
