/*
 * Checks how tracer_ini_class turns the substance section of a symbol file into a table of
 * TracerDefinition, and which error code and message a bad section gives. Read writes such a file
 * around a count line and tracer lines, runs the reader and returns a Reading with copies of all
 * results. Most inputs are variations of one valid chloride line, edited by Chloride, and the
 * expected fields are edited in step by ChlorideFields and compared as the text from Describe.
 * Accepted lines, refused lines and count forms each have a parameterised suite; cases that need
 * the file name or several readers build the class directly.
 */
#include "control/tracer_ini.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "framework/log_capture.h"

using testing_support::WriteFile;

namespace {

// The start values of -1 are no valid results, so an error or count that was never written differs
// from a successful 0.
struct Reading {
    int error = -1;
    int count = -1;
    bool handedOut = false;               // the two out-parameters were written
    std::vector<TracerDefinition> table;  // copy of what was handed out
    std::string console;
};

// Reads a symbol file whose substance section holds this count line and these tracer lines.
Reading Read(const std::string& countLine, const std::string& tracerLines) {
    // The capture supplies both the directory for the symbol file and the log whose console text
    // is checked, so it has to outlive the reader built below.
    LogCapture capture;
    const auto file = (capture.dir() / "basin.ctl_0.$$$").string();
    // A section in front makes the reader search for its header, and [other] behind gives a reader
    // that runs past the last tracer a line to meet.
    WriteFile(file, "[model_time]\n1 2\n[substance_transport]\n" + countLine + tracerLines + "[other]\n");
    // Serves as a marker: the span starts on this array, so a changed data pointer shows that the
    // reader assigned the table, even when the new table is empty.
    static const TracerDefinition untouched[1];
    int count = -1;
    std::span<const TracerDefinition> table(untouched);
    Reading r;
    tracer_ini_class tracers(r.error, capture.log(), file, count, table, false, true, "in/", "out/");
    r.handedOut = table.data() != untouched;
    // Count and table have to be written together or not at all. A count of 0 must therefore still
    // replace the marker span, and a refusal must leave both alone.
    EXPECT_EQ(r.handedOut, count != -1);
    r.count = count;
    // The span does not own its elements, so they are copied while the module still holds its
    // data, before ReleaseModule.
    if (r.handedOut) r.table.assign(table.begin(), table.end());
    // Called before the console text is taken, because the expected texts end with the line
    // "deleting module tracer_ini".
    tracers.ReleaseModule();
    r.console = capture.Take();
    return r;
}

// Turns all compared fields into one text, so that a failed comparison shows the whole tracer.
// Streams print six significant digits by default, so 0.1 appears as 0.1 whether it is stored as
// float or double, and flags appear as 0 or 1.
std::string Describe(const TracerDefinition& t) {
    std::ostringstream out;
    out << t.name << " radioactive " << t.radioactive << " half_time " << t.half_time << " evaporating "
        << t.evaporating << " min " << t.min_conc << " max " << t.max_conc << " soil " << t.soilini << " gw "
        << t.gwini << " statcode " << t.statcode << " gridcode " << t.gridcode << " path " << t.path << " statext "
        << t.statext << " gridext " << t.gridext;
    return out.str();
}

// The valid line that the other cases are derived from. It names each key once and gives the
// values different texts, so a value that lands in the wrong field shows up in Describe.
const std::string kChloride =
    "Cl radioactive half_time = 8 d evaporating min_conc = 0.1 max_conc = 5 mg/l soilini = 1.5 gwini = 2.5 "
    "statcode = 1001 gridcode = 11 path = out/ statext = stat gridext = grd\n";
const std::string kChlorideFields =
    "cl_ radioactive 1 half_time 8 evaporating 1 min 0.1 max 5 soil 1.5 gw 2.5 statcode 1001 gridcode 11 "
    "path out/ statext stat gridext grd";

// The chloride line with each (from, to) replaced once.
std::string Chloride(std::initializer_list<std::pair<std::string, std::string>> edits) {
    // Edits run in order on the line as changed so far, and each one touches the first match only.
    // A key can thus be cut from the middle by one edit and added at the end by the next, which
    // looks for "grd" with its line end.
    std::string line = kChloride;
    for (const auto& [from, to] : edits) {
        const std::size_t at = line.find(from);
        // The returned text names the edit that did not match, so a misspelt edit does not pass
        // the unchanged valid line on to the reader.
        if (at == std::string::npos) return "edit '" + from + "' does not apply\n";
        line.replace(at, from.size(), to);
    }
    return line;
}

TEST(TracerDefinitions, ChlorideLineFillsEveryField) {
    const Reading r = Read("1 tracer\n", kChloride);
    ASSERT_EQ(r.error, 0) << r.console;
    ASSERT_EQ(r.count, 1);
    // One tracer gives two entries: index 0 stays a default TracerDefinition and tracers start at
    // index 1, so a tracer number in a message is also its table index.
    ASSERT_EQ(r.table.size(), 2u);
    EXPECT_EQ(Describe(r.table[0]), Describe(TracerDefinition{}));
    EXPECT_EQ(Describe(r.table[1]), kChlorideFields);
    EXPECT_EQ(r.console,
              "reading parameters for tracer 1 ...\ndone.\ndeleting module tracer_ini\n");
}

struct CountCase {
    const char* name;
    std::string countLine;
    int count;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class TracerCount : public testing::TestWithParam<CountCase> {};

TEST_P(TracerCount, ReadAsScanfIntegerWithBase) {
    // Two valid lines follow; only as many as the count are read.
    const Reading r = Read(GetParam().countLine, kChloride + Chloride({{"Cl", "N"}}));
    ASSERT_EQ(r.error, 0) << r.console;
    EXPECT_EQ(r.count, GetParam().count);
    // The extra element is the default entry at index 0. With a count of 0 the table has no
    // elements at all, not even that one; a count of 2 gives 3.
    EXPECT_EQ(r.table.size(), GetParam().count > 0 ? static_cast<std::size_t>(GetParam().count) + 1 : 0u);
}

// The count accepts a base prefix as scanf's %i does: 0x2 gives 2, while 08 stops at the 8 and
// gives 0. A negative count is reported as 0, and the number may stand on a later line with other
// text behind it.
INSTANTIATE_TEST_SUITE_P(
    TracerDefinitions, TracerCount,
    testing::Values(CountCase{"Zero", "0\n", 0}, CountCase{"Negative", "-1\n", 0},
                    // 8 is no octal digit: the count is the 0 before it.
                    CountCase{"EightAfterZeroIsOctalZero", "08\n", 0}, CountCase{"Hexadecimal", "0x2\n", 2},
                    CountCase{"OnLaterLineWithRest", "\n  1 # tracers\n", 1}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* word;
    const char* name;
};

TEST(TracerDefinitions, NameIsFirstThreeCharactersLoweredAndPadded) {
    // Short names are filled with underscores, so N becomes n__, and longer ones are cut, so Cl-36
    // becomes cl-. In the last case the byte C4 lies outside ASCII and must stay as it is while
    // the Z behind it is lowered.
    for (const NameCase c : {NameCase{"N", "n__"}, NameCase{"Cl-36", "cl-"}, NameCase{"CHLORIDE", "chl"},
                             NameCase{"SO4", "so4"}, NameCase{"x\xC4Z", "x\xC4z"}}) {
        const Reading r = Read("1\n", Chloride({{"Cl", c.word}}));
        ASSERT_EQ(r.error, 0) << r.console;
        EXPECT_EQ(r.table.at(1).name, c.name) << c.word;
    }
}

struct AcceptedCase {
    const char* name;
    std::string line;
    std::string fields;  // Describe of tracer 1
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class AcceptedLine : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedLine, Fields) {
    const Reading r = Read("1\n", GetParam().line);
    ASSERT_EQ(r.error, 0) << r.console;
    EXPECT_EQ(Describe(r.table.at(1)), GetParam().fields);
}

std::string ChlorideFields(std::initializer_list<std::pair<std::string, std::string>> edits) {
    std::string fields = kChlorideFields;
    // Assumes that the text to replace is present: find would otherwise return npos, and
    // std::string::replace throws std::out_of_range for that position.
    for (const auto& [from, to] : edits) fields.replace(fields.find(from), from.size(), to);
    return fields;
}

// Each case pairs a changed line with the fields it should give. A tracer that is not radioactive
// keeps -9999 as its half time, also when the line states 8 d. An unreadable max_conc is accepted
// and leaves 0, unlike an unreadable min_conc, which is refused further down. The path of 299
// characters is the longest one accepted; 300 are refused in a test of their own.
INSTANTIATE_TEST_SUITE_P(
    TracerDefinitions, AcceptedLine,
    testing::Values(
        AcceptedCase{"NonRadioactiveNeedsNoHalfTime",
                     Chloride({{"radioactive half_time = 8 d", "non_radioactive"}}),
                     ChlorideFields({{"radioactive 1 half_time 8", "radioactive 0 half_time -9999"}})},
        AcceptedCase{"BothRadioactivityWordsMeanNot", Chloride({{"radioactive", "radioactive non_radioactive"}}),
                     ChlorideFields({{"radioactive 1 half_time 8", "radioactive 0 half_time -9999"}})},
        AcceptedCase{"NonEvaporating", Chloride({{"evaporating", "non_evaporating"}}),
                     ChlorideFields({{"evaporating 1", "evaporating 0"}})},
        AcceptedCase{"HalfTimeFraction", Chloride({{"= 8 d", "= 12.3 d"}}),
                     ChlorideFields({{"half_time 8", "half_time 12.3"}})},
        AcceptedCase{"UnitGramsPerLitre", Chloride({{"5 mg/l", "7 g/l"}}), ChlorideFields({{"max 5", "max 7"}})},
        AcceptedCase{"UnitKilogramsPerKilogram", Chloride({{"5 mg/l", "0.5 kg/kg"}}),
                     ChlorideFields({{"max 5", "max 0.5"}})},
        AcceptedCase{"UnitCapitalKilograms", Chloride({{"5 mg/l", "0.5 Kg/Kg"}}),
                     ChlorideFields({{"max 5", "max 0.5"}})},
        // Nothing behind the number means kg/kg; the value is kept as written in every unit.
        AcceptedCase{"NoUnitAtLineEnd", Chloride({{"max_conc = 5 mg/l ", ""}, {"grd\n", "grd max_conc = 5\n"}}),
                     kChlorideFields},
        AcceptedCase{"UnreadableMaximumKeepsZero", Chloride({{"5 mg/l", "high"}}),
                     ChlorideFields({{"max 5", "max 0"}})},
        // The value follows the first "=" behind the key word, wherever that is: soilini takes max_conc's.
        AcceptedCase{"KeysInAnyOrderValueAfterFirstEquals",
                     "chloride gridext = g path = p/ statext = s gridcode = 2 statcode = 3 gwini = 4 soilini 5 "
                     "max_conc=6 g/l min_conc = 7 non_evaporating half_time = 9 d radioactive\n",
                     "chl radioactive 1 half_time 9 evaporating 0 min 7 max 6 soil 6 gw 4 statcode 3 gridcode 2 "
                     "path p/ statext s gridext g"},
        AcceptedCase{"LongestPath", Chloride({{"out/", std::string(299, 'p')}}),
                     ChlorideFields({{"out/", std::string(299, 'p')}})}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string countLine;
    std::string lines;
    int code;
    std::string message;  // the last console lines
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedSection : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedSection, CodeAndMessage) {
    const RefusalCase& c = GetParam();
    const Reading r = Read(c.countLine, c.lines);
    EXPECT_EQ(r.error, c.code);
    // A refused section must not publish a partly filled table, even when earlier tracers in it
    // were read without error.
    EXPECT_FALSE(r.handedOut);
    // Only the end of the console text is compared, since the progress lines in front depend on
    // how many tracers were begun. The module's closing line belongs to the expected end.
    const std::string expected = c.message + "\ndeleting module tracer_ini\n";
    // Has to stop the test here: with a console text shorter than expected, the unsigned
    // subtraction below would wrap and substr would throw.
    ASSERT_GE(r.console.size(), expected.size()) << r.console;
    EXPECT_EQ(r.console.substr(r.console.size() - expected.size()), expected);
}

// These three helpers build messages that differ in wording and line breaks. This one is for a key
// that is absent among min_conc, max_conc, soilini and gwini.
std::string NeedKeyWord(const std::string& key) {
    return "error reading parameters for tracer 1:\nneed a key word \"" + key + " = xxxx\"";
}
// For a key that is present but has no "=" anywhere behind it; this message stays on one line.
std::string NoEquals(const std::string& key) {
    return "error reading " + key + " for tracer 1: no \"" + key + " =\" found!";
}
// For absent statcode, gridcode, path, statext and gridext, whose message names the key in its
// first line as well.
std::string NeedOutputKey(const std::string& key) {
    return "error reading " + key + " for tracer 1:\nneed a key word \"" + key + " = xxxx\"";
}
// The cases append the word that was read as the unit, so they also check which word the reader
// took.
const std::string kWrongMeasure =
    "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
    "allowed!)\nread here: ";

// Codes follow the kind of refusal: 58 for too many tracers, 17 for an unreadable count, 59 for
// equal names and 56 for a bad tracer line. The cases without "=" move their key to the end of the
// line, because in the middle the reader would take the "=" of the next key. HalfTimeWithoutUnit
// moves its key for a like reason: elsewhere the next word would be read as the unit. In
// NextKeyTakenAsUnit the line reads "max_conc = 5 soilini = 1.5", so soilini becomes the unit.
INSTANTIATE_TEST_SUITE_P(
    TracerDefinitions, RefusedSection,
    testing::Values(
        RefusalCase{"TenTracers", "10\n", "", 58,
                    "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
        RefusalCase{"OctalTwelveIsTen", "012\n", "", 58,
                    "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
        // Read as int, this count would wrap to 1.
        RefusalCase{"CountBeyondInt", "4294967297\n", kChloride, 58,
                    "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
        RefusalCase{"CountNotANumber", "some tracers\n", "", 17,
                    "--> In .\n  Next line in Pluvo control file: \nsome\n"
                    "error in control file,  number of tracers in ; tracer_ininot found!"},
        RefusalCase{"SameNameInOtherCase", "2\n", Chloride({{"Cl", "CHL"}}) + Chloride({{"Cl", "chloride"}}), 59,
                    "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the "
                    "same\nfirst 3 chars (lowercase) in its name (chl <-> chl)\n\n"
                    "--------------------------------------------------\n"},
        RefusalCase{"NoRadioactivityWord", "1\n", Chloride({{"radioactive half_time = 8 d ", ""}}), 56,
                    "error reading parameters for tracer 1:\n need a key word \"radioactive\" or "
                    "\"non_radioactive\"\n(may be, the number of tracers (1) is wrong?\n"},
        // A count above the lines takes the next line, here the next section's header, as tracer 2.
        RefusalCase{"CountAboveLines", "2\n", kChloride, 56,
                    "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
                    "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
        RefusalCase{"RadioactiveWithoutHalfTime", "1\n", Chloride({{"half_time = 8 d ", ""}}), 56,
                    "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
        RefusalCase{"HalfTimeWithoutEquals", "1\n",
                    Chloride({{"half_time = 8 d ", ""}, {"grd\n", "grd half_time 8 d\n"}}), 56,
                    NoEquals("half_time")},
        RefusalCase{"HalfTimeNotANumber", "1\n", Chloride({{"= 8 d", "= eight d"}}), 56,
                    "error reading half_time for tracer 1"},
        RefusalCase{"HalfTimeWithoutUnit", "1\n",
                    Chloride({{"half_time = 8 d ", ""}, {"grd\n", "grd half_time = 8\n"}}), 56,
                    "error reading half_time for tracer 1"},
        RefusalCase{"HalfTimeInDays", "1\n", Chloride({{"8 d", "8 days"}}), 56,
                    "error reading half_time for tracer 1: no \"d\" for measure found!"},
        RefusalCase{"HalfTimeZero", "1\n", Chloride({{"8 d", "0 d"}}), 56,
                    "error in half_time for tracer 1: must be greater than 0!"},
        RefusalCase{"HalfTimeNotANumberValue", "1\n", Chloride({{"8 d", "nan d"}}), 56,
                    "error reading half_time for tracer 1"},
        RefusalCase{"NoEvaporationWord", "1\n", Chloride({{"evaporating ", ""}}), 56,
                    "error reading parameters for tracer 1:\n need a key word \"evaporating\" or "
                    "\"non_evaporating\"\n(may be, the number of tracers (1) is wrong?"},
        RefusalCase{"NoMinimum", "1\n", Chloride({{"min_conc = 0.1 ", ""}}), 56, NeedKeyWord("min_conc")},
        RefusalCase{"NoMaximum", "1\n", Chloride({{"max_conc = 5 mg/l ", ""}}), 56, NeedKeyWord("max_conc")},
        RefusalCase{"NoSoilValue", "1\n", Chloride({{"soilini = 1.5 ", ""}}), 56, NeedKeyWord("soilini")},
        RefusalCase{"NoGroundwaterValue", "1\n", Chloride({{"gwini = 2.5 ", ""}}), 56, NeedKeyWord("gwini")},
        RefusalCase{"MinimumWithoutEquals", "1\n", Chloride({{"min_conc = 0.1 ", ""}, {"grd\n", "grd min_conc\n"}}),
                    56, NoEquals("min_conc")},
        RefusalCase{"MaximumWithoutEquals", "1\n",
                    Chloride({{"max_conc = 5 mg/l ", ""}, {"grd\n", "grd max_conc\n"}}), 56, NoEquals("max_conc")},
        RefusalCase{"SoilValueWithoutEquals", "1\n", Chloride({{"soilini = 1.5 ", ""}, {"grd\n", "grd soilini\n"}}),
                    56, NoEquals("soilini")},
        RefusalCase{"GroundwaterValueWithoutEquals", "1\n",
                    Chloride({{"gwini = 2.5 ", ""}, {"grd\n", "grd gwini 2\n"}}), 56, NoEquals("gwini")},
        RefusalCase{"MinimumNotANumber", "1\n", Chloride({{"0.1", "low"}}), 56,
                    "error reading min_conc for tracer 1"},
        RefusalCase{"SoilValueNotANumber", "1\n", Chloride({{"1.5", "wet"}}), 56,
                    "error reading soilini for tracer 1!"},
        RefusalCase{"GroundwaterValueNotANumber", "1\n", Chloride({{"2.5", "deep"}}), 56,
                    "error reading gwini for tracer 1!"},
        RefusalCase{"UnitMolPerLitre", "1\n", Chloride({{"mg/l", "mol/l"}}), 56, kWrongMeasure + "mol/l"},
        RefusalCase{"UnitUpperCase", "1\n", Chloride({{"mg/l", "KG/KG"}}), 56, kWrongMeasure + "KG/KG"},
        // The word behind the number is taken as the unit, even when it is the next key.
        RefusalCase{"NextKeyTakenAsUnit", "1\n", Chloride({{"5 mg/l", "5"}}), 56, kWrongMeasure + "soilini"},
        RefusalCase{"NoStatCode", "1\n", Chloride({{"statcode = 1001 ", ""}}), 56, NeedOutputKey("statcode")},
        RefusalCase{"StatCodeWithoutBlank", "1\n", Chloride({{"statcode =", "statcode="}}), 56,
                    NeedOutputKey("statcode")},
        RefusalCase{"NoGridCode", "1\n", Chloride({{"gridcode = 11 ", ""}}), 56, NeedOutputKey("gridcode")},
        RefusalCase{"NoPath", "1\n", Chloride({{"path = out/ ", ""}}), 56, NeedOutputKey("path")},
        RefusalCase{"NoStatExtension", "1\n", Chloride({{"statext = stat ", ""}}), 56, NeedOutputKey("statext")},
        RefusalCase{"NoGridExtension", "1\n", Chloride({{"gridext = grd", ""}}), 56, NeedOutputKey("gridext")},
        RefusalCase{"GridCodeNotANumber", "1\n", Chloride({{"= 11", "= often"}}), 56,
                    "error reading gridcode for tracer 1!"},
        RefusalCase{"GridExtensionWithoutWord", "1\n", Chloride({{"gridext = grd", "gridext ="}}), 56,
                    "error reading gridext for tracer 1!"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(TracerDefinitions, RefusedTracerStopsTheReading) {
    // The third line would be refused too, but is not read.
    const Reading r = Read("3\n", kChloride + Chloride({{"Cl", "Br"}, {"0.1", "x"}}) + "bad\n");
    EXPECT_EQ(r.error, 56);
    EXPECT_EQ(r.console.find("tracer 3"), std::string::npos) << r.console;
    // Matching both lines as one text shows that the error follows directly on the start of tracer
    // 2, with nothing logged in between.
    EXPECT_NE(r.console.find("reading parameters for tracer 2 ...\nerror reading min_conc for tracer 2\n"),
              std::string::npos)
        << r.console;
}

// Stands apart from the table of refusals because its message contains the display name of the
// symbol file, which is known only once the capture directory exists.
TEST(TracerDefinitions, PathLongerThanItsLimitIsRefused) {
    LogCapture capture;
    const auto file = (capture.dir() / "basin.ctl_0.$$$").string();
    // One character more than the longest accepted path. The tracer line is also the last line of
    // the file, with no section behind it.
    WriteFile(file, "[substance_transport]\n1\n" + Chloride({{"out/", std::string(300, 'p')}}));
    int error = -1;
    int count = -1;
    std::span<const TracerDefinition> table;
    tracer_ini_class tracers(error, capture.log(), file, count, table, false, false, "", "");
    EXPECT_EQ(error, 56);
    EXPECT_EQ(count, -1);
    EXPECT_NE(capture.Take().find("error reading path for tracer 1 in " + control_file::DisplayName(file) + ": more than 299 characters\n"),
              std::string::npos);
}

TEST(TracerDefinitions, SectionAndFileMustExist) {
    LogCapture capture;
    const auto file = (capture.dir() / "basin.ctl_0.$$$").string();
    int error = -1;
    int count = -1;
    std::span<const TracerDefinition> table;
    {
        tracer_ini_class tracers(error, capture.log(), file, count, table, false, false, "", "");
        EXPECT_EQ(error, 28);
        // The file has not been written yet, so opening it fails. The exact match also means that
        // nothing else is logged before the reader is destroyed.
        EXPECT_EQ(capture.Take(), "error opening " + control_file::DisplayName(file) + "\n");
    }
    // The header only begins like the wanted one. The 0 below it would be a valid count, so a
    // search that compared just the start of the name would succeed instead of giving 17.
    WriteFile(file, "[model_time]\n1\n[substance_transport_x]\n0\n");
    tracer_ini_class tracers(error, capture.log(), file, count, table, false, false, "", "");
    EXPECT_EQ(error, 17);
    // Holds just the second reader's message, so the first Take must have emptied the capture and
    // the first reader's destruction must have logged nothing.
    EXPECT_EQ(capture.Take(), "error in control file, [substance_transport]; (EOF)not found!\n");
    EXPECT_EQ(count, -1);
}

}  // namespace
