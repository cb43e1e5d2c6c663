/*
 * Carries a run's settings from the control file to the application and takes them down again at
 * the end. The constructor records the file name, and repeated InitStep calls then compile the
 * symbol file, read its sections, load and derive the grids and replace land-use and soil codes,
 * one step per call. The steps share the open control file, the memory grid table and cached grid
 * pointers, so their order matters: the grids, for example, must be loaded before they can be
 * looked up by name. HandOverSettings passes the results on, partly as pointers into tables that
 * this module owns. ReleaseModule therefore has to wait until those pointers are no longer used.
 */
#include "control/defltuzr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <utility>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/text_utils.h"

namespace {

const char* const kOutputListOrderText =
    "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
    "if output should be written for a specified set of subbasins,\n"
    "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
    "than the codes has to be arranged in ascendend order\n.look in [output_list]\n";

// Gregorian rule: 1996 and 2000 are leap years, 1900 is not.
bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t Clamp(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::min(std::max(value, low), high);
}

// The first word after position `from`, as "%s" reads it.
bool WordAfter(const std::string& line, std::size_t from, std::string& word) {
    std::size_t begin = from;
    while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    // With nothing but white space left, word keeps its content, so the caller can leave its
    // earlier setting alone.
    if (end == begin) return false;
    word = line.substr(begin, end - begin);
    return true;
}

}  // namespace

