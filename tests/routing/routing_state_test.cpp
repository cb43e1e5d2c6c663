// The routing section of the storage content file: writing it at the end of
// a run, reading it back into a fresh model, and the checks of the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// Checks that the state of a routing model survives being written as text and read into another
// model, and that a section which does not fit is refused with an exact code and message. Start
// builds a model from control text and links its runoff and, when given, the river table.
// ReadStorageFile then keeps the file name and, in modes 1 and 3, reads the file; ReleaseModule
// writes the section. A name must therefore be given before the release, or the output goes to
// storage.ftz. The capture object supplies both the directory of the file and the text of the
// messages.
const std::string kPassing = " =0 =10 =5 =20 =50 =30 =15 =0.001 =10 =10\n";
const std::string kSlow = " =2 =10 =5 =20 =1.5 =30 =15 =0.001 =5000 =10\n";
const std::string kNoTracers = " C0 = 0 0 0 0 0 0 0 0 0";

class RoutingState : public RoutingModel {
protected:
    // The trailing slash is needed because directory and file name are joined as plain strings, as
    // the paths in the expected messages show.
    RoutingState() { settings.InitialStateDirectory = capture.dir().path().string() + "/"; }

    void UseOneTracer() {
        // Two records for one tracer: tracers count from 1, so record 0 is only a filler.
        tracers.assign(2, TracerDefinition{});
        tracers[1].half_time = -9999;
        settings.tracerCount = 1;
        // The settings keep a bare pointer into the vector, so it must not grow or be reassigned
        // while a model uses it.
        settings.tracerTable = tracers.data();
    }

    // Built, its runoff linked and initialised, the rivers linked when given.
    std::unique_ptr<abflussmodellklasse> Start(const std::string& control, SubbasinTracerArray& water,
                                               std::vector<RiverflowRecord>* rivers = nullptr) {
        auto model = Build(control);
        // A failed build comes back as null, so that the calling test can stop at its ASSERT_TRUE
        // and print the captured messages.
        if (!model) return model;
        // The runoff has to be linked before InitializeRouting, which fills the inflow history
        // from it: a runoff of 1.5 appears in the file as "1.5 1.5" without a single step. The
        // model works on the caller's array, so the array must outlive it.
        model->SetTotalRunoff(&water);
        model->InitializeRouting();
        if (rivers) model->SetRiverflowTable(rivers->data());
        model->SetInitialized(1);
        return model;
    }

    std::filesystem::path Stored() const { return capture.dir() / "state.ftz"; }

    std::vector<TracerDefinition> tracers;
    const std::string name = "state.ftz";
};

// One channel of subbasin 1 into TG 3, one tracer, no reservoir.
class SmallState : public RoutingState {
protected:
    SmallState() {
        UseZones({100, 0.2, 0.3, 0.5});
        UseOneTracer();
    }
    std::string Control() const { return Section("TG 3 =100 =1\nOL 1" + kPassing + "[end]\n", "1 1000 30 1\n"); }
    // The first row is the flow, the second the tracer; columns are subbasins counted from 1.
    // Subbasin 1 thus brings a flow of 1.5 and a tracer value of 4, the numbers found again in the
    // expected section.
    SubbasinTracerArray water{{{0, 1.5, 2, 3}, {0, 4, 5, 6}}};
};

// TG 5 with an OL channel of 1, a SUMTRIB of 2 joined with 3 and 4, a
// constant inflow and a reservoir; one tracer and the rivers linked.
class FullState : public RoutingState {
protected:
    FullState() { UseOneTracer(); }
    std::string Control() const {
        return Section("TG 5 =100 =1\nOL 1" + kSlow + "SUMTRIB 2&3&4" + kSlow + "ZL 1 = constant 0.5" + kSlow +
                           "SP 1 file = res.txt V0 = 1000 C0 = 2 0 0 0 0 0 0 0 0\n[end]\n\n"
                           "[abstraction_rule_reservoir_1]\n1\n1e9 0\n\n\n\n",
                       "1 1000 30 3\n");
    }
    // Six records for subbasins 1 to 5, with record 0 unused.
    std::vector<RiverflowRecord> rivers = std::vector<RiverflowRecord>(6);
};

