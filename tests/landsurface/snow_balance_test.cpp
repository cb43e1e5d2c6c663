/*
 * Checks the snow, permafrost and glacier functions one by one, mostly with tables of cases.
 * BalancePart adds the precipitation to a cover and returns a potential melt, which ReleaseMelt
 * then takes from the solid part before letting out the water the cover cannot hold. On glaciers
 * GlacierCell works out a demand for firn melt, MeltFirnLayers serves it from the layers, and what
 * they cannot give becomes ice melt. The functions change the cover, cell or layers handed to
 * them, so the table tests work on a copy of each case's starting state.
 */
#include "landsurface/snow_balance.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Element 0 is a filler so that the month number is the index; February has 28 days.
constexpr std::array<int, 13> kMonthDays{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Common parameters for any melt method. Rain and snow mix between T0R - 1 = -0.5 and T0R + 1 =
// 1.5 degrees, and a cover holds liquid up to a tenth of its solid part.
snow::Parameters Method(int method) {
    snow::Parameters p;
    p.meltMethod = method;
    p.transzone = 1;
    p.T0R = 0.5;
    p.T0 = 0;
    p.CWH = 0.1;
    p.CRFR = 2;
    p.C0 = 3;
    p.C1 = 0.5;
    p.C2 = 0.1;
    return p;
}

}  // namespace

