/*
 * Computes the sun's position and the day and night shares of a time step from date, place and
 * clock hour. The equation of time and the declination feed both GetSunPosition and
 * GetSunriseSunset. ComputeDaylightFraction takes sunrise and sunset, wraps them into one day,
 * lets HoursOfNight measure the dark hours and ShareOfDay turn them into fractions. No state is
 * kept between calls.
 */
#include "framework/solar_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace solar {

namespace {

constexpr std::array<int, 13> kMonthDays{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Months outside 1..12 cannot come from a valid date; keep the table reads in bounds.
int ValidMonth(int month) { return std::clamp(month, 1, 12); }

double Radians(double degrees) { return degrees * pi / 180.0; }

}  // namespace

// Weights the month's value and the next one by the day. 16 January gives (16 * -3.2 + 15 * -13.6)
// / 31 = -8.23 minutes, or -0.137 hours. December reads entry 13.
double GetEquationOfTime(std::int64_t day, int month) {
    month = ValidMonth(month);
    const double days = kMonthDays[month];
    const double d = static_cast<double>(day);
    return ((days - d + 1.0) / days) * kEquationOfTimeMinutes[month] / 60.0 +
           ((d - 1.0) / days) * kEquationOfTimeMinutes[month + 1] / 60.0;
}

double GetSolarDeclination(std::int64_t day, int month) {
    month = ValidMonth(month);
    double dayOfYear = static_cast<double>(day);
    for (int m = 1; m < month; ++m) dayOfYear += kMonthDays[m];
    // The divisor gives the cosine a period of 365 days. 21 December is day 355, so the argument
    // is a full turn and the result -23.4.
    return -23.4 * std::cos((dayOfYear + 10.0) / 58.09155423);
}

void GetSunPosition(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                    double longitude, double hour, double referenceMeridian) {
    const double phi = Radians(std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double equation = GetEquationOfTime(day, month);
    const double delta = Radians(GetSolarDeclination(day, month));
    // The sun needs an hour for 15 degrees: at longitude 10 with meridian 15, solar time is 20
    // minutes behind the clock, before the equation of time. Adding 24 keeps a slightly negative
    // hour in range.
    const double solarTime = std::fmod(equation + hour - (referenceMeridian - lambda) / 15.0 + 24.0, 24.0);
    const double c = std::cos((12.0 - solarTime) / 12.0 * pi);
    const double s = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * c;
    elevation = pi / 2.0 - std::acos(s);
    const double x = (std::cos(phi) * std::sin(delta) - std::cos(delta) * std::sin(phi) * c) / std::sqrt(1.0 - s * s);
    // acos gets only values strictly between -1 and 1. The test also fails for NaN, which a sun in
    // the zenith can give as 0/0.
    azimuth = (x > -1.0 && x < 1.0) ? std::acos(x) : 3.14159265359;
    // acos covers only the eastern half, so afternoon angles are mirrored: 2.0 becomes 4.283.
    if (solarTime > 12.0) azimuth = 6.28318530718 - azimuth;
}

double GetAngleCosine(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return std::cos(zenith1) * std::cos(zenith2) + std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1);
}

void GetSunriseSunset(std::int64_t day, int month, double& sunrise, double& sunset, double latitude,
                      double longitude, double referenceMeridian) {
    const double equation = GetEquationOfTime(day, month);
    const double delta = Radians(GetSolarDeclination(day, month));
    const double phi = Radians(std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double x = (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
    if (std::fabs(x) > 1.0) {
        sunrise = 24.0;
        sunset = 0.0;
        return;
    }
    if (x == 0.0) {
        sunrise = 6.0;
        sunset = 18.0;
    } else {
        // Solves the elevation formula of GetSunPosition for elevation 0. Latitude 50 and
        // declination 23.4 give x = 0.516, sunrise 3.93 and sunset 20.07 in solar time.
        const double h = 12.0 / pi * std::acos(x);
        sunrise = h;
        sunset = 24.0 - h;
    }
    // Turns solar time back into clock time, the reverse of the step in GetSunPosition. The
    // results may leave 0..24.
    const double shift = (referenceMeridian - lambda) / 15.0 - equation;
    sunrise += shift;
    sunset += shift;
}

SunState ComputeDaylightFraction(const StepPlace& place) {
    SunState sun;
    GetSunriseSunset(place.day, place.month, sun.sunrise, sun.sunset, place.latitude, place.longitude,
                     place.referenceMeridian);
    sun.sunrise = std::fmod(sun.sunrise + 24.0, 24.0);
    sun.sunset = std::fmod(sun.sunset + 24.0, 24.0);

    const bool beyondDay = place.timeStepMinutes > 1440.0;
    const double e = place.stepHour + place.minToIntEnd / 60.0;
    const double length = place.timeStepMinutes / 60.0;
    // For a step longer than a day only the last 24 hours before its end are looked at. The begin
    // may be negative: end 0.5 with a one-hour step gives -0.5.
    const double b = beyondDay ? e - 24.0 : e - length;
    const double r = sun.sunrise;
    const double s = sun.sunset;

    const NightHours night = HoursOfNight(b, e, length, r, s);
    sun.hoursBeforeSunrise = night.beforeSunrise;
    sun.hoursAfterSunset = night.afterSunset;
    const DayShare share =
        ShareOfDay((night.beforeSunrise + night.afterSunset) / (beyondDay ? 24.0 : length));
    sun.nightFraction = share.night;
    sun.dayFraction = share.day;
    sun.isNight = share.isNight;
    return sun;
}

NightHours HoursOfNight(double b, double e, double length, double r, double s) {
    NightHours night;
    night.beforeSunrise = (b <= r && e > r) ? r - b : 0.0;
    if (s > r) {
        // A span that ends before sunrise is booked here with its full length, while beforeSunrise
        // stays 0, so the dark hours are not counted twice.
        if (r < e && e < s) night.afterSunset = 0.0;
        else if (b < s && s < e) night.afterSunset = e - s;
        else night.afterSunset = length;
    } else {
        if (s > e) night.afterSunset = 0.0;
        else if (s > b) night.afterSunset = e - s;
        else if (r > e) night.afterSunset = length;
        else night.afterSunset = 0.0;
    }
    return night;
}

DayShare ShareOfDay(double night) {
    // When a span holds sunset and then sunrise, the two parts overlap by the whole span. For 0 to
    // 24 with sunset 2 and sunrise 10 they are 22 and 10 hours: 32 / 24 = 1.333, less 1 is 0.333,
    // the 8 dark hours.
    if (night > 1.0) night -= 1.0;
    DayShare share;
    if (night > 0.95) {
        share.night = 1.0;
        share.day = 0.0;
        share.isNight = 1;
    } else {
        share.night = night;
        share.day = 1.0 - night;
        share.isNight = share.day < 0.05 ? 1 : 0;
    }
    return share;
}

}  // namespace solar
