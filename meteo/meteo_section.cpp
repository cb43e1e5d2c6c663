/*
 * Turns the control-file section of one meteorological variable into a filled MeteoSection and
 * forms the title text for its interpolation method. ReadMeteoControlFile opens the file and
 * passes control to ReadMeteoSection, which reads the values strictly in file order, since the
 * position tells which value a line holds. The method code comes first and decides how many
 * station-file lines follow and whether a parameter line or a regression file name comes next.
 * Lines with optional items go through a LineScanner. Errors detected here are logged and thrown
 * as an int code, so no half-filled section is returned.
 */
#include "meteo/meteo_section.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/text_utils.h"
#include "meteo/missing_value.h"

namespace {

constexpr const char* kMethodPrompt =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] "
    "9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen combines with elevation "
    "gradient] for ";
constexpr std::string_view kAdditionalColumnsKey = "AdditionalColumns=";
// The file gives x, y and twelve monthly values. Element 15 of a row stays 0 here and is computed
// later for the current day, so it must not be counted as a file column.
constexpr int kScenarioColumnsRead = 14;

// The entry is written before the throw, because the thrown number alone carries no text. Callers
// rely on this not returning: the code behind a failed check assumes that the check has passed.
[[noreturn]] void Fail(DiagnosticsLog& log, const std::string& text, int code) {
    log.WriteEntry(text);
    throw code;
}


// Scans a line the way sscanf does with a run of conversions: each one skips
// white space first, and the first that fails ends the scan.
class LineScanner {
public:
    // Only a pointer into the line is kept, so the string must outlive the scanner and must not be
    // changed while scanning goes on.
    explicit LineScanner(const std::string& line) : p_(line.c_str()) {}

    // The position moves only after a number was parsed, so a failed read leaves the scanner where
    // it was.
    bool Next(double& value) {
        const char* end = nullptr;
        if (!ParseNumber(p_, value, &end)) return false;
        p_ = end;
        return true;
    }
    bool Next(int& value) {
        // %d with the value kept in the int range.
        SkipSpace();
        integerStart_ = p_;
        char* end = nullptr;
        errno = 0;
        const long parsed = std::strtol(p_, &end, 10);
        if (end == p_) return false;
        // A long may be wider than an int. The clamp brings 99999999999 down to INT_MAX instead of
        // leaving the result to the narrowing cast.
        value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
        // A zero fraction ("5.0") belongs to the whole number; another is left for the caller to name.
        std::string fraction;
        const char* after = end;
        // For "5.0 7" the scan continues behind the zero fraction and next reads 7. For "5.5" it
        // stays just behind the 5, so a following read would start at ".5".
        p_ = control_file::FractionAfterInteger(p_, fraction, &after) ? end : after;
        return true;
    }
    // The word ends at the first white space, so "data/my file.txt" gives "data/my". At the end of
    // the line the word becomes empty and the result is false.
    bool Next(std::string& word) {
        SkipSpace();
        const char* start = p_;
        while (*p_ != '\0' && !std::isspace(static_cast<unsigned char>(*p_))) ++p_;
        word.assign(start, p_);
        return !word.empty();
    }