TEST(SnowBalance, RainSnowSplitAroundTheThreshold) {
    struct Case {
        double T, T0R, transzone, f;
    };
    // Within the transition the snow share falls linearly: at 0 degrees it is (1.5 - 0) / 2 =
    // 0.75. With a width of 0 that division is impossible, so the share jumps from 1 at the
    // threshold to 0 above it.
    const Case cases[] = {
        {1.5, 0.5, 1, 0},    // T0R + transzone
        {0.5, 0.5, 1, 0.5},  // T0R
        {-0.5, 0.5, 1, 1},   // T0R - transzone
        {0, 0.5, 1, 0.75},
        {0.5, 0.5, 0, 1},    // no transition: the threshold itself is snow
        {0.51, 0.5, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(snow::SnowFraction(c.T, c.T0R, c.transzone), c.f) << c.T << " " << c.transzone;
    }
}

TEST(SnowBalance, PotentialMeltAndRefreezingOfOnePart) {
    struct Case {
        const char* name;
        int method;
        double T;
        double P;
        double w;
        snow::Cover before;
        double melt;
        snow::Cover after;
    };
    const double spd = 24;
    const double rmf = 1.5;
    snow::CellForcing base;
    base.windSpeed = 5;
    base.vapourPressure = 4;
    base.radiationFactor = 0.8;
    // The wind factor C1 + C2 * wind is exactly 1 here.
    const double B = 0.5 + 0.1 * 5;
    // Method 3 derives the vapour pressure from the temperature, while method 4 takes the 4 given
    // in the forcing; this is the only difference between the two sums below.
    const double e3 = snow::SaturationVapourPressureIce(2);
    const double combination3 = 0.6 * 2 / spd + B * 2 / spd + (e3 - 6.11) * B / (0.662 * spd) + 0.006 * 3 * 2;
    // 0.05 + 0.0833 - 0.1328 + 0.036 is about 0.0365. The third term is negative because a vapour
    // pressure of 4 lies below 6.11.
    const double combination4 = 0.6 * 2 / spd + B * 2 / spd + (4 - 6.11) * B / (0.662 * spd) + 0.006 * 3 * 2;
    // BalancePart only reports the melt: in the first case 3 * 2 / 24 = 0.25 is returned and the
    // solid part stays at 10. The weight of 0.5 halves both precipitation and melt. In the last
    // case the cover is empty at first, yet there is melt, so the new snow must be added before
    // the melt is worked out. Refreezing happens within the call and cannot exceed the liquid
    // there is.
    const Case cases[] = {
        {"degree-day", 1, 2, 0, 1, {10, 0}, 0.25, {10, 0}},
        {"degree-day without snow", 1, 2, 0, 1, {0, 1}, 0, {0, 1}},
        {"wind-dependent", 2, 2, 0, 1, {10, 0}, B * 2 / spd, {10, 0}},
        {"combination, vapour pressure over ice", 3, 2, 3, 1, {10, 0}, combination3, {10, 3}},
        {"combination, vapour pressure grid", 4, 2, 3, 1, {10, 0}, combination4, {10, 3}},
        {"methods above 4 as 4", 7, 2, 3, 1, {10, 0}, combination4, {10, 3}},
        {"radiation melt at little precipitation", 3, 2, 0.05, 1, {10, 0}, 2 * 0.8 * rmf / spd, {10, 0.05}},
        {"weighted part", 1, 2, 4, 0.5, {10, 0}, 0.125, {10, 2}},
        {"refreezing", 3, -4, 0, 1, {10, 2}, 0, {10.5, 1.5}},
        {"refreezing all there is", 3, -4, 0, 1, {10, 0.2}, 0, {10.2, 0}},
        {"no refreezing at method 2", 2, -4, 0, 1, {10, 2}, 0, {10, 2}},
        {"snowfall at the threshold", 1, 0.5, 2, 1, {0, 0}, 0.5 * 3 / spd * 1, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snow::CellForcing in = base;
        in.precipitation = c.P;
        snow::Cover cover = c.before;
        double f = -1;
        const double melt = snow::BalancePart(Method(c.method), rmf, spd, in, c.T, c.w, cover, f);
        EXPECT_NEAR(melt, c.melt, 1e-12);
        EXPECT_NEAR(cover.solid, c.after.solid, 1e-12);
        EXPECT_NEAR(cover.liquid, c.after.liquid, 1e-12);
    }
}

// The methods switch at 2.4 / 24 = 0.1 mm per step, so one value lies 1e-9 below and one above.
// Below it the melt is 3 * 1 * 2 / 24 = 0.25, with the radiation factor left at its default.
TEST(SnowBalance, CombinationMeltChangesSidesAtTheRainLimit) {
    const double spd = 24;
    snow::CellForcing in;
    in.windSpeed = 2;
    for (const double P : {2.4 / spd - 1e-9, 2.4 / spd + 1e-9}) {
        in.precipitation = P;
        snow::Cover cover{10, 0};
        double f = 0;
        const double melt = snow::BalancePart(Method(3), 2.0, spd, in, 3, 1, cover, f);
        const double radiation = 3 * 1.0 * 2.0 / spd;
        if (P < 2.4 / spd) {
            EXPECT_DOUBLE_EQ(melt, radiation);
        } else {
            EXPECT_NE(melt, radiation);
        }
    }
}

TEST(SnowBalance, LakeCellTakesAllPrecipitationAsRain) {
    snow::CellForcing in;
    in.precipitation = 4;
    // Overrides the temperature: at -10 degrees everything would otherwise fall as snow. The share
    // f starts at 1 so that the 0 must come from the call.
    in.allRain = true;
    snow::Cover cover;
    double f = 1;
    snow::BalancePart(Method(1), 1, 24, in, -10, 1, cover, f);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(cover.solid, 0);
    EXPECT_EQ(cover.liquid, 4);
}

TEST(SnowBalance, MeltIsLimitedAndTheCoverHoldsWhatItCan) {
    struct Case {
        const char* name;
        double potential;
        double CWH;
        snow::Cover before;
        snow::Cover after;
        double outflow;
        double meltOnly;
    };
    // A solid part of 100 holds 10 mm, so of 15 mm liquid 5 flow out. The capacity counts after
    // the melt: 105 loses 5, the liquid rises to 15, and 100 again holds 10. Negative melt moves
    // liquid back to solid, at most as much as is there.
    const Case cases[] = {
        {"melt limited by solid", 0.25, 0.1, {0.1, 0}, {0, 0}, 0.1, 0.1},
        {"holding capacity without melt", 0, 0.1, {100, 15}, {100, 10}, 5, 0},
        {"holding capacity after melt", 5, 0.1, {105, 10}, {100, 10}, 5, 5},
        {"negative melt refreezes liquid", -0.5, 0.1, {10, 1}, {10.5, 0.5}, 0, 0},
        {"negative melt refreezes at most the liquid", -3, 0.1, {10, 1}, {11, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snow::Cover cover = c.before;
        const snow::Release release = snow::ReleaseMelt(c.potential, c.CWH, cover);
        EXPECT_NEAR(cover.solid, c.after.solid, 1e-12);
        EXPECT_NEAR(cover.liquid, c.after.liquid, 1e-12);
        EXPECT_NEAR(release.outflow, c.outflow, 1e-12);
        EXPECT_NEAR(release.meltOnly, c.meltOnly, 1e-12);
        // No water may appear or vanish: what is left in the cover plus the outflow equals the
        // cover before.
        EXPECT_NEAR(cover.solid + cover.liquid + release.outflow, c.before.solid + c.before.liquid, 1e-12);
    }
}

TEST(SnowBalance, VapourPressureOverIceAndSeasonalDayNumber) {
    EXPECT_NEAR(snow::SaturationVapourPressureIce(-10), 2.595, 5e-4);
    EXPECT_NEAR(snow::SaturationVapourPressureIce(0), 6.1078, 1e-12);
    EXPECT_EQ(snow::SeasonalDayNumber(17, 1, kMonthDays), 17);
    // The expected numbers fit (month - 1) times the length of that month plus the day: 2 * 31 + 1
    // = 63 here, and 28 + 28 = 56 for 28 February.
    EXPECT_EQ(snow::SeasonalDayNumber(1, 3, kMonthDays), 63);
    EXPECT_EQ(snow::SeasonalDayNumber(1, 12, kMonthDays), 342);
    EXPECT_EQ(snow::SeasonalDayNumber(28, 2, kMonthDays), 56);
    // Mean 1.5, amplitude 1: the maximum lies near day 171, the minimum near day 354.
    EXPECT_NEAR(snow::SeasonalFactor(1.5, 1, 171), 2.5, 1e-3);
    EXPECT_NEAR(snow::SeasonalFactor(1.5, 1, 354), 0.5, 1e-3);
    // The curve crosses its mean on day 80, so the amplitude drops out.
    EXPECT_DOUBLE_EQ(snow::SeasonalFactor(1.5, 1, 80), 1.5);
}

TEST(SnowBalance, SnowAgeAndAlbedo) {
    struct Case {
        const char* name;
        double T, P, S, age;
    };
    // T0R 0.5, transzone 1, 24 steps a day.
    const Case cases[] = {
        {"fresh snow", 1.5, 1.1, 5.1, 0},
        {"too warm", 1.6, 1.1, 5.1, 2 + 1.0 / 24},
        {"too little precipitation", 0, 1, 5.1, 2 + 1.0 / 24},
        {"too little cover", 0, 3, 5, 2 + 1.0 / 24},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(snow::NextSnowAge(2, c.T, c.P, c.S, 0.5, 1, 24), c.age) << c.name;
    }
    EXPECT_DOUBLE_EQ(snow::SnowAlbedo(0.4, 0.9, 0, 5), 0.9);
    // At age 10 the exponent is -0.5 when the last argument is above 0 and -1.2 when it is 0, so
    // the albedo falls to about 0.70 or 0.55.
    EXPECT_DOUBLE_EQ(snow::SnowAlbedo(0.4, 0.9, 10, 0.1), 0.4 + 0.5 * std::exp(-0.5));
    EXPECT_DOUBLE_EQ(snow::SnowAlbedo(0.4, 0.9, 10, 0), 0.4 + 0.5 * std::exp(-1.2));
}

TEST(SnowBalance, PermafrostThawDepth) {
    const snow::PermafrostParameters p{30, 1};
    struct Case {
        const char* name;
        double storage;
        snow::PermafrostCell before;
        snow::PermafrostCell after;
    };
    // Storage of 0.5 counts as snow-free and 2 as covered. Roots follow the thaw depth only
    // downwards in value: 0.8 is cut to 0.5, while 0.3 stays. A covered day leaves the depths
    // alone until the count reaches 30, and then the thaw and root depths and the snow-free days
    // all return to 0.
    const Case cases[] = {
        {"25th snow-free day lowers the roots", 0.5, {3, 24, 0.4, 0.8}, {0, 25, 0.5, 0.5}},
        {"shallow roots stay", 0, {0, 24, 0.4, 0.3}, {0, 25, 0.5, 0.3}},
        {"cover days below the limit keep the depth", 2, {10, 25, 0.5, 0.5}, {11, 25, 0.5, 0.5}},
        {"cover days reaching the limit refreeze", 2, {29, 25, 0.5, 0.5}, {30, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snow::PermafrostCell cell = c.before;
        snow::UpdatePermafrost(p, c.storage, 0.1, 1, cell);
        EXPECT_NEAR(cell.snowCoverDays, c.after.snowCoverDays, 1e-12);
        EXPECT_NEAR(cell.snowFreeDays, c.after.snowFreeDays, 1e-12);
        EXPECT_NEAR(cell.thawDepth, c.after.thawDepth, 1e-12);
        EXPECT_NEAR(cell.rootDepth, c.after.rootDepth, 1e-12);
    }
}

TEST(SnowBalance, FirnLayersGiveTheFirnMeltYoungestFirstAndTheRestIsIce) {
    struct Case {
        const char* name;
        std::vector<double> layers;
        double V;
        std::vector<double> after;
        double firn, ice;
    };
    const double G = -9999;
    // Layer 0 is used up first: a demand of 30 takes 10 from it and 20 from the second, which
    // keeps 30. Layers of 10, 5 and 5 give 20, and the missing 10 become ice melt. A nodata layer
    // gives nothing and is set to 0.
    const Case cases[] = {
        {"the second layer keeps the rest", {10, 50}, 30, {0, 30}, 30, 0},
        {"20 mm in all", {10, 5, 5}, 30, {0, 0, 0}, 20, 10},
        {"a nodata layer counts 0", {G, 40}, 30, {0, 10}, 30, 0},
        {"no demand touches nothing but nodata", {5, 6}, 0, {5, 6}, 0, 0},
        {"no layers", {}, 4, {}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> layers = c.layers;
        snow::GlacierMelt melt;
        melt.firnDemand = c.V;
        melt.firn = 1;  // snow outflow on firn stays firn melt
        const double total = snow::MeltFirnLayers(layers.data(), static_cast<int>(layers.size()), G, melt);
        EXPECT_EQ(layers, c.after);
        EXPECT_DOUBLE_EQ(melt.firn, 1 + c.firn);
        EXPECT_DOUBLE_EQ(melt.ice, c.ice);
        double sum = 0;
        for (const double v : c.after) sum += v;
        // The return value is the water left in the layers, not the amount melted.
        EXPECT_DOUBLE_EQ(total, sum);
    }
}

TEST(SnowBalance, DynamicGlacierCellMeltsFirnOrIceByMethod) {
    struct Case {
        const char* name;
        int method;
        double firn;       // firn water equivalent of the cell
        double previous;   // snow storage after the last step
        double firnDemand, ice;
        bool layers;
    };
    const double spd = 24, dT = 6;
    const double r = 100, asnow = 0.01, aice = 0.02;
    // A degree-day case on firn gives 4 * 6 / 24 = 1, and on ice 0.5 * 6 * 6 / 24 = 0.75, since
    // debris reduces ice melt only. Method 12 gives (2 / 24 + 1) * 6 = 6.5 on firn, with the snow
    // coefficient, and 6.25 on ice. Snow left from the last step shields the glacier, so nothing
    // melts and the layers stay untouched.
    const Case cases[] = {
        {"11 on firn", 11, 30, 0, 4 * dT / spd, 0, true},
        {"11 on ice", 11, 0, 0, 0, 0.5 * 6 * dT / spd, true},
        {"12 on firn", 12, 30, 0, (2 / spd + asnow * r) * dT, 0, true},
        {"12 on ice", 12, 0, 0, 0, 0.5 * (2 / spd + aice * r) * dT, true},
        {"21 melts neither", 21, 30, 0, 0, 0, true},
        {"snow left from the last step", 11, 30, 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snow::Parameters p = Method(1);
        // With no holding capacity the 1 mm of rain leaves the cover in the same step, which gives
        // the outflow checked below.
        p.CWH = 0;
        snow::GlacierParameters g;
        g.method = c.method;
        g.DDFice = 6;
        g.DDFfirn = 4;
        g.DDFsnow = 3;
        g.MF = 2;
        snow::GlacierForcing in;
        in.temperature = dT;
        in.precipitation = 1;  // rain
        in.previousStorage = c.previous;
        in.code = 0.7;
        in.radiation = r;
        in.debris = 0.5;
        in.firn = c.firn;
        snow::Cover cover{c.previous, 0};
        const snow::GlacierMelt melt = snow::GlacierCell(p, g, asnow, aice, spd, in, cover);
        EXPECT_DOUBLE_EQ(melt.firnDemand, c.firnDemand);
        EXPECT_DOUBLE_EQ(melt.ice, c.ice);
        EXPECT_EQ(melt.meltsFirnLayers, c.layers);
        // On firn the outflow of the cover is firn melt.
        if (c.firn > 0 && c.previous == 0) {
            EXPECT_DOUBLE_EQ(melt.firn, 1);
            // The outflow has been moved to the firn melt and must be cleared, or the same water
            // would count twice.
            EXPECT_EQ(melt.release.outflow, 0);
        }
    }
}
