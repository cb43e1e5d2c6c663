/*
 * Builds a hydrological model from a control file, steps it through the meteorological records and
 * tears it down again. init constructs the settings, the inputs and the sub-models in an order set
 * by what each takes from the earlier ones, and links them by sharing grids and tables. run
 * repeats Step, which drives the sub-models through one record, until all inputs have ended, and
 * between steps reacts to Ctrl-C and termination requests. ClearMemory then flushes, writes the
 * storage file and frees the modules. The calls belong in that order, and the model's own failures
 * travel as thrown int codes.
 */
#include "app/zevirevo.h"

#include <new>

#include <cstdlib>
#include <initializer_list>
#include <iomanip>
#include <iostream>
#include <new>

#include "control/defltuzr.h"
#include "control/tracer_ini.h"
#include "framework/buffered_write.h"
#include "framework/module_availability.h"
#include "framework/non_finite.h"
#include "framework/special_output.h"
#include "framework/text_utils.h"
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

namespace {

constexpr int kNoDate = -9999;
constexpr int kStatisticRegistryCapacity = 200;
constexpr int kMinutesPerDay = 1440;
// One word from standard input; empty at its end.
std::string ReadAnswerWord() { return ReadMenuWord(std::cin); }

// The factories report failure through an int reference; throwing the code here, before the
// returned pointer is used, keeps a null module from being dereferenced.
void ThrowOnError(int error) {
    if (error != 0) throw error;
}

}  // namespace

ModellApplication::ModellApplication() = default;

// The body runs before the members are destroyed, so the floating-point targets are gone before
// the flags inside the modules are. A run that throws does not get to ReleaseAll, and this is then
// the place that detaches them.
ModellApplication::~ModellApplication() { DetachFloatingPointFlags(); }

// The log is kept as a plain pointer and has to outlive the application. Only int codes get the
// extra entry here; other exceptions pass straight through to the caller.
void ModellApplication::init(DiagnosticsLog& log, int argumentCount, char** argumentVector, int argumentIndex) {
    this->log = &log;
    try {
        Construct(argumentCount, argumentVector, argumentIndex);
    } catch (int) {
        log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        throw;
    }
}

// Each module gets a snapshot: whatever globalSettings gains later is not in copies made earlier.
// Construct and ConstructSubModels therefore fill in the tracer table and the substep count before
// they build the modules that follow.
GlobalSettings ModellApplication::SettingsFor(const char* moduleName) const {
    GlobalSettings copy = globalSettings;
    copy.moduleName = moduleName;
    return copy;
}

// Reads the soil model's zone tables without a test, so it may be called only once unsatZoneModel
// exists.
GlobalSettings ModellApplication::SoilZoneSettingsFor(const char* moduleName) const {
    GlobalSettings copy = SettingsFor(moduleName);
    copy.zoneIndexOfCode = unsatZoneModel->zoneIndexOfCode;
    copy.zoneRecords = unsatZoneModel->zoneRecords;
    copy.zoneCount = unsatZoneModel->zoneCount;
    copy.maxZoneCode = unsatZoneModel->maxZoneCode;
    return copy;
}

// Settings come first because the other modules are built from them, then the meteo inputs, the
// tracer definitions and the sub-models. Special output and the external exchange follow when
// those exist.
void ModellApplication::Construct(int argumentCount, char** argumentVector, int argumentIndex) {
    DiagnosticsLog& log = *this->log;
    log << "file " << "zevirevo.cpp" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Tested before argumentVector is used: with no argument the caller passes index 0, which is
    // the program name and not a control file.
    if (argumentCount <= 1) {
        log << "FATAL: \nusage: pluvovcz <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]" << "[end-entry]";
        throw 2;
    }
    // Only the first 1200 characters of the argument name the control file.
    controlFileName_ = std::string(argumentVector[argumentIndex]).substr(0, kMaxFileNameLength);

    try {
        memoryGridTable_ = std::make_unique<MemoryGridTable>();
    } catch (const std::bad_alloc&) {
        log << "FATAL: kein Speicher mehr fuer memory-grids (1) " << "[end-entry]";
        throw 1;
    }
    {
        // Entry 0 is never used and stays all zero.
        MemoryGridRecord& unused = (*memoryGridTable_)[0];
        unused.levelCount = 0;
        unused.stepsAccumulated = 0;
        unused.periodCount = 0;
        unused.periodCounter = 0;
        unused.persistent = false;
        unused.readcode = 0;
    }
    statisticRegistry_ = std::make_unique<StatisticRegistry>();
    statisticRegistryCapacity_ = kStatisticRegistryCapacity;

    int error = 0;
    settings = CreateSettingsModule(error);
    ThrowOnError(error);
    bool done = false;
    while (!done) settings->InitStep(done);
    settings->CreateGridStatistics();
    settings->HandOverSettings(globalSettings);
    settings->SetInitialized(1);
    settings->CreateDomainDecomposition(instanceCellCounts_, instanceExchangeLists_);
    // The application's own tables enter the shared settings as plain pointers. Modules use them
    // without owning them, so the copies handed out from here on are valid only as long as these
    // tables are.
    globalSettings.statisticRegistry = statisticRegistry_.get();
    globalSettings.statisticRegistryCapacity = statisticRegistryCapacity_;
    globalSettings.memoryGridTable = memoryGridTable_.get();
    globalSettings.instanceCellCounts = instanceCellCounts_;
    globalSettings.instanceExchangeLists = instanceExchangeLists_;
    meteoVariableCount = globalSettings.meteoVariableCount;

    ConstructMeteoInputs();

    tracerDefinitions = CreateTracerDefinitions(error);
    ThrowOnError(error);
    tracerDefinitions->SetInitialized(1);
    globalSettings.tracerCount = tracerCount_;
    // The pointer goes into every settings copy made from here on, so tracerTable_ must not grow
    // afterwards; a reallocation would leave those copies pointing at freed memory.
    globalSettings.tracerTable = tracerTable_.empty() ? nullptr : tracerTable_.data();

    ConstructSubModels();

    specialOutput = CreateSpecialOutput(error, SettingsFor("special_output"));
    ThrowOnError(error);
    settings->LinkExternalExchange(statisticRegistry_.get(), statisticRegistryCapacity_);

    log << "end of initialization reached..." << "[end-entry]";
    initialised = 1;
    // Possible only now, since the flags are taken from eight modules that must all exist.
    RegisterFloatingPointFlags();
}

