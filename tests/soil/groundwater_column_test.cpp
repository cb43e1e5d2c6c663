// The groundwater store at the bottom of a hand-built soil column: baseflow,
// the table's layer, the drainage walk, the new table, the recharge, and
// the column's side of the river exchange.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/groundwater_column.h"
#include "tables/soil_type.h"

using namespace groundwater_column;

namespace {

constexpr double kSat = 0.4;

SoilTypeRecord MakeSoil(int layers, double thickness) {
    SoilTypeRecord soil;
    soil.code = 1;
    soil.layerCount = layers;
    const auto n = static_cast<std::size_t>(layers) + 1;
    soil.thickness.assign(n, thickness);
    soil.theta_sat.assign(n, kSat);
    soil.theta_res.assign(n, 0.05);
    soil.alpha.assign(n, 2.0);
    soil.Par_n.assign(n, 1.5);
    soil.Par_m.assign(n, 1.0 - 1.0 / 1.5);
    soil.Par_tau.assign(n, 0.5);
    soil.ksat.assign(n, 1e-5);
    soil.BuildLayerTables();
    return soil;
}

// A column of L layers with its surface at 10 m, every layer at `theta`.
struct TestColumn {
    TestColumn(int layers, double thickness, double theta)
        : soil(MakeSoil(layers, thickness)), z(static_cast<std::size_t>(layers) + 1),
          content(static_cast<std::size_t>(layers) + 1, theta), work(static_cast<std::size_t>(layers) + 1, 0.0),
          take(work), fill(work) {
        for (int l = 0; l <= layers; ++l) z[static_cast<std::size_t>(l)] = 10 - thickness * l;
        store = {&soil, layers, z, content};
    }
    double FieldCapacity() const { return store.FieldCapacity(1); }
    double Water() const {
        double sum = 0;
        for (int l = 1; l <= store.layers; ++l) sum += content[static_cast<std::size_t>(l)] * store.Thickness(l);
        return sum;
    }

