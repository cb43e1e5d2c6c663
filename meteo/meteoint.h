#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/modelobject.h"
#include "framework/zonal_statistic.h"
#include "meteo/meteo_section.h"
#include "meteo/station_file.h"
#include "meteo/station_interpolation.h"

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
    // Methods 10 and 11; not part of this build (17).
    virtual void ComputeStationRegression(int mode);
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

    const MeteoSection& Section() const { return section_; }
    // The precipitation correction changes the current values in place.
    std::vector<StationDataFile>& StationFiles() { return stationFiles_; }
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
    void SetUpStationFiles();
    void SetUpStationInterpolation();
    // Entries registered so far go back to the table (a failed construction).
    void ReleaseGridEntries();

    [[noreturn]] void FailNotAvailable(const std::string& what);
    void CheckStepDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void UpdateScenario();
    void LoadScenarioGrid(int month);
    void RunCellKernel();
    void AddToStatistic();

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

    std::vector<ZoneRecord> statisticZones_;  // the statistic's own zone table
    std::unique_ptr<zonalstatistic> statistic_;
    std::int64_t noStationCells_ = 0;
    bool released_ = false;
};
