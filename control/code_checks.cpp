/*
 * Checks the codes in the land use, soil and irrigation grids against the tables of the control
 * file and replaces them by the position of the matching table entry. The method for each grid
 * collects its table's codes into a vector whose element 0 is a filler, and passes them on with
 * its log texts and error code to one shared routine. That routine tests the grid completely
 * before it changes a cell. If a multilayer table exists, the land use grid is checked against
 * that table, and the layer codes inside it are then checked against the land use table. A failed
 * check is logged and thrown as an int.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"

namespace {

const char* const kRule = "-----------------------------------------------------------------------\n";

// The whole part of a cell value as a table code; false for values that no
// int code can equal.
bool WholeCode(double value, int& code) {
    // Truncation is towards zero, so 3.9 gives 3 and -0.5 gives 0.
    const double whole = std::trunc(value);
    // The negated form also rejects NaN, for which both comparisons are false. The range must be
    // tested before the cast, because converting a double that does not fit into int is undefined.
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())) return false;
    code = static_cast<int>(whole);
    return true;
}

// Codes of a table in ascending order with the position each one becomes.
class CodeMap {
public:
    // codes[k] is the code of entry k = 1..count (element 0 unused).
    explicit CodeMap(const std::vector<int>& codes) {
        for (int k = 1; k < static_cast<int>(codes.size()); ++k) pairs_.emplace_back(codes[k], k);
        // Stable: among equal codes the later entry comes last.
        std::stable_sort(pairs_.begin(), pairs_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    bool Contains(int code) const { return Find(code) != pairs_.end(); }

    // The replacement of a cell holding `code`: the entries are applied in
    // table order to the values as read, so the last entry with this code
    // whose position differs from it decides. False when none changes it.
    bool Replacement(int code, int& position) const {
        // Starts at the first of the equal codes and walks through the rest. With codes 2, 2, 5 at
        // positions 1, 2, 3, code 2 gives 1, since its second entry already sits at position 2,
        // and code 5 gives 3. On false, position is left untouched.
        auto it = Find(code);
        bool found = false;
        for (; it != pairs_.end() && it->first == code; ++it) {
            if (it->second != code) {
                position = it->second;
                found = true;
            }
        }
        return found;
    }

private:
    // Binary search that relies on the order set up in the constructor. It returns the first pair
    // with the code, which Replacement needs in order to see all duplicates.
    std::vector<std::pair<int, int>>::const_iterator Find(int code) const {
        auto it = std::lower_bound(pairs_.begin(), pairs_.end(), code,
                                   [](const auto& pair, int value) { return pair.first < value; });
        return it != pairs_.end() && it->first == code ? it : pairs_.end();
    }

    std::vector<std::pair<int, int>> pairs_;
};

}  // namespace

// What distinguishes the members of the check-and-replace family.
struct defaultini::CodeCheck {
    // The texts are plain pointers, so the strings behind them must outlive the check; callers
    // keep the composed ones in static strings.
    const char* firstLine;
    const char* secondLine;
    const char* failureBefore;  // text in front of the cell value
    const char* failureAfter;   // text after the internal name
    int errorCode;
    bool positiveOnly;          // only cells above 0 are tested
};

// Works in two passes: the first copies the grid and tests the copied values, the second writes
// positions back from the copy. An unknown code therefore ends the check while the grid is still
// as it was read.
void defaultini::CheckAndReplaceCodes(int entryIndex, const std::vector<int>& codes, const CodeCheck& check) {
    MemoryGridRecord& entry = (*memoryGridTable)[entryIndex];
    Grid& grid = *entry.data;
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    const int rows = gridRows;
    const int columns = gridColumns;
    const CodeMap map(codes);

    Grid work = AllocateMatrix(1, rows, 1, columns);
    *log << check.firstLine << "[end-entry]";
    for (int r = 1; r <= rows; ++r) {
        const double* in = grid[r];
        const double* z = zone[r];
        double* out = work[r];
        for (int c = 1; c <= columns; ++c) {
            const double value = in[c];
            // Copied before the test can be skipped, because the second pass takes every cell from
            // the copy, including cells that were not tested.
            out[c] = value;
            // Cells outside the zones are not tested, nor are cells of 0 or below if positiveOnly
            // is set. The negated comparisons also skip NaN.
            if (!(z[c] > nodata) || (check.positiveOnly && !(value > 0))) continue;
            int code = 0;
            if (!WholeCode(value, code) || !map.Contains(code)) {
                *log << check.failureBefore << value << " in grid " << entry.fileName << " (" << entry.internalName
                     << check.failureAfter << "[end-entry]";
                // The work matrix has to be released by hand before the throw leaves this method.
                FreeMatrix(work, 1, rows, 1, columns);
                throw check.errorCode;
            }
        }
    }

    *log << check.secondLine << entry.fileName << "[end-entry]";
    for (int k = 1; k < static_cast<int>(codes.size()); ++k) {
        // Listed from the table, not from the cells, so a line appears even if no cell holds the
        // code.
        if (codes[k] != k) *log << codes[k] << " replaced by " << k << " ..." << "[end-entry]";
    }
    // Every cell, active or not, is compared by the whole part of its value
    // as read, so a value written for one entry is never taken for another.
    for (int r = 1; r <= rows; ++r) {
        const double* in = work[r];
        double* out = grid[r];
        for (int c = 1; c <= columns; ++c) {
            int code = 0;
            int position = 0;
            // A cell without a replacement keeps its value, fraction included: 3.7 stays 3.7 if
            // code 3 is entry 3, but becomes 1 if code 3 is entry 1.
            if (WholeCode(in[c], code) && map.Replacement(code, position)) out[c] = position;
        }
    }
    FreeMatrix(work, 1, rows, 1, columns);
}

void defaultini::CheckLanduseCodes(int landuseEntry) {
    // Entry 0 stands for a grid that is not in use, so there is nothing to check.
    if (landuseEntry == 0) return;
    Grid* grid = (*memoryGridTable)[landuseEntry].data;
    // Slot 0 refers to the land use grid itself. It is overwritten on a repeated call, so the list
    // does not grow.
    if (layerLandUseGrids.empty()) layerLandUseGrids.push_back(grid);
    else layerLandUseGrids[0] = grid;
    CheckLanduseGridCodes(landuseEntry);
    if (!multilayerRecords.empty()) CheckMultilayerLayerCodes();
}

void defaultini::CheckLanduseGridCodes(int landuseEntry) {
    // With a multilayer table the cells hold codes of that table instead of the land use table,
    // which also changes the message and the error code.
    const bool multilayer = !multilayerRecords.empty();
    std::vector<int> codes{0};
    if (multilayer) {
        for (std::size_t m = 1; m < multilayerRecords.size(); ++m) codes.push_back(multilayerRecords[m].code);
    } else {
        for (std::size_t e = 1; e < landUseRecords.size(); ++e) codes.push_back(landUseRecords[e].Code);
    }
    static const std::string before = std::string("FATAL: \n") + kRule + "land use ";
    static const std::string landUseAfter =
        std::string(")\nis not present in the land use table in the control file \n") + kRule + "\n";
    static const std::string multilayerAfter =
        std::string(")\nis not present in the multilayer-landuse-table in the control file \n") + kRule + "\n";
    const CodeCheck check{"1.: checking codes in land use grid",
                          "2.:replacing codes in land use grid ",
                          before.c_str(),
                          multilayer ? multilayerAfter.c_str() : landUseAfter.c_str(),
                          multilayer ? 311 : 31,
                          false};
    CheckAndReplaceCodes(landuseEntry, codes, check);
}

void defaultini::CheckMultilayerLayerCodes() {
    const double nodata = nodataValue;
    std::vector<int> landUseCodes{0};
    for (std::size_t e = 1; e < landUseRecords.size(); ++e) landUseCodes.push_back(landUseRecords[e].Code);
    const CodeMap map(landUseCodes);

    for (std::size_t m = 1; m < multilayerRecords.size(); ++m) {
        const MultilayerLandUseRecord& record = multilayerRecords[m];
        // Layers count from 1. The second bound protects against a layerCount larger than the
        // stored list.
        for (int l = 1; l <= record.layerCount && l < static_cast<int>(record.layerCodes.size()); ++l) {
            const int c = record.layerCodes[l];
            // A code above nodata must exist in the land use table. One at or below nodata is
            // accepted without a lookup, except in layer 1, where it is fatal.
            if (c > nodata) {
                if (!map.Contains(c)) {
                    *log << "FATAL: \n" << kRule << "Error: not all layer codes from landuse " << record.code
                         << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                            "Here, code "
                         << c << " is missing.\n" << kRule << "\n" << "[end-entry]";
                    throw 312;
                }
            } else if (l == 1) {
                *log << "FATAL: \n\n" << kRule
                     << "Error: the first Layer code of each MultiLayer-Landuse Entry \n"
                        "must be a valid entry (not 9999 or larger):\nHere, line "
                     << static_cast<int>(m) << " contains " << c << " as first layer code.\n" << kRule << "\n"
                     << "[end-entry]";
                throw 312;
            }
        }
    }

    // Replaces layer codes by land use positions. The comparison uses the codes as read and the
    // result goes to layerCodes, so a new position is not mistaken for a code. With codes 2 and 1
    // at entries 1 and 2, a layer read as 2 becomes 1 and is not turned back into 2 by the second
    // entry.
    for (std::size_t e = 1; e < landUseRecords.size(); ++e) {
        const int c = landUseRecords[e].Code;
        const int position = static_cast<int>(e);
        if (c == position) continue;
        for (std::size_t h = 1; h < multilayerRecords.size(); ++h) {
            MultilayerLandUseRecord& record = multilayerRecords[h];
            // Element 0 is not a layer, hence the minus one; an empty list gives -1 and the loop
            // does not run.
            const int layers = std::min<int>(record.layerCount, static_cast<int>(record.layerCodesAsRead.size()) - 1);
            for (int l = 1; l <= layers && l < static_cast<int>(record.layerCodes.size()); ++l) {
                if (record.layerCodesAsRead[l] != c) continue;
                record.layerCodes[l] = position;
                *log << "Code replacement in MultiLayer-Landuse " << static_cast<int>(h) << ": changed Layer-Code #"
                     << l << " from " << c << " to " << position << "[end-entry]";
            }
        }
    }
}

void defaultini::check_SOIL_Codes(int soilEntry) {
    if (soilEntry == 0) return;
    // Set before the check, so the member already refers to the grid while its codes are being
    // replaced in place.
    soilGrid = (*memoryGridTable)[soilEntry].data;
    std::vector<int> codes{0};
    for (std::size_t k = 1; k < soilRecords.size(); ++k) codes.push_back(soilRecords[k].code);
    static const std::string before = std::string("FATAL: \n") + kRule + "soil type ";
    static const std::string after = std::string(")\nis not present in the control file \n") + kRule + "\n";
    const CodeCheck check{"1.: checking soil type codes", "2.:replacing soil type codes ", before.c_str(),
                          after.c_str(), 32, false};
    CheckAndReplaceCodes(soilEntry, codes, check);
}

void defaultini::check_irrig_Codes(int irrigationEntry) {
    if (irrigationEntry == 0) return;
    irrigationGrid = (*memoryGridTable)[irrigationEntry].data;
    std::vector<int> codes{0};
    for (std::size_t k = 1; k < irrigationRules.size(); ++k) codes.push_back(irrigationRules[k].code);
    static const std::string before = std::string("FATAL: \n") + kRule + "irrigation type ";
    static const std::string after =
        std::string(")\nis not present in the irrigation table in the control file \n") + kRule + "\n";
    // Only cells above 0 need an entry in the irrigation table. The error code equals that of the
    // plain land use check, so the logged text is what tells the two apart.
    const CodeCheck check{"1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ",
                          before.c_str(), after.c_str(), 31, true};
    CheckAndReplaceCodes(irrigationEntry, codes, check);
}
