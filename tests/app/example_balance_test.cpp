// The water balance of the example's subbasins over April, from statistics a
// user can switch on: hourly values of the inputs, the evapotranspiration,
// the runoff and every store.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::DailyColumns;
using app_testing::ExampleCopy;

namespace {

constexpr int kSubbasins = 3;
using PerSubbasin = std::array<double, kSubbasins>;

// Every listed statistic writes one line per step: sums for fluxes, means
// (the value of the step) for stores.
void WriteHourly(const ExampleCopy& example, const std::vector<std::string>& fluxes,
                 const std::vector<std::string>& stores) {
    std::string text = example.Text();
    const auto set = [&](const std::string& name, const char* code) {
        const std::regex line("\\n" + std::regex_replace(name, std::regex("\\."), "\\.") + " +([0-9]+)");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(text, found, line)) << name;
        text.replace(static_cast<std::size_t>(found.position(1)), static_cast<std::size_t>(found.length(1)), code);
    };
    for (const std::string& name : fluxes) set(name, "4001");
    for (const std::string& name : stores) set(name, "2001");
    example.Write(text);
}

class Ledger {
public:
    explicit Ledger(std::filesystem::path output) : output_(std::move(output)) {}
    // The sum of a flux over the steps after the first.
    PerSubbasin Sum(const std::string& name) const {
        const auto lines = DailyColumns(output_ / name);
        PerSubbasin sum{};
        for (std::size_t i = 1; i < lines.size(); ++i) {
            for (int j = 0; j < kSubbasins; ++j) sum[j] += lines[i][j];
        }
        return sum;
    }
    // The change of a store from the end of the first step to the end.
    PerSubbasin Change(const std::string& name) const {
        const auto lines = DailyColumns(output_ / name);
        PerSubbasin change{};
        for (int j = 0; j < kSubbasins; ++j) change[j] = lines.back()[j] - lines.front()[j];
        return change;
    }

    // Inputs minus outputs minus the change of the stores.
    PerSubbasin Residual(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                         const std::vector<std::string>& stores) const {
        PerSubbasin residual{};
        const auto add = [&](const PerSubbasin& values, double sign) {
            for (int j = 0; j < kSubbasins; ++j) residual[j] += sign * values[j];
        };
        for (const std::string& name : inputs) add(Sum(name), 1);
        for (const std::string& name : outputs) add(Sum(name), -1);
        for (const std::string& name : stores) add(Change(name), -1);
        return residual;
    }

private:
    std::filesystem::path output_;
};

TEST(ExampleBalance, EverySubbasinClosesOverAprilFromItsStatistics) {
    ExampleCopy example;
    const std::vector<std::string> stores{"snow_storage.stat", "intercept_storage.stat", "sb_2_.stat", "pond.stat"};
    // glacier_melt.stat and qg.stat bring the glaciers' own melt and the stores beside them.
    WriteHourly(example,
                {"precipitation.stat", "irrig_sw.stat", "glacier_melt.stat", "real_transpiration.stat", "qg.stat",
                 "irrig_gw.stat"},
                stores);
    const auto result = testing_support::RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    const Ledger ledger(example.path() / "output");
    std::vector<std::string> allStores = stores;
    allStores.insert(allStores.end(), {"qg_storage_.stat", "glacier_melt_storage_.stat"});
    // From outside: the rain, the canal's water from the river and the glaciers' own melt.
    const PerSubbasin residual =
        ledger.Residual({"precipitation.stat", "irrig_sw.stat", "glacier_melt_ice_firn_.stat"},
                        {"real_transpiration.stat", "qg.stat"}, allStores);
    // The wells' water comes out of the soil's saturated zone and goes back onto it.
    EXPECT_GT(ledger.Sum("irrig_gw.stat")[2], 1.0);
    // Residuals of a few hundredths come from the written digits.
    for (int j = 0; j < kSubbasins; ++j) EXPECT_NEAR(residual[j], 0.0, 0.02) << "subbasin " << j + 1;
}

