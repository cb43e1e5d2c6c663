// Overland flow of surface routing: water from cell to cell down to river
// cells, the runoff per subbasin behind them, and the tracers on the way.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/tracer_definition.h"
#include "surfrout_fixture.h"
#include "tables/landuse_fixtures.h"

using catchment_testing::kNodata;
using namespace surfrout_testing;

namespace {

constexpr double kStrickler = 20;

// Constant roughness everywhere.
LandUseRecord ConstantRoughness() {
    LandUseRecord r = landuse_fixtures::BlockEntry(2, {100, 200}, {1, 1});
    r.SR_cultivation = 3;
    r.SR_K_ST = kStrickler;
    return r;
}

class OverlandFlow : public SurfaceRoutingFixture {
protected:
    void SetUp() override {
        landUses.assign(2, LandUseRecord{});
        landUses[0].Code = 1;
        landUses[1] = ConstantRoughness();
        settings.landUseTable = landUses.data();
    }

    // A valley of rows x (2 m + 1) cells of 100 m: two planes falling by
    // `drop` per cell toward the river in the middle column.
    void Valley(int rows, int m, double drop) {
        Reset(rows, 2 * m + 1);
        settings.cellSize = 100;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= 2 * m + 1; ++c) elevation[r][c] = 100 + drop * std::abs(c - (m + 1));
            GridOf("river_depth")[r][m + 1] = 1;
            GridOf("river_width")[r][m + 1] = 2;
        }
    }
    // Subbasin codes row by row.
    void Subbasins(const std::vector<int>& codes, int count) {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                mainZones[r][c] = codes[static_cast<std::size_t>((r - 1) * columns_ + c - 1)];
        mainZoneMap.assign(static_cast<std::size_t>(count) + 1, 0);
        mainZoneRecords.assign(static_cast<std::size_t>(count) + 1, ZoneRecord{});
        for (int j = 1; j <= count; ++j) {
            mainZoneMap[static_cast<std::size_t>(j)] = j;
            mainZoneRecords[static_cast<std::size_t>(j)].code = j;
            mainZoneRecords[static_cast<std::size_t>(j)].areaFraction = 1.0 / count;
        }
        settings.zoneIndexOfCode = mainZoneMap.data();
        settings.zoneRecords = mainZoneRecords.data();
        settings.zoneCount = count;
        settings.maxZoneCode = count;
    }
    void Rivers(const std::vector<int>& flags) {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) {
                const double on = flags[static_cast<std::size_t>((r - 1) * columns_ + c - 1)];
                GridOf("river_depth")[r][c] = on;
                GridOf("river_width")[r][c] = on;
            }
    }

    // Builds, links with `tracers` tracers and hands over the soil model's arrays.
    void Link(const SurfaceOptions& options, int substeps, int tracers = 0, double kappa = 0) {
        ASSERT_EQ(Build(options, substeps), 0) << Console();
        for (int t = 1; t <= tracers; ++t) {
            for (const char* kind : {"_CONC_QD_", "_CONC_QI_"}) AddFilled(kind + std::to_string(t) + "_", 0);
        }
        int error = 0;
        WorkingDirectory here(dir.path());
        surface->InitTracers(error, tracers, tracerTable, &registry, 200);
        ASSERT_EQ(error, 0) << Console();
        baseflow.Allocate(tracers, settings.zoneCount);
        kelsqd.assign(static_cast<std::size_t>(settings.zoneCount) + 1, kappa);
        kelsqi.assign(static_cast<std::size_t>(settings.zoneCount) + 1, kappa);
        surface->SetBaseflow(&baseflow);
        surface->SetDirectRunoffRecessionConstants(kelsqd.data());
        surface->SetInterflowRecessionConstants(kelsqi.data());
    }
    void Tracers(std::vector<TracerDefinition> definitions) {
        tracerTable.assign(1, TracerDefinition{});
        for (TracerDefinition& t : definitions) {
            t.path = dir.path().string() + "/";
            t.statext = "sta";
            t.gridext = "asc";
            tracerTable.push_back(t);
        }
    }

    // Sums over the active cells.
    template <typename Value>
    double Sum(Value value) {
        double sum = 0;
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                if (mainZones[r][c] != kNodata) sum += value(r, c);
        return sum;
    }
    bool River(int r, int c) { return GridOf("river_depth")[r][c] > 0; }

    // The soil model's part of a sub-step: what stays on the land comes back with the rain.
    void Substep(double rain) {
        Grid& store = GridOf("SurfStorSiltingUp");
        Grid& flow = GridOf("directflow");
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) flow[r][c] = store[r][c] + rain;
        surface->Step(0, 0, 0, 0);
    }
    double Delivered() {
        return Sum([&](int r, int c) { return River(r, c) ? GridOf("directflow")[r][c] : 0.0; });
    }
    std::vector<LandUseRecord> landUses;
    std::vector<TracerDefinition> tracerTable{TracerDefinition{}};
    SubbasinTracerArray baseflow;
    std::vector<double> kelsqd, kelsqi;
};

