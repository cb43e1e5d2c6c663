// The routing of a run: initialisation and spin-up, the channel kernel, the
// step with its irrigation and riverflow table, and the statistic.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// Channel values: storage constants, widths, bankfull depth, roughness,
// slope, length, area; a deep main channel keeps every table row in it.
std::string Channel(const std::string& storageMain, const std::string& length, const std::string& area = "10") {
    // Ten values in the order that BuildWQTable takes them. With a bankfull depth of 50 m no table
    // row spills onto the flood plains, so the flood plain constants in here have no effect on the
    // expected numbers.
    return " =" + storageMain + " =10 =5 =20 =50 =30 =15 =0.001 =" + length + " =" + area + "\n";
}

// A short channel without storage: the inflow of a step leaves in the same step.
const std::string kPassing = Channel("0", "10");

// Three subbasins of 20, 30 and 50 km2.
class RoutingStep : public RoutingModel {
protected:
    // Entry 0 is the catchment area in km2 and the rest are fractions of it by subbasin index, so
    // 0.2 gives subbasin 1 its 20 km2.
    RoutingStep() { UseZones({100, 0.2, 0.3, 0.5}); }

    // Builds, links the runoff of the start and initialises; null on a failure.
    std::unique_ptr<abflussmodellklasse> Start(const std::string& control, std::vector<double> water = {0, 0, 0, 0}) {
        auto model = Build(control);
        // Callers assert on the pointer and print the captured log, so a failed build must come
        // back before the model is used.
        if (!model) return model;
        // A single row is water without tracers. Index 0 belongs to no subbasin, so the values of
        // subbasins 1 to 3 start at index 1.
        runoff.rows = {std::move(water)};
        // The model gets the address of the fixture's array. It has to be linked before
        // InitializeRouting, which fills the channels from it, and later changes to the array
        // reach the next step.
        model->SetTotalRunoff(&runoff);
        model->InitializeRouting();
        return model;
    }

    // Replaces the water row in place, so the link made in Start stays valid and the next Step
    // sees the new values.
    void SetRunoff(std::vector<double> water) { runoff[0] = std::move(water); }

    // Values of the statistic's last line, subbasins 1..3.
    std::vector<double> LastStatisticLine(abflussmodellklasse& model) {
        // The statistic is buffered, so without this flush the file could lack the lines of the
        // latest steps.
        model.FlushBuffers();
        std::istringstream lines(ReadFile(capture.dir() / "qstat.txt"));
        std::string line;
        std::string last;
        while (std::getline(lines, line)) last = line;
        std::istringstream fields(last);
        std::vector<double> values;
        std::string field;
        // Four leading fields are skipped as text because the loop below hands what remains to
        // std::stod.
        for (int f = 0; f < 4 && fields >> field; ++f) {}  // the date
        while (fields >> field) values.push_back(std::stod(field));
        return values;
    }

    SubbasinTracerArray runoff;
};

// Discharge of a depth that falls within one hour: 1.5 mm on 20 km2 are 30000 m3, or 8.33 m3/s.
// The rounded constant makes the result too large by a factor of 1.000000002, which tests with
// tight tolerances have to carry.
double M3s(double mm, double km2) { return mm * km2 * 16.6666667 / 60; }

// The tolerance is a fraction of the expected value, so an expected 0 would demand an exact match.
void ExpectRelative(double actual, double expected, double tolerance) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance);
}

}  // namespace

