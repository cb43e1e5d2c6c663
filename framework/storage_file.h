#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"

class DiagnosticsLog;
class Grid;
class GridStack;

// Reading the storage content file that the routing, soil and snow models
// share: every line holds values and then a comment in parentheses that the
// readers discard.
namespace storage_file {

// How far a number of the storage file may lie from the run's value, relative to the stored number.
inline constexpr double kStoredValueTolerance = 1e-5;

// A number of the storage file against the run's value: within the tolerance
// of the stored number; a stored 0 matches only 0.
inline bool StoredValueMatches(double stored, double expected) {
    if (stored != 0) return std::fabs((stored - expected) / stored) <= kStoredValueTolerance;
    return expected == 0;
}

// "<prefix>error in storage file content reading <name>:" with both numbers
// in their exact text: the message of a number that does not match.
std::string MismatchText(std::string_view prefix, const std::string& name, double control, double stored);

// Discards the rest of the current line; false at the end of the file.
bool SkipLine(std::FILE* file);

// Reads lines, each cut to kMaxFileNameLength characters, until one contains
// the section name; false when the file ends first.
bool FindSection(std::FILE* file, std::string_view sectionName);

// Writes the shortest text that reads back as exactly this value, then the
// text after it: a restart continues from the very numbers the run ended with.
void PutExact(std::FILE* file, double value, const char* after = "");

// One value a restart carries beyond the routing, soil and snow sections: a
// number, a row of `columns` numbers, a grid (rows and columns from 1) or a
// stack (levels 0..levels).
struct StateItem {
    std::string name;
    double* number = nullptr;
    double* values = nullptr;
    int* integer = nullptr;
    Grid* grid = nullptr;
    GridStack* stack = nullptr;
    int rows = 1;
    int columns = 1;
    int levels = 0;
};

inline constexpr std::string_view kStateSection = "[restart_state]";

// The section "[restart_state]": the item count, then per item a line with
// its name, rows, columns and levels and one line of exact values per row.
// Written piece by piece, so that a large state is never held as text.
std::string StateSectionText(const std::vector<StateItem>& items);
bool WriteStateSection(std::FILE* file, const std::vector<StateItem>& items);

// An unnamed file for reading and writing in the folder of `path`; null
// where none can be made.
FileHandle OpenScratchBeside(const std::string& path);

// Appends all of `from` (from its start) to `to`; false where a read or a
// write fails.
bool CopyFromStart(std::FILE* from, std::FILE* to);

// Reads the section from the start of the file into the items of the same
// name; items of the file that the run does not know are skipped. Returns
// the names of the items that the file lacks (all of them when it has no
// section). An item of other measures or a value that cannot be read is a
// FATAL error (71) naming the file and the item.
std::vector<std::string> ReadStateSection(std::FILE* file, const std::string& path, std::vector<StateItem>& items,
                                          DiagnosticsLog& log);

}  // namespace storage_file
