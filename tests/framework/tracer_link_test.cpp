/*
 * Links tracers to module models on a tiny grid and checks what a link takes, names, computes and
 * gives back. The fixture fills one settings object, a memory-grid table with two entries in use
 * and a list of tracer definitions; Make builds a model under a module name and Link runs
 * InitTracers on it. Links draw on the shared grid table and statistic registry, so models linked
 * one after another compete for free entries until ReleaseTracers returns them. Tracers, links,
 * zones and grid cells count from 1, with a filler at index 0.
 */
#include "framework/tracer_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_grid.h"
#include "framework/teilmod.h"
#include "log_capture.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

constexpr double kNodata = -9999;

class FixtureModel : public teilmodellklasse {
public:
    // The control file is let go as soon as the base is built, so a model made here holds none
    // while its test runs.
    FixtureModel(DiagnosticsLog& log, const GlobalSettings& settings) : teilmodellklasse(log, settings, 1) {
        controlFile.reset();
    }
};

// The half time is in days and plays no part when radioactive is 0, which is why the stable tracer
// of the fixture can carry -9999. Path and extensions are the same for every tracer made here;
// tests that need others overwrite the fields.
TracerDefinition Tracer(const std::string& name, int radioactive, double halfTime, int statcode, int gridcode) {
    TracerDefinition t;
    t.name = name;
    t.radioactive = radioactive;
    t.half_time = halfTime;
    t.path = "trc/";
    t.statext = "stat";
    t.gridext = "asc";
    t.statcode = statcode;
    t.gridcode = gridcode;
    return t;
}

// A run of 2 x 3 cells, zones 1 and 2 and one cell outside the catchment:
//   1 1 .
//   2 2 2
// The memory-grid table holds the zone grid and one grid of the settings.
class TracerLinks : public testing::Test {
protected:
    TracerLinks() : helper(capture.log(), "helper", false, false, "", "") {
        std::filesystem::create_directories(capture.dir() / "trc");
        zones = helper.AllocateGrid(0, 2, 0, 3);
        const double cells[2][3] = {{1, 1, kNodata}, {2, 2, 2}};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) zones[r][c] = cells[r - 1][c - 1];
        // Both entries point at the same grid, as their contents do not matter to the links. What
        // counts is that 1 and 2 are in use, so the first free entry a link finds is 3.
        table[1].data = &zones;
        table[1].internalName = "[zone_grid]";
        table[2].data = &zones;
        table[2].internalName = "[elevation_model]";

        settings.symbolFileName = Path("run.ctl_0.$$$");
        settings.DefaultOutputDirectory = capture.dir().path().string() + "/";
        settings.InitialStateDirectory = capture.dir().path().string() + "/";
        settings.xllCorner = 1000;
        settings.yllCorner = 2000;
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.gridColumns = 3;
        settings.gridRows = 2;
        settings.memoryGridTable = &table;
        // The settings get pointers into the fixture's own vectors here, so these must not grow or
        // be replaced while a model uses them.
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.activeRowRanges = ranges.data();
        settings.zoneCount = 2;
        settings.maxZoneCode = 2;
        settings.outputInterval = 1;
        settings.outputSubbasinCount = 1;
        // Counted from 1 like the zones: element 0 is a filler and the single output code is 2. A
        // statistic of mode 2 ignores this list and writes both zones.
        settings.outputSubbasinCodes = {0, 2};
        // The second number under a module name is its step in minutes: 1440 is a day, 60 an hour
        // and 720 half a day. The decay test depends on these three lengths.
        WriteFile(settings.symbolFileName,
                  "[snow_model]\n1\n1440\n[interception_model]\n1\n60\n[SiltingUpModel]\n1\n720\n");
        tracers = {TracerDefinition{}, Tracer("cl_", 0, -9999, 2001, 1), Tracer("i13", 1, 8, 0, 0)};
    }

    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }

    // The module name goes into the shared settings before the construction, because the model is
    // built from them. Taking the log afterwards discards the messages of the construction, so a
    // later Take shows what the link itself wrote.
    std::unique_ptr<FixtureModel> Make(const std::string& moduleName) {
        settings.moduleName = moduleName;
        auto model = std::make_unique<FixtureModel>(capture.log(), settings);
        capture.Take();
        return model;
    }
    // The error starts at -1, so an InitTracers that never sets it cannot pass for success. The
    // count leaves out the filler at index 0: two tracers need a list of three elements.
    int Link(teilmodellklasse& model, int count = 2) {
        int error = -1;
        model.InitTracers(error, count, tracers, &registry, StatisticRegistry::kCapacity);
        return error;
    }

    // Declared before helper, which is built from this log; members are constructed in the order
    // of their declaration and destroyed in reverse.
    LogCapture capture;
    modelobject helper;
    MemoryGridTable table;
    Grid zones;
    std::vector<int> zoneMap{0, 1, 2};
    // The fractions follow the picture above: zone 1 has 2 of the 5 catchment cells, 0.4, and zone
    // 2 has 3 of them, 0.6.
    std::vector<ZoneRecord> zoneRecords{{0, 0, 1, 0.05, 0}, {2, 2, 1, 0.4, 2}, {3, 3, 2, 0.6, 3}};
    // First and last catchment column of each row: row 1 stops at column 2, before the cell
    // outside, and row 2 runs to column 3.
    std::vector<ActiveRowRange> ranges{{}, {1, 2}, {1, 3}};
    StatisticRegistry registry;
    GlobalSettings settings;
    std::vector<TracerDefinition> tracers;
};

