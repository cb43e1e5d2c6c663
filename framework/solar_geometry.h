#pragma once

#include <array>
#include <cstdint>

// Sun position and daylight of a step. Angles passed in degrees: latitude,
// longitude, reference meridian (east positive); angles in radians: azimuth,
// elevation, zenith. Hours are clock hours of the reference meridian's zone.
namespace solar {

// Ten significant digits on purpose: stored results were computed with it.
inline constexpr double pi = 3.141592653;
// Equation of time in minutes on the first of each month, 1..12, and 13 for the next January.
inline constexpr std::array<double, 14> kEquationOfTimeMinutes{
    0, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10, 16.4, 11.3, -3.2};

// Equation of time in hours, interpolated between the firsts of the months (February has 28 days).
double GetEquationOfTime(std::int64_t day, int month);
// Declination in degrees.
double GetSolarDeclination(std::int64_t day, int month);
// Azimuth clockwise from north (0 to 2 pi) and elevation of the sun.
void GetSunPosition(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                    double longitude, double hour, double referenceMeridian);
// Cosine of the angle between two directions given by azimuth and zenith angle.
double GetAngleCosine(double azimuth1, double zenith1, double azimuth2, double zenith2);
// Clock hours of sunrise and sunset; polar day and night give sunrise 24 and sunset 0.
void GetSunriseSunset(std::int64_t day, int month, double& sunrise, double& sunset, double latitude,
                      double longitude, double referenceMeridian);

struct SunState {
    double dayFraction = 0;
    double nightFraction = 0;
    double hoursBeforeSunrise = 0;
    double hoursAfterSunset = 0;
    int isNight = 0;
    double sunrise = 0;
    double sunset = 0;
};

struct StepPlace {
    std::int64_t day = 1;
    int month = 1;
    double stepHour = 0;          // hour stamp of the step
    double latitude = 0;
    double longitude = 0;
    double referenceMeridian = 0;
    double timeStepMinutes = 60;
    double minToIntEnd = 0;       // minutes from the hour stamp to the step end
};

// Share of the step with the sun up, and the hours of the step before sunrise and after sunset.
SunState ComputeDaylightFraction(const StepPlace& place);

// Hours of the span [begin, end], `length` hours long, before sunrise and
// after sunset (both in 0..24), for a span that may hold the sunset before
// the sunrise.
struct NightHours {
    double beforeSunrise = 0;
    double afterSunset = 0;
};
NightHours HoursOfNight(double begin, double end, double length, double sunrise, double sunset);

// Night and day shares of a span from its night share: a share above 1 is
// taken less 1, above 0.95 the span is all night, and a day share below
// 0.05 counts as night.
struct DayShare {
    double night = 0;
    double day = 0;
    int isNight = 0;
};
DayShare ShareOfDay(double nightShare);

}  // namespace solar
