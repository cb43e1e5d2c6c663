// The soil model's section of the storage content file: writing at the end
// of a run, reading and checking it at the link step of the next.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Carries runoff buffers from one model run to the next through a storage file and checks both
// directions. Build resets the flow times and constructs a module; ConstructAndLink then sets the
// storage mode and kelsqd, which must be in place before InitTracers because the link reads the
// file and compares it with them. FinishModel writes the section at the end of a linked run. The
// tests compare the written text, edit it to provoke refusals and expect code 71 for bad content
// and 64 for a missing file.
class SoilStorage : public SoilFixture {
protected:
    // Each row is a subbasin of its own. The flow-time grid is kept by pointer because Build has
    // to refill it before every construction.
    void SetUp() override {
        MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3});
        times_ = &AddFilled("flow_times", 10);
        settings.InitialStateDirectory = dir.path().string() + "/";
    }
    // The link turns the flow times into zones in place: every run starts from seconds.
    int Build() {
        // Zones are an hour long. The 10 s given here fall into the first, while 3 * 3600 + 1 =
        // 10801 s is one second past the third hour and needs a fourth.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) (*times_)[r][c] = 10;
        (*times_)[1][2] = 3600;
        (*times_)[1][3] = 3 * 3600 + 1;  // subbasin 1: four zones
        return Construct(SectionOptions());
    }
    // Constructs and links the module with the given storage mode for the link.
    int ConstructAndLink(int storageMode) {
        if (const int error = Build(); error != 0) return error;
        soil->storageMode = storageMode;
        // The stored section carries this value for subbasin 1, so a link that reads the file has
        // to find the same 120 in the control data.
        soil->kelsqd[1] = 120;
        WorkingDirectory here(dir.path());
        int error = -1;
        soil->InitTracers(error, 0, {}, &registry, 200);
        return error;
    }
    std::filesystem::path StorageFile() const { return dir / "storage.ftz_0"; }
    // A linked module with runoff in its buffers, written without routing.
    std::string WriteFirstRun() {
        // A nonfatal check, because a fatal one can stand only in a function that returns void and
        // this one returns the text.
        EXPECT_EQ(ConstructAndLink(0), 0) << Console();
        // One third needs sixteen digits to read back exactly, and 2.5e-7 comes out in exponent
        // form, so the two cover both ways of writing a number.
        soil->QDd[0][1] = 1.0 / 3;
        soil->QIi[0][3] = 2.5e-7;
        soil->zoneFZT_QD[0][1][4].sx = 0.123456789;
        soil->zoneFZT_QI[0][1][2].n = 7;
        soil->FinishModel(false);
        return testing_support::ReadFile(StorageFile());
    }
    Grid* times_ = nullptr;
};

TEST_F(SoilStorage, SectionReadIntoAFreshModuleIsWrittenAgainUnchanged) {
    testing_support::WriteFile(StorageFile(), "left by an earlier run\n");
    const std::string first = WriteFirstRun();
    // Searching backwards from position 0 can match only at the very start. The leftover text
    // written above must therefore be gone, not merely pushed down.
    EXPECT_EQ(first.rfind("[unsatzon_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n120 ", 0), 0u) << first;
    EXPECT_NE(first.find("1 4 (zone 1 and maxzeit)\n"), std::string::npos);
    // Every number as the shortest text that reads back to it.
    EXPECT_NE(first.find("\n0.3333333333333333 (QDd[0][1])\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\n2.5e-07 (QIi[0][3])\n"), std::string::npos);
    EXPECT_NE(first.find("0 0.123456789 4 "), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 2), "\n\n");

    // Storage mode 1 makes the link read the section. The module is newly constructed, so the
    // values checked next can only come from the file.
    ASSERT_EQ(ConstructAndLink(1), 0) << Console();
    EXPECT_EQ(soil->QDd[0][1], 1.0 / 3);
    EXPECT_EQ(soil->zoneFZT_QD[0][1][4].sx, 0.123456789);
    soil->FinishModel(false);
    EXPECT_EQ(testing_support::ReadFile(StorageFile()), first);

    // After the routing section the soil appends; without a link nothing is written.
    ASSERT_EQ(ConstructAndLink(0), 0) << Console();
    soil->FinishModel(true);
    const std::string appended = testing_support::ReadFile(StorageFile());
    EXPECT_EQ(appended.rfind(first, 0), 0u);
    // The second header must begin exactly where the old text ended, with nothing lost or inserted
    // between the two sections.
    EXPECT_EQ(appended.find("[unsatzon_model]", 1), first.size());
    ASSERT_EQ(Build(), 0) << Console();
    soil->FinishModel(false);
    EXPECT_EQ(testing_support::ReadFile(StorageFile()), appended);
}

TEST_F(SoilStorage, ModeThreeLeavesTheStoragesEmpty) {
    WriteFirstRun();
    // The file exists and holds nonzero values, so the zeros below show that mode 3 does not load
    // them.
    ASSERT_EQ(ConstructAndLink(3), 0) << Console();
    EXPECT_EQ(soil->QDd[0][1], 0.0);
    EXPECT_EQ(soil->zoneFZT_QD[0][1][4].sx, 0.0);
    soil->FinishModel(false);
}

