// The runoff of the example catchment: its statistics and grids, and the
// water balance of the soil over April, taken in memory during a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run_support.h"
#include "app/zevirevo.h"
#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"
#include "tables/soil_type.h"

using app_testing::DailyColumns;
using app_testing::ExampleCopy;
using app_testing::WorkingDirectory;

namespace {

// The soil model with a ledger: the water offered at the surface, the
// soil's runoff into Qg, and the water held in the soil, in the linear
// storages and in the zone buffers, each as mm times relative cell area.
class LedgerSoil : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;

    double offered = 0;
    double evapotranspiration = 0;
    double runoff = 0;
    double pumped = 0;
    double storedAtStart = std::numeric_limits<double>::quiet_NaN();
    double stored = 0;
    int steps = 0;

    void BeginTimeStep(std::int64_t h, std::int64_t d, std::int64_t m, std::int64_t y) override {
        if (std::isnan(storedAtStart)) storedAtStart = Stored();
        // Groundwater irrigation leaves the saturated zone here, before the sub-steps.
        const double before = SoilWater();
        unsatzonmodellklasse::BeginTimeStep(h, d, m, y);
        pumped += before - SoilWater();
    }
    void Step(std::int64_t h, std::int64_t d, std::int64_t m, std::int64_t y) override {
        ForEachSoilCell([&](int r, int c, double a) { offered += a * (*waterInput)[r][c] / substepCount; });
        // The real total also holds interception and snow: count what the soil adds to it.
        evapotranspiration -= RealTotal();
        unsatzonmodellklasse::Step(h, d, m, y);
        evapotranspiration += RealTotal();
    }
    void EndTimeStep(std::int64_t h, std::int64_t d, std::int64_t m, std::int64_t y) override {
        std::vector<double> glacier(static_cast<std::size_t>(zoneCount) + 1, 0.0);
        for (int j = 1; j <= zoneCount; ++j) {
            const auto at = static_cast<std::size_t>(j);
            if (glacierRunoffFlags && (*glacierRunoffFlags)[at]) glacier[at] = Qg[0][at];
        }
        unsatzonmodellklasse::EndTimeStep(h, d, m, y);
        const std::vector<double> area = SubbasinAreas();
        for (int j = 1; j <= zoneCount; ++j) {
            const auto at = static_cast<std::size_t>(j);
            runoff += area[at] * (Qg[0][at] - glacier[at]);
        }
        stored = Stored();
        ++steps;
    }

private:
    double RealTotal() const {
        double sum = 0;
        if (const Grid* total = realTranspirationGrids.empty() ? nullptr : realTranspirationGrids[0]) {
            ForEachSoilCell([&](int r, int c, double a) { sum += a * (*total)[r][c]; });
        }
        return sum;
    }
    double Fraction(int r, int c) const {
        return glacierGrid ? std::clamp((*glacierGrid)[r][c], 0.0, 1.0) : 0.0;
    }
    double Weight(int r, int c) const { return relCellAreaGrid ? (*relCellAreaGrid)[r][c] : 1.0; }
    int Subbasin(int r, int c) const {
        return zoneIndexOfCode[static_cast<int>(std::lround((*soilZoneGrid)[r][c]))];
    }
    template <typename Visit>
    void ForEachCell(Visit visit) const {
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) {
                if ((*soilZoneGrid)[r][c] != nodataValue) visit(r, c, Weight(r, c));
            }
        }
    }
    // Cells the soil model computes, with the unglacierized share of their area.
    template <typename Visit>
    void ForEachSoilCell(Visit visit) const {
        ForEachCell([&](int r, int c, double a) {
            if (Fraction(r, c) < 1) visit(r, c, a * (1 - Fraction(r, c)));
        });
    }
    std::vector<double> SubbasinAreas() const {
        std::vector<double> area(static_cast<std::size_t>(zoneCount) + 1, 0.0);
        ForEachCell([&](int r, int c, double a) { area[static_cast<std::size_t>(Subbasin(r, c))] += a; });
        return area;
    }
    double SoilWater() const {
        double sum = 0;
        ForEachSoilCell([&](int r, int c, double a) {
            const double* theta = thetaStack[r][c];
            const double* z = geodeticHeadStack[r][c];
            for (int l = 1; l <= layerCount; ++l) sum += a * 1000 * theta[l] * (z[l - 1] - z[l]);
            if (pondingStorage) sum += a * pondingStorage[r][c];
        });
        return sum;
    }
    double Stored() const {
        double sum = SoilWater();
        const std::vector<double> area = SubbasinAreas();
        for (int j = 1; j <= zoneCount; ++j) {
            const auto at = static_cast<std::size_t>(j);
            for (const auto& [outflow, k] : {std::pair{QDd[0][at], kelsqd[at]}, std::pair{QIi[0][at], kelsqi[at]}}) {
                const double m = std::exp(-timeStep / k);
                if (m < 1) sum += area[at] * outflow * m / (1 - m);
            }
            for (const auto* zones : {&zoneFZT_QD, &zoneFZT_QI}) {
                const auto& buffers = (*zones)[0][at];
                for (std::size_t z = 2; z < buffers.size(); ++z) sum += buffers[z].sx / substepCount;
            }
        }
        return sum;
    }
};

class LedgerApplication : public ModellApplication {
public:
    LedgerSoil* soil = nullptr;

protected:
    std::unique_ptr<unsatzonmodellklasse> CreateUnsatZoneModel(int& error, const GlobalSettings& given,
                                                               int substepCount) override {
        auto made = ConstructModule<LedgerSoil>(error, *log, given, substepCount,
                                                std::span<SoilTypeRecord>(settings->soilRecords));
        soil = made.get();
        return made;
    }
};

}  // namespace

