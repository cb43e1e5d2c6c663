/*
 * Hands out, fills, searches and clears the entries of the shared memory-grid table. A module
 * takes an entry number from FirstFreeEntry, and RegisterGrid stores the pointer to its values
 * there and splits the write code into digits that decide which accumulation grids are allocated.
 * Modules then find the entry by its internal name: FindGrid answers 0 for a missing name, while
 * the required lookups throw 33. ReleaseGridEntry undoes a registration by the same digits, so
 * these must not change in between.
 */
#include "framework/memory_grid.h"

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/text_utils.h"

namespace {

// Works out to 999; entry 1000 only signals a full table and is not searched.
constexpr int kLastLookupIndex = MemoryGridTable::kFullIndex - 1;

std::string AlternativesText(std::initializer_list<std::string_view> names) {
    std::string text;
    std::size_t i = 0;
    for (const std::string_view name : names) {
        // The separator goes before a name, so three names a, b, c give "a, b or c".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += name;
        ++i;
    }
    return text;
}

}  // namespace

// A full table is not an error here: RegisterGrid turns the returned 1000 into a failure with code
// 12.
int MemoryGridTable::FirstFreeEntry() const {
    for (int i = 1; i < kFullIndex; ++i) {
        const MemoryGridRecord& entry = (*this)[i];
        if (entry.internalName.empty() && entry.fileName.empty() && entry.data == nullptr && entry.stack == nullptr)
            return i;
    }
    return kFullIndex;
}

MemoryGridTable& modelobject::Table() {
    if (!memoryGridTable) Fail("FATAL: no memory-grid table in module " + moduleName, 12);
    return *memoryGridTable;
}

// Returns 0 without a table, without a match, or for an empty name. If a name occurs twice, the
// lower entry wins.
int modelobject::FindGrid(std::string_view name) {
    if (!memoryGridTable) return 0;
    const MemoryGridTable& table = *memoryGridTable;
    // Entries fill without gaps, so the first entry without data ends the table.
    for (int i = 1; i <= kLastLookupIndex; ++i) {
        // Entry 1 is exempt from the end test, so the search goes on past it even when it holds no
        // data.
        if (i >= 2 && table[i].data == nullptr) return 0;
        if (!table[i].internalName.empty() && table[i].internalName == name) return i;
    }
    return 0;
}

// An entry that has a name but no data yet is found here, whereas FindGrid would stop at it.
int modelobject::ScanNamedGrid(std::string_view name) const {
    if (!memoryGridTable) return 0;
    const MemoryGridTable& table = *memoryGridTable;
    // Unlike FindGrid this scan ends at the first entry without a name.
    for (int i = 1; i <= kLastLookupIndex; ++i) {
        if (i >= 2 && table[i].internalName.empty()) return 0;
        if (!table[i].internalName.empty() && table[i].internalName == name) return i;
    }
    return 0;
}

// A missing table also ends in the failure with 33, since the scan then returns 0. Fail throws, so
// no return value follows it.
int modelobject::FindRequiredGrid(std::string_view name) {
    const int index = ScanNamedGrid(name);
    if (index != 0) return index;
    const std::string n(name);
    Fail("FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" + n +
             " not found in memory,\nThese data are needed within " + moduleName +
             " \nif they are interpolated data, please specify an interpolator for\n" + n +
             " in the control file or read it in as a standardfile,\n"
             "-----------------------------------------------------------\n",
         33);
}

namespace {

std::string MissingAlternativesText(const std::string& names, const std::string& moduleName) {
    return "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
           "Wether " + names + " \nwhere found in memory,\n"
           "One of these data sets has to be present within " + moduleName + " \n"
           "If the data are to be interpolated, please specify an interpolatior for\n" + names +
           " in the control file,\n"
           "or read it as a standard grid \n" + std::string(71, '-') + "\n";
}

}  // namespace

// The argument order is the priority: name1 wins over name2 even if name2 lies in an earlier
// entry.
int modelobject::FindFirstOfThreeGrids(std::string_view name1, std::string_view name2, std::string_view name3) {
    for (const std::string_view name : {name1, name2, name3}) {
        if (const int index = ScanNamedGrid(name)) return index;
    }
    Fail(MissingAlternativesText(AlternativesText({name1, name2, name3}), moduleName), 33);
}