void ModellApplication::ConstructMeteoInputs() {
    DiagnosticsLog& log = *this->log;
    meteoInputs.clear();
    // Inputs are numbered from 1 to match meteoSectionNames, so three variables give four slots
    // and slot 0 stays null. Code that walks the whole vector has to expect that null.
    meteoInputs.resize(static_cast<std::size_t>(meteoVariableCount) + 1);
    for (int i = 1; i <= meteoVariableCount; ++i) {
        // Asked again for each input, after the previous one has been built on its own entry; two
        // entries fetched in advance could turn out to be the same.
        firstFreeGridIndex = MemoryGrids().FirstFreeEntry();
        if (firstFreeGridIndex == MemoryGridTable::kFullIndex) {
            log << "FATAL: no more free grids in memeory, (max. " << MemoryGridTable::kFullIndex << ")!"
                << "[end-entry]";
            throw 12;
        }
        const std::string& name = globalSettings.meteoSectionNames[static_cast<std::size_t>(i)];
        int error = 0;
        meteoInputs[static_cast<std::size_t>(i)] =
            CreateMeteoInput(error, SettingsFor(name.c_str()), firstFreeGridIndex);
        ThrowOnError(error);
        meteointerpol& input = *meteoInputs[static_cast<std::size_t>(i)];
        input.SetNoStationWarning(globalSettings.stationWarningSwitch);
        // Minutes to hours with a floating divisor, so 90 minutes become 1.5 and not 1.
        input.SetTimeStepHours(globalSettings.min_to_int_end / 60.0);
        // Overrides the general switch set above, so it has to come after it. The text may stand
        // anywhere in the section name.
        if (name.find("irrigation_amounts") != std::string::npos) input.SetNoStationWarning(0);
        input.SetInitialized(1);
    }
}

// The order follows the data: the radiation correction supplies a grid to evapotranspiration and
// snow, the soil model supplies zones to irrigation and groundwater, and tracers are linked when
// their modules exist. Routing comes last because it needs the soil zones and takes over a runoff
// array in LinkRunoff.
void ModellApplication::ConstructSubModels() {
    int error = 0;
    // Its failures are thrown directly, not returned.
    superposition = CreateSuperposition(SettingsFor("RegionalSuperposition"));

    precipitationCorrection = CreatePrecipitationCorrection(error, SettingsFor("precipitation_correction"));
    ThrowOnError(error);
    precipitationCorrection->SetMaximumElevation(settings->GetMaxElevation());
    precipitationCorrection->SetInitialized(1);

    radiationCorrection = CreateRadiationCorrection(error, SettingsFor(expokorrklasse::kModuleName));
    ThrowOnError(error);
    radiationCorrection->SetInitialized(1);

    evapotranspiration = CreateEvapotranspiration(error, SettingsFor(verdunstungsmodellklasse::kModuleName));
    ThrowOnError(error);
    evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());

    snowModel = CreateSnowModel(error, SettingsFor(schneemodellklasse::kModuleName));
    ThrowOnError(error);
    snowModel->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
    // Evapotranspiration is built before the snow model but needs its storage grid, so it is
    // marked initialised only after this link.
    evapotranspiration->SetSnowStorageGrid(snowModel->GetSnowStorageGrid());
    evapotranspiration->SetInitialized(1);

    interceptionModel = CreateInterceptionModel(error, SettingsFor(interzeptionsmodellklasse::kModuleName));
    ThrowOnError(error);
    siltingUpModel = CreateSiltingUpModel(error, SettingsFor(siltingupclass::kModuleName));
    ThrowOnError(error);

    const int substeps = settings->ReadSubstepCount();
    // Settings copies made from here on carry the substep count. Evapotranspiration was built from
    // an earlier copy and so gets the count through its setter further down.
    globalSettings.substepCount = substeps;

    unsatZoneModel = CreateUnsatZoneModel(error, SettingsFor(unsatzonmodellklasse::kModuleName), substeps);
    ThrowOnError(error);
    unsatZoneModel->ComputeMaxPumping();

    evapotranspiration->ReadLakeModel("[lake_model]");
    snowModel->ReadLakeModel("[lake_model]");

    surfaceRoutingModel =
        CreateSurfaceRoutingModel(error, SettingsFor(surfaceroutingclass::kModuleName), substeps);
    ThrowOnError(error);
    irrigationModel = CreateIrrigationModel(error, SoilZoneSettingsFor(irrigationclass::kModuleName));
    ThrowOnError(error);
    groundwaterModel = CreateGroundwaterModel(error, SoilZoneSettingsFor(gwflowclass::kModuleName), substeps);
    ThrowOnError(error);

    evapotranspiration->SetSubstepCount(substeps);
    unsatZoneModel->groundwaterActive = groundwaterModel->IsEnabled();

    LinkTracers(*irrigationModel, error);
    ThrowOnError(error);
    LinkTracers(*snowModel, error);
    ThrowOnError(error);
    LinkTracers(*interceptionModel, error);
    ThrowOnError(error);
    interceptionModel->SetInitialized(1);
    LinkTracers(*siltingUpModel, error);
    ThrowOnError(error);
    siltingUpModel->SetInitialized(1);
    LinkTracers(*groundwaterModel, error);
    ThrowOnError(error);
    LinkTracers(*unsatZoneModel, error);
    ThrowOnError(error);
    unsatZoneModel->SetInitialized(1);
    LinkTracers(*surfaceRoutingModel, error);
    ThrowOnError(error);
    surfaceRoutingModel->SetInitialized(1);

    routingModel = CreateRoutingModel(error, SoilZoneSettingsFor(abflussmodellklasse::kModuleName));
    ThrowOnError(error);

    LinkRunoff();
}