class StableStep100 : public surfaceroutingclass {
public:
    using surfaceroutingclass::surfaceroutingclass;
    double ComputeStableTimeStep() override { return 100; }
};

SurfaceOptions Options(int method, double minimum, double maximum, int timeStep = 60) {
    SurfaceOptions o;
    o.method = method;
    o.minimum = minimum;
    o.maximum = maximum;
    o.timeStep = timeStep;
    o.storageLine = false;
    o.concentration = 1;  // no rills
    return o;
}

// ---------------------------------------------------------------- sub-step

TEST_F(OverlandFlow, RainIsDeliveredOrStoredToRoundOff) {
    struct Case {
        const char* name;
        SurfaceOptions options;
        int substeps;
        double drop;   // m per cell
        double rain;   // mm per sub-step
    };
    const Case cases[] = {
        {"method 2, gentle", Options(2, 1, 300), 12, 1, 10.0 / 12},
        {"method 5, steep and heavy", Options(5, 1, 600), 2, 25, 40},
        // A shortest step of twice the longest: cells give all they hold and run dry.
        {"method 2, cells run dry", Options(2, 600, 300), 1, 50, 30},
        {"method 3, spread", Options(3, 1, 300), 4, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Valley(3, 5, c.drop);
        Link(c.options, c.substeps);
        double rain = 0;
        double delivered = 0;
        for (int s = 0; s < 20; ++s) {
            Substep(s < 10 ? c.rain : 0);
            rain += s < 10 ? c.rain * 3 * 11 : 0;
            delivered += Delivered();
        }
        const double stored = Sum([&](int r, int col) { return GridOf("SurfStorSiltingUp")[r][col]; });
        EXPECT_GT(delivered, 0.2 * rain);
        EXPECT_NEAR(rain, delivered + stored, 1e-11 * rain);
        EXPECT_GE(*std::min_element(&GridOf("SurfStorSiltingUp")[2][1], &GridOf("SurfStorSiltingUp")[2][12]), 0);
        surface->ReleaseTracers();
        surface->ReleaseModule();
    }
}

TEST_F(OverlandFlow, SteadyRainGivesTheKinematicWaveDepth) {
    // 10 mm/h in sub-steps of 300 s, each one inner iteration long.
    const double r = 10.0 / 1000 / 3600;
    const double a = 100;
    const double slope = 0.01;
    Valley(3, 5, slope * a);
    Link(Options(2, 1, 300), 12);
    for (int s = 0; s < 400; ++s) Substep(r * 300 * 1000);
    Grid& store = GridOf("SurfStorSiltingUp");
    for (int row = 1; row <= 3; ++row) {
        for (int j = 1; j <= 5; ++j) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", cell " << j);
            const double expected = std::pow(j * r * a / (kStrickler * std::sqrt(slope)), 1 / 1.66667);
            EXPECT_NEAR((store[row][j] + r * 300 * 1000) / 1000, expected, 1e-9);
            EXPECT_NEAR((store[row][12 - j] + r * 300 * 1000) / 1000, expected, 1e-9);
            // Below one cell per sub-step: the iteration is the whole sub-step.
            EXPECT_LT(StackOf("SurfaceRoutingFluxes")[row][j][3] / (a * expected), a / 300);
        }
    }
    EXPECT_EQ(surface->InnerIterations(), 1);
    EXPECT_DOUBLE_EQ(surface->InnerTimeStep(), 300);
    surface->ReleaseTracers();
    surface->ReleaseModule();
}

