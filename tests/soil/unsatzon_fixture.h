/*
 * Writes a control file for the soil model from a few options, constructs the model on a small
 * catchment and compares its steps across thread counts. MakeCatchment has to come first, as it
 * lays out the grids and settings that construction uses. Construct then turns the options into
 * text, writes run.ctl and leaves the model in the shared member soil. From there a test reads or
 * changes the model's grids, or hands a step to the thread comparison.
 */
#pragma once

// The soil model on the small catchment, with a control file written from a
// few options.

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "soil/unsatzon.h"
#include "support/catchment_fixture.h"
#include "support/test_support.h"

namespace soil_testing {

using catchment_testing::GridMaker;
using catchment_testing::kNodata;
using catchment_testing::WorkingDirectory;

// Options of the control file's "[unsatzon_model]" and what follows it.
struct SectionOptions {
    int methode = 2;
    int interaction = 0;
    int pond = 0;
    int drainage = 0;
    double iniGwLevel = 2;
    std::string controlCell = "0 0";
    std::string table = "1 3\n1 1\n1 1\n1 1\n5 5\n0.1 0.1\n0 0\n";
    int storageMode = 0;
    std::map<int, std::string> gridNames;  // pair index -> file name
    std::string methodThreeLines = "30 minimum step\nsubsteps_stat 0\nsubsteps.asc\n0\n";
    std::string after;           // further sections
    std::string singlePointDir;  // empty: the test directory
};

class SoilFixture : public catchment_testing::CatchmentFixture {
protected:
    void MakeCatchment(int rows, int columns, const std::vector<double>& soilZones, int layers = 3,
                       double thickness = 0.1) {
        CatchmentFixture::MakeCatchment(rows, columns, soilZones, layers, thickness);
        settings.moduleName = unsatzonmodellklasse::kModuleName;
    }

    // The section is read by position, so the order and number of these lines must match what the
    // constructor expects. The words after a value are only labels.
    std::string ControlText(const SectionOptions& o) const {
        std::ostringstream text;
        text << "[unsatzon_model]\n1 switch\n60 step\n"
             << o.methode << " methode\n" << o.interaction << " interaction\n" << o.pond << " pond\n"
             << o.drainage << " drainage\n0 clay\n1e-6 clay ksat\n" << o.iniGwLevel << " ini_gw_level\n";
        for (const char* s : {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND", "QD", "QI",
                              "QB", "Qg", "GWIN", "GWEX", "MACRO", "INFILT"})
            text << "stat_" << s << " 0\n";
        // Each grid takes two lines, a file name and a 0. An entry in gridNames replaces the name
        // only; without one, index 3 gives grid3.asc.
        for (int i = 0; i < 24; ++i) {
            const auto name = o.gridNames.find(i);
            text << (name == o.gridNames.end() ? "grid" + std::to_string(i) + ".asc" : name->second) << "\n0\n";
        }
        text << o.controlCell << " control cell\n";
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
            text << ((o.singlePointDir.empty() ? dir.path() : std::filesystem::path(o.singlePointDir)) / f).string()
                 << "\n";
        text << o.table << o.storageMode << " storage mode\nstorage.ftz\n";
        // Only method 3 has these lines. After method 2 they would stand where the next section is
        // expected.
        if (o.methode == 3) text << o.methodThreeLines;
        text << o.after;
        return text.str();
    }

    // Writes the control file and constructs the module; returns the error code.
    template <typename Module = unsatzonmodellklasse>
    int Construct(const SectionOptions& options, int substeps = 1) {
        testing_support::WriteFile(dir / "run.ctl", ControlText(options));
        // Must stand before the constructor call, so that relative names in the control file
        // resolve in the test directory.
        WorkingDirectory here(dir.path());
        int error = 0;
        soil = ConstructModule<Module>(error, log, settings, substeps, std::span<SoilTypeRecord>(soils));
        return error;
    }
    // Runs `step` on 1 and on 8 threads from the same column states; the
    // states after must agree bitwise and differ from the start.
    template <typename Step>
    void ExpectSameOnOneAndEightThreads(Step step) {
        // Addresses and not values, so that one list serves to read the state, put the start back
        // and read again. The step must therefore not reallocate the grids.
        std::vector<double*> state;
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                for (int l = 0; l <= soil->layerCount; ++l)
                    for (GridStack* stack : {&soil->thetaStack, &soil->qDownStack, &soil->hydraulicHeadStack,
                                             &soil->temperatureStack})
                        if (*stack) state.push_back(&(*stack)[r][c][l]);
        // So do the tracers.
        for (std::size_t t = 1; t < soil->tracers.size(); ++t)
            for (int r = 1; r <= rows_; ++r)
                for (int c = 1; c <= columns_; ++c)
                    for (int l = 0; l <= soil->layerCount; ++l) state.push_back(&soil->tracers[t].stack[r][c][l]);
        // The groundwater table and the pond carry over between steps too.
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                for (Grid* grid : {&soil->groundwaterDistance, &soil->groundwaterLevel,
                                   &soil->thetaInGroundwaterLevel, &soil->pondingStorage})
                    if (*grid) state.push_back(&(*grid)[r][c]);
        auto read = [&] {
            std::vector<double> values;
            for (const double* value : state) values.push_back(*value);
            return values;
        };
        const std::vector<double> start = read();
        // Hands out iterations one at a time, which spreads neighbouring columns over the threads.
        // It acts on loops that use the runtime schedule.
        omp_set_schedule(omp_sched_dynamic, 1);
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        step();
        const std::vector<double> one = read();
        // The second run needs the very same start, or a difference could come from the first run
        // instead of the threads.
        for (std::size_t i = 0; i < state.size(); ++i) *state[i] = start[i];
        omp_set_num_threads(8);
        step();
        omp_set_num_threads(threads);
        // Compares without a tolerance, so a sum whose order depends on the threads can fail here,
        // and a NaN in the state does.
        EXPECT_EQ(read(), one);
        // Without this a step that changes nothing would pass the comparison above.
        EXPECT_NE(one, start);
    }
    std::unique_ptr<unsatzonmodellklasse> soil;
};

}  // namespace soil_testing