    // Where the last int read began.
    const char* IntegerStart() const { return integerStart_; }

private:
    void SkipSpace() {
        while (*p_ != '\0' && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }

    const char* p_;
    const char* integerStart_ = "";
};

// The entry at index must already exist, so the vector is resized before the first call. The index
// counts from 0 and also appears that way in the error text.
void ReadStationFileLine(modelobject& module, DiagnosticsLog& log, MeteoSection& section, int index) {
    StationFileLine& entry = section.stationFiles[static_cast<std::size_t>(index)];
    control_file::ReadLinePiece(module.controlFile.get(), entry.line);
    if (!LineScanner(entry.line).Next(entry.fileName)) {
        Fail(log,
             "FATAL: error reading station data file name nr. " + std::to_string(index) + " for interpolation of " +
                 section.variableName,
             49);
    }
    // The key is searched in the whole line, independent of the file name in front. "p.dat
    // AdditionalColumns=3" gives the name "p.dat" and 3 columns; without the key, or without a
    // number behind it, the count keeps its default of 0.
    const std::size_t key = entry.line.find(kAdditionalColumnsKey);
    if (key != std::string::npos) {
        int columns = 0;
        const std::string value = entry.line.substr(key + kAdditionalColumnsKey.size());
        if (LineScanner(value).Next(columns)) {
            module.CheckWholeNumber(value.c_str(), "AdditionalColumns");
            entry.additionalColumns = columns;
        }
    }
}

void ReadRegressionParameterLine(modelobject& module, DiagnosticsLog& log, MeteoSection& section) {
    std::string line;
    control_file::ReadLinePiece(module.controlFile.get(), line);
    LineScanner scan(line);
    int items = 0;
    bool scanning = true;
    // After the first failed conversion scanning is false, and later calls neither read nor count.
    // So items is the number of leading values the line gave, and a value behind a gap is never
    // taken for an earlier one.
    const auto take = [&](auto& target) {
        if (scanning && (scanning = scan.Next(target))) ++items;
    };
    take(section.lowerInversionHeight);
    take(section.upperInversionHeight);
    take(section.tolerance);
    take(section.overlap);
    // At this point items is 4 exactly when overlap was read, so IntegerStart points at its text.
    // The check stands before the next values are taken because the count moves on with them.
    if (items == 4) module.CheckWholeNumber(scan.IntegerStart(), "overlap");
    take(section.clusterRange);
    take(section.lapseRate);
    if (items < 5) {
        Fail(log,
             "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
             "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of " +
                 section.variableName,
             49);
    }
    // An unreadable sixth item counts as not given, just as a missing one does. The marker is set
    // explicitly so that the field does not keep 0, which would be a real lapse rate.
    if (items == 5) section.lapseRate = kNotGiven;
}

void ReadLapseRateLine(modelobject& module, DiagnosticsLog& log, MeteoSection& section) {
    std::string line;
    control_file::ReadLinePiece(module.controlFile.get(), line);
    LineScanner scan(line);
    std::string word;
    int items = 0;
    bool scanning = true;
    const auto take = [&](auto& target) {
        if (scanning && (scanning = scan.Next(target))) ++items;
    };
    take(section.lapseRate);
    take(section.upperInversionHeight);
    take(section.fixedUpperLapseRate);
    take(word);
    // An inversion height needs the lapse rate that applies above it, so exactly two numbers are
    // refused. Accepted are the lapse rate alone, or all three numbers with or without a word
    // behind them.
    if (items == 0 || items == 2) {
        Fail(log,
             "FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight "
             "and fix upper lapse rate for interpolation of " +
                 section.variableName,
             49);
    }
    // With a line such as "-0.0065" both optional values get the marker. The interpolation tests
    // the fixed upper lapse rate for it and then uses one lapse rate at all heights.
    if (items == 1) {
        section.upperInversionHeight = kNotGiven;
        section.fixedUpperLapseRate = kNotGiven;
    }
    // The word is the fourth item, so the flag can be set only when all three numbers stand in
    // front of it. "P-type" may be any part of that word.
    section.pTypeFlag = items == 4 && word.find("P-type") != std::string::npos ? 1 : 0;
}

void ReadMonthlyScenarioGridNames(modelobject& module, DiagnosticsLog& log, MeteoSection& section) {
    std::FILE* file = module.controlFile.get();
    // Names are stored under their month number and element 0 stays empty, so the month can later
    // be used as the index without a shift.
    for (int month = 1; month <= 12; ++month) {
        std::string& name = section.monthlyScenarioGridNames[static_cast<std::size_t>(month)];
        if (!control_file::ReadToken(file, name)) {
            Fail(log,
                 "FATAL: error in control file: scenario grid for month " + std::to_string(month) + " in " +
                     section.variableName +
                     " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                     "referring to each of the 12 months if using scenario method 5.\nHowever, if methods 0..4 are "
                     "used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)",
                 17);
        }
        if (name.size() > kMaxScenarioGridNameLength) {
            Fail(log,
                 "FATAL: error in control file " + module.ControlFileText() + ", scenario grid for month " +
                     std::to_string(month) + " in " + section.variableName + ": file name longer than " +
                     std::to_string(kMaxScenarioGridNameLength) + " characters",
                 17);
        }
        // The token read stops behind the name. This takes up the remainder of the line, so that a
        // remark there is not read as the name for the next month.
        control_file::ReadLinePiece(file, module.workLine);
    }
}

void ReadScenarioTable(modelobject& module, DiagnosticsLog& log, MeteoSection& section) {
    std::FILE* file = module.controlFile.get();
    // Rows are added as they are read, so that a count larger than the table
    // ends in the read error of the first missing row.
    section.scenarioTable.assign(1, ScenarioRow{});
    // A SzenNum of 0 or less reads nothing and leaves just the unused row 0.
    for (int row = 1; row <= section.SzenNum; ++row) {
        // The reference is good for this turn of the loop alone, since the next emplace_back may
        // move the rows.
        ScenarioRow& values = section.scenarioTable.emplace_back();
        values.fill(0);
        for (int column = 1; column <= kScenarioColumnsRead; ++column) {
            if (!control_file::ScanValue(file, values[static_cast<std::size_t>(column)])) {
                Fail(log,
                     "FATAL: error! scenario-data row " + std::to_string(row) + ", column " + std::to_string(column) +
                         " in " + section.variableName + ": read error!",
                     48);
            }
        }
        // A change of 10 percent becomes 1.1 and one of -20 percent becomes 0.8, so that it can be
        // applied by one multiplication. Elements 1 and 2 are coordinates and stay as read.
        if (section.SzenMeth == 3) {
            // Percent changes become factors.
            for (std::size_t month = 3; month <= 14; ++month) values[month] = values[month] / 100 + 1;
        }
        control_file::ReadLinePiece(file, module.workLine);
    }
}

}  // namespace