TEST_F(TracerLinks, TwoTracersTakeGridsAndStatisticsWithTheirNames) {
    auto model = Make("snow_model");
    ASSERT_EQ(Link(*model), 0) << capture.Take();
    ASSERT_EQ(model->tracerCount, 2);
    ASSERT_EQ(model->tracerLinks.size(), 3u);

    struct Expected {
        int storage, flux;
        const char* storageName;
        const char* fluxName;
        const char* gridFile;
        int writeCode;
    };
    // Each tracer takes its storage entry first and then its flux entry, so tracer 1 gets 3 and 4
    // and tracer 2 gets 5 and 6. The file name is put together from path, tracer name, module and
    // extension: trc/ + cl_ + snow_ + .asc.
    const Expected expected[] = {
        {3, 4, "concstor_tracer_1_snow_model", "concflux_tracer_1_snow_model", "trc/cl_snow_.asc", 1},
        {5, 6, "concstor_tracer_2_snow_model", "concflux_tracer_2_snow_model", "trc/i13snow_.asc", 0},
    };
    for (int i = 1; i <= 2; ++i) {
        const Expected& e = expected[i - 1];
        const TracerLink& link = model->tracerLinks[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(link.storageGridIndex, e.storage);
        EXPECT_EQ(link.fluxGridIndex, e.flux);
        EXPECT_EQ(table[e.storage].internalName, e.storageName);
        EXPECT_EQ(table[e.flux].internalName, e.fluxName);
        // The table points at the grid objects inside the link. Moving or resizing tracerLinks
        // while the entries are in use would leave the table with dangling pointers.
        EXPECT_EQ(table[e.storage].data, &link.storageGrid);
        EXPECT_EQ(table[e.flux].data, &link.fluxGrid);
        EXPECT_EQ(link.gridFileName, e.gridFile);
        EXPECT_EQ(table[e.storage].fileName, e.gridFile);
        EXPECT_EQ(table[e.flux].fileName, e.gridFile);
        EXPECT_EQ(table[e.storage].writeCode, e.writeCode);
        // Storage and flux entry share one file name and differ in the write code: the tracer's
        // gridcode reaches the storage entry, while the flux entry stays at 0 for both tracers.
        EXPECT_EQ(table[e.flux].writeCode, 0);
        // Storage 0 in the catchment, NODATA outside; the flux grid all 0.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                EXPECT_EQ(link.storageGrid[r][c], zones[r][c] == kNodata ? kNodata : 0.0) << r << "," << c;
                EXPECT_EQ(link.fluxGrid[r][c], 0.0);
            }
        // Every link has its own copy of the zone records, filler included, so the sums of one
        // tracer cannot run into those of another.
        ASSERT_EQ(link.zoneSums.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(link.zoneSums[k].code, zoneRecords[k].code);
            EXPECT_EQ(link.zoneSums[k].areaFraction, zoneRecords[k].areaFraction);
        }
    }
    // A statistic that is switched on gets the output directory put in front of its relative file
    // name; one that is off leaves the name as it was built.
    EXPECT_EQ(model->tracerLinks[1].statisticFileName, capture.dir().path().string() + "/trc/cl_snow_.sta");
    EXPECT_EQ(model->tracerLinks[2].statisticFileName, "trc/i13snow_.sta");

    // Tracer 1 has a statistic (every zone and the total, one step a line);
    // statcode 0 switches tracer 2's off.
    EXPECT_EQ(ReadFile(Path("trc/cl_snow_.sta")),
              "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
              "tracer concentration for tracer 1 (cl_) _submodel:snow_model\n"
              "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n");
    EXPECT_FALSE(std::filesystem::exists(Path("trc/i13snow_.sta")));
    ASSERT_NE(registry[0].name, nullptr);
    EXPECT_EQ(*registry[0].name, "tracer concentration for tracer 1 (cl_) _submodel:snow_model");
    EXPECT_EQ(registry[1].values, nullptr);

    // Released: entries free again, pending statistic lines written.
    model->tracerLinks[1].statistic->ResetSums();
    // With statcode 2001 one step completes a line, so this call leaves one line in the
    // statistic's buffer. The release has to write it before the statistic is destroyed, or the
    // line would be lost.
    model->tracerLinks[1].statistic->CompleteStep(2001, 1, 2, 24);
    model->ReleaseTracers();
    EXPECT_EQ(model->tracerCount, 0);
    EXPECT_TRUE(model->tracerLinks.empty());
    for (int entry = 3; entry <= 6; ++entry) {
        EXPECT_TRUE(table[entry].internalName.empty()) << entry;
        EXPECT_EQ(table[entry].data, nullptr) << entry;
    }
    EXPECT_NE(ReadFile(Path("trc/cl_snow_.sta")).find("2001\t 1\t 2\t24"), std::string::npos);
}

