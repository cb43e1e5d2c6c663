/*
 * Computes the value of a land-use series for one cell and day by linear interpolation between
 * sample days, and tells whether the day counts for the balance period. Sample days come from the
 * table, moved by altitude or the cell's start day, or from the cell's linked stack levels. The
 * record's methods check the vector sizes, find the interval around the day and weight the values
 * at its ends; resistances of method 1 use mid-month values instead. LandUseCellDay runs the same
 * steps but keeps the interval for later calls. Table and sample-day failures are logged under one
 * lock, then thrown as int codes.
 */
#include <stdexcept>

#include "framework/diagnostics_log.h"
#include "tables/landuse_record.h"

// Throws a plain int, so a handler must catch int and not std::exception.
void ThrowDayOfYearError() { throw kDayOfYearOutOfRange; }

namespace {

constexpr int kTableValueError = 29;

// Openings of the message for a sample day out of range. CurrentSampleDay picks one by the kind of
// sample day and appends the number.
constexpr const char* kAtStartText =
    "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of ";
constexpr const char* kAfterStartText =
    "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of ";
constexpr const char* kAltitudeText = "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";

// Failures can arise in many cells of a parallel loop at once; one entry at a time.
template <typename Write>
void LogFailure(Write&& write) {
#pragma omp critical(pluvo_diagnostics_log)
    // Callers throw only after this returns, because an exception must not leave an OpenMP
    // critical region. The region's name holds program-wide, so other regions of that name are
    // excluded too.
    write();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Length of month 0..12 in the year (0 is the December before January).
int MonthLength(int month, int year) {
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    // The month must lie in 0..12; MonthlyValue tests its month before it asks for month - 1.
    return LandUseRecord::MonthLengths[month];
}

// Whole days toward zero. Values far outside any calendar (and NaN) saturate,
// so that the range checks refuse them without an overflowing conversion.
long long WholeDays(double value) {
    constexpr double kLimit = 1.0e9;
    // The negated comparison also catches NaN, for which a comparison is false. An ordinary -3.7
    // passes on and becomes -3.
    if (!(value > -kLimit)) return -static_cast<long long>(kLimit);
    if (value >= kLimit) return static_cast<long long>(kLimit);
    return static_cast<long long>(value);
}

// Methods whose sample day TStartFixPoint is the cell's start day and whose next one counts from
// it.
bool HasStartFixPoint(const LandUseRecord& r) { return r.Method == 3 || r.Method == 4 || r.Method == 6; }

// Method 6 is in both groups: with linked stacks it can read the cell's levels, without them it
// relies on the start day.
bool UsesCellSampleDays(const LandUseRecord& r) {
    return (r.Method == 5 || r.Method == 6) && !r.StartTimeStacks.empty();
}

bool IsResistance(LandUseParameter p) {
    return p == LandUseParameter::rsc || p == LandUseParameter::rs_interception ||
           p == LandUseParameter::rs_evaporation;
}

// The reference points into the record, so this must not outlive it.
struct SeriesOfParameter {
    const std::vector<double>& values;
    const char* key;
    // Series that an entry may lack answer like a block entry without the key.
    bool mayBeAbsent;
    // Used only when mayBeAbsent is true and the vector is empty; a filled but short vector still
    // fails in RequireSeries.
    double absentValue;
};

SeriesOfParameter SeriesOf(const LandUseRecord& r, LandUseParameter p) {
    switch (p) {
        case LandUseParameter::rsc: return {r.rsc, "rsc", false, 0};
        case LandUseParameter::rs_interception: return {r.rs_interception, "rs_interception", true, 20};
        case LandUseParameter::rs_evaporation: return {r.rs_evaporation, "rs_evaporation", false, 0};
        case LandUseParameter::Albedo: return {r.Albedo, "Albedo", false, 0};
        case LandUseParameter::SR_StemDiameter: return {r.SR_StemDiameter, "SR_StemDiameter", true, 0.01};
        case LandUseParameter::SR_ResidCovrg: return {r.SR_ResidCovrg, "SR_ResidCovrg", true, 0.01};
        case LandUseParameter::LAI: return {r.LAI, "LAI", false, 0};
        case LandUseParameter::Z0: return {r.Z0, "Z0", false, 0};
        case LandUseParameter::VCF: return {r.VCF, "VCF", false, 0};
        case LandUseParameter::RootDepth: return {r.RootDepth, "RootDepth", false, 0};
    }
    // Reached only by a value outside the enumerators. Without a default in the switch, a compiler
    // can warn about an enumerator that has no case.
    throw std::invalid_argument("unknown land-use parameter");
}

// Element 0 counts too: 4 sample days need 5 elements. RequireSampleDays has to pass first,
// because a negative count converts to a meaningless size.
std::size_t SeriesSize(const LandUseRecord& r) { return static_cast<std::size_t>(r.SampleDayCount) + 1; }

// Without sample days nothing can be interpolated; the table reader lets such entries pass.
void RequireSampleDays(const LandUseRecord& r, DiagnosticsLog& log) {
    if (r.SampleDayCount >= 1 && r.JulDays.size() >= SeriesSize(r)) return;
    LogFailure([&] {
        log << "FATAL: landuse table code " << r.Code
            << ": no sample days (\"JulDays\"), its parameters cannot be interpolated" << "[end-entry]";
    });
    throw kTableValueError;
}

// The size includes element 0: n + 1 for sample-day series, 14 for monthly ones. Surplus elements
// are accepted.
void RequireSeries(const LandUseRecord& r, DiagnosticsLog& log, const std::vector<double>& series,
                   std::size_t size, const char* key) {
    if (series.size() >= size) return;
    LogFailure([&] {
        log << "FATAL: landuse table code " << r.Code << ": parameter \"" << key
            << "\" has fewer values than sample days" << "[end-entry]";
    });
    throw kTableValueError;
}

// The cell of a root-depth interpolation, named when its sample days fail.
struct CellReport {
    int row;
    int column;
    int layer;
    double altitude;
    int dayOfYear;
};

// Without a start fix point or a linked grid the result is -1, the same as a start not yet
// reached. ScanSampleDays stops at such a negative day.
long long CellStartDay(const LandUseRecord& r, int layer, int row, int column) {
    if (!HasStartFixPoint(r) || r.PhenoStartGrids.empty()) return -1;
    return WholeDays(r.PhenoStartGrids.At(layer, row, column));
}

// Sample day i moved to the cell's start day or altitude; 152 outside -1..366.
long long CurrentSampleDay(const LandUseRecord& r, DiagnosticsLog& log, int i, long long startDay,
                           double altitude, const CellReport* report) {
    long long day;
    const char* text;
    if (HasStartFixPoint(r) && i == r.TStartFixPoint) {
        // The cell's start day replaces the table day, and altitude plays no part. If the next
        // sample day has 20 in JulDays, a start day of 110 puts it at 130.
        day = startDay;
        text = kAtStartText;
    } else if (HasStartFixPoint(r) && i == r.TStartFixPoint + 1) {
        // This sample day counts in days after the start.
        day = r.JulDays[i] + startDay;
        text = kAfterStartText;
    } else {
        // There is no shift at 400 m. With JulDays 120 and AltDep 0.05, a cell at 600 m gets 120 +
        // 200 * 0.05 = 130. The shift is cut to whole days before it is added.
        day = r.JulDays[i] + WholeDays((altitude - 400) * r.AltDep[i]);
        text = kAltitudeText;
    }
    // -1 must pass, since it marks a start that is not reached. A value saturated by WholeDays
    // fails here.
    if (day >= -1 && day <= 366) return day;
    LogFailure([&] {
        log << text << day << " for fix point " << i << " (JD should be between 1 and 366)" << "[end-entry]";
        if (report) {
            log << "FATAL: Coordinates: i=" << report->row << ", j=" << report->column << "\nLayer=" << report->layer
                << "\nAltitude=" << report->altitude << "m\nJulday=" << report->dayOfYear
                << "\nLanduse Code=" << r.Code << "\nTStart=" << r.TStart << "[end-entry]";
        }
    });
    throw kSampleDayOutOfRange;
}

// The interval of a day among sample days: index 1..n of the first day not
// before it (or negative), n + 1 after the last one, with the days at both ends.
struct SampleWindow {
    int index;
    long long lowDay;
    long long highDay;
};

// Every sample day is computed (and so checked), also those after the interval.
template <typename DayAt>
SampleWindow ScanSampleDays(int n, long long dayZero, int dayOfYear, DayAt dayAt) {
    // Stays in force if no sample day stops the search. Sample days 100, 200, 300 and day 350 give
    // index 4, low day 300 - 366 = -66 and high day 100.
    SampleWindow window{n + 1, dayZero, 0};
    bool found = false;
    long long previous = dayZero;
    for (int i = 1; i <= n; ++i) {
        const long long day = dayAt(i);
        if (i == 1) window.highDay = day;
        // A day equal to a sample day belongs to the interval ending there: with 100, 200, 300,
        // day 200 gives index 2 and the ends 100 and 200. A negative sample day also ends the
        // search, because the cell has not reached it. The flag keeps later days from replacing
        // the result while the loop goes on checking them.
        if (!found && (dayOfYear <= day || day < 0)) {
            window = {i, previous, day};
            found = true;
        }
        previous = day;
    }
    return window;
}

// RequireSampleDays must have passed, since JulDays is read here without a further check.
SampleWindow ScanCurrentSampleDays(const LandUseRecord& r, DiagnosticsLog& log, int dayOfYear, long long startDay,
                                   double altitude, const CellReport* report) {
    RequireSeries(r, log, r.AltDep, SeriesSize(r), "AltDep");
    const int n = r.SampleDayCount;
    // The last static sample day of the previous year, without altitude shift.
    const long long dayZero = static_cast<long long>(r.JulDays[n]) - 366;
    return ScanSampleDays(n, dayZero, dayOfYear,
                          [&](int i) { return CurrentSampleDay(r, log, i, startDay, altitude, report); });
}

// Linear between the window's ends; after the last sample day the day is seen
// from the following year, between the last and the first sample day.
double InterpolateWindow(const LandUseRecord& r, const std::vector<double>& p, const SampleWindow& w,
                         int dayOfYear, bool hold) {
    // With sample days 100, 200, 300, day 350 becomes -16 in the window -66..100, so the result is
    // 116/166 of p[0] plus 50/166 of p[1]. As p[0] repeats the last value, this leads from the
    // last sample day over to the first.
    const bool wrap = w.index == r.SampleDayCount + 1;
    const int lo = wrap ? 0 : w.index - 1;
    const int hi = wrap ? 1 : w.index;
    const long long day = wrap ? dayOfYear - 366LL : dayOfYear;
    // The value before the phenology start stays until the cell's start day.
    if (hold && (wrap ? 1 : w.index) == r.TStartFixPoint) return p[lo];
    const double delta = static_cast<double>(w.highDay - w.lowDay);
    // Two sample days on the same date would otherwise divide by zero.
    if (delta == 0) return p[lo];
    return p[lo] * static_cast<double>(w.highDay - day) / delta +
           static_cast<double>(day - w.lowDay) / delta * p[hi];
}

struct StageInterval {
    int lo;
    int hi;
};

// q: the cell's stack levels, 1..n its own sample days (0 or below: not reached).
StageInterval CellStageInterval(const double* q, int n, double day) {
    if (day < q[1] || n <= 1 || q[1] <= 0) return {0, 1};
    for (int i = 2;; ++i) {
        // With levels 100, 140, 0, 0 in q[1..4], day 120 gives {1, 2} and day 150 gives {2, 3}:
        // the first unreached level closes the interval. The search ends at n at the latest, so
        // nothing behind the last level is read.
        if (day < q[i]) return {i - 1, i};
        if (i == n) return {n - 1, n};
        if (q[i] <= 0) return {i - 1, i};
    }
}

// Index of the last stage the day has passed on the cell's own sample days.
int LastPassedStage(const double* q, int n, double day) {
    if (day < q[1] || n <= 1 || q[1] <= 0) return 0;
    for (int k = 2;; ++k) {
        // With levels 100, 140, 200, day 150 returns 2, because level 3 is the first one still
        // ahead. An unreached level ends the search in the same way.
        if (day < q[k] || q[k] <= 0 || k == n) return k - 1;
    }
}

double InterpolateStage(const LandUseRecord& r, DiagnosticsLog& log, const std::vector<double>& p,
                        const double* q, StageInterval stage, int dayOfYear, int layer, int row, int column) {
    const double day = dayOfYear;
    const auto [lo, hi] = stage;
    // Without a linked forcing sum the day decides.
    if (r.Method == 5 && !r.ForcingSumGrids.empty()) {
        // Checked only here, because entries that interpolate by day do not need thresholds.
        RequireSeries(r, log, r.ForcingThreshold, SeriesSize(r), "ForcingThreshold");
        // A next threshold of 0 or less leads to the interpolation by days below.
        const double next = r.ForcingThreshold[hi];
        if (next > 0) {
            // The value follows the forcing sum from the threshold in force to the next one.
            const double forcing = r.ForcingSumGrids.At(layer, row, column);
            // q[0] holds the threshold in force, not a day. With 50 in force, 150 next and a
            // forcing sum of 75, the result is 75/100 of p[lo] plus 25/100 of p[hi].
            const double span = next - q[0];
            if (span == 0) return p[lo];
            return p[lo] * (next - forcing) / span + (forcing - q[0]) / span * p[hi];
        }
    }
    const double delta = q[hi] - q[lo];
    if (delta == 0) return p[lo];
    return p[lo] * (q[hi] - day) / delta + (day - q[lo]) / delta * p[hi];
}

double InterpolateCellSampleDays(const LandUseRecord& r, DiagnosticsLog& log, const std::vector<double>& p,
                                 int dayOfYear, int layer, int row, int column) {
    const double* q = r.StartTimeStacks.Levels(layer, row, column);
    return InterpolateStage(r, log, p, q, CellStageInterval(q, r.SampleDayCount, dayOfYear), dayOfYear, layer, row,
                            column);
}

double BalanceValueOnCellSampleDays(const LandUseRecord& r, int dayOfYear, int layer, int row, int column,
                                    bool stopDay) {
    const double* q = r.StartTimeStacks.Levels(layer, row, column);
    const double day = dayOfYear;
    const int start = r.StartVegetationPeriodForBalance;
    const int stop = r.StopVegetationPeriodForBalance;
    const int e = LastPassedStage(q, r.SampleDayCount, day);
    // The comparison with e must come before the level is read: stop is 1000 by default, far
    // beyond the cell's levels, while e stays below the sample day count.
    if (stopDay) return e == stop && day == q[stop] ? day : -1;
    // A stop before the start does not limit the period: with start 3 and stop 1, each stage from
    // 3 on counts.
    return e >= start && (e < stop || stop < start) && day >= q[e] ? day : -1;
}

double BalanceValueInWindow(const LandUseRecord& r, const SampleWindow& w, int dayOfYear, bool stopDay) {
    const int start = r.StartVegetationPeriodForBalance;
    const int stop = r.StopVegetationPeriodForBalance;
    const bool wrap = w.index == r.SampleDayCount + 1;
    const int e = wrap ? 1 : w.index;
    const long long day = wrap ? dayOfYear - 366LL : dayOfYear;
    if (stopDay) return e == stop && w.highDay == day ? static_cast<double>(day) : -1;
    // A positive highDay is met only on the sample day itself. With sample days 100, 200, 300,
    // start 2 and stop 3, day 200 returns 200, while day 201 is already in interval 3 and returns
    // -1. The test for a positive highDay shuts out a start of -1, which later days would
    // otherwise satisfy.
    return e >= start && (e < stop || stop < start) && day >= w.highDay && w.highDay > 0 ? static_cast<double>(day)
                                                                                          : -1;
}

// Single-line resistances: twelve monthly values, linear between mid-months.
double MonthlyValue(const LandUseRecord& r, DiagnosticsLog& log, const SeriesOfParameter& s, int day, int month,
                    int year) {
    // Tested before the series, so a bad month fails with 154 even when an optional series is
    // absent.
    if (month < 1 || month > 12) throw kMonthOutOfRange;
    if (s.values.empty() && s.mayBeAbsent) return s.absentValue;
    // January looks back to element 0 and December ahead to element 13, hence 14 elements.
    RequireSeries(r, log, s.values, 14, s.key);
    const std::vector<double>& v = s.values;
    const int length = MonthLength(month, year);
    // From day 15 on the value runs from this month to the next. For 20 March x is 20, which gives
    // weights of 26/31 for March and 5/31 for April.
    int lo = month;
    int hi = month + 1;
    long long x = day;
    if (day < 15) {
        lo = month - 1;
        hi = month;
        // Before day 15 the count continues from the previous month. For 10 March after a February
        // of 28 days, x = 10 + 28 - 1 = 37, which gives 9/31 for February and 22/31 for March. The
        // weights add up to 1 because the same length divides both.
        x = day + static_cast<long long>(MonthLength(month - 1, year)) - 1;
    }
    return v[lo] * static_cast<double>(length + 15 - x) / length + static_cast<double>(x - 15) / length * v[hi];
}

double ValueOnDate(const LandUseRecord& r, LandUseParameter p, DiagnosticsLog& log, int day, int month, int year,
                   int layer, double altitude, int row, int column) {
    // The monthly rule needs day and month, so it branches off before the date is reduced to a day
    // of the year.
    if (r.Method == 1 && IsResistance(p)) return MonthlyValue(r, log, SeriesOf(r, p), day, month, year);
    return r.InterpolateParameter(p, log, LandUseRecord::GetDayOfYear(day, month, year), layer, row, column,
                                  altitude);
}

}  // namespace

int LandUseRecord::GetDayOfYear(int day, int month, int year) {
    long long dayOfYear = day;
    // 1 March of a leap year gives 1 + 31 + 29 = 61. The bound of 11 keeps the index inside
    // MonthLengths whatever the month.
    for (int m = 1; m < month && m <= 11; ++m) dayOfYear += MonthLength(m, year);
    if (dayOfYear > 366 || dayOfYear < 0) ThrowDayOfYearError();
    return static_cast<int>(dayOfYear);
}

double LandUseRecord::InterpolateParameter(LandUseParameter parameter, DiagnosticsLog& log, int dayOfYear,
                                           int layer, int row, int column, double altitude) const {
    const SeriesOfParameter s = SeriesOf(*this, parameter);
    // Comes before the checks, so an absent optional series answers even in an entry without
    // sample days.
    if (s.values.empty() && s.mayBeAbsent) return s.absentValue;
    RequireSampleDays(*this, log);
    RequireSeries(*this, log, s.values, SeriesSize(*this), s.key);
    // Altitude has no effect on this path, because the levels already are the cell's own sample
    // days.
    if (UsesCellSampleDays(*this)) {
        return InterpolateCellSampleDays(*this, log, s.values, dayOfYear, layer, row, column);
    }
    const CellReport report{row, column, layer, altitude, dayOfYear};
    const SampleWindow window =
        ScanCurrentSampleDays(*this, log, dayOfYear, CellStartDay(*this, layer, row, column), altitude,
                              parameter == LandUseParameter::RootDepth ? &report : nullptr);
    return InterpolateWindow(*this, s.values, window, dayOfYear, HasStartFixPoint(*this));
}

// This and the five getters after it only name the series; ValueOnDate chooses between monthly and
// sample-day values.
double LandUseRecord::GetRscOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                   int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::rsc, log, day, month, year, layer, altitude, row, column);
}