// Initialisation has to fill storages and delays with the start runoff; otherwise the first step
// would deliver less than the later ones. The same runoff stays in force, so the three steps must
// agree.
TEST_F(RoutingStep, SteadyRunoffReachesTheOutletFromTheFirstStep) {
    // The joined inflow differs from what the buffers start with: a channel without storage.
    const std::string channels[] = {"OL 1" + Channel("3", "4000") + "OL 2" + Channel("2", "9000"),
                                    "SUMTRIB 2&1" + kPassing};
    for (const std::string& tributaries : channels) {
        SCOPED_TRACE(tributaries);
        auto model = Start(Section("TG 3 =100 =1\n" + tributaries + "[end]\n", "1 1000 30 4\n", "0\n", "1"),
                           {0, 1.5, 2.5, 0.7});
        ASSERT_TRUE(model) << capture.Take();
        // By subbasin 8.33 + 20.83 + 9.72 = 38.89 m3/s, which is 1.4 mm over the 100 km2 of the
        // outlet.
        const double expected = M3s(1.5, 20) + M3s(2.5, 30) + M3s(0.7, 50);
        for (int step = 1; step <= 3; ++step) {
            model->Step(step, 1, 4, 2021);
            ExpectRelative(M3s(model->routedFlow[0][3], 100), expected, 1e-12);
            // A tributary without a description of its own passes its runoff.
            EXPECT_EQ(model->routedFlow[0][1], 1.5);
            // With steady flow the four sub-intervals must equal the mean of the step; a wave
            // inside the step would show here even if the mean were right.
            for (int s = 1; s <= 4; ++s) EXPECT_EQ(model->subintervalFlow[0][s][3], model->routedFlow[0][3]);
        }
        const std::vector<double> line = LastStatisticLine(*model);
        ASSERT_EQ(line.size(), 3u);
        // These values were read back from text, hence a much wider tolerance than for the flows
        // in memory.
        EXPECT_NEAR(line[0], M3s(1.5, 20), 1e-4);
        EXPECT_NEAR(line[2], expected, 1e-4);
        model->ReleaseModule();
    }
}

TEST_F(RoutingStep, ADescriptionWithoutEntriesPassesItsOwnRunoff) {
    // The area of 50 km2 is that of subbasin 3 alone. Without channels its own share is 1, so the
    // runoff must come through bit for bit.
    auto model = Start(Section("TG 3 =50 =1\n[end]\n"), {0, 1, 2, 3});
    ASSERT_TRUE(model) << capture.Take();
    model->Step(1, 1, 4, 2021);
    EXPECT_EQ(model->routedFlow[0][3], 3);
    model->ReleaseModule();
}

// The concentrations are not zero but the water is, so a flow-weighted mean would divide 0 by 0.
// The mixing has to give 0 instead.
TEST_F(RoutingStep, JoinedTributariesWithoutWaterCarryNoTracer) {
    std::vector<TracerDefinition> tracers(2);
    // The table is indexed from 1, so one tracer needs two entries. The half-life of -9999 marks a
    // tracer that does not decay.
    tracers[1].half_time = -9999;
    settings.tracerCount = 1;
    settings.tracerTable = tracers.data();
    auto model = Build(Section("TG 3 =100 =1\nSUMTRIB 2&1" + kPassing + "[end]\n"));
    ASSERT_TRUE(model) << capture.Take();
    runoff.rows = {{0, 0, 0, 0}, {0, 10, 20, 40}};
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();
    model->Step(1, 1, 4, 2021);
    // The indices are tracer row, sub-interval and subbasin; subbasin 2 is the first one named in
    // the joined entry.
    EXPECT_EQ(model->subintervalFlow[1][1][2], 0);
    EXPECT_EQ(model->routedFlow[0][3], 0);
    // A NaN born in the joined inflow would travel on to the outlet, and this check would catch it
    // there.
    EXPECT_TRUE(std::isfinite(model->routedFlow[1][3]));
    model->ReleaseModule();
}