TEST_F(TracerLinks, FileNamesTakeThreeCharactersOfNameAndExtensionAndFiveOfTheModule) {
    tracers[1].name = "Cl-36";
    tracers[1].path = "out/";
    tracers[1].gridext = "grid";
    // The directory out/ does not exist here. With a statistic switched on the link would fail on
    // opening its file; the grid name alone needs no directory.
    tracers[1].statcode = 0;
    auto model = Make("interception_model");
    ASSERT_EQ(Link(*model, 1), 0) << capture.Take();
    // Put together as out/ + Cl- + inter + . + gri. The internal name below is not shortened and
    // keeps the whole module name.
    EXPECT_EQ(model->tracerLinks[1].gridFileName, "out/Cl-inter.gri");
    EXPECT_EQ(table[3].internalName, "concstor_tracer_1_interception_model");
}

TEST_F(TracerLinks, EveryModuleKeepsTheDecayOfItsOwnStep) {
    tracers[1] = Tracer("hal", 1, 1, 0, 0);  // half-life one day
    auto daily = Make("snow_model");
    auto hourly = Make("interception_model");
    auto halfDaily = Make("SiltingUpModel");
    ASSERT_EQ(Link(*daily), 0);
    ASSERT_EQ(Link(*hourly), 0);
    ASSERT_EQ(Link(*halfDaily), 0);

    // The constant is 1 / ln 2 to ten digits.
    EXPECT_NEAR(daily->GetTracerDecayFactor(1), 0.5, 1e-10);
    // The factor is exp(-step / (half time / ln 2)) with both in days. Half a day at a half-life
    // of one day gives 0.5 to the power 0.5, about 0.7071.
    EXPECT_NEAR(halfDaily->GetTracerDecayFactor(1), std::sqrt(0.5), 1e-10);
    EXPECT_DOUBLE_EQ(hourly->GetTracerDecayFactor(1), std::exp(-(1.0 / 24) / 1.442695041111));
    EXPECT_DOUBLE_EQ(daily->GetTracerDecayFactor(2), std::exp(-1.0 / (1.442695041111 * 8)));
    EXPECT_DOUBLE_EQ(hourly->GetTracerDecayFactor(2), std::exp(-(1.0 / 24) / (1.442695041111 * 8)));
    // Outside the linked tracers, or not decaying: 0.
    tracers[1].radioactive = 0;
    auto stable = Make("snow_model");
    ASSERT_EQ(Link(*stable, 1), 0);
    EXPECT_EQ(stable->GetTracerDecayFactor(1), 0);
    EXPECT_EQ(daily->GetTracerDecayFactor(0), 0);
    EXPECT_EQ(daily->GetTracerDecayFactor(3), 0);
}