    SoilTypeRecord soil;
    std::vector<double> z, content, work, take, fill;
    Store store;
};

TEST(GroundwaterColumn, SaturatedToTheSurfaceHoldsTheTableAtTheSurface) {
    TestColumn column(4, 0.25, kSat);
    EXPECT_EQ(GroundwaterLayer(column.store), 1);
    double above = column.FieldCapacity();
    EXPECT_EQ(NewTableElevation(column.store, 1, 0.0, 3600, above), 10.0);
    // The first unsaturated layer up from the bottom holds the table.
    column.content[3] = 0.3;
    column.content[1] = 0.2;
    EXPECT_EQ(GroundwaterLayer(column.store), 3);
}

TEST(GroundwaterColumn, RecessionBaseflowFollowsTheTableDepth) {
    const double mmFactor = 3600 * 1000.0;  // one water step of an hour
    struct Case {
        double inverseKelsqlat, distance, ratio;
    };
    for (const Case& k : {Case{0.0, -0.3, 1.0}, Case{0.0, -7.0, 1.0}, Case{0.5, 0.0, 1.0},
                          Case{0.5, -2 * std::log(2.0), 0.5}, Case{0.5, -4 * std::log(2.0), 0.25}}) {
        SCOPED_TRACE(k.distance);
        // 0.1 mm per model step of two sub-steps of two water steps each.
        const double rate = RecessionBaseflow(0.1, k.distance, k.inverseKelsqlat, 2, 2, mmFactor / 4);
        EXPECT_NEAR(rate * 3600 * 1000, 0.1 * k.ratio, 1e-15);
    }
    // kelsqlat 2 m halves the baseflow about every 1.39 m.
    EXPECT_NEAR(2 * std::log(2.0), 1.386, 1e-3);
}

TEST(GroundwaterColumn, BaseflowAboveAllDrainableWaterDrainsToFieldCapacity) {
    TestColumn column(4, 0.25, kSat);
    column.content[2] = 0.3;  // the table's layer
    const double fc = column.FieldCapacity();
    const double dt = 3600;
    const double drainable = ((0.3 - fc) + 2 * (kSat - fc)) * 0.25 / dt;
    const double baseflow = drainable + 1e-7;
    const Drainage d = DrainToFieldCapacity(column.store, baseflow, 2, dt, column.work, column.take);
    EXPECT_EQ(d.layer, 4);
    EXPECT_NEAR(d.unmet, 1e-7, 1e-18);
    for (int l = 2; l <= 4; ++l) {
        EXPECT_EQ(column.content[static_cast<std::size_t>(l)], fc) << l;
        EXPECT_EQ(column.work[static_cast<std::size_t>(l)], fc) << l;  // thetaCheck
    }
    EXPECT_EQ(column.content[1], kSat);
    EXPECT_NEAR(column.take[2] + column.take[3] + column.take[4], drainable, 1e-18);
}

TEST(GroundwaterColumn, DrainageWalkTakesFromTheFirstLayerAboveFieldCapacity) {
    TestColumn column(4, 0.25, kSat);
    const double fc = column.FieldCapacity();
    column.content[2] = fc;  // at field capacity: the table moves past it
    const double dt = 600;
    const Drainage d = DrainToFieldCapacity(column.store, 1e-6, 2, dt, column.work, column.take);
    EXPECT_EQ(d.layer, 3);
    EXPECT_EQ(d.unmet, 0.0);
    EXPECT_EQ(column.take[3], 1e-6);
    EXPECT_DOUBLE_EQ(column.content[3], kSat - 1e-6 * dt / 0.25);
    // A zero baseflow still moves the table down past field capacity.
    TestColumn still(4, 0.25, kSat);
    still.content[1] = still.content[2] = fc;
    EXPECT_EQ(DrainToFieldCapacity(still.store, 0.0, 1, dt, still.work, still.take).layer, 3);
    EXPECT_EQ(still.content[3], kSat);
}

TEST(GroundwaterColumn, NegativeBaseflowFillsFromBelow) {
    const double dt = 1000;
    // Saturated: everything surfaces.
    TestColumn full(3, 0.2, kSat);
    FillFromBelow(full.store, -2e-6, dt, full.fill);
    EXPECT_EQ(full.fill[0], 2e-6);
    EXPECT_NEAR(full.Water(), 3 * 0.2 * kSat, 1e-15);
    // Room in layers 2 and 3 (layer 3 saturated): layer 2 takes first, then layer 1.
    TestColumn part(3, 0.2, kSat);
    part.content[1] = part.content[2] = 0.3;
    const double before = part.Water();
    const double room = (kSat - 0.3) * 0.2 / dt;
    FillFromBelow(part.store, -1.5 * room, dt, part.fill);
    EXPECT_EQ(part.content[2], kSat);
    EXPECT_NEAR(part.fill[2], room, 1e-18);
    EXPECT_NEAR(part.fill[1], 0.5 * room, 1e-18);
    EXPECT_EQ(part.fill[0], 0.0);
    EXPECT_NEAR(part.Water() - before, 1.5 * room * dt, 1e-15);
    // At or above 0: nothing.
    TestColumn none(3, 0.2, 0.3);
    FillFromBelow(none.store, 0.0, dt, none.fill);
    EXPECT_EQ(none.fill, std::vector<double>(4, 0.0));
}

TEST(GroundwaterColumn, NewTableAndRechargeOfAPartlyDrainedLayer) {
    TestColumn column(4, 0.5, kSat);
    const double fc = column.FieldCapacity();
    // Layer 3 half saturated (its unsaturated part at field capacity), then drained.
    const double start = (kSat + fc) / 2;
    column.content[3] = start - 0.02;
    double above = fc;
    const double table = NewTableElevation(column.store, 3, 1e-7, 600, above);
    EXPECT_EQ(above, fc);  // not below field capacity
    const double expected = 8.5 + (start - 0.02 - fc) * 0.5 / (kSat - fc);
    EXPECT_DOUBLE_EQ(table, expected);
    // The table falls from the middle of the layer: the saturated zone loses
    // the drained water, in mm.
    EXPECT_NEAR(StorageChange(column.store, 3, start, 8.75, table), -0.02 * 0.5 * 1000, 1e-9);

    // A net inflow leaves the unsaturated part's content alone; limits at the layer's ends.
    double unchanged = 0.3;
    column.content[3] = kSat;
    EXPECT_DOUBLE_EQ(NewTableElevation(column.store, 3, -1e-6, 600, unchanged), 9.0);  // top of layer 3
    EXPECT_EQ(unchanged, 0.3);
    column.content[3] = 0.1;
    EXPECT_EQ(NewTableElevation(column.store, 3, 0.0, 600, unchanged), 8.5);  // its bottom
    double nearlySaturated = kSat - 0.00005;
    EXPECT_EQ(NewTableElevation(column.store, 3, 0.0, 600, nearlySaturated), 9.0);
}

// A store of one horizon in thick layers, drained by the recession alone.
struct Recession {
    explicit Recession(double inverseKelsqlat) : column(6, 1.0, kSat), inverse(inverseKelsqlat) {
        fc = column.FieldCapacity();
        above = fc;
        column.content[1] = fc;
        column.content[2] = (kSat + fc) / 2;
        distance = -1.5;
    }
    // One model step of one water step; returns the baseflow rate (m/s).
    double Step(double maxBaseflow, double dt) {
        const double mmFactor = dt * 1000;
        const double rate = RecessionBaseflow(maxBaseflow, distance, inverse, 1, 1, mmFactor);
        const int g = GroundwaterLayer(column.store);
        const Drainage d = DrainToFieldCapacity(column.store, rate, g, dt, column.work, column.take);
        const double table = NewTableElevation(column.store, d.layer, rate, dt, above);
        distance = table - 10;
        return rate - d.unmet;
    }
    TestColumn column;
    double inverse;
    double fc = 0, above = 0, distance = 0;
};

TEST(GroundwaterColumn, ConstantRecessionLowersTheTableEvenly) {
    Recession store(0.0);
    const double perStep = 0.5 / (1000 * (kSat - store.fc));  // 0.5 mm per step
    double previous = store.distance;
    for (int step = 1; step <= 400; ++step) {
        store.Step(0.5, 3600);
        ASSERT_NEAR(previous - store.distance, perStep, 1e-12) << step;
        previous = store.distance;
    }
    EXPECT_LT(store.distance, -2.0);  // into layer 3
}

TEST(GroundwaterColumn, ExponentialRecessionFollowsItsHyperbola) {
    const double m = 2.0;
    Recession store(1 / m);
    const double dt = 3600;
    const double q0 = store.Step(5, dt);
    const double porosity = kSat - store.fc;
    double q = q0;
    for (int step = 2; step <= 500; ++step) q = store.Step(5, dt);
    const double t = 499 * dt;
    const double expected = 1 / (1 / q0 + t / (m * porosity));
    EXPECT_NEAR(q / expected, 1.0, 1e-2);
    EXPECT_GT(store.distance, -6.0);
    EXPECT_LT(q, 0.5 * q0);
}

TEST(GroundwaterColumn, BedLayerAndExfiltrationIntoTheRiver) {
    TestColumn column(4, 0.5, kSat);
    EXPECT_EQ(LayerAtDepth(column.store, 0.7), 2);
    EXPECT_EQ(LayerAtDepth(column.store, 1.0), 2);
    EXPECT_EQ(LayerAtDepth(column.store, 2.5), 5);
    const double fc = column.FieldCapacity();
    const double dt = 600;
    // Table at 8.8 m in layer 3, bed at 8.3 m in layer 4.
    const River river{1.7, 4, 1e-6, 100};
    const std::vector<double> start(5, kSat), mean(5, kSat);
    std::vector<double> out(5, 0.0);
    const double rate = 1e-6 * 0.5 * 4 / 100;
    EXPECT_NEAR(Exfiltrate(column.store, river, 3, 8.8, start, mean, dt, out), rate, 1e-20);
    EXPECT_NEAR(out[3], rate, 1e-20);  // layer 3 gives it all
    // A drainable content that cannot give it all: layer 3 gives from its
    // saturated part, layer 4 (m) takes nothing, the rest is not taken.
    const River wide{1.7, 4, 1.0, 100};
    const std::vector<double> drained(5, fc + 0.001);
    std::fill(out.begin(), out.end(), 0.0);
    const double given = Exfiltrate(column.store, wide, 3, 8.8, drained, drained, dt, out);
    EXPECT_NEAR(out[3], 0.3 * 0.001 / dt, 1e-15);
    EXPECT_EQ(out[4], 0.0);
    EXPECT_NEAR(given, out[3], 1e-15);
    // The table's layer below the bed layer: layer m gives from table to bed.
    std::fill(out.begin(), out.end(), 0.0);
    const River shallow{0.3, 4, 1.0, 100};
    Exfiltrate(column.store, shallow, 3, 9.8, drained, drained, dt, out);
    EXPECT_NEAR(out[1], 0.1 * 0.001 / dt, 1e-15);
    EXPECT_EQ(out[3], 0.0);
}

TEST(GroundwaterColumn, InfiltrationFromTheRiverIntoTheBedLayers) {
    TestColumn column(4, 0.5, 0.3);
    const double dt = 600;
    // Bed at 8.8 m (layer 3), 0.4 m of water; the table in layer 4 below
    // the bed layer, whose head counts.
    const River river{1.2, 5, 1e-6, 100};
    std::vector<double> heads(5, 0.0);
    heads[3] = 8.2;
    const double inflow = InfiltrationCapacity(column.store, river, 2.0, 4, 8.1, heads);
    EXPECT_NEAR(inflow, (8.8 + 0.4 - 8.2) * 1e-6 * 5 * 100, 1e-15);
    const std::vector<double> high(5, 9.5);
    EXPECT_EQ(InfiltrationCapacity(column.store, river, 2.0, 4, 8.1, high), 0.0);
    EXPECT_EQ(InfiltrationCapacity(column.store, River{1.2, 5, 0.0, 100}, 2.0, 4, 8.1, heads), 0.0);

    // g above m: layers m-1 down to k+1 only, k the layer below the water
    // surface; here the water surface (0.8 m deep) lies in layer 2, k = 3,
    // so no layer takes anything.
    const std::vector<double> theta(5, 0.3);
    std::vector<double> in(5, 0.0);
    Inflow spread = DistributeInflow(column.store, river, 2.0, 2, 1e-6, theta, theta, dt, in);
    EXPECT_FALSE(spread.visited);
    EXPECT_EQ(spread.rest, 1e-6);
    // g at or below m: layers m..g in order, each up to its room.
    const double room = (kSat - 0.3) * 0.5 / dt;
    spread = DistributeInflow(column.store, river, 2.0, 4, 1.5 * room, theta, theta, dt, in);
    EXPECT_TRUE(spread.visited);
    EXPECT_DOUBLE_EQ(in[3], room);
    EXPECT_DOUBLE_EQ(in[4], 0.5 * room);
    EXPECT_EQ(spread.rest, 0.0);
    spread = DistributeInflow(column.store, river, 2.0, 4, 3 * room, theta, theta, dt, in);
    EXPECT_NEAR(spread.rest, room, 1e-18);
}

}  // namespace

