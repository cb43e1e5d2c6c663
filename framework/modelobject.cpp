/*
 * Reads sections and values from a control file, turns bad input into FATAL messages with int
 * codes, and keeps state that modules derived from the class use: grid geometry, end date, log
 * texts and running statistics. FindSection puts the file behind a header; each ReadValue then
 * goes through ReadOneValue, which scans, checks and takes the rest of the line, so successive
 * calls walk down the section. The position of the FILE is what the steps share, so their order
 * matters and look-ahead helpers restore it where the next step depends on it. Failure reports
 * throw, so nothing after them runs. Statistics follow the order reset, add, get.
 */
#include "framework/modelobject.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>
#include <fstream>
#include <type_traits>

#include "framework/diagnostics_log.h"
#include "framework/global_settings.h"
#include "framework/number_text.h"
#include "framework/text_utils.h"

namespace control_file {

namespace {

// Both a mismatch (0) and the file end (EOF) differ from 1, so either gives false and leaves the
// value as it was.
template <typename T>
bool ScanWith(std::FILE* file, const char* format, T& value) {
    return file && std::fscanf(file, format, &value) == 1;
}

}  // namespace

// The character that ends the token is put back, so a following ReadLinePiece still sees the line
// end and stops on the same line.
bool ReadToken(std::FILE* file, std::string& token, std::size_t maxLength) {
    token.clear();
    if (!file) return false;
    int c;
    do {
        c = std::getc(file);
    } while (c != EOF && std::isspace(c));
    while (c != EOF && !std::isspace(c)) {
        token.push_back(static_cast<char>(c));
        // At the limit nothing has been read ahead, so there is nothing to put back; the rest of
        // the word is left for the next read. With a limit of 3, "abcdef" gives "abc" and then
        // "def".
        if (token.size() >= maxLength) return true;
        c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    return !token.empty();
}

// The line end stays in the piece: CheckLineComplete uses it to tell a finished line from one cut
// at the length limit.
bool ReadLinePiece(std::FILE* file, std::string& piece) {
    piece.clear();
    if (!file) return false;
    while (piece.size() < kLinePieceLength) {
        const int c = std::getc(file);
        if (c == EOF) break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

bool ScanValue(std::FILE* file, int& value) {
    // Read wide, so that a number beyond the int range is refused, not converted.
    long long wide = 0;
    // The target is written only after the range test, so a refused number leaves the caller's old
    // value in place.
    if (!ScanWith(file, "%lld", wide) || wide < INT_MIN || wide > INT_MAX) return false;
    value = static_cast<int>(wide);
    return true;
}
bool ScanValue(std::FILE* file, long& value) { return ScanWith(file, "%ld", value); }
bool ScanValue(std::FILE* file, long long& value) { return ScanWith(file, "%lld", value); }
bool ScanValue(std::FILE* file, float& value) { return ScanNumber(file, value); }
bool ScanValue(std::FILE* file, double& value) { return ScanNumber(file, value); }
bool ScanValue(std::FILE* file, std::string& value) { return ReadToken(file, value); }

namespace {

// "." and digits at the text; `end` behind them.
bool FractionAt(const char* text, std::string& fraction, const char*& end) {
    // The text is filled for a zero fraction too, so only the return value tells whether it
    // counts: ".50" gives true, while ".0" and a lone "." give false with `end` behind them.
    fraction.clear();
    end = text;
    if (*text != '.') return false;
    bool nonZero = false;
    fraction = ".";
    for (++text; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        fraction.push_back(*text);
        nonZero = nonZero || *text != '0';
    }
    end = text;
    // "2.0" is a whole number.
    return nonZero;
}

}  // namespace

bool ReadFraction(std::FILE* file, std::string& fraction) {
    // The start is the position of the "." itself. For "2.5" the integer scan stops there, the
    // digits are read to get ".5", and the seek goes back to the ".".
    const long start = std::ftell(file);
    std::string text;
    int c = std::getc(file);
    if (c != '.') {
        // Whatever follows a plain integer, such as a blank or the line end, must remain for the
        // reader of the rest of the line.
        if (c != EOF) std::ungetc(c, file);
        fraction.clear();
        return false;
    }
    do {
        text.push_back(static_cast<char>(c));
    } while ((c = std::getc(file)) != EOF && std::isdigit(c));
    if (c != EOF) std::ungetc(c, file);
    const char* end = nullptr;
    // A zero fraction ("2.0") is passed over, so that a list reads on behind it.
    if (!FractionAt(text.c_str(), fraction, end)) return false;
    // The caller names the fraction; the file stays where the number ended.
    if (start >= 0) std::fseek(file, start, SEEK_SET);
    return true;
}

// For "-3.25 m" the sign and the 3 are skipped, the fraction is ".25" and `end` points at " m".
// Digits are not required: ".5" also returns true.
bool FractionAfterInteger(const char* text, std::string& fraction, const char** end) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '+' || *text == '-') ++text;
    while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
    const char* after = text;
    const bool nonZero = FractionAt(text, fraction, after);
    if (end) *end = after;
    return nonZero;
}

// Expects the file directly behind the token. "[a]" followed by blanks is a head, "[a] 5" is an
// ordinary text value; either way the position is restored for the read of the rest of the line.
bool IsSectionHead(std::FILE* file, const std::string& token) {
    if (token.size() < 2 || token.front() != '[' || token.back() != ']') return false;
    // Only a token that is the whole line is a head.
    const long start = std::ftell(file);
    int c;
    // The line end is itself white space, so it is tested first; otherwise the loop would run on
    // into the next line.
    while ((c = std::getc(file)) != EOF && c != '\n' && std::isspace(c)) {
    }
    const bool alone = c == EOF || c == '\n';
    if (start >= 0) std::fseek(file, start, SEEK_SET);
    return alone;
}

void LocateLine(std::FILE* file, long& lineNumber, std::string& start) {
    const long position = std::ftell(file);
    lineNumber = 1;
    long lineStart = 0;
    std::rewind(file);
    for (long at = 0; at < position; ++at) {
        const int c = std::getc(file);
        if (c == EOF) break;
        if (c == '\n' && at + 1 < position) {
            ++lineNumber;
            lineStart = at + 1;
        }
    }
    std::fseek(file, lineStart, SEEK_SET);
    start.clear();
    int c;
    while (start.size() < 40 && (c = std::getc(file)) != EOF && c != '\n') start.push_back(static_cast<char>(c));
    std::fseek(file, position, SEEK_SET);
}

// The last underscore separates the name, so one inside the user's name survives: "my_run_3.$$$"
// is shown with "my_run" as its source.
std::string DisplayName(const std::string& symbolFileName) {
    // The copy is "<control file>_<n>.$$$"; name the user's file beside it.
    const std::size_t tail = symbolFileName.rfind('_');
    const bool copy = symbolFileName.size() > 4 && symbolFileName.ends_with(".$$$") && tail != std::string::npos &&
                      tail > 0;
    if (!copy) return symbolFileName;
    return symbolFileName + " (preprocessed from " + symbolFileName.substr(0, tail) + ")";
}

}  // namespace control_file

modelobject::modelobject(DiagnosticsLog& log, const std::string& controlFileName, bool writeAsciiGrids,
                         bool writeDoubleGrids, const std::string& initialStateDirectory,
                         const std::string& defaultOutputDirectory)
    : WriteAsciiGrids(writeAsciiGrids),
      WriteDoubleGrids(writeDoubleGrids),
      DefaultOutputDirectory(defaultOutputDirectory),
      InitialStateDirectory(initialStateDirectory) {
    // Set before the length check, because Fail writes its entry only when there is a log.
    this->log = &log;
    if (controlFileName.size() > kMaxFileNameLength) {
        Fail("FATAL: control file name longer than 1200 characters: " + controlFileName, 17);
    }
    symbolFileName = controlFileName;
}

// `where` runs straight into "not found!", so a caller supplies any blank itself: "[x]" and
// "(EOF)" end the message with "[x]; (EOF)not found!".
void modelobject::ReportMissingKey(std::string_view key, std::string_view where) {
    Fail("FATAL: error in control file, " + std::string(key) + "; " + std::string(where) + "not found!", 17);
}

void modelobject::ReportWriteError(std::string_view file, int n) {
    Fail("FATAL: write error " + std::string(file) + " ! (" + std::to_string(n) + ")", 18);
}

void modelobject::ReportReadError(std::string_view file, int n) {
    Fail("FATAL: read error " + std::string(file) + " ! (" + std::to_string(n) + ")", 19);
}

// Each search starts at the top of the file, so sections may stand in any order. A match leaves
// the loop only after the rest of the header line was read, which places the file on the first
// value line.
bool modelobject::FindSection(std::string_view section, bool report) {
    std::FILE* file = controlFile.get();
    bool atEnd = true;
    if (file) {
        std::rewind(file);
        std::string token;
        std::string rest;
        bool lastReadOk = true;
        while (token != section && !std::feof(file) && lastReadOk) {
            control_file::ReadToken(file, token);
            // Only the first word of a line can be a header; a line longer than
            // one piece goes on as a further line.
            lastReadOk = control_file::ReadLinePiece(file, rest);
        }
        // The end-of-file flag decides, not the token: a header that ends the file without a line
        // end also counts as missing, as does a file that is not open.
        atEnd = std::feof(file) != 0;
    }
    if (atEnd) {
        if (report) ReportMissingKey(section, "(EOF)");
        return false;
    }
    return true;
}

template <typename T>
int modelobject::ReadOneValue(std::FILE* file, T& target, std::string_view key, std::string& line) {
    if (!control_file::ScanValue(file, target)) {
        // A failed integer scan of "abc" stops before the "a", so the word that was in the way can
        // still be read and logged. This has to happen before ReportMissingKey, which throws.
        if (log) *log << "--> In ." << "\n" << "  Next line in Pluvo control file: " << "[end-entry]";
        std::string next;
        control_file::ReadToken(file, next, 999);
        if (log) *log << next << "[end-entry]";
        ReportMissingKey(key, moduleName);
    }
    // Must precede the read of the rest of the line, since the fraction stands directly behind the
    // integer: "2.0" goes on as 2, "2.5" fails with 17.
    if constexpr (std::is_integral_v<T>) CheckWholeNumber(file, key);
    CheckValueLength(target, key);
    if constexpr (std::is_same_v<T, std::string>) {
        // Reading a text skips line ends as well, so a missing last value of a section would
        // otherwise silently pick up the next section's header.
        if (control_file::IsSectionHead(file, target)) FailSectionHead(target, key);
    }
    // Moves the file to the next line, where the following ReadValue expects its value; anything
    // behind the value ends up in `line`.
    control_file::ReadLinePiece(file, line);
    CheckLineComplete(file, line);
    return 1;
}

std::string modelobject::ControlFileText() const { return control_file::DisplayName(symbolFileName); }

// An infinite bound is left out of the text, and a range without bounds gives an empty one. Low 0
// excluded with high 2 included gives "above 0 and at most 2".
std::string ValueRange::Text() const {
    const bool bottom = std::isfinite(low);
    const bool top = std::isfinite(high);
    if (bottom && top && lowIncluded && highIncluded) return ExactNumberText(low) + " to " + ExactNumberText(high);
    std::string text;
    if (bottom) text = lowIncluded ? ExactNumberText(low) + " or more" : "above " + ExactNumberText(low);
    if (bottom && top) text += " and ";
    if (top) text += highIncluded ? "at most " + ExactNumberText(high) : "below " + ExactNumberText(high);
    return text;
}

void modelobject::CheckRange(double value, std::string_view section, std::string_view key, const ValueRange& range,
                             int code) {
    // NaN fails every comparison in Holds, so it is reported as out of range even when a bound is
    // infinite.
    if (range.Holds(value)) return;
    // The prompt without its trailing " for " names the key.
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // Each ending is tried once and in this order, after the blanks are gone: "time step for "
    // becomes "time step".
    for (std::string_view tail : {" for", " fuer", " in"}) {
        if (key.ends_with(tail)) key.remove_suffix(tail.size());
    }
    Fail(OutOfRangeText(ControlFileText(), section, key, value, range), code);
}

std::string OutOfRangeText(std::string_view controlFile, std::string_view section, std::string_view key, double value,
                           const ValueRange& range) {
    return "FATAL: error in control file " + std::string(controlFile) + ", " + std::string(section) + ", " +
           std::string(key) + ": " + ExactNumberText(value) + " is out of range (allowed: " + range.Text() + ")";
}

void modelobject::CheckWholeNumber(const char* text, std::string_view key, std::string_view where) {
    std::string fraction;
    if (!control_file::FractionAfterInteger(text, fraction)) return;
    FailFraction(fraction, key, where);
}

void modelobject::FailGridRange(double value, int row, int column, int entry, std::string_view what,
                                const ValueRange& range, int code) {
    const MemoryGridRecord& grid = Table()[entry];
    // Grids of the control file's lists keep the file they came from as their output name.
    std::string name = grid.internalName;
    // The file is added only when it says more than the internal name, giving for instance "temp
    // (t.grd)".
    if (!grid.outname.empty() && grid.outname != grid.internalName) name += " (" + grid.outname + ")";
    Fail("FATAL: " + std::string(what) + " " + ExactNumberText(value) + " of cell (row " + std::to_string(row) +
             ", column " + std::to_string(column) + ") in grid " + name + " of " + moduleName +
             " is out of range (allowed: " + range.Text() + ")",
         code);
}

void modelobject::CheckWholeNumber(std::FILE* file, std::string_view key, std::string_view where) {
    std::string fraction;
    if (control_file::ReadFraction(file, fraction)) FailFraction(fraction, key, where);
}

void modelobject::FailFraction(const std::string& fraction, std::string_view key, std::string_view where) {
    // An empty `where` stands for the module, so callers pass one only when the value is read on
    // behalf of something else.
    Fail(FractionText(ControlFileText(), key, where.empty() ? std::string_view(moduleName) : where, fraction), 17);
}

std::string FractionText(std::string_view controlFile, std::string_view key, std::string_view where,
                         std::string_view fraction) {
    return "FATAL: error in control file " + std::string(controlFile) + ", " + std::string(key) + "; " +
           std::string(where) + ": the whole number has the fractional part " + std::string(fraction);
}

void modelobject::FailSectionHead(const std::string& value, std::string_view key) {
    Fail("FATAL: error in control file " + ControlFileText() + ", " + std::string(key) + "; " + moduleName +
             ": the value is missing, the line holds the section head " + value,
         17);
}

void modelobject::CheckLineComplete(std::FILE* file, const std::string& line) {
    // A piece below the limit ended at a line end or the file end; testing the size first also
    // keeps back() off an empty string. A rest of 1198 characters plus its line end passes, while
    // 1199 characters before the line end fail because the line end is still unread.
    if (line.size() < control_file::kLinePieceLength || line.back() == '\n' || std::feof(file)) return;
    long lineNumber = 0;
    std::string start;
    control_file::LocateLine(file, lineNumber, start);
    Fail("FATAL: error in control file " + ControlFileText() + ", line " + std::to_string(lineNumber) + " (" +
             moduleName + "): a value line longer than 1199 characters: " + start,
         17);
}

// Overload resolution picks this function for strings; other target types reach the empty template
// of the same name, so ReadOneValue can call it for each type.
void modelobject::CheckValueLength(const std::string& value, std::string_view key) {
    // Text values are file and grid names, which hold at most 1200 characters.
    if (value.size() <= kMaxFileNameLength) return;
    Fail("FATAL: error in control file " + ControlFileText() + ", " + std::string(key) + "; " + moduleName +
             ": text value longer than 1200 characters",
         17);
}

// These overloads instantiate ReadOneValue, whose body is visible only in this source. A further
// target type needs an overload here and a matching ScanValue.
int modelobject::ReadValue(std::FILE* file, int& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}
int modelobject::ReadValue(std::FILE* file, long& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}
int modelobject::ReadValue(std::FILE* file, long long& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}
int modelobject::ReadValue(std::FILE* file, float& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}
int modelobject::ReadValue(std::FILE* file, double& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}
int modelobject::ReadValue(std::FILE* file, std::string& target, std::string_view key, std::string& line) {
    return ReadOneValue(file, target, key, line);
}

// Needed before CheckGridCells, which loops over gridRows and activeRowRanges. The numbers are
// copies, but of the row ranges only the pointer is taken, so they must outlive their use here.
void modelobject::TakeGridGeometry(const GlobalSettings& settings) {
    gridColumns = settings.gridColumns;
    gridRows = settings.gridRows;
    xllCorner = settings.xllCorner;
    yllCorner = settings.yllCorner;
    cellSize = settings.cellSize;
    nodataValue = settings.nodataValue;
    activeRowRanges = settings.activeRowRanges;
}

void modelobject::SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
    // The factors must equal those of MakeDateCode for codes from both to be comparable. With the
    // defaults, 15 March 2024, hour 6, gives 188232000 + 23250 + 3750 + 6 = 188259006.
    endDateCode = year * yearFactor + month * monthFactor + day * dayFactor + hour * hourFactor;
}