TEST_F(OverlandFlow, TiltedVPlanesFollowTheKinematicWaveRisingLimb) {
    // The planes of the tilted V: 2 x 800 m by 1000 m of 20 m cells falling
    // 0.05 toward the river and 0.02 along it, Manning n 0.015, 10.8 mm/h
    // for an hour.
    constexpr int kRows = 50, kHalf = 40;
    constexpr double a = 20, sx = 0.05, sy = 0.02, strickler = 1 / 0.015;
    constexpr double rain = 10.8 / 1000 / 3600;  // m/s
    landUses[1].SR_K_ST = strickler;
    const double equilibrium = rain * (2 * kHalf + 1) * a * kRows * a;  // m3/s, the river cells' own rain too
    // Until its wave has come down the plane every point holds r t; the rain
    // of a sub-step of 60 s arrives at its start.
    const double alpha = strickler * std::sqrt(sx);
    const double concentration = std::pow(kHalf * a / (alpha * std::pow(rain, 2.0 / 3)), 0.6);  // s
    const auto kinematic = [&](double t) {
        return std::min(rain * kRows * a * a + 2 * kRows * a * alpha * std::pow(rain * t, 5.0 / 3), equilibrium);
    };
    // RMS error over the rising limb as a share of the equilibrium outflow.
    // Method 2 follows the wave to its time steps. Methods 1 and 3 split the
    // water three ways: the diagonal shares run over the diagonal drop and
    // the tilt sends a share along the river, which the one-dimensional wave
    // knows nothing of; that leaves 3 %. Every direction taking the cell's
    // whole depth gave 28 %.
    const struct {
        int method;
        double tolerance;
    } cases[] = {{1, 0.05}, {2, 0.02}, {3, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Reset(kRows, 2 * kHalf + 1);
        settings.cellSize = a;
        for (int r = 1; r <= kRows; ++r) {
            for (int col = 1; col <= 2 * kHalf + 1; ++col) {
                elevation[r][col] = 100 + sx * a * std::abs(col - (kHalf + 1)) + sy * a * (kRows - r);
            }
            GridOf("river_depth")[r][kHalf + 1] = 1;
            GridOf("river_width")[r][kHalf + 1] = 2;
        }
        // Sub-steps of 60 s, inner steps of at most 10 s: no speed cap below 2 m/s.
        Link(Options(c.method, 1, 10), 60);
        double squares = 0;
        int samples = 0;
        double q = 0;
        for (int s = 1; s <= 60; ++s) {
            Substep(rain * 60 * 1000);
            q = Delivered() / 1000 * a * a / 60;
            if (60.0 * s < concentration) {
                squares += std::pow((q - kinematic(60.0 * s)) / equilibrium, 2);
                ++samples;
            }
        }
        EXPECT_LT(std::sqrt(squares / samples), c.tolerance);
        EXPECT_NEAR(q, equilibrium, 1e-3 * equilibrium);
        surface->ReleaseTracers();
        surface->ReleaseModule();
    }
}

TEST_F(OverlandFlow, ACellThatWouldRunDryGivesExactlyItsStorage) {
    // One land cell beside a river cell; one inner iteration of 600 s,
    // twice the step in which the cell may give all it holds.
    Valley(3, 1, 100);
    Link(Options(2, 600, 300, 10), 1);
    Grid& flow = GridOf("directflow");
    flow[2][1] = 50;
    surface->Step(0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(surface->InnerTimeStep(), 600);
    EXPECT_EQ(GridOf("SurfaceRoutingQOut")[2][1], 50);
    EXPECT_EQ(GridOf("SurfStorSiltingUp")[2][1], 0);
    EXPECT_NEAR(flow[2][2], 50, 1e-12);
    EXPECT_EQ(flow[2][1], 0);
    surface->ReleaseTracers();
    surface->ReleaseModule();
}

TEST_F(OverlandFlow, ASpeedCapThatHeldWaterBackIsReportedAtTheEnd) {
    struct Case {
        const char* name;
        SurfaceOptions options;
        const char* expected;  // "" for no warning
    };
    // 50 mm on a cell falling 100 m to the river, one inner iteration of 600 s.
    const Case cases[] = {
        {"the longest step", Options(2, 600, 300, 10),
         "in 1 cell iterations the outflow was held to the water a cell gives within the maximum sub time step of "
         "300 s, a speed cap of 0.333333 m/s (cell size / maximum sub time step)"},
        {"method 5", Options(5, 600, 300, 10),
         "in 1 cell iterations the velocity was held to its cap of 0.00833333 m/s (cell size / (20 x minimum sub "
         "time step), diagonally 1.4142135 times that)"},
        {"a cap above the speed", Options(2, 1, 1, 10), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Valley(3, 1, 100);
        Link(c.options, 1);
        GridOf("directflow")[2][1] = 50;
        surface->Step(0, 0, 0, 0);
        surface->ReleaseTracers();
        surface->ReleaseModule();
        const std::string text = Console();
        if (*c.expected == 0) {
            EXPECT_EQ(text.find("surface routing: in "), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(std::string("surface routing: ") + c.expected), std::string::npos) << text;
        }
    }
}

// Cell 1 would give more than its 50 mm and runs dry into cell 2; cell 2
// would give 1.2 mm, more than its own 1 mm but not more than it holds with
// cell 1's water: it gives its whole outflow, and the river receives it
// (1 mm when the limit took no inflow into account).
TEST_F(OverlandFlow, InflowOfTheSubstepKeepsACellFromRunningDry) {
    Valley(3, 2, 100);
    Link(Options(2, 600, 300, 10), 1);
    Grid& flow = GridOf("directflow");
    flow[2][1] = 50;
    flow[2][2] = 1;
    surface->Step(0, 0, 0, 0);
    const double area = 100.0 * 100.0;
    const double* own = StackOf("SurfaceRoutingFluxes")[2][2];
    double out = 0;
    for (int d = 1; d <= 8; ++d) out += own[d] > 0 ? own[d] : 0.0;
    const double unlimited = out * 600 * 1000 / area;
    ASSERT_GT(unlimited, 1);
    ASSERT_LT(unlimited, 51);
    EXPECT_EQ(GridOf("SurfaceRoutingQOut")[2][1], 50);
    EXPECT_EQ(GridOf("SurfStorSiltingUp")[2][1], 0);
    EXPECT_NEAR(GridOf("SurfaceRoutingQOut")[2][2], unlimited, 1e-12);
    EXPECT_NEAR(GridOf("SurfStorSiltingUp")[2][2], 51 - unlimited, 1e-12);
    EXPECT_NEAR(flow[2][3], unlimited, 1e-12);
    surface->ReleaseTracers();
    surface->ReleaseModule();
}

TEST_F(OverlandFlow, InnerTimeStepAndIterations) {
    struct Case {
        const char* name;
        SurfaceOptions options;
        double water;  // mm on every land cell
        double dt;
        int iterations;
    };
    const Case cases[] = {
        // Nothing moves: the stable step is 1e36 s and dt the longest step.
        {"still", Options(2, 1, 600), 0, 600, 6},
        {"still, longest step beyond L", Options(2, 1, 3600), 0, 3600, 1},
        // The shortest step wins over the stable step.
        {"shortest step above the stable step", Options(2, 900, 900), 50, 900, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Valley(3, 2, 50);
        Link(c.options, 1);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 5; ++col) GridOf("directflow")[r][col] = River(r, col) ? 0 : c.water;
        surface->Step(0, 0, 0, 0);
        EXPECT_DOUBLE_EQ(surface->InnerTimeStep(), c.dt);
        EXPECT_EQ(surface->InnerIterations(), c.iterations);
        surface->ReleaseTracers();
        surface->ReleaseModule();
    }
    // A stable step of 100 s in L = 3600 s with bounds of 1 s and 600 s: 37 iterations of 3600 / 37 s.
    Valley(3, 2, 50);
    ASSERT_EQ(Build<StableStep100>(Options(2, 1, 600), 1), 0) << Console();
    surface->Step(0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(surface->InnerTimeStep(), 3600.0 / 37);
    EXPECT_EQ(surface->InnerIterations(), 37);
    surface->ReleaseModule();
}

TEST_F(OverlandFlow, RiverCellDeliversItsOwnAndItsInflowAndADepressionKeepsItsWater) {
    // A field of 3 x 5 cells falling west to a river in column 1, with a pit at (2, 4).
    Reset(3, 5);
    settings.cellSize = 100;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 5; ++c) elevation[r][c] = 100 + 10 * (c - 1);
        GridOf("river_depth")[r][1] = GridOf("river_width")[r][1] = 1;
    }
    elevation[2][4] = 50;
    Link(Options(2, 1, 600), 1);
    Grid& flow = GridOf("directflow");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 5; ++c) flow[r][c] = 10;
    surface->Step(0, 0, 0, 0);
    // The pit takes from its neighbours and gives nothing.
    EXPECT_GT(GridOf("SurfStorSiltingUp")[2][4], 10);
    EXPECT_EQ(GridOf("SurfaceRoutingQOut")[2][4], 0);
    // River cells keep nothing and deliver their own 10 mm and what flows in.
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(GridOf("SurfStorSiltingUp")[r][1], 0);
        EXPECT_EQ(GridOf("SurfaceRoutingTotalInput")[r][1], 0);
        EXPECT_GT(flow[r][1], 10);
        EXPECT_EQ(flow[r][2], 0);
    }
    EXPECT_NEAR(Sum([&](int r, int c) { return GridOf("SurfStorSiltingUp")[r][c] + flow[r][c]; }), 150, 1e-10);
    surface->ReleaseTracers();
    surface->ReleaseModule();
}

