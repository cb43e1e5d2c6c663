// Tracers moving through one soil column in one water time step.

#include "soil/solute_transport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Three layers of 0.1 m holding 0.3 of water; no flow unless a case sets one.
struct Column {
    // Index 0 is the surface or its face, 1 to L are the layers. q[i] is the flux through the
    // lower face of layer i, negative downward.
    static constexpr int L = 3;
    std::vector<double> q = std::vector<double>(L + 1, 0.0);
    std::vector<double> theta = std::vector<double>(L + 1, 0.3);
    std::vector<double> thetaStart = std::vector<double>(L + 1, 0.3);
    std::vector<double> thetaSat = std::vector<double>(L + 1, 0.4);
    std::vector<double> thickness = std::vector<double>(L + 1, 0.1);
    std::vector<double> lateral = std::vector<double>(L + 1, 0.0);
    std::vector<double> baseflowTake = std::vector<double>(L + 1, 0.0);
    std::vector<double> riverIn = std::vector<double>(L + 1, 0.0);
    std::vector<double> riverOut = std::vector<double>(L + 1, 0.0);
    std::vector<double> bottomFill = std::vector<double>(L + 1, 0.0);
    // Amounts: concentration 1 in every layer, 2 mm worth at the surface.
    std::vector<double> levels{2.0, 30.0, 30.0, 30.0};

    solute_transport::Water Water(int gwLayer) const {
        solute_transport::Water w;
        w.layers = L;
        w.gwLayer = gwLayer;
        w.q = q;
        w.theta = theta;
        w.thetaStart = thetaStart;
        w.thetaSat = thetaSat;
        w.thickness = thickness;
        w.lateral = lateral;
        w.baseflowTake = baseflowTake;
        w.riverIn = riverIn;
        w.riverOut = riverOut;
        w.bottomFill = bottomFill;
        w.dt = 600;
        // Turns a flux in m/s into mm per step, 600 s * 1000, and so has to follow dt.
        w.mmFactor = 600000;
        return w;
    }
    // The groundwater pointer does two jobs: being non-null it switches the groundwater model on,
    // and it carries that model's concentration in and out. The levels are changed in place, so a
    // second Move continues from the first.
    solute_transport::Outflow Move(int gwLayer, const solute_transport::Tracer& tracer, double* groundwater = nullptr,
                                   double aquiferBelow = 0) {
        solute_transport::Water w = Water(gwLayer);
        w.groundwater = groundwater != nullptr;
        w.aquiferBelow = aquiferBelow;
        solute_transport::Work work(L);
        // Has to run before the tracer moves, because it fills the work arrays that MoveTracer
        // takes.
        solute_transport::PrepareColumn(w, work);
        std::vector<double> start(L + 1);
        return solute_transport::MoveTracer(w, work, tracer, levels, start, groundwater);
    }
    // Includes the surface store, so it stays constant when tracer just changes layers.
    double Total() const { return std::accumulate(levels.begin(), levels.end(), 0.0); }
};

TEST(SoluteTransport, WithoutMaximumConcentrationAnAmountStaysBarRiverAndBottomFill) {
    Column column;
    column.q = {-1e-6, -1e-7, -1e-7, 0};
    column.lateral[1] = 1e-8;
    column.baseflowTake[3] = 1e-8;
    column.riverIn[2] = 1e-8;
    column.bottomFill[3] = 1e-8;
    double groundwater = 3;
    // The tracer's fields, as the tests use them: whether it is kept as a concentration, its
    // maximum concentration, its concentration in river water and the factor left after decay. A
    // maximum of 0 keeps amounts from travelling with the water.
    const solute_transport::Outflow out = column.Move(3, {false, 0.0, 2.0, 1.0}, &groundwater);
    EXPECT_EQ(out.interflow, 0.0);
    EXPECT_EQ(column.levels[0], 2.0);
    EXPECT_EQ(column.levels[1], 30.0);
    // River water enters at its own concentration of 2, which the maximum of 0 does not stop:
    // 0.012 on top of 30.
    EXPECT_DOUBLE_EQ(column.levels[2], 30.0 + 1e-8 * 2.0 * 600000);
    EXPECT_DOUBLE_EQ(column.levels[3], 30.0 + 1e-8 * 3.0 * 600000);
    // The bottom fill comes from groundwater at concentration 3 and counts against the baseflow,
    // so the 0.018 that layer 3 gained appears here with a minus sign.
    EXPECT_DOUBLE_EQ(out.baseflow, -1e-8 * 3.0 * 600000);
    // The groundwater model's value leaves mixed with the saturated layer.
    EXPECT_DOUBLE_EQ(groundwater, column.levels[3] / (0.3 * 0.1) / 1000);

    // A tracer kept as a concentration has no such cap.
    Column evaporating;
    // Concentrations now, not amounts, so 1 replaces 30.
    evaporating.levels = {1, 1, 1, 1};
    evaporating.q = column.q;
    evaporating.lateral = column.lateral;
    const solute_transport::Outflow moved = evaporating.Move(3, {true, 0.0, 0.0, 1.0});
    EXPECT_DOUBLE_EQ(moved.interflow, 1e-8 * 600000);
}

