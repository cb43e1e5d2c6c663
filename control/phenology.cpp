/*
 * Advances the phenology of the active grid cells by one day, layer by layer.
 * UpdateDynamicPhenology looks up the land-use record of a cell and layer, binds the cell's grid
 * values in a PhenologyCell and passes it to the update function chosen by the record's method
 * number. The state stays in the grids between calls, and the resets depend on equality with a
 * given day, so the days must be run in sequence without gaps.
 */
#include <cmath>

#include "control/defltuzr.h"
#include "framework/memory_grid.h"

namespace {

// Daily forcing above a base temperature; nothing at or below it.
double SigmoidForcing(double temperature, double base) {
    // Logistic curve with its midpoint 18.4 above the base, where it gives 14.2, half of its
    // maximum. Just above the base it already gives about 0.91, so the value jumps there from
    // zero.
    return temperature > base ? 28.4 / (1 + std::exp(-0.185 * (temperature - base - 18.4))) : 0.0;
}

double LinearForcing(double temperature, double base) { return temperature > base ? temperature - base : 0.0; }

// Chilling unit of the triangular model: rising from offset1 to the base,
// falling from the base to offset2.
double ChillingUnit(double t, double offset1, double base, double offset2) {
    // Leaving at both offsets also keeps the divisors below from being zero. With offsets -3 and
    // 11 and base 5, temperatures 1 and 8 both give 0.5.
    if (t <= offset1 || t >= offset2) return 0;
    if (t <= base) return (t - offset1) / (base - offset1);
    return (t - offset2) / (base - offset2);
}

// What one cell and layer of the phenology reads and writes.
struct PhenologyCell {
    // The references and pointers lead into the grids, so an assignment in an update function
    // changes the stored state directly.
    double& forcingSum;
    double& phenoStart;
    double& chillingSum;
    double& forcingThreshold;
    double* levels;  // MultipleStartTimes levels 0..top, null without stacks
    int top;         // top level of the stack
    double* leafFallStart;  // StartDayOfLeaveFall, null without the grid
    double temperature;
    double movingMean;
    double* coldDays;  // level 0 of the TemperatureMOVAVG7 stack, null without it
    double stress;     // the stress factor s of the cell
};

// The forcing amount weighted by the cell's dryness when the entry asks for it.
double Weighted(const LandUseRecord& e, const PhenologyCell& cell, double forcing) {
    return e.StressFactorDynPhen > 0 ? forcing * (1 + cell.stress * e.StressFactorDynPhen) : forcing;
}

// The first sample whose day has not passed yet, or the last valid one.
int CurrentSample(const double* m, int top, int day, double nodata) {
    // Level 0 is no sample. With 100, 150 and -1 in levels 1 to 3, day 120 gives 2 and day 160
    // gives 3, provided -1 lies above nodata + 1.
    int i = 1;
    while (i < top && day > m[i] && m[i] > 0 && m[i + 1] > nodata + 1) ++i;
    return i;
}

void UpdateMethod1(const LandUseRecord& e, PhenologyCell& cell, int day) {
    // A negative start day means not started yet, so the summing ends once a day is recorded and
    // resumes after the reset.
    if (cell.phenoStart < 0 && day >= e.DP1_t1_dorm) {
        cell.forcingSum += Weighted(e, cell, SigmoidForcing(cell.temperature, e.DP1_T_Bf));
        if (cell.forcingSum > e.FStar) cell.phenoStart = day;
    }
    // Follows the summing, so forcing added earlier on the reset day is discarded too.
    if (day == e.JDReset_TStart) {
        cell.forcingSum = 0;
        cell.phenoStart = -1;
        if (cell.leafFallStart) *cell.leafFallStart = 0;
        if (cell.levels) {
            for (int j = 1; j <= e.SampleDayCount && j <= cell.top; ++j) cell.levels[j] = e.JulDays[j];
        }
    }
}

// The chilling of the dormancy season sets the forcing threshold of the next one. With t0 = 305
// and t1 = 32, day 304 clears the chilling sum, days 305 to 31 fill it, day 31 fixes the threshold
// and forcing counts from day 32.
void UpdateMethod2(const LandUseRecord& e, PhenologyCell& cell, int day) {
    const int t0 = e.DP2_t0_dorm;
    const int t1 = e.DP2_t1_dorm;
    if (cell.phenoStart < 0 && day >= t1) {
        cell.forcingSum += Weighted(e, cell, SigmoidForcing(cell.temperature, e.DP2_T_Bf));
        if (cell.forcingSum > cell.forcingThreshold) cell.phenoStart = day;
    }
    // The dormancy season runs across the turn of the year.
    if (day >= t0 || day < t1) {
        cell.chillingSum += ChillingUnit(cell.temperature, e.DP2_Offset_1, e.DP2_T_Bc, e.DP2_Offset_2);
    }
    if (day == e.JDReset_TStart) {
        cell.forcingSum = 0;
        cell.phenoStart = -1;
    }
    if (day == t0 - 1) cell.chillingSum = 0;
    // Must follow the chilling step so that the last dormancy day is included. With a = 100, b =
    // -0.01 and a chilling sum of 50 the threshold is about 60.7.
    if (day == t1 - 1) cell.forcingThreshold = e.DP2_Par_a * std::exp(e.DP2_Par_b * cell.chillingSum);
}

// Level 0 of the stack holds the threshold last applied, the levels above it the sample days, with
// -1 for a day that forcing has yet to fix.
void UpdateMethod3(const LandUseRecord& e, PhenologyCell& cell, int day, double nodata) {
    double* m = cell.levels;
    if (!m) return;
    const int n = e.SampleDayCount;
    const std::vector<int>& j = e.JulDays;
    const std::vector<double>& ft = e.ForcingThreshold;
    const int i = CurrentSample(m, cell.top, day, nodata);
    // The stack can reach beyond the record's own samples, so i is checked before it indexes the
    // record's vectors.
    if (i <= n && day >= j[i] && ft[i] > 0) {
        // The static sample day has come; its threshold takes over.
        m[i] = j[i];
        m[0] = ft[i];
    }
    cell.forcingSum += Weighted(e, cell, LinearForcing(cell.temperature, e.DP1_T_Bf));
    if (m[i] < 0) {
        const double threshold = i <= n ? ft[i] : -1;
        if (cell.forcingSum >= threshold) {
            m[i] = day;
            m[0] = threshold;
        }
    }
    if (day == 1) {
        cell.forcingSum = 0;
        m[0] = 0;
        // Days 1, 120 and 200 with thresholds 50, 300 and -1 give the levels 1, -1 and 200, so
        // here only the second waits for forcing.
        for (int k = 1; k <= n && k <= cell.top; ++k) m[k] = ft[k] < 0 || j[k] <= 1 ? j[k] : -1;
    }
}

void UpdateMethod4(const LandUseRecord& e, PhenologyCell& cell, int day, double nodata) {
    double* m = cell.levels;
    if (!m) return;
    const int n = e.SampleDayCount;
    const std::vector<int>& j = e.JulDays;
    const int t0 = e.DP4_t0_dorm;
    const int t1 = e.DP4_t1_dorm;
    if (cell.phenoStart < 0 && day >= t1) {
        const int i = CurrentSample(m, cell.top, day, nodata);
        cell.forcingSum += Weighted(e, cell, LinearForcing(cell.temperature, e.DP4_T1));
        if (cell.forcingSum > cell.forcingThreshold) {
            cell.phenoStart = day;
            m[i] = day;
            // The record's day serves as a distance from the start here: 30 after a start on day
            // 110 gives 140.
            if (i < n) m[i + 1] = j[i + 1] + day;
        }
    }
    if ((day >= t0 || cell.phenoStart < 0) && cell.temperature <= e.DP4_T0) cell.chillingSum += 1;
    if (day == e.JDReset_TStart) {
        cell.forcingSum = 0;
        cell.phenoStart = -1;
        if (cell.leafFallStart) *cell.leafFallStart = 0;
        for (int k = 1; k <= n && k <= cell.top; ++k) m[k] = j[k];
    }
    if (day == t0 - 1) cell.chillingSum = 0;
    // Worked out anew each day until the start, so late chilling still affects the next day's
    // comparison. Zero chilling is split off because its logarithm is not finite. With a = 400, b
    // = -50 and 20 chilling days the threshold is about 250.
    if (day >= t1 - 1 && cell.phenoStart < 0) {
        cell.forcingThreshold =
            cell.chillingSum > 0 ? e.DP4_Par_a + e.DP4_Par_b * std::log(cell.chillingSum) : e.DP4_Par_a;
    }

    if (!cell.leafFallStart || !(day >= e.DP4_t_xs1 && *cell.leafFallStart <= 0 && cell.phenoStart > 0)) return;
    bool begins = false;
    if (cell.coldDays) {
        // Five cold days in a row are needed; a day that is not below the limit sets the count
        // back to zero.
        if (e.DP4_T_xylstop > cell.movingMean) {
            *cell.coldDays += 1;
            begins = *cell.coldDays >= 5;
        } else {
            *cell.coldDays = 0;
        }
    }
    const int g = e.DP4_SPSLF;
    const bool sample = g >= 0 && g <= n && g + 1 <= cell.top;
    // The calendar is the fallback. Without a usable sample the limit is -1, so leaf fall begins
    // at once.
    if (!begins) begins = day >= (sample ? j[g] : -1);
    if (!begins) return;
    if (sample) {
        // The following sample keeps its distance to the leaf-fall sample.
        m[g + 1] = m[g + 1] + day - m[g];
        // Overwritten after the shift above, which needs the old value: 270 and 300 become 260 and
        // 290 on day 260.
        m[g] = day;
        for (int k = 1; k <= g - 1; ++k) {
            if (m[k] > day || m[k] < 0 || m[k] < m[k - 1]) m[k] = day - 1;
        }
    }
    *cell.leafFallStart = day;
}

}  // namespace