// Pumped irrigation water leaves the saturated zone, the upper layer first,
// down to field capacity; a rest beyond it comes from the deepest layers.
TEST(GroundwaterColumn, PumpingTakesTheAmountFromTheSaturatedZone) {
    TestColumn column(4, 0.25, kSat);
    column.content[1] = 0.2;  // above the table
    const double fc = column.FieldCapacity();
    const double drainable = (kSat - fc) * 250;  // mm per layer
    struct Case {
        double mm;
        int table;
    };
    for (const Case k : {Case{0.5 * drainable, 2}, Case{1.5 * drainable, 3}, Case{3 * drainable + 10, 4}}) {
        TestColumn c = column;
        c.store.theta = c.content;
        const double before = c.Water();
        double rest = k.mm;
        EXPECT_EQ(PumpFromSaturatedZone(c.store, 2, rest), k.table) << k.mm;
        EXPECT_EQ(rest, 0.0);
        EXPECT_NEAR((before - c.Water()) * 1000, k.mm, 1e-9) << k.mm;
        EXPECT_EQ(c.content[1], 0.2);
        EXPECT_GE(c.content[2], fc - 1e-15);
    }
    // More than the column holds above its residual contents: the rest is reported.
    double rest = 1000;
    PumpFromSaturatedZone(column.store, 2, rest);
    EXPECT_GT(rest, 0);
    EXPECT_NEAR(column.content[4], 0.05, 1e-15);
}
