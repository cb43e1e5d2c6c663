#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/modelobject.h"
#include "framework/rows_in_order.h"
#include "framework/zonal_statistic.h"
#include "meteo/elevation_regression.h"
#include "meteo/grid_list.h"
#include "meteo/meteo_section.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"
#include "meteo/station_interpolation.h"
#include "meteo/station_mesh.h"

class ParallelFailure;

// The pieces of a step's cell loop (meteoint.cpp).
namespace interpolation_kernel {
struct KernelPlan;
struct UniformRecord;
struct KernelRows;
}  // namespace interpolation_kernel

// One meteorological input: the grid of its variable for every step, made
// from its station data by the method of its section, then scaled, limited
// and changed by the scenario. The result grid is registered under the
// variable name, and its per-zone means go to the variable's statistic.
// Failures write a FATAL entry and throw an int code.
class meteointerpol : public modelobject {
public:
    // Reads the section "[<variable name>]" (settings.moduleName), registers
    // the result grid at resultGridIndex (and with monthly scenario grids the
    // scaling grid at resultGridIndex + 1), writes the statistic header and
    // positions the station files at the model start. Whatever was registered
    // is released again when the construction fails.
    meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int resultGridIndex);

    virtual void SetNoStationWarning(int enabled) { noStationWarning = enabled; }
    // Hours from the hour stamp of the data to the step end.
    virtual void SetTimeStepHours(double hours) { intervalEndShiftHours = hours; }
    // Date of the current record.
    virtual void GetCurrentDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year);
    // Fits regression record file + 1 to the current values of station
    // file `file` (the only record is 1, so only file 0 has one).
    virtual void ComputeStationRegression(int file);
    // Regression record 1 at a point; the marker when its a[1] is not valid.
    virtual double EvaluateRegression(int row, int column, double x, double y, double z) const;
    virtual double Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                                const std::array<double, 4>& r3) const;
    // The result grid of the current record; the date must be the record's (52).
    virtual void InterpolateTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void WriteResultGrid();
    // Advances every input by one record; the files must stay in step (73).
    virtual void ReadNextRecord();
    virtual bool IsEndReached() const { return endReached; }
    // The current record becomes the last one.
    virtual void SetEndToCurrentDate();
    virtual void FlushBuffers();
    // The scenario change of a cell: the monthly grid's value, or the current
    // day's value of the nearest row of the scenario table (0 without rows).
    virtual double GetScenarioValue(int row, int column, double x, double y) const;
    void ReleaseModule() override;

    // The variable's value at one point, scaled, limited and changed by the
    // scenario; scratch holds one double per station of file 1, plus one.
    // Main thread only: it rewrites the scenario's day values.
    double InterpolateAtPoint(double* scratch, double x, double y, double z);
    // Record `index` (only 1 exists); the marker everywhere for the methods
    // without a regression.
    void GetRegressionParameters(int index, double& zLow, double& zUp, std::array<double, 4>& a,
                                 std::array<double, 4>& b) const;
    // Replaces a, b and zUp of record `index`; zLow stays.
    void SetRegressionParameters(int index, const std::array<double, 4>& a, const std::array<double, 4>& b,
                                 double zUp);
    const RegressionCoefficients& Regression() const { return regression_; }
    const RegressionFile* RegressionInput() const { return regressionFile_ ? &*regressionFile_ : nullptr; }
    const GridListFile* GridList() const { return gridList_ ? &*gridList_ : nullptr; }

    const MeteoSection& Section() const { return section_; }
    // The precipitation correction changes the current values in place.
    std::vector<StationDataFile>& StationFiles() { return stationFiles_; }
    const std::vector<StationDataFile>& StationFiles() const { return stationFiles_; }
    const Grid& ResultGrid() const { return resultGrid_; }
    const zonalstatistic* Statistic() const { return statistic_.get(); }
    // Cells that got no station within the search radius in the last step.
    std::int64_t NoStationCellCount() const { return noStationCells_; }

    int interpolationMethod = 0;
    int resultGridIndex = 0;
    int noStationWarning = 0;

protected:
    // For inputs that bring their own records: binds the settings, reads nothing.
    meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int resultGridIndex, bool readsNoSection);

    std::int64_t currentHour = 0;
    std::int64_t currentDay = 0;
    std::int64_t currentMonth = 0;
    std::int64_t currentYear = 0;
    bool endReached = false;