// Per sub-channel its outflows of the sub-intervals 1..S, then qvzuq.
std::vector<std::vector<double>> SubchannelState(const WQTableRecord& w, int S) {
    std::vector<std::vector<double>> rows;
    for (int e = 1; e <= static_cast<int>(w.subchannelCount); ++e) {
        // The range skips element 0 and ends after element S, so S = 3 gives a row of four
        // numbers: three outflows and then qvzuq.
        rows.emplace_back(w.Qaus[e] + 1, w.Qaus[e] + S + 1);
        rows.back().push_back(w.qvzuq[e]);
    }
    return rows;
}

}  // namespace

// The storage file holds the shortest text that reads back to each value.
TEST_F(FullState, ReadIntoAFreshModelRestoresEveryValueAndWritesTheSameBytes) {
    SubbasinTracerArray water{{{0, 1.5, 2, 3, 0.7, 1}, {0, 10, 20, 30, 40, 50}}};
    auto first = Start(Control(), water, &rivers);
    ASSERT_TRUE(first) << capture.Take();
    first->ReadStorageFile(&name, 0);  // keeps the name, reads nothing
    for (int step = 1; step <= 5; ++step) {
        // Sums such as 0.3 + 1/3 (step 2, subbasin 1) have no short decimal form, so a writer that
        // rounded to a fixed few digits would fail the exact comparisons below.
        for (int z = 1; z <= 5; ++z) water[0][static_cast<std::size_t>(z)] = 0.3 * z + 1.0 / (step + z);
        water[1][1] = 10.0 / step;
        first->Step(step, 1, 4, 2021);
        for (std::size_t d = 1; d < first->descriptions.size(); ++d) first->descriptions[d]->UpdateRiverflowTable();
    }
    routingclass& a = *first->descriptions[1];
    // Set by hand, so that the reservoir values checked at the end cannot stem from the set-up of
    // the second model.
    a.reservoirs[1].reservoirState = {1234.56789, 0.123456789};
    // Every sub-channel of the ZL channel differs from what a fresh model sets up.
    for (int e = 1; e <= static_cast<int>(a.wqtab[3].subchannelCount); ++e) a.wqtab[3].Qaus[e][1] = 99;
    const auto keptHistory = first->inflowHistory;
    // Only the OL and SUMTRIB channels are kept for comparison; channel 3, the ZL one, is expected
    // not to be restored.
    const std::vector<std::vector<double>> keptChannels[] = {SubchannelState(a.wqtab[1], 3),
                                                              SubchannelState(a.wqtab[2], 3)};
    // A copy made before the release, since the model works directly on the records in rivers.
    const std::vector<RiverflowRecord> keptRivers = rivers;
    first->ReleaseModule();
    const std::string written = ReadFile(Stored());
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // test.
    ASSERT_EQ(written.rfind("[routing_model]\n5 (routing subbasin with tributaries 1\n", 0), 0u) << written;

    // With zero runoff the fresh model starts from an inflow history of zeros for the tributaries,
    // so the non-zero values found there later must come from the file.
    SubbasinTracerArray calm{{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}};
    std::vector<RiverflowRecord> freshRivers(6);
    auto second = Start(Control(), calm, &freshRivers);
    ASSERT_TRUE(second) << capture.Take();
    routingclass& b = *second->descriptions[1];
    // Taken before the read, to show afterwards that reading left this channel as it was set up.
    const std::vector<std::vector<double>> setUpInflowChannel = SubchannelState(b.wqtab[3], 3);
    second->ReadStorageFile(&name, 1);

    // Slots 1 to 4 are the tributaries named in the control text. Slot 5 would be the receiving
    // subbasin itself and is left out; slot 6 lies beyond the five subbasins.
    for (int slot : {1, 2, 3, 4, 6}) {
        for (int t = 0; t <= 1; ++t) {
            const std::vector<double>& original = keptHistory[t][slot];
            const std::vector<double>& restored = second->inflowHistory[t][slot];
            ASSERT_EQ(restored.size(), original.size()) << slot;
            // Exact equality is intended: the shortest text that reads back to a double loses no
            // bit. The values start at index 1.
            for (std::size_t k = 1; k < original.size(); ++k) EXPECT_EQ(restored[k], original[k]);
        }
    }
    for (int c = 1; c <= 2; ++c) {
        const auto restored = SubchannelState(b.wqtab[c], 3);
        const auto& original = keptChannels[c - 1];
        ASSERT_EQ(restored.size(), original.size());
        for (std::size_t e = 0; e < original.size(); ++e) {
            for (std::size_t k = 0; k < original[e].size(); ++k) EXPECT_EQ(restored[e][k], original[e][k]);
        }
    }
    // The inflow channel's own state is not in the file.
    EXPECT_EQ(SubchannelState(b.wqtab[3], 3), setUpInflowChannel);
    // Only the tributaries 1 to 4 are compared, not the record of the receiving subbasin 5.
    for (int z = 1; z <= 4; ++z) {
        for (int t = 0; t <= 1; ++t) EXPECT_EQ(freshRivers[z].flow_mm[t], keptRivers[z].flow_mm[t]);
        EXPECT_EQ(freshRivers[z].flowm3s, keptRivers[z].flowm3s);
        EXPECT_EQ(freshRivers[z].speed, keptRivers[z].speed);
    }
    EXPECT_EQ(b.reservoirs[1].reservoirState[0], 1234.56789);
    EXPECT_EQ(b.reservoirs[1].reservoirState[1], 0.123456789);

    second->ReleaseModule();
    // Both models use the same file name, which is why the first text was loaded into a string
    // before this release.
    EXPECT_EQ(ReadFile(Stored()), written);
}


