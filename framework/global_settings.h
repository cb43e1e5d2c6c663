#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class MemoryGridTable;

// Records of tables that other parts of the model define; the settings only
// hand them on.
struct StatisticRegistry;
struct ZoneRecord;
struct ActiveRowRange;
struct RegionRecord;
class LandUseRecord;
struct SoilTypeRecord;
struct MultilayerLandUseRecord;
struct IrrigationRule;
struct TracerDefinition;
struct CellExchangeList;

// The subbasin codes 1..count of [output_list] (element 0 of `codes` is not
// a code), at most as many as `codes` holds; empty for a count of 0 or less.
inline std::span<const int> OutputSubbasinList(const std::vector<int>& codes, int count) {
    const std::size_t held = codes.empty() ? 0 : codes.size() - 1;
    const std::size_t listed = std::min(static_cast<std::size_t>(std::max(count, 0)), held);
    return listed > 0 ? std::span<const int>(codes).subspan(1, listed) : std::span<const int>();
}

// The settings of one run that the settings module collects and every module
// receives when it is constructed. Tables, lists and texts stay owned by
// whoever made them (mostly the settings module); receivers only borrow them.
// Arrays counted from 1 keep an unused element 0.
struct GlobalSettings {
    // From the application.
    StatisticRegistry* statisticRegistry = nullptr;
    int statisticRegistryCapacity = 0;
    std::string moduleName;  // section name of the receiving module, without brackets
    MemoryGridTable* memoryGridTable = nullptr;

    // [coordinates]
    double latitude = 0;           // degrees
    double longitude = 0;          // degrees
    double referenceMeridian = 0;  // degrees
    double timeShift = 0;          // hours from the data time to local time

    // [output_interval]
    int outputInterval = 0;        // interval of the modules' progress output
    int stationWarningSwitch = 0;  // 0 or 1
    int thirdSwitch = 0;           // 0 or 1, used by no module
    double min_to_int_end = 0;     // minutes from the meteo hour stamp to the step end
    bool WriteAsciiGrids = false;
    bool WriteDoubleGrids = false;
    std::string InitialStateDirectory;   // empty: none
    std::string DefaultOutputDirectory;  // empty: none

    // [output_list]: codes 1..count, strictly increasing
    int outputSubbasinCount = 0;
    std::vector<int> outputSubbasinCodes{0};

    // [meteo_data_count], [meteo_names]: names 1..count
    int meteoVariableCount = 0;
    std::vector<std::string> meteoSectionNames{std::string()};

    // [model_time]
    std::int64_t startHour = 0;
    std::int64_t startDay = 0;
    std::int64_t startMonth = 0;
    std::int64_t startYear = 0;
    std::int64_t endHour = 0;
    std::int64_t endDay = 0;
    std::int64_t endMonth = 0;
    std::int64_t endYear = 0;

    // The preprocessed control file that every module reads its section from.
    std::string symbolFileName;

    // Geometry of the zone grid, shared by every grid of the run.
    double xllCorner = 0;
    double yllCorner = 0;
    double cellSize = 0;
    double nodataValue = 0;
    int gridColumns = 0;
    int gridRows = 0;
    // Entries of the settings module's standard range after the elevation model.
    int memoryGridCount = 0;

    // Zone tables.
    const int* zoneIndexOfCode = nullptr;          // 0..maxZoneCode
    const ZoneRecord* zoneRecords = nullptr;       // 0..zoneCount
    const ActiveRowRange* activeRowRanges = nullptr;  // 1..gridRows
    int zoneCount = 0;
    int maxZoneCode = 0;

    // Regression regions (meteorological modules only).
    const int* regionIndexOfCode = nullptr;        // 0..maxRegionCode
    const RegionRecord* regionRecords = nullptr;   // 0..regionCount
    int regionCount = 0;
    int maxRegionCode = 0;

    // Parameter tables; null when the run has none.
    const LandUseRecord* landUseTable = nullptr;
    const SoilTypeRecord* soilTable = nullptr;
    const MultilayerLandUseRecord* multilayerLandUseTable = nullptr;
    const IrrigationRule* irrigationTable = nullptr;

    // Domain decomposition.
    const std::int64_t* instanceCellCounts = nullptr;
    std::array<const CellExchangeList*, 2> instanceExchangeLists{};

    // Sub-steps of the unsaturated zone, surface routing and groundwater.
    int substepCount = 1;

    // Tracers.
    int tracerCount = 0;
    const TracerDefinition* tracerTable = nullptr;
};

inline std::span<const int> OutputSubbasinList(const GlobalSettings& settings) {
    return OutputSubbasinList(settings.outputSubbasinCodes, settings.outputSubbasinCount);
}
