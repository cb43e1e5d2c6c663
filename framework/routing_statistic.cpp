/*
 * Writes the routed discharge per zone as a table and keeps a parallel block of arrays for the
 * observed discharges, laid out column for column like the inherited exchange block. The
 * constructor sizes and links the arrays, WriteHeader registers both blocks and starts the file,
 * CompleteStep adds a line when one is due, and WriteGoodnessOfFit appends its tables from sums
 * the caller supplies. Finish drops the observed data before the base class finishes. While the
 * statistic is off, these calls do nothing.
 */
#include "framework/routing_statistic.h"

#include <new>

#include "framework/diagnostics_log.h"
#include "framework/signals.h"

namespace {

constexpr std::string_view kDashLine = "----------------------\n";

struct FitMeasures {
    double rSquare = 1;
    double varianceMeasure = 1;
};

// n pairs with the sums d1, d2 of the differences and their squares; m
// observations with the sums o1, o2. Measures that cannot be formed are 1.
FitMeasures ComputeFitMeasures(double n, double d1, double d2, double m, double o1, double o2) {
    // Sample variance from running sums: observations 1, 2, 3 give m = 3, o1 = 6, o2 = 14 and (14
    // - 36 / 3) / 2 = 1.
    const double variance = m > 2 ? (o2 - o1 * o1 / m) / (m - 1) : 0.0;
    FitMeasures measures;
    if (n > 2 && variance != 0) {
        if (d2 != 0) measures.rSquare = 1 - (d2 / (n - 1)) / variance;
        // Spread of the differences about their own mean, so a constant offset costs nothing here
        // but lowers rSquare. With variance 1 and three differences of 2, d1 = 6 and d2 = 12:
        // error is 0 and varianceMeasure stays 1, while rSquare is 1 - 6 / 1 = -5.
        const double error = (d2 - d1 * d1 / n) / (n - 1);
        if (error != 0) measures.varianceMeasure = 1 - error / variance;
    }
    return measures;
}

// Indices past the end count as 0, so an empty vector for a shift yields n = 0 and both measures
// print as 1.
double SumAt(const std::vector<double>& sums, std::size_t index) {
    return index < sums.size() ? sums[index] : 0.0;
}

}  // namespace

routstatistic::routstatistic(int& error, DiagnosticsLog& log, StatisticRegistryEntry* registry, int registryCapacity,
                             const Grid* weightGrid, int weightRows, int weightColumns,
                             std::span<ZoneRecord> zoneTable, std::span<const double> headerValues, int statcode,
                             int precision, std::string& fileName, std::string_view outputDirectory,
                             std::span<const int> outputList)
    : zonalstatistic(error, log, registry, registryCapacity, weightGrid, weightRows, weightColumns, zoneTable,
                     statcode, precision, fileName, outputDirectory, outputList) {
    if (error != 0 || !on_) return;
    try {
        // Sized by the zone table, so WriteHeader can index it by zone: missing header values stay
        // 0 and surplus ones are ignored.
        this->headerValues.assign(zoneTable.size(), 0.0);
        for (std::size_t i = 0; i < zoneTable.size() && i < headerValues.size(); ++i) {
            this->headerValues[i] = headerValues[i];
        }
        // The same length as the exchange arrays lets one column index serve both blocks.
        const std::size_t entries = exchangeValues_.size();
        observedValues_.assign(entries, 0.0);
        observedSums_.assign(entries, 0.0);
        observedWeights_.assign(entries, 0.0);
        observedCodes_.assign(entries, 0);
        observedName_ = kObservedName;
    } catch (const std::bad_alloc&) {
        log << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
        Release();
        initialised = 0;
        error = 1;
        return;
    }
    // Zone columns plus one, as for the zonal statistic, so that the
    // external coupling's columns 1 .. count - 1 are the subbasins.
    const std::int64_t columns = mode == 1 || mode == 3 ? 1 : exchangeBlock.columnCount;
    exchangeBlock.columnCount = columns;
    observedBlock.columnCount = columns;
    // The block holds raw pointers into this object's vectors and name. Resizing those vectors or
    // moving the object would leave the block, and a registry copy of it, pointing at the wrong
    // memory.
    observedBlock.values = observedValues_.data();
    observedBlock.sums = observedSums_.data();
    observedBlock.weights = observedWeights_.data();
    observedBlock.name = &observedName_;
    observedBlock.codes = observedCodes_.data();
}

int routstatistic::WriteHeader(std::string_view title, std::string_view moduleName, StatisticRegistryEntry* registry,
                               int capacity) {
    if (!on_) return -1;
    IgnoreCtrlC();
    OpenFile("wt");
    int observedIndex = -1;
    const int routedIndex = Register(registry, capacity, exchangeBlock);
    // The observed block goes only directly after the routed one. With capacity 10 and routedIndex
    // 9 there is no next entry, so the result stays -1.
    if (routedIndex >= 0 && routedIndex + 1 < capacity && registry[routedIndex + 1].values == nullptr &&
        observedBlock.values != nullptr) {
        registry[routedIndex + 1] = observedBlock;
        observedIndex = routedIndex + 1;
    }
    const std::vector<int> zones = HeaderZones();

    WriteText("YY\tMM\tDD\tHH");
    // Column c belongs to zone zones[c - 1]; element 0 of the arrays is left alone. The weight
    // loop below uses the same order, so codes and weights line up in the file and in both blocks.
    for (std::size_t c = 1; c <= zones.size(); ++c) {
        const double code = zones_[zones[c - 1]].code;
        std::fprintf(file_.get(), "\t\"%.0f\"", code);
        exchangeValues_[c] = 0;
        exchangeCodes_[c] = static_cast<std::int64_t>(code);
        observedValues_[c] = 0;
        observedCodes_[c] = static_cast<std::int64_t>(code);
    }
    WriteText("\n");

    WriteHeaderTitle(title, moduleName);

    WriteText("--\t--\t--\t--");
    for (std::size_t c = 1; c <= zones.size(); ++c) {
        const double weight = headerValues[static_cast<std::size_t>(zones[c - 1])];
        std::fprintf(file_.get(), "\t%.7f", weight);
        exchangeWeights_[c] = weight;
        observedWeights_[c] = weight;
    }
    WriteText("\n");

    CloseFile();
    RestoreDefaultCtrlC();
    return observedIndex;
}

