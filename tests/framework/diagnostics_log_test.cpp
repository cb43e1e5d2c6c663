/*
 * Checks what DiagnosticsLog writes to its XML file and to the console stream it is given. In the
 * table of entry cases, a function inserts pieces into a log, and the console text and the entry
 * lines of the closed file are compared separately, since level filtering and escaping apply to
 * the file alone. Further tests cover the fixed head and finish lines and the choice of file name,
 * where an unusable name falls back to a default in the working directory and a second failure
 * throws.
 */
#include "framework/diagnostics_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// A final line end adds no empty element, because std::getline finds nothing more to read after
// it. The line counts below rely on that.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The entry lines of a closed diagnostics file: everything between the start and the finish line.
std::vector<std::string> BodyLines(const std::string& xml) {
    auto lines = Lines(xml);
    // Seven lines are the minimum: four of head, the start line, the finish line and the closing
    // tag. EXPECT does not leave the function, so the return below keeps the iterators in range
    // for a shorter file.
    EXPECT_GE(lines.size(), 7u);
    if (lines.size() < 7) return {};
    // Skips the four head lines and the start line in front, and the finish line and the closing
    // tag behind.
    return {lines.begin() + 5, lines.end() - 2};
}

struct EntryCase {
    const char* name;
    int level;
    std::function<void(DiagnosticsLog&)> insert;
    std::string console;
    std::vector<std::string> body;
};

// The blank after "description=" is part of the format that is compared.
std::string Line(int level, const std::string& text) {
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + text + "\"/>";
}

class EntryStateMachine : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryStateMachine, ConsoleAndFile) {
    const EntryCase& c = GetParam();
    TempDir dir;
    std::ostringstream console;
    const auto file = dir / "d.xml";
    {
        DiagnosticsLog log(file.string(), c.level, console);
        c.insert(log);
        // The destructor still runs after this explicit Close. If it wrote the finish lines again,
        // the first pair would fall into the body and the comparison would fail.
        log.Close();
    }
    EXPECT_EQ(console.str(), c.console);
    EXPECT_EQ(BodyLines(ReadFile(file)), c.body);
}

