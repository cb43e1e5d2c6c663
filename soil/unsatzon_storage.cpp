// The soil model's section of the storage content file: the flow-time zone
// buffers and the two linear storages of every subbasin, with the
// per-subbasin parameters they were built with.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/storage_file.h"
#include "framework/text_utils.h"
#include "soil/unsatzon.h"

namespace {

// Codes for failures while reading: kOpenFailure is thrown when the file cannot be opened,
// kContentFailure covers a missing section, a missing number or a value that differs from the
// model. Writing uses neither code.
constexpr int kOpenFailure = 64;
constexpr int kContentFailure = 71;

// Writes the five fields on one line in the order in which ReadStorageFile scans them back, so a
// reordering here needs the same change there. The comment text must bring its own newline,
// because the reader moves on by skipping the rest of the line.
void PutRecord(std::FILE* f, const FlowTimeZoneRecord& record, const char* comment) {
    for (double value : {record.n, record.sx, record.zonenwert, record.rel, record.RelCellSum}) {
        storage_file::PutExact(f, value, " ");
    }
    std::fputs(comment, f);
}

}  // namespace

// Writes the section in exactly the sequence that ReadStorageFile expects: subbasin codes,
// parameter rows, then per tracer row and subbasin the zone records and the two storages. Failures
// are logged and flagged in storageSectionFailed instead of thrown, so the caller gets control
// back and has to look at the flag.
void unsatzonmodellklasse::WriteStorageFile(bool append) {
    std::string path = storageFileName;
    PrefixRelativePath(settings.DefaultOutputDirectory, path, *log);
    // Append mode adds the section behind what the file already holds, while "w" discards any
    // earlier content.
    FileHandle file(std::fopen(path.c_str(), append ? "a" : "w"));
    if (!file) {
        *log << "WARNING: the storage content file " << path
             << " cannot be opened for writing, the soil-model section is not written" << "[end-entry]";
        storageSectionFailed = true;
        return;
    }
    std::FILE* f = file.get();
    const int n = zoneCount;
    // Row 0 is runoff and exists even without tracers, so a negative count is treated as 0. With
    // tracerCount 2 the loop below writes rows 0, 1 and 2.
    const int T = std::max(tracerCount, 0);
    // Subbasins are counted from 1 throughout, so element 0 of these arrays is neither written nor
    // checked.
    const auto at = [](const auto& values, int j) { return values[static_cast<std::size_t>(j)]; };
    std::fprintf(f, "[unsatzon_model]\n%d (number of subasins)\n", n);
    for (int j = 1; j <= n; ++j) std::fprintf(f, "%.0f\t", static_cast<double>(at(subbasinCodes, j)));
    std::fputs("(code)\n", f);
    // The row order is part of the format. The reader tells the rows apart by position alone and
    // skips the labels.
    const std::pair<const std::vector<double>*, const char*> rows[] = {
        {&kelsqd, "(kelsqd in min)\n"},
        {&kelsqi, "(kelsqi in min)\n"},
        {&drainageDensity, "(drainage density)\n"},
        {&inverseKelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&maxBaseflow, "(max. baseflow [needed when using no groundwater model])\n"},
        {&snowRunoffFraction, "(surface runoff fraction of snowmelt)\n"},
    };
    for (const auto& [values, comment] : rows) {
        for (int j = 1; j <= n; ++j) storage_file::PutExact(f, at(*values, j), " ");
        std::fputs(comment, f);
    }
    std::fprintf(f, "%d (number of tracers)\n", T);
    for (int t = 0; t <= T; ++t) {
        const auto row = static_cast<std::size_t>(t);
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= n; ++j) {
            const int zones = static_cast<int>(at(maxzeit, j));
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, zones, j);
            // A zone count of 0 writes no records, but the QDd and QIi lines still follow.
            for (int z = 1; z <= zones; ++z) {
                const FlowTimeZoneRecord& d = zoneFZT_QD[row][static_cast<std::size_t>(j)][static_cast<std::size_t>(z)];
                PutRecord(f, d, "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                const FlowTimeZoneRecord& i = zoneFZT_QI[row][static_cast<std::size_t>(j)][static_cast<std::size_t>(z)];
                PutRecord(f, i, "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            storage_file::PutExact(f, at(QDd[row], j));
            std::fprintf(f, " (QDd[%d][%d])\n", t, j);
            storage_file::PutExact(f, at(QIi[row], j));
            std::fprintf(f, " (QIi[%d][%d])\n", t, j);
        }
    }
    std::fputs("\n", f);
    // Buffered data may reach the disk only in fclose, so its result counts as a write error too.
    // release() hands the stream over to that call and prevents a second close by the handle; if
    // ferror already reports an error, release() is not reached and the handle still closes the
    // file.
    if (std::ferror(f) != 0 || std::fclose(file.release()) != 0) {
        *log << "WARNING: error writing the soil-model section of the storage content file " << path
             << "[end-entry]";
        storageSectionFailed = true;
    }
}

// Adds up to three grids to the list. A null pointer or an empty grid is left out, so the list can
// be shorter from one configuration to another.
void unsatzonmodellklasse::AddRestartState(std::vector<storage_file::StateItem>& items) {
    if (!IsEnabled()) return;
    // Irrigation and the phenology read these before the first soil step.
    const auto add = [&](const char* name, Grid* grid) {
        if (grid && *grid) items.push_back({.name = name, .grid = grid, .rows = gridRows, .columns = gridColumns});
    };
    add("SB_1_grid", &sb1Grid);
    add("MeanThetaInRootZone", &meanThetaInRootZone);
    add("ETR2ETP", etr2etp);
}

// Restores zone records, QDd and QIi from the file. Codes, counts and parameters are only compared
// with the current model, never loaded, and a difference goes to ReportStorageMismatch. State is
// overwritten while reading, so a failure midway leaves it partly replaced.
void unsatzonmodellklasse::ReadStorageFile() {
    std::string path = storageFileName;
    PrefixRelativePath(settings.InitialStateDirectory, path, *log);
    FileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file) {
        *log << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw kOpenFailure;
    }
    // Clears storageFile_ on every way out, exceptions included. Being declared after the file
    // handle, it is destroyed first, so the member never points to a closed stream.
    struct Forget {
        std::FILE*& handle;
        ~Forget() { handle = nullptr; }
    } forget{storageFile_};
    // ReadStorageValue reads through this member and continues at the position where the local
    // reads stopped.
    storageFile_ = file.get();
    std::FILE* f = file.get();
    if (!storage_file::FindSection(f, kModuleName)) {
        *log << "FATAL: error locking for the section [unsatzon_model] in " << path << "[end-entry]";
        throw kContentFailure;
    }
    const auto readInt = [&](const char* what) {
        int value = 0;
        // fscanf returns 0 for text that is no number and EOF at the end of the file; both count
        // as a missing number.
        if (std::fscanf(f, "%d", &value) != 1) {
            Fail("FATAL: error in storage file content reading " + std::string(what) + ": no number in " + path,
                 kContentFailure);
        }
        return value;
    };
    const auto expectInt = [&](const char* what, int control) {
        const int stored = readInt(what);
        if (stored != control) ReportStorageMismatch(what, control, stored);
    };

    const int n = zoneCount;
    expectInt("number of subbasins", n);
    storage_file::SkipLine(f);
    for (int j = 1; j <= n; ++j) expectInt("subbasin code", subbasinCodes[static_cast<std::size_t>(j)]);
    storage_file::SkipLine(f);
    // Must keep the order of the rows in WriteStorageFile. The names serve only for error
    // messages.
    const std::pair<const std::vector<double>*, const char*> rows[] = {
        {&kelsqd, "m"}, {&kelsqi, "kelsqi"}, {&drainageDensity, "flussdichte"},
        {&inverseKelsqlat, "kelsqlat"}, {&maxBaseflow, "Q0"}, {&snowRunoffFraction, "SR_Anteil"},
    };
    for (const auto& [values, name] : rows) {
        for (int j = 1; j <= n; ++j) ReadStorageValue((*values)[static_cast<std::size_t>(j)], name);
        storage_file::SkipLine(f);
    }
    const int T = std::max(tracerCount, 0);
    expectInt("number of tracers", T);
    storage_file::SkipLine(f);
    for (int t = 0; t <= T; ++t) {
        const auto row = static_cast<std::size_t>(t);
        expectInt("actual tracers(0=runoff)", t);
        storage_file::SkipLine(f);
        for (int j = 1; j <= n; ++j) {
            const auto sj = static_cast<std::size_t>(j);
            expectInt("actual zone", j);
            const int zones = readInt("maxzeit of actual subbasin");
            storage_file::SkipLine(f);
            // The check comes before the record loop because the stored count drives the indexing
            // there. With 10 zones in the model and 12 in the file, the mismatch is reported
            // before zones 11 and 12 are touched.
            if (zones != static_cast<int>(maxzeit[sj])) {
                ReportStorageMismatch("maxzeit of actual subbasin", maxzeit[sj], zones);
            }
            for (int z = 1; z <= zones; ++z) {
                // Each zone has its QD line directly followed by its QI line, as written.
                for (auto [zonesOf, name] : {std::pair{&zoneFZT_QD, "number of fields for zonal statistics QD"},
                                             std::pair{&zoneFZT_QI, "number of fields for zonal statistics QI"}}) {
                    FlowTimeZoneRecord& r = (*zonesOf)[row][sj][static_cast<std::size_t>(z)];
                    int converted = 0;
                    // Stops at the first field that cannot be read. If the third one fails,
                    // converted is 2 and the mismatch is reported as 2 against an expected 5.
                    for (double* field : {&r.n, &r.sx, &r.zonenwert, &r.rel, &r.RelCellSum}) {
                        if (!ScanNumber(f, *field)) break;
                        ++converted;
                    }
                    if (converted != 5) ReportStorageMismatch(name, 5, std::max(converted, 0));
                    storage_file::SkipLine(f);
                }
            }
            for (SubbasinTracerArray* values : {&QDd, &QIi}) {
                if (!ScanNumber(f, (*values)[row][sj])) {
                    Fail("FATAL: error in storage file content reading " +
                             std::string(values == &QDd ? "QDd" : "QIi") + ": no number in " + path,
                         kContentFailure);
                }
                storage_file::SkipLine(f);
            }
        }
    }
}

// Usable only while ReadStorageFile has storageFile_ set; without a stream it fails as if the
// number were missing. The value read is compared and then dropped.
void unsatzonmodellklasse::ReadStorageValue(double controlValue, const std::string& name) {
    double stored = 0;
    if (!storageFile_ || !ScanNumber(storageFile_, stored)) {
        Fail("FATAL: error in storage file content reading " + name + ": no number", kContentFailure);
    }
    if (!storage_file::StoredValueMatches(stored, controlValue)) ReportStorageMismatch(name, controlValue, stored);
}

// Common exit for all differences between file and model. Integer counts and codes arrive here
// converted to double.
void unsatzonmodellklasse::ReportStorageMismatch(const std::string& name, double controlValue, double storedValue) {
    Fail(storage_file::MismatchText("FATAL: ", name, controlValue, storedValue), kContentFailure);
}
