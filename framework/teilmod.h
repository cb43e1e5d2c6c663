#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/global_settings.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/solar_geometry.h"
#include "framework/statistic_registry.h"
#include "framework/tracer_definition.h"
#include "framework/tracer_link.h"
#include "framework/zones.h"

// Frame of every sub-model with a section of its own in the control file:
// the section's switch and time step, the run's settings, the default step
// with its progress line, the sun of the current step, the tracer links and
// the ranking of the soil-model zones. Failures write a FATAL entry and throw an int code.
class teilmodellklasse : public modelobject {
public:
    // min_to_int_end may exceed the time step by this many hours.
    static constexpr double kIntervalEndTolerance = 0.00001;
    // Longest time step of a section head: a leap year in minutes.
    static constexpr double kMaxTimeStepMinutes = 366.0 * 1440.0;
    // Limits of the soil-model zones.
    static constexpr int kMaxZoneCode = 32767;
    static constexpr int kMaxRankedZones = 16000;
    static constexpr int kMaxSubbasins = 10000;
    static constexpr double pi = solar::pi;
    static constexpr std::array<double, 14> equationOfTime = solar::kEquationOfTimeMinutes;

    // Without zone tables in the settings the module stays off and reads
    // nothing. Otherwise it reads switch and time step from the head of the
    // section "[<settings.moduleName>]". A module that is on returns with the
    // control file open behind the time-step line, for the derived class to
    // read on and close; a module that is off has closed it. A missing
    // section fails with 17 when the section is required, else the module is
    // off. Failures: 28 open, 17 section or value, 63 min_to_int_end longer
    // than the time step, 11 close.
    teilmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount,
                     bool sectionRequired = true);

    // 1 when the module is on: a switch above 0. The application and the
    // module itself ask only this.
    virtual int IsEnabled() const { return moduleSwitch > 0 ? 1 : 0; }
    // Minutes, truncated.
    virtual int GetTimeStep() const { return static_cast<int>(timeStep); }
    virtual int GetSubstepCount() const { return substepCount; }
    virtual void SetSubstepCount(int count) { substepCount = count; }
    // Logs a pending floating-point exception once, with the caller's
    // indices and values; a call with nothing pending clears the flag.
    virtual void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                          double a5);

    // Solar geometry with the module's reference meridian (solar_geometry.h).
    virtual double GetSolarDeclination(std::int64_t day, int month) const;
    virtual double GetEquationOfTime(std::int64_t day, int month) const;
    virtual void GetSunPosition(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                                double longitude, double hour) const;
    virtual double GetAngleCosine(double azimuth1, double zenith1, double azimuth2, double zenith2) const;
    virtual void GetSunriseSunset(std::int64_t day, int month, double& sunrise, double& sunset, double latitude,
                                  double longitude) const;
    // Sun state of the step date (set by Step) at the module's coordinates.
    virtual void ComputeDaylightFraction();

    // Links the tracers 1..count of the table (entries 0..count, as the
    // tracer definitions hand them out) into the module: per tracer the
    // decay factor for the module's step, the concentration statistic
    // "<path><name:3><module:5>.<statext:3>" with its header, the storage grid
    // "concstor_tracer_<n>_<module>" (read from "...<gridext:3>" when
    // storageMode is 1, else 0 in the catchment and NODATA outside) and the
    // flux grid "concflux_tracer_<n>_<module>", each in the next free
    // memory-grid entry. Throws nothing: error is 0, the failure's int code,
    // or 103; 12 when the table is full.
    virtual void InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                             StatisticRegistry* registry, int registryCapacity);

    // Mixture of a and b with weights wa and wb; 0 when the weights add up to 0.
    virtual double WeightedMean(double a, double b, double wa, double wb) const;
    // Frees the tracer grids and their entries and finishes the statistics
    // (pending lines are written); the module has no tracers afterwards.
    virtual void ReleaseTracers();
    // Default step of a module that is on: keeps the date and writes the
    // progress line at the progress interval.
    virtual void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    // The progress line of the step date under another name than the
    // module's, at the progress interval; `tag` goes at its end.
    void WriteProgressLine(std::string_view name, std::string_view tag = {});

    // Zone tables of the grid "zonegrid_soilmodel", in the form of the main
    // zone tables: records 0..zoneCount in ascending code order (record 0:
    // code 1 and the total area in km2 as its area fraction) and the map of
    // codes 0..maxZoneCode to zone indices (0: no zone). A cell's code is its
    // value rounded. Only the active columns of the main zone grid are
    // ranked, while every cell with a ranked code is counted. Failures: 33
    // no such grid, 3 code outside 0..32767, 4 more than 16000 codes, 7 no
    // zone area, 4 more than 10000 zones (after the tables are complete).
    // This module's decay factor of tracer 1..tracerCount over one of its
    // steps; 0 for a tracer that does not decay or is not linked.
    double GetTracerDecayFactor(int tracer) const;

    void RankSoilModelZones(Grid*& zoneGridOut, std::vector<ZoneRecord>& zoneRecordsOut,
                            std::vector<int>& zoneIndexOfCodeOut, int& zoneCountOut, int& maxZoneCodeOut);

    // Tracer state: the table is borrowed from the tracer definitions;
    // links 1..tracerCount, element 0 unused.
    int tracerCount = 0;
    std::span<const TracerDefinition> tracerTable;
    std::vector<TracerLink> tracerLinks;

    // The settings as handed over (element 0 of the output subbasin codes
    // holds their count). Geometry, progress interval, min_to_int_end and
    // end date are also kept in the module base, whose copies the base
    // operations use and the Ctrl-C menu may move (SetEndDate).
    GlobalSettings settings;
    int moduleSwitch = 0;     // 0: off; derived modules may give values above 1 meanings
    bool storageSectionFailed = false;  // its section of the storage content file could not be written
    int storageMode = 0;      // set by the derived module; 1: tracer storage grids are read
    // 1: a floating-point exception was signalled, 2: reported. The
    // application registers it with SetFloatingPointTargets.
    SignalFlag floatingPointErrorFlag = 0;
    double timeStep = 0;      // minutes
    double stepsPerDay = 0;
    int substepCount = 0;
    std::string sectionName;  // "[" + module name + "]"

    // Sun state of the step (ComputeDaylightFraction).
    double dayFraction = 0;
    double nightFraction = 0;
    double hoursBeforeSunrise = 0;
    double hoursAfterSunset = 0;
    int isNight = 0;
    double sunrise = 0;
    double sunset = 0;

    Grid* zoneGrid = nullptr;         // data of memory-grid entry 1
    Grid* relCellAreaGrid = nullptr;  // data of "RelCellArea"; null without that grid

    // The cell belongs to this instance; without a split of the grid every cell belongs to instance 0.
    bool OwnCell(int row, int column) const {
        const double owner = mpiRegionsGrid ? (*mpiRegionsGrid)[row][column] : 0.0;
        return owner == instanceNumber;
    }
    // The cell's share of a full cell's area ("RelCellArea"), 1 without that grid.
    double CellWeight(int row, int column) const {
        return relCellAreaGrid ? (*relCellAreaGrid)[row][column] : 1.0;
    }

    // The date of the current step is stored in the module base
    // (modelobject::stepHour and the others), where the output engine reads it.

