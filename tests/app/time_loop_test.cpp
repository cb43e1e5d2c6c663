// The time loop, the Ctrl-C menus and the end of run of ModellApplication,
// with meteorological inputs and sub-models that record what is called.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "app/zevirevo.h"
#include "control/defltuzr.h"
#include "control/tracer_ini.h"
#include "framework/module_availability.h"
#include "landsurface/etpetr.h"
#include "landsurface/interzep.h"
#include "landsurface/irrigate.h"
#include "landsurface/siltingup.h"
#include "landsurface/snowmod.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "groundwater/gwflow.h"
#include "overland/surfrout.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using app_testing::WorkingDirectory;

namespace {

using Date = std::int64_t;

// One log for all recording classes, so the order between different modules can be compared. It
// outlives the application objects; tests clear it to separate construction, run and end of run.
std::vector<std::string> calls;

void Record(const std::string& call) { calls.push_back(call); }

// The leading blank lets the result be appended to a method name. Numbers are not padded: hour 0
// of 1 April 2021 gives " 0.1.4.2021".
std::string At(Date hour, Date day, Date month, Date year) {
    return " " + std::to_string(hour) + "." + std::to_string(day) + "." + std::to_string(month) + "." +
           std::to_string(year);
}

// Records 1..N of hourly data from 0 h of 1 April 2021.
class RecordedInput : public meteointerpol {
public:
    // The method is set after the base constructor has run, so it is the test's value that counts.
    // SetRecord(1) gives the input a valid date before the first ReadNextRecord.
    RecordedInput(DiagnosticsLog& log, const GlobalSettings& settings, int index, int records, int method,
                  std::function<void(int)> onStep)
        : meteointerpol(log, settings, index, true), records_(records), onStep_(std::move(onStep)) {
        interpolationMethod = method;
        SetRecord(1);
    }
    // Like the other overrides here except ReleaseModule, this one doesn't call the base, so no
    // station data are read or interpolated.
    void ComputeStationRegression(int mode) override {
        Record(moduleName + ".ComputeStationRegression " + std::to_string(mode));
    }
    void InterpolateTimeStep(Date h, Date d, Date m, Date y) override {
        Record(moduleName + ".InterpolateTimeStep" + At(h, d, m, y));
        // The hook runs in the middle of a step, after the call is logged, and gets the record
        // number counted from 1. Tests use it to raise the Ctrl-C state or to throw at a chosen
        // step.
        if (onStep_) onStep_(record_);
    }
    void WriteResultGrid() override { Record(moduleName + ".WriteResultGrid"); }
    // Advances first and then checks for the end. With three records the third call moves to
    // record 4 and sets endReached, so three steps have been made by then. A date after
    // endDateCode ends the input early in the same way.
    void ReadNextRecord() override {
        Record(moduleName + ".ReadNextRecord");
        SetRecord(record_ + 1);
        if (record_ > records_ || MakeDateCode(currentYear, currentMonth, currentDay, currentHour) > endDateCode) {
            endReached = true;
        }
    }
    void FlushBuffers() override { Record(moduleName + ".FlushBuffers"); }
    void ReleaseModule() override {
        Record(moduleName + ".ReleaseModule");
        meteointerpol::ReleaseModule();
    }

private:
    // Turns the record number into a date: record 1 is 0 h of day 1, record 24 is 23 h of day 1,
    // record 25 is 0 h of day 2. The month is fixed, so the dates are valid up to record 720,
    // which is 23 h of 30 April.
    void SetRecord(int record) {
        record_ = record;
        currentHour = (record - 1) % 24;
        currentDay = 1 + (record - 1) / 24;
        currentMonth = 4;
        currentYear = 2021;
    }
    int records_;
    int record_ = 1;
    std::function<void(int)> onStep_;
};

// Unlike the sub-model classes below, each override also runs the base method, so the grid updates
// and grid output really take place. Logging comes first, so a call is in the log even when the
// base method throws.
class RecordedSettings : public defaultini {
public:
    using defaultini::defaultini;
    void UpdatePeriodicGrids(Date h, Date d, Date m, Date y, int dt) override {
        Record("settings.UpdatePeriodicGrids" + At(h, d, m, y) + " dt " + std::to_string(dt));
        defaultini::UpdatePeriodicGrids(h, d, m, y, dt);
    }
    void UpdateLandUseGrids(Date h, Date d, Date m, Date y, int dt) override {
        Record("settings.UpdateLandUseGrids" + At(h, d, m, y) + " dt " + std::to_string(dt));
        defaultini::UpdateLandUseGrids(h, d, m, y, dt);
    }
    void WriteStandardGrids(Date h, Date d, Date m, Date y) override {
        Record("settings.WriteStandardGrids" + At(h, d, m, y));
        defaultini::WriteStandardGrids(h, d, m, y);
    }
    void WriteVariableGrids(Date h, Date d, Date m, Date y) override {
        Record("settings.WriteVariableGrids" + At(h, d, m, y));
        defaultini::WriteVariableGrids(h, d, m, y);
    }
    void ReleaseModule() override {
        Record("settings.ReleaseModule");
        defaultini::ReleaseModule();
    }
};

// The inherited constructor runs in full, but the overrides replace the base methods without
// calling them. The log therefore shows when the application calls the module, while no correction
// is computed. The sub-model classes that follow work the same way.
class RecordedPrecipitationCorrection : public precicorrclass {
public:
    using precicorrclass::precicorrclass;
    void CorrectStationValues() override { Record("precicorr.CorrectStationValues"); }
    void CorrectGrid() override { Record("precicorr.CorrectGrid"); }
    void ReleaseModule() override { Record("precicorr.ReleaseModule"); }
};

// StepCalls expects Step and WriteOutput in each step although the section's switch is 0, so the
// application makes these calls regardless of the switch.
class RecordedSuperposition : public RegionalSuperposition {
public:
    using RegionalSuperposition::RegionalSuperposition;
    void Step(Date h, Date d, Date m, Date y) override { Record("superposition.Step" + At(h, d, m, y)); }
    void WriteOutput() override { Record("superposition.WriteOutput"); }
    void FlushBuffers() override { Record("superposition.FlushBuffers"); }
    void ReleaseModule() override { Record("superposition.ReleaseModule"); }
};

// Has no FlushBuffers entry, as the precipitation correction has none; the expected flush lists
// therefore name neither of them.
class RecordedRadiationCorrection : public expokorrklasse {
public:
    using expokorrklasse::expokorrklasse;
    void Step(Date h, Date d, Date m, Date y) override { Record("radiation.Step" + At(h, d, m, y)); }
    void ReleaseModule() override { Record("radiation.ReleaseModule"); }
};

// The three methods for real evapotranspiration frame the sub-steps: Begin comes once before them,
// CompleteSubstep once in each, and Accumulate once after the last.
class RecordedEvapotranspiration : public verdunstungsmodellklasse {
public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    void ComputePotentialEvapotranspiration(Date h, Date d, Date m, Date y) override {
        Record("et.ComputePotentialEvapotranspiration" + At(h, d, m, y));
    }
    void ComputeSnowEvaporation(Date h, Date d, Date m, Date y) override {
        Record("et.ComputeSnowEvaporation" + At(h, d, m, y));
    }
    void BeginRealEvapotranspiration(Date h, Date d, Date m, Date y) override {
        Record("et.BeginRealEvapotranspiration" + At(h, d, m, y));
    }
    void AccumulateRealEvapotranspiration(Date h, Date d, Date m, Date y) override {
        Record("et.AccumulateRealEvapotranspiration" + At(h, d, m, y));
    }
    void CompleteSubstep(Date h, Date d, Date m, Date y) override { Record("et.CompleteSubstep" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("et.FlushBuffers"); }
    void ReleaseModule() override { Record("et.ReleaseModule"); }
};

// Step leaves the end date alone, so the endDay that the Ctrl-C test reads is not set by this
// class.
class RecordedSnow : public schneemodellklasse {
public:
    using schneemodellklasse::schneemodellklasse;
    void Step(Date h, Date d, Date m, Date y) override { Record("snow.Step" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("snow.FlushBuffers"); }
    void ReleaseModule() override { Record("snow.ReleaseModule"); }
};

class RecordedInterception : public interzeptionsmodellklasse {
public:
    using interzeptionsmodellklasse::interzeptionsmodellklasse;
    void Step(Date h, Date d, Date m, Date y) override { Record("interception.Step" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("interception.FlushBuffers"); }
    void ReleaseModule() override { Record("interception.ReleaseModule"); }
};

// The place of this flush relative to irrigation depends on the caller: before it from the Ctrl-C
// menu, after it at the end of the run.
class RecordedSiltingUp : public siltingupclass {
public:
    using siltingupclass::siltingupclass;
    void Step(Date h, Date d, Date m, Date y) override { Record("silting.Step" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("silting.FlushBuffers"); }
    void ReleaseModule() override { Record("silting.ReleaseModule"); }
};

// Its step is expected between the potential evapotranspiration and the snow evaporation, ahead of
// the snow and interception models.
class RecordedIrrigation : public irrigationclass {
public:
    using irrigationclass::irrigationclass;
    void Step(Date h, Date d, Date m, Date y) override { Record("irrigation.Step" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("irrigation.FlushBuffers"); }
    void ReleaseModule() override { Record("irrigation.ReleaseModule"); }
};

// FinishModel stands in the log where the other modules have ReleaseModule, with append written as
// 0 or 1. A call from the base constructor would not reach these overrides, so the
// ComputeMaxPumping entry seen after Init comes from a later call.
class RecordedUnsatZone : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;
    void ComputeMaxPumping() override { Record("unsat.ComputeMaxPumping"); }
    void BeginTimeStep(Date h, Date d, Date m, Date y) override { Record("unsat.BeginTimeStep" + At(h, d, m, y)); }
    void Step(Date h, Date d, Date m, Date y) override { Record("unsat.Step" + At(h, d, m, y)); }
    void EndTimeStep(Date h, Date d, Date m, Date y) override { Record("unsat.EndTimeStep" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("unsat.FlushBuffers"); }
    void FinishModel(bool append) override { Record("unsat.FinishModel " + std::to_string(append)); }
};

// Begin and End are expected once per time step, Step once per sub-step, always after the soil
// model's call of the same kind.
class RecordedSurfaceRouting : public surfaceroutingclass {
public:
    using surfaceroutingclass::surfaceroutingclass;
    void BeginTimeStep(Date h, Date d, Date m, Date y) override { Record("surface.BeginTimeStep" + At(h, d, m, y)); }
    void Step(Date h, Date d, Date m, Date y) override { Record("surface.Step" + At(h, d, m, y)); }
    void EndTimeStep(Date h, Date d, Date m, Date y) override { Record("surface.EndTimeStep" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("surface.FlushBuffers"); }
    void ReleaseModule() override { Record("surface.ReleaseModule"); }
};

// Comes last in each sub-step, after soil, surface and evapotranspiration, but its release is
// expected near the end, just before the settings.
class RecordedGroundwater : public gwflowclass {
public:
    using gwflowclass::gwflowclass;
    void BeginTimeStep(Date h, Date d, Date m, Date y) override { Record("gw.BeginTimeStep" + At(h, d, m, y)); }
    void Step(Date h, Date d, Date m, Date y) override { Record("gw.Step" + At(h, d, m, y)); }
    void EndTimeStep(Date h, Date d, Date m, Date y) override { Record("gw.EndTimeStep" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("gw.FlushBuffers"); }
    void ReleaseModule() override { Record("gw.ReleaseModule"); }
};

// Step is called once per time step, outside the sub-steps, which is why the tests count
// "routing.Step" to get the number of steps made.
class RecordedRouting : public abflussmodellklasse {
public:
    using abflussmodellklasse::abflussmodellklasse;
    void Step(Date h, Date d, Date m, Date y) override { Record("routing.Step" + At(h, d, m, y)); }
    void FlushBuffers() override { Record("routing.FlushBuffers"); }
    void ReleaseModule() override { Record("routing.ReleaseModule"); }
};

// The application with recording inputs and modules.
class RecordingApplication : public ModellApplication {
public:
    // These three fields must be set before Init, because CreateMeteoInput copies them into the
    // inputs while the application is being set up.
    int records = 3;
    // Applies to the first input only. Method 10 brings the ComputeStationRegression call that
    // StepCalls expects for temperature; the second input has method 1 and no such call.
    int firstMethod = 10;
    std::function<void(int)> onStep;

