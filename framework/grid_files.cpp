/*
 * Moves grids and level stacks between memory and files, either as text or as 8-byte or 4-byte
 * binary values behind a twelve-value header. A read recognises the form from the first bytes,
 * takes the header into the module's headerBuffer, compares it with the run's geometry, loads rows
 * and columns counted from 1, and on request fills holes inside the zone grid. A write forms the
 * name, checks that the data cover the run before the file is opened, and then puts out header and
 * rows. headerBuffer is shared by reads and binary writes, so its content lasts until the next of
 * them. A failed check ends in a log entry and a thrown integer code.
 */
#include "framework/grid_files.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/parallel_failure.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

// Headers and rows go between memory and file byte for byte through fread and fwrite, with no
// swapping, so the machine's byte order has to be that of the files.
static_assert(std::endian::native == std::endian::little, "grid files hold little-endian values");

namespace {

// Reopenings after the first attempt: a file that stays unavailable is tried six times in all
// before code 21 is thrown.
constexpr int kOpenRetries = 5;
// Bounds the search of FillHoles. At the last ring, k = 50, it looks from 50 rows north to 50 rows
// south and, in the southernmost row, 100 columns to either side.
constexpr int kMaxHoleRings = 50;
constexpr std::size_t kMeasuresNameTail = 35;
// Offset of the first cell value behind the twelve header values: 96 bytes in an 8-byte file, 48
// in a 4-byte file.
constexpr long kDoubleHeaderBytes = kGridHeaderValues * 8;
constexpr long kFloatHeaderBytes = kGridHeaderValues * 4;

// A fixed set of characters, independent of the locale. GridTextReader and ReadGridTextPiece both
// split words with it, so header and body follow the same rule.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Tests the forms from the most to the least specific: the letters "ncol", then the marker as
// sixth 8-byte value, then as sixth 4-byte value. Each test rewinds first, because the one before
// has moved the position. The final rewind lets the header readers begin at byte 0.
GridFileFormat RecogniseGridFormat(std::FILE* file) {
    GridFileFormat format = GridFileFormat::kUnknown;
    std::rewind(file);
    char start[4];
    if (std::fread(start, 1, 4, file) == 4 && std::memcmp(start, "ncol", 4) == 0) {
        format = GridFileFormat::kAscii;
    } else {
        std::rewind(file);
        double doubles[kGridHeaderValues];
        // This test needs the full 96 bytes of an 8-byte header. A shorter file fails the read and
        // goes on to the 4-byte test, which needs just 24 bytes.
        if (std::fread(doubles, sizeof(double), kGridHeaderValues, file) == kGridHeaderValues &&
            doubles[5] == kBinaryGridMarker) {
            format = GridFileFormat::kDouble;
        } else {
            std::rewind(file);
            float floats[6];
            // The marker is narrowed too, since the value in the file went through the same
            // rounding when it was stored as a float.
            if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == static_cast<float>(kBinaryGridMarker)) {
                format = GridFileFormat::kFloat;
            }
        }
    }
    std::rewind(file);
    return format;
}

