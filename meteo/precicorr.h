#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/modelobject.h"

class meteointerpol;

// Factor of the gauge catch error, linear in the wind speed w.
struct CatchFactors {
    double thresholdTemperature = 0;  // rain strictly above, snow otherwise
    double rainConstant = 0;
    double rainSlope = 0;
    double snowConstant = 0;
    double snowSlope = 0;

    double Rain(double w) const { return rainSlope * w + rainConstant; }
    double Snow(double w) const { return snowSlope * w + snowConstant; }
    double At(double temperature, double w) const {
        return temperature > thresholdTemperature ? Rain(w) : Snow(w);
    }
};

// Correction of measured precipitation for the catch error of the gauges:
// every valid value is multiplied by the rain or snow factor of the wind
// speed, as the air temperature decides. Either the station values of
// "precipitation" are corrected before the interpolation (with its
// regression re-fitted to corrected values), or its grid afterwards.
class precicorrclass : public modelobject {
public:
    // Reads "[precipitation_correction]" (required) and binds the variables
    // "precipitation", "temperature" and "wind_speed" of meteoInputs (names
    // and inputs indexed 1..n), or their memory grids. Failures are thrown as
    // ints: 28, 17, 11, 33, 81.
    precicorrclass(DiagnosticsLog& log, std::span<meteointerpol* const> meteoInputs,
                   std::span<const std::string> meteoSectionNames, const GlobalSettings& settings);

    virtual void CorrectStationValues();
    // Parallel over the grid rows.
    virtual void CorrectGrid();
    virtual void SetMaximumElevation(double elevation) { maximumElevation = elevation; }
    void ReleaseModule() override;

    int do_it = 1;
    CatchFactors factors;
    double maximumElevation = 0;
    bool gridOnly = false;
    bool temperatureMissing = false;
    bool windSpeedMissing = false;
    int stationCount = 0;
    // Temperature and wind speed at the precipitation stations, 1..stationCount.
    const std::vector<double>& StationTemperature() const { return stationTemperature_; }
    const std::vector<double>& StationWindSpeed() const { return stationWindSpeed_; }

private:
    void Bind(std::span<meteointerpol* const> inputs, std::span<const std::string> names);
    // Index 1..n of the variable with this exact name, 0 when none.
    int PositionOf(std::string_view name) const;
    void RefitRegression(std::vector<double>& scratch);
    // Least-squares line through the corrected layer values at z = start,
    // start + step, ... while keepGoing(z) holds.
    template <typename KeepGoing>
    void RefitLayer(int layer, double start, double step, KeepGoing keepGoing, std::vector<double>& scratch);
    // Temperature and wind speed at a point; rain and no wind where they are missing or invalid.
    double TemperatureAt(std::vector<double>& scratch, double x, double y, double z) const;
    double WindSpeedAt(std::vector<double>& scratch, double x, double y, double z) const;

    std::span<meteointerpol* const> inputs_;
    std::span<const std::string> names_;
    meteointerpol* precipitation_ = nullptr;
    meteointerpol* temperature_ = nullptr;
    meteointerpol* windSpeed_ = nullptr;
    int precipitationMethod_ = 0;
    int precipitationPosition_ = 0;
    // Precipitation values are valid at or above this (or above the grid nodata, see Bind).
    double validFrom_ = 0;
    bool validAboveGridNodata_ = false;
    const double* stationAltitude_ = nullptr;  // borrowed, 1..stationCount
    const double* stationX_ = nullptr;
    const double* stationY_ = nullptr;
    std::vector<double> stationTemperature_;
    std::vector<double> stationWindSpeed_;
    // The working copy of regression record 1.
    double zLow_ = 0;
    double zUp_ = 0;
    std::array<double, 4> a_{};
    std::array<double, 4> b_{};
    Grid* precipitationGrid_ = nullptr;  // borrowed from the memory-grid table
    const Grid* temperatureGrid_ = nullptr;
    const Grid* windSpeedGrid_ = nullptr;
    const Grid* zoneGrid_ = nullptr;
    bool released_ = false;
};
