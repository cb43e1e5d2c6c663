/*
 * Samples memory grids at configured points and writes them as tab-separated time series. The
 * constructor reads the control file block by block; BuildFile creates each output file with its
 * heading lines and BuildEntity turns coordinates into cells. Step then buffers one line per file,
 * and a full buffer is appended to the file. Lines still buffered at the end reach the file only
 * through FlushBuffers, which must therefore come before ReleaseModule.
 */
#include "framework/special_output.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/number_text.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

// Stands in a line for a value that cannot be sampled here: unknown grid, cell of another
// instance, or a row, column or level out of range.
constexpr double kNoValue = -9999;
constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// The section's syntax failures: a key without a value, a block cut short.
// They carry no int code of their own; the constructor turns them into 104.
struct SectionSyntaxError {
    std::string what;
};

// Keys are plain substrings of the block, so a key may sit inside a longer
// word. The value runs from the next "=" after the key to the next ";" or
// the end of the block.
std::optional<std::string_view> KeyValueText(std::string_view block, std::string_view key, bool lastOccurrence) {
    // The last occurrence matters for lists in the first entity text, which also holds the file's
    // keys: with "header = Level;" ahead, a forward search would stop at the header word and take
    // the value after the next "=".
    const std::size_t at = lastOccurrence ? block.rfind(key) : block.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t equals = block.find('=', at + key.size());
    if (equals == std::string_view::npos) return std::nullopt;
    const std::size_t end = block.find(';', equals + 1);
    return block.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos : end - equals - 1);
}