    using ModellApplication::routingModel;
    using ModellApplication::settings;
    using ModellApplication::snowModel;

protected:
    // The error variable goes straight to the settings constructor, so a failure to read the
    // control file can still reach the application.
    std::unique_ptr<defaultini> CreateSettingsModule(int& error) override {
        return std::make_unique<RecordedSettings>(error, *log, "tal.ctl", Registry(), 200, 2, &MemoryGrids());
    }
    std::unique_ptr<meteointerpol> CreateMeteoInput(int& error, const GlobalSettings& given, int index) override {
        error = 0;
        // An empty slot 1 means that this is the first input. Later inputs get method 1 and an
        // empty hook, so onStep fires once per step and not once per input. This relies on the
        // first input being stored before the next one is created.
        const int method = meteoInputs[1] ? 1 : firstMethod;
        return std::make_unique<RecordedInput>(*log, given, index, records, method, meteoInputs[1] ? nullptr : onStep);
    }
    std::unique_ptr<RegionalSuperposition> CreateSuperposition(const GlobalSettings& given) override {
        return std::make_unique<RecordedSuperposition>(*log, given);
    }
    std::unique_ptr<precicorrclass> CreatePrecipitationCorrection(int& error, const GlobalSettings& given) override {
        // The spans are empty because the overridden methods never look at the inputs or their
        // names.
        return ConstructModule<RecordedPrecipitationCorrection>(error, *log, std::span<meteointerpol* const>(),
                                                                std::span<const std::string>(), given);
    }
    std::unique_ptr<expokorrklasse> CreateRadiationCorrection(int& error, const GlobalSettings& given) override {
        return ConstructModule<RecordedRadiationCorrection>(error, *log, given);
    }
    std::unique_ptr<verdunstungsmodellklasse> CreateEvapotranspiration(int& error,
                                                                       const GlobalSettings& given) override {
        return ConstructModule<RecordedEvapotranspiration>(error, *log, given);
    }
    std::unique_ptr<schneemodellklasse> CreateSnowModel(int& error, const GlobalSettings& given) override {
        return ConstructModule<RecordedSnow>(error, *log, given);
    }
    std::unique_ptr<interzeptionsmodellklasse> CreateInterceptionModel(int& error,
                                                                       const GlobalSettings& given) override {
        return ConstructModule<RecordedInterception>(error, *log, given);
    }
    std::unique_ptr<siltingupclass> CreateSiltingUpModel(int& error, const GlobalSettings& given) override {
        return ConstructModule<RecordedSiltingUp>(error, *log, given);
    }
    // The sub-step number is only passed to the base constructor, here and in the surface and
    // groundwater models; the repeated Step calls in the log come from the application's loop.
    std::unique_ptr<unsatzonmodellklasse> CreateUnsatZoneModel(int& error, const GlobalSettings& given,
                                                               int substeps) override {
        return ConstructModule<RecordedUnsatZone>(error, *log, given, substeps);
    }
    std::unique_ptr<surfaceroutingclass> CreateSurfaceRoutingModel(int& error, const GlobalSettings& given,
                                                                   int substeps) override {
        return ConstructModule<RecordedSurfaceRouting>(error, *log, given, substeps);
    }
    std::unique_ptr<irrigationclass> CreateIrrigationModel(int& error, const GlobalSettings& given) override {
        return ConstructModule<RecordedIrrigation>(error, *log, given);
    }
    std::unique_ptr<gwflowclass> CreateGroundwaterModel(int& error, const GlobalSettings& given,
                                                        int substeps) override {
        return ConstructModule<RecordedGroundwater>(error, *log, given, substeps);
    }
    std::unique_ptr<abflussmodellklasse> CreateRoutingModel(int& error, const GlobalSettings& given) override {
        return ConstructModule<RecordedRouting>(error, *log, given);
    }
};

// The calls of one step of the example with the inputs "temperature"
// (method 10) and "precipitation", the superposition off and two sub-steps.
std::vector<std::string> StepCalls(Date hour) {
    // Day, month and year are fixed, so the result fits hours 0 to 23 of the first day, that is
    // records 1 to 24.
    const std::string at = At(hour, 1, 4, 2021);
    // Regression and station correction come before the interpolation, and the result grids are
    // written only after the settings have updated their grids. The dt of 1440 is expected
    // although the recorded dates advance by one hour.
    std::vector<std::string> step = {
        "temperature.ComputeStationRegression 0",
        "precicorr.CorrectStationValues",
        "temperature.InterpolateTimeStep" + at,
        "precipitation.InterpolateTimeStep" + at,
        "superposition.Step" + at,
        "settings.UpdatePeriodicGrids" + at + " dt 1440",
        "settings.UpdateLandUseGrids" + at + " dt 1440",
        "temperature.WriteResultGrid",
        "precipitation.WriteResultGrid",
        "superposition.WriteOutput",
        "radiation.Step" + at,
        "et.ComputePotentialEvapotranspiration" + at,
        "irrigation.Step" + at,
        "et.ComputeSnowEvaporation" + at,
        "snow.Step" + at,
        "interception.Step" + at,
        "silting.Step" + at,
        "unsat.BeginTimeStep" + at,
        "surface.BeginTimeStep" + at,
        "et.BeginRealEvapotranspiration" + at,
        "gw.BeginTimeStep" + at,
    };
    // The four models alternate within a sub-step, so the group of four is repeated as a whole;
    // running one model twice before the next would fail the comparison. Both rounds carry the
    // same date, as sub-steps don't advance it.
    for (int k = 0; k < 2; ++k) {
        for (const char* name : {"unsat.Step", "surface.Step", "et.CompleteSubstep", "gw.Step"}) {
            step.push_back(name + at);
        }
    }
    // Reading the next records comes last, so the inputs keep the date of the step until
    // everything is written. With these 10 entries a step has 21 + 8 + 10 = 39. The explicit
    // std::string gives all list elements one type, which the loop needs.
    for (const std::string& call : {std::string("unsat.ComputeMaxPumping"), "unsat.EndTimeStep" + at,
                                    "surface.EndTimeStep" + at, "et.AccumulateRealEvapotranspiration" + at,
                                    "gw.EndTimeStep" + at, "routing.Step" + at, "settings.WriteStandardGrids" + at,
                                    "settings.WriteVariableGrids" + at, std::string("temperature.ReadNextRecord"),
                                    std::string("precipitation.ReadNextRecord")}) {
        step.push_back(call);
    }
    return step;
}

// Matches only at the start of an entry. "routing.Step" therefore counts the steps of all dates,
// and adding the date narrows the count to one of them.
int CountOf(const std::string& call) {
    int count = 0;
    for (const auto& c : calls) count += c.rfind(call, 0) == 0 ? 1 : 0;
    return count;
}

// Standard input for the menus, for the lifetime of the object.
class ScriptedInput {
public:
    // input_ is declared before previous_ and so exists when its buffer is handed to std::cin.
    // Exchanging the buffer also clears the stream state, so an end of input reached by an earlier
    // script doesn't carry over.
    explicit ScriptedInput(const std::string& text) : input_(text), previous_(std::cin.rdbuf(input_.rdbuf())) {}
    // The old buffer must come back before input_ is destroyed, or std::cin would keep a dangling
    // pointer.
    ~ScriptedInput() { std::cin.rdbuf(previous_); }

private:
    std::istringstream input_;
    std::streambuf* previous_;
};

// Gives each test its own example copy with all sub-model switches at 0, two inputs and two
// sub-steps. Tests can still edit the control file in their body, because it is read only when
// they call Init.
class TimeLoop : public testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        example_.ClearMeteoInputs();
        // Depends on the exact text that ClearMeteoInputs leaves, a count of 0 followed by an
        // empty name list. The order of the names is the order in which the inputs appear in the
        // expected calls.
        example_.Replace("[meteo_data_count]\n0\n\n[meteo_names]\n",
                         "[meteo_data_count]\n2\n\n[meteo_names]\ntemperature\nprecipitation\n");
        // Has to agree with the two rounds in StepCalls.
        example_.SetFirstValue("[soil_surface_groundwater_substeps]", "2");
        here_ = std::make_unique<WorkingDirectory>(example_.path());
    }
    // Leaves the example directory while example_ still exists.
    void TearDown() override { here_.reset(); }