double LandUseRecord::GetRsInterceptionOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                              double altitude, int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::rs_interception, log, day, month, year, layer, altitude, row,
                       column);
}

double LandUseRecord::GetRsEvaporationOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                             double altitude, int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::rs_evaporation, log, day, month, year, layer, altitude, row,
                       column);
}

double LandUseRecord::GetAlbedoOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                      double altitude, int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::Albedo, log, day, month, year, layer, altitude, row, column);
}

double LandUseRecord::GetStemDiameterOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double altitude, int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::SR_StemDiameter, log, day, month, year, layer, altitude, row,
                       column);
}

double LandUseRecord::GetResidueCoverageOnDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                               double altitude, int row, int column) const {
    return ValueOnDate(*this, LandUseParameter::SR_ResidCovrg, log, day, month, year, layer, altitude, row,
                       column);
}

double LandUseRecord::GetNFactorOnDate(DiagnosticsLog& log, int day, int month, int year, int, int) const {
    // Computed first, so a bad date fails with 150 even when the entry has no n-factors.
    const int dayOfYear = GetDayOfYear(day, month, year);
    if (NFactor.empty()) return -1;
    RequireSampleDays(*this, log);
    RequireSeries(*this, log, NFactor, SeriesSize(*this), "n-factor");
    // The table's own sample days: no altitude, no start day, no cell state.
    const SampleWindow window =
        ScanSampleDays(SampleDayCount, JulDays[0], dayOfYear, [&](int i) -> long long { return JulDays[i]; });
    // Nothing is held back here, since no cell start day takes part in the search.
    return InterpolateWindow(*this, NFactor, window, dayOfYear, false);
}