// Prefixes set the level: FATAL 0, ERROR 1, WARNING 2, INFO 3, and DEBUG or no prefix 4. The file
// takes entries up to the log's level, while the console shows them all, so at level 0 the warning
// w appears on the console only. In the file a line break becomes ";" and a run of dashes shrinks
// to two: "x", break, "y-----z--w---" gives "x;y--z--w--".
INSTANTIATE_TEST_SUITE_P(
    DiagnosticsLog, EntryStateMachine,
    testing::Values(
        EntryCase{"WarningWithString", 4,
                  [](DiagnosticsLog& l) {
                      // Three insertions form one entry, because an entry stays open until
                      // "[end-entry]" arrives. The std::string in the middle is added to it
                      // without starting a new one.
                      l << "WARNING: log file " << std::string("a.txt") << " could not be opened" << "[end-entry]";
                  },
                  "log file a.txt could not be opened\n", {Line(2, "log file a.txt could not be opened")}},
        EntryCase{"WarningFilteredAtFatal", 0,
                  [](DiagnosticsLog& l) { l << "WARNING: w" << "[end-entry]" << "FATAL: f" << "[end-entry]"; },
                  "w\nf\n", {Line(0, "f")}},
        EntryCase{"ContinuationKeepsLevel", 2,
                  [](DiagnosticsLog& l) { l << "INFO: a" << "b[end-entry]" << "ERROR: c" << "d[end-entry]"; },
                  "ab\ncd\n", {Line(1, "cd")}},
        EntryCase{"Ampersand", 4, [](DiagnosticsLog& l) { l << "INFO: a & b&amp;[end-entry]"; }, "a & b&amp;\n",
                  {Line(3, "a &amp; b&amp;amp;")}},
        EntryCase{"NewlineAndDashes", 4, [](DiagnosticsLog& l) { l << "x\ny-----z--w---[end-entry]"; },
                  "x\ny-----z--w---\n", {Line(4, "x;y--z--w--")}},
        EntryCase{"MarkupCharacters", 4, [](DiagnosticsLog& l) { l << "<a> 'b' \"c\"[end-entry]"; },
                  "<a> 'b' \"c\"\n", {Line(4, "&lt;a&gt; &apos;b&apos; &quot;c&quot;")}},
        EntryCase{"MarkerAloneWithoutEntry", 4, [](DiagnosticsLog& l) { l << "[end-entry]"; }, "\n", {Line(4, "")}},
        EntryCase{"NumberOpensLevelFourLine", 4,
                  [](DiagnosticsLog& l) { l << 5 << "ERROR: bad" << "[end-entry]"; }, "5bad\n",
                  {Line(4, "5"), Line(1, "bad")}},
        EntryCase{"NumbersAndWidth", 4,
                  [](DiagnosticsLog& l) {
                      // The width of 4 applies to the next value alone: 3 is printed as three
                      // blanks and a 3, and 123456789.0 follows directly as 1.23457e+08, rounded
                      // to six digits.
                      l << "DEBUG: " << 0.1 << " " << 1e-7 << " " << std::int64_t{1} << std::setw(4) << 3 << 123456789.0
                        << "[end-entry]";
                  },
                  "0.1 1e-07 1   31.23457e+08\n", {Line(4, "0.1 1e-07 1   31.23457e+08")}},
        EntryCase{"SkipClosesWrittenEntry", 4,
                  [](DiagnosticsLog& l) { l << "INFO: waiting for x" << "SKIP: \nmenu\n" << "[end-entry]"; },
                  "waiting for x\nmenu\n\n", {Line(3, "waiting for x")}},
        EntryCase{"CloseWithWrittenEntryOpen", 4, [](DiagnosticsLog& l) { l << "ERROR: open"; }, "open",
                  {Line(1, "open")}},
        EntryCase{"CloseWithSkippedEntryOpen", 1, [](DiagnosticsLog& l) { l << "INFO: open"; }, "open", {}},
        EntryCase{"StringKeepsPrefixOnConsole", 4,
                  [](DiagnosticsLog& l) { l << std::string("INFO: name") << "[end-entry]"; }, "INFO: name\n",
                  {Line(3, "name")}},
        EntryCase{"Latin1IsTranscoded", 4, [](DiagnosticsLog& l) { l << "caf\xe9 \xb4[end-entry]"; },
                  "caf\xe9 \xb4\n", {Line(4, "caf\xc3\xa9 \xc2\xb4")}},
        EntryCase{"Utf8AndControls", 4, [](DiagnosticsLog& l) { l << "caf\xc3\xa9\t\r\x01\x1f!" << "[end-entry]"; },
                  "caf\xc3\xa9\t\r\x01\x1f!\n", {Line(4, "caf\xc3\xa9\t\r  !")}}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// A level-3 line with the text and a time stamp such as 2014-03-03T00:28:53.
bool IsStampLine(const std::string& line, const std::string& text) {
    const std::string head = "\t<line level=\"3\" description= \"" + text;
    if (!line.starts_with(head) || !line.ends_with("\"/>")) return false;
    // The 3 is the length of the closing characters "/> with the quote, so what remains is the
    // time stamp alone.
    const std::string stamp = line.substr(head.size(), line.size() - head.size() - 3);
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (stamp.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A d in the shape stands for one digit, and other characters must match exactly. The cast
        // is needed because std::isdigit is undefined for negative char values.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i]) return false;
    }
    return true;
}

TEST(DiagnosticsLog, HeadAndFinishLines) {
    TempDir dir;
    std::ostringstream console;
    const auto file = dir / "d.xml";
    {
        // Construction and destruction alone must produce a complete file, without an entry or a
        // call of Close.
        DiagnosticsLog log(file.string(), 4, console);
    }
    const auto lines = Lines(ReadFile(file));
    // An assertion that ends the test, because the checks below index up to lines[6].
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    EXPECT_TRUE(IsStampLine(lines[4], "Pluvo start at ")) << lines[4];
    EXPECT_TRUE(IsStampLine(lines[5], "Pluvo finished at ")) << lines[5];
    EXPECT_EQ(lines[6], "</Diag>");
    EXPECT_EQ(console.str(), "");
}

// Runs each test inside its own temporary directory, since the default file name is relative to
// the working directory. That directory belongs to the whole process, so it has to be restored
// after each test.
class InDirectory : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // GoogleTest calls this before the fixture is destroyed, so the working directory is left
    // again before dir_ goes away.
    void TearDown() override { std::filesystem::current_path(previous_); }
    TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(InDirectory, EmptyNameGivesDefaultFileAndReplacesIt) {
    testing_support::WriteFile("Pluvo_Diag.xml", "old content that must go\n");
    std::ostringstream console;
    {
        DiagnosticsLog log("", 4, console);
        EXPECT_EQ(log.FileName(), "Pluvo_Diag.xml");
    }
    const std::string xml = ReadFile("Pluvo_Diag.xml");
    // Finding the old text would mean that the log had appended to the existing file or
    // overwritten it only in part.
    EXPECT_EQ(xml.find("old content"), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</Diag>\n"));
    EXPECT_EQ(console.str(), "");
}

TEST_F(InDirectory, UnwritableNameFallsBackToDefault) {
    std::ostringstream console;
    {
        // The parent directories do not exist in the fresh temporary directory, so opening this
        // name fails and the default takes over.
        DiagnosticsLog log("no/such/dir/d.xml", 4, console);
        EXPECT_EQ(log.FileName(), "Pluvo_Diag.xml");
    }
    EXPECT_EQ(console.str(),
              "\n ----- Warning -----\n error opening diagnostics output file no/such/dir/d.xml\n"
              "\nusing default name Pluvo_Diag.xml in actual working directory\n -------------------\n\n\n");
    EXPECT_TRUE(ReadFile("Pluvo_Diag.xml").ends_with("</Diag>\n"));
}

TEST_F(InDirectory, BothNamesUnwritableThrows320) {
    std::filesystem::create_directory("Pluvo_Diag.xml");  // a directory cannot be opened as a file, even by root
    std::ostringstream console;
    try {
        DiagnosticsLog log("no/such/dir/d.xml", 4, console);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 320);
    }
    // The constructor tries the given name first, then the default. Only the end of the console
    // text is compared, as the message about the second failure has to come last.
    EXPECT_TRUE(console.str().ends_with("Error opening diagnostics output file Pluvo_Diag.xml\n")) << console.str();
}

}  // namespace