protected:
    // True when the run has a "lake_codes" grid; else the INFO line that lake
    // modelling is off for the module (its last piece `infoEnd`).
    bool HasLakeGrid(const char* infoEnd);
    // The lake-model section, without a lake grid false (HasLakeGrid). Else
    // opens the control file (28), finds the section (17), reads the lake
    // switch under `switchKey` and hands the file to readOn: false closes it
    // and returns false, true closes it with the check (11). Every failure
    // closes the file before it goes on.
    bool ReadLakeSection(const std::string& section, const char* infoEnd, const std::string& switchKey,
                         int& lakeSwitch, const std::function<bool(std::FILE*)>& readOn);

    // The frame of a module's tracer set-up: nothing while the module is off,
    // else the base set-up, then bind() for the module's own tracer inputs;
    // error is 0, the int code bind() throws, or 103 for another failure.
    template <typename Bind>
    void InitTracersThen(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                         int registryCapacity, Bind bind) {
        error = 0;
        if (!IsEnabled()) return;
        teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
        if (error != 0) return;
        try {
            bind();
        } catch (int code) {
            error = code;
        } catch (...) {
            error = 103;
        }
    }

    // The body of a module's constructor. Off: closes the control file the
    // frame left open for it. On: construct(); on a failure the file is
    // closed and release() takes back what was registered.
    template <typename Construct, typename Release>
    void ConstructIfEnabled(Construct construct, Release release) {
        if (!IsEnabled()) {
            controlFile.reset();
            return;
        }
        ConstructOrRelease(construct, [&] {
            controlFile.reset();
            release();
        });
    }
};

// The glaciated share of a cell, held within 0..1; 0 without a glacier grid.
inline double GlacierFractionAt(const Grid* glacierGrid, int row, int column) {
    return glacierGrid ? std::clamp((*glacierGrid)[row][column], 0.0, 1.0) : 0.0;
}
