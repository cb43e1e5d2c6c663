// Writes the grids of the example catchment "tal": a valley of 40 x 30 cells
// of 100 m draining southwards, with two headwater subbasins that join above
// a lower subbasin. The numbers are synthetic but keep the shape of a small
// alpine foothill catchment: a meandering valley floor falling from 720 m to
// 430 m between ridges up to about 300 m above it, forest on the valley sides,
// grassland and arable land on the floor, two soils by elevation, and small
// static glaciers of ice and firn on the top of the western headwater, the
// flow times from every cell to the outlet of its subbasin, the river cells
// with their depth, width and subbasin, and the irrigation codes of a few
// cells of the lower valley floor.
// It also writes the hourly station files of April 2021 for five stations in
// and around the valley (temperature, precipitation, air humidity, wind speed
// and global radiation), with a cold spell from 5 to 9 April and a storm on
// 20 and 21 April. The series are made from smooth weather patterns and a
// fixed pseudo-random sequence, so that every run writes the same files.
//
// Usage: make_example_catchment <output folder> [<refinement>]
// With a refinement k > 1 it writes the same valley on a grid of 40k x 30k
// cells of 100/k m, with 45 more stations spread over the grid: a catchment
// of the same kind at the size of a real one, for benchmarks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 30;
constexpr double kCellSize = 100.0;
constexpr double kXll = 2600000.0;
constexpr double kYll = 1200000.0;
constexpr double kNodata = -9999.0;

using Values = std::vector<std::vector<double>>;  // [row][column], row 0 is the northern edge

// The grid written: the example's, or a refinement of it. The valley itself
// is drawn in the example's cells (kRows x kColumns of kCellSize).
struct Raster {
    int refinement = 1;
    int columns = kColumns;
    int rows = kRows;
    double cellSize = kCellSize;
    // Centre of a written cell in example cells: the cell itself without refinement.
    double ExampleRow(int row) const { return refinement == 1 ? row : (row + 0.5) / refinement - 0.5; }
    double ExampleColumn(int column) const {
        return refinement == 1 ? column : (column + 0.5) / refinement - 0.5;
    }
};

// Column of the river in a row: a gentle meander around the valley axis.
double RiverColumn(double row) { return 19.5 + 3.0 * std::sin(row / 4.5); }

// Inside the catchment: between the ridges, which narrow towards the outlet.
bool InCatchment(double row, double column) {
    const double halfWidth = 17.0 - 8.0 * std::pow(row / static_cast<double>(kRows - 1), 2.0);
    return std::fabs(column - RiverColumn(row)) <= halfWidth;
}

double ValleyFloor(double row) { return 720.0 - 290.0 * row / (kRows - 1); }

double Elevation(double row, double column) {
    const double floor = ValleyFloor(row);
    const double distance = std::fabs(column - RiverColumn(row)) * kCellSize;
    // Valley sides steepen away from the floor; a side ridge splits the headwaters.
    double height = floor + 0.9 * std::pow(distance, 1.05) * 0.12;
    if (row < 12) height += 60.0 * std::exp(-std::pow((column - RiverColumn(row)) / 2.5, 2.0)) * (12 - row) / 12.0;
    height += 8.0 * std::sin(column * 0.7) * std::cos(row * 0.5);
    return std::round(height * 10.0) / 10.0;
}

// 1: western headwater, 2: eastern headwater, 3: lower valley with the outlet.
int Subbasin(double row, double column) {
    if (row >= 12) return 3;
    return column < RiverColumn(row) ? 1 : 2;
}

// Land-use codes of the control file's land-use table: 1 forest, 2 grassland,
// 3 arable. Forest above 70 m over the valley floor; arable on the floor of
// the lower valley, grassland on the rest of the floor.
int LandUse(double row, double elevation) {
    if (elevation - ValleyFloor(row) > 70.0) return 1;
    return row >= 12 ? 3 : 2;
}

// Soil codes of the soil table: 1 deep loam below 600 m, 2 shallow stony
// sandy loam above.
int Soil(double elevation) { return elevation < 600.0 ? 1 : 2; }