// ---------------------------------------------------------------- runoff per subbasin

// Flat cells: river cells deliver their own direct flow, the others keep it.
class SubbasinRunoff : public OverlandFlow {
protected:
    void Field(int rows, int columns, const std::vector<int>& codes, int count, const std::vector<int>& rivers) {
        Reset(rows, columns);
        settings.cellSize = 100;
        Subbasins(codes, count);
        Rivers(rivers);
    }
    // One model step of k sub-steps with the same direct flow and interflow in every sub-step.
    void ModelStep(int substeps, const std::vector<double>& direct, double interflow) {
        surface->BeginTimeStep(1, 1, 1, 2001);
        for (int s = 0; s < substeps; ++s) {
            for (int r = 1; r <= rows_; ++r)
                for (int c = 1; c <= columns_; ++c) {
                    GridOf("directflow")[r][c] = direct[static_cast<std::size_t>((r - 1) * columns_ + c - 1)];
                    GridOf("interflow")[r][c] = interflow;
                }
            surface->Step(1, 1, 1, 2001);
        }
        surface->EndTimeStep(1, 1, 1, 2001);
    }
    void Release() {
        surface->ReleaseTracers();
        surface->ReleaseModule();
    }
};

TEST_F(SubbasinRunoff, WithoutFlowTimesRiverCellsDeliverOverTheSubbasinInTheStep) {
    // Subbasin 1 with two river cells, subbasin 2 without any.
    Field(2, 3, {1, 1, 1, 2, 2, 2}, 2, {1, 1, 0, 0, 0, 0});
    Link(Options(2, 1, 600), 2);
    baseflow[0] = {0, 0.5, 0.25};
    ModelStep(2, {3, 5, 7, 7, 7, 7}, 1);
    // 2 x (3 + 5) mm in the river cells over three cells; 2 x 1 mm of interflow.
    EXPECT_DOUBLE_EQ(surface->DirectRunoffInput()[0][1], 16.0 / 3);
    EXPECT_DOUBLE_EQ(surface->InterflowInput()[0][1], 2);
    EXPECT_EQ(surface->DirectRunoffInput()[0][2], 0);
    // No storage constant: what enters leaves.
    EXPECT_DOUBLE_EQ(surface->DirectRunoffOutflow()[0][1], 16.0 / 3);
    const SubbasinTracerArray& qg = *surface->GetTotalRunoff();
    EXPECT_DOUBLE_EQ(qg[0][1], 16.0 / 3 + 2 + 0.5);
    EXPECT_DOUBLE_EQ(qg[0][2], 2 + 0.25);
    EXPECT_EQ(GridOf("SurfStorSiltingUp")[1][3], 7);
    EXPECT_NE(ModelLog().find("flow time distribution will not be calculated (no flow time grid provided)\n"),
              std::string::npos);
    Release();
}