// First word of the key's first occurrence.
std::string ReadKeyText(std::string_view block, std::string_view key) {
    const std::optional<std::string_view> value = KeyValueText(block, key, false);
    if (!value) throw SectionSyntaxError{"no value for the key \"" + std::string(key) + "\""};
    const std::size_t begin = value->find_first_not_of(kWhiteSpace);
    // A key with a blank value gives an empty text, while a missing key is an error.
    if (begin == std::string_view::npos) return {};
    const std::size_t end = value->find_first_of(kWhiteSpace, begin);
    return std::string(value->substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

// atoi of the text, limited to the int range.
int LeadingInt(const std::string& text) {
    // Text without leading digits gives 0, so both callers run CheckWholeNumber first. The clamp
    // matters where long is wider than int.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Items of the key's last occurrence; none when the key is missing.
std::vector<std::string> ReadKeyList(std::string_view block, std::string_view key) {
    std::vector<std::string> tokens;
    const std::optional<std::string_view> value = KeyValueText(block, key, true);
    if (value) Tokenize(*value, "\t ;,", tokens, false);
    std::erase_if(tokens, [](const std::string& token) { return token.empty(); });
    return tokens;
}

std::vector<double> ReadKeyDoubleList(std::string_view block, std::string_view key) {
    std::vector<double> values;
    for (const std::string& token : ReadKeyList(block, key)) {
        double value = 0;
        // One unreadable item fails the section; skipping it would shift the later coordinates
        // against their partners on the other axis.
        if (!ParseNumber(token.c_str(), value, nullptr)) {
            throw SectionSyntaxError{"the item \"" + token + "\" of " + std::string(key) + " is not a number"};
        }
        values.push_back(value);
    }
    return values;
}

// A file block: its first line opens it whatever it holds; every further
// line with a "{" nests one deeper, with a "}" one less, and the line that
// brings the depth to 0 closes the block.
bool ReadFileBlock(std::FILE* file, std::string& block) {
    std::string piece;
    if (!control_file::ReadLinePiece(file, piece)) return false;
    block = piece;
    int depth = 1;
    for (;;) {
        if (!control_file::ReadLinePiece(file, piece)) return false;
        block += piece;
        // Braces count once per line, however many it holds. An entity written on one line as "{
        // ... }" leaves the depth as it was, and a line with two closing braces lowers it by only
        // one.
        if (piece.find('{') != std::string::npos) ++depth;
        if (piece.find('}') != std::string::npos) --depth;
        if (depth == 0 && block.find('}') != std::string::npos) return true;
    }
}

// Index of the grid with that internal name. The table fills without gaps:
// the search ends at the first entry whose successor holds no data.
int FindSampledGrid(const MemoryGridTable* table, std::string_view name) {
    if (!table) return 0;
    constexpr int kLast = MemoryGridTable::kFullIndex - 1;
    // Entry 0 is left out because 0 is the answer for "not found".
    for (int i = 1; i <= kLast; ++i) {
        const MemoryGridRecord& entry = (*table)[i];
        if (!entry.internalName.empty() && entry.internalName == name) return i;
        // The last entry has no successor to look at, so it ends the search before the table is
        // read beyond its range.
        if (i == kLast || (*table)[i + 1].data == nullptr) return 0;
    }
    return 0;
}

// Works on a copy because the base class constructor needs the module name before the body of the
// derived constructor runs.
GlobalSettings AsSpecialOutput(const GlobalSettings& given) {
    GlobalSettings settings = given;
    settings.moduleName = "special_output";
    return settings;
}

}  // namespace

// Failures take two ways. One in the base class reaches the outer handlers, which set error and
// throw an int, so no object exists. One in reading the section is caught inside: the object lives
// on with error set and perhaps some of its files built, so the caller must check error even when
// nothing is thrown.
SpecialOutputClass::SpecialOutputClass(int& error, DiagnosticsLog& diagnosticsLog, const GlobalSettings& given) try
    : teilmodellklasse(diagnosticsLog, AsSpecialOutput(given), 1, false) {
    error = 0;
    if (moduleSwitch <= 0) {
        controlFile.reset();
        return;
    }
    // Stays 0 while the numfiles line is read, so the message below can tell that line from a
    // numbered file block.
    int block = 0;
    try {
        if (const int entry = FindGrid("MPIRegions")) mpiRegions_ = (*memoryGridTable)[entry].data;

        diagnosticsLog << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

        std::string line;
        control_file::ReadLinePiece(controlFile.get(), line);
        const std::string count = ReadKeyText(line, "numfiles");
        CheckWholeNumber(count.c_str(), "numfiles", "[special_output]");
        numfiles = LeadingInt(count);
        for (block = 1; block <= numfiles; ++block) {
            std::string text;
            if (!ReadFileBlock(controlFile.get(), text)) throw SectionSyntaxError{"the file ends inside the block"};
            files_.push_back(BuildFile(text));
        }
    } catch (int code) {
        error = code;
    } catch (const SectionSyntaxError& failure) {
        diagnosticsLog << "FATAL: error in section [special_output] of " << ControlFileText()
                       << (block > 0 ? ", block of file " + std::to_string(block) : std::string(", numfiles line"))
                       << ": " << failure.what << "[end-entry]";
        error = 104;
    } catch (...) {
        error = 104;
    }
    // Reached after success and after a failure in the section alike; Step does not need the
    // control file.
    controlFile.reset();
} catch (int code) {
    error = code;
    throw;
} catch (...) {
    error = 104;
    // Every other exception leaves as an int too, so a caller needs to catch only that type.
    throw 104;
}

SpecialOutputFile SpecialOutputClass::BuildFile(const std::string& block) {
    SpecialOutputFile file;
    file.log = log;
    file.memoryGridTable = memoryGridTable;
    // The other instances build the same entities and fill and clear their buffers, but touch no
    // file.
    file.writesFiles = instanceNumber == 0;
    file.header = ReadKeyText(block, "header");
    file.outputFileName = ReadKeyText(block, "filename");
    PrefixRelativePath(DefaultOutputDirectory, file.outputFileName, *log);

    // The first cut starts at the file block's own brace, so the first
    // entity text also holds the file's keys.
    std::string_view rest = block;
    while (rest.find("entity") != std::string_view::npos) {
        const std::size_t open = rest.find('{');
        const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) throw SectionSyntaxError{"an entity without its braces"};
        // The cut text keeps the closing brace. The last key of an entity therefore needs its own
        // ";", or the brace becomes part of the value.
        file.entities.push_back(BuildEntity(std::string(rest.substr(open + 1, close - open))));
        rest.remove_prefix(rest.find('}') + 1);
    }

    for (const SpecialOutputEntity& entity : file.entities) file.valueCount += entity.pointCount;
    // A line is reckoned at 8 bytes per value plus 40. Ten values take 120 bytes, so 2097152 / 120
    // gives 17476 lines. The lower bound of 1 makes even an oversized line flush after each step.
    file.bufferLines = std::max<std::int64_t>(
        1, SpecialOutputFile::kBufferBytes / ((static_cast<std::int64_t>(file.valueCount) + 1) * 8 + 32));
    // Lines are taken from the reserve as steps come, so a buffer that
    // never fills touches only the pages it uses.
    file.lineDates.reserve(static_cast<std::size_t>(file.bufferLines));
    file.lineValues.reserve(static_cast<std::size_t>(file.bufferLines) * static_cast<std::size_t>(file.valueCount));

    if (!file.writesFiles) return file;
    // Mode "w" empties a file left by an earlier run; FlushBuffer later only appends.
    FileHandle out(std::fopen(file.outputFileName.c_str(), "w"));
    if (!out) {
        Fail("FATAL: error opening file for special output of file\n" + file.outputFileName +
                 "\n-> check file name, disk space or user rights",
             1007);
    }
    // Three heading lines: labels with column and row, the header word, and labels with the
    // coordinates. The order of entities and points must match the order in which Step buffers
    // values.
    std::FILE* f = out.get();
    std::fputs("YY\tMM\tDD\tHH", f);
    for (const SpecialOutputEntity& entity : file.entities) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(entity.pointCount); ++i) {
            std::fprintf(f, "\t%s/%d/%d", entity.Symbol.c_str(), entity.columns[i], entity.rows[i]);
            if (!entity.Level.empty()) std::fprintf(f, "/%d", entity.Level[i]);
        }
    }
    std::fputc('\n', f);
    std::fprintf(f, "%s\n", file.header.c_str());
    std::fputs("YY\tMM\tDD\tHH", f);
    for (const SpecialOutputEntity& entity : file.entities) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(entity.pointCount); ++i) {
            std::fprintf(f, "\t%s/%lg/%lg", entity.Symbol.c_str(), entity.Xcoords[i], entity.Ycoords[i]);
            if (!entity.Level.empty()) std::fprintf(f, "/%d", entity.Level[i]);
        }
    }
    std::fputc('\n', f);
    return file;
}