    // The arguments are arrays and not literals because argv takes pointers to writable
    // characters. The relative control file name works because SetUp has entered the example
    // directory.
    void Init(RecordingApplication& application) {
        char program[] = "pluvovcz";
        char control[] = "tal.ctl";
        char* arguments[] = {program, control};
        application.init(log_, 2, arguments, 1);
    }

    ExampleCopy example_{ExampleCopy::SubModels::AllOff};
    std::unique_ptr<WorkingDirectory> here_;
    // Declared before log_, which takes a reference to it, so it is built earlier and destroyed
    // later.
    std::ostringstream console_;
    DiagnosticsLog log_{(std::filesystem::temp_directory_path() / "pluvo_time_loop_diag.xml").string(), 4, console_};
};

}  // namespace

TEST_F(TimeLoop, StepsOncePerRecordInTheOrderOfTheLoop) {
    RecordingApplication application;
    application.records = 3;
    Init(application);
    // The maximum pumping is computed once at the construction as well.
    ASSERT_EQ(calls, std::vector<std::string>{"unsat.ComputeMaxPumping"});
    calls.clear();

    EXPECT_EQ(application.run(), 0);
    std::vector<std::string> expected;
    for (Date hour = 0; hour < 3; ++hour) {
        const auto step = StepCalls(hour);
        expected.insert(expected.end(), step.begin(), step.end());
    }
    // Compares the whole log, 3 x 39 = 117 entries, so an additional call fails the test just as a
    // missing or misplaced one does.
    EXPECT_EQ(calls, expected);
    // The application keeps the hour of the last step made, although the inputs have already moved
    // on to record 4 with hour 3.
    EXPECT_EQ(application.currentHour, 2);
}

TEST_F(TimeLoop, EndOfRunFlushesThenWritesTheStorageFileInTheOrderRoutingSoilSnow) {
    RecordingApplication application;
    application.records = 1;
    Init(application);
    application.run();
    // Drops the calls of construction and run, so what follows is the work of ClearMemory alone.
    calls.clear();
    application.ClearMemory();
    // All 12 flushes come before the first release. The inputs are released in reverse order, and
    // the settings go last. Soil finishes with append 0 because routing is switched off and so has
    // not begun the storage file.
    const std::vector<std::string> expected = {
        "temperature.FlushBuffers",   "precipitation.FlushBuffers", "superposition.FlushBuffers",
        "et.FlushBuffers",            "snow.FlushBuffers",          "interception.FlushBuffers",
        "irrigation.FlushBuffers",    "silting.FlushBuffers",       "unsat.FlushBuffers",
        "surface.FlushBuffers",       "gw.FlushBuffers",            "routing.FlushBuffers",
        "precipitation.ReleaseModule", "temperature.ReleaseModule", "routing.ReleaseModule",
        "unsat.FinishModel 0",        "silting.ReleaseModule",      "surface.ReleaseModule",
        "interception.ReleaseModule", "irrigation.ReleaseModule",   "snow.ReleaseModule",
        "et.ReleaseModule",           "radiation.ReleaseModule",    "superposition.ReleaseModule",
        "precicorr.ReleaseModule",    "gw.ReleaseModule",           "settings.ReleaseModule",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_NE(console_.str().find("reached end of simulation sucessfully\n"), std::string::npos);
    EXPECT_NE(console_.str().find("o.k.\n\ndeleting modules...\n"), std::string::npos);
}

TEST_F(TimeLoop, NegativeRoutingSwitchIsOffSoTheSoilModelCreatesTheStorageFile) {
    // A value other than 0 and 1 shows that the switch is not simply tested for being non-zero:
    // the soil model still gets append 0, just as with routing off.
    example_.SetFirstValue("[routing_model]", "-1");
    RecordingApplication application;
    application.records = 1;
    Init(application);
    application.run();
    application.ClearMemory();
    EXPECT_EQ(CountOf("unsat.FinishModel 0"), 1);
}

TEST_F(TimeLoop, WithoutInputsOneStepWithTheDateMinus9999) {
    // Undoes the edit made in SetUp, so the application creates no input and has no record to take
    // a date from.
    example_.Replace("[meteo_data_count]\n2\n\n[meteo_names]\ntemperature\nprecipitation\n",
                     "[meteo_data_count]\n0\n\n[meteo_names]\n");
    RecordingApplication application;
    Init(application);
    EXPECT_EQ(application.run(), 0);
    EXPECT_EQ(CountOf("routing.Step -9999.-9999.-9999.-9999"), 1);
    // Together with the count above this shows that the only step made is the one with the date
    // -9999.
    EXPECT_EQ(CountOf("routing.Step"), 1);
}

TEST_F(TimeLoop, CtrlCMenuAnswers) {
    // A result of 0 means that the run went through all five records, 99 that the menu ended it.
    // The step in which the menu opens is still completed, hence 3 steps and not 2. "12" acts like
    // "1", while unknown answers and an empty input let the run go on.
    struct Case {
        const char* answer;
        int result;
        int steps;
    };
    // Ctrl-C comes during step 2; the menu opens at the top of step 3.
    const Case cases[] = {
        {"0", 0, 5}, {"x", 0, 5}, {"7", 0, 5}, {"1", 99, 3}, {"12", 99, 3}, {"3", 0, 5}, {"", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "'");
        // SetUp runs once for the whole test, so each case has to empty the log itself.
        calls.clear();
        ScriptedInput input(c.answer);
        RecordingApplication application;
        application.records = 5;
        // Has to be assigned before Init, which copies the hook into the first input. Capturing by
        // reference is possible because that input belongs to the application.
        application.onStep = [&application](int record) {
            if (record == 2) application.ctrlCState = 1;
        };
        Init(application);
        EXPECT_EQ(application.run(), c.result);
        EXPECT_EQ(CountOf("routing.Step"), c.steps);
        // The menu comes in the step of record 3, whose hour is (3 - 1) % 24 = 2 on day 1.
        if (c.result == 99) {
            // Every module ends at the date of the step in which the menu came.
            EXPECT_EQ(application.routingModel->endHour, 2);
            EXPECT_EQ(application.snowModel->endDay, 1);
            EXPECT_EQ(application.settings->endHour, 2);
        }
    }
}

TEST_F(TimeLoop, CtrlCMenuAnswer3FlushesWithSiltingUpBeforeIrrigation) {
    ScriptedInput input("3");
    RecordingApplication application;
    application.records = 2;
    application.onStep = [&application](int record) {
        // Raised during step 1, so the menu opens at the top of step 2, the last one of this run.
        if (record == 1) application.ctrlCState = 1;
    };
    Init(application);
    application.run();
    // ClearMemory is not called, so the flushes gathered here come from the menu alone. Comparing
    // the full list also shows that each module is flushed just once.
    std::vector<std::string> flushes;
    for (const auto& call : calls) {
        if (call.find(".FlushBuffers") != std::string::npos) flushes.push_back(call);
    }
    const std::vector<std::string> expected = {
        "temperature.FlushBuffers",  "precipitation.FlushBuffers", "superposition.FlushBuffers", "et.FlushBuffers",
        "snow.FlushBuffers",         "interception.FlushBuffers",  "silting.FlushBuffers",       "irrigation.FlushBuffers",
        "unsat.FlushBuffers",        "surface.FlushBuffers",       "gw.FlushBuffers",            "routing.FlushBuffers"};
    EXPECT_EQ(flushes, expected);
    EXPECT_NE(console_.str().find("3 = flush buffers and go on\n\nchoose one of the above options: "),
              std::string::npos);
}

TEST_F(TimeLoop, CtrlCMenuAnswer2EndsTheProcessWith98) {
    // In this style the child process starts the test program again and runs this test from the
    // beginning, so it goes through SetUp as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs only in the child. If run() returned, the test would fail, since the process
    // must end inside the block. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            ScriptedInput input("2");
            RecordingApplication application;
            application.records = 5;
            application.onStep = [&application](int record) {
                if (record == 1) application.ctrlCState = 1;
            };
            Init(application);
            application.run();
        },
        testing::ExitedWithCode(98), "");
}

TEST_F(TimeLoop, FailureAfterTheFirstStepFlushesInTheOrderOfTheEndOfRun) {
    struct Case {
        int failingRecord;
        int code;
        bool flushed;
    };
    // 98 is the coupling wait's "cancel now without saving buffers".
    const Case cases[] = {{3, 52, true}, {1, 52, false}, {3, 98, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failingRecord) + " " + std::to_string(c.code));
        calls.clear();
        RecordingApplication application;
        application.records = 5;
        application.onStep = [&c](int record) {
            // Thrown from the interpolation of the first input, so the failing step never gets as
            // far as the sub-models.
            if (record == c.failingRecord) throw c.code;
        };
        Init(application);
        // Stays 0 when run() returns normally, which then fails the comparison with the expected
        // code.
        int thrown = 0;
        try {
            application.run();
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, c.code);
        std::vector<std::string> flushes;
        for (const auto& call : calls) {
            if (call.find(".FlushBuffers") != std::string::npos) flushes.push_back(call);
            // After a failure run() may flush but must not release any module. The application is
            // destroyed only at the end of the loop body, after these checks.
            EXPECT_EQ(call.find(".ReleaseModule"), std::string::npos) << call;
        }
        // Irrigation comes before silting-up, as in ClearMemory and unlike the Ctrl-C menu.
        const std::vector<std::string> endOfRun = {
            "temperature.FlushBuffers", "precipitation.FlushBuffers", "superposition.FlushBuffers",
            "et.FlushBuffers",          "snow.FlushBuffers",          "interception.FlushBuffers",
            "irrigation.FlushBuffers",  "silting.FlushBuffers",       "unsat.FlushBuffers",
            "surface.FlushBuffers",     "gw.FlushBuffers",            "routing.FlushBuffers"};
        EXPECT_EQ(flushes, c.flushed ? endOfRun : std::vector<std::string>{});
    }
}
