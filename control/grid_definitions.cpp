// The grids a run starts from: their definitions in the control file, the
// zone grid that sets the geometry, the elevation model, the standard grids
// and the variable grids.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "control/defltuzr.h"
#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_files.h"
#include "framework/memory_grid.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

// Turns the grid sections of the control file into filled entries of the memory grid table.
// ReadGridDefinitions only stores names and codes, ReadBaseGrid then loads the zone grid and fixes
// the row and column counts, and LoadStandardGrids uses both to read or fill the remaining defined
// grids. ReadVariableGrids reopens the control file and places its grids behind the entries
// already in use. The order matters, because grids that are filled rather than read take their
// size and their nodata mask from the zone grid. Unusable definitions and headers end in Fail or
// ReportMissingKey.
constexpr std::size_t kMaxInternalNameLength = 100;
constexpr std::size_t kMaxRestOfLine = 1200;
constexpr std::size_t kMaxUnitLength = 99;

// The rest of the current line, line end included, at most `limit` characters.
std::string ReadRestOfLine(std::FILE* file, std::size_t limit) {
    // Reading stops right after the line end, so the next read starts on a new line. Characters
    // beyond the limit stay in the stream.
    std::string rest;
    while (rest.size() < limit) {
        // Kept as an int so that EOF differs from a byte of value 255.
        const int c = std::getc(file);
        if (c == EOF) break;
        rest.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return rest;
}

// Where the value of `key` starts in `line`: after the first "=" behind the
// first occurrence of the key. Null when the key is absent; the end of the
// line when the key has no "=" after it.
const char* ValueOfKey(const std::string& line, const char* key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return nullptr;
    // The returned pointer leads into the string's own buffer and is valid only while that string
    // lives unchanged.
    const std::size_t equals = line.find('=', at + std::strlen(key));
    return equals == std::string::npos ? line.c_str() + line.size() : line.c_str() + equals + 1;
}

// "%d" at `text`: the end of the number, or null when none starts there.
// `inRange` tells whether it fits an int; only then is `value` set.
const char* ScanInteger(const char* text, int& value, bool& inRange) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an older ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    const long long wide = std::strtoll(text, &end, 10);
    if (end == text) return nullptr;
    // The wider type makes the range test possible: 3000000000 is parsed correctly and then
    // reported as not fitting, instead of being converted to some other int.
    inRange = errno != ERANGE && wide >= INT_MIN && wide <= INT_MAX;
    if (inRange) value = static_cast<int>(wide);
    return end;
}

// Skips leading whitespace and takes the characters up to the next whitespace. An empty or
// overlong word returns false and leaves the target untouched, so the default a caller has put
// there survives.
bool ScanWord(const char* text, std::string& word, std::size_t limit) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const char* end = text;
    while (*end && !(*end == ' ' || (*end >= '\t' && *end <= '\r'))) ++end;
    if (end == text || static_cast<std::size_t>(end - text) > limit) return false;
    word.assign(text, end);
    return true;
}

}  // namespace

// Fills the table records without loading any cells. The zone grid and the elevation model have
// fixed entries, and standard grid i goes to entry i + 2.
void defaultini::ReadGridDefinitions() {
    MemoryGridTable& table = *memoryGridTable;
    std::FILE* file = controlFile.get();

    FindSection("[zone_grid]", true);
    std::string name;
    ReadValue(file, name, " Name for ", workLine);
    table[MemoryGridTable::kZoneGridEntry].fileName = name;
    table[MemoryGridTable::kZoneGridEntry].internalName = "[zone_grid]";

    FindSection("[elevation_model]", true);
    ReadValue(file, name, " Name for ", workLine);
    MemoryGridRecord& elevation = table[MemoryGridTable::kElevationEntry];
    elevation.fileName = name;
    elevation.internalName = "[elevation_model]";
    // LoadStandardGrids fills a grid with its default value when the readcode is below 1, so 1
    // stands for reading the file.
    elevation.readcode = 1;
    elevation.fillcode = 0;
    elevation.defaultValue = 0;
    elevation.writeCode = 0;

    FindSection("[standard_grids]", true);
    ReadValue(file, standardGridCount, "couner/number of grids ", workLine);
    // Takes the lines that have no entry in the table, each overwriting the one before.
    MemoryGridRecord beyondTable;
    for (int i = 1; i <= standardGridCount; ++i) {
        // A line past the table is still read for its errors; its registration
        // fails at entry 1000 in the loading step.
        const int index = i + 2;
        ReadStandardGridLine(file, i, index <= MemoryGridTable::kFullIndex ? table[index] : beyondTable);
    }
}