double LandUseRecord::IsInBalancePeriod(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                        double altitude) const {
    if (StartVegetationPeriodForBalance == 0) return 0;
    RequireSampleDays(*this, log);
    if (UsesCellSampleDays(*this)) return BalanceValueOnCellSampleDays(*this, dayOfYear, layer, row, column, false);
    const SampleWindow w =
        ScanCurrentSampleDays(*this, log, dayOfYear, CellStartDay(*this, layer, row, column), altitude, nullptr);
    return BalanceValueInWindow(*this, w, dayOfYear, false);
}

double LandUseRecord::IsBalanceStopDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                       double altitude) const {
    if (StopVegetationPeriodForBalance == 0) return 0;
    RequireSampleDays(*this, log);
    if (UsesCellSampleDays(*this)) return BalanceValueOnCellSampleDays(*this, dayOfYear, layer, row, column, true);
    const SampleWindow w =
        ScanCurrentSampleDays(*this, log, dayOfYear, CellStartDay(*this, layer, row, column), altitude, nullptr);
    return BalanceValueInWindow(*this, w, dayOfYear, true);
}

void LandUseRecord::UpdateSampleDays(DiagnosticsLog& log, int startDay, double altitude,
                                     std::span<int> current) const {
    RequireSampleDays(*this, log);
    RequireSeries(*this, log, AltDep, SeriesSize(*this), "AltDep");
    // Checked before the first write. A sample day out of range throws inside the loop, with the
    // elements before it already written.
    if (current.size() < SeriesSize(*this)) throw std::length_error("sample-day buffer too small");
    for (int i = 1; i <= SampleDayCount; ++i) {
        // The value fits an int, because CurrentSampleDay returns only -1..366.
        current[i] = static_cast<int>(CurrentSampleDay(*this, log, i, startDay, altitude, nullptr));
    }
    current[0] = static_cast<int>(static_cast<long long>(JulDays[SampleDayCount]) - 366);
}

