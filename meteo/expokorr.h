#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/storage_file.h"
#include "framework/teilmod.h"
#include "framework/zones.h"

// Cell kernels of the radiation correction.
namespace exposition {

// Clear-sky direct normal radiation of a sub-interval of `hours` with the
// night share `night` (Wh/m2); none with the sun at or below 0.017 rad.
double DirectNormalRadiation(double hours, double night, double sunElevation, double cosZenith);

// Cosine of the sun's incidence on a slope (aspect clockwise from north and
// slope angle, both in degrees) for a sun at `azimuth`, given the cosine and
// sine of its zenith angle.
double IncidenceCosine(double aspectDegrees, double slopeDegrees, double azimuth, double cosZenith,
                       double sinZenith);

// Temperature corrected for the exposition ratio r with the spread factor
// and the relative sunshine duration; below r = 0.2 the shift is that of
// r = 0.2, and without any sun over the step there is none.
double CorrectedTemperature(double ratio, double temperature, double spread, double sunshine,
                            double horizontalSum);

// The cells a module of one instance works on: in each row 1..rows the
// columns of its active range whose zone value is not nodata and whose
// "MPIRegions" value is the instance.
struct CellScope {
    double* const* zone = nullptr;
    double* const* regions = nullptr;        // null: every cell belongs to instance 0
    const ActiveRowRange* ranges = nullptr;  // null: whole rows
    double nodata = 0;
    int instance = 0;
    int rows = 0;
    int columns = 0;

    template <typename Cell>
    void ForEachCellOfRow(int r, Cell&& cell) const {
        int first = 1;
        int last = columns;
        if (ranges) {
            first = ranges[r].firstCol > 1 ? ranges[r].firstCol : 1;
            last = ranges[r].lastCol < columns ? ranges[r].lastCol : columns;
        }
        const double* zoneRow = zone[r];
        const double* regionRow = regions ? regions[r] : nullptr;
        if (!regionRow && instance != 0) return;
        const double own = instance;
        for (int c = first; c <= last; ++c) {
            if (zoneRow[c] == nodata) continue;
            if (regionRow && regionRow[c] != own) continue;
            cell(c);
        }
    }
};

// The sun of one sub-interval.
struct SubIntervalSun {
    bool night = true;
    double radiation = 0;  // direct normal radiation, Wh/m2
    double azimuth = 0;
    double zenith = 0;
};

struct SlopeGrids {
    const Grid* aspect = nullptr;    // degrees
    const Grid* slope = nullptr;     // degrees
    const Grid* sunshine = nullptr;  // relative sunshine duration, or null
};

// Adds the direct radiation of the sub-interval received by each slope to
// `sum`: none when shaded or facing away, at most 5 times the horizontal
// share, the horizontal share under a sky with less than 0.1 sunshine.
// Parallel over rows.
void AccumulateSlopeRadiation(const CellScope& cells, const SubIntervalSun& sun, const SlopeGrids& slopes,
                              const Grid& shadow, Grid& sum);

struct TemperatureCorrection {
    Grid* corrected = nullptr;
    const Grid* temperature = nullptr;
    double spread = 0;
};

// Turns the sums into the slope radiation and the ratio to the horizontal
// sum, and corrects the temperature by the ratio when asked. Parallel over rows.
void FinishCorrection(const CellScope& cells, double horizontalSum, const Grid* sunshine, Grid& correction,
                      Grid& slopeRadiation, const TemperatureCorrection* temperature);

}  // namespace exposition

// Radiation and temperature correction for slope, aspect and shading: once
// every N steps the sun is followed through the step in sub-intervals,
// terrain shadows are cast, and the direct clear-sky radiation on each slope
// is summed and divided by that on a horizontal surface. Registers
// "radiation_correction", "Shadow", "Ieff_max", "corr_temperature" (methods
// 2 and 4) and, for steps above 720 minutes, "temperature_night".
class expokorrklasse : public teilmodellklasse {
public:
    // On with any switch other than 0.
    int IsEnabled() const override { return moduleSwitch != 0 ? 1 : 0; }
    static constexpr const char* kModuleName = "radiation_correction";
    static constexpr double kSolarConstant = 1367.0;
    static constexpr double kMaxIncidenceRatio = 5.0;
    static constexpr int kNightStepMinutes = 720;

    // Reads "[radiation_correction]" (required) and registers the grids.
    // Failures are thrown as ints; whatever was registered is released first.
    expokorrklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // The correction grid when the switch is exactly 1; else null.
    virtual Grid* GetRadiationCorrectionGrid();
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    void ReleaseModule() override;
    // With N > 1 the correction lasts over N steps: the step count, the
    // grids and the renewed temperature, so that a restart goes on in the cycle.
    void AddRestartState(std::vector<storage_file::StateItem>& items);

    int method = 2;
    int stepsPerComputation = 1;
    int stepCounter = 0;
    int splittings = 1;
    double spreadFactor = 0;
    // Sub-interval clock of the last computing step, local hours.
    double reciprocalOfSplittings = 1;
    double subIntervalLength = 0;
    double firstMidpoint = 0;
    double midpoint = 0;
    double stepEnd = 0;
    // Sun of the current sub-interval.
    double horizontalSum = 0;     // Wh/m2 on a horizontal surface
    double directRadiation = 0;   // Wh/m2, normal to the sun
    double sunAzimuth = 0;
    double sunElevation = 0;
    double zenith = 0;
    int subIntervalNight = 1;

    // Memory-grid indices; 0 for a grid that is not registered here.
    int correctionIndex = 0;
    int shadowIndex = 0;
    int slopeRadiationIndex = 0;
    int correctedTemperatureIndex = 0;
    int nightTemperatureIndex = 0;
    int temperatureIndex = -1;

private:
    void Construct();
    void ReadSection();
    void AllocateOwnGrid(Grid& grid);
    int RegisterOwnGrid(Grid& grid, const std::string& fileName, const std::string& internalName, int code);
    void ReleaseOwnGrid(Grid& grid, int& index);
    void ReleaseOwnGrids();
    bool NightTemperatureOwned() const { return timeStep > kNightStepMinutes && temperature_ != nullptr; }
    bool TemperatureCorrected() const { return (method == 2 || method == 4) && correctedTemperature_; }

    void CopyNightTemperature();
    // keep: the corrected temperature as renewed into renewedTemperature_;
    // else back from it.
    void CopyRenewedTemperature(bool keep);
    void ResetStepGrids();
    void RunSubInterval(std::int64_t hour, int k);

    std::string correctedTemperatureFile_;
    std::string correctionFile_;
    std::string shadowFile_;
    int correctedTemperatureCode_ = 0;
    int correctionCode_ = 0;
    int shadowCode_ = 0;

    Grid correction_;
    Grid shadow_;
    Grid slopeRadiation_;
    Grid correctedTemperature_;
    // With N > 1 the corrected temperature as renewed: the steps until the
    // next renewal start from it, so that what evapotranspiration adds counts
    // for its own step only.
    Grid renewedTemperature_;
    Grid ownNightTemperature_;
    const Grid* temperature_ = nullptr;
    const Grid* sunshine_ = nullptr;
    const Grid* elevation_ = nullptr;
    const Grid* slopeAngle_ = nullptr;
    const Grid* slopeAspect_ = nullptr;
    exposition::CellScope cells_;
    bool released_ = false;
};