// Accepts two layouts: the old one has a fill code as its third item, the new one gives its
// settings as "key = value" on the rest of the line. Each field first gets its default and then
// the value of its key, so keys may be missing or stand in any order, and they work behind an
// old-style line too.
void defaultini::ReadStandardGridLine(std::FILE* file, int i, MemoryGridRecord& entry) {
    std::string fileName;
    std::string internalName;
    int fill = 0;
    // Remembered because trying the old layout consumes input even when it fails. The new layout
    // is then read again from this position.
    const long start = std::ftell(file);
    const bool oldStyle = control_file::ReadToken(file, fileName) && control_file::ReadToken(file, internalName) &&
                          control_file::ScanValue(file, fill);
    const std::string gridText = "grid " + std::to_string(i) + " (" + internalName + ")";
    if (oldStyle) CheckWholeNumber(file, gridText + " fill code", "[standard_grids]");
    if (!oldStyle) {
        std::fseek(file, start, SEEK_SET);
        if (!control_file::ReadToken(file, fileName) || !control_file::ReadToken(file, internalName)) {
            ReportMissingKey(Formatted("\nerror reading a grid name or identifier %d in\n", i), symbolFileName);
        }
    }
    // Checked before the names are stored in the record.
    if (fileName.size() > kMaxFileNameLength || internalName.size() > kMaxInternalNameLength) {
        Fail("FATAL: error in control file " + ControlFileText() + ", [standard_grids], grid " + std::to_string(i) +
                 ": file name longer than 1200 or internal name longer than 100 characters",
             17);
    }
    const std::string rest = ReadRestOfLine(file, kMaxRestOfLine);

    entry.fileName = fileName;
    entry.internalName = internalName;
    // An integer of a key: one beyond the int range is refused rather than converted.
    const auto scan = [&](const char* text, const char* key, int& target) -> const char* {
        // Starts as true because ScanInteger leaves it alone when it finds no number. Such a value
        // is then simply skipped, not reported as out of range.
        bool inRange = true;
        const char* end = ScanInteger(text, target, inRange);
        if (end) CheckWholeNumber(text, gridText + " " + key, "[standard_grids]");
        if (!inRange) {
            while (std::isspace(static_cast<unsigned char>(*text))) ++text;
            Fail("FATAL: error in control file " + ControlFileText() + ", [standard_grids], grid " + std::to_string(i) +
                     " (" + internalName + "): the " + key + " " + std::string(text, end) +
                     " lies outside the int range",
                 17);
        }
        return end;
    };
    // A value that cannot be read after its "=" leaves the field at its default.
    const char* value = ValueOfKey(rest, "fillcode");
    if (!value && !oldStyle) {
        ReportMissingKey(Formatted("\nerror reading the fillcode for standard grid %d (found neither in old nor in "
                                   "new style standard grid definition) in\n",
                                   i),
                         symbolFileName);
    }
    // The key is applied after the positional number and wins over it: an old-style fill code of 1
    // followed by "fillcode = 2" ends up as 2.
    entry.fillcode = oldStyle ? fill : 0;
    if (value) scan(value, "fillcode", entry.fillcode);

    entry.readcode = 1;
    if ((value = ValueOfKey(rest, "readcode"))) scan(value, "readcode", entry.readcode);
    entry.defaultValue = 0;
    if ((value = ValueOfKey(rest, "defaultValue"))) ParseNumber(value, entry.defaultValue, nullptr);
    entry.writeCode = 0;
    if ((value = ValueOfKey(rest, "writecode"))) scan(value, "writecode", entry.writeCode);
    // The output name falls back to the input name. It has to be kept here because loading
    // replaces the record's file name with the internal name.
    entry.outname = fileName;
    if ((value = ValueOfKey(rest, "outname"))) ScanWord(value, entry.outname, kMaxFileNameLength);
    entry.statfile.clear();
    if ((value = ValueOfKey(rest, "statfile"))) ScanWord(value, entry.statfile, kMaxFileNameLength);
    entry.statcode = 0;
    if ((value = ValueOfKey(rest, "statcode"))) scan(value, "statcode", entry.statcode);

    // These values remain when the line has no "periodicity" key.
    entry.periodCount = -1;
    entry.periodUnit.clear();
    entry.periodStep = -1;
    entry.periodicFileName.clear();
    entry.persistent = true;
    // For "periodicity = 5 d 2" the first scan sets the count to 5 and returns the position behind
    // it, the unit becomes "d", and the last scan sets the step to 2. With "periodicity = 5" the
    // unit stays empty and the step stays -1.
    if ((value = ValueOfKey(rest, "periodicity"))) {
        // "count unit step", each part read as far as the parts before it were.
        if (const char* next = scan(value, "periodicity", entry.periodCount)) {
            while (std::isspace(static_cast<unsigned char>(*next))) ++next;
            const char* unitEnd = next;
            while (*unitEnd && !std::isspace(static_cast<unsigned char>(*unitEnd)) &&
                   static_cast<std::size_t>(unitEnd - next) < kMaxUnitLength) {
                ++unitEnd;
            }
            if (unitEnd != next) {
                entry.periodUnit.assign(next, unitEnd);
                scan(unitEnd, "periodicity", entry.periodStep);
            }
        }
        // Looked at only when a periodicity is given; otherwise the grid stays persistent.
        // "persistent = 0 3" clears the flag and sets persistentSteps to 3, and a cleared flag
        // makes LoadStandardGrids keep a backup copy.
        if ((value = ValueOfKey(rest, "persistent"))) {
            int persistent = 1;
            if (const char* next = scan(value, "persistent", persistent)) {
                entry.persistent = persistent != 0;
                scan(next, "persistent", entry.persistentSteps);
            }
        }
    }
    entry.periodCounter = 0;
    entry.periodStepCounter = 0;
    entry.periodLastValue = 9999;
    entry.restorePending = false;
}