// Surface routing, when enabled, stands between the soil model and channel routing: channel
// routing then takes the total runoff of surface routing, otherwise that of the soil model.
// Irrigation, groundwater and an enabled snow model are tied to the soil model's array in both
// cases.
void ModellApplication::LinkRunoff() {
    const bool routingOn = routingModel->IsEnabled() != 0;
    if (surfaceRoutingModel->IsEnabled() != 0) {
        surfaceRoutingModel->CheckSoilModelZones(unsatZoneModel->zoneRecords, unsatZoneModel->zoneCount);
        surfaceRoutingModel->SetBaseflow(unsatZoneModel->GetBaseflow());
        surfaceRoutingModel->SetDirectRunoffRecessionConstants(unsatZoneModel->GetDirectRunoffRecessionConstants());
        surfaceRoutingModel->SetInterflowRecessionConstants(unsatZoneModel->GetInterflowRecessionConstants());
        unsatZoneModel->SetSurfaceRoutingActive(1);
        if (routingOn) routingModel->SetTotalRunoff(surfaceRoutingModel->GetTotalRunoff());
    } else if (routingOn) {
        routingModel->SetTotalRunoff(unsatZoneModel->GetTotalRunoff());
    }
    // Runs with or without channel routing. The irrigation links below also ask the routing model
    // for its limits and targets, so the object must exist even when it is disabled.
    routingModel->InitLakeModel();

    if (routingOn) {
        routingModel->InitializeRouting();
        routingModel->SetIrrigationDemand(irrigationModel->GetIrrigationDemand());
        groundwaterModel->SetRiverflowTable(unsatZoneModel->GetRiverflowTable());
        routingModel->SetRiverflowTable(unsatZoneModel->GetRiverflowTable());
        routingModel->ReadStorageFile(unsatZoneModel->GetStorageFileName(), unsatZoneModel->storageMode);
        routingModel->SetInitialized(1);
    }

    irrigationModel->SetRiverflowTable(unsatZoneModel->GetRiverflowTable());
    irrigationModel->SetTotalRunoff(unsatZoneModel->GetTotalRunoff());
    irrigationModel->BindTracerStorages();
    irrigationModel->SetMaxIrrigation(routingModel->GetMaxIrrigation(), routingModel->GetMaxIrrigationFromReservoirs());
    irrigationModel->SetRoutingTargets(routingModel->GetRoutingTargets());
    irrigationModel->SetAbfrel(routingModel->GetAbfrel());
    irrigationModel->SetInitialized(1);
    groundwaterModel->SetTotalRunoff(unsatZoneModel->GetTotalRunoff());
    groundwaterModel->SetInitialized(1);

    if (snowModel->IsEnabled() != 0) {
        snowModel->SetTotalRunoff(unsatZoneModel->GetTotalRunoff());
        unsatZoneModel->SetGlacierRunoffFlags(snowModel->GetGlacierRunoffFlags());
        snowModel->ReadStorageFile(unsatZoneModel->GetStorageFileName(), unsatZoneModel->storageMode);
        snowModel->SetInitialized(1);
    }
    // Comes last so that the saved state lands on modules that are linked and have already set
    // their start values, which would otherwise overwrite it.
    ReadRestartState();
}

// One list serves both reading and writing, so the section written at the end of one run matches
// what the next one looks for. The reader delivers the values through these items, which means the
// modules must still hold their data when the list is used.
std::vector<storage_file::StateItem> ModellApplication::RestartItems() {
    std::vector<storage_file::StateItem> items;
    if (settings) settings->AddRestartState(items);
    if (radiationCorrection) radiationCorrection->AddRestartState(items);
    if (evapotranspiration) evapotranspiration->AddRestartState(items);
    if (irrigationModel) irrigationModel->AddRestartState(items);
    if (unsatZoneModel) unsatZoneModel->AddRestartState(items);
    if (routingModel) routingModel->AddRestartState(items);
    return items;
}

void ModellApplication::ReadRestartState() {
    if (!unsatZoneModel || unsatZoneModel->storageMode != 1 || !unsatZoneModel->GetStorageFileName()) return;
    std::vector<storage_file::StateItem> items = RestartItems();
    if (items.empty()) return;
    std::string path = *unsatZoneModel->GetStorageFileName();
    // Relative names are read from the initial state directory, whereas StorageFilePath resolves
    // the same name against the output directory; with separate directories the start file is not
    // the one being written.
    PrefixRelativePath(globalSettings.InitialStateDirectory, path, *log);
    FileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file) {
        *log << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw 64;
    }
    const std::vector<std::string> lacking = storage_file::ReadStateSection(file.get(), path, items, *log);
    if (lacking.empty()) return;
    std::string names;
    for (const std::string& name : lacking) names += (names.empty() ? "" : ", ") + name;
    *log << "WARNING: the storage content file " << path << " holds no " << names
         << " (written by an earlier version, or by a run without them): the run starts these from the values "
            "computed for its start date"
         << "[end-entry]";
}

// The name is taken without a null test, so callers check it first. AppendRestartState calls this
// after the soil model has finished, so FinishModel must leave the name in place.
std::string ModellApplication::StorageFilePath() const {
    std::string path = *unsatZoneModel->GetStorageFileName();
    PrefixRelativePath(globalSettings.DefaultOutputDirectory, path, *log);
    return path;
}

