/*
 * Checks how the settings module exchanges grids and statistics with an external model through
 * files. The tests follow the order the module needs: GetCouplingParameters reads the control file
 * section, LinkExternalExchange ties its names to the grids and registry entries in memory, and
 * only then can files be read or written. Within an output interval AccumulateExternalOutput takes
 * the earlier steps and WriteExternalOutput the last one. Failures arrive as thrown int codes with
 * a text on the fixture's console, and the tests check both. Each test works in a temporary
 * directory of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "control/coupling_fixture.h"

using coupling_test::AsciiGrid;
using coupling_test::CouplingModule;
using coupling_test::GridValues;
using coupling_test::kNodata;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// The values of the section after the interval letter; the lists are given whole.
std::string Section(const std::string& letterLine, const std::string& readList, const std::string& writeList,
                    const std::string& statisticList, int mode = 1) {
    // The order of the values is fixed: mode, semaphore file, wait interval, interval letter, time
    // step, the three lists, then the notify file and its content. The words after the first
    // values on a line are there to show that the rest of the line is skipped.
    return std::to_string(mode) + " coupling on\nsem.go  wait file\n250 ticks\n" + letterLine +
           "60 minutes\n" + readList + writeList + statisticList + "done.sem notify\nready content\n";
}

// A list starts with its number of entries, so an empty one is just the count 0.
const std::string kNoList = "0\n";

// Runs one step of the settings module and returns the int it throws, or 0 if it returns normally.
// Exceptions of other types are not caught and fail the test.
int ThrownCode(CouplingModule& module, void (defaultini::*operation)()) {
    try {
        ((*module.settings).*operation)();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// A missing section and mode 0 must leave the same defaults. In the second pass the text after the
// 0 would become the semaphore file name if reading went on, which the check for an empty name
// would show.
TEST(CouplingSection, AbsentOrSwitchedOffReadsNothing) {
    for (bool withSection : {false, true}) {
        TempDir dir;
        CouplingModule module(dir.path(), "0\nnot read\n", withSection);
        module.settings->GetCouplingParameters();
        EXPECT_FALSE(module.settings->IsCouplingActive());
        EXPECT_EQ(module.settings->GetCouplingWaitInterval(), 100);
        EXPECT_EQ(module.settings->GetCouplingMode(), 'I');
        EXPECT_TRUE(module.settings->GetCouplingSemaphoreFile().empty());
        // The file stays open for step 23 to close.
        EXPECT_TRUE(module.settings->controlFile);
    }
}

// Mode 2 reads the complete section just like mode 1, but only mode 1 makes the coupling active.
TEST(CouplingSection, ReadsEveryValueAndList) {
    for (int mode : {1, 2}) {
        TempDir dir;
        CouplingModule module(
            dir.path(),
            Section("D rest of line\n", "2\ngw.asc GWTableExtern 1 0\next.asc ext_in 2 1 rest\n",
                    "4\na.asc runoff Sum\nb.asc runoff Mean c.asc runoff SumTotal_DM\nd.asc runoff Last\n",
                    "1\nstat.txt runoff_total Mean\n", mode));
        defaultini& s = *module.settings;
        // Names are only stored at this point. GWTableExtern is not among the fixture's grids, and
        // reading still succeeds, because the lookup is left to LinkExternalExchange.
        s.GetCouplingParameters();
        EXPECT_EQ(s.IsCouplingActive(), mode == 1);
        EXPECT_EQ(s.GetCouplingSemaphoreFile(), "sem.go");
        EXPECT_EQ(s.GetCouplingWaitInterval(), 250);
        EXPECT_EQ(s.GetCouplingMode(), 'D');
        EXPECT_EQ(s.GetExternalTimeStep(), 60);
        EXPECT_EQ(s.GetNotifySemaphoreFile(), "done.sem");
        EXPECT_EQ(s.GetNotifySemaphoreContent(), "ready");
        EXPECT_TRUE(s.HasExternalGroundwaterTable());
        ASSERT_EQ(s.externalReadGrids.size(), 2u);
        EXPECT_EQ(s.externalReadGrids[1].fileName, "ext.asc");
        EXPECT_EQ(s.externalReadGrids[1].internalName, "ext_in");
        EXPECT_EQ(s.externalReadGrids[1].fillCode, 2);
        EXPECT_EQ(s.externalReadGrids[1].renameCode, 1);
        // Two of the four entries share a line in the control text: entries are split at blanks,
        // not at line ends.
        ASSERT_EQ(s.externalWriteGrids.size(), 4u);
        // Sum, Mean and SumTotal_DM need a grid that collects values over the steps. Last writes
        // the current grid as it is and gets none.
        const bool accumulated[] = {true, true, true, false};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(static_cast<bool>(s.externalWriteGrids[i].accumulation), accumulated[i]) << i;
        }
        EXPECT_EQ(s.externalWriteGrids[2].writeCode, "SumTotal_DM");
        ASSERT_EQ(s.externalStatistics.size(), 1u);
        EXPECT_EQ(s.externalStatistics[0].statisticName, "runoff_total");
        s.ReleaseModule();
        EXPECT_TRUE(s.externalWriteGrids.empty());
    }
}

// A value that is present but wrong gives code 10. Code 17 stands for a single value that cannot
// be read, and 14 for a control file that cannot be opened.
TEST(CouplingSection, FaultyValuesFailWithTheirCodes) {
    const std::string grid = "1\next.asc ext_in 0 0\n";
    const std::string writeGrid = "1\na.asc runoff Sum\n";
    const std::string statistic = "1\nstat.txt runoff Sum\n";
    struct Case {
        std::string section;
        int code;
        std::string text;
    };
    // The mode letter must be a capital in the first column, so "d", " D" and an empty line all
    // fail. The cut to 30 characters ends inside the semaphore line (14 characters for the mode
    // line, 16 of the next), which leaves no wait interval. The names of 1201 and 50 characters
    // are one over their limits of 1200 and 49.
    const Case cases[] = {
        {Section("d\n", kNoList, kNoList, kNoList), 10,
         "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults\npossible reason"},
        {Section(" D\n", kNoList, kNoList, kNoList), 10, "error reading Coupling Mode"},
        {Section("\n", kNoList, kNoList, kNoList), 10, "error reading Coupling Mode"},
        // Entries are free words: a missing word shows where a number or the file is missing.
        {Section("I\n", "1\next.asc ext_in 0 x\n", kNoList, kNoList), 10,
         "error reading external (read) grid name/entity/fill code/rename code defaults\n"},
        {"1\ns\n1\nI\n0\n0\n1\na.asc runoff\n", 10,
         "error reading external (write) grid name/entity/Writecodedefaults\n"},
        {"1\ns\n1\nI\n0\n0\n0\n2\nstat.txt runoff Sum\n", 10,
         "error reading external (write) Statfile name/entity/writecodedefaults\n"},
        {Section("I\n", grid, writeGrid, statistic).substr(0, 30), 17, "error in control file, "},
        {"1\nsem\nmany ticks\n", 17,
         "error in control file, wait interval for scanning for external grids ; defaultsnot found!"},
        {Section("I\n", "1\n" + std::string(1201, 'x') + " ext_in 0 0\n", kNoList, kNoList), 10,
         "longer than 1200 characters"},
        {Section("I\n", kNoList, "1\na.asc runoff " + std::string(50, 'S') + "\n", kNoList), 10,
         "longer than 49 characters"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A new module for each case keeps the console text of one case from satisfying the search
        // of the next.
        CouplingModule module(dir.path(), c.section);
        EXPECT_EQ(ThrownCode(module, &defaultini::GetCouplingParameters), c.code) << c.section;
        EXPECT_NE(module.Console().find(c.text), std::string::npos) << c.section << "\n" << module.Console();
    }

    TempDir dir;
    CouplingModule module(dir.path(), kNoList);
    // The fixture's constructor has written the file, so it can only be removed afterwards.
    // GetCouplingParameters opens it by name again and must fail with 14.
    fs::remove(module.controlFile_);
    EXPECT_EQ(ThrownCode(module, &defaultini::GetCouplingParameters), 14);
    EXPECT_NE(module.Console().find("error opening " + module.controlFile_), std::string::npos);
}

// Linking stores pointers to the module's own grids and to the registry's arrays, so later steps
// are seen without linking again. The grids and statistics must therefore outlive the links.
TEST(CouplingLink, BindsGridsAndFindsStatisticsByName) {
    TempDir dir;
    CouplingModule module(dir.path(), Section("I\n", "1\next.asc ext_in 0 0\n", "1\na.asc runoff Sum\n",
                                              "2\ns1.txt mean Sum\ns2.txt runoff_running Sum\n"));
    defaultini& s = *module.settings;
    s.GetCouplingParameters();
    s.LinkExternalExchange(&module.registry, 200);
    EXPECT_EQ(s.externalReadGrids[0].target, &module.extIn);
    EXPECT_EQ(s.externalWriteGrids[0].source, &module.runoff);
    // Blanks of the registry name match '_'; the first entry that contains the name wins.
    EXPECT_EQ(s.externalStatistics[0].exchange.name, &module.statistics[1]->name);
    // All three registry names begin with "runoff ", but only the third contains "runoff running",
    // so the match needs the whole text searched for and not just its first word.
    EXPECT_EQ(s.externalStatistics[1].exchange.sums, module.statistics[2]->sums.data());
}

// Grid names must match completely and in case: "Ext_in" and the shortened "runof" both fail.
// Statistic names need only be contained in a registry name.
TEST(CouplingLink, UnknownNamesFail) {
    struct Case {
        std::string lists;
        int code;
        std::string text;
        int capacity;
    };
    // The code tells which list holds the unknown name: 1003 for read grids, 1004 for write grids,
    // 1005 for statistics. In the last case the name exists as the third entry, but a capacity of
    // 2 ends the search after the second.
    const Case cases[] = {
        {"1\next.asc Ext_in 0 0\n0\n0\n", 1003,
         "error looking for internal grid to read from ext.asc, with internal name \"Ext_in\"\npossible reason: "
         "internal name of the grid is wrong (case sensitive!)",
         200},
        {"0\n1\na.asc runof Sum\n0\n", 1004,
         "error looking for internal grid to write to a.asc with internal name \"runof\"\npossible reason", 200},
        {"0\n0\n1\ns.txt evaporation Sum\n", 1005,
         "error looking for zozanl statistic with internal name \"evaporation\"\npossible reason: name of the "
         "statistic entity is wrong (case sensitive!)",
         200},
        // The walk stops at the capacity.
        {"0\n0\n1\ns.txt runoff_running Sum\n", 1005, "zozanl", 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        CouplingModule module(dir.path(), "1\nsem\n10\nI\n0\n" + c.lists + "done\nx\n");
        int code = 0;
        // Both calls are in the try block because linking needs the section read first. The
        // expected codes tell the two apart, as a faulty section gives 10 or 17.
        try {
            module.settings->GetCouplingParameters();
            module.settings->LinkExternalExchange(&module.registry, c.capacity);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.lists;
        EXPECT_NE(module.Console().find(c.text), std::string::npos) << module.Console();
    }
}

// The last number of a read entry decides what happens to the file once it is read: 1 renames it,
// 0 deletes it, and another value such as 7 leaves it in place.
TEST(CouplingReadGrids, ReadsRenamesDeletesAndLeavesFilesThenDeletesTheSemaphore) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    // Full paths keep the exchanged files inside the temporary directory, whatever the working
    // directory of the test is.
    CouplingModule module(dir.path(), "1\n" + d + "go.sem\n10\nD\n0\n3\n" + d + "a.asc ext_in 0 1\n" + d +
                                          "b.asc runoff 0 0\n" + d + "c.asc [zone_grid] 0 7\n0\n0\n" + d +
                                          "done\nx\n");
    defaultini& s = *module.settings;
    s.GetCouplingParameters();
    s.LinkExternalExchange(&module.registry, 200);
    WriteFile(d + "a.asc", AsciiGrid(4.5));
    WriteFile(d + "b.asc", AsciiGrid(6));
    WriteFile(d + "c.asc", AsciiGrid(3));
    WriteFile(d + "go.sem", "");
    s.ReadExternalGrids(2005, 7, 1, 6);

    EXPECT_EQ(module.extIn[1][2], 4.5);
    EXPECT_EQ(module.runoff[2][1], 6);
    // The fixture starts this cell at 0, so NODATA here shows that the cell outside the zones was
    // taken from the file too.
    EXPECT_EQ(module.runoff[2][2], kNodata);
    EXPECT_FALSE(fs::exists(d + "a.asc"));
    EXPECT_FALSE(fs::exists(d + "b.asc"));
    EXPECT_TRUE(fs::exists(d + "c.asc"));
    // The semaphore file goes as well, so that the external model's next signal can be told from
    // this one.
    EXPECT_FALSE(fs::exists(d + "go.sem"));
    // The new name carries year, month, day and hour, padded with zeros, and then clock ticks. The
    // ticks cannot be foreseen, so the files are counted by prefix instead of looked up by name.
    EXPECT_EQ(coupling_test::CountRenamed(dir.path(), "a.asc_2005_07_01_06_"), 1);

    // Without the semaphore file the deletion fails with 1001.
    WriteFile(d + "a.asc", AsciiGrid(1));
    // The first call removed a.asc and b.asc, so both are written again, while c.asc is still
    // there. The grids can then be read, and the missing semaphore file is the only thing left to
    // fail.
    WriteFile(d + "b.asc", AsciiGrid(1));
    int code = 0;
    try {
        s.ReadExternalGrids(2005, 7, 2, 6);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 1001);
    EXPECT_NE(module.Console().find("error deleting semaphore file " + d + "go.sem"), std::string::npos);
}

// Daily intervals of two steps, from 31 December to 2 January: the grids
// and statistics of every code against sums worked out by hand.
TEST(CouplingOutput, SumsMeansTotalsAndPeriodCopies) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    // One run covers the codes Sum, Mean, SumTotal and Last side by side, all fed from the same
    // grid, so a collecting grid shared between entries would show up as a wrong value.
    CouplingModule module(dir.path(), "1\ngo\n10\nD\n0\n0\n5\n" + d + "sum.asc runoff Sum\n" + d +
                                          "mean.asc runoff Mean\n" + d + "total.asc runoff SumTotal_DMY\n" + d +
                                          "totaldm.asc runoff SumTotal_DM\n" + d + "last.asc runoff Last\n3\n" +
                                          d + "s_sum.txt runoff_total Sum\n" + d + "s_mean.txt runoff_mean Mean\n" +
                                          d + "s_total.txt runoff_running SumTotal\n" + d + "done\nx\n");
    defaultini& s = *module.settings;
    s.GetCouplingParameters();
    s.LinkExternalExchange(&module.registry, 200);

    struct Interval {
        long long year, month, day;
        bool monthEnded, yearEnded;
    };
    // The flags, not the date, decide whether a period has ended: 2 January is passed as the end
    // of both month and year to get a second set of copies.
    const Interval intervals[] = {{2005, 12, 31, true, true}, {2006, 1, 1, false, false}, {2006, 1, 2, true, true}};
    // Steps 1..6 carry their number; interval k holds steps 2k+1 and 2k+2.
    const double sums[] = {3, 7, 11};
    const double means[] = {1.5, 3.5, 5.5};
    // Running totals continue across intervals: 3, then 3 + 7 = 10, then 10 + 11 = 21. The month
    // and year ended after the first interval, and the total is still not set back.
    const double totals[] = {3, 10, 21};
    const double last[] = {2, 4, 6};
    for (int k = 0; k < 3; ++k) {
        module.SetStep(2 * k + 1);
        // Only the first step of an interval is accumulated separately. WriteExternalOutput adds
        // the current step itself, as 1 + 2 = 3 in the first file shows; accumulating the last
        // step as well would count it twice.
        s.AccumulateExternalOutput();
        module.SetStep(2 * k + 2);
        const Interval& i = intervals[k];
        s.WriteExternalOutput(i.day, i.month, i.year, true, i.monthEnded, i.yearEnded);

        const auto expect = [&](const std::string& file, double value) {
            // The cell outside the zones must keep the exact NODATA value. If it were added up
            // like the others, two steps would already give -19998.
            EXPECT_EQ(GridValues(d + file), (std::vector<double>{value, value, value, kNodata})) << file << " " << k;
        };
        expect("sum.asc", sums[k]);
        expect("mean.asc", means[k]);
        expect("total.asc", totals[k]);
        expect("totaldm.asc", totals[k]);
        expect("last.asc", last[k]);
        char day[32];
        std::snprintf(day, sizeof day, "%04lld_%02lld_%02lld_", i.year, i.month, i.day);
        // The copy's name is put together from the period, the date with its zeros and the file
        // name of the entry. It holds the running total at that moment, not the sum of the day.
        expect("SumTotal_EndOf_Day_" + std::string(day) + "total.asc", totals[k]);
        expect("SumTotal_EndOf_Day_" + std::string(day) + "totaldm.asc", totals[k]);

        // The header names the statistic and its zones, followed by one line per zone with code
        // and value. The arrays have three elements, but the one at index 0 is no zone and must
        // not be written.
        EXPECT_EQ(ReadFile(d + "s_sum.txt"), "runoff total_submodel:defaults; 2 zones\n3\t" +
                                                 std::to_string(int(sums[k])) + "\n7\t" +
                                                 std::to_string(int(2 * sums[k])) + "\n");
        // The means have halves, and a stream prints 1.5 where std::to_string would give 1.500000.
        std::ostringstream mean;
        mean << "runoff mean_submodel:defaults; 2 zones\n3\t" << means[k] << "\n7\t" << 2 * means[k] << "\n";
        EXPECT_EQ(ReadFile(d + "s_mean.txt"), mean.str());
        EXPECT_EQ(ReadFile(d + "s_total.txt"), "runoff running_submodel:defaults; 2 zones\n3\t" +
                                                   std::to_string(int(totals[k])) + "\n7\t" +
                                                   std::to_string(int(2 * totals[k])) + "\n");
    }
    // Month and year copies: named by the interval's start, written when its period ended.
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Month_2005_12_total.asc")[0], 3);
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Month_2005_12_totaldm.asc")[0], 3);
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Month_2006_01_total.asc")[0], 21);
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Year_2005_total.asc")[0], 3);
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Year_2006_total.asc")[0], 21);
    // The code SumTotal_DM has no Y, so the year end leaves no copy for it, and plain Sum makes no
    // period copies at all.
    EXPECT_FALSE(fs::exists(d + "SumTotal_EndOf_Year_2005_totaldm.asc"));
    EXPECT_FALSE(fs::exists(d + "SumTotal_EndOf_Day_2005_12_31_sum.asc"));
}

TEST(CouplingOutput, PeriodCopiesFollowTheCodePrefixes) {
    struct Case {
        const char* code;
        bool day, month, year;
    };
    // The order of the letters counts: MY gives month and year copies, YM gives none. Extra text
    // after the letters is tolerated for day and month but not for the year, so DMYx yields the
    // first two and loses the year copy.
    const Case cases[] = {{"SumTotal", false, false, false},    {"SumTotal_D", true, false, false},
                          {"SumTotal_M", false, true, false},   {"SumTotal_DM", true, true, false},
                          {"SumTotal_Y", false, false, true},   {"SumTotal_MY", false, true, true},
                          {"SumTotal_DMY", true, true, true},   {"SumTotal_YM", false, false, false},
                          {"SumTotal_Dx", true, false, false},  {"SumTotal_DMYx", true, true, false}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string d = dir.path().string() + "/";
        // The subdirectory shows where the period text goes: in front of the file name, not in
        // front of the whole path, so the copies land beside t.asc.
        fs::create_directory(d + "out");
        CouplingModule module(dir.path(), "1\ngo\n10\nD\n0\n0\n1\n" + d + "out/t.asc runoff " + c.code +
                                              "\n0\ndone\nx\n");
        module.settings->GetCouplingParameters();
        module.settings->LinkExternalExchange(&module.registry, 200);
        module.SetStep(1);
        // All three periods are passed as ended, so a copy that does not appear can only be due to
        // the code. A single step without accumulation is a valid interval.
        module.settings->WriteExternalOutput(9, 3, 2004, true, true, true);
        EXPECT_TRUE(fs::exists(d + "out/t.asc")) << c.code;
        EXPECT_EQ(fs::exists(d + "out/SumTotal_EndOf_Day_2004_03_09_t.asc"), c.day) << c.code;
        EXPECT_EQ(fs::exists(d + "out/SumTotal_EndOf_Month_2004_03_t.asc"), c.month) << c.code;
        EXPECT_EQ(fs::exists(d + "out/SumTotal_EndOf_Year_2004_t.asc"), c.year) << c.code;
    }
}

// The header of a statistic file has two forms: names over 100 characters are cut, get three dots
// and are followed by "Gebiete" in place of "zones".
TEST(CouplingOutput, LongStatisticNamesAreCutWithGebiete) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    CouplingModule module(dir.path(), "1\ngo\n10\nI\n0\n0\n0\n1\n" + d + "s.txt runoff_total Value\n" + d +
                                          "done\nx\n");
    // Makes 12 + 95 = 107 characters, seven over the limit. The start of the name is kept, so the
    // lookup of runoff_total still finds it.
    module.statistics[0]->name = "runoff total" + std::string(95, 'n');
    module.settings->GetCouplingParameters();
    module.settings->LinkExternalExchange(&module.registry, 200);
    // 0.125 and its double 0.25 are exact in binary, so the printed digits can be compared as
    // text.
    module.SetStep(0.125);
    module.settings->WriteExternalOutput(1, 1, 2000, true, true, true);
    EXPECT_EQ(ReadFile(d + "s.txt"), module.statistics[0]->name.substr(0, 100) + "...; 2 Gebiete\n3\t0.125\n7\t0.25\n");

    // Exactly 100 characters still count as short.
    module.statistics[0]->name.resize(100);
    // The link points to the name string itself, so the shortened name is used without linking
    // again. The same step written a second time gives 0.125 once more: the code Value adds
    // nothing up.
    module.settings->WriteExternalOutput(1, 1, 2000, true, true, true);
    EXPECT_EQ(ReadFile(d + "s.txt"), module.statistics[0]->name + "; 2 zones\n3\t0.125\n7\t0.25\n");
}