// Largest pond (m): a few millimetres in the hollows of the valley floor,
// none on the slopes.
double MaxPonding(double row, double elevation) { return elevation - ValleyFloor(row) < 20.0 ? 0.003 : 0.0; }

// Static glaciers atop the western headwater: 2 firn above 940 m, 1 ice
// between 900 m and 940 m, 0 elsewhere in the catchment.
int IceFirn(double row, double column, double elevation) {
    if (Subbasin(row, column) != 1 || elevation < 900.0) return 0;
    return elevation >= 940.0 ? 2 : 1;
}

// Irrigation codes of the control file's irrigation table on a few arable
// cells beside the river of the lower valley: 10 pumped from groundwater when
// the root zone dries out and 20 taken from the river on fixed dates, west
// and east of the river; further down 30, taken from the river when ETR/ETP
// drops. NODATA (no irrigation) everywhere else.
double IrrigationCode(double row, double column, int landUse) {
    const double offset = column - RiverColumn(row);
    if (landUse != 3 || row < 16 || row > 25 || std::fabs(offset) > 2.5) return kNodata;
    if (row >= 22) return 30;
    return offset < 0 ? 10 : 20;
}

// Seconds that water takes from a cell to the outlet of its subbasin: down
// the valley side to the river at 0.2 m/s, then along the river at 0.5 m/s
// to the junction of the headwaters (row 12) or to the southern edge.
double FlowTime(double row, double column) {
    const double hillslope = (std::fabs(column - RiverColumn(row)) + 0.5) * kCellSize;
    const int outletRow = Subbasin(row, column) == 3 ? kRows : 12;
    const double river = (outletRow - row) * kCellSize;
    return std::round(hillslope / 0.2 + river / 0.5);
}

// The river runs in the cell of each row nearest to the river column: 0.5 m
// deep and 2 m wide in the headwaters, 1 m deep and 4 m wide below the
// junction; a river cell links to the subbasin it drains, 0 elsewhere.
bool RiverCell(double row, double column, double cellWidth) {
    return std::fabs(column - RiverColumn(row)) < 0.5 * cellWidth;
}
double RiverDepth(double row) { return row >= 12 ? 1.0 : 0.5; }
double RiverWidth(double row) { return row >= 12 ? 4.0 : 2.0; }