void ModellApplication::AppendRestartState(std::FILE* section, bool formatted) {
    const std::string path = StorageFilePath();
    FileHandle file(formatted ? std::fopen(path.c_str(), "a") : nullptr);
    // The tests run from left to right, so the section is touched only when it was formatted and
    // the file is open. Closing is part of the test because buffered text may fail only then;
    // release hands the file over so that it is not closed twice.
    if (!file || !storage_file::CopyFromStart(section, file.get()) || std::fclose(file.release()) != 0) {
        *log << "WARNING: the section " << std::string(storage_file::kStateSection)
             << " of the storage content file " << path
             << " cannot be written: a restart from it starts from computed values" << "[end-entry]";
        storageFileIncomplete_ = true;
    }
}

void ModellApplication::LinkTracers(teilmodellklasse& module, int& error) {
    module.InitTracers(error, tracerCount_, tracerTable_, statisticRegistry_.get(), statisticRegistryCapacity_);
}

void ModellApplication::ReleaseTracers(teilmodellklasse& module) { module.ReleaseTracers(); }

void ModellApplication::RegisterFloatingPointFlags() {
    // The unsaturated zone comes first: its flag decides whether an event is new.
    // Silting-up, surface routing, the superposition and the special output are not marked.
    const std::array<SignalFlag*, 8> flags{
        &unsatZoneModel->floatingPointErrorFlag,    &radiationCorrection->floatingPointErrorFlag,
        &evapotranspiration->floatingPointErrorFlag, &snowModel->floatingPointErrorFlag,
        &interceptionModel->floatingPointErrorFlag, &irrigationModel->floatingPointErrorFlag,
        &groundwaterModel->floatingPointErrorFlag,  &routingModel->floatingPointErrorFlag};
    SetFloatingPointTargets(flags);
    floatingPointFlagsRegistered_ = true;
}

void ModellApplication::DetachFloatingPointFlags() {
    // ReleaseAll and the destructor both call this; the second call does nothing, and an
    // application whose init failed early does not clear targets it never set.
    if (!floatingPointFlagsRegistered_) return;
    SetFloatingPointTargets({});
    floatingPointFlagsRegistered_ = false;
}

// --- Module construction ---

std::unique_ptr<defaultini> ModellApplication::CreateSettingsModule(int& error) {
    auto module = std::make_unique<defaultini>(error, *log, controlFileName_, statisticRegistry_.get(),
                                               statisticRegistryCapacity_, 2, memoryGridTable_.get());
    if (error != 0) return nullptr;
    return module;
}

std::unique_ptr<meteointerpol> ModellApplication::CreateMeteoInput(int& error, const GlobalSettings& given,
                                                                   int resultGridIndex) {
    return ConstructModule<meteointerpol>(error, *log, given, resultGridIndex);
}

std::unique_ptr<tracer_ini_class> ModellApplication::CreateTracerDefinitions(int& error) {
    auto module = std::make_unique<tracer_ini_class>(
        error, *log, globalSettings.symbolFileName, tracerCount_, tracerTable_, globalSettings.WriteAsciiGrids,
        globalSettings.WriteDoubleGrids, globalSettings.InitialStateDirectory, globalSettings.DefaultOutputDirectory);
    if (error != 0) return nullptr;
    return module;
}

std::unique_ptr<RegionalSuperposition> ModellApplication::CreateSuperposition(const GlobalSettings& given) {
    return std::make_unique<RegionalSuperposition>(*log, given);
}

std::unique_ptr<precicorrclass> ModellApplication::CreatePrecipitationCorrection(int& error,
                                                                                 const GlobalSettings& given) {
    // The null of slot 0 is passed on as well, so that index i means the same variable in both
    // spans. The vector lives only during this call, hence the constructor must copy the pointers
    // and not keep the span.
    std::vector<meteointerpol*> inputs;
    for (const auto& input : meteoInputs) inputs.push_back(input.get());
    return ConstructModule<precicorrclass>(error, *log, std::span<meteointerpol* const>(inputs),
                                           std::span<const std::string>(globalSettings.meteoSectionNames), given);
}

std::unique_ptr<expokorrklasse> ModellApplication::CreateRadiationCorrection(int& error,
                                                                             const GlobalSettings& given) {
    return ConstructModule<expokorrklasse>(error, *log, given);
}

std::unique_ptr<verdunstungsmodellklasse> ModellApplication::CreateEvapotranspiration(int& error,
                                                                                      const GlobalSettings& given) {
    return ConstructModule<verdunstungsmodellklasse>(error, *log, given);
}

std::unique_ptr<schneemodellklasse> ModellApplication::CreateSnowModel(int& error, const GlobalSettings& given) {
    return ConstructModule<schneemodellklasse>(error, *log, given);
}

std::unique_ptr<interzeptionsmodellklasse> ModellApplication::CreateInterceptionModel(int& error,
                                                                                      const GlobalSettings& given) {
    return ConstructModule<interzeptionsmodellklasse>(error, *log, given);
}

std::unique_ptr<siltingupclass> ModellApplication::CreateSiltingUpModel(int& error, const GlobalSettings& given) {
    return ConstructModule<siltingupclass>(error, *log, given);
}

std::unique_ptr<unsatzonmodellklasse> ModellApplication::CreateUnsatZoneModel(int& error,
                                                                              const GlobalSettings& given,
                                                                              int substepCount) {
    // The one module that completes the soil table gets it writable.
    return ConstructModule<unsatzonmodellklasse>(error, *log, given, substepCount,
                                                 std::span<SoilTypeRecord>(settings->soilRecords));
}

