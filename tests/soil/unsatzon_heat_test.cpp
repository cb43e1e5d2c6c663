// Soil heat transfer in the module's sub-step: the first profile, the heat
// steps, the thaw depth, the temperature record and the thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "framework/tracer_definition.h"
#include "soil/soil_heat.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

class SoilHeatStep : public SoilFixture {
protected:
    // rows x columns cells of 4 layers of 0.25 m under air at `air` degC.
    void Make(int rows, int columns, double air) {
        std::vector<double> zones(static_cast<std::size_t>(rows * columns), 1);
        MakeCatchment(rows, columns, zones, 4, 0.25);
        AddFilled("MPIRegions", 0);
        airTemperature = &AddFilled("temperature", air);
    }
    // The section with a lower boundary at 6 + 0 z degC.
    int ConstructAndLink(int method, SectionOptions options = SectionOptions()) {
        std::string heat = "[heat_transfer]\n1\n" + std::to_string(method) + " method\n0\n0\n";
        for (const char* v : {"6", "0", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940", "2090",
                              "334000", "1000", "1.22", "0.5", "60", "1800", "1", "1"})
            heat += std::string(v) + "\n";
        heat += (dir / "temper.txt").string() + "\nthaw.stat 0\ntemper.stack\n0\nthaw.asc\n0\n";
        options.after += heat;
        if (const int error = Construct(options); error != 0) return error;
        WorkingDirectory here(dir.path());
        int error = -1;
        soil->InitTracers(error, 0, tracerTable, &registry, 200);
        return error;
    }
    int RunStep() {
        WorkingDirectory here(dir.path());
        try {
            soil->BeginTimeStep(12, 5, 1, 2021);
            soil->Step(12, 5, 1, 2021);
            soil->EndTimeStep(12, 5, 1, 2021);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    std::span<double> Temperatures(int r, int c) { return {soil->temperatureStack[r][c], 5}; }

    Grid* airTemperature = nullptr;
    TracerDefinition tracerTable[2];
};

TEST_F(SoilHeatStep, FirstProfileIsLinearInDepth) {
    Make(1, 2, -4);
    soilZoneGrid[1][2] = kNodata;
    ASSERT_EQ(ConstructAndLink(11), 0) << Console();
    {
        WorkingDirectory here(dir.path());
        soil->StartTemperatureProfile();
    }
    const std::span<double> T = Temperatures(1, 1);
    EXPECT_DOUBLE_EQ(T[0], 6);
    for (int l = 1; l <= 4; ++l) {
        const double v = (l - 0.5) / 4;
        EXPECT_DOUBLE_EQ(T[static_cast<std::size_t>(l)], 6 * v - 4 * (1 - v)) << l;
    }
    EXPECT_EQ(Temperatures(1, 2)[1], kNodata);
    // A soil entry without dry-soil values takes the defaults in every layer.
    EXPECT_EQ(soils[1].DryThermalConduct, std::vector<double>(5, 0.58));
    EXPECT_EQ(soils[1].DryHeatCapacity, std::vector<double>(5, 800));
    // Once only: a later call keeps what the steps made of it.
    T[1] = 1;
    soil->StartTemperatureProfile();
    EXPECT_EQ(T[1], 1.0);
}

// A frozen column under warm air thaws from the top: the thaw depth grid
// holds the front where the profile crosses the layers' freezing
// temperatures, and the control cell records its temperatures.
class SoilHeatMethod : public SoilHeatStep, public testing::WithParamInterface<int> {};

TEST_P(SoilHeatMethod, ThawFrontFromAWarmSurface) {
    Make(1, 1, 20);
    SectionOptions options;
    options.controlCell = "1 1";
    ASSERT_EQ(ConstructAndLink(GetParam(), options), 0) << Console();
    (*table[FindEntry("T_Lower_Boundary_Condition")].data)[1][1] = -2;
    {
        WorkingDirectory here(dir.path());
        soil->StartTemperatureProfile();
    }
    const std::span<double> T = Temperatures(1, 1);
    std::fill(T.begin() + 1, T.end(), -2.0);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(RunStep(), 0) << Console();
    std::vector<double> Tf(5);
    for (int l = 1; l <= 4; ++l)
        Tf[static_cast<std::size_t>(l)] = soil_heat::FreezingTemperature(soils[1], l, 0.5);
    EXPECT_GT(T[1], Tf[1]);
    EXPECT_LE(T[4], Tf[4]);
    const std::span<const double> z(soil->geodeticHeadStack[1][1], 5);
    const double depth = (*table[FindEntry("ThawDepthTMod")].data)[1][1];
    EXPECT_LT(depth, -0.125);
    EXPECT_GT(depth, -1.0);
    EXPECT_EQ(depth, soil_heat::ThawDepth(T, Tf, z, -2, 4));
    soil->FlushBuffers();
    const std::string text = testing_support::ReadFile(dir / "temper.txt");
    EXPECT_NE(text.find("\n2021\t1\t5\t12\t"), std::string::npos);
}

TEST_P(SoilHeatMethod, ThreadCountDoesNotChangeResults) {
    Make(12, 9, 0);
    Grid& rain = *table[FindEntry("precipitation")].data;
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 9; ++c) {
            rain[r][c] = (r * 7 + c * 3) % 11;
            (*airTemperature)[r][c] = (r * 5 + c) % 13 - 6;
        }
    ASSERT_EQ(ConstructAndLink(GetParam()), 0) << Console();
    {
        WorkingDirectory here(dir.path());
        soil->StartTemperatureProfile();
    }
    ExpectSameOnOneAndEightThreads([&] { ASSERT_EQ(RunStep(), 0); });
}

INSTANTIATE_TEST_SUITE_P(ExplicitImplicitAdvective, SoilHeatMethod, testing::Values(10, 11, 12));

}  // namespace
