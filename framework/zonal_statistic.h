#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/file_handle.h"
#include "framework/statistic_registry.h"
#include "framework/zones.h"

class DiagnosticsLog;
class Grid;

// A per-zone time series of a grid, written as a tab-separated table.
// Every step the owner calls ResetSums, AddValue for each cell (or updates
// the zone records directly) and CompleteStep with the step date. Completed
// lines wait in a buffer of about 2 MB and are appended to the file when it
// is full, on FlushBuffer and in Finish.
//
// statcode = mode * 1000 + steps per line; 1000 or less switches the
// statistic off, and then every operation but OpenFile and CloseFile does
// nothing. Modes: 1 total, 2 every zone and total, 3 and 4 the same as sums
// of the step means, 5 and 6 the zones of the output list and total (mean,
// sum), 7 and above the total as a sum.
class zonalstatistic {
public:
    static constexpr std::uint64_t kBufferBytes = 2097152;
    static constexpr int kShortestFormPrecision = 99;  // precision from which values are written "%.6g"

    // zoneTable covers records 0..zone count; the statistic accumulates in it
    // and the caller keeps it alive. The weight grid (the relative cell area,
    // or none) keeps its allocation while the statistic lives: its rows are
    // read through the row array taken here. fileName is made absolute in place.
    // outputList holds the zone codes of the output list in zone-table order.
    // error: 0, or 1 when an output-list code has no zone or memory is short;
    // nothing is thrown. The registry arguments are not used here.
    zonalstatistic(int& error, DiagnosticsLog& log, StatisticRegistryEntry* registry, int registryCapacity,
                   const Grid* weightGrid, int weightRows, int weightColumns, std::span<ZoneRecord> zoneTable,
                   int statcode, int precision, std::string& fileName, std::string_view outputDirectory,
                   std::span<const int> outputList);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // "wt" or "a+"; failure: FATAL entry and throw 15.
    virtual void OpenFile(const char* fileMode);
    // Failure: FATAL entry and throw 16.
    virtual void CloseFile();
    virtual void FlushBuffer();

    // Adds one cell to the sums of its zone. Final, so that calls through a
    // statistic's own type are direct: per-cell loops pay no virtual call.
    virtual void AddValue(int row, int column, int zoneIndex, double value, double weight) final {
        if (static_cast<unsigned>(zoneIndex) >= acceptedZones_) return;
        ZoneRecord& record = zones_[zoneIndex];
        record.areaSum += weight;
        if (weightRows_ != nullptr && static_cast<unsigned>(row - 1) < weightRowCount_ &&
            static_cast<unsigned>(column - 1) < weightColumnCount_) {
            const double cellWeight = weightRows_[row][column];
            if (cellWeight > weightThreshold_) {
                record.areaSum2 += cellWeight * weight;
                record.cellCount += value * cellWeight * weight;
                return;
            }
        }
        record.areaSum2 += weight;
        record.cellCount += weight * value;
    }

    // AddValue with weight 1 for the cells first..last of one row, in column
    // order (zoneOfCell[c - first], rowValues[c]). A run of cells of one zone
    // sums in registers: the same additions in the same order, so the sums
    // are bit-identical to those of AddValue, without its store-to-load chain.
    void AddUnitWeightRow(int row, int first, int last, const int* zoneOfCell, const double* rowValues) {
        const double* const weights =
            weightRows_ != nullptr && static_cast<unsigned>(row - 1) < weightRowCount_ ? weightRows_[row] : nullptr;
        const double threshold = weightThreshold_;
        const unsigned columns = weightColumnCount_;
        int c = first;
        while (c <= last) {
            const int zoneIndex = zoneOfCell[c - first];
            if (static_cast<unsigned>(zoneIndex) >= acceptedZones_) {
                ++c;
                continue;
            }
            ZoneRecord& record = zones_[zoneIndex];
            double areaSum = record.areaSum;
            double areaSum2 = record.areaSum2;
            double valueSum = record.cellCount;
            for (; c <= last && zoneOfCell[c - first] == zoneIndex; ++c) {
                areaSum += 1.0;
                const double cellWeight =
                    weights != nullptr && static_cast<unsigned>(c - 1) < columns ? weights[c] : threshold;
                if (cellWeight > threshold) {
                    areaSum2 += cellWeight;
                    valueSum += rowValues[c] * cellWeight;
                } else {
                    areaSum2 += 1.0;
                    valueSum += rowValues[c];
                }
            }
            record.areaSum = areaSum;
            record.areaSum2 = areaSum2;
            record.cellCount = valueSum;
        }
    }

