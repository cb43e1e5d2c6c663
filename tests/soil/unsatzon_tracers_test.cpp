// Tracers of the soil model: their set-up at the link step, what they carry
// through a column over many steps, the runoff rows they hand on and their
// release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/tracer_definition.h"
#include "tables/landuse_record.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Keeps what every tracer left with through the baseflow drainage.
class RecordingSoil : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;
    // Passes the call on unchanged and books per tracer how much the baseflow entries grew during
    // it. The entries are taken as running totals, so the difference to the state before is what
    // this one call drained.
    void TransportSolutes(int row, int column, const solute_transport::Water& water, solute_transport::Work& work,
                          std::span<double> copies, std::span<const double> river, std::span<const double> decay,
                          std::span<double> interflow, std::span<double> baseflow,
                          std::span<double> riverOut) override {
        // The copy must be taken before the base call, which writes into the same span.
        const std::vector<double> before(baseflow.begin(), baseflow.end());
        unsatzonmodellklasse::TransportSolutes(row, column, water, work, copies, river, decay, interflow, baseflow,
                                               riverOut);
        // Index t is the tracer number. Slot 0 is skipped because it belongs to no tracer, so
        // drained[0] stays 0.
        for (std::size_t t = 1; t < baseflow.size(); ++t) drained[t] += baseflow[t] - before[t];
    }
    // Indexed by tracer number, so there is room for tracers 1 to 9; a baseflow span of more than
    // ten entries would need a larger vector.
    std::vector<double> drained = std::vector<double>(10, 0.0);
};

