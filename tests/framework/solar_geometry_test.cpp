/*
 * Checks the sun's position, sunrise and sunset and the split of a time step into day and night,
 * partly against the formulas and partly against published values. The functions build on each
 * other: declination and equation of time give sunrise and sunset, and these give the day and
 * night fractions. Angles of position are in radians, latitude, longitude and declination in
 * degrees, times in clock hours.
 */
#include "framework/solar_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace solar;

namespace {

constexpr double kDegree = 180.0 / 3.141592653;

TEST(SolarGeometry, EquationOfTimeInterpolatesBetweenMonthFirsts) {
    EXPECT_DOUBLE_EQ(GetEquationOfTime(1, 1), -3.2 / 60);
    // Day 16 lies 15 days after the first of a 31-day month, so January weighs 16/31 and February
    // 15/31.
    EXPECT_DOUBLE_EQ(GetEquationOfTime(16, 1), (16.0 / 31) * (-3.2 / 60) + (15.0 / 31) * (-13.6 / 60));
    // February counts 28 days here: on day 29 the weight has moved wholly to the value of 1 March.
    EXPECT_NEAR(GetEquationOfTime(29, 2), GetEquationOfTime(1, 3), 1e-12);
    EXPECT_DOUBLE_EQ(GetEquationOfTime(1, 12), 11.3 / 60);
}

TEST(SolarGeometry, DeclinationAtSolsticesAndEquinox) {
    EXPECT_NEAR(GetSolarDeclination(21, 12), -23.4, 5e-5);
    EXPECT_NEAR(GetSolarDeclination(21, 3), -0.50, 5e-3);
    EXPECT_NEAR(GetSolarDeclination(21, 6), 23.40, 5e-3);
    // Published declination at the solstices is +-23.44 degrees.
    EXPECT_NEAR(GetSolarDeclination(21, 6), 23.44, 0.1);
    EXPECT_NEAR(GetSolarDeclination(21, 12), -23.44, 0.1);
}

TEST(SolarGeometry, SunriseSunsetAtLatitude47) {
    double rise = 0, set = 0;
    // Longitude on the reference meridian: only the equation of time shifts solar to clock time.
    GetSunriseSunset(21, 6, rise, set, 47, 15, 15);
    const double phi = 47 * 3.141592653 / 180, delta = GetSolarDeclination(21, 6) * 3.141592653 / 180;
    // Hours from solar midnight to sunrise: tan 47 * tan 23.4 is about 0.464, its arc cosine
    // 1.088, times 12 / pi gives about 4.16.
    const double h = 12 / 3.141592653 * std::acos(std::tan(phi) * std::tan(delta));
    EXPECT_NEAR(rise, h - GetEquationOfTime(21, 6), 1e-9);
    EXPECT_NEAR(set, 24 - h - GetEquationOfTime(21, 6), 1e-9);
    // Published solar-time sunrise at 47 N on 21 June is about 4.13 h (4.07 h with refraction).
    EXPECT_NEAR(rise + GetEquationOfTime(21, 6), 4.13, 0.15);
    GetSunriseSunset(21, 12, rise, set, 47, 15, 15);
    EXPECT_NEAR(rise + GetEquationOfTime(21, 12), 7.87, 0.15);
    EXPECT_NEAR(set + GetEquationOfTime(21, 12), 16.13, 0.15);
}

TEST(SolarGeometry, EquatorAndPolarCases) {
    double rise = 0, set = 0;
    GetSunriseSunset(1, 1, rise, set, 0, 10, 15);
    // At the equator the day lasts from 6 to 18 solar time. Five degrees west of the reference
    // meridian add 5 / 15 h and the equation of time 3.2 min, so sunrise is about 6.387.
    EXPECT_DOUBLE_EQ(rise, 6 + (15 - 10) / 15.0 + 3.2 / 60);
    EXPECT_DOUBLE_EQ(set, 18 + (15 - 10) / 15.0 + 3.2 / 60);
    double rise370 = 0, set370 = 0;
    // Longitude 370 is the same meridian as 10 and must not shift the time by a day.
    GetSunriseSunset(1, 1, rise370, set370, 0, 370, 15);
    EXPECT_DOUBLE_EQ(rise370, rise);
    // tan 80 * tan 23.4 is about 2.45, beyond the range of acos, so there is no sunrise to
    // compute; 24 and 0 are returned instead.
    for (int month : {6, 12}) {
        GetSunriseSunset(21, month, rise, set, 80, 10, 15);
        EXPECT_EQ(rise, 24);
        EXPECT_EQ(set, 0);
        const SunState sun = ComputeDaylightFraction({21, month, 12, 80, 10, 15, 60, 0});
        EXPECT_EQ(sun.nightFraction, 0);
        EXPECT_EQ(sun.dayFraction, 1);
        EXPECT_EQ(sun.isNight, 0);
    }
}

TEST(SolarGeometry, NoonSunAndSouthSlope) {
    const double hour = 12 - GetEquationOfTime(21, 6);  // solar noon on the reference meridian
    double azimuth = 0, elevation = 0;
    GetSunPosition(21, 6, azimuth, elevation, 47, 15, hour, 15);
    EXPECT_NEAR(elevation * kDegree, 90 - 47 + GetSolarDeclination(21, 6), 1e-6);
    EXPECT_NEAR(elevation * kDegree, 66.44, 0.1);  // published noon elevation
    EXPECT_NEAR(azimuth, 3.14159265359, 1e-6);
    const double slope = 30 / kDegree;
    // With the sun due south of a south-facing slope only the tilt counts: slope 30 less zenith
    // angle 23.6 leaves about 6.4 degrees.
    EXPECT_NEAR(GetAngleCosine(3.141592653, slope, azimuth, 3.141592653 / 2 - elevation),
                std::cos(slope - (3.141592653 / 2 - elevation)), 1e-9);
    // Morning sun lies east, afternoon sun west.
    GetSunPosition(21, 6, azimuth, elevation, 47, 15, 8, 15);
    EXPECT_GT(azimuth, 0);
    EXPECT_LT(azimuth, 3.14159265359);
    GetSunPosition(21, 6, azimuth, elevation, 47, 15, 16, 15);
    EXPECT_GT(azimuth, 3.14159265359);
}

TEST(SolarGeometry, DaylightFractionOfSteps) {
    double rise = 0, set = 0;
    GetSunriseSunset(15, 4, rise, set, 47, 15, 15);
    // Daily step ending at 24.
    SunState sun = ComputeDaylightFraction({15, 4, 24, 47, 15, 15, 1440, 0});
    EXPECT_NEAR(sun.nightFraction, (rise + 24 - set) / 24, 1e-12);
    EXPECT_NEAR(sun.hoursBeforeSunrise, rise, 1e-12);
    EXPECT_NEAR(sun.hoursAfterSunset, 24 - set, 1e-12);
    // Hourly steps at noon and in the night.
    sun = ComputeDaylightFraction({15, 4, 11, 47, 15, 15, 60, 60});
    EXPECT_EQ(sun.nightFraction, 0);
    EXPECT_EQ(sun.isNight, 0);
    sun = ComputeDaylightFraction({15, 4, 2, 47, 15, 15, 60, 0});
    EXPECT_EQ(sun.nightFraction, 1);
    EXPECT_EQ(sun.dayFraction, 0);
    EXPECT_EQ(sun.isNight, 1);
    // Hourly step holding sunrise.
    sun = ComputeDaylightFraction({15, 4, 6, 47, 15, 15, 60, 0});
    // The hour given is the end of the step, so this one covers 5 to 6. A sunrise at 5.3, for
    // example, would give 0.3 hours of night and a day fraction of 0.7.
    EXPECT_NEAR(sun.hoursBeforeSunrise, rise - 5, 1e-12);
    EXPECT_NEAR(sun.dayFraction, 1 - (rise - 5), 1e-12);
    // Two-day step: the night is counted against 24 hours and reduced by one day once.
    sun = ComputeDaylightFraction({15, 4, 24, 47, 15, 15, 2880, 0});
    EXPECT_NEAR(sun.nightFraction, (rise + 24 - set) / 24, 1e-12);
}

}  // namespace