// Failures raised in the body end up in error instead of leaving the constructor, so the caller
// still gets an object and must look at error before the first InitStep.
defaultini::defaultini(int& error, DiagnosticsLog& log, const std::string& controlFileName,
                       StatisticRegistry* registry, int registryCapacity, int variant, MemoryGridTable* table)
    // The name is checked below, so that its failure reaches the error code.
    : modelobject(log, std::string(), false, false, std::string(), std::string()),
      modelVariant(variant),
      statisticRegistry(registry),
      statisticRegistryCapacity(registryCapacity) {
    error = 0;
    try {
        if (controlFileName.size() > kMaxFileNameLength) {
            Fail("FATAL: control file name longer than 1200 characters: " + controlFileName, 17);
        }
        // This holds the control file's own name only until step 0, which replaces it with the
        // name of the symbol file. Later openings through OpenControlFile therefore read the
        // preprocessed text.
        symbolFileName = controlFileName;
        moduleName = "defaults";
        memoryGridTable = table;
        log << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
}

// The grids are held through unique_ptr, so a growing vector moves the pointers and not the Grid
// objects. Addresses handed out earlier stay valid until ReleaseModule clears the list.
Grid* defaultini::AdoptGrid(Grid grid) {
    ownedGrids_.push_back(std::make_unique<Grid>(std::move(grid)));
    return ownedGrids_.back().get();
}

void defaultini::LogStep(const char* text) { *log << text << "[end-entry]"; }

void defaultini::OpenControlFile(const char* failureText, int code) {
    // Assigning through reset also lets go of a file that is still held from an earlier opening.
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail(failureText + ControlFileText(), code);
}

void defaultini::CloseControlFile() {
    // Ownership is given up before fclose, so the file is not closed a second time when Fail
    // leaves the method. Without an open file the call does nothing, which lets the last step call
    // it again.
    std::FILE* file = controlFile.release();
    if (file && std::fclose(file) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);
}

// The counter moves on only after a step has returned. A step that throws leaves it in place, so
// it still names the step that failed.
int defaultini::InitStep(bool& done) {
    done = false;
    MemoryGridTable* table = memoryGridTable;
    switch (initStepCounter) {
        case 0:
            // The buffer serves as a separate input string, so that writing the result into
            // symbolFileName cannot change the name being read. Afterwards it takes the new name
            // and keeps it for HandOverSettings.
            symbolFileBuffer = symbolFileName;
            CompileSymbols(symbolFileBuffer, symbolFileName);
            symbolFileBuffer = symbolFileName;
            ReadGeneralSettings(symbolFileBuffer);
            // Minutes become fractional hours: 90 gives 1.5.
            intervalEndShiftHours = min_to_int_end / 60.0;
            break;
        case 1:
            // The file opened here stays open through step 5, and the readers of the steps between
            // work on this one handle.
            OpenControlFile("FATAL: error opening ", 28);
            ReadGridDefinitions();
            break;
        case 2:
            ReadModelTime();
            // The code is built after ReadModelTime has normalised the end date, so it never sees
            // a two-digit year or a day beyond the month's end.
            endDateCode = MakeDateCode(endYear, endMonth, endDay, endHour);
            break;
        case 3:
            ReadMultilayerLanduse(modelVariant);
            ReadLandUseTable(modelVariant);
            break;
        case 4:
            ReadSoilTable(modelVariant);
            break;
        case 5:
            // Step 15 decides by this switch whether irrigation codes are checked, so it is reset
            // before the table is read.
            irrigationSwitch = 0;
            ReadIrrigationTable(modelVariant);
            ReadRadiationCorrectionSwitch();
            CloseControlFile();
            break;
        case 6:
            // Pointers cached earlier are forgotten before the base grid is read.
            zoneGrid = nullptr;
            elevationGrid = nullptr;
            relCellArea = nullptr;
            ReadBaseGrid(gridColumns, gridRows, xllCorner, yllCorner, cellSize, nodataValue);
            zoneGrid = table ? (*table)[MemoryGridTable::kZoneGridEntry].data : nullptr;
            break;
        case 7:
            RankZones(table, relCellArea, gridColumns, gridRows, nodataValue);
            break;
        case 8:
            LoadStandardGrids();
            ReadVariableGrids();
            break;
        case 9: {
            // The lookup by name has to follow step 8, which loads the standard grids. An index of
            // 0 means that no such grid exists and leaves the pointer null.
            const int index = FindGrid("RelCellArea");
            relCellArea = index > 0 ? (*table)[index].data : nullptr;
            break;
        }
        case 10:
            MakeCellSizeGrids();
            break;
        case 11:
            MakeCoordinateGrids();
            break;
        case 12:
            elevationGrid = table ? (*table)[MemoryGridTable::kElevationEntry].data : nullptr;
            // Entry 2 is the elevation model, loaded in step 8.
            maxElevation = ComputeGridMaximum(2);
            break;
        case 13:
            LinkLandUseLayers();
            break;
        case 14:
            // The list is empty when step 13 found no "landuse" grid, and there are then no layers
            // to make parameter grids for.
            if (!layerLandUseGrids.empty()) {
                LogStep("generateMultiLayerParameterGrids...");
                generateMultiLayerParameterGrids(landUseLayerCount);
                LogStep("...ok");
            }
            break;
        case 15:
            if (irrigationSwitch != 0) {
                LogStep("check_irrig_Codes");
                check_irrig_Codes(FindGrid("irrigation_codes"));
                LogStep("...ok");
            } else {
                irrigationTable = nullptr;
            }
            break;
        case 16:
            LogStep("check_SOIL_Codes...");
            check_SOIL_Codes(FindGrid("soil_types"));
            LogStep("...ok");
            break;
        // This step and step 21 do no work but still count, so the numbers of the steps after them
        // hold.
        case 17:
            break;
        case 18:
            LogStep("make_Slope_and_Aspect...");
            make_Slope_and_Aspect();
            LogStep("...ok");
            break;
        case 19:
            LogStep("check_ice_firn_grid...");
            check_ice_firn_grid();
            LogStep("...ok");
            break;
        case 20:
            LogStep("MakeRegionWeightGrids...");
            MakeRegionWeightGrids();
            LogStep("...ok");
            break;
        case 21:
            break;
        case 22:
            LogStep("GetCouplingParameters...");
            GetCouplingParameters();
            LogStep("...ok");
            break;
        default:
            // Reached at step 23, after the cases 0 to 22. The counter is not advanced here, so a
            // further call would land here again and report done once more.
            CloseControlFile();
            SetOutputInterval(1);
            done = true;
            return 0;
    }
    ++initStepCounter;
    return 0;
}

// Settles the layer list in one of three ways: empty without a "landuse" grid, one grid per layer
// with a multilayer table, or the grid itself as its single layer. The code check comes first
// because the layer grids are filled from the table positions it writes, not from the user's
// codes.
void defaultini::LinkLandUseLayers() {
    const int landuse = FindGrid("landuse");
    CheckLanduseCodes(landuse);
    if (landuse == 0) {
        layerLandUseGrids.clear();
    } else if (multilayerLandUseTable) {
        landUseLayerCount = MultilayerLayerCount();
        MakeLanduseLayerGrids();
    } else {
        MemoryGridRecord& entry = (*memoryGridTable)[landuse];
        // Element 0 is the grid itself and element 1 its only layer, so both point to the same
        // data. Loops over layers 1 to landUseLayerCount then work without a special case for runs
        // that have no multilayer table.
        layerLandUseGrids.assign({entry.data, entry.data});
        entry.internalName = "landuse1";
        landUseLayerCount = 1;
    }
}

void defaultini::CompileSymbols(const std::string& controlFileName, std::string& symbolFile) {
    // The leading :: selects the free function; without it the name would refer to this method.
    symbolFile = ::CompileSymbols(*log, controlFileName);
}

std::string& defaultini::SubstituteSymbols(std::string& line, long lineNumber,
                                           std::span<const ControlSymbol> symbols) {
    ::SubstituteSymbols(*log, line, lineNumber, symbols);
    return line;
}

template <typename T>
void defaultini::ReadGeneralValue(std::FILE* file, T& target, std::string_view key, std::string_view section,
                                  bool skipRest) {
    // When the value cannot be read, the next word of the file is logged before the missing key is
    // reported, so the user sees what stood in its place.
    if (!control_file::ScanValue(file, target)) {
        *log << "--> In ." << "\n" << "  Next line in Pluvo control file: " << "[end-entry]";
        std::string next;
        control_file::ReadToken(file, next, 999);
        *log << next << "[end-entry]";
        ReportMissingKey(key, "");
    }
    // The check works on the stream right behind the number, so it has to come before the rest of
    // the line is consumed.
    if constexpr (std::is_integral_v<T>) CheckWholeNumber(file, key, section);
    if (skipRest) control_file::ReadLinePiece(file, workLine);
}

// Reads the sections in a fixed sequence, which matters for the last two: the count of
// meteorological variables must be known before their names are read. The file is opened and
// closed here, apart from the opening in step 1.
void defaultini::ReadGeneralSettings(const std::string& symbolFile) {
    controlFile.reset(std::fopen(symbolFile.c_str(), "r"));
    if (!controlFile) Fail("FATAL: Error opening " + symbolFile, 28);
    std::FILE* file = controlFile.get();

    FindSection("[output_interval]", true);
    ReadOutputInterval(file);
    ReadKeyLines(file);

    FindSection("[output_list]", true);
    ReadOutputList(file);

    FindSection("[coordinates]", true);
    ReadGeneralValue(file, latitude, "geographic latitude", "[coordinates]");
    ReadGeneralValue(file, longitude, "geographic longitude", "[coordinates]");
    ReadGeneralValue(file, referenceMeridian, "reference meridian", "[coordinates]");
    ReadGeneralValue(file, timeShift, "time shift of data time to lokal time", "[coordinates]");

    FindSection("[meteo_data_count]", true);
    ReadGeneralValue(file, meteoVariableCount, "number of meteorological variables", "[meteo_data_count]");
    // Zero is accepted and gives an empty list of names.
    if (meteoVariableCount < 0) {
        Fail("FATAL: error in control file, [meteo_data_count]: the number of meteorological variables must not "
             "be negative, found " + std::to_string(meteoVariableCount),
             17);
    }

    FindSection("[meteo_names]", true);
    ReadMeteoNames(file);

    // As in CloseControlFile, the handle is given up first so that it is closed once.
    std::FILE* done = controlFile.release();
    if (std::fclose(done) != 0) Fail("FATAL: error closing " + symbolFile, 11);
}

// Takes four values, one per line with the rest of each line ignored: the interval, two switches
// and the shift of the interval end in minutes.
void defaultini::ReadOutputInterval(std::FILE* file) {
    ReadGeneralValue(file, generalOutputInterval, "output control", "[output_interval]");
    // The modules divide by it for their progress output.
    if (generalOutputInterval <= 0) {
        Fail("FATAL: error in control file, [output_interval]: the output interval (first value) must be "
             "greater than 0, found " + std::to_string(generalOutputInterval),
             17);
    }
    // The switches and the shift are read without a test: an unreadable value counts as 0.
    int value = 0;
    ScanWholeNumber(file, value, "warning switch for missing stations (second value)", "[output_interval]");
    control_file::ReadLinePiece(file, workLine);
    // Values other than 0 and 1 turn the warning switch on, while the third switch below falls
    // back to 0. A 5 in both places gives 1 and 0.
    stationWarningSwitch = value == 0 || value == 1 ? value : 1;
    value = 0;
    ScanWholeNumber(file, value, "third switch (third value)", "[output_interval]");
    control_file::ReadLinePiece(file, workLine);
    thirdSwitch = value == 0 || value == 1 ? value : 0;
    double minutes = 0;
    std::string given;  // a value that is there but no finite number
    // A failed scan has two outcomes. If the line leads with something like a number that is not
    // finite, its first word is kept in given and ends the run below with code 17; otherwise the
    // shift counts as 0.
    if (!control_file::ScanValue(file, minutes)) {
        control_file::ReadLinePiece(file, workLine);
        if (LeadsWithNoFiniteNumber(workLine.c_str())) {
            std::istringstream(workLine) >> given;
        }
    } else {
        control_file::ReadLinePiece(file, workLine);
    }
    // The modules turn the shift into whole hours and steps; a value beyond a
    // year of minutes has no meaning there and would not fit.
    if (!given.empty() || minutes > kMaxIntervalEndMinutes) {
        std::ostringstream text;
        text << "FATAL: error in control file, [output_interval]: min_to_int_end (fourth value) must be a number "
                "of minutes not above "
             << kMaxIntervalEndMinutes << ", found ";
        if (given.empty()) {
            text << minutes;
        } else {
            text << given;
        }
        Fail(text.str(), 17);
    }
    // A negative shift is treated as none: -30 becomes 0. The upper limit itself is still
    // accepted, so 525600 passes.
    min_to_int_end = minutes < 0 ? 0 : minutes;
}

// Reads optional key lines until a blank line ends the block. A key is recognised anywhere in its
// line, and one that is missing or has no readable value leaves its setting as it was.
void defaultini::ReadKeyLines(std::FILE* file) {
    std::string& line = workLine;
    while (control_file::ReadLinePiece(file, line)) {
        line.erase(0, line.find_first_not_of(" \t"));
        // Leading blanks are already removed, so a line of spaces ends the block too. A piece
        // without a newline, such as an unterminated last line, also ends it and is not evaluated.
        if (line == "\n" || line.empty() || line.back() != '\n') break;
        const std::size_t equals = line.find('=');
        // Without an equals sign the value starts at the end of the line. It is then an empty
        // string, from which neither sscanf nor WordAfter gets anything.
        const std::size_t valueStart = equals == std::string::npos ? line.size() : equals + 1;
        int flag = 0;
        std::string word;
        // Only the first key found in a line counts.
        const char* value = line.c_str() + valueStart;
        if (line.find("WriteAsciiGrids") != std::string::npos) {
            if (std::sscanf(value, "%d", &flag) == 1) {
                // For "1.5" sscanf reads 1 and reports success, so the text itself is checked as
                // well before the flag is used.
                CheckWholeNumber(value, "WriteAsciiGrids", "[output_interval]");
                WriteAsciiGrids = flag != 0;
            }
        } else if (line.find("WriteDoubleGrids") != std::string::npos) {
            if (std::sscanf(value, "%d", &flag) == 1) {
                CheckWholeNumber(value, "WriteDoubleGrids", "[output_interval]");
                WriteDoubleGrids = flag != 0;
            }
        } else if (line.find("InitialStateDirectory") != std::string::npos) {
            // The value ends at the first white space, so a directory name containing a blank is
            // cut there.
            if (WordAfter(line, valueStart, word)) InitialStateDirectory = word;
        } else if (line.find("DefaultOutputDirectory") != std::string::npos) {
            if (WordAfter(line, valueStart, word)) DefaultOutputDirectory = word;
        }
    }
}

void defaultini::ReadOutputList(std::FILE* file) {
    // The first code may stand on the line of the count.
    ReadGeneralValue(file, outputSubbasinCount, "number of subbasins in output list", "[output_list]", false);
    // Element 0 is a filler, so that the codes are numbered from 1. The text "3 1", "4", "9" on
    // three lines gives 0, 1, 4, 9.
    outputSubbasinCodes.assign(1, 0);
    for (int i = 1; i <= outputSubbasinCount; ++i) {
        int code = 0;
        ReadGeneralValue(file, code, "codes in output-list", "[output_list]");
        outputSubbasinCodes.push_back(code);
    }
    // Neighbours are compared, so the loop stops one before the last code. Equal codes fail too:
    // 1, 4, 4 ends with code 97, while a list of one code has nothing to compare.
    for (int i = 1; i < outputSubbasinCount; ++i) {
        if (outputSubbasinCodes[i] >= outputSubbasinCodes[i + 1]) Fail(kOutputListOrderText, 97);
    }
}

void defaultini::ReadMeteoNames(std::FILE* file) {
    // As with the subbasin codes, element 0 is a filler and the names start at 1.
    meteoSectionNames.assign(1, std::string());
    for (int i = 1; i <= meteoVariableCount; ++i) {
        std::string name;
        if (!control_file::ReadToken(file, name)) {
            Fail("FATAL: error in control file, [meteo_names]: name of meteorological variable " + std::to_string(i) +
                     " of " + std::to_string(meteoVariableCount) + " not found!",
                 17);
        }
        if (name.size() > kMaxMeteoNameLength) {
            Fail("FATAL: error in control file, [meteo_names]: name of meteorological variable " + std::to_string(i) +
                     " longer than 200 characters: " + name,
                 17);
        }
        // One name is taken per line; what follows it on the line is skipped.
        control_file::ReadLinePiece(file, workLine);
        meteoSectionNames.push_back(std::move(name));
    }
}

void defaultini::ReadModelTime() {
    FindSection("[model_time]", true);
    std::FILE* file = controlFile.get();
    // The order of this list is the order of the values in the file: hour, day, month and year of
    // the start, then the same for the end.
    const std::pair<std::int64_t*, const char*> values[] = {
        {&startHour, "starting hour in "}, {&startDay, "starting day in "},   {&startMonth, "starting month in "},
        {&startYear, "starting year in "}, {&endHour, "end hour in "},       {&endDay, "and day in "},
        {&endMonth, "end month in "},      {&endYear, "end year in "}};
    for (const auto& [target, key] : values) {
        long value = 0;
        ReadValue(file, value, key, workLine);
        *target = value;
    }
    // Years up to 999 count from 1900, so 85 becomes 1985 and 5 becomes 1905.
    if (startYear <= 999) startYear += 1900;
    if (endYear <= 999) endYear += 1900;
    // The months are limited first because they index daysPerMonth below.
    startMonth = Clamp(startMonth, 1, 12);
    endMonth = Clamp(endMonth, 1, 12);
    // One February for the whole run, taken from the end year.
    daysPerMonth[2] = IsLeapYear(endYear) ? 29 : 28;
    endDay = Clamp(endDay, 1, daysPerMonth[endMonth]);
    // The February length set above applies here as well: a start on 29 February 1996 with an end
    // in 1997 becomes 28 February. A 31 April becomes 30 April in the same way.
    startDay = Clamp(startDay, 1, daysPerMonth[startMonth]);
    // Date codes and day numbers of the run must stay within 64 bits.
    for (const auto& [year, which] : {std::pair{startYear, "start"}, std::pair{endYear, "end"}}) {
        // The test sees the years after 1900 was added: an entry of -1950 has become -50 and is
        // refused, while -1 has become 1899 and passes.
        if (year < kMinModelYear || year > kMaxModelYear) {
            Fail("FATAL: error in control file " + ControlFileText() + ", [model_time]: the " + which +
                     " year must lie between " + std::to_string(kMinModelYear) + " and " +
                     std::to_string(kMaxModelYear) + ", found " + std::to_string(year),
                 17);
        }
    }
}

// Opens the file anew and closes it before returning, so it does not depend on the handle of the
// initialisation steps. The section is optional, but once present it must contain a number.
int defaultini::ReadSubstepCount() {
    OpenControlFile("FATAL: Error opening ", 28);
    if (FindSection("[soil_surface_groundwater_substeps]", false)) {
        if (!ScanWholeNumber(controlFile.get(), substepCount, "sub step counter",
                             "[soil_surface_groundwater_substeps]")) {
            ReportMissingKey("sub step counter from [soil_surface_groundwater_substeps] not found", "");
        }
    } else {
        substepCount = 1;
    }
    CloseControlFile();
    return substepCount;
}

// Belongs after the initialisation, since the tables, the geometry and the model time are filled
// by the steps. The symbol file's name is moved out of the buffer, so a second call would pass on
// an empty name.
void defaultini::HandOverSettings(GlobalSettings& settings) {
    settings.latitude = latitude;
    settings.longitude = longitude;
    settings.referenceMeridian = referenceMeridian;
    settings.timeShift = timeShift;
    settings.outputInterval = generalOutputInterval;
    settings.stationWarningSwitch = stationWarningSwitch;
    settings.thirdSwitch = thirdSwitch;
    settings.min_to_int_end = min_to_int_end;
    settings.WriteAsciiGrids = WriteAsciiGrids;
    settings.WriteDoubleGrids = WriteDoubleGrids;
    settings.InitialStateDirectory = InitialStateDirectory;
    settings.DefaultOutputDirectory = DefaultOutputDirectory;
    settings.outputSubbasinCount = outputSubbasinCount;
    settings.outputSubbasinCodes = outputSubbasinCodes;
    settings.meteoVariableCount = meteoVariableCount;
    settings.meteoSectionNames = meteoSectionNames;
    settings.startHour = startHour;
    settings.startDay = startDay;
    settings.startMonth = startMonth;
    settings.startYear = startYear;
    settings.endHour = endHour;
    settings.endDay = endDay;
    settings.endMonth = endMonth;
    settings.endYear = endYear;
    settings.symbolFileName = std::move(symbolFileBuffer);
    symbolFileBuffer.clear();
    settings.xllCorner = xllCorner;
    settings.yllCorner = yllCorner;
    settings.cellSize = cellSize;
    settings.nodataValue = nodataValue;
    settings.gridColumns = gridColumns;
    settings.gridRows = gridRows;
    // One less than the length of the range, and 0 for an empty one: 12 registered entries give
    // 11.
    settings.memoryGridCount = standardRange.empty() ? 0 : static_cast<int>(standardRange.size()) - 1;
    // From here on several members are pointers into tables that this module owns, so what they
    // refer to ends with ReleaseModule.
    settings.zoneIndexOfCode = zoneIndexOfCode;
    settings.zoneRecords = zoneRecords;
    settings.activeRowRanges = activeRowRanges;
    settings.zoneCount = zoneCount;
    settings.maxZoneCode = maxZoneCode;
    settings.regionIndexOfCode = regionIndexOfCode;
    settings.regionRecords = regionRecords;
    settings.regionCount = regionCount;
    settings.maxRegionCode = maxRegionCode;
    settings.landUseTable = landUseTable;
    settings.soilTable = soilTable;
    settings.multilayerLandUseTable = multilayerLandUseTable;
    settings.irrigationTable = irrigationTable;
}

// Takes the run down in dependency order: coupling, parameter grids and statistics are finished
// while the memory grids still hold their data, then the grids go, then the zone tables.
void defaultini::ReleaseModule() {
    if (couplingMode != 0) ReleaseCoupling();
    ReleaseTables();
    landUseTable = nullptr;
    soilTable = nullptr;
    multilayerLandUseTable = nullptr;
    irrigationTable = nullptr;
    layerLandUseGrids.clear();
    ReleaseLandUseParameterGrids();
    variableReadCodes.clear();
    FinishGridStatistics();

    if (memoryGridTable) {
        // Entry 1, the zone grid, is not part of the standard range and is added by hand.
        std::vector<int> entries{1};
        entries.insert(entries.end(), standardRange.begin(), standardRange.end());
        for (int i = 0; i < variableGridCount; ++i) entries.push_back(firstVariableGridIndex + i);
        std::vector<bool> released(MemoryGridTable::kEntryCount, false);
        for (const int index : entries) {
            // An index that appears twice is handled once, so its data is not freed again. Indices
            // outside the table are passed over.
            if (index < 1 || index >= MemoryGridTable::kEntryCount || released[index]) continue;
            released[index] = true;
            MemoryGridRecord& entry = (*memoryGridTable)[index];
            // The storage is freed through the entry's pointer, so the Grid object has to exist
            // until here; ownedGrids_ is cleared further down for that reason.
            if (entry.data) FreeGrid(*entry.data, 0, entry.data->LastRow(), 0, entry.data->LastColumn());
            if (entry.stack) Free3DMatrix(*entry.stack, 0, entry.stack->LastRow());
            ReleaseGridEntry(index);
            entry.outname.clear();
            entry.statfile.clear();
        }
    }
    standardRange.clear();
    variableGridCount = 0;
    // The cached pointers would otherwise refer to grids that are gone.
    zoneGrid = elevationGrid = nullptr;
    relCellArea = nullptr;
    ownedGrids_.clear();
    ownedStacks_.clear();

    ReleaseZoneTables();
    // These pointers lead into the zone and region tables just released, so they are reset with
    // them.
    zoneIndexOfCode = nullptr;
    zoneRecords = nullptr;
    activeRowRanges = nullptr;
    regionIndexOfCode = nullptr;
    regionRecords = nullptr;
    InitialStateDirectory.clear();
    DefaultOutputDirectory.clear();
    // The base class comes last, because the code above still uses members it provides, such as
    // the memory grid table.
    modelobject::ReleaseModule();
}