TEST(SoluteTransport, DryLayerPassesNoneOfItsOwn) {
    Column column;
    column.levels = {0, 0, 30, 30};
    // Dry at the start and at the end of the step. The layer holds 5e-5 m of water, less than the
    // 6e-5 m that passes through it in 600 s.
    column.thetaStart[2] = column.theta[2] = 0.0005;
    column.q = {0, -1e-7, -1e-7, 0};
    column.Move(3, {false, 1e9, 0.0, 1.0});
    // Layer 1 has no tracer to give, so layer 2 must keep its 30 exactly even though water leaves
    // it.
    EXPECT_EQ(column.levels[2], 30.0);
    EXPECT_DOUBLE_EQ(column.levels[3], 30.0);
    // With tracer above, the water passing the dry layer carries that.
    Column fed = column;
    fed.levels = {0, 30, 30, 30};
    fed.Move(3, {false, 1e9, 0.0, 1.0});
    // The water leaving layer 1 is 6e-5 of its 0.03 m, which takes 0.002 * 30 = 0.06 along.
    const double fromLayer1 = 600 * 1e-7 / 0.03 * 30;
    // Part of the passing water that the dry layer's own store could supply, 5e-5 / 6e-5 = 5/6.
    // That part carries no tracer.
    const double share = 0.0005 * 0.1 / 600 / 1e-7;
    // The other sixth comes through from above at the concentration layer 1 has after its loss,
    // 29.94 / 30 = 0.998, so 0.998 / 6 * 0.06 = 0.00998 reaches layer 3.
    const double passed = (30 - fromLayer1) / 30 * (1 - share) * 1e-7 * 600000;
    EXPECT_DOUBLE_EQ(fed.levels[3], 30 + passed);
    EXPECT_DOUBLE_EQ(fed.levels[2], 30 + fromLayer1 - passed);
    // Tracer just changed places, so the three layers still add up to 90.
    EXPECT_DOUBLE_EQ(fed.Total(), 90.0);
}

TEST(SoluteTransport, NothingCrossesTheBottomOfTheProfile) {
    // Both signs, since an upward flux could bring tracer in just as a downward one could take it
    // out.
    for (const double flux : {-1e-6, 1e-6}) {
        for (const bool evaporating : {false, true}) {
            Column column;
            column.q[3] = flux;
            column.levels = evaporating ? std::vector<double>{0, 1, 1, 1} : std::vector<double>{0, 30, 30, 30};
            column.Move(3, {evaporating, 1e9, 0.0, 1.0});
            EXPECT_DOUBLE_EQ(column.levels[3], evaporating ? 1.0 : 30.0) << flux << evaporating;
            EXPECT_EQ(column.levels[2], evaporating ? 1.0 : 30.0) << flux << evaporating;
        }
    }
}

TEST(SoluteTransport, OnlyTheSaturatedLayersMix) {
    // Concentrations 1, 2 and 4 in layers 1..3.
    Column top;
    top.levels = {0, 30, 60, 120};
    // gwLayer is the uppermost saturated layer. With 3 the saturated part is one layer, which has
    // no partner to mix with.
    top.Move(3, {false, 1e9, 0.0, 1.0});
    EXPECT_EQ(top.levels[2], 60.0);
    EXPECT_DOUBLE_EQ(top.levels[3], 120.0);

    Column two = top;
    two.Move(2, {false, 1e9, 0.0, 1.0});
    EXPECT_EQ(two.levels[1], 30.0);
    // Layers 2 and 3 hold equal water, so the mixed amount is the plain mean (60 + 120) / 2 = 90.
    EXPECT_DOUBLE_EQ(two.levels[2], 90.0);
    EXPECT_DOUBLE_EQ(two.levels[3], 90.0);

    // With the groundwater model the last layer mixes with the aquifer below.
    for (const bool evaporating : {false, true}) {
        Column aquifer;
        aquifer.levels = evaporating ? std::vector<double>{0, 1, 2, 4} : std::vector<double>{0, 30, 60, 120};
        double groundwater = 5;
        aquifer.Move(3, {evaporating, 1e9, 0.0, 1.0}, &groundwater, 1.0);
        // Mean weighted by water: 0.03 m in the layer at 4 and 1 m of aquifer with 0.4 of water at
        // 5, so 2.12 / 0.43, about 4.93. An amount is that times the layer's 30 mm.
        const double mixed = (4 * 0.03 + 5 * 0.4 * 1.0) / (0.03 + 0.4 * 1.0);
        EXPECT_DOUBLE_EQ(groundwater, mixed) << evaporating;
        EXPECT_DOUBLE_EQ(aquifer.levels[3], evaporating ? mixed : mixed * 30) << evaporating;
        EXPECT_EQ(aquifer.levels[2], evaporating ? 2.0 : 60.0) << evaporating;
    }
}

TEST(SoluteTransport, DecayTakesEveryLevel) {
    Column column;
    // A factor of 0.5 halves the surface store along with the layers.
    column.Move(3, {false, 1e9, 0.0, 0.5});
    EXPECT_EQ(column.levels[0], 1.0);
    EXPECT_EQ(column.levels[1], 15.0);
    EXPECT_DOUBLE_EQ(column.levels[3], 15.0);
}

}  // namespace