TEST_F(SmallState, SectionOfAChannelWithAndWithoutTheRivers) {
    // No step is run, so these are the values of the set-up: the flow 1.5 and the tracer 4 of
    // subbasin 1, and the 1.5 that leaves its single sub-channel. The labels count too, as the
    // whole text is compared byte for byte.
    const std::string head =
        "[routing_model]\n3 (routing subbasin with tributaries 1\n"
        "0 1 (tracer/flow index and tributary subbasin)\n1.5 1.5 \n"
        "1 1 (tracer/flow index and tributary subbasin)\n4 4 \n"
        "1.5  (wqtab[local tributary 1].Qaus[subchannel 1][1..1])\n"
        "0 (wqtab[local tributary 1].qvzuq[subchannel 1])\n";
    const std::string riverLines =
        "1.5 4 (riverflow_table[1].flow_mm[2])\n4.25 0.75 (riverflow_table[1].flowm3s/speed\n";
    const std::string tail = "0 (number of reservoirs)\n\n\n\n";
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked);
        std::vector<RiverflowRecord> rivers(4);
        auto model = Start(Control(), water, linked ? &rivers : nullptr);
        ASSERT_TRUE(model) << capture.Take();
        // Changed after the table was linked, yet expected in the file: the writer looks up the
        // records at the release and not at the linking.
        rivers[1].flowm3s = 4.25;
        rivers[1].speed = 0.75;
        model->ReadStorageFile(&name, 0);
        model->ReleaseModule();
        EXPECT_EQ(ReadFile(Stored()), head + (linked ? riverLines : "") + tail);
    }
}