TEST_F(RoutingStep, AConstantInflowAddsItsDischargeWhenTheAreasAgree) {
    const std::string network = "TG 3 =50 =1\nZL 1 = constant 1" + kPassing + "[end]\n";
    auto model = Start(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    model->Step(1, 1, 4, 2021);
    EXPECT_NEAR(M3s(model->routedFlow[0][3], 50), 1.000000002, 1e-12);
}

// Four sub-intervals of 8 mm enter in step 1 and leave six later, in sub-intervals 7 to 10. Steps
// 2 and 3 hold two of them each, so both average 2 / 4 * 8 = 4 mm, and steps 1 and 4 stay dry.
TEST_F(RoutingStep, APulseLeavesOneDelayLaterWithItsVolume) {
    // qmin = qmax gives one delay; it is set to 6 of the 4 sub-intervals.
    const std::string network = "TG 3 =100 =1\nOL 1" + Channel("0", "10") + "[end]\n";
    auto model = Build(Section(network, "50 50 2 4\n"));
    ASSERT_TRUE(model) << capture.Take();
    WQTableRecord& channel = model->descriptions[1]->wqtab[1];
    ASSERT_EQ(channel.subchannelCount, 1);
    // The delay is changed before InitializeRouting, so that the initialisation already works with
    // it. The element count must follow: 4 sub-intervals plus a delay of 6, times one sub-channel,
    // is 10.
    std::fill(channel.delay.begin(), channel.delay.end(), 6);
    channel.storageElementCount = 10;
    runoff.rows.assign(1, std::vector<double>(4, 0.0));
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();

    // Subbasin 1 holds 20 of the 70 km2 at the outlet, a share of 2/7. Dividing by it turns the
    // outlet flow back into mm over the tributary.
    const double share = model->descriptions[1]->areaShare[1];
    std::vector<double> leaving;
    for (int step = 1; step <= 4; ++step) {
        SetRunoff({0, step == 1 ? 8.0 : 0.0, 0, 0});
        model->Step(step, 1, 4, 2021);
        leaving.push_back(model->routedFlow[0][3] / share);
    }
    EXPECT_NEAR(leaving[0], 0, 1e-30);
    EXPECT_NEAR(leaving[1], 4, 1e-12);
    EXPECT_NEAR(leaving[2], 4, 1e-12);
    EXPECT_NEAR(leaving[3], 0, 1e-30);
}

// With k = 2.5 h and a step of one hour, c is 0.670. Constant inflow of 3 mm gives 0.989 mm in the
// first step and 1.652 in the second, while the pulse gives 0.989 and then 0.663.
TEST_F(RoutingStep, OneLinearStorageRecedesWithItsConstant) {
    const double k = 2.5;
    const double c = std::exp(-1 / k);
    const std::string network = "TG 2 =50 =1\nOL 1" + Channel("2.5", "10") + "[end]\n";
    struct Case {
        const char* name;
        bool pulse;
    };
    for (const Case& test : {Case{"constant", false}, Case{"pulse", true}}) {
        SCOPED_TRACE(test.name);
        // One sub-interval makes the recursion advance once per step, and the default runoff of 0
        // starts the storage empty, as both formulas assume.
        auto model = Start(Section(network, "1 1000 30 1\n"));
        ASSERT_TRUE(model) << capture.Take();
        const WQTableRecord& channel = model->descriptions[1]->wqtab[1];
        // The formulas hold for a single storage alone. More sub-channels, a delay or a flood
        // plain share would change the curve, so the table is checked first. Row 1 is the slowest,
        // hence its delay stands for the others.
        ASSERT_EQ(channel.subchannelCount, 1);
        ASSERT_EQ(channel.delay[1], 0);
        ASSERT_EQ(*std::max_element(channel.floodShare.begin(), channel.floodShare.end()), 0);
        const double share = model->descriptions[1]->areaShare[1];
        double total = 0;
        for (int n = 1; n <= 60; ++n) {
            SetRunoff({0, test.pulse && n > 1 ? 0.0 : 3.0, 0, 0});
            model->Step(n, 1, 4, 2021);
            const double out = model->routedFlow[0][2] / share;
            total += out;
            const double expected = test.pulse ? (1 - c) * 3 * std::pow(c, n - 1) : 3 * (1 - std::pow(c, n));
            EXPECT_NEAR(out, expected, 1e-12) << n;
        }
        if (test.pulse) {
            // After 60 steps 3 * c^60, about 1e-10 mm, is still in the storage, which the
            // tolerance of 1e-9 covers.
            EXPECT_NEAR(total, 3, 1e-9);
        }
    }
}

// The 7 passes match the slowest channel of each description cut to whole hours: 5 from 5.7, 2
// from 2.2 and 0 from 0.9. Rounding would give 9, and cutting the sum of 8.8 would give 8. At
// least one pass remains when every time is below an hour.
TEST_F(RoutingStep, SpinUpPassesCoverTheSlowestChannels) {
    UseZones({100, 0.2, 0.2, 0.2, 0.2, 0.2});
    const std::string network = "TG 2 =40 =1\nOL 1" + kPassing + "TG 4 =40 =1\nOL 3" + kPassing + "OL 5" + kPassing +
                                "TG 5 =40 =1\nOL 1" + kPassing + "[end]\n";
    struct Case {
        const char* name;
        std::vector<double> travelTimes;  // per channel in description order
        int readGrids;
        int passes;
    };
    const Case cases[] = {{"all below an hour", {0.4, 0.4, 0.4, 0.4}, 0, 1},
                          {"truncated hours", {5.7, 0.3, 2.2, 0.9}, 0, 7},
                          {"readgrids", {5.7, 0.3, 2.2, 0.9}, 1, 7}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto model = Build(Section(network));
        ASSERT_TRUE(model) << capture.Take();
        std::size_t next = 0;
        for (int d = 1; d <= 3; ++d) {
            routingclass& route = *model->descriptions[d];
            // Row 1 belongs to the smallest discharge and so to the longest travel time. The four
            // times fill the channels of three descriptions, which have one, two and one of them.
            for (int c = 1; c <= route.ChannelCount(); ++c) route.wqtab[c].travelTime[1] = test.travelTimes[next++];
        }
        model->readGrids = test.readGrids;
        runoff.rows.assign(1, std::vector<double>(6, 1.0));
        model->SetTotalRunoff(&runoff);
        // Empties the log of the build, so that the text below comes from the initialisation.
        capture.Take();
        model->InitializeRouting();
        // With readGrids set the count is still worked out, but the log must not report any
        // spin-up routing.
        EXPECT_EQ(model->spinUpPasses, test.passes);
        const std::string log = capture.Take();
        const std::string spinUp =
            "routing the initialization discharges (" + std::to_string(test.passes) + " times)" +
            std::string(static_cast<std::size_t>(test.passes), '.') + "\n";
        EXPECT_NE(log.find("checking connection of internal inflows and abstractions\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(spinUp) != std::string::npos, test.readGrids == 0) << log;
        // Searches for the bare beginning of the message, so a report with another count would be
        // noticed too.
        EXPECT_EQ(log.find("routing the initialization") != std::string::npos, test.readGrids == 0) << log;
        model->ReleaseModule();
    }
}

// Calls the pass directly instead of a Step. A spin-up repeats the start runoff, so taking water
// or using up the infiltration in it would spoil the first real step.
TEST_F(RoutingStep, ASpinUpPassTakesNoIrrigationAndTouchesNoRiverRecord) {
    const std::string network = "TG 2 =50 =1\nOL 1" + Channel("3", "4000") + "[end]\n";
    auto model = Start(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    std::vector<ZoneRecord> demand(4);
    for (ZoneRecord& record : demand) record = ZoneRecord{1, 0.5, 1, 0.3, 1};
    std::vector<RiverflowRecord> rivers(4);
    model->SetIrrigationDemand(demand.data());
    model->SetRiverflowTable(rivers.data());
    rivers[1].riverInfiltration = 0.25;
    // The copy is taken after linking, because SetRiverflowTable itself fills in some of the
    // record.
    const RiverflowRecord before = rivers[1];
    model->maxirrig[0].assign(4, 0.0);
    routingclass& route = *model->descriptions[1];
    route.RouteTimeStep(0, 0, 0, 0);
    EXPECT_EQ(model->maxirrig[0], (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(rivers[1].riverInfiltration, before.riverInfiltration);
    EXPECT_EQ(rivers[1].flowm3s, before.flowm3s);
    EXPECT_EQ(demand[1].cellCount, 0.5);
    model->ReleaseModule();
}

// Unit 1 writes m3/s, while 0 and 2 write the routed mm as they are, even with a factor of 0.5.
// The routed flow is read from the model, so the test pins the conversion and not the routing.
TEST_F(RoutingStep, TheTgFactorAndTheUnitDecideTheStatisticValue) {
    struct Case {
        const char* unit;
        double factor;
        bool inM3s;
    };
    const Case cases[] = {{"1", 1, true}, {"1", 0.5, true}, {"2", 1, false}, {"0", 0.5, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.unit) + " " + std::to_string(test.factor));
        std::ostringstream network;
        network << "TG 3 =70 =" << test.factor << "\nOL 1" << kPassing << "[end]\n";
        auto model = Start(Section(network.str(), "1 1000 30 4\n", "0\n", test.unit));
        ASSERT_TRUE(model) << capture.Take();
        SetRunoff({0, 2, 0, 1});
        model->Step(1, 1, 4, 2021);
        const std::vector<double> line = LastStatisticLine(*model);
        ASSERT_EQ(line.size(), 3u);
        const double routed = model->routedFlow[0][3];
        // The factor of 0.5 doubles the discharge of the same routed flow.
        const double expected = test.inM3s ? M3s(routed, 100 * model->abfrel[0][3]) / test.factor : routed;
        EXPECT_NEAR(line[2], expected, 1e-4);
        // The factor belongs to the outlet. The tributary is converted without it, so 2 mm on 20
        // km2 give 11.11 m3/s in both cases with unit 1.
        EXPECT_NEAR(line[0], test.inM3s ? M3s(2, 20) : 2, 1e-4);
        model->ReleaseModule();
    }
}

TEST_F(RoutingStep, RiverRecordsOfTheTributaries) {
    const std::string network = "TG 2 =50 =1\nOL 1" + Channel("0", "10", "20") + "TG 3 =100 =1\nOL 2" +
                                Channel("3", "4000", "50") + "[end]\n";
    auto model = Start(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    std::vector<RiverflowRecord> rivers(4);
    // A preset value shows at the end whether the step left this record alone.
    rivers[3].flowm3s = 7;  // the outlet is nobody's tributary
    model->SetRiverflowTable(rivers.data());
    // Linking stores where each tributary enters: the description, the channel within it and the
    // channel's area. The step then needs no search.
    EXPECT_EQ(rivers[1].descriptionIndex, 1);
    EXPECT_EQ(rivers[2].descriptionIndex, 2);
    EXPECT_EQ(rivers[2].channelIndex, 1);
    EXPECT_EQ(rivers[2].area, 50);

    SetRunoff({0, 1, 2, 3});
    // The infiltration is given as a discharge, 2.22 m3/s here, and is taken from the water that
    // enters the channel.
    rivers[1].riverInfiltration = M3s(0.4, 20);  // 0.4 mm over the channel area
    rivers[1].reserved = 9;
    model->Step(1, 1, 4, 2021);
    for (int z : {1, 2}) {
        SCOPED_TRACE(z);
        const RiverflowRecord& river = rivers[static_cast<std::size_t>(z)];
        EXPECT_EQ(river.flow_mm[0], model->routedFlow[0][static_cast<std::size_t>(z)]);
        EXPECT_DOUBLE_EQ(river.flowm3s, M3s(river.flow_mm[0], river.area));
        // The step uses up the infiltration, so the same amount is not taken again in the next
        // step unless it is set anew.
        EXPECT_EQ(river.riverInfiltration, 0);
        EXPECT_EQ(river.reserved, 0);
        // Subbasin z is the tributary of description z.
        const routingclass& route = *model->descriptions[static_cast<std::size_t>(z)];
        // The speed comes from the table row of the flow shown in the record, looked up in the
        // channel that the tributary feeds.
        EXPECT_EQ(river.speed, route.wqtab[1].velocity[static_cast<std::size_t>(route.FindTableRow(1, river.flow_mm[0]))]);
    }
    // Subbasin 1 shows its runoff, 2 its routed outflow without the infiltration of 0.4 mm.
    EXPECT_EQ(rivers[1].flow_mm[0], 1);
    // 1.2 mm of its own and 0.24 mm from subbasin 1 make 1.44 mm. The tolerance leaves room for
    // the rounded constant in the conversion of the infiltration.
    EXPECT_NEAR(rivers[2].flow_mm[0], 0.6 * 2 + 0.4 * (1 - 0.4), 1e-8);
    EXPECT_EQ(rivers[3].flowm3s, 7);
    EXPECT_EQ(rivers[3].descriptionIndex, 0);
    model->ReleaseModule();
}

TEST_F(RoutingStep, DemandAlongAChainOfThreeSubbasins) {
    // 1 -> 2 -> 3; channels without storage or delay, one sub-interval.
    const std::string network = "TG 2 =50 =1\nOL 1" + kPassing + "TG 3 =100 =1\nOL 2" + kPassing + "[end]\n";
    auto model = Start(Section(network, "1 1000 30 1\n"));
    ASSERT_TRUE(model) << capture.Take();
    // Value sums over weight-area sums: demands of 0.5, 0.2 and 0.4 mm.
    std::vector<ZoneRecord> demand(4);
    // The step replaces the sum in cellCount by the mean, here 1.0 / 2 = 0.5 mm, so the records
    // must be filled again before another step.
    demand[1] = ZoneRecord{0, 1.0, 1, 0.2, 2};
    demand[2] = ZoneRecord{0, 0.2, 2, 0.3, 1};
    demand[3] = ZoneRecord{0, 0.8, 3, 0.5, 2};
    model->SetIrrigationDemand(demand.data());
    SetRunoff({0, 1, 2, 3});
    model->maxirrig[0][3] = 99;  // reset by the step
    model->Step(1, 1, 4, 2021);

    EXPECT_DOUBLE_EQ(demand[1].cellCount, 0.5);
    EXPECT_DOUBLE_EQ(demand[2].cellCount, 0.2);
    EXPECT_DOUBLE_EQ(demand[3].cellCount, 0.4);
    // 2: 0.6 * 2 own + 0.4 * (1 - 0.5) from 1 = 1.4, of which 0.3 / 0.5 * 0.2 is taken.
    // 3: 0.5 * 3 own + 0.5 * 1.28 = 2.14, of which 0.5 / 1 * 0.4 is taken; 2's demand reaches 3.
    EXPECT_NEAR(model->maxirrig[0][1], 1, 1e-12);
    // The 1.4 mm refer to the 50 km2 above the outlet but may irrigate the 30 km2 of subbasin 2
    // alone, hence 2.33 mm.
    EXPECT_NEAR(model->maxirrig[0][2], 0.5 / 0.3 * 1.4, 1e-12);
    // 2.14 mm over 100 km2 are 4.28 mm on subbasin 3's 50 km2. The 0.2 mm taken on 30 km2 upstream
    // count as 0.12 mm more, 4.40 in all.
    EXPECT_NEAR(model->maxirrig[0][3], 2.14 / 0.5 + 0.3 * 0.2 / 0.5, 1e-12);
    EXPECT_NEAR(model->routedFlow[0][2], 1.28, 1e-12);
    EXPECT_NEAR(model->routedFlow[0][3], 1.94, 1e-12);
    // The demand of subbasin 1 lowers what reaches subbasin 2, but its own routed flow still shows
    // the full runoff.
    EXPECT_EQ(model->routedFlow[0][1], 1);

    // Unlinked records: the step leaves the availability alone.
    auto unlinked = Start(Section(network, "1 1000 30 1\n"));
    unlinked->maxirrig[0][2] = 5;
    unlinked->Step(1, 1, 4, 2021);
    EXPECT_EQ(unlinked->maxirrig[0][2], 5);
    model->ReleaseModule();
}

TEST_F(RoutingStep, TracersLeaveAsFlowWeightedMeansAndOnlyRadioactiveOnesDecay) {
    std::vector<TracerDefinition> tracers(3);
    tracers[1].half_time = -9999;
    tracers[2].half_time = 0.5;
    settings.tracerCount = 2;
    settings.tracerTable = tracers.data();
    const std::string network = "TG 3 =100 =1\nOL 1" + Channel("3", "30000") + "OL 2" + kPassing + "[end]\n";
    auto model = Build(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    // Little water in the long channel: its slowest row, whose delay decays.
    runoff.rows = {{0, 0.01, 2, 4}, {0, 10, 20, 40}, {0, 5, 5, 5}};
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();
    model->Step(1, 1, 4, 2021);
    // Shares 0.2, 0.3, 0.5 of the water 1, 2, 4.
    const double mean = (0.2 * 0.01 * 10 + 0.3 * 2 * 20 + 0.5 * 4 * 40) / (0.2 * 0.01 + 0.3 * 2 + 0.5 * 4);
    EXPECT_NEAR(model->routedFlow[1][3], mean, 1e-9);
    EXPECT_NEAR(model->routedFlow[2][3], 5, 1e-9);
    // In the inlet buffer of the long channel the first tracer keeps its value.
    const std::vector<double>& kept = model->inflowHistory[1][1];
    const std::vector<double>& decaying = model->inflowHistory[2][1];
    // Without a delay no water would wait in the buffer, and the checks on decay below would say
    // nothing.
    ASSERT_GT(model->descriptions[1]->wqtab[1].delay[1], 0);
    EXPECT_EQ(kept[1], 10);
    EXPECT_LT(decaying[1], 5);
    EXPECT_GT(decaying[1], 0);
    model->ReleaseModule();
}

TEST_F(RoutingStep, LinkFailuresAndTheSeams) {
    const std::string network = "TG 3 =100 =1\nOL 1" + kPassing + "[end]\n";
    auto model = Build(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    // Drops the messages of the build, because the text is compared as a whole below.
    capture.Take();
    EXPECT_EQ(ThrownCode([&] { model->SetTotalRunoff(nullptr); }), 43);
    EXPECT_EQ(capture.Take(),
              "No valid discharges for discharge routing!\nYou have to run the model including at least precipitation "
              "interpolation and soil model\nif discharges are wished.\n");
    runoff.rows.assign(1, std::vector<double>(4, 0.0));
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();
    const std::string storage = "storage.txt";
    // No name means nothing to read, and of the modes tried here 1 alone opens the file.
    EXPECT_NO_THROW(model->ReadStorageFile(nullptr, 1));
    for (int mode : {0, 2, 4}) EXPECT_NO_THROW(model->ReadStorageFile(&storage, mode));
    // The name is relative to the initial-state directory, where no such file lies.
    EXPECT_EQ(ThrownCode([&] { model->ReadStorageFile(&storage, 1); }), 64);
    model->ReleaseModule();

    // An internal inflow has no abstraction to feed it.
    auto internal = Build(Section("TG 3 =100 =1\nOL 1" + kPassing + "ZL 1 = intern" + kPassing + "[end]\n"));
    ASSERT_TRUE(internal) << capture.Take();
    internal->SetTotalRunoff(&runoff);
    capture.Take();
    // The missing partner comes to light when the connections are checked in InitializeRouting;
    // Build accepts the same network.
    EXPECT_EQ(ThrownCode([&] { internal->InitializeRouting(); }), 302);
    const std::string text = capture.Take();
    EXPECT_NE(text.find("\n ---> Error in connecting internal abstractions with internal inflows:\n"
                                  "in routing description 1 for TG 3:\nInternal Inflow ZL 1 has no conenction to an "
                                  "internal abstraction.\nthis is not allowed\n"),
              std::string::npos)
        << text;
}

TEST_F(RoutingStep, SwitchedOffTheStepDoesNothing) {
    auto model = Build("[routing_model]\n0 switch\n60\n");
    ASSERT_TRUE(model) << capture.Take();
    // A null runoff stops an active model with code 43, but here it must pass, since nothing is
    // going to be routed.
    model->SetTotalRunoff(nullptr);
    model->InitializeRouting();
    model->Step(1, 1, 4, 2021);
    model->FlushBuffers();
    EXPECT_TRUE(model->routedFlow.empty());
    EXPECT_TRUE(model->maxirrig.empty());
    EXPECT_FALSE(std::filesystem::exists(capture.dir() / "qstat.txt"));
}