// Converting a double beyond the float range by a plain cast is undefined in C++, so such values
// become an infinity of the same sign: 1e39 gives +infinity. NaN fails the range comparison and is
// let through explicitly, because its cast is defined.
float NarrowToFloat(double value) {
    if (std::fabs(value) <= static_cast<double>(FLT_MAX) || std::isnan(value)) return static_cast<float>(value);
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

// Writes six significant digits in the style of %g, so 1234567 becomes 1.23457e+06. The caller
// provides at least 32 characters at `first`. The result points behind the last character and no
// terminating zero is written.
char* FormatGeneral(char* first, double value) {
    return std::to_chars(first, first + 32, value, std::chars_format::general, 6).ptr;
}

// Prefers the short six-digit form and gives it up when it would change the value. 3500000 stays
// 3.5e+06, which reads back equal. 3456789.5 would become 3.45679e+06, so the shortest exact text,
// 3456789.5, is used instead.
std::string FormatExactHeaderValue(double value) {
    char text[64];
    char* end = FormatGeneral(text, value);
    double back = 0;
    // The whole text must have been parsed and the value must be equal. A NaN is equal to nothing
    // and therefore takes the second form.
    if (ParseNumber(text, end, back) == end && back == value) return std::string(text, end);
    end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The buffer size is also the longest number ReadNumber can see in one piece, hence the lower
// limit of 64 characters for small requests.
GridTextReader::GridTextReader(std::FILE* file, std::size_t bufferSize)
    : file_(file), buffer_(std::max<std::size_t>(bufferSize, 64)) {}

// Moves the unread bytes to the front of the buffer and appends what the file gives. Positions a
// caller holds in the buffer are stale afterwards. False means that no byte was added, either at
// the end of the file or because unread text fills the buffer.
bool GridTextReader::Refill() {
    if (atEnd_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A full buffer is not the end of the file, so atEnd_ stays unset and reading can go on once
    // some text has been consumed.
    if (end_ == buffer_.size()) return false;
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    // A short read is not taken as the end; the end is reached when a read delivers nothing.
    if (got == 0) atEnd_ = true;
    return got > 0;
}

// Stops on the first character of a word without consuming it, and counts the line ends it passes,
// so that messages can name a line of the file. False means that nothing but white space was left.
bool GridTextReader::SkipSpace() {
    for (;;) {
        while (begin_ < end_ && IsSpace(buffer_[begin_])) {
            if (buffer_[begin_] == '\n') ++line_;
            ++begin_;
        }
        if (begin_ < end_) return true;
        // Everything in the buffer is consumed here, so resetting both ends gives Refill the whole
        // buffer and spares it a move.
        begin_ = end_ = 0;
        if (!Refill()) return false;
    }
}

// Passes over one word, such as a header label, without looking at its text. The word may be
// longer than the buffer, because its parts are dropped as they are read.
bool GridTextReader::SkipWord() {
    if (!SkipSpace()) return false;
    for (;;) {
        while (begin_ < end_ && !IsSpace(buffer_[begin_])) ++begin_;
        if (begin_ < end_) return true;
        begin_ = end_ = 0;
        // The end of the file also ends a word, so this is a success: SkipSpace has already found
        // at least one character of it.
        if (!Refill()) return true;
    }
}

// Parses the number at the start of the next word and consumes just the characters that belong to
// it; whatever follows within the word stays for the next call. If the word does not start with a
// number, it remains unread and the result is false.
bool GridTextReader::ReadNumber(double& value) {
    if (!SkipSpace()) return false;
    // Have the whole word in the buffer; a number longer than the buffer is
    // cut at its end.
    std::size_t scan = begin_;
    for (;;) {
        while (scan < end_ && !IsSpace(buffer_[scan])) ++scan;
        // The word is complete when a space follows it or when the file has ended. Otherwise it
        // may continue beyond the buffer, and parsing now could cut a number in two.
        if (scan < end_ || atEnd_) break;
        const std::size_t offset = scan - begin_;
        // Refill may move the word to the front even when nothing follows it.
        const bool more = Refill();
        // The position is rebuilt from its distance to begin_, which Refill may have set to 0.
        scan = begin_ + offset;
        if (!more) break;
    }
    const char* first = buffer_.data() + begin_;
    const char* end = ParseNumber(first, buffer_.data() + scan, value);
    if (!end) return false;
    begin_ += static_cast<std::size_t>(end - first);
    return true;
}

// Hands out whole lines of about `size` bytes or more for parsing in parallel, and keeps the
// unfinished line behind them in rest_ for the next call. Once it has been used, SkipWord and
// ReadNumber can no longer continue the text, as they do not look at rest_. It does not advance
// the line count either; the caller has to do that.
bool GridTextReader::TakeLines(std::vector<char>& lines, std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    // The remainder of the previous call comes first, then what the header reading left in the
    // buffer. That order is the order of the file, since the buffer is empty from the second call
    // on.
    lines.swap(rest_);
    rest_.clear();
    lines.insert(lines.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    begin_ = end_ = 0;
    std::size_t searched = 0;  // no line end before it
    for (;;) {
        // At the end of the file all remaining text goes out, even a last line without a line end.
        // The next call finds nothing and returns false, which ends the caller's loop.
        if (atEnd_) return !lines.empty();
        if (lines.size() >= size) {
            // Searches backwards for the last line end, and no further than the part not searched
            // before, so that one very long line is not scanned again after each read.
            const auto last = std::find(lines.rbegin(), lines.rend() - static_cast<std::ptrdiff_t>(searched), '\n');
            if (last != lines.rend() - static_cast<std::ptrdiff_t>(searched)) {
                // The base of the reverse iterator lies just behind the line end, so the line end
                // stays with the lines handed out.
                const auto cut = last.base();
                rest_.assign(cut, lines.end());
                lines.erase(cut, lines.end());
                return true;
            }
            searched = lines.size();
        }
        // Reads grow from 64 KiB, so that a small file fills no large buffer.
        const std::size_t had = lines.size();
        // The amount grows with what is already there and stops at `size`. For size 200000 the
        // reads ask for 65536, 65536 and 68928 bytes. If no line end has turned up by then,
        // further reads are limited to `size` bytes each.
        const std::size_t want = std::min(std::max<std::size_t>(had, std::size_t{1} << 16), had < size ? size - had : size);
        lines.resize(had + want);
        const std::size_t got = std::fread(lines.data() + had, 1, want, file_);
        lines.resize(had + got);
        if (got == 0) atEnd_ = true;
    }
}

// Parses one piece of text without touching shared data, so several pieces can run at once. Lines
// are counted from 0 at the start of the piece, since the number of lines before it is not known
// yet; ReadAsciiGridBody adds that offset later. The vectors of `piece` are cleared but keep their
// memory for the next round.
void ReadGridTextPiece(const char* first, const char* last, std::size_t wordLimit, GridTextPiece& piece) {
    piece.values.clear();
    piece.lineRuns.clear();
    piece.stopped = false;
    piece.stopLine = 0;
    // Room for one value per four characters. Denser text still works, as push_back enlarges the
    // vector.
    piece.values.reserve(static_cast<std::size_t>(last - first) / 4);
    wordLimit = std::max<std::size_t>(wordLimit, 1);
    long line = 0;
    const char* p = first;
    for (;;) {
        while (p < last && IsSpace(*p)) {
            if (*p == '\n') ++line;
            ++p;
        }
        if (p == last) break;
        // ReadNumber looks at no more of a word than its buffer holds.
        const char* limit = static_cast<std::size_t>(last - p) > wordLimit ? p + wordLimit : last;
        const char* scan = p;
        while (scan < limit && !IsSpace(*scan)) ++scan;
        double value = 0;
        const char* end = ParseNumber(p, scan, value);
        // Parsing of the piece ends at the first word that is no number. The values before it stay
        // valid, and the caller decides whether the stop matters, since the grid may be full by
        // then.
        if (!end) {
            piece.stopped = true;
            piece.stopLine = line;
            break;
        }
        piece.values.push_back(value);
        // One entry per line that holds values, as line and count. The text "1 2 3", an empty line
        // and "4 5" give (0, 3) and (2, 2), so empty lines leave no entry.
        if (piece.lineRuns.empty() || piece.lineRuns.back().first != line) {
            piece.lineRuns.emplace_back(line, 1);
        } else {
            ++piece.lineRuns.back().second;
        }
        // Goes on directly behind the number and not behind the word, as ReadNumber does.
        p = end;
    }
    piece.lineEnds = line;
}

// Fills the grid from the text behind the header and returns an empty string, or a description of
// the fault. The values form one stream in row order; line breaks do not decide where a value
// goes, and a line of unusual length leads just to a warning. Pieces are parsed in parallel, put
// in order by one thread, and copied into the grid in parallel again.
std::string ReadAsciiGridBody(GridTextReader& text, Grid& grid, int rows, int columns, DiagnosticsLog& log,
                              const std::string& name, std::size_t pieceBytes) {
    constexpr int kLinesNamed = 3;
    constexpr std::size_t kPiecesPerRead = 64;
    long line = 0;
    long onLine = 0;
    long oddLines = 0;
    const auto lineDone = [&] {
        if (line == 0 || onLine == columns) return;
        if (++oddLines <= kLinesNamed) {
            log << "WARNING: " << name << ", line " << line << ": " << onLine << " values where the header has "
                << columns << " columns" << "[end-entry]";
        }
    };
    // Computed in 64 bits, as rows times columns may exceed an int. Negative measures count as 0.
    const long long total = static_cast<long long>(std::max(rows, 0)) * std::max(columns, 0);
    // Number of values placed so far, and so also the zero-based index of the next one.
    long long read = 0;
    // Values taken from the pieces, put into the grid in parallel: count
    // values from `first` on, at the value index `at` on.
    struct Take {
        const double* first;
        long long count;
        long long at;
    };
    std::vector<Take> takes;
    // Notes the values without copying them. The pointers lead into the vectors of `pieces`, so
    // putTaken has to run before the pieces are parsed anew.
    const auto place = [&](const double* values, long long count) {
        takes.push_back({values, count, read});
        read += count;
    };
    // The noted stretches do not overlap in the grid, so the threads write different cells and
    // need no lock.
    const auto putTaken = [&] {
        const int count = static_cast<int>(takes.size());
        // Blocks of lines per thread: first touches of the grid in few page tables at once.
#pragma omp parallel for schedule(static) if (count > 1)
        for (int i = 0; i < count; ++i) {
            Take take = takes[static_cast<std::size_t>(i)];
            while (take.count > 0) {
                // Turns the value index into a row and column counted from 1 and splits the
                // stretch at row ends. With 4 columns, 5 values at index 6 begin in row 2, column
                // 3; two of them fit there, and the other three go to row 3 from column 1.
                const int r = static_cast<int>(take.at / columns) + 1;
                const int c = static_cast<int>(take.at % columns) + 1;
                const long long inRow = std::min<long long>(take.count, columns - c + 1);
                std::copy(take.first, take.first + inRow, grid[r] + c);
                take.first += inRow;
                take.count -= inRow;
                take.at += inRow;
            }
        }
        takes.clear();
    };
    // Names the cell that the next value would have filled. It is called just while values are
    // still due, which means that columns is not 0 in the divisions.
    const auto missing = [&] {
        return "in row " + std::to_string(read / columns + 1) + ", col " + std::to_string(read % columns + 1);
    };

    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    const std::size_t wordLimit = text.WordLimit();
    long pieceLine = text.Line();  // the line the next piece begins in
    bool moreText = false;         // a word after the last value, in line moreLine
    long moreLine = 0;
    std::vector<char> lines;
    std::vector<std::size_t> bounds;
    std::vector<GridTextPiece> pieces;
    while (!moreText && text.TakeLines(lines, pieceBytes * kPiecesPerRead)) {
        const std::size_t size = lines.size();
        // Offsets of the pieces in `lines`, each piece ending behind a line end so that no number
        // is split between two threads. With pieceBytes 10, line ends at offsets 7 and 15, and 20
        // bytes in all, the bounds are 0, 16 and 20.
        bounds.assign(1, 0);
        while (bounds.back() < size) {
            const std::size_t from = bounds.back() + pieceBytes;
            const void* end = from < size ? std::memchr(lines.data() + from - 1, '\n', size - from + 1) : nullptr;
            bounds.push_back(end ? static_cast<std::size_t>(static_cast<const char*>(end) - lines.data()) + 1 : size);
        }
        const int count = static_cast<int>(bounds.size()) - 1;
        // The vector of pieces grows but does not shrink, so the memory of its elements serves the
        // later rounds as well.
        if (pieces.size() < bounds.size()) pieces.resize(bounds.size());
        ParallelFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
        // An exception must not leave an OpenMP loop. Guard takes the failure of a piece, and it
        // is raised again behind the loop on the calling thread.
        for (int i = 0; i < count; ++i) {
            failure.Guard([&] {
                const auto at = static_cast<std::size_t>(i);
                ReadGridTextPiece(lines.data() + bounds[at], lines.data() + bounds[at + 1], wordLimit, pieces[at]);
            });
        }
        // Running out of memory in a thread continues as the standard exception instead of a
        // module code.
        if (failure.Code() == ParallelFailure::kAllocationFailure) throw std::bad_alloc();
        failure.ThrowIfAny();

        // Single-threaded and in piece order, because the index of a value depends on the number
        // of values in the pieces before it.
        for (int i = 0; i < count && !moreText; ++i) {
            const GridTextPiece& piece = pieces[static_cast<std::size_t>(i)];
            const double* values = piece.values.data();
            for (const auto& [runLine, runCount] : piece.lineRuns) {
                // The grid is full and there is still a value, so the file holds more than the
                // header promises.
                if (read == total) {
                    moreText = true;
                    moreLine = pieceLine + runLine;
                    break;
                }
                // A run may cross the end of the grid. Just the part that still fits is placed,
                // and the rest is reported as surplus text.
                const long long taken = std::min<long long>(runCount, total - read);
                // A new line with values begins, so the count of the previous one is complete and
                // can be judged.
                if (pieceLine + runLine != line) {
                    lineDone();
                    line = pieceLine + runLine;
                    onLine = 0;
                }
                onLine += static_cast<long>(taken);
                place(values, taken);
                values += taken;
                if (taken < runCount) {
                    moreText = true;
                    moreLine = line;
                    break;
                }
            }
            if (moreText) break;
            // An unreadable word is a fault at the next cell while values are still due. When the
            // grid is already full, it counts as surplus text like a number would.
            if (piece.stopped) {
                if (read < total) {
                    // The values before the fault still reach the grid before the function
                    // returns.
                    putTaken();
                    return missing();
                }
                moreText = true;
                moreLine = pieceLine + piece.stopLine;
                break;
            }
            // Turns the line numbers of the next piece into line numbers of the file.
            pieceLine += piece.lineEnds;
        }
        // Has to happen in this round: the next one parses into the same pieces and would
        // invalidate the noted pointers.
        putTaken();
    }
    // The text ended before the grid was full; the message names the first cell without a value.
    if (read < total) return missing();
    // The last line has no successor that would trigger its check.
    lineDone();
    if (oddLines > kLinesNamed) {
        log << "WARNING: " << name << ": " << oddLines << " lines in all hold other than " << columns << " values"
            << "[end-entry]";
    }
    if (moreText) {
        return "after the " + std::to_string(rows) + " x " + std::to_string(columns) +
               " values of the header: more text in line " + std::to_string(moreLine);
    }
    return {};
}

namespace {

// One FATAL entry, then the code. The prefix goes in as a text of its own, so
// that the console shows the message without it.
[[noreturn]] void Fatal(const modelobject& module, const std::string& message, int code) {
    if (module.log) *module.log << "FATAL: " << message << "[end-entry]";
    throw code;
}

// The name as the file functions get it: at most 1200 characters, relative
// names below the directory.
std::string FormFileName(const modelobject& module, const std::string& given, const std::string& directory) {
    if (given.size() > kMaxFileNameLength) Fatal(module, "file name longer than 1200 characters: " + given, 17);
    std::string name = given;
    PrefixRelativePath(directory, name, *module.log);
    return name;
}

std::string Tail(const std::string& text, std::size_t length) {
    return text.size() <= length ? text : text.substr(text.size() - length);
}

std::string ZoneGridFileName(const modelobject& module) {
    return module.memoryGridTable ? (*module.memoryGridTable)[MemoryGridTable::kZoneGridEntry].fileName : std::string();
}

// The run's value as a 4-byte file can hold it.
double AsStored(double runValue, bool fourByte) {
    // Lets a 4-byte header be compared for equality. A cell size of 0.1 comes back from a float as
    // about 0.1000000015, which equals the run's 0.1 only after the same narrowing.
    return fourByte ? static_cast<double>(NarrowToFloat(runValue)) : runValue;
}

// The measures message of code 24, ending the first line with `closing`.
void LogMeasuresMismatch(const modelobject& module, const std::string& name, const char* closing) {
    // The lines pair the run's value on the left with the file's on the right, so the header just
    // read must still be in headerBuffer.
    const auto& h = module.headerBuffer;
    *module.log << "FATAL: " << name << " has not the specified grid measures (in " << module.moduleName << closing
                << Tail(ZoneGridFileName(module), kMeasuresNameTail) << " " << Tail(name, kMeasuresNameTail) << "\n"
                << module.gridColumns << " " << ExactNumberText(h[0]) << "\n"
                << module.gridRows << " " << ExactNumberText(h[1]) << "\n"
                << ExactNumberText(module.xllCorner) << " " << ExactNumberText(h[2]) << "\n"
                << ExactNumberText(module.yllCorner) << " " << ExactNumberText(h[3]) << "\n"
                << ExactNumberText(module.cellSize) << " " << ExactNumberText(h[4]) << "\n"
                << ExactNumberText(module.nodataValue) << " " << ExactNumberText(h[5]) << "[end-entry]";
}

// Closes a file that was read; a failing close is reported with its own code.
void CloseReadFile(const modelobject& module, FileHandle& file, const std::string& text, int code) {
    // release() hands the file over before the close, so the handle does not close it a second
    // time when the exception passes.
    if (std::fclose(file.release()) != 0) Fatal(module, text, code);
}

// A larger grid is accepted, as reading and writing use just rows and columns 1 up to the run's
// measures. An empty grid does not cover the run.
bool CoversRun(const Grid& grid, const modelobject& module) {
    return grid && grid.LastRow() >= module.gridRows && grid.LastColumn() >= module.gridColumns;
}

// Model-log lines of the hole filling; the file belongs to instance 0 only.
class HoleLog {
public:
    explicit HoleLog(const modelobject& module) {
        // For other instances file_ stays empty and Print does nothing, so the callers need no
        // test of their own.
        if (module.instanceNumber != 0) return;
        const std::string name = "modell_0.log";
        // Opened for appending, so the lines of grids filled earlier are kept.
        file_.reset(std::fopen(name.c_str(), "a"));
        if (!file_) Fatal(module, "error opening log file " + name, 5);
    }
    template <typename... Values>
    void Print(const char* format, Values... values) {
        if (file_) std::fprintf(file_.get(), format, values...);
    }

private:
    FileHandle file_;
};

// Holes: cells without data inside the zone grid. They take the first value
// of a triangle of rings that opens southward from k rows north of the hole
// (fillMode 1), or the default value (fillMode 2). Sources are always the
// values read, never values filled before.
void FillHoles(modelobject& module, Grid& grid, const std::string& name, int fillMode, bool verbose,
               double defaultValue) {
    DiagnosticsLog& log = *module.log;
    const int rows = module.gridRows;
    const int columns = module.gridColumns;
    const double nodata = module.nodataValue;
    const Grid* zone =
        module.memoryGridTable ? (*module.memoryGridTable)[MemoryGridTable::kZoneGridEntry].data : nullptr;
    // The zone grid decides which empty cells are holes, so it must be in memory before a grid is
    // read with hole filling.
    if (!zone || !CoversRun(*zone, module)) {
        Fatal(module, "no zone grid in memory (entry 1) to check the holes of " + name, 33);
    }
    if (verbose) log << "... " << name << " checking nodata values and replace" << "[end-entry]";
    HoleLog modelLog(module);

    // Results are collected in `work` while `grid` remains the source of the search. Writing into
    // `grid` at once would let a filled cell serve as source for its neighbours and make the
    // result depend on the order of the cells.
    Grid work = module.AllocateMatrix(0, rows, 0, columns);
    const double fileNodata = module.headerBuffer[5];
    for (int r = 1; r <= rows; ++r) {
        double* row = grid[r];
        double* target = work[r];
        for (int c = 1; c <= columns; ++c) {
            // The header check lets the file's nodata value be lower than the run's. Bringing it
            // to the run's value here means that the comparisons below need to know just one of
            // them.
            if (row[c] == fileNodata) row[c] = nodata;
            target[c] = row[c];
        }
    }

    long holes = 0;
    for (int r = 1; r <= rows; ++r) {
        const double* zoneRow = (*zone)[r];
        for (int c = 1; c <= columns; ++c) {
            const double value = grid[r][c];
            // A hole is empty in this grid but belongs to a zone. Cells that are empty in both
            // grids are left alone.
            if (value == nodata && zoneRow[c] != nodata) {
                ++holes;
                if (fillMode == 2) {
                    work[r][c] = defaultValue;
                    continue;
                }
                bool found = false;
                double replacement = nodata;
                // For k = 1 the search looks at column c in the row above, at c-1 to c+1 in the
                // hole's own row, and at c-2 to c+2 in the row below. Each row goes from west to
                // east and the first value wins. Larger rings look at the inner cells again, which
                // were all empty.
                for (int k = 1; k <= kMaxHoleRings && !found; ++k) {
                    for (int t = 0; t <= 2 * k && !found; ++t) {
                        const int sourceRow = r - k + t;
                        // Rows beyond the grid are skipped, and the columns are clipped below, so
                        // a hole at the edge searches the part of the triangle that lies inside.
                        if (sourceRow < 1 || sourceRow > rows) continue;
                        const double* source = grid[sourceRow];
                        const int last = std::min(columns, c + t);
                        for (int sc = std::max(1, c - t); sc <= last; ++sc) {
                            if (source[sc] != nodata) {
                                replacement = source[sc];
                                found = true;
                                break;
                            }
                        }
                    }
                }
                // No source within the last ring: the position goes to both logs and code 25 ends
                // the read, so no cell is filled by a guess.
                if (!found) {
                    log << "FATAL: In " << name << " is a too big hole at x/y = " << c << "/" << r << "!"
                        << "[end-entry]";
                    modelLog.Print("In %s is a too big hole at x/y = %d/%d\n!\n", name.c_str(), c, r);
                    throw 25;
                }
                work[r][c] = replacement;
                log << "DEBUG: " << "y: " << r << " x: " << c << "in " << name << ": " << value << " replaced by "
                    << replacement << "[end-entry]";
                modelLog.Print("y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, name.c_str(), value, replacement);
            } else if (value != nodata && zoneRow[c] == nodata) {
                work[r][c] = nodata;
            }
        }
    }
    if (holes > 0) {
        log << "DEBUG: In " << name << ": " << holes << " nodata values replaced!" << "[end-entry]";
        modelLog.Print("in %s: %ld nodata values replaced!\n\n", name.c_str(), holes);
        // Copied back after all holes have been searched, when `grid` is no longer needed as
        // source.
        for (int r = 1; r <= rows; ++r) std::copy(work[r] + 1, work[r] + columns + 1, grid[r] + 1);
    }
    module.FreeMatrix(work, 0, rows, 0, columns);
}

// Takes six pairs of a label and a number. The labels are skipped unseen, so the order of the
// lines decides what a number means: columns, rows, the two corners, cell size and nodata value.
// Elements 6 to 11 of headerBuffer keep what they held before.
void ReadAsciiHeader(modelobject& module, GridTextReader& reader, const std::string& name) {
    for (int k = 1; k <= 6; ++k) {
        if (!reader.SkipWord() || !reader.ReadNumber(module.headerBuffer[k - 1])) {
            Fatal(module, "error reading ascii value #" + std::to_string(k) + " from " + name, 22);
        }
    }
}

// Relies on the file standing at byte 0, where RecogniseGridFormat leaves it, and ends at the
// first cell value, where ReadGridData goes on.
void ReadBinaryHeader(modelobject& module, std::FILE* file, GridFileFormat format, const std::string& name) {
    auto& h = module.headerBuffer;
    if (format == GridFileFormat::kDouble) {
        if (std::fread(h.data(), sizeof(double), kGridHeaderValues, file) != kGridHeaderValues) {
            Fatal(module, "error reading double value from the header of " + name, 22);
        }
        return;
    }
    // 4-byte values are read one at a time, because each has to be widened into an 8-byte element
    // of headerBuffer.
    for (int i = 0; i < kGridHeaderValues; ++i) {
        float value;
        if (std::fread(&value, sizeof value, 1, file) != 1) {
            Fatal(module, "error reading double value #" + std::to_string(i + 1) + " from the header of " + name,
                  22);
        }
        h[static_cast<std::size_t>(i)] = value;
    }
}

// Continues where the header reading stopped. `text` is needed for the text form alone and may be
// null for the binary ones. The grid must already cover the run's rows and columns.
void ReadGridData(modelobject& module, std::FILE* file, GridTextReader* text, GridFileFormat format, Grid& grid,
                  const std::string& name) {
    const int rows = module.gridRows;
    const auto columns = static_cast<std::size_t>(module.gridColumns);
    if (format == GridFileFormat::kAscii) {
        // Any returned description ends the read, surplus text behind the last value included.
        const std::string fault =
            ReadAsciiGridBody(*text, grid, rows, static_cast<int>(columns), *module.log, name);
        if (!fault.empty()) Fatal(module, "error reading ascii grid " + name + " in ASCII-Format " + fault, 22);
        return;
    }
    if (format == GridFileFormat::kDouble) {
        // Columns 1 to n of a row lie side by side in memory, so a row is read in one call
        // directly into the grid.
        for (int r = 1; r <= rows; ++r) {
            if (std::fread(grid[r] + 1, sizeof(double), columns, file) != columns) {
                Fatal(module, "error reading double grid " + name, 22);
            }
        }
        return;
    }
    // 4-byte rows pass through a buffer that is also counted from 1, and the copy widens them to
    // double.
    std::vector<float> buffer(columns + 1);
    for (int r = 1; r <= rows; ++r) {
        if (std::fread(buffer.data() + 1, sizeof(float), columns, file) != columns) {
            Fatal(module, "error reading double grid " + name, 22);
        }
        std::copy(buffer.begin() + 1, buffer.end(), grid[r] + 1);
    }
}

// Shared by text, 4-byte and 8-byte output. Writing fewer elements than asked is the sign of
// failure.
template <typename T>
void WriteValues(modelobject& module, std::FILE* file, const T* values, std::size_t count, const std::string& name) {
    if (std::fwrite(values, sizeof(T), count, file) != count) module.ReportWriteError(name, 18);
}

// Header values one by one as 4-byte values, each write tested.
void WriteFloatValues(modelobject& module, std::FILE* file, const double* values, int count, const std::string& name) {
    for (int i = 0; i < count; ++i) {
        const float value = NarrowToFloat(values[i]);
        WriteValues(module, file, &value, 1, name);
    }
}

// Works on columns 1 to n, so the buffer needs n + 1 elements; element 0 stays unused.
void NarrowRow(const double* row, std::size_t columns, std::vector<float>& buffer) {
    for (std::size_t c = 1; c <= columns; ++c) buffer[c] = NarrowToFloat(row[c]);
}

// Runs before the output file is opened, so a grid that fails the check does not destroy an
// existing file. Row ranges are demanded for masked output and for binary output, whose statistics
// depend on them. The relative cell area is optional.
void CheckWritable(const modelobject& module, const Grid& grid, bool needsRanges, const std::string& name) {
    if (!CoversRun(grid, module)) {
        Fatal(module, "error writing " + name + ": the grid is smaller than " + std::to_string(module.gridRows) +
                          " rows and " + std::to_string(module.gridColumns) + " columns", 26);
    }
    if (needsRanges && !module.activeRowRanges) {
        Fatal(module, "error writing " + name + ": no active row ranges of the zone grid", 26);
    }
    if (needsRanges && module.relCellArea && !CoversRun(*module.relCellArea, module)) {
        Fatal(module, "error writing " + name + ": the relative cell area is smaller than the grid", 26);
    }
}

// Overwrites the cells left and right of the active range in the caller's grid itself, not in a
// copy. A row whose last active column is below 1 becomes nodata throughout.
void MaskRow(double* row, int columns, const ActiveRowRange& range, double nodata) {
    for (int c = 1; c <= columns; ++c) {
        if (c < range.firstCol || c > range.lastCol) row[c] = nodata;
    }
}

// Writes text with six significant digits or, with `exact`, with the shortest digits that read
// back as the same double. With `masked`, the grid in memory changes too.
void WriteAsciiGrid(modelobject& module, Grid& grid, bool masked, bool exact, const std::string& name) {
    FileHandle file(std::fopen(name.c_str(), "w"));
    if (!file) Fatal(module, "error creating " + name + " for writing in text mode.", 26);
    const int rows = module.gridRows;
    const int columns = module.gridColumns;
    char nodataText[32];
    *FormatGeneral(nodataText, module.nodataValue) = '\0';
    const std::string header = "ncols\t" + std::to_string(columns) + "\nnrows\t" + std::to_string(rows) +
                               "\nxllcorner\t" + FormatExactHeaderValue(module.xllCorner) + "\nyllcorner\t" +
                               FormatExactHeaderValue(module.yllCorner) + "\ncellsize\t" +
                               FormatExactHeaderValue(module.cellSize) + "\nnodata_value\t" + nodataText + "\n";
    WriteValues(module, file.get(), header.data(), header.size(), name);

    // Blocks of rows are formatted on all threads, then written in row
    // order, so the file is the same for every thread count. Nothing in
    // the parallel loop can throw: the buffers are made before it.
    const auto lineSize = static_cast<std::size_t>(std::max(columns, 0)) * 32 + 1;
    // About 8 MiB of text per block, at least one row and at most the whole grid. With 1000
    // columns a line is given 32001 characters, which makes 262 rows per block.
    const int blockRows = std::clamp(static_cast<int>((std::size_t{8} << 20) / lineSize), 1, std::max(rows, 1));
    std::vector<char> block(static_cast<std::size_t>(blockRows) * lineSize);
    std::vector<std::size_t> lengths(static_cast<std::size_t>(blockRows));
    const ActiveRowRange* ranges = module.activeRowRanges;
    const double nodata = module.nodataValue;
    for (int first = 1; first <= rows; first += blockRows) {
        const int count = std::min(blockRows, rows - first + 1);
#pragma omp parallel for schedule(static) if (count > 1)
        // Each row has its own stretch of `block` and its own element of `lengths`, so the threads
        // share no output.
        for (int i = 0; i < count; ++i) {
            double* row = grid[first + i];
            if (masked) MaskRow(row, columns, ranges[first + i], nodata);
            char* const start = block.data() + static_cast<std::size_t>(i) * lineSize;
            char* out = start;
            for (int c = 1; c <= columns; ++c) {
                if (c > 1) *out++ = '\t';
                // 32 characters per value are enough: the longest shortest-form double has 24, and
                // the tab before it takes one more.
                out = exact ? std::to_chars(out, out + 32, row[c]).ptr : FormatGeneral(out, row[c]);
            }
            *out++ = '\n';
            // Lines are shorter than the room reserved for them, so the true length is kept and
            // the writing loop leaves out the gap.
            lengths[static_cast<std::size_t>(i)] = static_cast<std::size_t>(out - start);
        }
        for (int i = 0; i < count; ++i) {
            WriteValues(module, file.get(), block.data() + static_cast<std::size_t>(i) * lineSize,
                        lengths[static_cast<std::size_t>(i)], name);
        }
    }
    // Buffered text may reach the disk only at the close, so a full disk can show up here. This is
    // why the result is tested and the close is not left to the handle.
    if (std::fclose(file.release()) != 0) Fatal(module, "error closing " + name, 27);
}

// Writes the header twice: first with zeros in place of the statistics, then, after the rows have
// been passed and the statistics gathered, those six values again. This needs just one pass over
// the grid.
void WriteBinaryGrid(modelobject& module, Grid& grid, bool masked, bool writeDouble, const std::string& name) {
    FileHandle file(std::fopen(name.c_str(), "wb"));
    if (!file) Fatal(module, "error creating " + name + " for writing in binary mode.", 26);
    const int rows = module.gridRows;
    const int columns = module.gridColumns;
    const double nodata = module.nodataValue;
    auto& h = module.headerBuffer;
    h = {static_cast<double>(columns), static_cast<double>(rows), module.xllCorner, module.yllCorner, module.cellSize,
         nodata, 0, 0, 0, 0, 0, 0};
    if (writeDouble) WriteValues(module, file.get(), h.data(), h.size(), name);
    else WriteFloatValues(module, file.get(), h.data(), kGridHeaderValues, name);
    // Clears what an earlier grid left behind, so it has to stand before the first
    // AddToGridStatistics.
    module.ResetGridStatistics(nodata);

    const auto count = static_cast<std::size_t>(columns);
    std::vector<float> buffer(writeDouble ? 0 : count + 1);
    for (int r = 1; r <= rows; ++r) {
        double* row = grid[r];
        const ActiveRowRange range = module.activeRowRanges[r];
        // A row without active cells becomes nodata in the caller's grid and in the file, whether
        // or not masking was asked for, and adds nothing to the statistics.
        if (range.lastCol < 1) {
            std::fill(row + 1, row + columns + 1, nodata);
        } else {
            if (masked) MaskRow(row, columns, range, nodata);
            const double* weights = module.relCellArea ? (*module.relCellArea)[r] : nullptr;
            // The statistics cover the active range alone, clipped to the grid. Without masking,
            // the cells outside it are still written as they are. The weight is the relative cell
            // area, or 1 when there is none.
            const int last = std::min(range.lastCol, columns);
            for (int c = std::max(range.firstCol, 1); c <= last; ++c) {
                module.AddToGridStatistics(row[c], weights ? weights[c] : 1.0);
            }
        }
        if (writeDouble) {
            WriteValues(module, file.get(), row + 1, count, name);
        } else {
            // Narrowing comes after the statistics, which are therefore taken from the full 8-byte
            // values.
            NarrowRow(row, count, buffer);
            WriteValues(module, file.get(), buffer.data() + 1, count, name);
        }
    }

    module.GetGridStatistics(h[6], h[7], h[8], h[9], h[10], h[11]);
    // Goes back to header value 7, behind six values of 8 bytes (48) or 4 bytes (24).
    if (std::fseek(file.get(), writeDouble ? 48 : 24, SEEK_SET) != 0) module.ReportWriteError(name, 18);
    if (writeDouble) WriteValues(module, file.get(), h.data() + 6, 6, name);
    else WriteFloatValues(module, file.get(), h.data() + 6, 6, name);
    if (std::fclose(file.release()) != 0) Fatal(module, "error closing " + name, 27);
}

// Common path of the three public write methods. `exact` asks for values that read back unchanged,
// so it selects the shortest exact digits in text and overrides writeDouble in binary output.
void WriteGridFile(modelobject& module, const std::string& fileName, Grid& grid, bool ascii, bool writeDouble,
                   bool masked, bool exact = false) {
    IgnoreCtrlC();
    const std::string name = FormFileName(module, fileName, module.DefaultOutputDirectory);
    CheckWritable(module, grid, !ascii || masked, name);
    if (ascii) WriteAsciiGrid(module, grid, masked, exact, name);
    else WriteBinaryGrid(module, grid, masked, writeDouble || exact, name);
    ArmCtrlCHandler();
}

}  // namespace

// Opens the file with retries, recognises its form, checks the header against the run, and just
// then allocates or checks the target and reads the cells. A file of wrong measures thus leaves
// the target untouched. Hole filling comes last, since it needs the complete grid.
void modelobject::ReadGrid(const std::string& fileName, Grid& target, int fillMode, bool allocate, bool verbose,
                           double defaultValue) {
    IgnoreCtrlC();
    const std::string name = FormFileName(*this, fileName, InitialStateDirectory);

    FileHandle file(std::fopen(name.c_str(), "rb"));
    // Each round logs, waits and opens again, so a file that is unavailable for a moment does not
    // end the run.
    for (int triesLeft = kOpenRetries; !file; --triesLeft) {
        if (triesLeft == 0) Fatal(*this, "still error opening " + name + " - no retry.", 21);
        *log << "FATAL: error opening " << name << ". Will try again in 200ms... (retriesleft = " << triesLeft << ")"
             << "[end-entry]";
        std::this_thread::sleep_for(gridOpenRetryWait);
        file.reset(std::fopen(name.c_str(), "rb"));
    }

    const GridFileFormat format = RecogniseGridFormat(file.get());
    if (format == GridFileFormat::kUnknown) {
        Fatal(*this, "could not recognise file format (ascii, double or double) for " + name, 22);
    }
    if (verbose) *log << "reading " << name << " for " << moduleName << "..." << "[end-entry]";

    // The same reader has to serve header and body: after the header its buffer already holds the
    // beginning of the cell values, which a second reader would not see.
    std::unique_ptr<GridTextReader> text;
    if (format == GridFileFormat::kAscii) {
        text = std::make_unique<GridTextReader>(file.get());
        ReadAsciiHeader(*this, *text, name);
    } else {
        ReadBinaryHeader(*this, file.get(), format, name);
    }
    auto& h = headerBuffer;
    // The corners in headerBuffer stay rounded down, also for the mismatch message. A corner of
    // 3456789.5 in the file thus matches a run whose corner is 3456789.
    h[2] = std::floor(h[2]);
    h[3] = std::floor(h[3]);

    // Corners match when they round down to the same whole number; a 4-byte
    // file is compared with the run's values as it can hold them (narrowing
    // may cross a whole number, so either form of the corner is accepted).
    const bool fourByte = format == GridFileFormat::kFloat;
    // Example for a 4-byte file: the run's corner 16777217.5 is stored as 16777218. Rounded down,
    // the run's own value gives 16777217 and fails, while the narrowed one gives 16777218 and
    // matches.
    const auto cornerMatches = [&](double corner, double header) {
        return std::floor(corner) == header || std::floor(AsStored(corner, fourByte)) == header;
    };
    // Counts are compared without their fraction and the cell size exactly. The file's nodata
    // value may be lower than the run's but not higher.
    const bool measuresMatch = std::trunc(h[0]) == gridColumns && std::trunc(h[1]) == gridRows &&
                               cornerMatches(xllCorner, h[2]) && cornerMatches(yllCorner, h[3]) &&
                               h[4] == AsStored(cellSize, fourByte) && !(h[5] > AsStored(nodataValue, fourByte));
    if (!measuresMatch) {
        LogMeasuresMismatch(*this, name, ")!\n");
        CloseReadFile(*this, file, "error closing grid " + name, 23);
        throw 24;
    }

    // With `allocate` the target is replaced by a new matrix with an unused row 0 and column 0.
    // Otherwise the caller's grid is used, and if it is larger, the cells beyond the run's
    // measures keep their values.
    if (allocate) {
        target = AllocateMatrix(0, gridRows, 0, gridColumns);
    } else if (!target) {
        Fatal(*this, "error reading grid " + name + " no memory allocated (pointer given to function is NULL)", 22);
    } else if (!CoversRun(target, *this)) {
        Fatal(*this, "error reading grid " + name + " the grid given to the function is smaller than " +
                         std::to_string(gridRows) + " rows and " + std::to_string(gridColumns) + " columns", 22);
    }
    ReadGridData(*this, file.get(), text.get(), format, target, name);
    CloseReadFile(*this, file, "error closing grid " + name, 23);

    // With any other mode the cells stay as read, including the nodata value of the file where it
    // differs from the run's.
    if (fillMode == 1 || fillMode == 2) FillHoles(*this, target, name, fillMode, verbose, defaultValue);
    RestoreDefaultCtrlC();
}

void modelobject::WriteGrid(const std::string& fileName, Grid& grid, bool ascii, bool writeDouble) {
    WriteGridFile(*this, fileName, grid, ascii, writeDouble, false);
}

// For states that a later run continues from: the values read back exactly, as shortest exact
// digits in text or as 8-byte values in binary form.
void modelobject::WriteStateGrid(const std::string& fileName, Grid& grid, bool ascii) {
    WriteGridFile(*this, fileName, grid, ascii, true, false, true);
}

// The masking is done in the grid passed in, so its cells outside the active ranges hold nodata
// afterwards.
void modelobject::WriteGridMasked(const std::string& fileName, Grid& grid, bool ascii, bool writeDouble) {
    WriteGridFile(*this, fileName, grid, ascii, writeDouble, true);
}

// Reads a binary stack and returns its highest level number, not the number of levels: levels
// count from 0, so a result of 2 means three values per cell. There is no text form and no retry
// here.
int modelobject::ReadGridStack(const std::string& fileName, GridStack& target) {
    IgnoreCtrlC();
    const std::string name = FormFileName(*this, fileName, InitialStateDirectory);
    FileHandle file(std::fopen(name.c_str(), "rb"));
    if (!file) Fatal(*this, "error opening " + name, 21);
    *log << "reading " << name << " for " << moduleName << "..." << "[end-entry]";

    auto& h = headerBuffer;
    if (std::fread(h.data(), sizeof(double), kGridHeaderValues, file.get()) != kGridHeaderValues) {
        Fatal(*this, "error reading from " + name, 22);
    }
    bool fourByte = false;
    // The marker is not where an 8-byte header has it, so the file is read again from the start as
    // 4-byte values.
    if (h[5] != kBinaryGridMarker) {
        std::rewind(file.get());
        float values[kGridHeaderValues];
        // The file holds at least the 96 bytes read above.
        if (std::fread(values, sizeof(float), kGridHeaderValues, file.get()) != kGridHeaderValues ||
            values[5] != static_cast<float>(kBinaryGridMarker)) {
            Fatal(*this, "could not recognise file format (ascii, double or double) for stack " + name, 22);
        }
        // Widened into headerBuffer, so that the checks and the mismatch message below work the
        // same for both widths.
        std::copy(values, values + kGridHeaderValues, h.begin());
        fourByte = true;
    }
    // The last header value holds the highest level number, as WriteGridStack stores it.
    const double levels = std::floor(h[11]);

    // Every measure exactly, corners included.
    const bool measuresMatch = std::trunc(h[0]) == gridColumns && std::trunc(h[1]) == gridRows &&
                               h[2] == AsStored(xllCorner, fourByte) && h[3] == AsStored(yllCorner, fourByte) &&
                               h[4] == AsStored(cellSize, fourByte) && h[5] == AsStored(nodataValue, fourByte);
    if (!measuresMatch) {
        LogMeasuresMismatch(*this, name, ")\n");
        CloseReadFile(*this, file, "error closing stack " + name, 23);
        throw 24;
    }

    // The level count comes from the file: bound it by the file's length
    // before anything is allocated for it.
    if (!(levels >= 0) || levels >= static_cast<double>(INT_MAX)) {
        *log << "FATAL: invalid level count " << h[11] << " in stack " << name << "[end-entry]";
        throw 22;
    }
    const int lastLevel = static_cast<int>(levels);
    const std::size_t width = fourByte ? sizeof(float) : sizeof(double);
    const long dataStart = fourByte ? kFloatHeaderBytes : kDoubleHeaderBytes;
    // Computed in double, so that huge measures cannot overflow an integer. 10 rows, 20 columns
    // and a highest level of 2 in 8-byte form need 96 + 10 * 20 * 3 * 8 = 4896 bytes.
    const double needed = static_cast<double>(dataStart) + static_cast<double>(gridRows) * gridColumns *
                                                               (static_cast<double>(lastLevel) + 1) * width;
    // The position at the end of the file gives its length. The last seek returns to the first
    // cell value, where the row loop starts.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || static_cast<double>(std::ftell(file.get())) < needed ||
        std::fseek(file.get(), dataStart, SEEK_SET) != 0) {
        *log << "FATAL: stack " << name << " is too short for " << gridRows << " rows, " << gridColumns
             << " columns and " << lastLevel + 1 << " levels" << "[end-entry]";
        throw 22;
    }

    target = Allocate3DMatrix(0, gridRows, 0, gridColumns, lastLevel);
    const auto perCell = static_cast<std::size_t>(lastLevel) + 1;
    const std::size_t perRow = perCell * static_cast<std::size_t>(gridColumns);
    std::vector<float> buffer(fourByte ? perRow : 0);
    // A stack without columns has no cell [r][1] to point to, so the loop is skipped.
    for (int r = 1; r <= gridRows && perRow > 0; ++r) {
        // Columns 1..gridColumns of a row lie one after the other in memory.
        double* first = target[r][1];
        const std::size_t got = fourByte ? std::fread(buffer.data(), sizeof(float), perRow, file.get())
                                         : std::fread(first, sizeof(double), perRow, file.get());
        // After a short read just complete cells are taken over. With 3 levels per cell and 8
        // values read, 6 are copied, and the message below names column 8 / 3 + 1 = 3.
        if (fourByte) std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got / perCell * perCell), first);
        if (got != perRow) {
            *log << "FATAL: error reading double stack " << name << "at row " << r << ", column "
                 << static_cast<int>(got / perCell) + 1 << "[end-entry]";
            throw 22;
        }
    }
    CloseReadFile(*this, file, "error closing stack " + name, 23);
    RestoreDefaultCtrlC();
    return lastLevel;
}

// `levels` is the highest level number to write, so each cell gets levels + 1 values. The stack
// may hold more levels than that; the upper ones are left out.
void modelobject::WriteGridStack(const std::string& fileName, const GridStack& stack, int levels, bool writeDouble) {
    IgnoreCtrlC();
    const std::string name = FormFileName(*this, fileName, DefaultOutputDirectory);
    if (!stack || levels < 0 || stack.LastRow() < gridRows || stack.LastColumn() < gridColumns ||
        stack.LastLevel() < levels) {
        Fatal(*this, "error writing " + name + ": the stack is smaller than " + std::to_string(gridRows) +
                         " rows, " + std::to_string(gridColumns) + " columns and " + std::to_string(levels) +
                         " levels", 26);
    }
    FileHandle file(std::fopen(name.c_str(), "wb"));
    if (!file) Fatal(*this, "error opening " + name, 26);
    auto& h = headerBuffer;
    // The places of the statistics stay 0 except the last, which carries the level number that
    // ReadGridStack needs to find its way in the data.
    h = {static_cast<double>(gridColumns), static_cast<double>(gridRows), xllCorner, yllCorner, cellSize, nodataValue,
         0, 0, 0, 0, 0, static_cast<double>(levels)};
    if (writeDouble) WriteValues(*this, file.get(), h.data(), h.size(), name);
    else WriteFloatValues(*this, file.get(), h.data(), kGridHeaderValues, name);

    const auto perCell = static_cast<std::size_t>(levels) + 1;
    // The levels of neighbouring columns follow each other when the stack
    // holds exactly the levels written; then a row goes out in one call.
    const bool rowContiguous = stack.LastLevel() == levels;
    // A stack with levels 0 to 4 written up to level 2 has two unwanted values behind each cell's
    // three, so it goes out cell by cell.
    const std::size_t perCall = rowContiguous ? perCell * static_cast<std::size_t>(gridColumns) : perCell;
    std::vector<float> buffer(writeDouble ? 0 : perCall);
    for (int r = 1; r <= gridRows; ++r) {
        // When a call covers the whole row, the step of gridColumns ends the loop after one pass.
        for (int c = 1; c <= gridColumns; c += rowContiguous ? gridColumns : 1) {
            const double* values = stack[r][c];
            if (writeDouble) {
                WriteValues(*this, file.get(), values, perCall, name);
            } else {
                for (std::size_t i = 0; i < perCall; ++i) buffer[i] = NarrowToFloat(values[i]);
                WriteValues(*this, file.get(), buffer.data(), perCall, name);
            }
        }
    }
    if (std::fclose(file.release()) != 0) Fatal(*this, "error closing " + name, 27);
    ArmCtrlCHandler();
}