TEST_F(SmallState, WithoutANameOrInModesZeroTwoAndFourNothingIsReadButTheSectionIsWritten) {
    struct Case {
        const std::string* fileName;
        int mode;
        const char* written;
    };
    // The null name comes with mode 1, which would otherwise read, so it shows that the missing
    // name alone prevents reading. The other cases have a name and differ only in the mode; there
    // the name still decides where the section is written.
    const Case cases[] = {{nullptr, 1, "storage.ftz"}, {&name, 0, "state.ftz"}, {&name, 2, "state.ftz"},
                          {&name, 4, "state.ftz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A file that would fail the check if it were read.
        WriteFile(Stored(), "[routing_model]\n99 (routing subbasin with tributaries\n");
        // Removes what an earlier test case may have left, so that a storage.ftz found below was
        // written by this model.
        std::filesystem::remove(capture.dir() / "storage.ftz");
        auto model = Start(Control(), water);
        ASSERT_TRUE(model) << capture.Take();
        EXPECT_NO_THROW(model->ReadStorageFile(c.fileName, c.mode)) << capture.Take();
        model->ReleaseModule();
        // The prepared file begins with 99, so finding 3 here also proves that it was replaced.
        EXPECT_EQ(ReadFile(capture.dir() / c.written).rfind("[routing_model]\n3 (routing subbasin", 0), 0u);
    }
}

TEST_F(SmallState, ASectionThatDoesNotFitTheRunOrEndsEarlyFails) {
    auto model = Start(Control(), water);
    ASSERT_TRUE(model) << capture.Take();
    model->ReadStorageFile(&name, 0);
    model->ReleaseModule();
    const std::string good = ReadFile(Stored());
    const std::string path = Stored().string();
    // Replaces the first match only. If the pattern is absent, find returns npos and replace
    // throws std::out_of_range, so a change of the file format cannot silently leave a case with
    // the good text.
    const auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string file;
        int code;
        std::string message;
    };
    // The position in a message counts blocks, and a header shares its number with the values
    // after it: 1 subbasin code, 2 flow history, 3 tracer history, 4 outflows, 5 qvzuq, 6
    // reservoirs. No rivers are linked here, so no river block comes before the reservoirs.
    const Case cases[] = {
        {"no section", "[unsatzon_model]\n3 (number of subasins)\n", 71,
         "error looking for the section routing_model in " + path},
        {"subbasin code", changed("3 (routing", "4 (routing"), 71,
         "error reading subbasin code in file " + path + " (position 1)"},
        {"tributary index", changed("0 1 (tracer", "0 2 (tracer"), 71,
         "error reading tributary index in file " + path + " (position 2)"},
        {"tracer index", changed("1 1 (tracer", "2 1 (tracer"), 71,
         "error reading tracer code in file " + path + " (position 3)"},
        {"reservoir count", changed("0 (number of reservoirs)", "1 (number of reservoirs)"), 71,
         "error reading reservoir code in file " + path + " (position 6)"},
        {"cut after a header", good.substr(0, good.find("4 4 \n")), 71,
         "error reading a number in file " + path + " (position 3)"},
        {"a word for a value", changed("0 (wqtab", "x (wqtab"), 71,
         "error reading a number in file " + path + " (position 5)"},
        {"cut before the reservoirs", good.substr(0, good.find("0 (number")), 71,
         "error reading a number in file " + path + " (position 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each case, because a late error such as the one at position 6 is met
        // only after earlier blocks have been read.
        auto fresh = Start(Control(), water);
        ASSERT_TRUE(fresh) << capture.Take();
        WriteFile(Stored(), c.file);
        // Empties the buffer, so that the exact comparison below sees the reader's message alone.
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { fresh->ReadStorageFile(&name, 1); }), c.code);
        EXPECT_EQ(capture.Take(), c.message + "\n");
    }
    // A missing file.
    std::filesystem::remove(Stored());
    auto fresh = Start(Control(), water);
    capture.Take();
    // Mode 3 reads as mode 1 does. A file that cannot be opened gives 64, apart from the 71 of a
    // bad content.
    EXPECT_EQ(ThrownCode([&] { fresh->ReadStorageFile(&name, 3); }), 64);
    EXPECT_EQ(capture.Take(), "error opening storage content file " + path + "\n");
}

TEST_F(SmallState, AFileThatCannotBeCreatedIsAWarning) {
    const std::string missing = capture.dir().path().string() + "/missing/";
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        auto model = Start(Control(), water);
        ASSERT_TRUE(model) << capture.Take();
        // Opening a file for writing does not create its directory, so this path makes the
        // creation fail. It is set after the build and so affects only the writing.
        model->DefaultOutputDirectory = missing;
        if (named) model->ReadStorageFile(&name, 0);
        capture.Take();
        EXPECT_NO_THROW(model->ReleaseModule());
        const std::string text = capture.Take();
        // The accent is the single byte B4, not a UTF-8 sequence. The escape ends at the "t"
        // because that is no hex digit; a letter from a to f in its place would be taken into the
        // escape.
        const std::string expected =
            named ? "couldn\xB4t open file \"" + missing + "state.ftz\" \n(model version doesn\xB4t support this "
                    "feature or write access error)"
                  : "couldn\xB4t open file " + missing + "storage.ftz \n(no filename was given or model version "
                    "\ndoesn\xB4t support this feature or the current user has no write access)";
        // Searches for the warning within the text, as the release may print other lines around
        // it.
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

TEST_F(RoutingState, TheMismatchReportEndsWith72) {
    auto model = Build(Section("TG 3 =100 =1\n[end]\n"));
    ASSERT_TRUE(model) << capture.Take();
    capture.Take();
    // The two values have different types, int and double, and must appear as 2 and 2.5 without
    // padding digits.
    EXPECT_EQ(ThrownCode([&] { model->ReportStorageMismatch("s.ftz", 2, 2.5); }), 72);
    EXPECT_EQ(capture.Take(),
              "error in storage file content reading s.ftz:\nvalue in actual control is:   2\nbut value in storage file "
              "is: 2.5\nPluvo throws...\n");
}