// Loads the zone grid from a text, double or float file and returns its header through the
// parameters. It also sets gridRows and gridColumns, which size the grids allocated after it, so
// it has to run before them.
void defaultini::ReadBaseGrid(int& columns, int& rows, double& xll, double& yll, double& cell, double& nodata) {
    MemoryGridRecord& entry = (*memoryGridTable)[MemoryGridTable::kZoneGridEntry];
    const std::string& name = entry.fileName;
    // Ctrl-C stays ignored until the grid is complete and the file is closed.
    IgnoreCtrlC();
    // The name as the control file has it: no directory in front, no retry.
    FileHandle file(std::fopen(name.c_str(), "rb"));
    if (!file) Fail("FATAL: error opening " + name, 21);

    const GridFileFormat format = RecogniseGridFormat(file.get());
    if (format == GridFileFormat::kUnknown) {
        Fail("FATAL: could not recognise file format (ascii, double or double) for " + name, 22);
    }
    double header[kGridHeaderValues] = {};
    // Declared outside the branch because the same reader must go on with the grid body where the
    // header ended.
    std::unique_ptr<GridTextReader> text;
    if (format == GridFileFormat::kAscii) {
        text = std::make_unique<GridTextReader>(file.get());
        // Each text header item is a label followed by a number. The label is skipped unchecked,
        // so the order of the six items decides their meaning.
        for (int k = 0; k < 6; ++k) {
            if (!text->SkipWord() || !text->ReadNumber(header[k])) Fail("FATAL: error reading " + name, 22);
        }
    } else if (format == GridFileFormat::kDouble) {
        if (std::fread(header, sizeof(double), kGridHeaderValues, file.get()) != kGridHeaderValues) {
            Fail("FATAL: error reading double value from the header of " + name, 22);
        }
    } else {
        // The float header is read value by value and widened, since the header array holds
        // doubles.
        for (int k = 0; k < kGridHeaderValues; ++k) {
            float value;
            if (std::fread(&value, sizeof value, 1, file.get()) != 1) {
                Fail("FATAL: error reading double value #" + std::to_string(k + 1) + " from the header of " + name,
                     22);
            }
            header[k] = value;
        }
    }
    std::copy(header, header + kGridHeaderValues, headerBuffer.begin());
    // Sizes that no grid can have are a header that could not be read.
    const double limit = static_cast<double>(std::numeric_limits<int>::max() - 1);
    for (const double size : {header[0], header[1]}) {
        // Written as a negated condition so that NaN is refused as well. The limit keeps the
        // conversions to int below in range and lets loops count one past the last row or column
        // without overflow.
        if (!(size >= 0 && size < limit)) Fail("FATAL: error reading " + name, 22);
    }
    columns = static_cast<int>(std::floor(header[0]));
    rows = static_cast<int>(std::floor(header[1]));
    xll = header[2];
    yll = header[3];
    cell = header[4];
    nodata = header[5];
    gridColumns = columns;
    gridRows = rows;

    Grid* grid = AdoptGrid(AllocateGrid(1, rows, 1, columns));
    const auto count = static_cast<std::size_t>(columns);
    if (format == GridFileFormat::kAscii) {
        const std::string fault = ReadAsciiGridBody(*text, *grid, rows, columns, *log, name);
        if (!fault.empty()) Fail("FATAL: error reading grid " + name + " " + fault, 22);
    } else if (format == GridFileFormat::kDouble) {
        for (int r = 1; r <= rows; ++r) {
            // Columns count from 1, so the data of a row starts one element behind its beginning.
            // A short row is an error, not a partly filled grid.
            if (std::fread((*grid)[r] + 1, sizeof(double), count, file.get()) != count) {
                Fail("FATAL: error reading grid " + name, 22);
            }
        }
    } else {
        // One row of floats is buffered and then widened into the double grid.
        std::vector<float> buffer(count);
        for (int r = 1; r <= rows; ++r) {
            if (std::fread(buffer.data(), sizeof(float), count, file.get()) != count) {
                Fail("FATAL: error reading double grid " + name, 22);
            }
            std::copy(buffer.begin(), buffer.end(), (*grid)[r] + 1);
        }
    }
    // The table gets the grid only after its whole body has been read.
    entry.data = grid;
    // Releasing the handle first prevents a second close by its destructor and lets the result of
    // fclose be checked.
    if (std::fclose(file.release()) != 0) Fail("FATAL: error closing grid " + name, 23);
    RestoreDefaultCtrlC();
}

