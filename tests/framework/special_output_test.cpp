/*
 * Runs the module that writes grid values at chosen points to text files, from the section text to
 * the finished file. The fixture writes a control file and fills the settings, the constructor
 * parses the section and writes three heading lines per output file, Step adds one line per file
 * to a buffer, and a full buffer or FlushBuffers appends the lines. Expected values can be worked
 * out from the cell, as each grid holds a simple formula of row and column.
 */
#include "framework/special_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_grid.h"
#include "log_capture.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// Marks the cell outside the catchment and is also what the module prints where a point has no
// value.
constexpr double kNodata = -9999;

// A run of 3 rows x 4 columns, cell size 100, lower-left corner (1000, 2000);
// the south-east cell lies outside the catchment. Memory grids:
// "soil_moisture" with the value 10 * row + column + 0.5, and "layers" with a
// stack of levels 0..2 holding 100 * row + 10 * column + level.
class SpecialOutput : public testing::Test {
protected:
    SpecialOutput() : helper(capture.log(), "helper", false, false, "", "") {
        zones = Fill([](int r, int c) { return r == 3 && c == 4 ? kNodata : 1.0; });
        soilMoisture = Fill([](int r, int c) { return 10.0 * r + c + 0.5; });
        // The plain grid of "layers" is -1 everywhere, so a -1 in the output would show that the
        // stack had been passed over.
        layerData = Fill([](int, int) { return -1.0; });
        layers = helper.Allocate3DMatrix(0, 3, 0, 4, 2);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= 2; ++l) layers[r][c][l] = 100.0 * r + 10.0 * c + l;
        // Entries are filled from 1 without a gap, because the search by name stops at the first
        // entry without data and 0 stands for not found.
        Register(1, "[zone_grid]", &zones);
        Register(2, "soil_moisture", &soilMoisture);
        Register(3, "layers", &layerData);
        table[3].stack = &layers;
        table[3].levelCount = 2;

        settings.moduleName = "special_output";
        settings.symbolFileName = Path("run.ctl_0.$$$");
        settings.DefaultOutputDirectory = dir() + "/";
        settings.xllCorner = 1000;
        settings.yllCorner = 2000;
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.gridColumns = 4;
        settings.gridRows = 3;
        settings.memoryGridTable = &table;
        // The settings take bare pointers into the fixture's vectors; resizing one of these
        // afterwards would leave its pointer dangling.
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.activeRowRanges = ranges.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.outputInterval = 1;
    }

    std::string dir() const { return capture.dir().path().string(); }
    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }
    // Cells count from 1 in both directions. Row 0 and column 0 are allocated as well but not set
    // here.
    Grid Fill(double (*value)(int, int)) {
        Grid grid = helper.AllocateGrid(0, 3, 0, 4);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) grid[r][c] = value(r, c);
        return grid;
    }
    // Only the address is stored, so the grid must outlive each module that samples it. Tests with
    // a local grid declare it before the module for that reason.
    void Register(int index, const std::string& name, Grid* data) {
        table[index].data = data;
        table[index].internalName = name;
    }
    // Puts a foreign section in front, so that the module has to look for its own, and the two
    // lines for switch and step that precede a body.
    void WriteSection(const std::string& body) {
        WriteFile(settings.symbolFileName, "[other]\n1\n[special_output]\n1 # switch\n60 # step\n" + body);
    }
    std::unique_ptr<SpecialOutputClass> Make(int& error) {
        auto module = std::make_unique<SpecialOutputClass>(error, capture.log(), settings);
        return module;
    }
    // The error code of a construction with that section body, and its log.
    int Code(const std::string& body, std::string* text = nullptr) {
        WriteSection(body);
        // Starts at -1 so that a constructor that never sets the code cannot pass for a success.
        int error = -1;
        SpecialOutputClass module(error, capture.log(), settings);
        const std::string logged = capture.Take();
        if (text) *text = logged;
        return error;
    }
    // Each call is one day ending at hour 24 in March 2001. The day number just counts on without
    // changing month, so a long run passes days far above 31; a test that splits its steps gives
    // the day to go on from.
    void Steps(SpecialOutputClass& module, int count, int firstDay = 1) {
        for (int i = 0; i < count; ++i) module.Step(24, firstDay + i, 3, 2001);
    }

    // The order of the members matters: helper is built with the log of capture, and the grids are
    // then allocated through helper.
    LogCapture capture;
    modelobject helper;
    MemoryGridTable table;
    Grid zones, soilMoisture, layerData;
    GridStack layers;
    std::vector<int> zoneMap{0, 1};
    std::vector<ZoneRecord> zoneRecords{{0, 0, 1, 0.12, 0}, {11, 11, 1, 1, 11}};
    // Element 0 is unused because rows count from 1. Row 3 ends at column 3, since its fourth cell
    // is outside the catchment.
    std::vector<ActiveRowRange> ranges{{}, {1, 4}, {1, 4}, {1, 3}};
    GlobalSettings settings;
};