MeteoSection ReadMeteoSection(modelobject& module, DiagnosticsLog& log) {
    MeteoSection section;
    section.variableName = module.moduleName;
    module.FindSection("[" + module.moduleName + "]", true);
    std::FILE* file = module.controlFile.get();
    std::string& rest = module.workLine;

    module.ReadValue(file, section.method, kMethodPrompt, rest);
    // Methods 6 and 8 combine two station files, so a second station line follows the first. A
    // wrong count here would shift the meaning of every later line.
    section.stationFileCount = section.method == 6 || section.method == 8 ? 2 : 1;
    section.stationFiles.resize(static_cast<std::size_t>(section.stationFileCount));
    for (int j = 0; j < section.stationFileCount; ++j) ReadStationFileLine(module, log, section, j);

    // This place in the section holds one line of either kind: parameters for methods 10, 11 and
    // 12, otherwise a regression file name. The name must be present even for methods that do not
    // use it.
    if (section.method == 10 || section.method == 11) {
        ReadRegressionParameterLine(module, log, section);
    } else if (section.method == 12) {
        ReadLapseRateLine(module, log, section);
    } else {
        module.ReadValue(file, section.regressionFileName, "name of the regression file in ", rest);
    }

    module.ReadValue(file, section.resultGridName, "name of the result grid in ", rest);
    module.ReadValue(file, section.gridWriteCode, "grid write code for result grid in ", rest);
    module.ReadValue(file, section.scalingFactor, "scaling factor for ", rest);
    module.ReadTwoValues(file, section.statisticFileName, section.statisticCode,
                         "name of the statistic result file in ", rest);
    module.ReadValue(file, section.nodata, "nodata value in ", rest);
    section.nodataInt = IntegerNodata(section.nodata);
    module.ReadValue(file, section.idwWeight, "idw-weight in ", rest);
    module.ReadValue(file, section.idwFraction, "fraction of idw on weighted interpolation (method 3)", rest);
    module.ReadValue(file, section.maxDistance, "maximum distance in ", rest);
    module.ReadValue(file, section.anisotropySlope, "slope of the main axis of the anisotropy ellipse in ", rest);
    module.ReadValue(file, section.anisotropyRatio, "anisotropy b/a in ", rest);
    module.ReadValue(file, section.lowerLimit, "lower limit of results in ", rest);
    // The prompts of these two lines name each other's value; kept, since
    // they are the texts users know from the error messages.
    module.ReadValue(file, section.lowerReplacement, "upper limit of results in ", rest);
    module.ReadValue(file, section.upperLimit, "lower replacement for limit-exceeding results in ", rest);
    module.ReadValue(file, section.upperReplacement, "upper replacement for limit-exceeding results in ", rest);

    module.ReadValue(file, section.SzenUse, "SzenUse in ", rest);
    // With any other SzenUse nothing more is read, and SzenMeth and SzenNum stay 0. With monthly
    // grids twelve file names take the place of SzenNum and the table, so SzenNum stays 0 there
    // too.
    if (section.SzenUse == 1) {
        module.ReadValue(file, section.SzenMeth, "SzenMeth in ", rest);
        if (section.UsesMonthlyScenarioGrids()) {
            ReadMonthlyScenarioGridNames(module, log, section);
        } else {
            module.ReadValue(file, section.SzenNum, "SzenNum in ", rest);
            ReadScenarioTable(module, log, section);
        }
    }

    // The distance is saved before it may be squared. With weight 2 and a distance of 1000,
    // maxDistance becomes 1000000 while the banner still shows 1000.
    section.maxDistanceAsWritten = section.maxDistance;
    if (section.idwWeight == 2) section.maxDistance *= section.maxDistance;
    return section;
}