int modelobject::FindFirstOfFourGrids(std::string_view name1, std::string_view name2, std::string_view name3,
                                      std::string_view name4) {
    for (const std::string_view name : {name1, name2, name3, name4}) {
        if (const int index = ScanNamedGrid(name)) return index;
    }
    Fail(MissingAlternativesText(AlternativesText({name1, name2, name3, name4}), moduleName), 33);
}

void modelobject::RegisterGrid(int index, const std::string& fileName, Grid* data, GridStack* stack, int levels,
                               const std::string& internalName, int code) {
    // Entry 0 stays empty and 1000 marks a full table; beyond it lies no entry.
    if (index < 1 || index >= MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid in memory,(max. " + std::to_string(MemoryGridTable::kFullIndex) + ")!", 12);
    }
    // The checks and the table access come before the first write, so a failure in them leaves the
    // entry as it was.
    if (fileName.size() > kMaxFileNameLength) {
        Fail("FATAL: grid file name longer than 1200 characters (" + internalName + "): " + fileName, 17);
    }
    MemoryGridRecord& entry = Table()[index];
    entry.fileName = fileName;
    // A name that was set beforehand is kept and not marked as owned, so a release will not clear
    // it.
    if (entry.outname.empty()) {
        entry.outname = fileName;
        entry.outnameOwned = 1;
    }
    entry.internalName = internalName;
    entry.data = data;
    entry.stack = stack;
    entry.levelCount = levels;
    // The accumulation grids start as zeros. The count of 0 matches an empty sum, and the cleared
    // flag says that the zeros in the minimum and maximum grids are not values yet.
    entry.stepsAccumulated = 0;
    entry.minMaxStarted = 0;
    entry.restartState = false;
    // Example: code 1325 gives write code 5, sum period 2, hundreds digit 3 (both minimum and
    // maximum) and vegetation-period digit 1.
    entry.writeCode = code % 10;
    entry.sumPeriodCode = (code % 100) / 10;
    const int hundreds = (code % 1000) / 100;
    entry.wantMin = hundreds == 1 || hundreds == 3 ? 1 : 0;
    entry.wantMax = hundreds == 2 || hundreds == 3 ? 1 : 0;
    entry.vegPeriodDigit = (code % 10000) / 1000;
    if (entry.sumPeriodCode != 0) {
        entry.sumGrid = AllocateGrid(1, gridRows, 1, gridColumns);
        entry.sumFileName = fileName;
    }
    if (entry.wantMin) {
        entry.minGrid = AllocateMatrix(1, gridRows, 1, gridColumns);
        entry.minFileName = fileName;
    }
    if (entry.wantMax) {
        entry.maxGrid = AllocateMatrix(1, gridRows, 1, gridColumns);
        entry.maxFileName = fileName;
    }
    if (entry.vegPeriodDigit != 0) {
        entry.vegPeriodGrid = AllocateGrid(1, gridRows, 1, gridColumns);
        entry.vegPeriodFileName = fileName;
    }
    // Must stay last, because the output call works on the entry just filled.
    if (entry.writeCode == 8) UpdateGridOutputs(index, true);
}

// An index outside the table or a missing table is ignored. The values themselves are only let go,
// not freed, as they belong to the registering module.
void modelobject::ReleaseGridEntry(int index) {
    if (index < 0 || index > MemoryGridTable::kFullIndex || !memoryGridTable) return;
    MemoryGridRecord& entry = (*memoryGridTable)[index];
    entry.fileName.clear();
    entry.internalName.clear();
    entry.writeCode = 0;
    entry.restartState = false;
    entry.levelCount = 0;
    entry.data = nullptr;
    entry.stack = nullptr;
    entry.stepsAccumulated = 0;
    // The digits from the registration still tell which grids were allocated, so they must not be
    // reset before these tests.
    if (entry.sumPeriodCode != 0) {
        FreeGrid(entry.sumGrid, 1, gridRows, 1, gridColumns);
        entry.sumFileName.clear();
    }
    if (entry.wantMin) {
        FreeMatrix(entry.minGrid, 1, gridRows, 1, gridColumns);
        entry.minFileName.clear();
    }
    if (entry.wantMax) {
        FreeMatrix(entry.maxGrid, 1, gridRows, 1, gridColumns);
        entry.maxFileName.clear();
    }
    if (entry.vegPeriodDigit != 0) {
        FreeGrid(entry.vegPeriodGrid, 1, gridRows, 1, gridColumns);
        entry.vegPeriodFileName.clear();
    }
    if (entry.outnameOwned == 1) entry.outname.clear();
}