TEST_F(SubbasinRunoff, FlowTimeZonesDelayWhatRiverCellsDeliver) {
    // Three river cells in zones 1, 2 and 3 and a fourth in zone 0.
    Field(1, 4, {1, 1, 1, 1}, 1, {1, 1, 1, 1});
    Grid& times = AddFilled("flow_times", 1);
    times[1][2] = 2;
    times[1][3] = 3;
    times[1][4] = 0;
    Link(Options(2, 1, 600), 1);
    EXPECT_EQ(surface->ZoneNumbers()[1], 3);
    EXPECT_NE(ModelLog().find("Flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.333\t0.333\t0.333\n"),
              std::string::npos)
        << ModelLog();
    std::vector<double> inputs;
    for (int step = 0; step < 4; ++step) {
        ModelStep(1, step == 0 ? std::vector<double>{0, 0, 8, 4} : std::vector<double>{0, 0, 0, 0}, 0);
        inputs.push_back(surface->DirectRunoffInput()[0][1]);
    }
    // Zone 3 leaves zone 1 two steps later, spread over the cells of zones 1 to 3.
    EXPECT_EQ(inputs, (std::vector<double>{0, 0, 8.0 / 3, 0}));
    // Zone 0 keeps what it gets.
    EXPECT_EQ(surface->DirectRunoffZones()[0][1][0].sx, 4);
    Release();
}

