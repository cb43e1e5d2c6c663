/*
 * Runs CompileSymbols on small control texts and checks its three results: the symbol file it
 * leaves, the int it throws and the text a DiagnosticsLog sends to its console stream. Compile
 * packs one such run into a Compiled record, which the parameterised byte comparison and the tests
 * of warnings and error codes then read. The test of a missing control file sets up its own log,
 * because Compile writes the control file before it calls CompileSymbols.
 */
#include "control/symbols.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

struct Compiled {
    std::string symbolFile;   // content of the symbol file, when written
    int code = 0;             // thrown code, 0 when none
    std::string console;
};

Compiled Compile(const std::string& controlText) {
    TempDir dir;
    const auto control = dir / "catchment.ctl";
    WriteFile(control, controlText);
    std::ostringstream console;
    Compiled run;
    {
        // The inner block ends the log's life before console is copied, so text written while the
        // log closes is included, and while dir, which holds d.xml, still exists.
        DiagnosticsLog log((dir / "d.xml").string(), 4, console);
        try {
            const std::string name = CompileSymbols(log, control.string());
            EXPECT_EQ(name, control.string() + "_0.$$$");
            // Must be read here, because the file lies in dir and dir goes out of scope when the
            // helper returns.
            run.symbolFile = ReadFile(name);
        } catch (int code) {
            run.code = code;
        }
    }
    run.console = console.str();
    return run;
}

struct SymbolCase {
    const char* name;
    std::string control;
    std::string expected;
};

class SymbolFile : public testing::TestWithParam<SymbolCase> {};

TEST_P(SymbolFile, MatchesByteForByte) {
    const Compiled run = Compile(GetParam().control);
    ASSERT_EQ(run.code, 0) << run.console;
    EXPECT_EQ(run.symbolFile, GetParam().expected);
}

// Expected texts are complete, so blanks and line ends count. In NestedValue $a is 10 and $b is
// $a//0; the // joins the parts, which gives v 100. In NoSymbols a line that starts with #
// vanishes, while 7# leaves an empty line.
INSTANTIATE_TEST_SUITE_P(
    Preprocessing, SymbolFile,
    testing::Values(
        SymbolCase{"NoSymbols", "[a]\n1 2 # comment\n# whole line\nx//y\n3 #\n7#\nlast", "[a]\n1 2\nxy\n3\n\nlast"},
        SymbolCase{"JoinedPath", "$set $dir = /data/\n$dir//grids/dem.asc\n", "/data/grids/dem.asc\n"},
        SymbolCase{"NestedValue", "$set $a = 10\n$set $b = $a//0\nv $b\n", "v 100\n"},
        SymbolCase{"UsedBeforeDefinition", "x $late\n$set $late = 5\n", "x 5\n"},
        SymbolCase{"SemicolonStays", "$set $v = 4\n$v; $v;x\n", "4; 4;x\n"},
        SymbolCase{"IndentedSetKept", "  $set $i = 2\nv $i\n", "  $set $i = 2\nv 2\n"},
        SymbolCase{"EarlierOfTwoNamesWins", "$set $n = 1\n$set $n = 2\nv $n\n", "v 1\n"},
        SymbolCase{"CommentInSection", "[s]\n1\n# note\n3 # three\n", "[s]\n1\n3\n"},
        SymbolCase{"LongLineReadInPieces", std::string(1199, 'a') + "b\n", std::string(1199, 'a') + "b\n"}),
    [](const testing::TestParamInfo<SymbolCase>& info) { return std::string(info.param.name); });

TEST(Preprocessing, DuplicateValuesWarnedOnceNamingEarlierFirst) {
    // Three pairs share a value, but the count of 1 below allows a warning for abc alone; the
    // pairs with 5 and inf must stay silent.
    const Compiled run = Compile("$set $p = abc\n$set $q = abc\n$set $r = 5\n$set $s = 5\n$set $t = inf\n$set $u = inf\n");
    ASSERT_EQ(run.code, 0);
    const std::string warning = "content of symbol $p is the same as symbol $q, \n (which is: abc).\n";
    EXPECT_NE(run.console.find(warning), std::string::npos) << run.console;
    std::size_t count = 0;
    for (auto pos = run.console.find("content of symbol"); pos != std::string::npos;
         pos = run.console.find("content of symbol", pos + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST(Preprocessing, UndefinedSymbolNamesLine) {
    Compiled run = Compile("[a]\nfile /data/x$y.asc\n");
    EXPECT_EQ(run.code, 17);
    EXPECT_NE(run.console.find("undefined symbol at line 2:\n file /data/x$y.asc\n"), std::string::npos) << run.console;

    // An undefined symbol inside a $set line is reported with the value $c, not with the whole
    // line as above.
    run = Compile("$set $a = 1\n$set $b = $c\n");
    EXPECT_EQ(run.code, 17);
    EXPECT_NE(run.console.find("undefined symbol at line 2:\n$c\n"), std::string::npos) << run.console;
}

TEST(Preprocessing, SelfReferenceEndsWith17) {
    // A value sees only the symbols defined up to its own line, so loops need a self reference.
    for (const char* text : {"$set $a = $a\nv $a\n", "$set $a = x$a\nv $a\n", "$set $a = $a//$a\nv $a\n"}) {
        const Compiled run = Compile(text);
        EXPECT_EQ(run.code, 17) << text;
        EXPECT_NE(run.console.find("does not resolve"), std::string::npos) << run.console;
    }
}

TEST(Preprocessing, UnopenableControlFile) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log((dir / "d.xml").string(), 4, console);
    try {
        CompileSymbols(log, (dir / "missing.ctl").string());
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(console.str().find("error opening " + (dir / "missing.ctl").string()), std::string::npos);
}

}  // namespace