void modelobject::WriteModelLog(int, const std::string& text) {
    // Only instance 0 writes, so several instances do not mix their records in one file.
    if (instanceNumber != 0) return;
    std::ofstream file("modell_" + std::to_string(instanceNumber) + ".log", std::ios::app);
    if (!file) return;
    const std::time_t now = std::time(nullptr);
    // ctime_r needs room for at least 26 characters.
    char stamp[64];
    // ctime form, which ends with its own line end.
    if (!ctime_r(&now, stamp)) stamp[0] = '\0';
    // Because of the line end inside the stamp, ": " and the text start on the line below the
    // date.
    file << stamp << ": " << text << '\n';
}

void modelobject::ResetGridStatistics(double nodata) {
    statNodata = nodata;
    statCount = statMin = statMax = statSum = statSumOfSquares = 0;
    // Zero is only a placeholder for minimum and maximum; clearing the flag makes the first
    // counted value replace both.
    statSeeded_ = false;
}

void modelobject::AddToGridStatistics(double value, double weight) {
    // With nodata -9999 a value of -9998 is skipped and -9997.5 counts. The negated comparison
    // also skips NaN, which would spoil all sums.
    if (!(value > statNodata + 1)) return;
    statCount += weight;
    statSum += value * weight;
    statSumOfSquares += value * value * weight;
    // The count cannot serve as this flag: it adds up weights and stays 0 after a value of weight
    // 0.
    if (!statSeeded_) {
        statSeeded_ = true;
        statMin = value;
        statMax = value;
    } else if (value < statMin) {
        statMin = value;
    } else if (value > statMax) {
        statMax = value;
    }
}