TEST_F(TracerLinks, FluxGridSkipsAnEntryInUse) {
    // Entry 3 was released by some module; entry 4 is in use.
    Grid other = helper.AllocateGrid(0, 2, 0, 3);
    table[4].data = &other;
    table[4].internalName = "other";
    auto model = Make("snow_model");
    ASSERT_EQ(Link(*model, 1), 0);
    EXPECT_EQ(model->tracerLinks[1].storageGridIndex, 3);
    // The flux grid cannot simply take the entry behind the storage grid: that is 4, and using it
    // would overwrite another owner's name and pointer. The search goes on to 5.
    EXPECT_EQ(model->tracerLinks[1].fluxGridIndex, 5);
    EXPECT_EQ(table[4].internalName, "other");
    EXPECT_EQ(table[4].data, &other);
    EXPECT_EQ(table[5].internalName, "concflux_tracer_1_snow_model");
}

TEST_F(TracerLinks, NoTracersCreateNothing) {
    auto model = Make("snow_model");
    for (const int count : {0, -1}) {
        EXPECT_EQ(Link(*model, count), 0);
        EXPECT_EQ(model->tracerCount, count);
        EXPECT_TRUE(model->tracerLinks.empty());
        EXPECT_TRUE(table[3].internalName.empty());
        // Releasing a model without links must do no harm, and the same model can be linked again
        // in the next pass.
        model->ReleaseTracers();
    }
}

TEST_F(TracerLinks, StorageModeOneReadsTheStorageGrids) {
    WriteFile(Path("trc/cl_snow_.asc"),
              "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n"
              "1.5 2.5 -9999\n4 5 6\n");
    auto model = Make("snow_model");
    // Has to be set before the link, because InitTracers decides there between reading the storage
    // grid from its file and starting it at 0.
    model->storageMode = 1;
    ASSERT_EQ(Link(*model, 1), 0) << capture.Take();
    const Grid& storage = model->tracerLinks[1].storageGrid;
    EXPECT_EQ(storage[1][1], 1.5);
    EXPECT_EQ(storage[1][2], 2.5);
    EXPECT_EQ(storage[2][3], 6);
    EXPECT_EQ(table[3].internalName, "concstor_tracer_1_snow_model");
    EXPECT_EQ(table[4].internalName, "concflux_tracer_1_snow_model");

    // A storage grid that cannot be read ends the link with the reader's code.
    auto second = Make("interception_model");
    second->storageMode = 1;
    // No waiting between the tries to open the file, which is missing: the names of this module
    // contain inter, and the test wrote the one with snow_.
    second->gridOpenRetryWait = std::chrono::milliseconds(0);
    EXPECT_EQ(Link(*second, 1), 21);
}

TEST_F(TracerLinks, FailuresComeBackAsErrorCodes) {
    auto model = Make("snow_model");
    Grid other = helper.AllocateGrid(0, 2, 0, 3);
    // No free entry for the storage grid.
    for (int i = 3; i < MemoryGridTable::kFullIndex; ++i) {
        table[i].data = &other;
        table[i].internalName = "g" + std::to_string(i);
    }
    EXPECT_EQ(Link(*model, 1), 12);
    // Both shortages return 12, so the message is what tells a missing storage entry from a
    // missing flux entry.
    EXPECT_NE(capture.Take().find("no free grid left. Please contact the author to set the number of available "
                                  "grids to a larger value 1000"),
              std::string::npos);
    model->ReleaseTracers();

    // One free entry: the storage grid takes it, the flux grid finds none.
    table[999].internalName.clear();
    table[999].data = nullptr;
    EXPECT_EQ(Link(*model, 1), 12);
    EXPECT_NE(capture.Take().find("no free grid in memory,(max. 1000)!"), std::string::npos);
    model->ReleaseTracers();
    // The failed link had already put its storage grid into entry 999. If the release did not
    // clear it, the entry would stay occupied with no model behind it.
    EXPECT_TRUE(table[999].internalName.empty());

    // A statistic file in a missing directory.
    for (int i = 3; i < MemoryGridTable::kFullIndex; ++i) {
        table[i].data = nullptr;
        table[i].internalName.clear();
    }
    tracers[1].path = "missing/";
    // The same code that the statistic throws when it cannot open its file; the link turns the
    // exception into its error value.
    EXPECT_EQ(Link(*model, 1), 15);
    model->ReleaseTracers();

    // A table shorter than the count.
    EXPECT_EQ(Link(*model, 3), 103);
    EXPECT_EQ(model->tracerCount, 0);
}

}  // namespace