std::unique_ptr<surfaceroutingclass> ModellApplication::CreateSurfaceRoutingModel(int& error,
                                                                                  const GlobalSettings& given,
                                                                                  int substepCount) {
    return ConstructModule<surfaceroutingclass>(error, *log, given, substepCount);
}

std::unique_ptr<irrigationclass> ModellApplication::CreateIrrigationModel(int& error, const GlobalSettings& given) {
    return ConstructModule<irrigationclass>(error, *log, given);
}

std::unique_ptr<gwflowclass> ModellApplication::CreateGroundwaterModel(int& error, const GlobalSettings& given,
                                                                       int substepCount) {
    return ConstructModule<gwflowclass>(error, *log, given, substepCount);
}

std::unique_ptr<SpecialOutputClass> ModellApplication::CreateSpecialOutput(int& error,
                                                                         const GlobalSettings& given) {
    // Its constructor returns its own codes and throws on only the frame's.
    auto module = std::make_unique<SpecialOutputClass>(error, *log, given);
    if (error != 0) return nullptr;
    return module;
}

std::unique_ptr<abflussmodellklasse> ModellApplication::CreateRoutingModel(int& error, const GlobalSettings& given) {
    // Changed in a copy, because the true end date is still needed by WarnIfInputsEndedEarly and
    // by settings copies made later.
    GlobalSettings routing = given;
    // Routing counts from the model start.
    routing.endHour = globalSettings.startHour;
    routing.endDay = globalSettings.startDay;
    routing.endMonth = globalSettings.startMonth;
    routing.endYear = globalSettings.startYear;
    return ConstructModule<abflussmodellklasse>(error, *log, routing);
}

// --- Time loop ---

int ModellApplication::run() {
    // Termination requests and the run's own Ctrl-C menu are handled only between steps, when all
    // modules stand at the same date.
    try {
        while (true) {
            if (endOfInputs) {
                if (terminateState == 2) {
                    *log << "WARNING: run ended on SIGTERM after the step of " << LastStepText() << "[end-entry]";
                }
                // EndWithThisStep leaves 99 here, which becomes the exit code; a run without any
                // request returns 0.
                return ctrlCState;
            }
            // Taken and cleared before the step, so a press during the step sets the flag anew and
            // is seen in the next round.
            const int pending = ctrlCState;
            ctrlCState = 0;
            if (terminateState == 1) {
                // A batch system's time limit: ended as menu answer 1 would, without asking.
                terminateState = 2;
                EndWithThisStep();
                ArmCtrlCHandler();
            } else if (pending == 1) {
                RunCtrlCMenu();
            }
            Step();
            // Counted only after Step has returned, so a failed step does not count; while the
            // count is zero, FlushAfterFailure does nothing.
            ++completedSteps_;
            if (!endOfInputs && NextStepStartsADay()) {
                // A run killed without warning keeps every line but those of its last day.
                const QuietBufferWrites quiet;
                FlushStatisticBuffers();
            }
        }
    } catch (int code) {
        *log << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        if (completedSteps_ > 0) {
            *log << "INFO: the last complete step of the run was " << LastStepText() << "[end-entry]";
        }
        // 98 is the user's "cancel now without saving buffers".
        if (code != kStoppedWithoutSaving) FlushAfterFailure();
        throw;
    } catch (...) {
        FlushAfterFailure();
        throw;
    }
}

std::string ModellApplication::LastStepText() const {
    const auto& [hour, day, month, year] = lastStep_;
    return StepDateText(hour, day, month, year);
}

void ModellApplication::FlushAfterFailure() {
    if (completedSteps_ == 0) return;
    // The run's own failure decides the exit code; a failing flush has logged its own entry.
    try {
        FlushAtEnd();
    } catch (...) {
    }
}

