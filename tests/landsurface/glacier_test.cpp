/*
 * Checks glacier melt under the static methods, the linear storages that turn this melt into
 * subbasin runoff, and the storage file that carries their contents from one run to the next. The
 * melt tests add their grids to a SnowRun, let Make set the module up from the section text, fill
 * the weather grids and then step, so a grid that set-up looks for has to exist before Make. The
 * storage tests read the file first, which also fixes its name and mode, and ReleaseModule writes
 * it. Expected numbers are worked out beside the checks from the same parameters that the section
 * text carries.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/subbasin_tracer_array.h"
#include "framework/storage_file.h"
#include "framework/text_utils.h"
#include "landsurface/snow_balance.h"
#include "landsurface/glacier_run.h"
#include "landsurface/snow_run.h"
#include "landsurface/snowmod.h"

using namespace snow_run;

namespace {

// Degree-day factors are per day, so a step melts factor × temperature / 24: 4 × 5 / 24 = 0.833 mm
// for firn at 5 °C.
constexpr double kHour = 24;  // steps per day of a 60-minute step

double Runoff(const schneemodellklasse& m, int j) { return m.GlacierRunoff(j); }

}  // namespace

// A refused set-up is recognised by its thrown code and a part of its message, and -1 stands for a
// module that was built. Methods 11 and 21 get past the method check and stop only at the grid a
// dynamic method needs, so they end with 33 instead of 80.
TEST(StaticGlaciers, MethodAndSectionChecks) {
    struct Case {
        const char* name;
        int method;
        const char* qglac;
        bool radiation;
        int code;  // -1: constructed
        const char* message;
    };
    const Case cases[] = {
        {"3", 3, "glacier.out", false, 80, "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
        {"10", 10, "glacier.out", false, 80, "Method for glacier melt must be 1"},
        {"13", 13, "glacier.out", false, 80, "Method for glacier melt must be 1"},
        {"-1 keeps its sign", -1, "glacier.out", false, 80, "Method for glacier melt must be 1"},
        {"21 passes the digit check and is dynamic", 21, "glacier.out", false, 33, "GlacierizedCells not found"},
        {"11 needs GlacierizedCells", 11, "glacier.out", false, 33, "GlacierizedCells not found"},
        {"2 without a radiation grid", 2, "glacier.out", false, 33, "Ieff_max"},
        {"2 with global radiation", 2, "glacier.out", true, -1, ""},
        {"qglac name without a dot", 1, "glacier", false, 103, "glacier of the qglac statistic in [ice_firn] has no '.'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnowRun run(1, 2);
        run.Add("ice_firn", 1);
        // Method 2 needs a radiation grid at set-up, so the same method fails with 33 without this
        // line and is constructed with it.
        if (c.radiation) run.Add("global_radiation", 200);
        GlacierSection glacier;
        glacier.method = c.method;
        glacier.qglac = c.qglac;
        const int code = run.MakeFails(SnowSection{}, 60, glacier.Text());
        EXPECT_EQ(code, c.code);
        // A constructed module has no message to compare. After a failure the grid table must also
        // be free of the firn melt grid, so a refused set-up leaves no such entry behind.
        if (c.code > 0) {
            EXPECT_NE(run.capture.Take().find(c.message), std::string::npos);
            EXPECT_FALSE(HasEntry(run.table, "melt_from_firn"));
        }
    }
}

TEST(StaticGlaciers, SetUpTakesIceFirnAndCountsEveryGlacierCodeAsOneCell) {
    SnowRun run(1, 4);
    // Subbasin 1: ice, firn, bare; subbasin 2: bare, outside the soil model in column 4.
    Grid& soil = run["zonegrid_soilmodel"];
    // Moving column 3 to subbasin 2 and column 4 to nodata leaves columns 1 and 2 in subbasin 1.
    // Both carry a glacier code, hence 2 glacierized and 0 unglacierized cells there, and 1 bare
    // cell in subbasin 2.
    soil[1][3] = 2;
    soil[1][4] = G;
    Grid& codes = run.Add("ice_firn", 0);
    codes[1][1] = 1;
    codes[1][2] = 2;
    run.Add("GlacierizedCells", 0.4);  // ignored beside "ice_firn" with a static method
    run.Make(SnowSection{}, 60, GlacierSection{}.Text());
    ASSERT_TRUE(run.module->HasGlaciers());
    const auto records = run.module->SubbasinRecords();
    // The records are indexed by subbasin code, so two subbasins give three entries and entry 0
    // belongs to neither.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].hasGlacier, 1);
    EXPECT_EQ(records[1].glacierizedCells, 2);
    EXPECT_EQ(records[1].unglacierizedCells, 0);
    EXPECT_EQ(records[2].hasGlacier, 0);
    EXPECT_EQ(records[2].unglacierizedCells, 1);

    // The position returned by FindGrid indexes the table directly. The neighbouring entries pin
    // the order in which the melt grids are registered: snow cover, firn, ice.
    const int firn = run.module->FindGrid("melt_from_firn");
    EXPECT_EQ(run.table[firn - 1].internalName, "melt_from_snowcover");
    EXPECT_EQ(run.table[firn + 1].internalName, "melt_from_ice");
    EXPECT_EQ(run.table[firn].fileName, "firn.asc");
    // Masked by the soil model's subbasins.
    EXPECT_EQ(run.module->GlacierGridData(schneemodellklasse::kFirnMelt)[1][4], G);
    EXPECT_EQ(run.module->GlacierGridData(schneemodellklasse::kIceMelt)[1][3], 0);
    EXPECT_EQ(run.module->GlacierStatisticFile(schneemodellklasse::kSnowOnGlacierStatistic), "glacier_qsgl_.out");
    // The factor swings around the middle of AiceMin and AiceMax, (0.01 + 0.03) / 2 = 0.02, by
    // half their distance, 0.01. For day 1 of month 3 the sine is about -0.288, which gives about
    // 0.0171.
    EXPECT_DOUBLE_EQ(run.module->SeasonalIceRadiationFactor(1, 3), 0.02 + 0.01 * std::sin((63 - 80) * 0.017214206));
}

// One glacier cell (column 1) with a bare cell beside it in the same subbasin.
void MakeGlacierCell(SnowRun& run, double code, const GlacierSection& glacier = {}, bool radiation = false) {
    // The grid is 0 everywhere but in column 1, so the bare neighbour makes the glacierized share
    // of the subbasin 0.5.
    run.Add("ice_firn", 0)[1][1] = code;
    if (radiation) run.Add("global_radiation", 150);
    run.Make(PlainSnow(), 60, glacier.Text());
}
// Both cells get the same weather, and it stays in force for the following steps until the next
// call.
void Weather(SnowRun& run, double temperature, double precipitation) {
    run.FillAll("temperature", temperature);
    run.FillAll("precipitation", precipitation);
}
// Reads the glacier cell only; the bare cell in column 2 is never looked at here.
double Melt(const SnowRun& run, schneemodellklasse::GlacierGrid g) { return run.module->GlacierGridData(g)[1][1]; }

// With no snow on the firn, the 2 mm of rain and the melt of 4 × 5 / 24 arrive together in the
// firn grid, 2.833 mm in total. The snow outflow of the same cell has to stay 0, or the rain would
// be counted twice.
TEST(StaticGlaciers, WarmFirnWithoutSnowSendsRainAndFirnMeltToTheFirnGrid) {
    SnowRun run(1, 2);
    MakeGlacierCell(run, 2);
    Weather(run, 5, 2);
    run.Step();
    EXPECT_NEAR(Melt(run, schneemodellklasse::kFirnMelt), 2 + 4 * 5 / kHour, 1e-12);
    EXPECT_EQ(run.Cell(schneemodellklasse::kOutflow), 0);
    EXPECT_EQ(run.Cell(schneemodellklasse::kMeltOnly), 0);
    EXPECT_EQ(Melt(run, schneemodellklasse::kIceMelt), 0);
    // The bare cell takes the snow path: its rain leaves the cover.
    EXPECT_EQ(run.Cell(schneemodellklasse::kOutflow, 1, 2), 2);
}

TEST(StaticGlaciers, IceMeltsOnlyFromTheStepAfterTheSnowIsGone) {
    SnowRun run(1, 2);
    MakeGlacierCell(run, 1);
    Weather(run, -5, 1);  // 1 mm of snow
    run.Step();
    EXPECT_EQ(run.Cell(schneemodellklasse::kTotal), 1);
    Weather(run, 5, 0);
    // 3 × 5 / 24 = 0.625 mm of snow melt per step: 1 mm lasts two steps.
    const double melt = 3 * 5 / kHour;
    // Pairs of snow outflow and ice melt: 0.625 and 0, then the remaining 0.375 and 0, then 0 and
    // 6 × 5 / 24 = 1.25. In the second step the snow runs out early, yet the unused warmth does
    // not reach the ice.
    const double expected[][2] = {{melt, 0}, {1 - melt, 0}, {0, 6 * 5 / kHour}};
    for (const auto& step : expected) {
        run.Step();
        EXPECT_NEAR(run.Cell(schneemodellklasse::kOutflow), step[0], 1e-12);
        EXPECT_NEAR(Melt(run, schneemodellklasse::kIceMelt), step[1], 1e-12);
    }
}

// Melt is (MF / 24 + factor × radiation) × temperature. With a factor of 0.02 this would be
// (0.0833 + 3) × 4 = 12.33 mm. Firn uses the seasonal factor of snow, and debris scales the ice
// melt.
TEST(StaticGlaciers, RadiationMethodAndDebris) {
    struct Case {
        const char* name;
        double code;
        double debris;  // 0: no debris grid
        double iceFactor;
    };
    // A debris value of 0.5 halves the ice melt, while a nodata debris cell melts like clean ice
    // with factor 1. The firn row has ice factor 0 because a firn cell must leave the ice grid at
    // 0.
    const Case cases[] = {{"ice", 1, 0, 1}, {"firn", 2, 0, 0}, {"debris 0.5", 1, 0.5, 0.5}, {"debris nodata", 1, G, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnowRun run(1, 2);
        // The debris grid has to be in the table before MakeGlacierCell sets the module up; 0 is
        // only this table's mark for leaving the grid out.
        if (c.debris != 0) run.Add("debris_on_glaciers", c.debris);
        GlacierSection glacier;
        glacier.method = 2;
        MakeGlacierCell(run, c.code, glacier, true);
        Weather(run, 4, 0);
        run.Step(12, 15, 7);
        // The factors are asked for day 15 of month 7, the date of the step just taken; another
        // date would give other factors and break the comparison.
        const double aice = run.module->SeasonalIceRadiationFactor(15, 7);
        const double asnow = run.module->SeasonalSnowRadiationFactor(15, 7);
        const double ice = (2 / kHour + aice * 150) * 4;
        const double firn = (2 / kHour + asnow * 150) * 4;
        EXPECT_NEAR(Melt(run, schneemodellklasse::kIceMelt), c.iceFactor * ice, 1e-12);
        EXPECT_NEAR(Melt(run, schneemodellklasse::kFirnMelt), c.code == 2 ? firn : 0, 1e-12);
    }
}

// A step keeps exp(-1/k) of a content and adds the remaining share of the melt divided by the
// glacierized share a. With k = 1 and no input, a content of 1 falls to exp(-1) = 0.368.
TEST(LinearStorages, RecedeAsTheLinearReservoir) {
    snow::GlacierParameters p;
    p.kice_els = 1;
    p.kfirn_els = 7;
    p.ksnow_els = 30;
    snow::LinearStorages s{1, 0, 0};
    snow::StepLinearStorages(p, 1, 0, 0, 0, s);
    EXPECT_NEAR(s.Qice_slr, 0.368, 5e-4);
    // Without input: Q0 exp(-t/k).
    s = {5, 5, 5};
    // Fifty single steps must equal one decay over 50 steps, because the exponential factors
    // multiply without a discretisation error.
    for (int t = 1; t <= 50; ++t) snow::StepLinearStorages(p, 0.25, 0, 0, 0, s);
    EXPECT_NEAR(s.Qfirn_slr, 5 * std::exp(-50.0 / 7), 1e-12);
    EXPECT_NEAR(s.Qsnow_slr, 5 * std::exp(-50.0 / 30), 1e-12);
    // Constant mean melt I over the subbasin: contents tend to I / a, runoff to I.
    s = {};
    double sum = 0;
    // With a = 0.25 and inputs 1, 2 and 3 the contents tend to 4, 8 and 12. The returned sum is
    // 24, and times a it gives back the input of 6. The slowest constant is 30, so 2000 steps
    // leave no visible trace of the empty start.
    for (int t = 0; t < 2000; ++t) sum = snow::StepLinearStorages(p, 0.25, 1, 2, 3, s);
    EXPECT_NEAR(s.Qice_slr, 4, 1e-9);
    EXPECT_NEAR(s.Qsnow_slr, 12, 1e-9);
    EXPECT_NEAR(sum * 0.25, 6, 1e-9);
    // No glacierized share: empty.
    EXPECT_EQ(snow::StepLinearStorages(p, 0, 1, 1, 1, s), 0);
    // A share of 0 also clears the contents of the step before instead of dividing the melt by it.
    EXPECT_EQ(s.Qice_slr, 0);
}

TEST(LinearStorages, RunoffOfHalfGlacierizedSubbasinGoesToTotalRunoff) {
    SnowRun run(1, 2);
    GlacierSection glacier;
    // With such a constant the kept share rounds to 1 and the share of new melt to 0, so the
    // initial contents stay exactly as given whatever melts.
    glacier.kice = glacier.kfirn = glacier.ksnow = 1e300;  // keeps every content
    glacier.Qice = 4;
    glacier.Qfirn = 3;
    glacier.Qsnow = 1;
    MakeGlacierCell(run, 1, glacier);
    SubbasinTracerArray qg;
    qg.Allocate(0, 1);
    run.module->SetTotalRunoff(&qg);
    Weather(run, -5, 0);
    run.Step();
    // The contents add up to 4 + 3 + 1 = 8 over the glacier; times the glacierized share 0.5 this
    // is 4 over the subbasin. The linked total runoff receives the same amount.
    EXPECT_DOUBLE_EQ(Runoff(*run.module, 1), 4);
    EXPECT_DOUBLE_EQ(qg[0][1], 4);
    // Melt of the glacier cell feeds the storages as its subbasin mean over a = 0.5.
    Weather(run, 6, 0);
    run.Step();
    const double iceMelt = 6 * 6 / kHour;  // mean over the subbasin: iceMelt / 2
    // Ice does melt in this step, but with the huge constant none of it enters the storage.
    EXPECT_DOUBLE_EQ(run.module->Storages()[1].Qice_slr, 4);
    glacier.kice = 1;
    SnowRun second(1, 2);
    MakeGlacierCell(second, 1, glacier);
    Weather(second, 6, 0);
    second.Step();
    // With k = 1 the step keeps 0.368 of the 4. The melt of 1.5 mm is 0.75 as subbasin mean and
    // 1.5 again after division by 0.5, so the result is 1.472 + 0.948 = 2.420.
    const double keep = std::exp(-1.0);
    EXPECT_NEAR(second.module->Storages()[1].Qice_slr, 4 * keep + (1 - keep) * iceMelt / 2 / 0.5, 1e-12);
}

namespace {

// A file that cannot be opened reads as an empty text, so a comparison with expected content fails
// instead of stopping the test.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// As the version before exact numbers wrote it ("%lf"), or as a run writes
// it now (the shortest text that reads back to the same value).
std::string Section(const std::vector<std::array<double, 3>>& storages, int count = -1, bool exact = false) {
    // A negative count means the number of stored subbasins. The section is this tag line, the
    // count line, three lines per subbasin and a closing blank line.
    std::string text = "[snow_model]\n" + std::to_string(count < 0 ? static_cast<int>(storages.size()) : count) +
                       " (number of subasins)\n";
    for (std::size_t i = 0; i < storages.size(); ++i) {
        const char* labels[] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
        for (int k = 0; k < 3; ++k) {
            char line[128];
            // The strings behind both c_str() calls live until snprintf has returned, so the
            // pointers stay valid. The older form has six decimals, in which 1e-7 becomes
            // 0.000000.
            std::snprintf(line, sizeof line, "%zu\t%s(TG code and %s value)\n", i + 1,
                          exact ? ExactNumberText(storages[i][k]).c_str() : std::to_string(storages[i][k]).c_str(),
                          labels[k]);
            text += line;
        }
    }
    return text + "\n";
}

std::string Written(const std::vector<std::array<double, 3>>& storages) { return Section(storages, -1, true); }

// A glacier run of `subbasins` soil-model subbasins, one cell each, ice in
// the first; set up, linked and with the storage file read.
struct StorageRun {
    explicit StorageRun(int subbasins, bool glaciers = true) : run(1, subbasins) {
        // Each column becomes a subbasin of its own. The codes have to be in place before Make,
        // which counts the cells per subbasin.
        for (int c = 1; c <= subbasins; ++c) run["zonegrid_soilmodel"][1][c] = c;
        if (glaciers) {
            run.Add("ice_firn", 0)[1][1] = 1;
            GlacierSection glacier;
            // The initial content 7 differs from the stored values in these tests, so a check can
            // tell a cold start from a successful read.
            glacier.Qice = 7;
            run.Make(PlainSnow(), 60, glacier.Text());
        } else {
            run.Make(PlainSnow(), 60);
        }
        qg.Allocate(0, subbasins);
        // The module writes into qg through this address, so the object has to stay where it was
        // built.
        run.module->SetTotalRunoff(&qg);
    }
    std::filesystem::path File() const { return run.capture.dir() / "storage.ftz"; }
    void Write(const std::string& text) const { WriteFile(File(), text); }
    // The thrown code of reading, -1 when it succeeds.
    int Read(int mode) {
        const std::string name = "storage.ftz";
        return ThrownCode([&] { run.module->ReadStorageFile(&name, mode); });
    }
    SnowRun run;
    SubbasinTracerArray qg;
};

}  // namespace

// The read comes first even though there is nothing to load: it gives the module the file name and
// mode with which the release later writes. The contents are set afterwards, and the release puts
// the new section behind the foreign ones, which must survive unchanged.
TEST(GlacierStorageFile, WrittenSectionReadsBackAndFollowsTheOtherSections) {
    StorageRun first(2);
    first.Write("[routing_model]\nrouting lines\n[soil_model]\nsoil lines\n");
    EXPECT_EQ(first.Read(1), -1);  // no snow section: cold start
    first.run.module->Storages()[1] = {12.5, 0.25, 3};
    first.run.module->Storages()[2] = {0, 0, 1e-7};
    first.run.module->ReleaseModule();
    const std::string written = ReadAll(first.File());
    // Numbers read back exactly: 1e-7 is no longer written as 0.000000.
    EXPECT_EQ(written, "[routing_model]\nrouting lines\n[soil_model]\nsoil lines\n" +
                           Written({{12.5, 0.25, 3}, {0, 0, 1e-7}}));
    // Compares one line as literal text, so an error shared by the helper that builds the expected
    // section and the writer would still show.
    EXPECT_NE(written.find("1\t12.5(TG code and Qice_slr value)\n"), std::string::npos);

    StorageRun second(2);
    WriteFile(second.File(), written);
    EXPECT_EQ(second.Read(1), -1);
    EXPECT_EQ(second.run.module->Storages()[1].Qice_slr, 12.5);
    EXPECT_EQ(second.run.module->Storages()[1].Qfirn_slr, 0.25);
    EXPECT_EQ(second.run.module->Storages()[1].Qsnow_slr, 3);
    EXPECT_EQ(second.run.module->Storages()[2].Qsnow_slr, 1e-7);
}

// Mode 0 leaves the initial 7 although 5 is stored, and mode 1 takes over the 5; both write at
// release. Modes 2 and 4 leave contents and file alone.
TEST(GlacierStorageFile, ModesDecideWhatIsReadAndWritten) {
    struct Case {
        const char* name;
        int mode;
        bool glaciers;
        double readIce;       // Qice_slr of subbasin 1 after reading
        std::string written;  // the file at the end
    };
    const std::string stored = Section({{5, 5, 5}});
    // A release appends its section and keeps the stored one in front of it, so the expected files
    // hold two snow sections.
    const std::string zeros = stored + Written({{0, 0, 0}});
    const std::string initial = stored + Written({{7, 0, 0}});
    const Case cases[] = {
        {"0 writes only", 0, true, 7, initial},
        {"1 reads and writes", 1, true, 5, stored + Written({{5, 5, 5}})},
        {"2 neither", 2, true, 7, stored},
        {"4 neither", 4, true, 7, stored},
        {"1 without glaciers writes zeros", 1, false, 0, zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageRun storage(1, c.glaciers);
        storage.Write(stored);
        EXPECT_EQ(storage.Read(c.mode), -1);
        // A run without glaciers has no contents to compare, so its readIce entry is not used;
        // only the zeros in its file are checked.
        if (c.glaciers) {
            EXPECT_EQ(storage.run.module->Storages()[1].Qice_slr, c.readIce);
        }
        storage.run.module->ReleaseModule();
        EXPECT_EQ(ReadAll(storage.File()), c.written);
    }
}

// A missing file and a file without the snow section both count as a cold start: reading succeeds,
// a warning is logged and the initial 7 stays.
TEST(GlacierStorageFile, ColdStartWarnings) {
    StorageRun storage(1);
    EXPECT_EQ(storage.Read(1), -1);
    std::string log = storage.run.capture.Take();
    EXPECT_NE(log.find("in snow/glacier model: error opening storage content file " +
                       storage.File().string()),
              std::string::npos);
    EXPECT_NE(log.find("glacier model will be run with cold start initialization values"), std::string::npos);
    storage.Write("[soil_model]\n1\n");
    EXPECT_EQ(storage.Read(1), -1);
    log = storage.run.capture.Take();
    EXPECT_NE(log.find("[snow_model] not found in storage content file " + storage.File().string()), std::string::npos);
    EXPECT_EQ(storage.run.module->Storages()[1].Qice_slr, 7);
}

TEST(GlacierStorageFile, FirstLineNamingTheSectionStartsTheRead) {
    StorageRun storage(1);
    const std::string section = Section({{2, 3, 4}});
    // The tag line is swapped for a sentence without brackets. The count line must follow
    // directly, since reading goes on from the line after the match.
    storage.Write("notes on the snow_model of last year\n" + section.substr(section.find('\n') + 1));
    EXPECT_EQ(storage.Read(1), -1);
    EXPECT_EQ(storage.run.module->Storages()[1].Qsnow_slr, 4);
}

// A section that is present but does not fit the run is an error and not a cold start, so reading
// throws 71. The messages name the differing values or the line in the file.
TEST(GlacierStorageFile, MismatchesAndBrokenSectionsEndWith71) {
    struct Case {
        const char* name;
        int subbasins;
        std::string text;
        const char* message;
    };
    std::string wrongCode = Section({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    // Only the code in the first line of subbasin 2 changes. The count of 3 still fits the run, so
    // reading gets past the count and stops at the code.
    wrongCode.replace(wrongCode.find("2\t2.0"), 1, "3");
    const Case cases[] = {
        {"12 stored, 11 in the run", 11, Section(std::vector<std::array<double, 3>>(12, {0, 0, 0})),
         "error in storage file content reading number of subbasins:\nvalue in actual control is:   11\n"
         "but value in storage file is: 12\nPluvo throws..."},
        {"subbasin 2 written as 3", 3, wrongCode,
         "reading subbasin code:\nvalue in actual control is:   2\nbut value in storage file is: 3\n"},
        {"section ends early", 2, "[snow_model]\n2 (number of subasins)\n1\t1.0(TG)\n", ", line 4: the section ends"},
        {"unreadable number", 1, "[snow_model]\n1 (number)\n1\tmuch(TG)\n", ", line 3: no storage content"},
        {"no count", 1, "[snow_model]\n\n", ", line 2: no number of subbasins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageRun storage(c.subbasins);
        storage.Write(c.text);
        EXPECT_EQ(storage.Read(1), 71);
        EXPECT_NE(storage.run.capture.Take().find(c.message), std::string::npos);
    }
}

// A difference of 0.5 at 100000 still matches, while a difference of 1 at 4 or at 0 does not.
TEST(GlacierStorageFile, StoredValueCheck) {
    EXPECT_FALSE(storage_file::StoredValueMatches(4, 5));
    EXPECT_TRUE(storage_file::StoredValueMatches(0, 0));
    EXPECT_FALSE(storage_file::StoredValueMatches(0, 1));
    EXPECT_TRUE(storage_file::StoredValueMatches(100000, 100000.5));
    // Nothing is open outside the storage operations.
    StorageRun storage(1);
    EXPECT_EQ(ThrownCode([&] { storage.run.module->ReadStorageValue(0, "test value"); }), 71);
}

// The folder does not exist, which shows only when the release tries to write. The failure is
// logged and not thrown, and the last check proves that the grids were still removed: FindGrid
// returns 0 for an unknown name.
TEST(GlacierStorageFile, UnwritableFileIsLoggedAndTheReleaseGoesOn) {
    StorageRun storage(1);
    const std::string name = "missing-folder/storage.ftz";
    storage.run.module->ReadStorageFile(&name, 0);
    storage.run.module->ReleaseModule();
    EXPECT_NE(storage.run.capture.Take().find("(snow model) cannot write the storage content file " +
                                              (storage.run.capture.dir() / name).string()),
              std::string::npos);
    EXPECT_EQ(storage.run.module->FindGrid("snowstorage_solid"), 0);
}

TEST(StaticGlaciers, ResultsDoNotDependOnTheThreadCount) {
    const auto runWith = [](int threads) {
        omp_set_num_threads(threads);
        SnowRun run(40, 30);
        Grid& codes = run.Add("ice_firn", 0);
        Grid& soil = run["zonegrid_soilmodel"];
        for (int r = 1; r <= 40; ++r) {
            for (int c = 1; c <= 30; ++c) {
                // Rows 1 to 10 alternate between firn in odd columns and ice in even ones. Columns
                // 1 to 9, 10 to 19, 20 to 29 and 30 form subbasins 1 to 4, so the subbasin sums
                // gather cells from many rows.
                codes[r][c] = r <= 10 ? 1 + (c % 2) : 0;
                soil[r][c] = 1 + c / 10;
            }
        }
        // The grid only has to exist for the set-up of method 2; its values are filled in before
        // each step.
        run.Add("global_radiation", 0);
        GlacierSection glacier;
        glacier.method = 2;
        run.Make(PlainSnow(), 60, glacier.Text());
        SubbasinTracerArray qg;
        qg.Allocate(0, 4);
        run.module->SetTotalRunoff(&qg);
        std::vector<double> values;
        for (int step = 0; step < 40; ++step) {
            for (int r = 1; r <= 40; ++r) {
                for (int c = 1; c <= 30; ++c) {
                    // The phase varies with row, column and step, so freezing, melting, dry and
                    // wet cells occur side by side. A sum whose order depended on the threads
                    // would then show in the last digits.
                    const double phase = 0.37 * r + 0.11 * c + 0.5 * step;
                    run["temperature"][r][c] = 6 * std::sin(phase) + 1;
                    run["precipitation"][r][c] = std::max(0.0, 3 * std::cos(1.3 * phase));
                    run["global_radiation"][r][c] = 200 + 100 * std::sin(phase);
                }
            }
            // The hour wraps after 23 and the day moves on, so step 24 is hour 0 of day 3.
            run.Step(step % 24, 2 + step / 24, 6);
            for (int j = 1; j <= 4; ++j) values.push_back(qg[0][j]);
        }
        for (const auto g : {schneemodellklasse::kFirnMelt, schneemodellklasse::kIceMelt}) {
            for (int r = 1; r <= 40; ++r)
                for (int c = 1; c <= 30; ++c) values.push_back(run.module->GlacierGridData(g)[r][c]);
        }
        return values;
    };
    const std::vector<double> values = ExpectSameOnOneAndEightThreads(runWith);
    // Some glacier runoff reached the soil's total runoff.
    EXPECT_GT(*std::max_element(values.begin(), values.begin() + 160), 0);
}