// Needs the zone grid in the table and the geometry from ReadBaseGrid. Each entry is read from its
// file or filled with its default value, then registered.
void defaultini::LoadStandardGrids() {
    MemoryGridTable& table = *memoryGridTable;
    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    // Rebuilt from scratch here; GenerateGrid appends to it later.
    standardRange.clear();
    // The standard grids of the control file start at entry 3, so the loop also covers the entry
    // before them and ends at count + 2.
    for (int e = 2; e <= standardGridCount + 2; ++e) {
        MemoryGridRecord& entry = table[e];
        Grid* grid = AdoptGrid(Grid());
        if (entry.readcode < 1) {
            *grid = AllocateGrid(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                const double* zoneRow = zone[r];
                double* row = (*grid)[r];
                // The default value goes only into cells that belong to a zone, so the filled grid
                // has the same gaps as the zone grid.
                for (int c = 1; c <= gridColumns; ++c) row[c] = zoneRow[c] != nodata ? entry.defaultValue : nodata;
            }
        } else {
            ReadGrid(entry.fileName, *grid, entry.fillcode, true, true, entry.defaultValue);
        }
        // From here on the entry's file name is its internal name; outname keeps the file.
        const std::string internalName = entry.internalName;
        // The name is passed from a local copy because the call changes the record it came from.
        RegisterGrid(e, internalName, grid, nullptr, 1, internalName, entry.writeCode);
        standardRange.push_back(e);
        // A grid that is not persistent keeps a copy of its initial cells in its own record, apart
        // from the grid in use.
        if (!entry.persistent) {
            entry.backupGrid = AllocateGrid(1, gridRows, 1, gridColumns);
            for (int r = 0; r <= gridRows; ++r) {
                std::copy((*grid)[r], (*grid)[r] + gridColumns + 1, entry.backupGrid[r]);
            }
        }
    }
}