    virtual void ResetSums();
    virtual void CompleteStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    // Writes the three header lines (the file is created anew) and registers
    // the statistic in the first free entry below capacity. Returns that
    // entry, or -1 when the statistic is off or no entry was free.
    virtual int WriteHeader(std::string_view title, std::string_view moduleName, StatisticRegistryEntry* registry,
                            int capacity);
    // Writes pending lines and releases the buffers; the statistic is off afterwards.
    virtual void Finish();

    bool IsOn() const noexcept { return on_; }
    int Mode() const noexcept { return mode; }
    int StepsPerLine() const noexcept { return stepsPerLine; }
    std::uint64_t LineCapacity() const noexcept { return lineCapacity; }
    std::uint64_t LineCount() const noexcept { return lineCount_; }
    const std::string& FileName() const noexcept { return fileName_; }
    const StatisticRegistryEntry& ExchangeBlock() const noexcept { return exchangeBlock; }

    int initialised = 0;  // 1 after a successful construction

protected:
    struct LineDate {
        std::int64_t year = 0, month = 0, day = 0, hour = 0;
    };
    // Completed lines: a date and `stride` values each, values used from 1.
    struct LineBuffer {
        std::vector<LineDate> dates;
        std::vector<double> values;
        std::size_t stride = 0;
    };

    bool TotalOnly() const noexcept { return mode != 2 && mode != 4 && mode != 5 && mode != 6; }
    bool AllZoneColumns() const noexcept { return mode == 2 || mode == 4; }
    bool ListedZoneColumns() const noexcept { return mode == 5 || mode == 6; }
    // Zone index of every zone column of the header, in column order (from 0).
    std::vector<int> HeaderZones() const;
    // First free entry below capacity, filled with the block; -1 when none.
    static int Register(StatisticRegistryEntry* registry, int capacity, const StatisticRegistryEntry& block);
    void WriteText(std::string_view text);
    void WriteHeaderTitle(std::string_view title, std::string_view moduleName);

    // Pieces of CompleteStep shared with the routing statistic.
    void AddCarriedSums();
    void KeepCarriedSums();
    void ClearCarriedSums();
    void StartLine(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    void AppendColumn(double value);
    // True when the zone's code is the next code of the output list of the current line.
    bool IsNextListedZone(int zoneIndex) const;
    void CloseLine();
    // Fails with kNonFiniteValueCode when a value added in this step (or
    // carried over the steps of the line) is NaN or infinite.
    void CheckFiniteSums(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) const;
    void Release();

    DiagnosticsLog& log;
    std::span<ZoneRecord> zoneTable;
    ZoneRecord* zones_ = nullptr;
    int zoneCount_ = 0;
    LineBuffer lineBuffer;
    StatisticRegistryEntry exchangeBlock;
    std::vector<double> exchangeValues_;
    std::vector<double> exchangeSums_;
    std::vector<double> exchangeWeights_;
    std::vector<std::int64_t> exchangeCodes_;
    std::string nameBuffer_;  // "<title>_submodel:<module>", the registry name
    std::string title_;       // as the header gives them
    std::string moduleName_;
    std::uint64_t lineCapacity = 0;
    std::uint64_t lineCount_ = 0;
    std::uint64_t columnCount_ = 0;  // values in the current line
    const Grid* weightGrid = nullptr;
    double* const* weightRows_ = nullptr;
    unsigned weightRowCount_ = 0;
    unsigned weightColumnCount_ = 0;
    double weightThreshold_ = -9999;
    int precision = 0;
    int mode = 0;
    int stepsPerLine = 0;
    int listedZones_ = 0;
    std::vector<int> outputList_;  // codes, from index 1
    std::string fileName_;
    FileHandle file_;
    int stepCounter = 0;
    std::vector<double> carriedWeights_;  // multi-step sums, records 0..zone count
    std::vector<double> carriedValues_;
    std::vector<double> carriedAreas_;
    std::vector<int> outputListMap;  // zone index of each output-list entry, from index 1
    unsigned acceptedZones_ = 0;     // AddValue takes zone indices below it; 0 while off
    bool on_ = false;
};

// A store beside a flux statistic: its file name carries `tag` before the
// extension ("qg.stat", "_storage_" gives "qg_storage_.stat"), and its code
// writes means where the flux's writes sums, over the same steps per line.
std::string DerivedStatisticName(const std::string& fileName, std::string_view tag);
int StorageStatisticCode(int fluxCode);
