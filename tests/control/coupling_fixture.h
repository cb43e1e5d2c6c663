#pragma once

// A settings module with a 2 x 2 grid whose cell (2,2) lies outside the
// zones, the memory grids "[zone_grid]", "runoff" and "ext_in", and three
// registered statistics of two zones, for the coupling tests of the settings
// module and of the time loop.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "support/test_support.h"

namespace coupling_test {

constexpr double kNodata = -9999;

// An ASCII grid of the fixture's geometry with one value in every zone cell.
inline std::string AsciiGrid(double value) {
    std::ostringstream text;
    text << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n"
         << value << " " << value << "\n" << value << " -9999\n";
    return text.str();
}

// The numbers of an ASCII grid file after its six header lines.
inline std::vector<double> GridValues(const std::filesystem::path& file) {
    std::istringstream text(testing_support::ReadFile(file));
    std::string word;
    for (int i = 0; i < 12; ++i) text >> word;
    std::vector<double> values;
    double value = 0;
    while (text >> value) values.push_back(value);
    return values;
}

// Files of the directory named by the prefix and then clock ticks (digits only).
inline int CountRenamed(const std::filesystem::path& directory, const std::string& prefix) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        count += name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    }
    return count;
}

struct RegisteredStatistic {
    std::string name;
    std::vector<double> values = std::vector<double>(3, 0.0);
    std::vector<double> sums = std::vector<double>(3, 0.0);
    std::vector<double> weights = std::vector<double>(3, 0.5);
    std::vector<std::int64_t> codes{0, 3, 7};
};

class CouplingModule {
public:
    // `section` is the text of the control file after "[ExternalCoupling]";
    // without it the file has no such section.
    CouplingModule(const std::filesystem::path& directory, const std::string& section, bool withSection = true)
        : console_(), log_((directory / "diag.xml").string(), 4, console_) {
        controlFile_ = (directory / "control.txt").string();
        testing_support::WriteFile(controlFile_,
                                   "[model_time]\n0\n" + (withSection ? "[ExternalCoupling]\n" + section : ""));
        int error = -1;
        settings = std::make_unique<defaultini>(error, log_, controlFile_, &registry, 200, 2, &table);
        settings->gridColumns = 2;
        settings->gridRows = 2;
        settings->xllCorner = 0;
        settings->yllCorner = 0;
        settings->cellSize = 100;
        settings->nodataValue = kNodata;
        settings->zoneCount = 2;
        settings->WriteAsciiGrids = true;
        zone = NewGrid(3);
        zone[2][2] = kNodata;
        runoff = NewGrid(0);
        extIn = NewGrid(0);
        settings->RegisterGrid(1, "zones.asc", &zone, nullptr, 1, "[zone_grid]", 0);
        settings->RegisterGrid(2, "runoff.asc", &runoff, nullptr, 1, "runoff", 0);
        settings->RegisterGrid(3, "ext_in.asc", &extIn, nullptr, 1, "ext_in", 0);
        settings->zoneGrid = &zone;
        for (const char* name : {"runoff total_submodel:defaults", "runoff mean_submodel:defaults",
                                 "runoff running_submodel:defaults"}) {
            statistics.push_back(std::make_unique<RegisteredStatistic>());
            statistics.back()->name = name;
        }
        for (std::size_t i = 0; i < statistics.size(); ++i) {
            RegisteredStatistic& s = *statistics[i];
            StatisticRegistryEntry& entry = registry[static_cast<int>(i)];
            entry.columnCount = 3;
            entry.values = s.values.data();
            entry.sums = s.sums.data();
            entry.weights = s.weights.data();
            entry.codes = s.codes.data();
            entry.name = &s.name;
        }
    }

    // Cells (1,1), (1,2) and (2,1) get the value, (2,2) NODATA; every
    // statistic gets the value in zone 3 and twice the value in zone 7.
    void SetStep(double value) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) runoff[r][c] = value;
        runoff[2][2] = kNodata;
        for (auto& s : statistics) {
            s->values[1] = value;
            s->values[2] = 2 * value;
        }
    }

    std::string Console() const { return console_.str(); }

    Grid NewGrid(double value) {
        Grid grid = settings->AllocateGrid(0, 2, 0, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) grid[r][c] = value;
        return grid;
    }

    std::ostringstream console_;
    DiagnosticsLog log_;
    std::string controlFile_;
    MemoryGridTable table;
    StatisticRegistry registry;
    std::vector<std::unique_ptr<RegisteredStatistic>> statistics;
    std::unique_ptr<defaultini> settings;
    Grid zone;
    Grid runoff;
    Grid extIn;
};

}  // namespace coupling_test