void routstatistic::CompleteStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    if (!on_) return;
    // Runs before the carried sums are added and before the early returns, so steps that print no
    // line are checked too.
    CheckFiniteSums(year, month, day, hour);
    const bool due = stepCounter == stepsPerLine;
    if (stepsPerLine >= 2) {
        // Also done on the step that is due, so that its line includes what earlier steps carried.
        // With stepsPerLine 24, a step whose stepCounter is not 24 stores the sums again and
        // returns.
        AddCarriedSums();
        if (!due) {
            KeepCarriedSums();
            return;
        }
    } else if (!due) {
        return;
    }
    StartLine(year, month, day, hour);
    observedBlock.year = year;
    observedBlock.month = month;
    observedBlock.day = day;
    observedBlock.hour = hour;
    if (!TotalOnly()) {
        for (int i = 1; i <= zoneCount_; ++i) {
            const ZoneRecord& record = zones_[i];
            const double weightSum = record.areaSum;
            const double areaSum = record.areaSum2;
            // Mathematically cellCount / areaSum2: 12, 3 and 3 give (12 / 3) * (3 / 3) = 4.
            // Merging the two quotients into one could change the rounding. A sum that is not
            // positive gives 0 instead of a division by zero.
            const double value =
                weightSum > 0 && areaSum > 0 ? (record.cellCount / weightSum) * (weightSum / areaSum) : 0.0;
            if (AllZoneColumns() || IsNextListedZone(i)) AppendColumn(value);
        }
    }
    CloseLine();
}

std::vector<int> routstatistic::FitZones() const {
    std::vector<int> zones;
    if (AllZoneColumns()) {
        for (int i = 1; i <= zoneCount_; ++i) zones.push_back(i);
    } else if (ListedZoneColumns()) {
        // A zone is printed when it is the next entry of the output-list map.
        std::size_t next = 1;
        // Works only for a map in rising zone order, read from index 1. Entries 2, 5 select both
        // zones; with 5, 2 the loop has already passed zone 2 when it becomes the next entry, so
        // only 5 is selected.
        for (int i = 1; i <= zoneCount_; ++i) {
            if (next <= static_cast<std::size_t>(listedZones_) && outputListMap[next] == i) {
                zones.push_back(i);
                ++next;
            }
        }
    }
    return zones;
}

void routstatistic::WriteGoodnessOfFit(const GoodnessOfFitTable& linear, const GoodnessOfFitTable& logarithm) {
    if (!on_) return;
    // Comes before the file is opened for appending, so that buffered step lines stand ahead of
    // the tables.
    FlushBuffer();
    IgnoreCtrlC();
    OpenFile("a+");
    struct TableText {
        const char* label;
        const char* zeroShiftLabel;
        const GoodnessOfFitTable& sums;
        bool rSquare;
    };
    // Each set of sums serves two tables, and the flag picks which of the two measures is printed.
    const TableText tables[] = {
        {"lin. R-square", "LIN. R-SQUARE", linear, true},
        {"log. R-square", "LOG. R-SQUARE", logarithm, true},
        {"coeff.var.lin", "COEFF.VAR.LIN", linear, false},
        {"coeff.var.log", "COEFF.VAR.LOG", logarithm, false},
    };
    const std::vector<int> zones = FitZones();
    for (const TableText& table : tables) {
        WriteText(kDashLine);
        // Index s stands for the shift s - 10, so s = 10 is the unshifted row, set apart by its
        // capital label.
        for (int s = 0; s <= 20; ++s) {
            std::fprintf(file_.get(), "%s\t%d", s == 10 ? table.zeroShiftLabel : table.label, s - 10);
            const std::vector<double>& sums = table.sums[static_cast<std::size_t>(s)];
            for (const int zone : zones) {
                // Six sums per zone: zone 3 reads indices 18 to 23.
                const std::size_t at = 6 * static_cast<std::size_t>(zone);
                const FitMeasures measures = ComputeFitMeasures(SumAt(sums, at), SumAt(sums, at + 1),
                                                                SumAt(sums, at + 2), SumAt(sums, at + 3),
                                                                SumAt(sums, at + 4), SumAt(sums, at + 5));
                std::fprintf(file_.get(), "\t%.*f", precision - 1,
                             table.rSquare ? measures.rSquare : measures.varianceMeasure);
            }
            WriteText("\n");
        }
    }
    WriteText(kDashLine);
    CloseFile();
    RestoreDefaultCtrlC();
}

void routstatistic::Finish() {
    if (!on_) return;
    // Cleared before the vectors, so the block does not keep pointers to storage they have
    // released.
    observedBlock = StatisticRegistryEntry();
    observedValues_ = {};
    observedSums_ = {};
    observedWeights_ = {};
    observedCodes_ = {};
    observedName_ = {};
    zonalstatistic::Finish();
}