// The start day comes from the caller instead of the linked grid, and the cell's stack levels are
// not consulted.
int LandUseRecord::FindSampleInterval(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude) const {
    RequireSampleDays(*this, log);
    return ScanCurrentSampleDays(*this, log, dayOfYear, startDay, altitude, nullptr).index;
}

// --- LandUseCellDay ---

LandUseCellDay::LandUseCellDay(const LandUseRecord& record, DiagnosticsLog& log, int day, int month, int year,
                               int dayOfYear, int layer, int row, int column, double altitude)
    : record_(record),
      log_(log),
      day_(day),
      month_(month),
      year_(year),
      dayOfYear_(dayOfYear),
      layer_(layer),
      row_(row),
      column_(column),
      altitude_(altitude),
      cellSampleDays_(UsesCellSampleDays(record)) {}

void LandUseCellDay::FindInterval(bool rootDepthReport) {
    if (intervalFound_) return;
    if (cellSampleDays_) {
        // The pointer is kept for later calls, so the linked stacks must stay allocated while this
        // object is in use.
        levels_ = record_.StartTimeStacks.Levels(layer_, row_, column_);
        const StageInterval stage = CellStageInterval(levels_, record_.SampleDayCount, dayOfYear_);
        low_ = stage.lo;
        high_ = stage.hi;
    } else {
        const CellReport report{row_, column_, layer_, altitude_, dayOfYear_};
        const SampleWindow w =
            ScanCurrentSampleDays(record_, log_, dayOfYear_, CellStartDay(record_, layer_, row_, column_), altitude_,
                                  rootDepthReport ? &report : nullptr);
        // Here low_ carries the window index and high_ stays unused; Value and BalanceValue
        // rebuild the SampleWindow from these three members.
        low_ = w.index;
        lowDay_ = w.lowDay;
        highDay_ = w.highDay;
    }
    // Set only after a successful search. When a sample day fails, the exception leaves it false,
    // and the next call searches and logs again.
    intervalFound_ = true;
}