SpecialOutputEntity SpecialOutputClass::BuildEntity(const std::string& text) {
    SpecialOutputEntity entity;
    entity.log = log;
    entity.memoryGridTable = memoryGridTable;
    entity.xllCorner = xllCorner;
    entity.yllCorner = yllCorner;
    entity.cellSize = cellSize;
    entity.gridColumns = gridColumns;
    entity.gridRows = gridRows;
    entity.ID = ReadKeyText(text, "ID");
    entity.Symbol = ReadKeyText(text, "Symbol");
    entity.Xcoords = ReadKeyDoubleList(text, "Xcoords");
    entity.Ycoords = ReadKeyDoubleList(text, "Ycoords");
    for (const std::string& token : ReadKeyList(text, "Level")) {
        CheckWholeNumber(token.c_str(), "Level of entity " + entity.ID, "[special_output]");
        entity.Level.push_back(LeadingInt(token));
    }

    const std::string where = "FATAL: Error in section [special_output]: ";
    // SampleValue uses one point number for columns, rows and levels, so the lists must agree in
    // length before any cell is computed.
    if (entity.Xcoords.size() != entity.Ycoords.size()) {
        Fail(where + "count of X coordinates dos not match the number of Y coordinates for entity " + entity.ID,
             1006);
    }
    if (!entity.Level.empty() && entity.Level.size() != entity.Xcoords.size()) {
        Fail(where + "number of levels dos not match the number of X and Y coordinates for entity " + entity.ID +
                 ". EIther each point has a level or none has.",
             1007);
    }

    const auto outside = [&](const char* axis, double coordinate, std::size_t point) {
        *log << where << axis << "-coordinate " << coordinate << ", defined as point " << static_cast<long>(point)
             << " for entity " << entity.ID << ", is located outside the actual grid." << "[end-entry]";
        // Thrown as a plain int, which the constructor passes on as its error code. The point
        // number in the message counts from 0.
        throw 1008;
    };
    // Tested as doubles: a far-off or unreadable coordinate must not overflow the int.
    for (std::size_t i = 0; i < entity.Xcoords.size(); ++i) {
        // With corner 1000 and cell size 100, x = 1250 gives ceil(2.5) = column 3, and the border
        // x = 1200 gives column 2. The grid's west edge itself gives 0 and is refused.
        const double column = std::ceil((entity.Xcoords[i] - xllCorner) / cellSize);
        if (!(column >= 1 && column <= gridColumns)) outside("x", entity.Xcoords[i], i);
        entity.columns.push_back(static_cast<int>(column));
    }
    for (std::size_t i = 0; i < entity.Ycoords.size(); ++i) {
        // Rows count from the north: with 10 rows, corner 0 and cell size 100, y = 250 gives 10 -
        // 2 = row 8. The south edge is row 10; the north edge gives 0 and is refused. The negated
        // test below also catches NaN.
        const double row = gridRows - std::floor((entity.Ycoords[i] - yllCorner) / cellSize);
        if (!(row >= 1 && row <= gridRows)) outside("y", entity.Ycoords[i], i);
        entity.rows.push_back(static_cast<int>(row));
    }
    entity.pointCount = static_cast<int>(entity.Xcoords.size());
    // The index is looked up once, so the grid must be in the table by now. An unknown name is no
    // error; its points give -9999 in every line.
    entity.gridIndex = FindSampledGrid(memoryGridTable, entity.ID);
    return entity;
}

