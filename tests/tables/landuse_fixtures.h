#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"
#include "tables/landuse_record.h"

namespace landuse_fixtures {

// A series over the sample days: elements 1..n as given, element 0 = element n.
inline std::vector<double> Series(const std::vector<double>& values) {
    std::vector<double> series{0.0};
    series.insert(series.end(), values.begin(), values.end());
    series[0] = series.back();
    return series;
}

// Sample days 1..n as given, element 0 = last day - 366.
inline std::vector<int> Days(const std::vector<int>& days) {
    std::vector<int> list{0};
    list.insert(list.end(), days.begin(), days.end());
    list[0] = list.back() - 366;
    return list;
}

// A block entry with the given sample days, every series set to `values`
// and no altitude dependence.
inline LandUseRecord BlockEntry(int method, const std::vector<int>& days, const std::vector<double>& values) {
    LandUseRecord r;
    r.Code = 7;
    r.Method = method;
    r.SampleDayCount = static_cast<int>(days.size());
    r.JulDays = Days(days);
    for (auto* series : {&r.rsc, &r.rs_interception, &r.rs_evaporation, &r.Albedo, &r.LAI, &r.Z0, &r.VCF,
                         &r.RootDepth, &r.SR_StemDiameter, &r.SR_ResidCovrg, &r.NFactor}) {
        *series = Series(values);
    }
    r.AltDep.assign(r.JulDays.size(), 0.0);
    r.TStart = -1;
    if (method == 3 || method == 4 || method == 6) {
        r.TStartFixPoint = -1;
        for (int i = 1; i < r.SampleDayCount && r.TStartFixPoint < 0; ++i) {
            if (r.JulDays[i] < 0) r.TStartFixPoint = i;
        }
    }
    return r;
}

// The log with its console captured.
class CapturedLog {
public:
    DiagnosticsLog& log() { return log_; }
    std::string Console() const { return console_.str(); }

private:
    testing_support::TempDir dir_;
    std::ostringstream console_;
    DiagnosticsLog log_{(dir_ / "diag.xml").string(), 4, console_};
};

// One cell (layer 1, row 1, column 1) of a per-layer grid, in the layout the
// settings module hands over.
class OneCellGrid {
public:
    explicit OneCellGrid(double value) { values_[1] = value; }
    OneCellGrid(const OneCellGrid&) = delete;
    OneCellGrid& operator=(const OneCellGrid&) = delete;
    LayerGridLink Link() const { return LayerGridLink(layers_); }
    void Set(double value) { values_[1] = value; }

private:
    double values_[2] = {0, 0};
    const double* rows_[2] = {values_, values_};
    const double* const* layers_[2] = {rows_, rows_};
};

// The stack levels 0.. of one cell (layer 1, row 1, column 1).
class OneCellStack {
public:
    explicit OneCellStack(std::initializer_list<double> levels) : levels_(levels) {}
    OneCellStack(const OneCellStack&) = delete;
    OneCellStack& operator=(const OneCellStack&) = delete;
    LayerStackLink Link() const { return LayerStackLink(layers_); }

private:
    std::vector<double> levels_;
    const double* columns_[2] = {levels_.data(), levels_.data()};
    const double* const* rows_[2] = {columns_, columns_};
    const double* const* const* layers_[2] = {rows_, rows_};
};

}  // namespace landuse_fixtures
