#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/zonal_statistic.h"

// Goodness-of-fit sums for the time shifts -10..+10 (index shift + 10). In
// each array zone i (from 1) owns indices 6i..6i+5: the number of pairs n,
// the sum of (routed - observed), the sum of its squares, the number of
// observations m, the sum of the observations and of their squares. The
// observations may be taken less any fixed reference: the variance is the
// same, and exactly 0 for equal observations taken less one of them.
using GoodnessOfFitTable = std::array<std::vector<double>, 21>;

// The routed discharge per subbasin: a zonal statistic without a total
// column, with a second registry entry "observed Runoff" for the observed
// discharges, and goodness-of-fit tables appended at the end of the run.
// The routing model adds its discharges into the zone records directly
// (weight sum + 1, area sum + 1, value sum + discharge).
class routstatistic : public zonalstatistic {
public:
    // As zonalstatistic, with headerValues (index = zone index) written into
    // header line 3 and used as the registry weights.
    routstatistic(int& error, DiagnosticsLog& log, StatisticRegistryEntry* registry, int registryCapacity,
                  const Grid* weightGrid, int weightRows, int weightColumns, std::span<ZoneRecord> zoneTable,
                  std::span<const double> headerValues, int statcode, int precision, std::string& fileName,
                  std::string_view outputDirectory, std::span<const int> outputList);

    // Registers the routed statistic and, when the entry after it is free,
    // the observed block there. Returns the observed entry, or -1 when the
    // statistic is off or the observed block was not registered.
    int WriteHeader(std::string_view title, std::string_view moduleName, StatisticRegistryEntry* registry,
                    int capacity) override;
    void Finish() override;
    // Appends the four tables (R-square and variance measure of the values
    // and of their logarithms) with precision - 1 decimals.
    virtual void WriteGoodnessOfFit(const GoodnessOfFitTable& linear, const GoodnessOfFitTable& logarithm);
    void CompleteStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) override;

    const StatisticRegistryEntry& ObservedBlock() const noexcept { return observedBlock; }

    static constexpr std::string_view kObservedName = "observed Runoff";

protected:
    // Zone indices of the goodness-of-fit columns.
    std::vector<int> FitZones() const;

    std::vector<double> headerValues;
    StatisticRegistryEntry observedBlock;
    std::vector<double> observedValues_;
    std::vector<double> observedSums_;
    std::vector<double> observedWeights_;
    std::vector<std::int64_t> observedCodes_;
    std::string observedName_;
};