// Order within a step: station corrections and interpolation, periodic grids, evapotranspiration,
// irrigation, snow, interception and silting-up, then the substep loop, channel routing and
// outputs. Each model finds the results of those before it, so moving a call changes what it works
// with. At the end the inputs move on to the next record.
void ModellApplication::Step() {
    const int n = meteoVariableCount;
    auto input = [this](int i) -> meteointerpol& { return *meteoInputs[static_cast<std::size_t>(i)]; };

    if (n > 0) {
        input(1).GetCurrentDate(currentHour, currentDay, currentMonth, currentYear);
    } else {
        currentHour = currentDay = currentMonth = currentYear = kNoDate;
    }
    // Local copies, because the coupling block at the end moves the members on to the next
    // record's date.
    const std::int64_t h = currentHour;
    const std::int64_t d = currentDay;
    const std::int64_t m = currentMonth;
    const std::int64_t y = currentYear;

    // BeginStep stands first in the condition, since it is what reads the external grids; the
    // groundwater table is applied only in a step that opens an interval.
    if (Coupling().BeginStep(*settings, h, d, m, y) && settings->HasExternalGroundwaterTable()) {
        unsatZoneModel->ApplyExternalGroundwaterTable(settings->GetExternalTimeStep());
    }

    for (int i = 1; i <= n; ++i) {
        if (input(i).interpolationMethod == 10 || input(i).interpolationMethod == 11) {
            input(i).ComputeStationRegression(0);
        }
    }
    // Precipitation is corrected at one place only: at the stations before interpolation, or, with
    // superposition enabled, on the finished grid below. Doing both would apply the correction
    // twice.
    if (superposition->IsEnabled() == 0) precipitationCorrection->CorrectStationValues();
    for (int i = 1; i <= n; ++i) input(i).InterpolateTimeStep(h, d, m, y);
    superposition->Step(h, d, m, y);
    if (superposition->IsEnabled() != 0) precipitationCorrection->CorrectGrid();

    const int dt = evapotranspiration->IsEnabled() != 0 ? evapotranspiration->GetTimeStep() : kMinutesPerDay;
    settings->UpdatePeriodicGrids(h, d, m, y, dt);
    settings->UpdateLandUseGrids(h, d, m, y, dt);

    for (int i = 1; i <= n; ++i) input(i).WriteResultGrid();
    superposition->WriteOutput();

    radiationCorrection->Step(h, d, m, y);
    evapotranspiration->ComputePotentialEvapotranspiration(h, d, m, y);
    irrigationModel->Step(h, d, m, y);
    evapotranspiration->ComputeSnowEvaporation(h, d, m, y);
    snowModel->Step(h, d, m, y);
    interceptionModel->Step(h, d, m, y);
    siltingUpModel->Step(h, d, m, y);

    unsatZoneModel->BeginTimeStep(h, d, m, y);
    surfaceRoutingModel->BeginTimeStep(h, d, m, y);
    evapotranspiration->BeginRealEvapotranspiration(h, d, m, y);
    groundwaterModel->BeginTimeStep(h, d, m, y);

    const int substeps = unsatZoneModel->GetSubstepCount();
    // The time step is split: with 4 substeps the soil, surface routing, evapotranspiration and
    // groundwater models take 4 turns in this order. The Begin calls before the loop and the End
    // calls after it run once per step.
    for (int k = 0; k < substeps; ++k) {
        unsatZoneModel->Step(h, d, m, y);
        surfaceRoutingModel->Step(h, d, m, y);
        evapotranspiration->CompleteSubstep(h, d, m, y);
        groundwaterModel->Step(h, d, m, y);
    }

    unsatZoneModel->ComputeMaxPumping();
    unsatZoneModel->EndTimeStep(h, d, m, y);
    surfaceRoutingModel->EndTimeStep(h, d, m, y);
    evapotranspiration->AccumulateRealEvapotranspiration(h, d, m, y);
    groundwaterModel->EndTimeStep(h, d, m, y);
    routingModel->Step(h, d, m, y);
    CheckRunoffAndDischarge(h, d, m, y);

    settings->WriteStandardGrids(h, d, m, y);
    settings->WriteVariableGrids(h, d, m, y);
    settings->BeginGridStatistics();
    settings->AccumulateGridStatistics();
    settings->CompleteGridStatistics(h, d, m, y);
    specialOutput->Step(h, d, m, y);
    // Set once the step's results have been written and before the inputs move on;
    // NextStepStartsADay compares the next record with it.
    lastStep_ = {h, d, m, y};

    for (int i = 1; i <= n; ++i) input(i).ReadNextRecord();
    // The run ends only when all inputs are exhausted: with two of three ended it goes on. Without
    // inputs the flag stays true, so such a run has a single step.
    endOfInputs = true;
    for (int i = 1; i <= n; ++i) {
        if (input(i).IsEndReached() == 0) {
            endOfInputs = false;
            break;
        }
    }

    if (settings->IsCouplingActive()) {
        // The interval end is judged by the date of the next record.
        if (n > 0) input(1).GetCurrentDate(currentHour, currentDay, currentMonth, currentYear);
        Coupling().EndStep(*settings, currentHour, currentDay, currentMonth, currentYear, endOfInputs);
    }
}

void ModellApplication::CheckRunoffAndDischarge(std::int64_t h, std::int64_t d, std::int64_t m, std::int64_t y) {
    if (!unsatZoneModel->IsEnabled() || !unsatZoneModel->zoneRecords) return;
    const ZoneRecord* zones = unsatZoneModel->zoneRecords;
    const int count = unsatZoneModel->zoneCount;
    const bool surface = surfaceRoutingModel->IsEnabled() != 0;
    // The same choice as in LinkRunoff, so the check sees the array that channel routing took.
    const SubbasinTracerArray* runoff =
        surface ? surfaceRoutingModel->GetTotalRunoff() : unsatZoneModel->GetTotalRunoff();
    const char* owner = surface ? surfaceroutingclass::kModuleName : unsatzonmodellklasse::kModuleName;
    for (std::size_t t = 0; runoff && t < runoff->size(); ++t) {
        // Row 0 is the runoff itself, higher rows belong to tracers. The limit is the smaller of
        // the zone count and the row's highest index: a row of 5 values with 6 zones gives 4, and
        // an empty row gives -1.
        const std::vector<double>& row = (*runoff)[t];
        CheckSubbasinValues(*log, owner, t == 0 ? "total runoff" : "total runoff of tracer " + std::to_string(t),
                            zones, std::min(count, static_cast<int>(row.size()) - 1),
                            [&](int i) { return row[static_cast<std::size_t>(i)]; }, h, d, m, y);
    }
    const RiverflowRecord* flows = unsatZoneModel->GetRiverflowTable();
    if (!flows || routingModel->IsEnabled() == 0) return;
    CheckSubbasinValues(*log, abflussmodellklasse::kModuleName, "routed discharge in m3/s", zones, count,
                        [&](int i) { return flows[i].flowm3s; }, h, d, m, y);
    CheckSubbasinValues(*log, abflussmodellklasse::kModuleName, "routed flow in mm", zones, count,
                        [&](int i) { return flows[i].flow_mm[0]; }, h, d, m, y);
}

void ModellApplication::RunCtrlCMenu() {
    *log << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
            "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one "
            "of the above options: "
         << "[end-entry]";
    // Blocks until a word is typed; the end of the input gives an empty word, which counts as 0.
    // Since one character decides, "25" is taken as 2 here, whereas the wait menu takes it as 0.
    const std::string word = ReadAnswerWord();
    // Only the first character counts.
    const int answer = !word.empty() && word[0] >= '0' && word[0] <= '9' ? word[0] - '0' : 0;
    ctrlCState = answer;
    switch (answer) {
        case 1:
            EndWithThisStep();
            break;
        case 2:
            *log << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
            log->Close();
            // Ends the process without unwinding, so the module buffers are not flushed; for the
            // same reason the log is closed by hand above.
            std::exit(kStoppedWithoutSaving);
        case 3:
            FlushAfterMenu();
            ctrlCState = 0;
            break;
        default:
            ctrlCState = 0;
            break;
    }
    ArmCtrlCHandler();
}

