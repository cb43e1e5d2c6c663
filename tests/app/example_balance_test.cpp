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
    PerSubbasin residual{};
    const auto add = [&](const PerSubbasin& values, double sign) {
        for (int j = 0; j < kSubbasins; ++j) residual[j] += sign * values[j];
    };
    // From outside: the rain, the canal's water from the river and the glaciers' own melt.
    add(ledger.Sum("precipitation.stat"), 1);
    add(ledger.Sum("irrig_sw.stat"), 1);
    add(ledger.Sum("glacier_melt_ice_firn_.stat"), 1);
    add(ledger.Sum("real_transpiration.stat"), -1);
    add(ledger.Sum("qg.stat"), -1);
    for (const std::string& store : stores) add(ledger.Change(store), -1);
    add(ledger.Change("qg_storage_.stat"), -1);
    add(ledger.Change("glacier_melt_storage_.stat"), -1);
    // The wells' water comes out of the soil's saturated zone and goes back onto it.
    EXPECT_GT(ledger.Sum("irrig_gw.stat")[2], 1.0);
    // Residuals of a few hundredths come from the written digits.
    for (int j = 0; j < kSubbasins; ++j) EXPECT_NEAR(residual[j], 0.0, 0.02) << "subbasin " << j + 1;
}

}  // namespace
