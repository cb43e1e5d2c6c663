/*
 * Formats, writes and reads back the restart section of the storage content file, and holds the
 * line, number and file helpers used around it. Writing runs through one formatter that hands text
 * pieces in a fixed order to a callback, which either collects them in a string or writes them to
 * a stream. The reader walks through the same row, column and level order, so a change of layout
 * has to be made on both sides. The line helpers go on from the current position of the stream,
 * while the section reader and the copy start from the top.
 */
#include "framework/storage_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string>

#include <unistd.h>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/number_text.h"
#include "framework/parallel_failure.h"
#include "framework/text_utils.h"

namespace storage_file {

bool SkipLine(std::FILE* file) {
    // An int, because EOF must stay distinct from every byte value.
    int ch = 0;
    while ((ch = std::getc(file)) != EOF && ch != '\n') {
    }
    return ch != EOF;
}

// The search starts at the current position and accepts the name anywhere in a line. On success
// the stream stands at the start of the following line, where the section's values begin.
bool FindSection(std::FILE* file, std::string_view sectionName) {
    std::string line;
    while (true) {
        line.clear();
        int ch = 0;
        while ((ch = std::getc(file)) != EOF && ch != '\n') {
            // Characters beyond the limit are still consumed, so the next round starts at a real
            // line start.
            if (line.size() < kMaxFileNameLength) line.push_back(static_cast<char>(ch));
        }
        // Tested before the end of the file, so that a name on a last line without a line break is
        // found.
        if (line.find(sectionName) != std::string::npos) return true;
        if (ch == EOF) return false;
    }
}

void PutExact(std::FILE* file, double value, const char* after) {
    char text[32];
    // Without a format or precision to_chars gives the shortest text that reads back exactly, 0.1
    // as "0.1". No double needs more than 24 characters. The text has no terminating null, hence
    // the write by length.
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    std::fwrite(text, 1, static_cast<std::size_t>(end - text), file);
    std::fputs(after, file);
}

namespace {

constexpr int kContentFailure = 71;

void AppendExact(std::string& text, double value) {
    char number[32];
    const char* end = std::to_chars(number, number + sizeof number, value).ptr;
    text.append(number, static_cast<std::size_t>(end - number));
}

// The value at row r, column c and level l of the item.
double* ValueAt(const StateItem& item, int r, int c, int l) {
    // The first pointer that is set decides the shape. Row values are the only ones shifted,
    // column 1 being values[0]. Integer items have none of these pointers, so both callers handle
    // them beforehand.
    if (item.stack) return &(*item.stack)[r][c][l];
    if (item.grid) return &(*item.grid)[r][c];
    if (item.values) return item.values + (c - 1);
    return item.number;
}

}  // namespace

namespace {

// Rows formatted at once: enough for every thread, little text held.
constexpr int kRowsPerBlock = 32;

// Hands the section to `put` piece by piece (false from `put` stops it);
// the rows of a block are formatted in parallel and handed on in order.
template <class Put>
bool FormatStateSection(const std::vector<StateItem>& items, Put&& put) {
    if (!put(std::string(kStateSection) + "\n" + std::to_string(items.size()) + " (number of items)\n")) return false;
    // One buffer per row of a block, reused for all blocks and items. Each iteration writes only
    // its own buffer, so the threads need no lock.
    std::vector<std::string> lines(kRowsPerBlock);
    for (const StateItem& item : items) {
        if (!put(item.name + " " + std::to_string(item.rows) + " " + std::to_string(item.columns) + " " +
                 std::to_string(item.levels) + " (name, rows, columns and levels)\n")) {
            return false;
        }
        // With 70 rows the blocks are 1..32, 33..64 and 65..70.
        for (int first = 1; first <= item.rows; first += kRowsPerBlock) {
            const int last = std::min(item.rows, first + kRowsPerBlock - 1);
            ParallelFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (last > first)
            for (int r = first; r <= last; ++r) {
                // An exception must not leave the body of an OpenMP loop, so it is kept here and
                // raised after the loop.
                failure.Guard([&] {
                    std::string& line = lines[static_cast<std::size_t>(r - first)];
                    line.clear();
                    for (int c = 1; c <= item.columns; ++c) {
                        // Levels run from 0 to item.levels inclusive: 3 columns with levels = 2
                        // give 9 numbers in a row, levels = 0 gives one per column.
                        for (int l = 0; l <= item.levels; ++l) {
                            if (c > 1 || l > 0) line += ' ';
                            if (item.integer) line += std::to_string(*item.integer);
                            else AppendExact(line, *ValueAt(item, r, c, l));
                        }
                    }
                    line += '\n';
                });
            }
            if (failure.Code() == ParallelFailure::kAllocationFailure) throw std::bad_alloc();
            failure.ThrowIfAny();
            for (int r = first; r <= last; ++r) {
                if (!put(lines[static_cast<std::size_t>(r - first)])) return false;
            }
        }
    }
    return put("\n");
}

}  // namespace

std::string StateSectionText(const std::vector<StateItem>& items) {
    std::string text;
    FormatStateSection(items, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

// Stops at the first short write. The stream may still buffer text, so a late failure can show up
// only when it is flushed or closed.
bool WriteStateSection(std::FILE* file, const std::vector<StateItem>& items) {
    return FormatStateSection(items, [&](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    });
}

FileHandle OpenScratchBeside(const std::string& path) {
    std::string name = path + ".XXXXXX";
    // mkstemp replaces the X characters in place, so the name has to be a writable string.
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) return nullptr;
    // Unlinked at once: the file lives until it is closed and nothing is
    // left behind should the run stop.
    unlink(name.c_str());
    std::FILE* file = fdopen(descriptor, "w+");
    // Once fdopen succeeds the stream owns the descriptor; only after its failure must it be
    // closed here.
    if (!file) close(descriptor);
    return FileHandle(file);
}

bool CopyFromStart(std::FILE* from, std::FILE* to) {
    if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(1 << 20);
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
        if (std::fwrite(buffer.data(), 1, count, to) != count) return false;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return std::ferror(from) == 0;
}

// Values go straight into the items while reading, so a failure midway leaves some of them already
// overwritten.
std::vector<std::string> ReadStateSection(std::FILE* file, const std::string& path, std::vector<StateItem>& items,
                                          DiagnosticsLog& log) {
    std::vector<bool> found(items.size(), false);
    const auto fail = [&](const std::string& what) {
        log << "FATAL: error in storage file content reading " << what << " in the section "
            << std::string(kStateSection)
            << " of " << path << "[end-entry]";
        throw kContentFailure;
    };
    std::rewind(file);
    std::vector<std::string> lacking;
    if (FindSection(file, kStateSection)) {
        int count = 0;
        if (std::fscanf(file, "%d", &count) != 1 || count < 0) fail("the number of items");
        SkipLine(file);
        for (int k = 0; k < count; ++k) {
            char name[256] = {};
            int rows = 0, columns = 0, levels = 0;
            // The width 255 leaves room for the terminating null. %s stops at white space, so an
            // item name must not contain any.
            if (std::fscanf(file, "%255s %d %d %d", name, &rows, &columns, &levels) != 4 || rows < 1 ||
                columns < 1 || levels < 0) {
                fail("item " + std::to_string(k + 1));
            }
            SkipLine(file);
            const auto it =
                std::find_if(items.begin(), items.end(), [&](const StateItem& i) { return i.name == name; });
            StateItem* item = it == items.end() ? nullptr : &*it;
            if (item && (item->rows != rows || item->columns != columns || item->levels != levels)) {
                fail(std::string(name) + ": it has " + std::to_string(rows) + " rows, " + std::to_string(columns) +
                     " columns and " + std::to_string(levels) + " levels, the run " + std::to_string(item->rows) +
                     ", " + std::to_string(item->columns) + " and " + std::to_string(item->levels));
            }
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= columns; ++c) {
                    for (int l = 0; l <= levels; ++l) {
                        double value = 0;
                        // Numbers of an unknown item are read as well, because the stream must
                        // arrive at the head of the next item.
                        if (!ScanNumber(file, value)) fail(std::string(name) + ": no number");
                        if (!item) continue;
                        if (item->integer) *item->integer = static_cast<int>(value);
                        else *ValueAt(*item, r, c, l) = value;
                    }
                }
            }
            if (item) found[static_cast<std::size_t>(it - items.begin())] = true;
        }
    }
    // Without the section no item is marked, so every name is returned, in the order of the items.
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (!found[k]) lacking.push_back(items[k].name);
    }
    return lacking;
}

std::string MismatchText(std::string_view prefix, const std::string& name, double control, double stored) {
    return std::string(prefix) + "error in storage file content reading " + name +
           ":\nvalue in actual control is:   " + ExactNumberText(control) +
           "\nbut value in storage file is: " + ExactNumberText(stored) + "\nPluvo throws...";
}

}  // namespace storage_file