private:
    void BindSettings(const GlobalSettings& settings);
    void Construct(const GlobalSettings& settings);
    // The settings of a station file or of the grid list (their lines have the same form).
    StationFileSettings StationFileSettingsOf(const StationFileLine& line) const;
    void SetUpStationFiles();
    void SetUpStationInterpolation();
    void SetUpRegressionFile();
    void SetUpGridList();
    void ReadListedGrid();
    // Methods 7, 8: the spline surfaces of the current records.
    void RunSplinePasses();
    bool HasRegression() const;
    // The cell of a point, each index held within the grid.
    void CellOfPoint(double x, double y, int& row, int& column) const;
    void UpdateScenarioTable();
    void SetCurrentDate(const StationDate& date);
    // Entries registered so far go back to the table (a failed construction).
    void ReleaseGridEntries();

    void CheckStepDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void UpdateScenario();
    void LoadScenarioGrid(int month);
    // The step's cells, in parallel over rows: plan, uniform record, row
    // pointers, statistic rows, then per row the raw values of a row
    // operation and each cell's value, scaled, limited and changed by the
    // scenario; last the counts, failures, statistic and warnings.
    void RunCellKernel();
    interpolation_kernel::KernelPlan PlanKernel() const;
    interpolation_kernel::UniformRecord FindUniformValue(const interpolation_kernel::KernelPlan& plan) const;
    interpolation_kernel::KernelRows BindKernelRows(const interpolation_kernel::KernelPlan& plan) const;
    // False when the statistic is off.
    bool PrepareStatisticRows();
    void FinishKernel(const interpolation_kernel::KernelPlan& plan, const interpolation_kernel::UniformRecord& uniform,
                      std::int64_t noStationCells, const ParallelFailure& failure, bool statisticOn);
    // The WARNING of a step without any valid station value (the first ten),
    // and the count of them all at the release.
    void WarnNoValidValue(const StationDataFile& stations, bool startValue, double startValueTaken);
    void ReportNoValidValueCount() const;
    // The statistic's sums of row r of the step, in column order.
    void AddRowToStatistic(int r);

    MeteoSection section_;
    const Grid* zoneGrid_ = nullptr;       // borrowed from the memory-grid table
    const Grid* elevationGrid_ = nullptr;
    const Grid* coordX_ = nullptr;
    const Grid* coordY_ = nullptr;
    const Grid* relCellArea_ = nullptr;
    const int* zoneIndexOfCode_ = nullptr;
    int maxZoneCode_ = 0;
    StationDate startDate_;

    Grid resultGrid_;
    bool resultRegistered_ = false;
    Grid scalingGrid_;  // the current month's scenario grid (SzenMeth 5, 6)
    int scalingGridIndex_ = 0;
    bool scalingRegistered_ = false;
    int scenarioMonth_ = 0;

    std::vector<StationDataFile> stationFiles_;
    std::optional<StationInterpolation> interpolation_;
    std::optional<LookupStations> lookupStations_;  // methods 5, 6
    std::optional<SplineMesh> splineMesh_;          // methods 7, 8
    Grid secondResultGrid_;                         // method 8: the surface of file 2
    RegressionCoefficients regression_;  // record 1
    std::optional<RegressionFile> regressionFile_;
    std::optional<GridListFile> gridList_;

    std::vector<ZoneRecord> statisticZones_;  // the statistic's own zone table
    std::unique_ptr<zonalstatistic> statistic_;
    std::int64_t noStationCells_ = 0;
    // Steps whose record held no valid station value, and whether any valid
    // value was seen before (the cells hold G until then).
    std::int64_t noValidValueSteps_ = 0;
    bool validValueSeen_ = false;
    // Per cell of the last step, row after row over the active ranges: the
    // statistic's zone index, -1 for a cell it does not take. Found in the
    // parallel cell loop, so that the sums in row order read little else.
    std::vector<int> statisticZoneOfCell_;
    std::vector<std::size_t> statisticRowStart_;
    RowsInOrder statisticRows_;  // the sums follow the cell loop row by row
    bool released_ = false;
};