void defaultini::UpdateDynamicPhenology(int dayOfYear, int layers) {
    if (!memoryGridTable || static_cast<int>(phenoStartGrids.size()) <= layers ||
        static_cast<int>(layerLandUseGrids.size()) <= layers) {
        return;
    }
    const int day = dayOfYear;
    // The first-season marker ends with the dormancy start of its entry.
    for (std::size_t k = 1; k < landUseRecords.size(); ++k) {
        LandUseRecord& e = landUseRecords[k];
        // Done before the parallel loop, which reads the flag, so the record's own method applies
        // from this very day.
        if ((e.Method == 4 && day == e.DP2_t0_dorm) || (e.Method == 6 && day == e.DP4_t0_dorm)) {
            e.PhenologyActive = false;
        }
    }

    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    const double count = static_cast<double>(landUseRecords.size());
    double** average = temperatureAvgGrid.data ? temperatureAvgGrid.data->rows() : nullptr;
    double** movingMean = temperatureMovAvg7Grid.data ? temperatureMovAvg7Grid.data->rows() : nullptr;
    double*** window = temperatureMovAvg7Stack ? temperatureMovAvg7Stack->data() : nullptr;
    double** leafFall = startDayOfLeaveFallGrid.data ? startDayOfLeaveFallGrid.data->rows() : nullptr;
    double** theta = meanThetaInRootZoneGrid.data && *meanThetaInRootZoneGrid.data
                         ? meanThetaInRootZoneGrid.data->rows()
                         : nullptr;
    const int top = maxSampleDayCount + 1;

    // A cell's phenology reads and writes that cell only.
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRow row = ActiveRowOf(r, zone, nullptr);
        for (int c = row.first; c <= row.last; ++c) {
            if (!(row.zone[c] > nodata)) continue;
            for (int k = 1; k <= layers; ++k) {
                const double position = std::trunc((*layerLandUseGrids[static_cast<std::size_t>(k)])[r][c]);
                // The range is checked before the cast to an index; NaN and position 0 drop out
                // here.
                if (!(position > nodata) || position < 1 || position >= count) continue;
                const LandUseRecord& e = landUseRecords[static_cast<std::size_t>(position)];
                if (e.Method < 3 || e.Method > 6) continue;
                double stress = 0;
                // The stress rises from 0 at HReduDry to 1 at 150: with HReduDry 50, a value of
                // 100 gives 0.5. HReduDry 150 is left out because the divisor would be zero.
                if (theta && theta[r][c] >= e.HReduDry && e.HReduDry != 150) {
                    stress = (theta[r][c] - e.HReduDry) / (150 - e.HReduDry);
                }
                GridStack* stack = multipleStartTimesStacks.size() > static_cast<std::size_t>(k)
                                       ? multipleStartTimesStacks[k]
                                       : nullptr;
                PhenologyCell cell{(*forcingSumGrids[k].data)[r][c],
                                   (*phenoStartGrids[k].data)[r][c],
                                   (*chillingSumGrids[k].data)[r][c],
                                   (*forcingThresholdGrids[k].data)[r][c],
                                   stack ? (*stack)[r][c] : nullptr,
                                   top,
                                   leafFall ? &leafFall[r][c] : nullptr,
                                   average ? average[r][c] : 0.0,
                                   movingMean ? movingMean[r][c] : 0.0,
                                   window ? &window[r][c][0] : nullptr,
                                   stress};
                // An entry still in its first season follows the rules of method 3.
                const int method = e.PhenologyActive && (e.Method == 4 || e.Method == 6) ? 3 : e.Method;
                // The case numbers are two above the numbers in the function names. First-season
                // records of methods 4 and 6 therefore run UpdateMethod1 with its DP1 parameters.
                switch (method) {
                    case 3: UpdateMethod1(e, cell, day); break;
                    case 4: UpdateMethod2(e, cell, day); break;
                    case 5: UpdateMethod3(e, cell, day, nodata); break;
                    case 6: UpdateMethod4(e, cell, day, nodata); break;
                    default: break;
                }
            }
        }
    }
}