// Common set-up for the tracer tests. The order matters: Make, then Define and Input for the
// tracers, then Construct, then Link, which needs the constructed soil object, and then RunStep.
// Changes to the soil's state between Construct and Link are part of what some tests check.
class SoilTracers : public SoilFixture {
protected:
    // One column of four layers of 0.25 m, or rows x columns of them.
    void Make(int rows = 1, int columns = 1) {
        MakeCatchment(rows, columns, std::vector<double>(static_cast<std::size_t>(rows * columns), 1), 4, 0.25);
    }
    // Fills slot t with a tracer that neither decays nor reaches its cap, with one start
    // concentration for soil and groundwater. It returns the slot itself so that a test can change
    // single fields afterwards; this has to happen before Link hands the definitions over.
    TracerDefinition& Define(int t, const char* name, bool evaporating, double value) {
        TracerDefinition& d = definitions[static_cast<std::size_t>(t)];
        d.name = name;
        d.evaporating = evaporating ? 1 : 0;
        d.max_conc = 1e9;
        d.soilini = d.gwini = value;
        d.half_time = -9999;
        // The trailing slash is needed because file names are appended directly, as in
        // ".../kepunsat.grid".
        d.path = dir.path().string() + "/";
        d.statext = "stat";
        d.gridext = "grid";
        return d;
    }
    Grid& Input(int t, double value) { return AddFilled("concflux_tracer_" + std::to_string(t) + "_input", value); }
    // Runs the link step in the temporary directory and returns its error code. The code starts at
    // -1, so a link that leaves it unset cannot pass for a success.
    int Link(int tracers) {
        WorkingDirectory here(dir.path());
        int error = -1;
        // The span has one element more than there are tracers because slot 0 is unused and tracer
        // t sits at index t.
        soil->InitTracers(error, tracers, std::span<const TracerDefinition>(definitions.data(), tracers + 1),
                          &registry, 200);
        return error;
    }
    // Runs one model time step of the given number of sub-steps, all at the same date and hour.
    // The model reports failure by throwing an int, which becomes the return value; 0 means the
    // step went through.
    int RunStep(int substeps = 1) {
        WorkingDirectory here(dir.path());
        try {
            soil->BeginTimeStep(12, 5, 4, 2021);
            for (int k = 0; k < substeps; ++k) soil->Step(12, 5, 4, 2021);
            soil->EndTimeStep(12, 5, 4, 2021);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The name must be registered. FindEntry answers 0 for an unknown name, and the grid of entry
    // 0 would then be used without a message.
    Grid& Named(const std::string& name) { return *table[FindEntry(name)].data; }
    // Level 0 is the surface, levels 1 to 4 are the soil layers. An evaporating tracer is held as
    // a concentration, any other as an amount, that is concentration times water in mm.
    double Level(int t, int l) const { return soil->tracers[static_cast<std::size_t>(t)].stack[1][1][l]; }
    // Leaves out the surface store at level 0. The sum is a stored mass just for tracers kept as
    // an amount.
    double Layers(int t) const {
        double sum = 0;
        for (int l = 1; l <= 4; ++l) sum += Level(t, l);
        return sum;
    }
    // The layer the table lies in, as the water contents show it.
    int SaturatedFrom() const {
        // Searches upwards from the bottom for the first layer at or below 0.3998. Contents of
        // 0.3, 0.35, 0.4 and 0.4 give 2; a column saturated throughout gives 1.
        for (int l = 4; l >= 1; --l)
            if (!(soil->thetaStack[1][1][l] > 0.9995 * 0.4)) return l;
        return 1;
    }
    // Has to run before Construct. The settings get a bare pointer into landUses, so the vector
    // must not be resized afterwards.
    void Plants() {
        landUses.assign(2, LandUseRecord{});
        landUses[0].Code = 1;
        landUses[1].Code = 1;
        landUses[1].HReduDry = 3.45;
        landUses[1].TReduWet = 0.95;
        settings.landUseTable = landUses.data();
    }

    // Slot 0 is unused, which leaves room for tracers 1 and 2. The vector keeps its size, so
    // references from Define stay valid.
    std::vector<TracerDefinition> definitions = std::vector<TracerDefinition>(3);
    std::vector<LandUseRecord> landUses;
};

TEST_F(SoilTracers, LinkSetsUpStacksGridsAndFiles) {
    Make();
    TracerDefinition& kept = Define(1, "kep", false, 0);
    kept.soilini = 1.5;
    kept.gwini = 3;
    kept.max_conc = 2;
    kept.radioactive = 1;
    kept.half_time = 10;
    kept.statcode = 1001;
    kept.gridcode = 1;
    // The groundwater value stays 4 and the soil value becomes 0.5, so the layers show which of
    // the two they were given.
    Define(2, "eva", true, 4).soilini = 0.5;
    Input(1, 0);
    Input(2, 0);
    SectionOptions options;
    options.controlCell = "1 1";
    ASSERT_EQ(Construct(options), 0) << Console();
    // A table not yet settled in its layer: the water contents say where it is.
    soil->groundwaterLevel[1][1] = 0;
    ASSERT_EQ(Link(2), 0) << Console();

    const int G = SaturatedFrom();
    // At least one layer must lie above the table, or the soil's start value would go untested.
    ASSERT_GT(G, 1);
    for (int l = 1; l <= 4; ++l) {
        // Water of the layer in mm: a content of 0.4 in 0.25 m is 100 mm, so the groundwater value
        // 3 gives an amount of 300. The cap of 2 does not apply to the stack.
        const double water = soil->thetaStack[1][1][l] * 1000 * 0.25;
        EXPECT_DOUBLE_EQ(Level(1, l), (l < G ? 1.5 : 3.0) * water) << l;
        EXPECT_EQ(Level(2, l), l < G ? 0.5 : 4.0) << l;
    }
    EXPECT_EQ(Level(1, 0), 0.0);
    const int entry = FindEntry("concstor_tracer_1_unsatzon_model");
    ASSERT_NE(entry, 0);
    EXPECT_EQ(table[entry].fileName, dir.path().string() + "/kepunsat.grid");
    EXPECT_EQ(table[entry].useOwnGrid, 1);
    // The table entry points at the tracer's own stack, not at a copy.
    EXPECT_EQ(table[entry].stack, &soil->tracers[1].stack);
    // The top-layer grid starts at the groundwater layer's concentration, capped.
    EXPECT_EQ(soil->tracers[1].top[1][1], 2.0);
    EXPECT_EQ(soil->tracers[2].top[1][1], 4.0);
    // The first index is the tracer, the second the subbasin. The cap of 2 applies here as well,
    // though gwini is 3.
    EXPECT_DOUBLE_EQ(soil->Qg[1][1], 2.0);
    EXPECT_DOUBLE_EQ(soil->Qg[2][1], 4.0);
    // Decay factor of a one-hour step: 1/24 day over a half-life of 10 days times 1 / ln 2, which
    // gives about 0.99712.
    EXPECT_DOUBLE_EQ(soil->tracers[1].decay, std::exp(-(60.0 / 60 / 24) / (10 * 1.442695041111)));
    EXPECT_EQ(soil->tracers[2].decay, 1.0);
    for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_", "_CONC_QD_2_", "_CONC_QI_2_"}) {
        ASSERT_NE(FindEntry(name), 0) << name;
        EXPECT_EQ(table[FindEntry(name)].fileName, name);
        EXPECT_EQ(Named(name)[1][1], 0.0);
    }
    EXPECT_NE(testing_support::ReadFile(dir / "kepunsat.stat").find("tracer concentration for tracer 1 (kep) "),
              std::string::npos);
    // Compares the whole file: after the link it holds the header and no record yet.
    EXPECT_EQ(testing_support::ReadFile(dir / "evapoint.stat"),
              "YY\tMM\tDD\tHH\ttracer concentration for tracer 2 (eva) [1][1][1]\t[2]\t[3]\t[4]\t\n");

    // A dry top layer reports 99999 for a tracer kept as an amount.
    ASSERT_EQ(RunStep(), 0) << Console();
    // This leaves 0.0125 mm in the layer, too little to turn the amount into a concentration. Step
    // is left out below, because water movement could wet the layer again before it is reported.
    soil->thetaStack[1][1][1] = 5e-5;
    soil->BeginTimeStep(13, 5, 4, 2021);
    soil->EndTimeStep(13, 5, 4, 2021);
    EXPECT_EQ(soil->tracers[1].top[1][1], 99999.0);
    EXPECT_EQ(soil->tracers[2].top[1][1], Level(2, 1));
    EXPECT_TRUE(std::filesystem::exists(dir / "kepunsat.grid"));

    {
        WorkingDirectory here(dir.path());
        // Records are buffered, so they must be flushed before the file is read.
        soil->FlushBuffers();
    }
    // One record per sub-step: the concentrations of layers 1..L.
    const std::string records = testing_support::ReadFile(dir / "evapoint.stat");
    // Two line ends: the header and the record of the single Step. The begin and end calls for
    // hour 13 add none.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2) << records;
    EXPECT_NE(records.find("\n2021\t4\t5\t12\t"), std::string::npos) << records;
    // The release must take the tracers' entries out of the grid table, as the lookups below
    // check.
    soil->FinishModel(false);
    for (const char* name : {"concstor_tracer_1_unsatzon_model", "concstor_tracer_2_unsatzon_model", "_CONC_QD_1_",
                             "_CONC_QI_2_"})
        EXPECT_EQ(FindEntry(name), 0) << name;
    EXPECT_TRUE(soil->tracers.empty());
}

// The name both selects the disturbance in the test body and becomes part of the test's name, so
// it may hold just letters, digits and underscores.
struct LinkFailure {
    const char* name;
    int code;
    const char* message;
};

class SoilTracerLinkFailures : public SoilTracers, public testing::WithParamInterface<LinkFailure> {};

// Starts from a set-up with one tracer and disturbs one thing per case. Construct must still
// succeed, so that the error surely comes from the link step.
TEST_P(SoilTracerLinkFailures, Codes) {
    const LinkFailure& k = GetParam();
    const std::string name = k.name;
    Make();
    Define(1, "one", false, 1);
    if (name != "no_input_grid") Input(1, 1);
    SectionOptions options;
    if (name == "point_file") {
        // Without a control cell no point file is opened and the missing directory would go
        // unnoticed.
        options.controlCell = "1 1";
        definitions[1].path = (dir / "missing").string() + "/";
    }
    ASSERT_EQ(Construct(options), 0) << Console();
    if (name == "levels_of_a_read_stack") {
        // Writes a stack of 3 levels under the name the tracer's own file has, where the model
        // needs 4. Storage mode 1 makes the link read it.
        soil->WriteGridStack((dir / "oneunsat.grid").string(), soil->thetaStack, 3, true);
        soil->storageMode = 1;
    }
    if (name == "no_groundwater_tracer") {
        AddFilled("aquifer_thickness_1", 10);
        AddFilled("gw_storage_coeff_1", 0.1);
        // Switched on after Construct. The aquifer grids are there, but the tracer's groundwater
        // concentration is not, and the link must name it.
        soil->groundwaterActive = 1;
    }
    if (name == "full_table") {
        // Done after Construct, which needs free entries itself; the first grid the link wants to
        // register then finds none.
        for (int i = table.FirstFreeEntry(); i < 1000; ++i) table[i].internalName = "taken";
    }
    EXPECT_EQ(Link(1), k.code);
    EXPECT_NE(Console().find(k.message), std::string::npos) << Console();
    // The release also has to cope with a link that stopped part way.
    soil->FinishModel(false);
}

INSTANTIATE_TEST_SUITE_P(
    Link, SoilTracerLinkFailures,
    testing::Values(LinkFailure{"no_input_grid", 33, "concflux_tracer_1_input"},
                    LinkFailure{"point_file", 65, "error opening tracer concentration file "},
                    LinkFailure{"levels_of_a_read_stack", 13, "oneunsat.grid (there are 3 levels, it must be 4"},
                    LinkFailure{"no_groundwater_tracer", 33, "concstor_tracer_1_layer_1_groundwater_flow"},
                    LinkFailure{"full_table", 12,
                                "no free grid left. please contact the author to set the number of grids to "
                                "a larger value 1000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A saturated column under a rising aquifer: the water pushed out at the
// surface runs off with the aquifer's concentration, the soil's stays.
TEST_F(SoilTracers, SurfacingGroundwaterCarriesTheAquifersConcentration) {
    Make();
    Define(1, "amo", false, 1);
    Define(2, "eva", true, 1);
    Input(1, 1);
    Input(2, 1);
    AddFilled("aquifer_thickness_1", 10);
    AddFilled("gw_storage_coeff_1", 0.1);
    AddFilled("concstor_tracer_1_layer_1_groundwater_flow", 1);
    AddFilled("concstor_tracer_2_layer_1_groundwater_flow", 1);
    ASSERT_EQ(Construct(SectionOptions{}), 0) << Console();
    soil->groundwaterActive = 1;
    ASSERT_EQ(Link(2), 0) << Console();
    for (int l = 1; l <= 4; ++l) soil->thetaStack[1][1][l] = 0.4;
    for (int step = 0; step < 24; ++step) {
        Named("precipitation")[1][1] = 0;
        // The negative sign turns the flow round: water enters the column from the aquifer. It is
        // set again before every step so that the test does not depend on what the last step left
        // there.
        soil->baseflowGrid[1][1] = -2e-7;
        ASSERT_EQ(RunStep(), 0) << Console();
        // The runoff concentrations below mean something just when there is runoff.
        ASSERT_GT(soil->directflow[1][1], 0.0) << step;
        // The amount tracer: the water pushed up through the top layer takes
        // its share by the transport rule of that layer (0 without the aquifer's).
        EXPECT_NEAR(Named("_CONC_QD_1_")[1][1], 1, 0.01) << step;
        EXPECT_NEAR(Named("_CONC_QD_2_")[1][1], 1, 1e-9) << step;
    }
}

class SoilTracerBalance : public SoilTracers, public testing::WithParamInterface<bool> {};

// Mass balance of one tracer over 60 steps: what is held at the end plus runoff plus baseflow must
// equal the start plus the rain's input. The tracer is one kept as an amount, since its levels can
// be summed as mass.
TEST_P(SoilTracerBalance, WhatIsHeldAndWhatLeftIsWhatWasThereAndCameIn) {
    const bool pond = GetParam();
    Make();
    Plants();
    if (pond) AddFilled("max_ponding_storage", 0.003);
    SoilTypeRecord& type = soils[1];
    // Dividing by 3.6e6 turns mm per hour into m per second.
    type.PMacroThresh = 2 / 3.6e6;
    type.MacroCapacity = 6 / 3.6e6;
    type.MacroDepth = 0.6;
    type.CapacityRedu = 0.5;
    Named("pot_transpiration1")[1][1] = 0.3;
    Named("potential_evaporation")[1][1] = 0.05;
    Named("vegetation_coverage_degree1")[1][1] = 0.8;
    Define(1, "amo", false, 1).gwini = 0.5;
    Input(1, 2.5);
    SectionOptions options;
    options.pond = pond ? 1 : 0;
    // The cast below relies on this type; a plain soil object has no record of the drained
    // amounts.
    ASSERT_EQ(Construct<RecordingSoil>(options), 0) << Console();
    ASSERT_EQ(Link(1), 0) << Console();
    auto& recording = static_cast<RecordingSoil&>(*soil);

    const double start = Layers(1) + Level(1, 0);
    double input = 0, runoff = 0, direct = 0, macropores = 0;
    for (int step = 0; step < 60; ++step) {
        // Nine steps get 60 (0, 7, ... 56), 17 get 1.5 and the others stay dry, so heavy rain,
        // light rain and drying alternate.
        const double p = step % 7 == 0 ? 60.0 : step % 3 == 0 ? 1.5 : 0.0;
        Named("precipitation")[1][1] = p;
        ASSERT_EQ(RunStep(), 0) << Console();
        // Concentration times rain: a step with 60 brings in 150, the whole run 1413.75.
        input += 2.5 * p;
        // The grids hold the values of the current step, so concentration times water must be
        // added up after each one.
        runoff += Named("_CONC_QD_1_")[1][1] * soil->directflow[1][1] +
                  Named("_CONC_QI_1_")[1][1] * soil->interflowGrid[1][1];
        direct += soil->directflow[1][1];
        macropores += soil->macroporeInfiltration[1][1];
    }
    // The balance could also hold if a path carried nothing; these three checks make sure that
    // runoff, macropores and baseflow took part.
    EXPECT_GT(direct, 0.0);
    EXPECT_GT(macropores, 0.0);
    EXPECT_GT(recording.drained[1], 0.0);
    const double held = Layers(1) + Level(1, 0);
    // The tolerance is relative to the total mass, as rounding errors grow with it.
    EXPECT_NEAR(held + runoff + recording.drained[1], start + input, 1e-9 * (start + input));
}

INSTANTIATE_TEST_SUITE_P(Surface, SoilTracerBalance, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "pond" : "no_pond"); });

struct UniformCase {
    const char* name;
    int substeps;
    int methode;
};

class SoilTracerUniform : public SoilTracers, public testing::WithParamInterface<UniformCase> {};

// Soil, groundwater and input all have concentration 2, so whatever the model mixes, each outflow
// that carries water must also show 2. A wrong weighting or a lost share would show as another
// value.
TEST_P(SoilTracerUniform, OneConcentrationLeavesUnchanged) {
    const UniformCase& k = GetParam();
    Make();
    soils[1].ksat = {0, 2e-4, 1e-4, 5e-5, 2e-5};  // interflow where conductivity falls with depth
    Define(1, "amo", false, 2);
    Define(2, "eva", true, 2);
    Input(1, 2);
    Input(2, 2);
    SectionOptions options;
    options.methode = k.methode;
    // The number of sub-steps given here must match the one RunStep uses.
    ASSERT_EQ(Construct(options, k.substeps), 0) << Console();
    ASSERT_EQ(Link(2), 0) << Console();
    double direct = 0, interflow = 0, baseflow = 0;
    for (int step = 0; step < 6; ++step) {
        // Very heavy rain in even steps forces direct runoff, and the dry steps between let the
        // column drain.
        Named("precipitation")[1][1] = step % 2 == 0 ? 1000.0 : 0.0;
        ASSERT_EQ(RunStep(k.substeps), 0) << Console();
        // With methode 3 this makes sure that the first step really was subdivided; otherwise the
        // case would not test mixing across internal steps.
        if (k.methode == 3 && step == 0) {
            EXPECT_GT(soil->substepGrid[1][1], 1.0);
        }
        // Index 0 of these arrays holds the water, index t the concentration of tracer t, both for
        // subbasin 1.
        direct += soil->QD[0][1];
        interflow += soil->QI[0][1];
        baseflow += soil->QBb[0][1];
        for (int t = 1; t <= 2; ++t) {
            for (SubbasinTracerArray* array : {&soil->QD, &soil->QDd, &soil->QI, &soil->QIi, &soil->QBb, &soil->Qg}) {
                // Without water there is no meaningful concentration to compare.
                if ((*array)[0][1] > 0) {
                    EXPECT_NEAR((*array)[t][1], 2.0, 1e-9) << t << " step " << step << " array " << (array - &soil->QD);
                }
            }
        }
    }
    EXPECT_GT(direct, 0.0);
    EXPECT_GT(interflow, 0.0);
    EXPECT_GT(baseflow, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Steps, SoilTracerUniform,
                         testing::Values(UniformCase{"one_substep_methode2", 1, 2},
                                         UniformCase{"two_substeps_methode2", 2, 2},
                                         UniformCase{"one_substep_methode3", 1, 3},
                                         UniformCase{"two_substeps_methode3", 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

class SoilTracerDecay : public SoilTracers, public testing::WithParamInterface<int> {};

// Runs 24 hourly steps, one day, with a half-life of one day. With neither outflow nor input,
// decay alone changes the amounts, whatever number of internal steps the water needs.
TEST_P(SoilTracerDecay, HalvesInOneHalfLife) {
    Make();
    soils[1].ksat.assign(5, 1e-3);
    SectionOptions options;
    options.methode = GetParam();
    options.table = "1 3\n1 1\n1 1\n0 0\n5 5\n0 0\n0 0\n";  // no interflow, no baseflow
    TracerDefinition& d = Define(1, "rad", false, 1);
    d.radioactive = 1;
    d.half_time = 1;  // day
    Input(1, 0);
    ASSERT_EQ(Construct(options), 0) << Console();
    ASSERT_EQ(Link(1), 0) << Console();
    // The link leaves the surface empty, so it gets its amount here.
    soil->tracers[1].stack[1][1][0] = 1;
    // Set after the link, so the tracer amounts stay as they were and just the water changes.
    soil->thetaStack[1][1][1] = 0.38;  // wet enough for several water time steps
    const double start = Layers(1);
    for (int step = 0; step < 24; ++step) {
        ASSERT_EQ(RunStep(), 0) << Console();
    }
    if (GetParam() == 3) {
        EXPECT_GT(soil->substepGrid[1][1], 1.0);
    }
    // The hourly factor is applied 24 times: exp(-1 / 1.442695) = 0.5. An extra decay per internal
    // step would give less.
    EXPECT_NEAR(Layers(1) / start, 0.5, 1e-9);  // the decay constant is 1 / ln 2 to ten digits
    // The surface decays with the water offered and after the transport.
    EXPECT_NEAR(Level(1, 0), 0.25, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Methods, SoilTracerDecay, testing::Values(2, 3),
                         [](const auto& info) { return "methode" + std::to_string(info.param); });

// Every cell gets a different rain, from 11 in the first to 34 in the last, so that results mixed
// up between cells would show.
TEST_F(SoilTracers, ThreadCountDoesNotChangeResults) {
    Make(3, 4);
    Define(1, "amo", false, 1);
    Define(2, "eva", true, 3);
    Input(1, 2);
    Input(2, 1);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) Named("precipitation")[r][c] = 10.0 * r + c;
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    ASSERT_EQ(Link(2), 0) << Console();
    ExpectSameOnOneAndEightThreads([&] { ASSERT_EQ(RunStep(), 0) << Console(); });
    soil->FinishModel(false);
}

}  // namespace