MeteoSection ReadMeteoControlFile(modelobject& module, DiagnosticsLog& log) {
    module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
    if (!module.controlFile) Fail(log, "FATAL: error opening " + module.ControlFileText(), 28);
    MeteoSection section = ReadMeteoSection(module, log);
    // release() gives up the ownership before fclose, so the file is closed once and its result
    // can be checked. Left in the smart pointer, the closed handle would be closed again later.
    if (std::fclose(module.controlFile.release()) != 0) Fail(log, "FATAL: error closing " + module.ControlFileText(), 11);
    return section;
}

std::string WriteMethodBanner(DiagnosticsLog& log, const MeteoSection& s, std::string_view zonesFileName,
                              std::string_view controlFileName) {
    // This is where the method code is first checked, so the switch below and the set-up that
    // follows the banner can rely on 1..12.
    if (s.method < kFirstInterpolationMethod || s.method > kLastInterpolationMethod) {
        Fail(log, "FATAL: error! interpolation method has to range from 1..12 (here: " + std::to_string(s.method) +
                      ")\n",
             53);
    }
    // A string_view need not end in a zero byte, which %s requires, so both names are copied
    // first. The pointers below stay valid as long as these copies and the section do.
    const std::string zonesText(zonesFileName);
    const std::string controlText(controlFileName);
    const char* variable = s.variableName.c_str();
    const char* zones = zonesText.c_str();
    const char* control = controlText.c_str();
    const char* file1 = s.stationFiles.at(0).fileName.c_str();
    const int add1 = s.stationFiles.at(0).additionalColumns;
    const bool twoFiles = s.stationFiles.size() > 1;
    // With a single station file the second name is an empty text and its column count 0, so no
    // element beyond the vector is touched.
    const char* file2 = twoFiles ? s.stationFiles[1].fileName.c_str() : "";
    const int add2 = twoFiles ? s.stationFiles[1].additionalColumns : 0;

    switch (s.method) {
        case 1:
            return Formatted("%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
                             "control file %s, additional columns: %d",
                             variable, file1, zones, s.idwWeight, s.maxDistanceAsWritten, control, add1);
        case 2: {
            // The text is built in steps: the first part ends in a blank and the second format
            // adds another, so two blanks stand in front of the regression file name.
            std::string text = Formatted("%s interpolated with regression from ", variable);
            text = Formatted("%s %s,", text.c_str(), s.regressionFileName.c_str());
            return Formatted("%s zones from %s, control file: %s", text.c_str(), zones, control);
        }
        case 3:
            return Formatted("%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
                             "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                             variable, file1, zones, s.idwWeight, s.idwFraction, s.maxDistanceAsWritten, control,
                             add1);
        case 4:
            return Formatted("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
                             "columns: %d",
                             variable, file1, zones, control, add1);
        case 5:
            return Formatted("%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                             "additional columns: %d",
                             variable, file1, zones, control, add1);
        case 6:
            return Formatted("%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                             "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                             variable, file1, add1, file2, add2, zones, control);
        case 7:
            return Formatted("%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
                             "control file %s",
                             variable, file1, add1, zones, control);
        case 8:
            return Formatted("%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
                             "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                             variable, file1, add1, file2, add2, zones, control);
        case 9:
            return Formatted("%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
                             "from %s, control file %s",
                             variable, file1, add1, zones, control);
        case 10:
            return Formatted("%s interpolated with elevation dependent regression for values taken from %s, control "
                             "file %s",
                             variable, file1, control);
        case 11:
            return Formatted("%s interpolated with elevation dependent regression + idw, all values taken from %s, "
                             "control file %s",
                             variable, file1, control);
        // After the range check 12 is the one code that gets here. A default branch also gives
        // every path a return value.
        default:
            return Formatted("%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
                             "control file %s",
                             variable, file1, control);
    }
}