// Called between steps, so the current date is that of the step about to run. The inputs get it as
// their end, and the modules get the same date so that their end-of-run work falls into this step.
void ModellApplication::EndWithThisStep() {
    for (int i = 1; i <= meteoVariableCount; ++i) meteoInputs[static_cast<std::size_t>(i)]->SetEndToCurrentDate();
    if (meteoVariableCount > 0) meteoInputs[1]->GetCurrentDate(currentHour, currentDay, currentMonth, currentYear);
    const std::array<modelobject*, 13> modules{
        radiationCorrection.get(), superposition.get(),     evapotranspiration.get(),
        snowModel.get(),           interceptionModel.get(), siltingUpModel.get(),
        irrigationModel.get(),     unsatZoneModel.get(),    surfaceRoutingModel.get(),
        groundwaterModel.get(),    routingModel.get(),      settings.get(),
        specialOutput.get()};
    for (modelobject* module : modules) module->SetEndDate(currentYear, currentMonth, currentDay, currentHour);
    // Tells WarnIfInputsEndedEarly that the early end was wanted, and is what run normally returns
    // after the last step.
    ctrlCState = 99;
}

bool ModellApplication::NextStepStartsADay() const {
    if (meteoVariableCount < 1) return false;
    std::int64_t hour = 0;
    std::int64_t day = 0;
    std::int64_t month = 0;
    std::int64_t year = 0;
    // Step has already moved the input on, so this is the next record's date. Month and year are
    // compared too, because data with a gap may jump from 4 May to 4 June.
    meteoInputs[1]->GetCurrentDate(hour, day, month, year);
    return day != lastStep_.day || month != lastStep_.month || year != lastStep_.year;
}

void ModellApplication::FlushAfterMenu() {
    // The special output is flushed only here and in FlushAtEnd; the daily flush leaves it out.
    FlushStatisticBuffers();
    specialOutput->FlushBuffers();
}

void ModellApplication::FlushStatisticBuffers() {
    // Assumes a complete set of modules, which holds between the steps of a run; FlushAtEnd is the
    // variant that tests each pointer.
    for (int i = 1; i <= meteoVariableCount; ++i) meteoInputs[static_cast<std::size_t>(i)]->FlushBuffers();
    superposition->FlushBuffers();
    evapotranspiration->FlushBuffers();
    snowModel->FlushBuffers();
    interceptionModel->FlushBuffers();
    siltingUpModel->FlushBuffers();
    irrigationModel->FlushBuffers();
    unsatZoneModel->FlushBuffers();
    surfaceRoutingModel->FlushBuffers();
    groundwaterModel->FlushBuffers();
    routingModel->FlushBuffers();
    settings->FlushGridStatistics();
}

// --- Coupling waits ---

CouplingWait& ModellApplication::Coupling() {
    // Built on first use and kept, since it holds the date of the open interval between steps. It
    // refers to the log and to ctrlCState, so init must have run.
    if (!coupling_) coupling_ = std::make_unique<CouplingWait>(*log, ctrlCState);
    return *coupling_;
}

std::clock_t ModellApplication::BusyWait(std::int64_t ticks) { return Coupling().BusyWait(ticks); }

int ModellApplication::WaitForFile(const std::string& fileName, std::int64_t waitInterval) {
    return Coupling().WaitForFile(fileName, waitInterval);
}

void ModellApplication::WriteNotifyFile(const std::string& targetName, const char* content) {
    Coupling().WriteNotifyFile(targetName, content ? content : "");
}

// --- End of run ---

void ModellApplication::ClearMemory() {
    try {
        // The check needs the inputs' dates and the owed outputs need the settings module, so both
        // come before ReleaseAll frees them.
        if (WarnIfInputsEndedEarly() && settings) {
            // What a run with its end date at the last step writes there.
            const auto& [hour, day, month, year] = lastStep_;
            settings->WriteOwedRunEndOutputs(MakeDateCode(year, month, day, hour));
        }
        *log << "reached end of simulation sucessfully" << "[end-entry]";
        FlushAtEnd();
        ReleaseAll();
    } catch (int) {
        *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
    }
}

bool ModellApplication::WarnIfInputsEndedEarly() {
    // 99: the user moved the end to the current step (menu answer 1).
    if (meteoVariableCount < 1 || !meteoInputs[1] || ctrlCState == 99) return false;
    std::int64_t hour = 0;
    std::int64_t day = 0;
    std::int64_t month = 0;
    std::int64_t year = 0;
    meteoInputs[1]->GetCurrentDate(hour, day, month, year);
    const GlobalSettings& g = globalSettings;
    // With equal dates the inputs reached the model end, so no warning is due; only a strictly
    // earlier record counts as an early stop.
    if (MakeDateCode(year, month, day, hour) >= MakeDateCode(g.endYear, g.endMonth, g.endDay, g.endHour)) return false;
    *log << "WARNING: the meteorological inputs end at " << day << "." << month << "." << year << " " << hour
         << ". h, before the model end " << g.endDay << "." << g.endMonth << "." << g.endYear << " " << g.endHour
         << ". h: the run stopped at the last record" << "[end-entry]";
    return true;
}

