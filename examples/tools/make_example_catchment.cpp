// Writes the grids of the example catchment "tal": a valley of 40 x 30 cells
// of 100 m draining southwards, with two headwater subbasins that join above
// a lower subbasin. The numbers are synthetic but keep the shape of a small
// alpine foothill catchment: a meandering valley floor falling from 720 m to
// 430 m between ridges up to about 300 m above it, forest on the valley sides,
// grassland and arable land on the floor, and two soils by elevation.
//
// Usage: make_example_catchment <output folder>

#include <cmath>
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

// Column of the river in a row: a gentle meander around the valley axis.
double RiverColumn(int row) { return 19.5 + 3.0 * std::sin(row / 4.5); }

// Inside the catchment: between the ridges, which narrow towards the outlet.
bool InCatchment(int row, int column) {
    const double halfWidth = 17.0 - 8.0 * std::pow(row / static_cast<double>(kRows - 1), 2.0);
    return std::fabs(column - RiverColumn(row)) <= halfWidth;
}

double ValleyFloor(int row) { return 720.0 - 290.0 * row / (kRows - 1); }

double Elevation(int row, int column) {
    const double floor = ValleyFloor(row);
    const double distance = std::fabs(column - RiverColumn(row)) * kCellSize;
    // Valley sides steepen away from the floor; a side ridge splits the headwaters.
    double height = floor + 0.9 * std::pow(distance, 1.05) * 0.12;
    if (row < 12) height += 60.0 * std::exp(-std::pow((column - RiverColumn(row)) / 2.5, 2.0)) * (12 - row) / 12.0;
    height += 8.0 * std::sin(column * 0.7) * std::cos(row * 0.5);
    return std::round(height * 10.0) / 10.0;
}

// 1: western headwater, 2: eastern headwater, 3: lower valley with the outlet.
int Subbasin(int row, int column) {
    if (row >= 12) return 3;
    return column < RiverColumn(row) ? 1 : 2;
}

// Land-use codes of the control file's land-use table: 1 forest, 2 grassland,
// 3 arable. Forest above 70 m over the valley floor; arable on the floor of
// the lower valley, grassland on the rest of the floor.
int LandUse(int row, double elevation) {
    if (elevation - ValleyFloor(row) > 70.0) return 1;
    return row >= 12 ? 3 : 2;
}

// Soil codes of the soil table: 1 deep loam below 600 m, 2 shallow stony
// sandy loam above.
int Soil(double elevation) { return elevation < 600.0 ? 1 : 2; }

void Write(const std::filesystem::path& file, const Values& values, int decimals) {
    std::ofstream out(file);
    out << "ncols         " << kColumns << "\n"
        << "nrows         " << kRows << "\n"
        << "xllcorner     " << std::fixed << std::setprecision(1) << kXll << "\n"
        << "yllcorner     " << kYll << "\n"
        << "cellsize      " << kCellSize << "\n"
        << "NODATA_value  " << std::setprecision(0) << kNodata << "\n";
    for (const auto& row : values) {
        for (int c = 0; c < kColumns; ++c) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_catchment <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    Values zones(kRows, std::vector<double>(kColumns, kNodata));
    Values elevation = zones;
    Values landuse = zones;
    Values soils = zones;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            if (!InCatchment(r, c)) continue;
            zones[r][c] = Subbasin(r, c);
            elevation[r][c] = Elevation(r, c);
            landuse[r][c] = LandUse(r, elevation[r][c]);
            soils[r][c] = Soil(elevation[r][c]);
        }
    }
    Write(folder / "tal_zones.asc", zones, 0);
    Write(folder / "tal_dem.asc", elevation, 1);
    Write(folder / "tal_landuse.asc", landuse, 0);
    Write(folder / "tal_soils.asc", soils, 0);
    return 0;
}