TEST(ExampleRunoff, SoilWaterBalanceOfAprilClosesInMemory) {
    ExampleCopy example;
    WorkingDirectory here(example.path());
    std::ostringstream console;
    DiagnosticsLog log((example.path() / "diag.xml").string(), 4, console);
    LedgerApplication application;
    char program[] = "pluvovcz";
    char control[] = "tal.ctl";
    char* arguments[] = {program, control};
    application.init(log, 2, arguments, 1);
    ASSERT_NE(application.soil, nullptr);
    EXPECT_EQ(application.run(), 0);
    const LedgerSoil& soil = *application.soil;
    EXPECT_EQ(soil.steps, 720);
    ASSERT_GT(soil.runoff, 0.0);
    ASSERT_GT(soil.evapotranspiration, 0.0);
    // The wells pump from the saturated zone what comes back as irrigation.
    EXPECT_GT(soil.pumped, 0.0);
    const double change = soil.stored - soil.storedAtStart;
    EXPECT_NEAR(soil.offered, soil.evapotranspiration + soil.runoff + change + soil.pumped, 1e-9 * soil.offered)
        << "offered " << soil.offered << ", evapotranspiration " << soil.evapotranspiration << ", runoff "
        << soil.runoff << ", stored " << change << ", pumped " << soil.pumped;
    application.ClearMemory();
}

TEST(ExampleRunoff, RunoffStatisticsAndGridsOfTheSubbasins) {
    ExampleCopy example;
    const auto result = testing_support::RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto output = example.path() / "output";
    const auto direct = DailyColumns(output / "qd.stat");
    const auto inter = DailyColumns(output / "qi.stat");
    const auto base = DailyColumns(output / "qb.stat");
    const auto total = DailyColumns(output / "qg.stat");
    const auto glacier = DailyColumns(output / "glacier_melt.stat");
    for (const auto* days : {&direct, &inter, &base, &total}) {
        ASSERT_EQ(days->size(), 30u);
        for (const auto& day : *days) ASSERT_EQ(day.size(), 4u);
    }
    // The storm of 20 and 21 April runs off in every subbasin.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_GT(direct[20][j] + inter[20][j], direct[17][j] + inter[17][j]) << j;
    // Daily sums of the step values: the total is their sum, in subbasin 1
    // with the glacier runoff of the snow model (to the written digits).
    for (std::size_t day = 0; day < 30; ++day) {
        for (std::size_t j = 0; j < 3; ++j) {
            const double melt = j == 0 ? glacier[day][0] : 0.0;
            const double sum = direct[day][j] + inter[day][j] + base[day][j] + melt;
            EXPECT_NEAR(total[day][j], sum, 2e-5 * std::max(1.0, sum)) << day + 1 << " " << j + 1;
        }
    }
    for (const char* file : {"direct_flow_2104.21s", "interflow_2104.21s", "baseflow_2104.21s"}) {
        EXPECT_TRUE(std::filesystem::exists(output / file)) << file;
    }
    EXPECT_NE(testing_support::ReadFile(example.path() / "modell_0.log").find("flow time distribution:\nTG\t   1\t(  4\tZonen):"),
              std::string::npos);

    // The outlet (subbasin 3) carries the runoff of the whole valley: over
    // the month its routed volume is that of the total runoff, less what the
    // channel still holds at the end and what the canal took for irrigation
    // (daily means of hourly amounts).
    const auto irrigated = DailyColumns(output / "irrig_sw.stat");
    ASSERT_EQ(irrigated.size(), 30u);
    const std::string routed = testing_support::ReadFile(output / "qrout.stat");
    const std::size_t tables = routed.find("\n----------------------\n");
    ASSERT_NE(tables, std::string::npos);
    std::istringstream days(routed.substr(0, tables + 1));
    std::string line;
    for (int header = 0; header < 3; ++header) std::getline(days, line);
    const double areaKm2[3] = {2.01, 1.99, 4.56};  // cells of 100 m per subbasin
    double outletVolume = 0.0, runoffVolume = 0.0;
    for (std::size_t day = 0; std::getline(days, line); ++day) {
        std::istringstream fields(line);
        double value = 0.0;
        for (int column = 0; column < 7; ++column) fields >> value;
        ASSERT_TRUE(fields) << line;
        outletVolume += value * 86400.0;
        for (std::size_t j = 0; j < 3; ++j) outletVolume += irrigated.at(day)[j] * 24 * areaKm2[j] * 1000.0;
        for (std::size_t j = 0; j < 3; ++j) runoffVolume += total.at(day)[j] * areaKm2[j] * 1000.0;
    }
    ASSERT_GT(runoffVolume, 0.0);
    EXPECT_NEAR(outletVolume / runoffVolume, 1.0, 0.01);
    // The fit with the observed discharge at the outlet: four tables of lags
    // -10 to 10; the synthetic record follows the same rain, so the outlet's
    // efficiency at lag 0 lies above 0.
    for (const char* name : {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"}) {
        EXPECT_NE(routed.find(std::string("----------------------\n") + name + "\t-10\t"), std::string::npos) << name;
    }
    const std::size_t efficiency = routed.find("LIN. R-SQUARE\t0\t");
    ASSERT_NE(efficiency, std::string::npos);
    std::istringstream lagZero(routed.substr(efficiency + 16));
    double first = 0.0, second = 0.0, outlet = 0.0;
    lagZero >> first >> second >> outlet;
    EXPECT_EQ(first, 1.0);  // no gauge in the headwaters
    EXPECT_GT(outlet, 0.0);
    EXPECT_LT(outlet, 1.0);
    EXPECT_TRUE(routed.ends_with("----------------------\n"));
}