// The example without glaciers over days of April with the groundwater model,
// soil heat and one tracer at concentration 1.
void UseTheAquiferHeatAndATracer(ExampleCopy& example, bool surfaceRouting, const char* endDay) {
    // Surface routing does not run with glaciers.
    example.Replace("tal_ice_firn.asc  ice_firn             0\n", "");
    example.Replace("8         number of standard grids\n",
                    std::string("18 standard grids\n") + app_testing::kAquiferLayerGrids +
                    "tal_river_depth.asc river_depth 0\n"
                    "tal_river_width.asc river_width 0\n"
                    "tal_river_links.asc river_links 0\n"
                    "store SurfStorSiltingUp 0 readcode = 0 defaultValue = 0\n"
                    "rain concflux_tracer_1_input 0 readcode = 0 defaultValue = 1\n");
    example.Replace("1         start day", "19        start day");
    example.Replace("30        end day", endDay);
    // Method 3: no aquifer flow between subbasins.
    example.Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
                    "[groundwater_flow]\n1 switch\n$time step\n3\n20\n0.001\n1\n1\n2\n1\n10 10\n"
                    "gwpoint.txt\n0 no ponds\nhead1.asc\n0\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n0\n\n");
    if (surfaceRouting) app_testing::SwitchOnSurfaceRouting(example);
    // The tracer leaves with the water that evaporates: at concentration 1
    // everywhere its mass is the water, and every statistic of it stays 1.
    example.Replace("[substance_transport]\n0         number of tracers\n",
                    "[substance_transport]\n1\nCl non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l "
                    "soilini = 1 gwini = 1 statcode = 1001 gridcode = 0 path = " +
                        example.path().string() + "/ statext = stat gridext = asc\n");
    std::string heat = "\n[heat_transfer]\n1\n1 method\n0\n0\n";
    for (const char* v : {"6", "0", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940", "2090",
                          "334000", "1000", "1.22", "0.5", "60", "1800", "1", "1"})
        heat += std::string(v) + "\n";
    heat += "temper.txt\nthaw.stat 0\ntemper.stack\n0\nthaw.asc\n0\n";
    example.Write(example.Text() + heat);
}

// Rain, soil and aquifer start at concentration 1: every mixture keeps it,
// in the soil's runoff, the aquifer, surface routing and routing alike.
void ExpectTracerAtOne(const ExampleCopy& example, const std::vector<std::string>& files) {
    for (const std::string& name : files) {
        const auto lines = DailyColumns(example.path() / name);
        ASSERT_FALSE(lines.empty()) << name;
        for (const auto& line : lines) EXPECT_NEAR(line.back(), 1.0, 1e-6) << name;
    }
}

// The example over a day of April with the groundwater model under the soil,
// surface routing, soil heat and one tracer, whose rain, soil and aquifer all
// start at concentration 1. Overland flow crosses the borders of the
// subbasins; surface routing holds runoff in its own flow-time zones and
// linear storages. With surface routing the soil's direct runoff counts
// water each time it runs off anew, so the outflow is surface routing's.
TEST(ExampleBalance, WithTheAquiferSurfaceRoutingHeatAndATracer) {
    ExampleCopy example;
    UseTheAquiferHeatAndATracer(example, true, "19        end day");
    const std::vector<std::string> stores{"snow_storage.stat", "intercept_storage.stat", "sb_2_.stat", "pond.stat",
                                          "surface_storage.stat", "sdisp.stat"};
    // With the groundwater model the base flow is the exfiltration into the rivers.
    WriteHourly(example,
                {"precipitation.stat", "irrig_sw.stat", "gwin.stat", "real_transpiration.stat", "qgsr.stat",
                 "qdsr.stat"},
                stores);
    const auto result = testing_support::RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    const Ledger ledger(example.path() / "output");
    std::vector<std::string> allStores = stores;
    allStores.push_back("qgsr_storage_.stat");
    const PerSubbasin exchange = ledger.Sum("qdsr_exchange_.stat");
    // The headwaters hand the lower valley more than 5 mm over the land.
    EXPECT_LT(exchange[0], -5.0);
    EXPECT_GT(exchange[2], 5.0);
    const PerSubbasin residual =
        ledger.Residual({"precipitation.stat", "irrig_sw.stat", "gwin.stat", "qdsr_exchange_.stat"},
                        {"real_transpiration.stat", "qgsr.stat"}, allStores);
    for (int j = 0; j < kSubbasins; ++j) EXPECT_NEAR(residual[j], 0.0, 0.02) << "subbasin " << j + 1;
    ExpectTracerAtOne(example, {"cl_unsat.stat", "cl_grou1.stat", "cl_Surfa.sta", "cl_routi.sta"});
}

// The same ledger without surface routing over 19 and 20 April: the aquifer
// moves some 90 mm within each subbasin, more than the upper columns hold.
TEST(ExampleBalance, WithTheAquiferHeatAndATracer) {
    ExampleCopy example;
    UseTheAquiferHeatAndATracer(example, false, "20        end day");
    const std::vector<std::string> stores{"snow_storage.stat", "intercept_storage.stat", "sb_2_.stat", "pond.stat"};
    WriteHourly(example, {"precipitation.stat", "irrig_sw.stat", "gwin.stat", "real_transpiration.stat", "qg.stat"},
                stores);
    const auto result = testing_support::RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    std::vector<std::string> allStores = stores;
    allStores.push_back("qg_storage_.stat");
    const PerSubbasin residual = Ledger(example.path() / "output")
                                     .Residual({"precipitation.stat", "irrig_sw.stat", "gwin.stat"},
                                               {"real_transpiration.stat", "qg.stat"}, allStores);
    for (int j = 0; j < kSubbasins; ++j) EXPECT_NEAR(residual[j], 0.0, 0.02) << "subbasin " << j + 1;
    ExpectTracerAtOne(example, {"cl_unsat.stat", "cl_grou1.stat", "cl_routi.sta"});
}

}  // namespace