TEST_F(SubbasinRunoff, LinearStorageOfAConstantInput) {
    Field(1, 2, {1, 1}, 1, {1, 1});
    Link(Options(2, 1, 600), 1, 0, 30);
    double q = 0;
    const double m = std::exp(-60.0 / 30);
    for (int step = 0; step < 4; ++step) {
        ModelStep(1, {3, 3}, 1);
        q = q * m + 3 * (1 - m);
        EXPECT_NEAR(surface->DirectRunoffOutflow()[0][1], q, 1e-14);
        EXPECT_NEAR(surface->InterflowOutflow()[0][1], q / 3, 1e-14);
    }
    Release();
}

TEST_F(SubbasinRunoff, FlowTimeFailures) {
    struct Case {
        const char* name;
        std::vector<double> times;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"negative", {1, -1, 1, 1}, 6, "flow-time zone -1.000000 of cell (row 1, column 2) in flow_times.asc "
                                        "must be 0 or more"},
        {"nodata", {1, 1, kNodata, 1}, 6, "of cell (row 1, column 3) in flow_times.asc must be 0 or more"},
        {"a subbasin in zone 0 alone", {1, 1, 0, 0}, 6, "all cells in flow_times.asc, subbasin 2 are NODATA!"},
        {"no first zone", {2, 3, 1, 1}, 61,
         "Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field(1, 4, {1, 1, 2, 2}, 2, {1, 1, 1, 1});
        Grid& times = AddFilled("flow_times", 1);
        for (int col = 1; col <= 4; ++col) times[1][col] = c.times[static_cast<std::size_t>(col - 1)];
        ASSERT_EQ(Build(Options(2, 1, 600)), 0) << Console();
        int error = 0;
        WorkingDirectory here(dir.path());
        surface->InitTracers(error, 0, {}, &registry, 200);
        EXPECT_EQ(error, c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        Release();
    }
}

TEST_F(SubbasinRunoff, LinksThatAreMissingOrDoNotFit) {
    Field(1, 2, {1, 2}, 2, {1, 1});
    ASSERT_EQ(Build(Options(2, 1, 600)), 0) << Console();
    EXPECT_THROW(surface->GetTotalRunoff(), int);
    EXPECT_NE(Console().find("Qg (surface routing) not initialized (may be, tracer module not linked? -> "
                             "programmers error!)"),
              std::string::npos);
    std::vector<ZoneRecord> soilZones = mainZoneRecords;
    EXPECT_NO_THROW(surface->CheckSoilModelZones(soilZones.data(), 2));
    struct Case {
        const char* name;
        int count;
        double secondCode;
        const char* message;
    };
    const Case cases[] = {
        {"count", 1, 2, "zonegrid_soilmodel has 1 zones and the zone grid 2"},
        {"code", 2, 5, "zone 2 has the code 5 in zonegrid_soilmodel and 2 in the zone grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        soilZones[2].code = c.secondCode;
        try {
            surface->CheckSoilModelZones(soilZones.data(), c.count);
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, 3);
        }
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
    surface->ReleaseModule();
}

// ---------------------------------------------------------------- tracers

TracerDefinition Tracer(const char* name, int evaporating, int radioactive = 0, double halfTime = -9999) {
    TracerDefinition t;
    t.name = name;
    t.evaporating = evaporating;
    t.radioactive = radioactive;
    t.half_time = halfTime;
    return t;
}

class SurfaceTracers : public SubbasinRunoff {
protected:
    Grid& Concentration(const char* kind, int t) { return GridOf(kind + std::to_string(t) + "_"); }
    // Every cell's direct flow and interflow carry c of every tracer.
    void Uniform(double c) {
        for (int t = 1; t <= static_cast<int>(tracerTable.size()) - 1; ++t)
            for (const char* kind : {"_CONC_QD_", "_CONC_QI_"}) {
                Grid& grid = Concentration(kind, t);
                for (int r = 1; r <= rows_; ++r)
                    for (int col = 1; col <= columns_; ++col) grid[r][col] = c;
            }
    }
};

TEST_F(SurfaceTracers, OneConcentrationEverywhereStaysAndReachesTheTotalRunoff) {
    // An evaporating tracer and one that stays behind, two sub-steps a step.
    Tracers({Tracer("eva", 1), Tracer("sal", 0)});
    Valley(3, 4, 5);
    Link(Options(3, 1, 300), 2, 2);
    for (int step = 0; step < 3; ++step) {
        surface->BeginTimeStep(1, 1, 1, 2001);
        for (int s = 0; s < 2; ++s) {
            Uniform(7.5);
            Grid& store = GridOf("SurfStorSiltingUp");
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 9; ++c) {
                    GridOf("directflow")[r][c] = store[r][c] + 4;
                    GridOf("interflow")[r][c] = 0;
                }
            surface->Step(1, 1, 1, 2001);
            for (int t = 1; t <= 2; ++t) {
                const Grid& silt = GridOf("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel");
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 9; ++c) {
                        if (River(r, c)) {
                            EXPECT_NEAR(Concentration("_CONC_QD_", t)[r][c], 7.5, 1e-12);
                        } else if (store[r][c] > 0) {
                            EXPECT_NEAR(silt[r][c], 7.5, 1e-12);
                        }
                    }
            }
        }
        surface->EndTimeStep(1, 1, 1, 2001);
        const SubbasinTracerArray& qg = *surface->GetTotalRunoff();
        EXPECT_GT(qg[0][1], 0);
        // Direct runoff alone: every tracer.
        EXPECT_NEAR(qg[1][1], 7.5, 1e-12);
        EXPECT_NEAR(qg[2][1], 7.5, 1e-12);
    }
    Release();

    // Interflow alone: the soil model hands concentrations of every tracer.
    Tracers({Tracer("eva", 1), Tracer("sal", 0)});
    Field(1, 2, {1, 1}, 1, {0, 0});
    Link(Options(2, 1, 600), 2, 2);
    Uniform(3);
    ModelStep(2, {0, 0}, 1.5);
    EXPECT_DOUBLE_EQ((*surface->GetTotalRunoff())[0][1], 3);
    EXPECT_NEAR((*surface->GetTotalRunoff())[1][1], 3, 1e-12);
    EXPECT_NEAR((*surface->GetTotalRunoff())[2][1], 3, 1e-12);
    Release();
}