TEST_F(SpecialOutput, TwoFilesOverThreeSteps) {
    // The directory has to exist before the module is built: an output file that cannot be created
    // ends the construction with 1007, as SectionFailures shows.
    std::filesystem::create_directories(Path("abs"));
    // Lists and assignments are broken over lines on purpose: one Xcoords goes on after its comma,
    // and the equals sign of one Ycoords stands on the following line.
    WriteSection(
        "numfiles = 2;\n"
        "{\n"
        "header = soilmoisture and more; filename = special1.txt;\n"
        "entity = { ID = soil_moisture; Symbol = SM; Xcoords = 1050, 1350.5; Ycoords = 2250, 2050; }\n"
        "entity = { ID = layers; Symbol = L;\n"
        "  Xcoords = 1150,\n"
        "1250; Ycoords\n = 2150, 2150; Level = 1, 2; }\n"
        "}\n"
        "{\n"
        "header = second; filename = " + Path("abs/special2.txt") + ";\n"
        "entity = { ID = missing_grid; Symbol = M; Xcoords = 1050; Ycoords = 2150; }\n"
        "entity = { ID = soil_moisture; Symbol = S2; Xcoords = 1300; Ycoords = 2250; Level = 1; }\n"
        "}\n");
    int error = -1;
    auto module = Make(error);
    ASSERT_EQ(error, 0) << capture.Take();
    EXPECT_EQ(module->numfiles, 2);
    ASSERT_EQ(module->Files().size(), 2u);
    EXPECT_EQ(module->Files()[0].valueCount, 4);
    // With 4 values a line is reckoned as (4 + 1) * 8 + 32 = 72 bytes, so the buffer of 2097152
    // bytes holds 29127 whole lines.
    EXPECT_EQ(module->Files()[0].bufferLines, 2097152 / (5 * 8 + 32));
    EXPECT_EQ(module->Files()[0].outputFileName, Path("special1.txt"));

    // The first line names column and row, the third the coordinates as given. For x = 1350.5 the
    // distance from the corner is 350.5, hence column 4; rows count from the north, so y = 2050 in
    // the lowest 100 is row 3. A level, if given, comes last.
    const std::string head1 =
        "YY\tMM\tDD\tHH\tSM/1/1\tSM/4/3\tL/2/2/1\tL/3/2/2\n"
        "soilmoisture\n"
        "YY\tMM\tDD\tHH\tSM/1050/2250\tSM/1350.5/2050\tL/1150/2150/1\tL/1250/2150/2\n";
    // x = 1300 lies on the border of columns 3 and 4 and belongs to column 3: a cell includes its
    // eastern edge. The unknown grid still gets its column, and the level stays in the name though
    // soil_moisture has no stack.
    const std::string head2 =
        "YY\tMM\tDD\tHH\tM/1/2\tS2/3/1/1\n"
        "second\n"
        "YY\tMM\tDD\tHH\tM/1050/2150\tS2/1300/2250/1\n";
    EXPECT_EQ(ReadFile(Path("special1.txt")), head1);
    EXPECT_EQ(ReadFile(Path("abs/special2.txt")), head2);

    Steps(*module, 2);
    // Changed between two steps to show that values are taken at the step and not at the flush:
    // just the third line may hold 0.125.
    soilMoisture[1][1] = 0.125;
    Steps(*module, 1, 3);
    EXPECT_EQ(ReadFile(Path("special1.txt")), head1);  // still buffered
    // Drops the messages of the construction, so that flushLog holds those of the flush.
    capture.Take();
    module->FlushBuffers();
    const std::string flushLog = capture.Take();
    EXPECT_NE(flushLog.find("write " + Path("special1.txt")), std::string::npos);
    // The message counts 4 * 8 + 32 = 64 bytes for a line, 192 for three; the 8 bytes more per
    // line that go into bufferLines are not part of it.
    EXPECT_NE(flushLog.find("(" + std::to_string(3 * (4 * 8 + 32)) + " of 2097152 buffer-bytes)"), std::string::npos);

    // Outside the catchment -9999; a stack sampled at the point's level; an
    // unknown grid -9999; a grid without a stack keeps its plain values.
    EXPECT_EQ(ReadFile(Path("special1.txt")), head1 +
                                                  "2001\t3\t1\t24\t11.5\t-9999\t221\t232\n"
                                                  "2001\t3\t2\t24\t11.5\t-9999\t221\t232\n"
                                                  "2001\t3\t3\t24\t0.125\t-9999\t221\t232\n");
    // S2 samples row 1, column 3: 10 * 1 + 3 + 0.5 = 13.5. In the first file L/3/2/2 is row 2,
    // column 3, level 2, so 200 + 30 + 2 = 232.
    EXPECT_EQ(ReadFile(Path("abs/special2.txt")), head2 +
                                                      "2001\t3\t1\t24\t-9999\t13.5\n"
                                                      "2001\t3\t2\t24\t-9999\t13.5\n"
                                                      "2001\t3\t3\t24\t-9999\t13.5\n");
    // Nothing buffered: a second flush appends nothing.
    const std::string written = ReadFile(Path("abs/special2.txt"));
    module->FlushBuffers();
    EXPECT_EQ(ReadFile(Path("abs/special2.txt")), written);
    module->ReleaseModule();
    EXPECT_TRUE(module->Files().empty());
}