// Reads the definitions and handles each grid completely before going on to the next. Returns the
// number registered, which is 0 for a count of zero or less.
int defaultini::ReadVariableGrids() {
    OpenControlFile("FATAL: error opening ", 28);
    std::FILE* file = controlFile.get();
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadValue(file, count, " number of variable grids ", workLine);
    variableGridCount = 0;
    // A filler at position 0, so that the read code of grid g is found at index g.
    variableReadCodes.assign(1, 0);
    if (count > 0) {
        // Only looked up when there are grids to place, so a full table is no error for a count of
        // 0.
        const int first = FirstFreeEntry();
        if (first >= MemoryGridTable::kFullIndex) {
            *log << "FATAL: " << "no free grid found in memory (an Position " << MemoryGridTable::kFullIndex << ")\n"
                 << "[end-entry]";
            controlFile.reset();
            throw 12;
        }
        firstVariableGridIndex = first;
    }
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    for (int g = 1; g <= count; ++g) {
        std::string fileName;
        std::string internalName;
        int fill = 0;
        double defaultValue = 0;
        const bool complete = control_file::ReadToken(file, fileName) && control_file::ReadToken(file, internalName) &&
                              ScanWholeNumber(file, fill, "grid " + std::to_string(g) + " fill code", "[variable_grids]") &&
                              control_file::ScanValue(file, defaultValue);
        // The items are read in sequence and the first failure stops the chain, so one message
        // covers a missing name, identifier, fill code or default value.
        if (!complete) {
            ReportMissingKey(Formatted("\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue "
                                       "(which is new in version 7.7) in ",
                                       g),
                             symbolFileName);
        }
        // Moves past what is left of the definition line, because the write and read codes are
        // read separately after it.
        control_file::ReadLinePiece(file, workLine);
        // Read in a wider type so that a code too large for an int can be reported with its real
        // value.
        long long wideWriteCode = 0;
        long long wideReadCode = 0;
        ReadValue(file, wideWriteCode, "Writegrid for a variable grid ", workLine);
        ReadValue(file, wideReadCode, "Readgrid for a variable grid ", workLine);
        for (const auto& [key, code] : {std::pair{"write code", wideWriteCode}, std::pair{"read code", wideReadCode}}) {
            if (code < INT_MIN || code > INT_MAX) {
                Fail("FATAL: error in control file " + ControlFileText() + ", [variable_grids], grid " +
                         std::to_string(g) + " (" + internalName + "): the " + key + " " + std::to_string(code) +
                         " lies outside the int range",
                     17);
            }
        }
        const int writeCode = static_cast<int>(wideWriteCode);
        const int readCode = static_cast<int>(wideReadCode);
        if (fileName.size() > kMaxFileNameLength || internalName.size() > kMaxInternalNameLength) {
            Fail("FATAL: error in control file " + ControlFileText() + ", [variable_grids], grid " + std::to_string(g) +
                     ": file name longer than 1200 or internal name longer than 100 characters",
                 17);
        }

        // The grids take consecutive entries: with the first at 10, grid 3 goes to entry 12.
        const int index = firstVariableGridIndex + g - 1;
        Grid* grid = AdoptGrid(Grid());
        RegisterGrid(index, fileName, grid, nullptr, 1, internalName, writeCode);
        // Raised grid by grid, so it matches the grids registered so far.
        variableGridCount = g;
        // Grown per grid read: the count itself is not bounded.
        variableReadCodes.push_back(readCode);
        // Only a read code of exactly 1 reads the file, whereas standard grids are read for any
        // readcode of 1 or more. The default value from the control file is used just for the
        // filled case; ReadGrid gets 0.0.
        if (readCode == 1) {
            ReadGrid(fileName, *grid, fill, true, true, 0.0);
        } else {
            *grid = AllocateGrid(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                const double* zoneRow = zone[r];
                double* row = (*grid)[r];
                // Zone values at or below the nodata value count as outside, unlike the plain
                // inequality used for standard grids.
                for (int c = 1; c <= gridColumns; ++c) row[c] = zoneRow[c] > nodataValue ? defaultValue : nodataValue;
            }
        }
    }
    CloseControlFile();
    return variableGridCount;
}

// Callers treat a result of kFullIndex or more as a full table and must test for it before using
// the index.
int defaultini::FirstFreeEntry() const { return memoryGridTable->FirstFreeEntry(); }