void Write(const std::filesystem::path& file, const Values& values, int decimals, const Raster& raster) {
    std::ofstream out(file);
    out << "ncols         " << raster.columns << "\n"
        << "nrows         " << raster.rows << "\n"
        << "xllcorner     " << std::fixed << std::setprecision(1) << kXll << "\n"
        << "yllcorner     " << kYll << "\n"
        << "cellsize      " << std::setprecision(raster.refinement == 1 ? 1 : 12) << raster.cellSize << "\n"
        << "NODATA_value  " << std::setprecision(0) << kNodata << "\n";
    for (const auto& row : values) {
        for (int c = 0; c < raster.columns; ++c) {
            if (c > 0) out << ' ';
            if (row[c] == kNodata) {
                out << std::setprecision(0) << kNodata;
            } else {
                out << std::setprecision(decimals) << row[c];
            }
        }
        out << "\n";
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// ---- Station series ----------------------------------------------------

constexpr int kDays = 30;  // April 2021, hourly records stamped 0 to 23
constexpr int kYear = 2021;
constexpr int kMonth = 4;
constexpr double kPi = 3.14159265358979323846;

struct Station {
    const char* name;
    double x, y, altitude;
};

// Cell centre of a row and column of the grid.
double CellX(int column) { return kXll + (column + 0.5) * kCellSize; }
double CellY(int row) { return kYll + (kRows - row - 0.5) * kCellSize; }

// Two stations on the valley floor, one on the western ridge, one east of the
// catchment on the ridge and one below the outlet, south of the grid.
std::vector<Station> Stations() {
    const int lower = 24, upper = 6;
    const int lowerColumn = static_cast<int>(std::lround(RiverColumn(lower)));
    const int upperColumn = static_cast<int>(std::lround(RiverColumn(upper)));
    return {
        {"Unterau", 2602300.0, 1199400.0, 405.0},
        {"Talboden", CellX(lowerColumn), CellY(lower), std::round(Elevation(lower, lowerColumn))},
        {"Oberdorf", CellX(upperColumn), CellY(upper), std::round(Elevation(upper, upperColumn))},
        {"Westgrat", CellX(2), CellY(9), std::round(Elevation(9, 2))},
        {"Ostegg", 2604400.0, 1202600.0, 985.0},
    };
}

double Noise(std::uint64_t stream, std::uint64_t station, std::uint64_t step);

// The five stations and `more` others at pseudo-random places over the grid,
// at the height of the valley there (1000 m off the catchment).
std::vector<Station> StationsWithMore(int more) {
    static std::vector<std::string> names;
    std::vector<Station> stations = Stations();
    names.resize(static_cast<std::size_t>(more));
    for (int i = 0; i < more; ++i) {
        const double row = Noise(11, static_cast<std::uint64_t>(i), 0) * (kRows - 1);
        const double column = Noise(12, static_cast<std::uint64_t>(i), 0) * (kColumns - 1);
        const double altitude = InCatchment(row, column) ? std::round(Elevation(row, column)) : 1000.0;
        char name[16];
        std::snprintf(name, sizeof(name), "S%02d", i + 6);
        names[static_cast<std::size_t>(i)] = name;
        stations.push_back({names[static_cast<std::size_t>(i)].c_str(), kXll + (column + 0.5) * kCellSize,
                            kYll + (kRows - row - 0.5) * kCellSize, altitude});
    }
    return stations;
}

// Uniform numbers in [0, 1) from a counter (splitmix64): the same on every platform.
double Noise(std::uint64_t stream, std::uint64_t station, std::uint64_t step) {
    std::uint64_t z = stream * 0x9E3779B97F4A7C15ull + station * 0xBF58476D1CE4E5B9ull + step * 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

double SmoothStep(double from, double to, double t) {
    const double s = std::clamp((t - from) / (to - from), 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

// Time in days since 1 April 0 h, at the middle of the hour of step i.
double Days(int step) { return (step + 0.5) / 24.0; }

// Share of clear sky per day of April (1 clear, 0 overcast).
double Clearness(int step) {
    static const std::array<double, kDays> clear = {0.8, 0.35, 0.5, 0.9, 0.7, 0.45, 1.0, 1.0, 0.95, 0.8,
                                                    0.6, 0.35, 0.45, 0.8, 0.9, 0.95, 0.85, 0.7, 0.5, 0.1,
                                                    0.12, 0.5, 0.8, 0.9, 0.85, 0.55, 0.4, 0.7, 0.9, 0.85};
    return clear[static_cast<std::size_t>(step / 24)];
}

// 0 to 1: the cold spell, full from 5 to 9 April.
double ColdSpell(int step) {
    const double t = Days(step);
    return SmoothStep(3.5, 4.5, t) * (1.0 - SmoothStep(9.0, 10.5, t));
}

// 0 to 1: the storm of 20 and 21 April.
double Storm(int step) {
    const double t = Days(step);
    return SmoothStep(18.7, 19.2, t) * (1.0 - SmoothStep(20.8, 21.3, t));
}

double HourOfDay(int step) { return step % 24 + 0.5; }

// Air temperature at 500 m in degrees Celsius.
double ReferenceTemperature(int step) {
    const double t = Days(step);
    const double trend = 5.5 + 5.5 * t / kDays;
    const double amplitude = 1.5 + 4.5 * Clearness(step);
    const double diurnal = amplitude * std::cos(2.0 * kPi * (HourOfDay(step) - 15.0) / 24.0);
    return trend + diurnal - 10.5 * ColdSpell(step) - 2.5 * Storm(step);
}

// One shower or rain spell: intensity in mm per hour at 450 m, a sine
// squared over its duration.
struct RainSpell {
    double start;     // days since 1 April 0 h
    double hours;     // duration
    double peak;      // mm per hour
};

double SpellIntensity(const RainSpell& spell, double t) {
    const double s = (t - spell.start) * 24.0 / spell.hours;
    if (s <= 0.0 || s >= 1.0) return 0.0;
    const double shape = std::sin(kPi * s);
    return spell.peak * shape * shape;
}

// Precipitation at 450 m in mm per hour: showers and rain spells, the snow
// of the cold spell, and the storm with two bursts over a steady rain.
double ReferencePrecipitation(int step) {
    static const RainSpell spells[] = {
        {1.1, 12, 1.6},  {5.3, 10, 0.9},  {11.55, 6, 3.2}, {12.6, 4, 2.2},
        {18.85, 54, 1.6}, {19.35, 16, 5.5}, {20.1, 10, 3.5}, {25.6, 5, 2.6}, {26.5, 6, 1.5},
    };
    const double t = Days(step);
    double intensity = 0.0;
    for (const RainSpell& spell : spells) intensity += SpellIntensity(spell, t);
    return intensity;
}

double Round(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

using StationValue = double (*)(const Station&, int station, int step);

double Temperature(const Station& s, int station, int step) {
    // Clear calm nights pool cold air on the valley floor.
    const double night = std::max(0.0, -std::cos(2.0 * kPi * (HourOfDay(step) - 15.0) / 24.0));
    const double pooling = s.altitude < 750.0 ? -1.5 * night * Clearness(step) * (1.0 - Storm(step)) : 0.0;
    const double noise = 0.6 * (Noise(1, station, step) - 0.5);
    return Round(ReferenceTemperature(step) - 0.0065 * (s.altitude - 500.0) + pooling + noise, 1);
}

double Precipitation(const Station& s, int station, int step) {
    const double base = ReferencePrecipitation(step);
    if (base <= 0.0) return 0.0;
    // More on the ridges; showers vary more from station to station than the storm's rain.
    const double spread = Storm(step) > 0.5 ? 0.3 : 0.8;
    const double factor = (1.0 + 0.0008 * (s.altitude - 450.0)) * (1.0 + spread * (Noise(2, station, step) - 0.5));
    const double value = Round(base * factor, 1);
    return value < 0.1 ? 0.0 : value;
}

double Humidity(const Station& s, int station, int step) {
    const double wet = std::min(1.0, ReferencePrecipitation(step) / 0.5);
    const double diurnal = std::cos(2.0 * kPi * (HourOfDay(step) - 15.0) / 24.0);
    double humidity = 76.0 - 22.0 * Clearness(step) * diurnal - 12.0 * ColdSpell(step);
    if (s.altitude > 800.0) humidity -= 6.0 * std::max(0.0, -diurnal);  // ridges above the night fog
    humidity = humidity * (1.0 - wet) + 97.0 * wet + 6.0 * (Noise(3, station, step) - 0.5);
    return Round(std::clamp(humidity, 20.0, 100.0), 0);
}

double WindSpeed(const Station& s, int station, int step) {
    const double day = std::max(0.0, std::cos(2.0 * kPi * (HourOfDay(step) - 14.0) / 24.0));
    const double exposure = 1.0 + 0.0012 * (s.altitude - 450.0);
    const double storm = Storm(step) * (9.0 + 5.0 * std::sin(kPi * std::clamp((Days(step) - 19.0) / 2.0, 0.0, 1.0)));
    const double wind = (1.2 + 1.8 * day + 2.0 * ColdSpell(step) + storm) * exposure;
    return Round(std::max(0.0, wind + 0.8 * (Noise(4, station, step) - 0.5)), 1);
}

// Hourly mean of the global radiation in W/m2 under the day's cloudiness; the
// records are in Central European Time.
double GlobalRadiation(const Station& s, int station, int step) {
    const double latitude = 47.4 * kPi / 180.0;
    const double dayOfYear = 90.0 + step / 24 + 1.0;
    const double declination = 23.45 * kPi / 180.0 * std::sin(2.0 * kPi * (284.0 + dayOfYear) / 365.0);
    const double solarTime = HourOfDay(step) - 1.0 + 8.5 / 15.0;
    const double hourAngle = 15.0 * kPi / 180.0 * (solarTime - 12.0);
    const double sinElevation = std::sin(latitude) * std::sin(declination) +
                                std::cos(latitude) * std::cos(declination) * std::cos(hourAngle);
    if (sinElevation <= 0.0) return 0.0;
    const double extraterrestrial = 1361.0 * (1.0 + 0.033 * std::cos(2.0 * kPi * dayOfYear / 365.0));
    const double clearSky = extraterrestrial * sinElevation *
                            (std::pow(0.7, 1.0 / sinElevation) * (1.0 + 0.00006 * (s.altitude - 450.0)) + 0.12);
    const double cloud = std::clamp(Clearness(step) + 0.3 * (Noise(5, station, step) - 0.5), 0.08, 1.0);
    return Round(clearSky * (0.2 + 0.8 * cloud), 0);
}

// One aquifer layer under the whole catchment for the groundwater model:
// 20 m of sand and gravel, no fixed heads or fluxes.
void WriteAquifer(const std::filesystem::path& folder, const Values& zones, const Raster& raster) {
    auto constant = [&](double value) {
        Values grid = zones;
        for (auto& row : grid)
            for (double& cell : row)
                if (cell != kNodata) cell = value;
        return grid;
    };
    Write(folder / "tal_aquifer_thickness.asc", constant(20.0), 1, raster);
    Write(folder / "tal_aquifer_kx.asc", constant(1e-4), 5, raster);
    Write(folder / "tal_aquifer_ky.asc", constant(1e-4), 5, raster);
    Write(folder / "tal_aquifer_storage.asc", constant(0.1), 2, raster);
    Write(folder / "tal_aquifer_fixed_head.asc", constant(kNodata), 0, raster);
    Write(folder / "tal_aquifer_fixed_flux.asc", constant(kNodata), 0, raster);
}

void WriteStationFile(const std::filesystem::path& file, const std::string& title,
                      const std::vector<Station>& stations, StationValue value, int decimals) {
    std::ofstream out(file);
    out << title << "\n" << std::fixed;
    out << "YY MM DD HH" << std::setprecision(0);
    for (const Station& s : stations) out << ' ' << s.altitude;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.x;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.y;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.name;
    out << "\n" << std::setprecision(decimals);
    for (int step = 0; step < kDays * 24; ++step) {
        out << kYear << ' ' << kMonth << ' ' << 1 + step / 24 << ' ' << step % 24;
        for (std::size_t j = 0; j < stations.size(); ++j) {
            // "+ 0.0" keeps a rounded -0.0 from being written as "-0.0".
            out << ' ' << value(stations[j], static_cast<int>(j), step) + 0.0;
        }
        out << "\n";
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// ---- Observed discharge ----------------------------------------------

// Discharge at the outlet in m3/s, hourly from 1 April 0 h through 1 May 11 h
// (the reader of the routing model runs eleven records ahead of the run): a
// linear reservoir fed by a share of the valley rain over a baseflow, so it
// stays above 0 and the fit tables have a value in every step.
void WriteObservedDischarge(const std::filesystem::path& file) {
    constexpr double kAreaKm2 = 8.56;      // the three subbasins
    constexpr double kRunoffShare = 0.6;
    constexpr double kStorageHours = 14.0;
    constexpr double kBaseflow = 0.22;     // m3/s
    const double keep = std::exp(-1.0 / kStorageHours);
    std::ofstream out(file);
    out << "observed discharge at the outlet in m3/s, hourly, April 2021\n"
        << "YY MM DD HH outlet\n" << std::fixed << std::setprecision(3);
    double storageFlow = 0.0;
    for (int step = 0; step < kDays * 24 + 12; ++step) {
        const double inflow = kRunoffShare * ReferencePrecipitation(step) * kAreaKm2 / 3.6;
        storageFlow = storageFlow * keep + (1.0 - keep) * inflow;
        const int day = step / 24;
        out << kYear << ' ' << (day < kDays ? kMonth : kMonth + 1) << ' ' << (day < kDays ? day + 1 : 1) << ' '
            << step % 24 << ' ' << kBaseflow + storageFlow << "\n";
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Raster raster;
    if (argc == 3) {
        char* end = nullptr;
        const long refinement = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || refinement < 1 || refinement > 100) {
            std::fprintf(stderr, "refinement must be a whole number from 1 to 100, not \"%s\"\n", argv[2]);
            return 2;
        }
        raster.refinement = static_cast<int>(refinement);
        raster.columns = kColumns * raster.refinement;
        raster.rows = kRows * raster.refinement;
        raster.cellSize = kCellSize / raster.refinement;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_example_catchment <output folder> [<refinement>]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    Values zones(static_cast<std::size_t>(raster.rows), std::vector<double>(static_cast<std::size_t>(raster.columns),
                                                                             kNodata));
    Values elevation = zones;
    Values landuse = zones;
    Values soils = zones;
    Values iceFirn = zones;
    Values ponding = zones;
    Values flowTimes = zones;
    Values riverDepth = zones;
    Values riverWidth = zones;
    Values riverLinks = zones;
    Values irrigation = zones;
    for (int r = 0; r < raster.rows; ++r) {
        const double row = raster.ExampleRow(r);
        for (int c = 0; c < raster.columns; ++c) {
            const double column = raster.ExampleColumn(c);
            if (!InCatchment(row, column)) continue;
            zones[r][c] = Subbasin(row, column);
            elevation[r][c] = Elevation(row, column);
            landuse[r][c] = LandUse(row, elevation[r][c]);
            soils[r][c] = Soil(elevation[r][c]);
            iceFirn[r][c] = IceFirn(row, column, elevation[r][c]);
            ponding[r][c] = MaxPonding(row, elevation[r][c]);
            flowTimes[r][c] = FlowTime(row, column);
            const bool river = RiverCell(row, column, 1.0 / raster.refinement);
            riverDepth[r][c] = river ? RiverDepth(row) : 0.0;
            riverWidth[r][c] = river ? RiverWidth(row) : 0.0;
            riverLinks[r][c] = river ? zones[r][c] : 0.0;
            irrigation[r][c] = IrrigationCode(row, column, static_cast<int>(landuse[r][c]));
        }
    }
    Write(folder / "tal_zones.asc", zones, 0, raster);
    Write(folder / "tal_dem.asc", elevation, 1, raster);
    Write(folder / "tal_landuse.asc", landuse, 0, raster);
    Write(folder / "tal_soils.asc", soils, 0, raster);
    Write(folder / "tal_ice_firn.asc", iceFirn, 0, raster);
    Write(folder / "tal_max_ponding.asc", ponding, 3, raster);
    Write(folder / "tal_flow_times.asc", flowTimes, 0, raster);
    Write(folder / "tal_river_depth.asc", riverDepth, 1, raster);
    Write(folder / "tal_river_width.asc", riverWidth, 1, raster);
    Write(folder / "tal_river_links.asc", riverLinks, 0, raster);
    Write(folder / "tal_irrigation.asc", irrigation, 0, raster);
    WriteAquifer(folder, zones, raster);

    const std::vector<Station> stations = raster.refinement == 1 ? Stations() : StationsWithMore(45);
    WriteStationFile(folder / "tal_temperature.txt", "air temperature in degrees Celsius, hourly, April 2021",
                     stations, Temperature, 1);
    WriteStationFile(folder / "tal_precipitation.txt", "precipitation in mm per hour, hourly, April 2021", stations,
                     Precipitation, 1);
    WriteStationFile(folder / "tal_air_humidity.txt", "relative air humidity in percent, hourly, April 2021",
                     stations, Humidity, 0);
    WriteStationFile(folder / "tal_wind_speed.txt", "wind speed in m/s, hourly, April 2021", stations, WindSpeed, 1);
    WriteStationFile(folder / "tal_global_radiation.txt", "global radiation in W/m2, hourly means, April 2021",
                     stations, GlobalRadiation, 0);
    if (raster.refinement == 1) WriteObservedDischarge(folder / "tal_observed_discharge.txt");
    return 0;
}