TEST_F(SpecialOutput, FullBufferIsAppendedAtOnce) {
    // 100 values per line: 2097152 / (101 * 8 + 32) = 2496 lines.
    std::string xs, ys;
    // x runs from 1001 to 1100 and y stays 2299, so all points fall into the north-west cell.
    // Their number is what counts, as it sets the length of a line.
    for (int i = 0; i < 100; ++i) {
        xs += (i ? ", " : "") + std::to_string(1001 + i);
        ys += (i ? "," : "") + std::string("2299");
    }
    WriteSection("numfiles = 1;\n{ header = h; filename = big.txt;\nentity = { ID = soil_moisture; Symbol = B;\n"
                 "Xcoords = " + xs + ";\nYcoords = " + ys + "; }\n}\n");
    int error = -1;
    auto module = Make(error);
    ASSERT_EQ(error, 0) << capture.Take();
    ASSERT_EQ(module->Files()[0].bufferLines, 2496);
    const auto lines = [&] {
        const std::string text = ReadFile(Path("big.txt"));
        return std::count(text.begin(), text.end(), '\n');
    };
    Steps(*module, 2495);
    EXPECT_EQ(lines(), 3);
    Steps(*module, 1);
    EXPECT_EQ(lines(), 3 + 2496);
    EXPECT_EQ(module->Files()[0].bufferedLines, 0);
    // A line after the automatic append starts a new buffer. The total of 2497 shows that the
    // flush writes this line alone and does not repeat the earlier ones.
    Steps(*module, 1);
    module->FlushBuffers();
    EXPECT_EQ(lines(), 3 + 2497);
}