TEST_F(SoilStorage, AnAbsoluteNameIsUsedUnchanged) {
    const std::string absolute = (dir / "elsewhere.ftz").string();
    // Neither directory exists, so putting one of them in front of the absolute name would keep
    // the file from being opened.
    settings.DefaultOutputDirectory = "no-such-output/";
    settings.InitialStateDirectory = "no-such-state/";
    ASSERT_EQ(ConstructAndLink(0), 0) << Console();
    soil->storageFileName = absolute;
    soil->QDd[0][2] = 4;
    soil->FinishModel(false);
    ASSERT_TRUE(std::filesystem::exists(absolute));
    ASSERT_EQ(Build(), 0) << Console();
    // The name must be set between construction and link, since the link reads the file.
    // ConstructAndLink leaves no gap for that, so its steps are spelled out here.
    soil->storageFileName = absolute;
    soil->storageMode = 1;
    soil->kelsqd[1] = 120;
    int error = -1;
    soil->InitTracers(error, 0, {}, &registry, 200);
    EXPECT_EQ(error, 0) << Console();
    EXPECT_EQ(soil->QDd[0][2], 4.0);
    soil->FinishModel(false);
}

TEST_F(SoilStorage, SectionThatDoesNotFitTheRunFails) {
    struct Case {
        const char* name;
        // Compared with the stored 120 within a tolerance: 120.001 is off by about 8 parts in a
        // million and passes, 120.1 by about 8 in ten thousand and is refused.
        double controlKelsqd;
        std::string from, to;  // edit of the stored file
        int code;
        std::string message;
    };
    // A zone record holds five numbers, and the message counts those read before the first that
    // fails. Cut after two it reports 2; with nan in second place it reports 1.
    const Case cases[] = {
        {"sixth digit", 120.001, "", "", 0, ""},
        {"fourth digit", 120.1, "", "", 71,
         "error in storage file content reading m:\nvalue in actual control is:   120.1\n"
         "but value in storage file is: 120\nPluvo throws..."},
        {"tracer count", 120, "0 (number of tracers)", "1 (number of tracers)", 71,
         "reading number of tracers:\nvalue in actual control is:   0\nbut value in storage file is: 1\n"},
        {"zone count", 120, "1 4 (zone 1", "1 5 (zone 1", 71,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   4\nbut value in storage file is: 5\n"},
        {"subbasin code", 120, "1\t2\t3\t(code)", "1\t2\t4\t(code)", 71, "reading subbasin code:"},
        {"short record", 120, "0 0.123456789 4 0.3333333333333333 1 (zoneFZT_QD", "0 0.123456789 (zoneFZT_QD", 71,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   5\n"
         "but value in storage file is: 2\n"},
        // Not numbers: a buffer that would hold NaN is refused like an unreadable one.
        {"zone record nan", 120, "0 0.123456789 4 0.3333333333333333 1 (zoneFZT_QD",
         "0 nan 4 0.3333333333333333 1 (zoneFZT_QD", 71,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   5\n"
         "but value in storage file is: 1\n"},
        {"kelsqd inf", 120, "120", "inf", 71, "error in storage file content reading m: no number"},
        {"no section", 120, "[unsatzon_model]", "[other]", 71,
         "error locking for the section [unsatzon_model] in "},
    };
    const std::string stored = WriteFirstRun();
    ASSERT_NE(stored.find("0 0.123456789 4 0.3333333333333333 1 (zoneFZT_QD"), std::string::npos) << stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = stored;
        if (!c.from.empty()) {
            // Guards against an edit that no longer matches the format, which would leave the text
            // unchanged. Just the first occurrence is replaced; for "120" that is the kelsqd
            // value.
            ASSERT_NE(text.find(c.from), std::string::npos);
            text.replace(text.find(c.from), c.from.size(), c.to);
        }
        testing_support::WriteFile(StorageFile(), text);
        ASSERT_EQ(Build(), 0) << Console();
        soil->kelsqd[1] = c.controlKelsqd;
        soil->storageMode = 1;
        // Console output adds up over the cases. Searching from this offset keeps a message of an
        // earlier case from counting for the present one.
        const std::size_t before = Console().size();
        {
            WorkingDirectory here(dir.path());
            int error = -1;
            soil->InitTracers(error, 0, {}, &registry, 200);
            EXPECT_EQ(error, c.code) << Console().substr(before);
        }
        if (!c.message.empty()) {
            EXPECT_NE(Console().find(c.message, before), std::string::npos) << Console();
        }
        soil->FinishModel(false);
    }

    std::filesystem::remove(StorageFile());
    EXPECT_EQ(ConstructAndLink(1), 64);
    EXPECT_NE(Console().find("error opening storage content file " + StorageFile().string()),
              std::string::npos);
}

}  // namespace
