#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// Interpolation methods of a meteorological variable.
inline constexpr int kFirstInterpolationMethod = 1;
inline constexpr int kLastInterpolationMethod = 12;

// Longest monthly scenario grid name (the names had 1200-byte buffers).
inline constexpr std::size_t kMaxScenarioGridNameLength = 1199;

// Placeholder of an optional parameter that the line does not give.
inline constexpr double kNotGiven = -9999;

// One station-file line of the section.
struct StationFileLine {
    std::string fileName;       // first word of the line
    std::string line;           // the line as read, with its line end
    int additionalColumns = 0;  // "AdditionalColumns=" n anywhere on the line
};

// A scenario table row: [1] x, [2] y, [3..14] January..December, [15] the
// value of the current day (filled by the interpolation step); [0] unused.
using ScenarioRow = std::array<double, 16>;

// The control-file section of one meteorological variable, as read.
struct MeteoSection {
    std::string variableName;  // the section name without brackets

    int method = 0;  // 1..12; checked only when the banner is formed
    int stationFileCount = 1;
    std::vector<StationFileLine> stationFiles;  // 0 .. stationFileCount - 1
    // Read for every method but 10, 11 and 12, used by 2 and 3.
    std::string regressionFileName;

    // Parameter line of methods 10 and 11; the upper inversion height is also
    // the inversion height of method 12.
    double lowerInversionHeight = 0;
    double upperInversionHeight = 0;
    double tolerance = 0;
    int overlap = 0;
    double clusterRange = 0;
    // Method 12: the lapse rate; 10, 11: the lapse rate above the upper inversion.
    double lapseRate = 0;
    double fixedUpperLapseRate = 0;  // method 12
    int pTypeFlag = 0;               // method 12

    std::string resultGridName;
    int gridWriteCode = 0;
    double scalingFactor = 0;
    std::string statisticFileName;
    int statisticCode = 0;

    double nodata = 0;  // N
    int nodataInt = 0;  // N truncated towards zero, kept in the int range

    double idwWeight = 0;
    double idwFraction = 0;
    // Search radius of the inverse-distance methods; squared when the weight
    // is exactly 2, which spares the square root per station and cell.
    double maxDistance = 0;
    double maxDistanceAsWritten = 0;  // the banner shows this one
    double anisotropySlope = 0;       // degrees, as read
    double anisotropyRatio = 0;

    double lowerLimit = 0;
    double lowerReplacement = 0;  // value of a result below the lower limit
    double upperLimit = 0;
    double upperReplacement = 0;  // value of a result above the upper limit

    int SzenUse = 0;
    int SzenMeth = 0;
    int SzenNum = 0;
    // Rows 1..SzenNum (row 0 unused); SzenMeth 3 holds factors, not percents.
    std::vector<ScenarioRow> scenarioTable;
    std::array<std::string, 13> monthlyScenarioGridNames;  // SzenMeth 5, 6: months 1..12

    // Values below this are missing; station values outside -N..N become it.
    double MissingValue() const { return -nodata - 1; }
    // What the date fields hold before the first record.
    int IntegerMarker() const { return -nodataInt - 1; }
    bool UsesMonthlyScenarioGrids() const { return SzenMeth == 5 || SzenMeth == 6; }
};

// Reads the section "[<module name>]" from the module's open control file,
// line by line in its fixed order. Failures log a FATAL entry and throw:
// 17 (section missing, value unreadable, scenario grid name missing),
// 48 (scenario table number unreadable), 49 (station-file or parameter line).
// The method code is not checked here (see WriteMethodBanner).
MeteoSection ReadMeteoSection(modelobject& module, DiagnosticsLog& log);

// The whole reading of the variable's section: opens the module's control
// file (28), reads the section and closes the file again (11).
MeteoSection ReadMeteoControlFile(modelobject& module, DiagnosticsLog& log);

// The method banner, the title of the variable's statistic; zones is the file
// name of the zone grid, control the control-file name. A method outside
// 1..12 fails with 53.
std::string WriteMethodBanner(DiagnosticsLog& log, const MeteoSection& section, std::string_view zonesFileName,
                              std::string_view controlFileName);