double LandUseCellDay::Value(LandUseParameter parameter) {
    const LandUseRecord& r = record_;
    const SeriesOfParameter s = SeriesOf(r, parameter);
    // Monthly values need no interval, so this comes before the search and the sample-day checks,
    // as in ValueOnDate.
    if (r.Method == 1 && IsResistance(parameter)) return MonthlyValue(r, log_, s, day_, month_, year_);
    if (s.values.empty() && s.mayBeAbsent) return s.absentValue;
    RequireSampleDays(r, log_);
    RequireSeries(r, log_, s.values, SeriesSize(r), s.key);
    // The first series that needs the interval finds it, with the failure
    // report its own interpolation would give.
    FindInterval(parameter == LandUseParameter::RootDepth);
    if (cellSampleDays_) {
        return InterpolateStage(r, log_, s.values, levels_, {low_, high_}, dayOfYear_, layer_, row_, column_);
    }
    return InterpolateWindow(r, s.values, {low_, lowDay_, highDay_}, dayOfYear_, HasStartFixPoint(r));
}

double LandUseCellDay::BalanceValue(bool stopDay) {
    const LandUseRecord& r = record_;
    if ((stopDay ? r.StopVegetationPeriodForBalance : r.StartVegetationPeriodForBalance) == 0) return 0;
    RequireSampleDays(r, log_);
    // This test needs the last passed stage instead of the interval, so it reads the levels itself
    // and stores nothing.
    if (cellSampleDays_) return BalanceValueOnCellSampleDays(r, dayOfYear_, layer_, row_, column_, stopDay);
    // If this call is the first to search, a failure is logged without the cell's coordinates.
    FindInterval(false);
    return BalanceValueInWindow(r, {low_, lowDay_, highDay_}, dayOfYear_, stopDay);
}

double LandUseCellDay::InBalancePeriod() { return BalanceValue(false); }

double LandUseCellDay::BalanceStopDay() { return BalanceValue(true); }
