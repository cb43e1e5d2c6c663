/*
 * Starts the program in a temporary directory with RunPluvo and checks its exit status, console
 * output and diagnostics XML against each other. The runs cover usage errors, runs without a
 * model, the level filter, unusable diagnostics paths and repeated options. The last test calls
 * ParseCommandLine directly in this process and checks the option positions, which the runs don't
 * show.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::RunPluvo;
using testing_support::TempDir;

namespace {

// The exit status of xmllint is the result and its output is thrown away. The path stands in
// single quotes, so it must not contain one itself.
bool XmlIsWellFormed(const std::filesystem::path& file) {
    const std::string command = "xmllint --noout '" + file.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++count;
    return count;
}

TEST(ProgramEntry, NoArgumentEndsInUsageErrorWithCode2) {
    TempDir dir;
    const auto result = RunPluvo({}, dir.path());
    EXPECT_EQ(result.exitStatus, 2);
    const std::string& out = result.output;
    const std::vector<std::string> inOrder{
        std::string(76, '-') + "\n",
        "Pluvo-Zet (OpenMP) \n",
        "64-bit Version on Linux \n",
        "Version: Pluvo-Zet 0.1, last change: Date: 2026-12-27 , compiled at ",
        std::string(75, '-') + "\n",
        "file zevirevo.cpp, compiled at ",
        "\nusage: pluvovcz <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n",
        "exceptions in ModellApplication::init() caught!\n",
        "Execption 2 caught at top level!\n",
        "Program aborted with exit code 2\n",
    };
    // Each search starts behind the previous hit, so the pieces must come in this order, with
    // other text allowed between them. That is how the varying build times are skipped.
    std::size_t pos = 0;
    for (const auto& piece : inOrder) {
        const auto found = out.find(piece, pos);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << out;
        pos = found + piece.size();
    }
    EXPECT_EQ(out.find("exitcode"), std::string::npos);
    const auto xml = dir / "Pluvo_Diag.xml";
    const std::string text = ReadFile(xml);
    EXPECT_NE(text.find("\t<line level=\"0\" description= \"Execption 2 caught at top level!\"/>\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("</Diag>\n"));
    if (HaveXmllint()) {
        EXPECT_TRUE(XmlIsWellFormed(xml));
    }
}

TEST(ProgramEntry, OnlyOptionsRunNoModel) {
    TempDir dir;
    const auto result = RunPluvo({"-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("exitcode 0\no.k.\n\nthe end.\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("file zevirevo.cpp"), std::string::npos);
    const std::string xml = ReadFile(dir / "d.xml");
    EXPECT_NE(xml.find("\t<line level=\"4\" description= \"--\"/>\n\t<line level=\"4\" description= \"Pluvo-Zet (OpenMP) \"/>"),
              std::string::npos);
    // In the XML a line break of the console text becomes a semicolon, so the blank line after
    // o.k. shows as two.
    EXPECT_NE(xml.find("\t<line level=\"4\" description= \"exitcode 0\"/>\n"
                       "\t<line level=\"4\" description= \"o.k.;;the end.\"/>\n"
                       "\t<line level=\"3\" description= \"Pluvo finished at "),
              std::string::npos)
        << xml;
    EXPECT_TRUE(xml.ends_with("</Diag>\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Pluvo_Diag.xml"));
    if (HaveXmllint()) {
        EXPECT_TRUE(XmlIsWellFormed(dir / "d.xml"));
    }
}

TEST(ProgramEntry, FatalLevelKeepsOnlyFatalEntriesInFile) {
    TempDir dir;
    const auto result = RunPluvo({"-diaglevel:FATAL", "missing.ctl"}, dir.path());
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.output.find("Pluvo-Zet (OpenMP)"), std::string::npos);
    const std::string xml = ReadFile(dir / "Pluvo_Diag.xml");
    const std::size_t lines = Count(xml, "<line level=");
    EXPECT_GE(lines, 4u) << xml;
    // Two level 3 entries reach the file even at FATAL, and the rest must be level 0. With at
    // least 4 entries in total, two or more are fatal.
    EXPECT_EQ(Count(xml, "<line level=\"3\" description= \"Pluvo "), 2u) << xml;
    EXPECT_EQ(Count(xml, "<line level=\"0\""), lines - 2) << xml;
    EXPECT_NE(xml.find("caught at top level!"), std::string::npos);
    EXPECT_EQ(xml.find("Pluvo-Zet (OpenMP)"), std::string::npos);
}

TEST(ProgramEntry, DiagnosticsFileFallbacks) {
    TempDir dir;
    auto result = RunPluvo({"-diagfile:no/such/dir/d.xml"}, dir.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("using default name Pluvo_Diag.xml"), std::string::npos);
    EXPECT_TRUE(ReadFile(dir / "Pluvo_Diag.xml").ends_with("</Diag>\n"));

    std::filesystem::remove(dir / "Pluvo_Diag.xml");
    // A directory under the default name makes the fallback fail as well.
    std::filesystem::create_directory(dir / "Pluvo_Diag.xml");
    result = RunPluvo({"-diagfile:no/such/dir/d.xml"}, dir.path());
    // An exit status keeps only the low eight bits: 320 - 256 = 64.
    EXPECT_EQ(result.exitStatus, 320 & 0xFF);
    EXPECT_NE(result.output.find("Error opening diagnostics output file Pluvo_Diag.xml"), std::string::npos);
}

TEST(ProgramEntry, EarlierRepeatedOptionIsTakenAsControlFile) {
    TempDir dir;
    // The last -diagfile wins. The first one is then taken as a control file, and the run fails on
    // it before it gets to real.ctl.
    const auto result = RunPluvo({"-diagfile:a.xml", "-diagfile:b.xml", "real.ctl"}, dir.path());
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.xml"));
    const std::string xml = ReadFile(dir / "b.xml");
    EXPECT_NE(xml.find("-diagfile:a.xml"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("real.ctl"), std::string::npos) << xml;
}

// Positions are indexes into argv, where 0 is the program name and so can stand for an absent
// option. An empty file with position 1 is thus an option given without a value.
struct LevelCase {
    std::vector<std::string> arguments;
    int level;
    int levelPosition;
    std::string file;
    int filePosition;
};

TEST(ProgramEntry, CommandLineOptions) {
    // Unknown or empty levels give 4, as with no option, yet still record a position. Upper case
    // is accepted in the level but not in the option name. For FATAL, x.ctl, info the last option
    // counts: level 3 at position 3.
    const std::vector<LevelCase> cases{
        {{}, 4, 0, "", 0},
        {{"-diaglevel:warning"}, 2, 1, "", 0},
        {{"-diaglevel:Info"}, 3, 1, "", 0},
        {{"-diaglevel:FATAL"}, 0, 1, "", 0},
        {{"-diaglevel:error"}, 1, 1, "", 0},
        {{"-diaglevel:debug"}, 4, 1, "", 0},
        {{"-diaglevel:verbose"}, 4, 1, "", 0},
        {{"-diaglevel:"}, 4, 1, "", 0},
        {{"-DIAGLEVEL:FATAL"}, 4, 0, "", 0},
        {{"-diaglevel:FATAL", "x.ctl", "-diaglevel:info"}, 3, 3, "", 0},
        {{"-diagfile:a.xml", "-diagfile:b.xml", "c.ctl"}, 4, 0, "b.xml", 2},
        {{"-diagfile:"}, 4, 0, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage{"pluvovcz"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        // The pointers refer to the strings in storage, so it must be complete first; adding to it
        // later could move them.
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(line.diagLevel, c.level) << label;
        EXPECT_EQ(line.diagLevelPosition, c.levelPosition) << label;
        EXPECT_EQ(line.diagFile, c.file) << label;
        EXPECT_EQ(line.diagFilePosition, c.filePosition) << label;
    }
}

}  // namespace