TEST_F(SpecialOutput, CellsOfOtherInstancesGiveNoValue) {
    // Instance 1 owns the north-west cell; the cell outside the catchment is
    // sampled because "MPIRegions" gives it to instance 0.
    Grid regions = Fill([](int r, int c) { return r == 1 && c == 1 ? 1.0 : 0.0; });
    Register(4, "MPIRegions", &regions);
    WriteSection("numfiles = 1;\n{ header = h; filename = mpi.txt;\n"
                 "entity = { ID = soil_moisture; Symbol = SM; Xcoords = 1050, 1350, 1150; "
                 "Ycoords = 2250, 2050, 2250; }\n}\n");
    int error = -1;
    auto module = Make(error);
    ASSERT_EQ(error, 0) << capture.Take();
    Steps(*module, 1);
    module->FlushBuffers();
    const std::string text = ReadFile(Path("mpi.txt"));
    // Cuts out the one data line. The points are row 1, column 1, which instance 1 owns, then row
    // 3, column 4 with 30 + 4 + 0.5, and row 1, column 2 with 10 + 2 + 0.5.
    EXPECT_EQ(text.substr(text.rfind("2001")), "2001\t3\t1\t24\t-9999\t34.5\t12.5\n");
}

TEST_F(SpecialOutput, MissingSectionOrSwitchZeroLeavesTheModuleOff) {
    for (const std::string& text : {std::string("[other]\n1\n"), std::string("[special_output]\n0\n60\n")}) {
        WriteFile(settings.symbolFileName, text);
        int error = -1;
        auto module = Make(error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(module->IsEnabled(), 0);
        EXPECT_TRUE(module->Files().empty());
        const std::string logged = capture.Take();
        EXPECT_EQ(logged.find("FATAL"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("compiled at"), std::string::npos) << logged;
        // A module that is switched off still has to accept the whole series of calls; an
        // exception from any of them would fail the test.
        module->Step(24, 1, 1, 2001);
        module->FlushBuffers();
        module->ReleaseModule();
    }
}

TEST_F(SpecialOutput, SectionFailures) {
    const std::string entity = "entity = { ID = soil_moisture; Symbol = SM; ";
    // Wraps the coordinates in an otherwise valid section, so that a failure can come from them
    // alone.
    const auto file = [&](const std::string& entityBody) {
        return "numfiles = 1;\n{\nheader = h; filename = f.txt;\n" + entity + entityBody + " }\n}\n";
    };
    const std::string where = "Error in section [special_output]: ";
    struct Case {
        const char* name;
        std::string body;
        int code;
        std::string message;
    };
    // The grid covers x from 1000 to 1400 and y from 2000 to 2300; points are numbered from 0 in
    // the messages. Code 1007 stands both for a wrong number of levels and for an output file that
    // cannot be created, so the message has to be compared as well. It is searched as a part of
    // the log, which lets some cases give just its beginning.
    const std::vector<Case> cases{
        {"x and y counts differ", file("Xcoords = 1050, 1150; Ycoords = 2050;"), 1006,
         where + "count of X coordinates dos not match the number of Y coordinates for entity soil_moisture"},
        {"one level for two points", file("Xcoords = 1050, 1150; Ycoords = 2050, 2050; Level = 1;"), 1007,
         where + "number of levels dos not match the number of X and Y coordinates for entity soil_moisture. "
                 "EIther each point has a level or none has."},
        {"x on the western edge", file("Xcoords = 1000; Ycoords = 2050;"), 1008,
         where + "x-coordinate 1000, defined as point 0 for entity soil_moisture, is located outside the actual "
                 "grid."},
        {"second x beyond the eastern edge", file("Xcoords = 1050, 1400.5; Ycoords = 2050, 2050;"), 1008,
         where + "x-coordinate 1400.5, defined as point 1 for entity soil_moisture"},
        {"y on the northern edge", file("Xcoords = 1050; Ycoords = 2300;"), 1008,
         where + "y-coordinate 2300, defined as point 0 for entity soil_moisture"},
        {"y below the grid", file("Xcoords = 1050; Ycoords = 1999;"), 1008, where + "y-coordinate 1999"},
        {"x that is no number", file("Xcoords = 1050, x; Ycoords = 2050, 2050;"), 104,
         "the item \"x\" of Xcoords is not a number"},
        {"level with a fractional part", file("Xcoords = 1050; Ycoords = 2050; Level = 1.5;"), 17,
         "Level of entity soil_moisture; [special_output]: the whole number has the fractional part .5"},
        {"no filename", "numfiles = 1;\n{\nheader = h;\n" + entity + "Xcoords = 1050; Ycoords = 2050; }\n}\n", 104,
         "\"filename\""},
        {"no ID", "numfiles = 1;\n{\nheader = h; filename = f.txt;\nentity = { Symbol = SM; }\n}\n", 104,
         "\"ID\""},
        {"no numfiles", "files = 1;\n", 104, "numfiles"},
        {"file ends inside a block", "numfiles = 2;\n{\nheader = h; filename = f.txt;\n}\n{\nheader = g;\n", 104,
         "block of file 2"},
        {"output file cannot be created",
         "numfiles = 1;\n{\nheader = h; filename = missing/f.txt;\n" + entity +
             "Xcoords = 1050; Ycoords = 2050; }\n}\n",
         1007, "error opening file for special output of file\n" + Path("missing/f.txt") +
                   "\n-> check file name, disk space or user rights"},
    };
    for (const Case& c : cases) {
        std::string logged;
        EXPECT_EQ(Code(c.body, &logged), c.code) << c.name;
        EXPECT_NE(logged.find(c.message), std::string::npos) << c.name << "\n" << logged;
    }
}

TEST_F(SpecialOutput, KeysAreFoundAsPlainTextInTheBlock) {
    // The header key sits inside "subheader" and is found there first; the
    // last "Xcoords" wins; a line of its own may carry a nested brace.
    WriteSection("numfiles = 1;\n"
                 "{ subheader = first word; header = other; filename = keys.txt;\n"
                 "entity = { ID = soil_moisture; Symbol = K; Xcoords = 1; Xcoords = 1150\n"
                 "; Ycoords = 2150; }\n"
                 "}\n");
    int error = -1;
    auto module = Make(error);
    ASSERT_EQ(error, 0) << capture.Take();
    // A header ends at its first blank, so "first word" leaves "first".
    EXPECT_EQ(module->Files()[0].header, "first");
    // The earlier Xcoords = 1 lies west of the grid and would have failed with 1008; column 2
    // comes from the later 1150.
    EXPECT_EQ(ReadFile(Path("keys.txt")), "YY\tMM\tDD\tHH\tK/2/2\nfirst\nYY\tMM\tDD\tHH\tK/1150/2150\n");
}

TEST_F(SpecialOutput, AppendFailureIsCode65) {
    WriteSection("numfiles = 1;\n{ header = h; filename = gone.txt;\n"
                 "entity = { ID = soil_moisture; Symbol = SM; Xcoords = 1050; Ycoords = 2050; }\n}\n");
    int error = -1;
    auto module = Make(error);
    ASSERT_EQ(error, 0);
    std::filesystem::remove(Path("gone.txt"));
    // A directory under the file's name makes the opening fail even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(Path("gone.txt"));
    // The step only fills the buffer, so the failure does not show before the flush.
    Steps(*module, 1);
    capture.Take();
    EXPECT_EQ(ThrownCode([&] { module->FlushBuffers(); }), 65);
    EXPECT_NE(capture.Take().find("\nerror opening file " + Path("gone.txt")), std::string::npos);
}

TEST_F(SpecialOutput, GridSearchEndsBeforeAnEntryWithoutData) {
    Grid late = Fill([](int, int) { return 7.0; });
    Register(5, "late", &late);  // entry 4 holds no data
    const std::string body =
        "numfiles = 1;\n{ header = h; filename = late.txt;\n"
        "entity = { ID = late; Symbol = X; Xcoords = 1050; Ycoords = 2050; }\n}\n";
    WriteSection(body);
    int error = -1;
    // The search stops at the empty entry 4 and never reaches "late" in entry 5; index 0 means not
    // found, which is no error.
    EXPECT_EQ(Make(error)->Files()[0].entities[0].gridIndex, 0);
    Grid filler = Fill([](int, int) { return 0.0; });
    table[4].data = &filler;  // data without a name closes the gap
    EXPECT_EQ(Make(error)->Files()[0].entities[0].gridIndex, 5);
}

TEST_F(SpecialOutput, FailureOfTheFrameIsThrownWithTheCode) {
    settings.symbolFileName = Path("no_such_file");
    int error = -1;
    // The code arrives twice: as the exception and in error, which is a reference and so keeps its
    // value although no module comes into being.
    EXPECT_EQ(ThrownCode([&] { Make(error); }), 28);
    EXPECT_EQ(error, 28);
}

}  // namespace
