/*
 * Checks how modelobject reads its control file: it finds a section head, reads one or two typed
 * values per line, and on bad input writes an exact log text and throws an integer code. A test
 * writes the file with UseControlFile, usually positions it with FindSection, then reads through
 * file() while line receives the rest of each line. capture.Take() also empties the log, so each
 * comparison covers just what was written since the last one. The later tests need no control file
 * and cover date codes, grid statistics, interpolation, the model log, release and error reports.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <vector>

#include <filesystem>
#include <functional>

#include "log_capture.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

class ModelObjectTest : public testing::Test {
protected:
    ModelObjectTest() : module(capture.log(), (capture.dir() / "control.txt").string(), false, true, "in/", "out/") {
        module.moduleName = "snow_model";
    }

    // Opens a control file with this content as the module's control file.
    void UseControlFile(const std::string& content) {
        // A second call in one test rewrites the file while the earlier handle is still held;
        // reset then replaces that handle, so reading starts at the top of the new content.
        WriteFile(module.symbolFileName, content);
        module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
        // A fatal assertion leaves just this helper, so the calling test would still go on.
        ASSERT_TRUE(module.controlFile);
    }
    // Borrowed pointer: the module keeps ownership, and the next UseControlFile makes an earlier
    // result stale. Fetch it anew for each read instead of storing it.
    std::FILE* file() { return module.controlFile.get(); }

    // Must stay declared before module: members are built in declaration order, and the module's
    // constructor arguments use this log and directory. It is also destroyed after the module.
    LogCapture capture;
    modelobject module;
    // Receives what is left of a value line behind the values, with its leading blank and its line
    // end.
    std::string line;
};

struct SectionCase {
    const char* name;
    std::string content;
    bool found;
    std::string nextValue;  // first word after the header when found
};

// GoogleTest finds this overload by argument type and prints the case name on a failure, instead
// of the raw bytes of the struct.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class FindSectionTable : public ModelObjectTest, public testing::WithParamInterface<SectionCase> {};

TEST_P(FindSectionTable, FoundOrMissing) {
    const SectionCase& c = GetParam();
    UseControlFile(c.content);
    // With false as second argument a missing section is an ordinary result: the call returns
    // false, throws nothing and logs nothing.
    EXPECT_EQ(module.FindSection("[snow_model]", false), c.found);
    if (c.found) {
        std::string value;
        // The search leaves the file behind the whole header line, so the "# comment" of the first
        // case is skipped and the next word is "2". With nothing behind the header the value stays
        // empty.
        control_file::ReadToken(file(), value);
        EXPECT_EQ(value, c.nextValue);
    }
    EXPECT_EQ(capture.Take(), "");
}

// The names become parts of the test names, so they must be unique and hold only letters, digits
// or underscores. In the long-line case 1 + 1199 = 1200 characters precede the head, which puts it
// in a later piece where it is the first word. A head on a last line without a line end is not
// found.
INSTANTIATE_TEST_SUITE_P(
    ModelObject, FindSectionTable,
    testing::Values(
        SectionCase{"Found", "[general]\n1\n[snow_model] # comment\n2 switch\n[other]\n", true, "2"},
        SectionCase{"SecondSearchRewinds", "[snow_model]\n3\n", true, "3"},
        SectionCase{"Missing", "[general]\n1\n[snow]\n", false, ""},
        SectionCase{"OnlyFirstWordOfALine", "x [snow_model]\n1\n", false, ""},
        SectionCase{"CaseSensitive", "[Snow_Model]\n1\n", false, ""},
        SectionCase{"LastLineWithoutLineEnd", "[general]\n1\n[snow_model]", false, ""},
        SectionCase{"LastLineWithLineEnd", "[general]\n[snow_model]\n", true, ""},
        // A line longer than one piece goes on as a line of its own.
        SectionCase{"ContinuationOfALongLine", "a" + std::string(1199, ' ') + "[snow_model]\n4\n", true, "4"}),
    [](const testing::TestParamInfo<SectionCase>& info) { return info.param.name; });

TEST_F(ModelObjectTest, MissingSectionReported) {
    UseControlFile("[general]\n1\n");
    // With true the section is required and its absence throws 17. ThrownCode returns the thrown
    // integer, or -1 if nothing was thrown.
    EXPECT_EQ(ThrownCode([&] { module.FindSection("[snow_model]", true); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file, [snow_model]; (EOF)not found!\n");
}

const char* const kValues =
    "[snow_model]\n"
    "1 flow control\n"
    "60.5   time step\n"
    "grid.asc 3 name and code\n"
    "abc\n"
    "[next_section]\n"
    "7\n";

// Each read takes its values and then the rest of that line, so free text behind a value never
// reaches the next read.
TEST_F(ModelObjectTest, ReadsValuesLineByLine) {
    UseControlFile(kValues);
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    int moduleSwitch = 0;
    double timeStep = 0;
    EXPECT_EQ(module.ReadValue(file(), moduleSwitch, "flow control parameter for [snow_model]", line), 1);
    EXPECT_EQ(moduleSwitch, 1);
    // The "1" is consumed; the blank before the text and the line end are kept.
    EXPECT_EQ(line, " flow control\n");
    EXPECT_EQ(module.ReadValue(file(), timeStep, "time interval for [snow_model]", line), 1);
    EXPECT_EQ(timeStep, 60.5);
    std::string name;
    long code = 0;
    // Both values come from "grid.asc 3 name and code", one as text and one as a number; the
    // return value counts the values read.
    EXPECT_EQ(module.ReadTwoValues(file(), name, code, "grid for ", line), 2);
    EXPECT_EQ(name, "grid.asc");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(line, " name and code\n");
    EXPECT_EQ(capture.Take(), "");
}

struct MissingValueCase {
    const char* name;
    // A callback, so that one test body can drive the different ReadValue overloads.
    std::function<void(modelobject&, std::FILE*, std::string&)> read;
    std::string nextWord;
};

void PrintTo(const MissingValueCase& c, std::ostream* os) { *os << c.name; }

class MissingValue : public ModelObjectTest, public testing::WithParamInterface<MissingValueCase> {};

TEST_P(MissingValue, LogsNextWordAndFails) {
    const MissingValueCase& c = GetParam();
    // The section holds two values, so a third read meets the head of the next section, which
    // cannot be converted to a number.
    UseControlFile("[snow_model]\n1\n2.5\n[next_section]\n");
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    int i = 0;
    double d = 0;
    module.ReadValue(file(), i, "a", line);
    module.ReadValue(file(), d, "b", line);
    EXPECT_EQ(ThrownCode([&] { c.read(module, file(), line); }), 17);
    EXPECT_EQ(capture.Take(), "--> In .\n  Next line in Pluvo control file: \n" + c.nextWord +
                                  "\nerror in control file, third value for ; snow_modelnot found!\n");
}

INSTANTIATE_TEST_SUITE_P(
    ModelObject, MissingValue,
    testing::Values(MissingValueCase{"Int",
                                     [](modelobject& m, std::FILE* f, std::string& l) {
                                         // Left unset because the read has to throw before a value
                                         // could be used.
                                         int v;
                                         m.ReadValue(f, v, "third value for ", l);
                                     },
                                     "[next_section]"},
                    MissingValueCase{"Double",
                                     [](modelobject& m, std::FILE* f, std::string& l) {
                                         double v;
                                         m.ReadValue(f, v, "third value for ", l);
                                     },
                                     "[next_section]"}),
    [](const testing::TestParamInfo<MissingValueCase>& info) { return info.param.name; });

// Text reads need a check of their own: a number fails on "[next_section]" by itself, but as text
// the head would pass for a file name.
TEST_F(ModelObjectTest, ARequiredValueIsNotTheNextSectionHead) {
    UseControlFile("[snow_model]\n1\n[next_section]\n7\n");
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    int i = 0;
    std::string text;
    module.ReadValue(file(), i, "a", line);
    EXPECT_EQ(ThrownCode([&] { module.ReadValue(file(), text, "file name for ", line); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file " + module.symbolFileName +
                                  ", file name for ; snow_model: the value is missing, the line holds the section "
                                  "head [next_section]\n");
    // Two values: the second is found on the head's next line.
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    // The search just before started again from the top of the file, although the failed read had
    // already gone past this section's values.
    module.ReadValue(file(), i, "a", line);
    // Without the check on the head this would succeed, with text "[next_section]" and i = 7.
    EXPECT_EQ(ThrownCode([&] { module.ReadTwoValues(file(), text, i, "statistic for ", line); }), 17);
    EXPECT_NE(capture.Take().find("statistic for ; snow_model: the value is missing"), std::string::npos);
    // A bracketed word followed by more text is a value.
    UseControlFile("[a]b] rest\n");
    // The word starts with "[" and ends with "]" like a head, but " rest" follows it on the line,
    // so it is accepted.
    EXPECT_EQ(module.ReadValue(file(), text, "file name for ", line), 1);
    EXPECT_EQ(text, "[a]b]");
}

TEST_F(ModelObjectTest, NumbersThatAreNoneAndWholeNumbersWithAFraction) {
    struct Case {
        const char* text;
        // Chooses the overload: true reads into an int, false into a double.
        bool integer;
        std::string console;  // empty: read
    };
    // Start of the message for a fractional part: file name, then the label "k" passed to
    // ReadValue, then the module name.
    const std::string named = "error in control file " + module.symbolFileName + ", k; snow_model: ";
    const Case cases[] = {
        {"nan x", false, "--> In .\n  Next line in Pluvo control file: \nnan\nerror in control file, k; snow_modelnot found!\n"},
        {"-INF", false, "--> In .\n  Next line in Pluvo control file: \n-INF\nerror in control file, k; snow_modelnot found!\n"},
        {"infinity", false, "--> In .\n  Next line in Pluvo control file: \ninfinity\nerror in control file, k; snow_modelnot found!\n"},
        {"1e309", false, "--> In .\n  Next line in Pluvo control file: \n1e309\nerror in control file, k; snow_modelnot found!\n"},
        {"1e-400", false, ""},
        {"2.5 method", true, named + "the whole number has the fractional part .5\n"},
        {"2.0 method", true, ""},
        {"2. method", true, ""},
        {"2", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UseControlFile(std::string(c.text) + "\n");
        int whole = 0;
        // Starts at 1 so that the expected 0.0 proves the value was written.
        double number = 1;
        const int code = ThrownCode([&] {
            if (c.integer) {
                module.ReadValue(file(), whole, "k", line);
            } else {
                module.ReadValue(file(), number, "k", line);
            }
        });
        // Taken in every round, including the ones that succeed, so that no text carries over into
        // the next case.
        EXPECT_EQ(capture.Take(), c.console);
        EXPECT_EQ(code, c.console.empty() ? -1 : 17);
        if (!c.console.empty()) continue;
        if (c.integer) {
            // The integer cases that succeed all spell 2: "2.0", "2." and "2".
            EXPECT_EQ(whole, 2);
        } else {
            // The one floating-point case that succeeds is 1e-400, which is too small for a double
            // and is read as zero. 1e309 is too large and counts as no number.
            EXPECT_EQ(number, 0.0);
        }
    }
}

TEST_F(ModelObjectTest, WholeNumbersOfAListAndOfATextNameWhereTheyAreRead) {
    // A zero fraction belongs to its number, so the list reads on behind it.
    UseControlFile("1 2.0 3 4.5\n");
    std::vector<int> codes(3);
    // If ".0" were left behind after the 2, the third scan would start there and not yield 3.
    for (int& code : codes) ASSERT_TRUE(module.ScanWholeNumber(file(), code, "code"));
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
    int code = 0;
    // The next number is 4.5, whose fraction is not zero. The optional last argument takes the
    // place of the module name in the message.
    EXPECT_EQ(ThrownCode([&] { module.ScanWholeNumber(file(), code, "code", "[list]"); }), 17);
    EXPECT_NE(capture.Take().find(", code; [list]: the whole number has the fractional part .5"), std::string::npos);

    // Checks a number inside a text instead of the file. The leading blank and the ";" behind the
    // number do no harm, and a fraction of zeros passes.
    module.CheckWholeNumber(" -7.00;", "key");
    // The fraction is reported with its digits as written, ".01", so the zero after the point is
    // kept.
    EXPECT_EQ(ThrownCode([&] { module.CheckWholeNumber(" -7.01;", "key", "[text]"); }), 17);
    EXPECT_NE(capture.Take().find(", key; [text]: the whole number has the fractional part .01"), std::string::npos);
}

TEST_F(ModelObjectTest, UnreadableValue) {
    UseControlFile("[snow_model]\nabc def\n");
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    int i = 0;
    // The log quotes just the word that could not be converted, "abc", and not the rest of its
    // line.
    EXPECT_EQ(ThrownCode([&] { module.ReadValue(file(), i, "flow control parameter for ", line); }), 17);
    EXPECT_EQ(capture.Take(), "--> In .\n  Next line in Pluvo control file: \nabc\n"
                              "error in control file, flow control parameter for ; snow_modelnot found!\n");
}

TEST_F(ModelObjectTest, ReadTwoValuesFailsWithoutTheExtraEntries) {
    UseControlFile("[snow_model]\n5 x\n");
    ASSERT_TRUE(module.FindSection("[snow_model]", true));
    int a = 0, b = 0;
    EXPECT_EQ(ThrownCode([&] { module.ReadTwoValues(file(), a, b, "two codes for ", line); }), 17);
    // The first value is stored before the second one fails, so a caller's first variable may have
    // changed even though the call throws.
    EXPECT_EQ(a, 5);
    EXPECT_EQ(capture.Take(), "error in control file, two codes for ; snow_modelnot found!\n");
}

TEST_F(ModelObjectTest, TextValueLimit) {
    UseControlFile(std::string(1200, 'n') + " x\n" + std::string(1201, 'n') + " 1\n");
    std::string name;
    // The limit is inclusive: 1200 characters are read in full, while the 1201 of the next line
    // throw.
    EXPECT_EQ(module.ReadValue(file(), name, "file name for ", line), 1);
    EXPECT_EQ(name.size(), 1200u);
    int code = 0;
    EXPECT_EQ(ThrownCode([&] { module.ReadTwoValues(file(), name, code, "grid for ", line); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file " + module.symbolFileName +
                                  ", grid for ; snow_model: text value longer than 1200 characters\n");
}

TEST_F(ModelObjectTest, AValueLineLongerThanTheLimitFailsWithItsNumberAndStart) {
    const std::string rest(1500, 'r');
    UseControlFile("0\n1 " + rest + "\n2\n");
    int i = 0;
    module.ReadValue(file(), i, "a", line);
    EXPECT_EQ(ThrownCode([&] { module.ReadValue(file(), i, "a", line); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file " + module.symbolFileName +
                                  ", line 2 (snow_model): a value line longer than 1199 characters: 1 " +
                                  std::string(38, 'r') + "\n");
    // A line of exactly the limit is complete.
    UseControlFile("1 " + std::string(1196, 'r') + "\n2\n");
    module.ReadValue(file(), i, "a", line);
    // The line has 2 + 1196 + 1 = 1199 characters with its line end. The read takes the "1", which
    // leaves 1198.
    EXPECT_EQ(line.size(), 1198u);
    // Reading 2 shows that nothing of the long line was left over.
    EXPECT_EQ(module.ReadValue(file(), i, "b", line), 1);
    EXPECT_EQ(i, 2);
}

TEST(ModelObject, DateCodeOrdersAcrossMonthAndYearEnds) {
    // The factors nest: 250 per day, 31 * 250 = 7750 per month and 12 * 7750 = 93000 per year.
    // Hour 24 therefore stays below hour 0 of the next day: 31 January 24 h gives 7750 + 7750 + 24
    // = 15524 within its year, 1 February 0 h gives 15500 + 250 = 15750.
    EXPECT_EQ(MakeDateCode(2001, 3, 15, 6), 2001 * 93000 + 3 * 7750 + 15 * 250 + 6);
    const std::vector<std::pair<DateCode, DateCode>> earlierLater{
        {MakeDateCode(2001, 3, 15, 24), MakeDateCode(2001, 3, 16, 0)},
        {MakeDateCode(2001, 1, 31, 24), MakeDateCode(2001, 2, 1, 0)},
        {MakeDateCode(2001, 4, 30, 24), MakeDateCode(2001, 5, 1, 0)},
        {MakeDateCode(2000, 12, 31, 24), MakeDateCode(2001, 1, 1, 0)},
        {MakeDateCode(2000, 2, 29, 23), MakeDateCode(2000, 2, 29, 24)}};
    for (const auto& [earlier, later] : earlierLater) EXPECT_LT(earlier, later);
}

TEST_F(ModelObjectTest, SetEndDate) {
    // Hour 24 is kept as given and not turned into hour 0 of the next day.
    module.SetEndDate(2010, 12, 31, 24);
    EXPECT_EQ(module.endDateCode, MakeDateCode(2010, 12, 31, 24));
    EXPECT_EQ(module.endYear, 2010);
    EXPECT_EQ(module.endMonth, 12);
    EXPECT_EQ(module.endDay, 31);
    EXPECT_EQ(module.endHour, 24);
}

// The fields stand in the order in which GetGridStatistics fills its arguments.
struct Statistics {
    double count, minimum, maximum, sum, mean, deviation;
};

Statistics StatisticsOf(modelobject& m, double nodata, const std::vector<std::pair<double, double>>& values) {
    // The sums live in the module, so without this reset a second call would add to the values of
    // the first. The pairs are value and weight.
    m.ResetGridStatistics(nodata);
    for (const auto& [value, weight] : values) m.AddToGridStatistics(value, weight);
    Statistics s{};
    m.GetGridStatistics(s.count, s.minimum, s.maximum, s.sum, s.mean, s.deviation);
    return s;
}

TEST_F(ModelObjectTest, GridStatistics) {
    // The nodata value is skipped, which leaves 1, 3 and 2. The deviation divides by the count
    // less one: sqrt((1 + 1 + 0) / 2) = 1.
    Statistics s = StatisticsOf(module, -9999, {{1, 1}, {-9999, 1}, {3, 1}, {2, 1}});
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.minimum, 1);
    EXPECT_EQ(s.maximum, 3);
    EXPECT_EQ(s.sum, 6);
    EXPECT_EQ(s.mean, 2);
    EXPECT_DOUBLE_EQ(s.deviation, 1);

    s = StatisticsOf(module, -9999, {{1, 1}, {2, 1}});
    // Two values give a mean but no deviation; nodata is returned in its place.
    EXPECT_EQ(s.deviation, -9999);
    EXPECT_EQ(s.mean, 1.5);

    s = StatisticsOf(module, -9999, {});
    // Without values the mean is nodata too, which avoids a division by zero.
    EXPECT_EQ(s.mean, -9999);
    EXPECT_EQ(s.deviation, -9999);

    // Only values above nodata + 1 count.
    s = StatisticsOf(module, 0, {{1, 1}, {1.5, 1}});
    // With nodata 0 the bound is 1, so the value 1 is left out and 1.5 counts.
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.minimum, 1.5);

    // Weights other than 1 (cell areas) still seed the minimum and maximum.
    s = StatisticsOf(module, -9999, {{5, 0.25}, {7, 0.25}, {4, 0.5}});
    // The count is the sum of the weights, 0.25 + 0.25 + 0.5 = 1, and not the number of values
    // added.
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.minimum, 4);
    EXPECT_EQ(s.maximum, 7);
}

TEST_F(ModelObjectTest, InterpolateLinear) {
    // Both points have x = 1, so no slope exists; the y of the first point is returned.
    EXPECT_EQ(module.InterpolateLinear(1, 10, 1, 20, 5), 10);
    EXPECT_EQ(module.InterpolateLinear(0, 0, 10, 100, 2.5), 25);
    // Beyond the second point the line is continued: 12 * 100 / 10 = 120, with no clamping to 100.
    EXPECT_EQ(module.InterpolateLinear(0, 0, 10, 100, 12), 120);
}

TEST_F(ModelObjectTest, WriteModelLogAppendsDatedRecords) {
    const auto previous = std::filesystem::current_path();
    // WriteModelLog takes no directory and writes into the current one, so the test moves to the
    // scratch directory and goes back before it reads the file.
    std::filesystem::current_path(capture.dir().path());
    module.WriteModelLog(3, "first record");
    module.WriteModelLog(0, "second");
    std::filesystem::current_path(previous);
    // Both records land in this one file although their first arguments differ, 3 and 0.
    const std::string content = ReadFile(capture.dir() / "modell_0.log");
    // Each record is a ctime stamp ("Sun Dec 27 16:46:23 2026\n"), then ": " and the text.
    std::istringstream lines(content);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << content;
    for (const std::size_t stamp : {0u, 2u}) {
        EXPECT_EQ(got[stamp].size(), 24u) << got[stamp];
        EXPECT_EQ(got[stamp][13], ':') << got[stamp];
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(got[stamp].back()))) << got[stamp];
    }
    EXPECT_EQ(got[1], ": first record");
    EXPECT_EQ(got[3], ": second");
}

TEST_F(ModelObjectTest, ReleaseModule) {
    module.ReleaseModule();
    // The log still shows the name, so it has to be written before the names are cleared.
    EXPECT_EQ(capture.Take(), "deleting module snow_model\n");
    EXPECT_TRUE(module.moduleName.empty());
    EXPECT_TRUE(module.symbolFileName.empty());
}

TEST_F(ModelObjectTest, ErrorReports) {
    // Write errors throw 18 and read errors 19; file name and number go into the log before the
    // throw.
    EXPECT_EQ(ThrownCode([&] { module.ReportWriteError("a.txt", 4); }), 18);
    EXPECT_EQ(capture.Take(), "write error a.txt ! (4)\n");
    EXPECT_EQ(ThrownCode([&] { module.ReportReadError("b.txt", 2); }), 19);
    EXPECT_EQ(capture.Take(), "read error b.txt ! (2)\n");
}

TEST(ModelObject, ControlFileNameLimit) {
    LogCapture capture;
    const std::string name(1201, 'c');
    // The length is checked in the constructor, so no module comes into being on failure.
    EXPECT_EQ(ThrownCode([&] { modelobject m(capture.log(), name, false, false, "", ""); }), 17);
    EXPECT_EQ(capture.Take(), "control file name longer than 1200 characters: " + name + "\n");
    // Exactly 1200 characters are accepted, although the test creates no file of that name.
    modelobject fits(capture.log(), std::string(1200, 'c'), false, false, "", "");
    EXPECT_EQ(fits.symbolFileName.size(), 1200u);
}

}  // namespace
