// The routing model's section: its head, the two passes over the routing
// descriptions, the network arrays, the lake settings and the failures.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

TEST_F(RoutingModel, SwitchedOffReadsTwoLinesAndHandsOutNothing) {
    for (const char* value : {"0", "-1"}) {
        SCOPED_TRACE(value);
        auto model = Build(std::string("[routing_model]\n") + value + " switch\n60\nno line 3 here\n");
        ASSERT_EQ(error, 0) << capture.Take();
        EXPECT_EQ(model->IsEnabled(), 0);
        EXPECT_TRUE(model->descriptions.empty());
        EXPECT_FALSE(model->controlFile);
        EXPECT_EQ(model->GetMaxIrrigation(), nullptr);
        EXPECT_EQ(model->GetMaxIrrigationFromReservoirs(), nullptr);
        EXPECT_EQ(model->GetRoutingTargets(), nullptr);
        EXPECT_EQ(model->GetAbfrel(), nullptr);
        // The call has to be harmless on a module whose arrays were never set up, because a caller
        // may run it without asking IsEnabled first.
        EXPECT_NO_THROW(model->InitializeRouting());
        EXPECT_FALSE(std::filesystem::exists(capture.dir() / "qstat.txt"));
    }
}

// With the default zones, subbasin 1 drains into 2, and 2, 3 and 4 drain into 5, which is the
// outlet. Most expected arrays below have an unused or special element 0, so a subbasin code or
// description number is its own index.
TEST_F(RoutingModel, TwoDescriptionsBuildTheNetwork) {
    auto model = Build(Section(kNetwork));
    ASSERT_EQ(error, 0) << capture.Take();
    // The Take streamed into the assertion above is evaluated only when that assertion fails, so
    // on success the construction log is first fetched here.
    const std::string text = capture.Take();
    // The codes 1, 2, 3 and 4 make four tributaries, but 3&4 share one channel, which leaves three
    // routing channels in two descriptions.
    const char* counts[] = {"number inbetween areas (routings)    : 2\n", "number tributaries  total      (OL)  : 4\n",
                            " - flowing into another at the end   : 2\n", " - flowing into another at the start : 2\n",
                            "so the total of routingchannels is   : 3\n", "number of inflows              (ZL)  : 0\n",
                            "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 0\n",
                            "reading routing description 1\n",          "reading routing description 2\n"};
    // The search resumes at the previous hit, so the lines must appear in this order. Once one is
    // missing, `at` is npos and the lines after it fail too; the first failure is the one to look
    // at.
    std::size_t at = 0;
    for (const char* line : counts) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << text;
    }
    EXPECT_NE(text.find("no LAKE-grid was found in routing_model\nLake modelling is switched off for routing_model.\n"),
              std::string::npos);

    // Two descriptions need three slots, since they are numbered from 1 and slot 0 is not a
    // description.
    ASSERT_EQ(model->descriptions.size(), 3u);
    EXPECT_EQ(model->descriptionCount, 2);
    // Row 0 lists the tributary codes in reading order and has 1 + 2 * 5 = 11 elements, matching
    // the limit of twice the number of subbasins. Row 1 gives the receiving subbasin for each
    // code, with 0 for the outlet 5. Row 2 gives the description that routes into a subbasin: 1
    // for subbasin 2, and 2 for subbasin 5.
    EXPECT_EQ(model->routingTarget[0], (std::vector<int>{0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->routingTarget[1], (std::vector<int>{0, 2, 5, 5, 5, 0}));
    EXPECT_EQ(model->routingTarget[2], (std::vector<int>{0, 0, 1, 0, 0, 2}));
    // Row 0 holds the area fraction of a subbasin together with what drains into it. Subbasin 2
    // gets 0.2 + 0.1, and 5 gets 0.25 + 0.3 + 0.3 + 0.15 = 1. Sums are compared with rounding
    // tolerance, while the headwater 1 keeps its input value exactly.
    EXPECT_DOUBLE_EQ(model->abfrel[0][2], 0.1 + 0.2);
    EXPECT_DOUBLE_EQ(model->abfrel[0][5], 1.0);
    EXPECT_EQ(model->abfrel[0][1], 0.1);
    EXPECT_EQ(model->abfrel[1], (std::vector<double>{1, 1, 1, 1, 1, 1}));
    // Description 2 carries 3 and 4 joined: S = 4, channels 1 (OL 2) and 2 (SUMTRIB 3&4).
    const routingclass& lower = *model->descriptions[2];
    EXPECT_EQ(lower.tgCode, 5);
    EXPECT_EQ(lower.ChannelCount(), 2);
    // Element 0 counts the codes joined after the first, and those codes follow it. 3&4 therefore
    // gives {1, 4}, and an entry that joins nothing gives {0}.
    EXPECT_EQ(lower.wqtab[2].joinedCodes, (std::vector<int>{1, 4}));
    EXPECT_EQ(lower.subIntervalCount, 4);
    EXPECT_DOUBLE_EQ(lower.tgArea, 100);
    EXPECT_EQ(model->maxirrig.size(), 1u);
    // The sizes are one above the counts: 4 sub-intervals give 5 rows, and 5 subbasins give 6
    // values per row.
    EXPECT_EQ(model->subintervalFlow[0].size(), 5u);
    EXPECT_EQ(model->subintervalFlow[0][4].size(), 6u);
    EXPECT_FALSE(model->controlFile);

    // The table files are numbered through across the descriptions, one per channel and not one
    // per tributary: OL 1, OL 2 and the joined 3&4 make three.
    for (const char* name : {"wq_table.001", "wq_table.002", "wq_table.003"}) {
        EXPECT_TRUE(std::filesystem::exists(capture.dir() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(capture.dir() / "wq_table.004"));
    // The file is read before ReleaseModule, so the header must already be on disk once
    // construction ends. Its two 0.3000000 columns differ in origin: subbasin 2 has 0.1 + 0.2,
    // subbasin 3 has its own 0.3.
    const std::string statistic = ReadFile(capture.dir() / "qstat.txt");
    EXPECT_NE(statistic.find("routed discharge [mm per subbasin] "), std::string::npos) << statistic;
    // Header values: the area fractions of row 0 of abfrel.
    EXPECT_NE(statistic.find("--\t--\t--\t--\t0.1000000\t0.3000000\t0.3000000\t0.1500000\t1.0000000\n"),
              std::string::npos)
        << statistic;
    model->ReleaseModule();
}

// The unit comes from the [output_interval] section, not from the routing section. A value such as
// 7 does not stop construction; it just leads to the title for an unknown measure.
TEST_F(RoutingModel, TitleOfTheStatisticFollowsTheDischargeUnit) {
    const std::pair<const char*, const char*> cases[] = {{"0", "routed discharge [mm per subbasin] "},
                                                         {"1", "routed discharge [ m3 per sec ] "},
                                                         {"7", "routed discharge (unknown measure)"}};
    for (const auto& [unit, title] : cases) {
        SCOPED_TRACE(unit);
        auto model = Build(Section(kNetwork, "1 1000 30 4\n", "0\n", unit));
        ASSERT_EQ(error, 0) << capture.Take();
        EXPECT_EQ(model->dischargeUnit, std::stoi(unit));
        EXPECT_NE(ReadFile(capture.dir() / "qstat.txt").find(title), std::string::npos);
        model->ReleaseModule();
    }
}

TEST_F(RoutingModel, GrammarEdges) {
    struct Case {
        const char* what;
        std::string descriptions;
        std::string descriptors;
    };
    // The checks after the loop pick these cases by index, so a new case belongs at the end.
    const Case cases[] = {
        {"blanks around & join nothing", std::string("TG 5 =100 =1\nSUMTRIB 3 & 4") + kChannel + "[end]\n", "0\n"},
        {"nine values take the tenth from the next entry",
         "TG 5 =100 =1\nOL 1 =2 =10 =5 =20 =1.5 =30 =15 =0.001 =5000\nSUMTRIB 3&4 =7 =2 =10 =5 =20 =1.5 =30 =15 "
         "=0.001 =5000\n[end]\n",
         "0\n"},
        {"downstream first", std::string("TG 5 =100 =1\nOL 2") + kChannel + "TG 2 =30 =1\nOL 1" + kChannel + "[end]\n",
         "0\n"},
        {"descriptors", std::string("TG 2 =30 =1\nOL 1") + kChannel + "[end]\n", "2\n1 3\n9 4 rest of the line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = Build(Section(c.descriptions, "1 1000 30 4\n", c.descriptors));
        ASSERT_EQ(error, 0) << capture.Take();
        model->ReleaseModule();
    }
    auto model = Build(Section(cases[0].descriptions));
    // The first pass counts the & even when blanks surround it, so both totals say 1. The second
    // pass joins nothing: code 3 stands alone, and 4 never reaches the tributary list, whose
    // element 2 stays 0.
    EXPECT_EQ(model->tokenTotals[abflussmodellklasse::kJoin], 1);
    EXPECT_EQ(model->descriptions[1]->joinedCount, 1);
    EXPECT_EQ(model->descriptions[1]->wqtab[1].joinedCodes, (std::vector<int>{0}));
    EXPECT_EQ(model->routingTarget[0][2], 0);

    // Build finishes before the assignment destroys the former model, so two modules exist for a
    // moment over the same scratch folder.
    model = Build(Section(cases[1].descriptions));
    // OL 1 has nine values, so the search for its tenth runs on to the next "=", which is the 7 of
    // the SUMTRIB entry. That entry still starts with the same 7 as its own first value, hence the
    // factor exp(-1/7) in channel 2.
    EXPECT_EQ(model->descriptions[1]->wqtab[1].channelArea, 7);
    EXPECT_EQ(model->descriptions[1]->wqtab[2].storageFactorMain, std::exp(-1 / 7.0));

    model = Build(Section(cases[2].descriptions));
    // Build empties the log before it constructs, so this looks at the messages of the
    // downstream-first network alone.
    EXPECT_EQ(capture.Take().find("WARN"), std::string::npos);
    // Fractions add up in reading order. Subbasin 5 is read before 2 has received 1, so it gets
    // 0.25 + 0.2 and not 0.25 + 0.3. To carry the whole upstream area, upstream descriptions must
    // come first.
    EXPECT_DOUBLE_EQ(model->abfrel[0][5], 0.25 + 0.2);

    model = Build(Section(cases[3].descriptions, "1 1000 30 4\n", cases[3].descriptors));
    // The descriptor "1 3" puts column 3 at subbasin 1. Code 9 lies outside the five subbasins and
    // is passed over without an error, as is the text behind its column.
    EXPECT_EQ(model->observedColumn, (std::vector<int>{0, 3, 0, 0, 0, 0}));
}

TEST_F(RoutingModel, InflowsAndTheirCounts) {
    const std::string descriptions = std::string("TG 5 =100 =1\nZL 2 = constant 4.5") + kChannel + "ZL 1 = intern" +
                                     kChannel + "TG 2 =30 =1\nOL 1" + kChannel + "[end]\n";
    auto model = Build(Section(descriptions));
    ASSERT_EQ(error, 0) << capture.Take();
    const routingclass& route = *model->descriptions[1];
    // Inflows are stored in the order they appear, with their own number beside them, so position
    // 1 holds inflow 2. The modes stored are 1 for "constant" and 3 for "intern", and just the
    // constant one has a value, 4.5.
    EXPECT_EQ(route.inflowNumber, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(route.inflowMode, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(route.inflowValue[0], (std::vector<double>{0, 4.5, 0}));
    EXPECT_EQ(route.wqtab[1].channelCode, 2);
    // The file extension is the inflow's number from the control file, not its position in the
    // description.
    EXPECT_TRUE(std::filesystem::exists(capture.dir() / "wq_tabZL.002"));
    EXPECT_TRUE(std::filesystem::exists(capture.dir() / "wq_tabZL.001"));
    EXPECT_EQ(model->inflowHistory[0].size(), 8u);
    model->ReleaseModule();

    // A file name with "AL" in it counts an abstraction.
    Build(Section(std::string("TG 5 =100 =1\nZL 1 = extern ALtdorf.txt 1 5") + kChannel + "[end]\n"));
    // The file is absent from the scratch folder, so opening it fails in the second pass. The
    // counts checked below come from the first pass and are logged before that, which is why they
    // show up in spite of the failure.
    EXPECT_EQ(error, 37);
    const std::string text = capture.Take();
    EXPECT_NE(text.find("number of inflows              (ZL)  : 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("number of abstractions         (AL)  : 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error opening ALtdorf.txt for inflow 1\n"), std::string::npos) << text;
}

TEST_F(RoutingModel, FailuresAndTheirTexts) {
    const std::string tail = "[end]\n";
    // The head "TG 2 =30 =1 " has 12 characters, so the line is 1212 long without its newline. The
    // message repeats the first 1199 of them: the head and 1187 times x.
    const std::string longLine = "TG 2 =30 =1 " + std::string(1200, 'x') + "\n";
    // Eleven codes are ten after the first, above the limit of nine. They also exceed the ten
    // tributaries allowed for five subbasins, so the case fixes that the limit on joined codes is
    // reported first.
    const std::string tooManyJoined = std::string("TG 5 =100 =1\nSUMTRIB 1&2&3&4&1&2&3&4&1&2&3") + kChannel + tail;
    // Three sums of four codes make 12 tributaries, above 2 * 5 = 10, while each sum stays within
    // the limit on joined codes.
    const std::string tooManyTributaries = std::string("TG 5 =100 =1\nSUMTRIB 1&2&3&4") + kChannel +
                                           "SUMTRIB 1&2&3&4" + kChannel + "SUMTRIB 1&2&3&4" + kChannel + tail;
    // A valid description, so that the cases using it can fail only through the head of the
    // section.
    const std::string ok = std::string("TG 2 =30 =1\nOL 1") + kChannel + tail;
    struct Case {
        const char* what;
        std::string control;
        int code;
        std::string message;
    };
    // Code 38 covers four ends of file, told apart by their message. Three of them announce 4, 3
    // or 2 descriptors but put the pairs on a single line, which moves the point where the second
    // run meets the end of the file.
    const Case cases[] = {
        {"end of file after the descriptions", Section(std::string("TG 2 =30 =1\nOL 1") + kChannel), 38,
         "error reading a routing description from control file! (eof reached).\n"},
        {"end of file while skipping", Section("TG 2 =30 =1 OL 1" + std::string(kChannel) + tail, "1 1000 30 4\n",
                                               "4\n1 1 2 2 3 3 4 4\n"),
         38, "error searching the second time for routing descriptions\nthe first run was ok., but not the second\n"},
        {"end of file before the first description",
         Section("TG 2 =30 =1 OL 1" + std::string(kChannel) + tail, "1 1000 30 4\n", "3\n1 1 2 2 3 3\n"), 38,
         "rerror reading routing description \n2nd run, (1st run: o.k.)\n"},
        {"end of file while joining",
         Section("[end]\nTG 2 =30 =1 OL 1" + std::string(kChannel), "1 1000 30 4\n", "2\n1 1 2 2\n"), 38,
         "unexpected end of control file reached reading routing descriptions\n"},
        {"line too long", Section(longLine + "OL 1" + kChannel + tail), 40,
         "string is too long (max. 1200 chars):\n" + longLine.substr(0, 1199) + "\n"},
        {"unknown TG", Section(std::string("TG 9 =30 =1\nOL 1") + kChannel + tail), 41,
         "there is no subbasin with code 9\n"},
        {"unknown OL", Section(std::string("TG 2 =30 =1\nOL 7") + kChannel + tail), 41,
         "there cant be a tributary with code 7 for no subbasin (according to zones)\n\n"},
        {"unknown joined code", Section(std::string("TG 5 =100 =1\nSUMTRIB 3&0") + kChannel + tail), 41,
         "there cant be a tributary with code 0 for no subbasin (according to zones)\n"},
        {"OL equal to TG", Section(std::string("TG 2 =30 =1\nOL 1") + kChannel + "OL 2" + kChannel + tail), 41,
         "subbasin 2: code of tributary 2 (2) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
         "subbasin back into \nthe same subbasin. Use a reservoir instead.\n\n"},
        {"more than nine joined codes", Section(tooManyJoined), 41,
         "routing description 1: SUMTRIB 1 joins more than 9 codes\n"},
        {"more than 2n tributaries", Section(tooManyTributaries), 41,
         "routing description 1 names more than 10 tributaries in all (twice the number of subbasins)\n"},
        {"ZL 4 of three",
         Section(std::string("TG 5 =100 =1\nZL 1 = intern") + kChannel + "ZL 2 = intern" + kChannel + "ZL 4 = intern" +
                 kChannel + tail),
         42, "there is/are only 3 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 4! in "
             "routing_model\n"},
        {"unknown mode", Section(std::string("TG 5 =100 =1\nZL 1 = pumped") + kChannel + tail), 42,
         "the modus \"pumped\" is not supported for inflow 1\n"},
        {"mode word over 19 characters", Section(std::string("TG 5 =100 =1\nZL 1 = constantconstantconst 2") + kChannel + tail), 42,
         "the modus \"constantconstantconst\" is not supported for inflow 1\n"},
        {"line 3 unreadable", Section(ok, "1 1000 many 4\n"), 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
         "control file\n"},
        {"no sub-intervals", Section(ok, "1 1000 30 0\n"), 17,
         "[routing_model]: the number of sub-intervals (line 3, value 4) must be at least 1, not 0\n"},
        {"no table intervals", Section(ok, "1 1000 0 4\n"), 17,
         "[routing_model]: the number of table intervals (line 3, value 3) must be above 0, not 0\n"},
        {"qmin 0", Section(ok, "0 1000 30 4\n"), 17,
         "[routing_model]: the smallest specific discharge (line 3, value 1) must be above 0, not 0\n"},
        {"qmax negative", Section(ok, "1 -5 30 4\n"), 17,
         "[routing_model]: the largest specific discharge (line 3, value 2) must be above 0, not -5\n"},
        {"TG factor 0", Section(std::string("TG 2 =30 =0\nOL 1") + kChannel + tail), 17,
         "routing description 1: the TG factor of subbasin 2 must be above 0, not 0\n"},
        {"value not a number", Section(std::string("TG 2 =30 =1\nOL 1 =2 =ten") + kChannel + tail), 17,
         "routing description 1: channel value 2 of an OL entry is not a number after \"=\"\n"},
        {"descriptor code", Section(ok, "1 1000 30 4\n", "1\nx 3\n"), 17,
         "error reading a subbasin index for column indexing in routing model\n"},
        {"descriptor column", Section(ok, "1 1000 30 4\n", "1\n2 y\n"), 17,
         "error reading a column number for column indexing in routing model\n"},
        {"abstraction mode", Section(std::string("TG 2 =30 =1\nOL 1") + kChannel + "AL 1 = externally)\n" + tail), 44,
         "the modus \"externally\" is not supported for abstraction 1\n"},
        {"reservoir without its file", Section(std::string("TG 2 =30 =1\nSP 1 =4\n") + tail), 35,
         "for reservoir 1: no \"file =\" found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto model = Build(c.control);
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(error, c.code);
        const std::string text = capture.Take();
        // The message must be the very end of the log, letter for letter, so nothing may be
        // written after it. The npos test is needed because npos plus the message length wraps to
        // that length minus 1, which would match a log one character shorter than the message.
        const std::size_t last = text.rfind(c.message);
        EXPECT_TRUE(last != std::string::npos && last + c.message.size() == text.size()) << text;
    }
}

// Lake settings are read when the grid table has an entry named "lake_codes"; without one, as in
// the network test, lake modelling is logged as switched off. The grid is declared before the
// model and so outlives it.
TEST_F(RoutingModel, LakeSettingsOnlyWithALakeGrid) {
    MemoryGridRecord& zonesEntry = table[1];
    MemoryGridRecord& lakes = table[2];
    Grid grid;
    zonesEntry.internalName = "[zone_grid]";
    zonesEntry.data = &grid;
    lakes.internalName = "lake_codes";
    lakes.data = &grid;
    const std::string lakeSection = "[lake_model]\n1 switch\n0.5 evapotranspiration\n2\n3\n1 readgrids\n";
    // The lake section follows the [end] of the routing descriptions, so it must be found by its
    // heading and not by its place within the routing section.
    auto model = Build(Section(kNetwork) + lakeSection);
    ASSERT_EQ(error, 0) << capture.Take();
    EXPECT_EQ(model->lakeSwitch, 1);
    EXPECT_EQ(model->readGrids, 1);
    // The module passes its switch on to the routing descriptions, so both levels have to agree.
    EXPECT_EQ(model->descriptions[1]->lakeSwitch, 1);
    model->ReleaseModule();

    // With a lake grid present, the fifth line of the section is mandatory: leaving out readgrids
    // fails with code 17 instead of falling back to a default.
    Build(Section(kNetwork) + "[lake_model]\n1 switch\n0.5\n2\n3\n");
    EXPECT_EQ(error, 17);
    EXPECT_NE(capture.Take().find("error in control file, readgrids for ; [lake_model]not found!\n"), std::string::npos);
}

TEST_F(RoutingModel, OverlappingMatchesCount) {
    // CountOccurrences needs an object but no network, so a switched-off module is enough.
    auto model = Build("[routing_model]\n0\n60\n");
    // After a hit the search moves on by one character, not by the pattern's length: "SPS" is
    // found in "SPSPS" at 0 and 2, and "&&" in "&&&" at 0 and 1. An empty text, or one shorter
    // than the pattern, gives 0.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"SPSPS", "SPS", 2}, {"ALAL", "AL", 2}, {"&&&", "&&", 2}, {"TG", "SUMTRIB", 0}, {"", "OL", 0}};
    for (const auto& [text, pattern, count] : cases) EXPECT_EQ(model->CountOccurrences(text, pattern), count) << text;
}