void modelobject::GetGridStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                    double& standardDeviation) const {
    count = statCount;
    minimum = statMin;
    maximum = statMax;
    sum = statSum;
    // Without a count only the mean and the deviation show -9999; minimum, maximum and sum stay 0.
    mean = statCount > 0 ? statSum / statCount : -9999;
    if (statCount > 2) {
        // Sample variance from the running sums, so no values need to be kept. For 1, 2 and 3 with
        // weight 1: (14 - 36 / 3) / 2 = 1.
        const double variance = (statSumOfSquares - statSum * statSum / statCount) / (statCount - 1);
        standardDeviation = variance > 0 ? std::sqrt(variance) : variance;
    } else {
        standardDeviation = -9999;
    }
}

// Weights each y by the distance to the other point: from (0, 10) to (4, 20), x = 1 gives 0.25 *
// 20 + 0.75 * 10 = 12.5. An x outside the two points extrapolates, and equal x values return y1
// instead of dividing by zero.
double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) const {
    if (x2 == x1) return y1;
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::ReleaseModule() {
    // Logged first, because the name is cleared next; messages written later carry an empty module
    // name.
    if (log) *log << "DEBUG: deleting module " << moduleName << "[end-entry]";
    moduleName.clear();
    symbolFileName.clear();
    workLine.clear();
    workLine2.clear();
}