// Serves both the normal end and FlushAfterFailure, and tests every pointer. If one flush throws,
// the ones after it are not reached.
void ModellApplication::FlushAtEnd() {
    for (int i = 1; i <= meteoVariableCount; ++i) {
        if (auto& input = meteoInputs[static_cast<std::size_t>(i)]) input->FlushBuffers();
    }
    if (superposition) superposition->FlushBuffers();
    if (evapotranspiration) evapotranspiration->FlushBuffers();
    if (snowModel) snowModel->FlushBuffers();
    if (interceptionModel) interceptionModel->FlushBuffers();
    if (irrigationModel) irrigationModel->FlushBuffers();
    if (siltingUpModel) siltingUpModel->FlushBuffers();
    if (unsatZoneModel) unsatZoneModel->FlushBuffers();
    if (surfaceRoutingModel) surfaceRoutingModel->FlushBuffers();
    if (groundwaterModel) groundwaterModel->FlushBuffers();
    if (routingModel) routingModel->FlushBuffers();
    if (specialOutput) specialOutput->FlushBuffers();
    if (settings) settings->FlushGridStatistics();
}

// Works in two passes: first the modules release their data and write their last output while the
// objects still exist, then the objects themselves are deleted. The order of the first pass also
// fixes the order of the sections in the storage file.
void ModellApplication::ReleaseAll() {
    for (int i = meteoVariableCount; i >= 1; --i) {
        auto& input = meteoInputs[static_cast<std::size_t>(i)];
        if (input) input->ReleaseModule();
        globalSettings.meteoSectionNames[static_cast<std::size_t>(i)].clear();
    }

    if (snowModel) ReleaseTracers(*snowModel);
    if (interceptionModel) ReleaseTracers(*interceptionModel);
    if (siltingUpModel) ReleaseTracers(*siltingUpModel);
    if (surfaceRoutingModel) ReleaseTracers(*surfaceRoutingModel);
    if (irrigationModel) ReleaseTracers(*irrigationModel);
    if (groundwaterModel) ReleaseTracers(*groundwaterModel);
    if (superposition) ReleaseTracers(*superposition);

    // Storage file: routing creates it, the soil model appends to it (or
    // creates it without routing), snow appends last.
    const bool routingOn = routingModel && routingModel->IsEnabled() != 0;
    // Only a finished soil model writes its section and names the file. The
    // section is formatted while the modules still hold their grids, into a
    // scratch file: held as text it would add a fifth to a large run's peak
    // memory.
    const bool restartWanted =
        unsatZoneModel && unsatZoneModel->initialised != 0 && unsatZoneModel->GetStorageFileName();
    FileHandle restartSection;
    bool restartFormatted = false;
    if (restartWanted) {
        restartSection = storage_file::OpenScratchBeside(StorageFilePath());
        // A folder that takes no new file may still let the file grow.
        if (!restartSection) restartSection.reset(std::tmpfile());
        // Stays false when no scratch file could be opened, in which case AppendRestartState only
        // warns and marks the storage file incomplete.
        restartFormatted = restartSection && storage_file::WriteStateSection(restartSection.get(), RestartItems());
    }
    if (routingModel) routingModel->ReleaseModule();
    if (unsatZoneModel) unsatZoneModel->FinishModel(routingOn);

    if (siltingUpModel) siltingUpModel->ReleaseModule();
    if (surfaceRoutingModel) surfaceRoutingModel->ReleaseModule();
    if (interceptionModel) interceptionModel->ReleaseModule();
    if (irrigationModel) irrigationModel->ReleaseModule();
    if (snowModel) snowModel->ReleaseModule();
    // Routing, soil and snow have written by now, so the state section ends the file.
    if (restartWanted) AppendRestartState(restartSection.get(), restartFormatted);
    for (const teilmodellklasse* module : std::initializer_list<const teilmodellklasse*>{
             routingModel.get(), unsatZoneModel.get(), snowModel.get()}) {
        // Collected while the modules still exist; ProgramEntry asks for the result after
        // ClearMemory and may turn it into an exit code.
        if (module && module->storageSectionFailed) storageFileIncomplete_ = true;
    }
    if (evapotranspiration) evapotranspiration->ReleaseModule();
    if (radiationCorrection) radiationCorrection->ReleaseModule();
    if (superposition) superposition->ReleaseModule();
    if (precipitationCorrection) precipitationCorrection->ReleaseModule();
    if (groundwaterModel) groundwaterModel->ReleaseModule();
    if (tracerDefinitions) tracerDefinitions->ReleaseModule();
    if (specialOutput) specialOutput->ReleaseModule();
    if (settings) settings->ReleaseModule();

    // Has to happen before a module is deleted, because the targets point at flags inside the
    // modules.
    DetachFloatingPointFlags();
    // Goes before the module objects are deleted, so their destructors must not touch the grid
    // table any more.
    memoryGridTable_.reset();
    controlFileName_.clear();
    globalSettings.symbolFileName.clear();
    if (globalSettings.outputSubbasinCount > 0) globalSettings.outputSubbasinCodes.assign(1, 0);
    globalSettings.outputSubbasinCount = 0;

    *log << "o.k.\n" << "[end-entry]";
    *log << "deleting modules..." << "[end-entry]";

    for (int i = meteoVariableCount; i >= 1; --i) meteoInputs[static_cast<std::size_t>(i)].reset();
    meteoInputs.clear();
    // With the count at 0, later loops over the inputs do not touch the emptied vector.
    meteoVariableCount = 0;
    tracerDefinitions.reset();
    routingModel.reset();
    groundwaterModel.reset();
    irrigationModel.reset();
    siltingUpModel.reset();
    surfaceRoutingModel.reset();
    unsatZoneModel.reset();
    interceptionModel.reset();
    snowModel.reset();
    evapotranspiration.reset();
    radiationCorrection.reset();
    superposition.reset();
    precipitationCorrection.reset();
    specialOutput.reset();
    settings.reset();

    statisticRegistry_.reset();
    // The decomposition came from the settings module and is not freed here; only the references
    // to it are dropped.
    instanceCellCounts_ = nullptr;
    instanceExchangeLists_ = {};
}