TEST_F(SurfaceTracers, TracerRowsOfAStepWithoutWaterAreZero) {
    Tracers({Tracer("sal", 0)});
    Field(1, 2, {1, 1}, 1, {1, 1});
    Link(Options(2, 1, 600), 1, 1);
    Uniform(5);
    ModelStep(1, {0, 0}, 0);
    EXPECT_EQ((*surface->GetTotalRunoff())[1][1], 0);
    EXPECT_EQ(surface->DirectRunoffInput()[1][1], 0);
    Release();
}

TEST_F(SurfaceTracers, SiltingUpStoragesFoundOrMadeAndTheDecayOfRadioactiveTracers) {
    struct Case {
        const char* name;
        int found;  // silting-up storages of tracers 1..found exist
        bool allFound;
    };
    const Case cases[] = {{"none found", 0, false}, {"two of three", 2, false}, {"all found", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracers({Tracer("tri", 0, 1, 12.3), Tracer("kry", 0, 1, 3900), Tracer("sal", 0)});
        Field(1, 2, {1, 1}, 1, {0, 0});
        std::vector<Grid*> given;
        for (int t = 1; t <= c.found; ++t) {
            given.push_back(&AddFilled("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel", 0));
        }
        Link(Options(2, 1, 600), 1, 3);
        EXPECT_EQ(surface->AllSiltingUpStoragesFound(), c.allFound);
        std::vector<int> entries;
        for (int t = 1; t <= 3; ++t) {
            const int entry = FindEntry("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel");
            ASSERT_NE(entry, 0) << t;
            entries.push_back(entry);
            if (t <= c.found) {
                EXPECT_EQ(table[entry].data, given[static_cast<std::size_t>(t - 1)]);
            } else {
                EXPECT_EQ(table[entry].fileName, dir.path().string() + "/" +
                                                     tracerTable[static_cast<std::size_t>(t)].name + "Surfa.asc");
            }
        }
        Uniform(10);
        GridOf("directflow")[1][1] = 2;
        surface->Step(1, 1, 1, 2001);
        const double halfLife = 12.3;
        const double decay = c.allFound ? 1 : std::exp(-(60.0 / 1440) / (1.442695041111 * halfLife));
        EXPECT_NEAR(GridOf("concstor_tracer_1_SiltingUpModel")[1][1], 10 * decay, 1e-12);
        EXPECT_EQ(GridOf("concstor_tracer_3_SiltingUpModel")[1][1], 10);
        surface->ReleaseTracers();
        for (int t = 1; t <= 3; ++t) {
            EXPECT_EQ(FindEntry("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel") != 0, t <= c.found) << t;
        }
        surface->ReleaseModule();
    }
}

TEST_F(SurfaceTracers, MissingTracerGridOfTheSoilModel) {
    Tracers({Tracer("sal", 0)});
    Field(1, 2, {1, 1}, 1, {0, 0});
    AddFilled("_CONC_QD_1_", 0);
    ASSERT_EQ(Build(Options(2, 1, 600)), 0) << Console();
    int error = 0;
    WorkingDirectory here(dir.path());
    surface->InitTracers(error, 1, tracerTable, &registry, 200);
    EXPECT_EQ(error, 33);
    EXPECT_NE(Console().find("_CONC_QI_1_ not found in memory"), std::string::npos) << Console();
    Release();
}

// Rolling terrain with rivers, method 3 and two tracers: every grid the sub-steps write, bit for bit.
TEST_F(SurfaceTracers, SameOnOneAndEightThreads) {
    constexpr int n = 30;
    const auto run = [&](int threads) {
        Tracers({Tracer("eva", 1), Tracer("sal", 0, 1, 5)});
        Reset(n, n);
        settings.cellSize = 100;
        for (int r = 1; r <= n; ++r) {
            for (int c = 1; c <= n; ++c) elevation[r][c] = 100 + 5 * std::sin(r * 0.7) * std::cos(c * 0.5) - 0.3 * r;
            GridOf("river_depth")[r][n / 2] = GridOf("river_width")[r][n / 2] = 1;
        }
        for (int c = 1; c <= n; ++c) GridOf("river_depth")[n][c] = GridOf("river_width")[n][c] = 1;
        Link(Options(3, 1, 300), 2, 2, 30);
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        for (int step = 0; step < 2; ++step) {
            surface->BeginTimeStep(1, 1, 1, 2001);
            for (int s = 0; s < 2; ++s) {
                for (int r = 1; r <= n; ++r)
                    for (int c = 1; c <= n; ++c) {
                        GridOf("directflow")[r][c] = GridOf("SurfStorSiltingUp")[r][c] + (r * 7 + c * 3) % 11;
                        Concentration("_CONC_QD_", 1)[r][c] = (r + c) % 5;
                        Concentration("_CONC_QD_", 2)[r][c] = (r * c) % 7;
                    }
                surface->Step(1, 1, 1, 2001);
            }
            surface->EndTimeStep(1, 1, 1, 2001);
        }
        omp_set_num_threads(before);
        std::vector<double> all;
        for (const char* name : {"SurfStorSiltingUp", "directflow", "_CONC_QD_1_", "_CONC_QD_2_",
                                 "concstor_tracer_1_SiltingUpModel", "concstor_tracer_2_SiltingUpModel",
                                 "SurfaceRoutingQIn", "SurfaceRoutingQOut"}) {
            for (int r = 1; r <= n; ++r) all.insert(all.end(), &GridOf(name)[r][1], &GridOf(name)[r][n] + 1);
        }
        const SubbasinTracerArray& qg = *surface->GetTotalRunoff();
        for (const auto& row : qg.rows) all.insert(all.end(), row.begin(), row.end());
        Release();
        return all;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> eight = run(8);
    ASSERT_EQ(one.size(), eight.size());
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    EXPECT_GT(one[one.size() - 3], 0);  // water in Qg
}

}  // namespace
