#pragma once

#include <cstdint>
#include <string>

#include "framework/global_settings.h"
#include "framework/modelobject.h"

// One meteorological input: the grid of its variable for every step from
// station data, regression files or grid lists. The interpolation is not part
// of this build: a section that exists ends the construction with 17.
class meteointerpol : public modelobject {
public:
    // Reads the section "[<variable name>]" (settings.moduleName), which is
    // required. Failures are thrown as ints.
    meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int resultGridIndex);

    virtual void SetNoStationWarning(int enabled) { noStationWarning = enabled; }
    // Hours from the hour stamp of the data to the step end.
    virtual void SetIntervalEndShift(double hours) { intervalEndShiftHours = hours; }
    // Date of the current record.
    virtual void GetCurrentDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year);
    virtual void ComputeStationRegression(int mode);
    virtual void InterpolateTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void WriteResultGrid();
    virtual void ReadNextRecord();
    virtual int IsEndReached() const { return endReached ? 1 : 0; }
    // The current record becomes the last one.
    virtual void SetEndToCurrentDate();
    virtual void FlushBuffers();
    void ReleaseModule() override;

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
};