bool SpecialOutputClass::OwnsCell(int row, int column) const {
    if (mpiRegions_ && *mpiRegions_) {
        if (row > mpiRegions_->LastRow() || column > mpiRegions_->LastColumn()) return false;
        // The region grid holds instance numbers as floating point values, so the fraction is cut
        // off before comparing.
        return std::trunc((*mpiRegions_)[row][column]) == instanceNumber;
    }
    if (!zoneGrid || !*zoneGrid || row > zoneGrid->LastRow() || column > zoneGrid->LastColumn()) {
        return instanceNumber == 0;
    }
    // Cells without data in the zone grid belong to no instance, so points there give -9999.
    return (*zoneGrid)[row][column] != nodataValue && instanceNumber == 0;
}

double SpecialOutputClass::SampleValue(const SpecialOutputEntity& entity, std::size_t point) const {
    if (entity.gridIndex == 0 || !memoryGridTable) return kNoValue;
    const int row = entity.rows[point];
    const int column = entity.columns[point];
    if (!OwnsCell(row, column)) return kNoValue;
    const MemoryGridRecord& grid = (*memoryGridTable)[entity.gridIndex];
    // Levels given for a grid without a stack are passed over, and the plain grid is read instead.
    if (!entity.Level.empty() && grid.stack && *grid.stack) {
        const GridStack& stack = *grid.stack;
        const int level = entity.Level[point];
        if (level < 0 || level > grid.levelCount || level > stack.LastLevel()) return kNoValue;
        if (row > stack.LastRow() || column > stack.LastColumn()) return kNoValue;
        return stack[row][column][level];
    }
    if (!grid.data || !*grid.data || row > grid.data->LastRow() || column > grid.data->LastColumn()) return kNoValue;
    return (*grid.data)[row][column];
}

void SpecialOutputClass::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    for (SpecialOutputFile& file : files_) {
        // The line count, the dates and the values must grow together: FlushBuffer takes exactly
        // valueCount values for each date.
        ++file.bufferedLines;
        file.lineDates.push_back({year, month, day, hour});
        for (const SpecialOutputEntity& entity : file.entities) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(entity.pointCount); ++i) {
                file.lineValues.push_back(SampleValue(entity, i));
            }
        }
        // Checked after the line is added, so the buffer is emptied as soon as it reaches its
        // reserved size and the next step starts with room.
        if (file.bufferedLines >= file.bufferLines) file.FlushBuffer();
    }
}

void SpecialOutputClass::FlushBuffers() {
    for (SpecialOutputFile& file : files_) {
        // Skipping empty buffers avoids opening the file and logging a write for nothing.
        if (file.bufferedLines > 0) file.FlushBuffer();
    }
}

void SpecialOutputClass::ReleaseModule() {
    // Discards lines not yet flushed.
    files_.clear();
    modelobject::ReleaseModule();
}

void SpecialOutputFile::FlushBuffer() {
    if (writesFiles) {
        // Keeps a Ctrl-C from cutting the file in the middle of a line; the handler is armed again
        // once the lines are written.
        IgnoreCtrlC();
        *log << "write " << outputFileName << "[end-entry]";
        FileHandle out(std::fopen(outputFileName.c_str(), "a+"));
        if (!out) {
            *log << "FATAL: \nerror opening file " << outputFileName << "[end-entry]";
            // Thrown before the buffer is cleared, so the collected lines are still in memory.
            throw 65;
        }
        std::FILE* f = out.get();
        const double* values = lineValues.data();
        for (const auto& date : lineDates) {
            std::fprintf(f, "%lld\t%lld\t%lld\t%lld", static_cast<long long>(date[0]), static_cast<long long>(date[1]),
                         static_cast<long long>(date[2]), static_cast<long long>(date[3]));
            // The pointer runs on from line to line through one flat array, so a line with too few
            // or too many values would shift all later ones.
            for (int k = 0; k < valueCount; ++k) std::fprintf(f, "\t%g", *values++);
            std::fputc('\n', f);
        }
        // Closes the file while SIGINT is still ignored, so that text held back by stdio is
        // written out first.
        out.reset();
        *log << "(" << (static_cast<std::int64_t>(valueCount) * 8 + 32) * bufferedLines << " of " << kBufferBytes
             << " buffer-bytes)" << "[end-entry]";
    }
    bufferedLines = 0;
    // Clearing keeps the reserved memory, so the next fill needs no new allocation.
    lineDates.clear();
    lineValues.clear();
    if (writesFiles) ArmCtrlCHandler();
}
