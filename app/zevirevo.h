#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/coupling_wait.h"
#include "framework/diagnostics_log.h"
#include "framework/global_settings.h"
#include "framework/memory_grid.h"
#include "framework/memory_handling.h"
#include "framework/signals.h"
#include "framework/storage_file.h"
#include "framework/statistic_registry.h"

class defaultini;
class tracer_ini_class;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class teilmodellklasse;
class SpecialOutputClass;

// The object of one model run: built from one control file by init, stepped
// by run, finished by ClearMemory. It owns every module and table of the run.
class ModellApplication : public memory_handling {
public:
    ModellApplication();
    ~ModellApplication() override;

    void init(DiagnosticsLog& log, int argumentCount, char** argumentVector, int argumentIndex);
    // One iteration per time step until every meteorological input is at its
    // end; returns ctrlCState (0, 99 after menu answer 1).
    virtual int run();
    virtual void ClearMemory();
    // Exit code of a run that would end with 0 but left a section of the
    // storage content file unwritten, so that its restart would fail.
    static constexpr int kStorageIncompleteCode = 75;
    bool StorageFileIncomplete() const { return storageFileIncomplete_; }
    // The waits of the external coupling (coupling_wait.h).
    virtual std::clock_t BusyWait(std::int64_t ticks);
    virtual int WaitForFile(const std::string& fileName, std::int64_t waitInterval);
    void WriteNotifyFile(const std::string& targetName, const char* content);

    // Set by the SIGINT handler; menu answers of the time loop.
    SignalFlag ctrlCState = 0;
    // Set to 1 by the SIGTERM handler; 2 once the time loop has acted on it.
    SignalFlag terminateState = 0;

    int initialised = 0;

    bool endOfInputs = false;
    std::int64_t currentDay = 0;
    std::int64_t currentMonth = 0;
    std::int64_t currentHour = 0;
    std::int64_t currentYear = 0;

    int meteoVariableCount = 0;
    int firstFreeGridIndex = 0;

    // The settings copy that the settings module fills; every module receives it.
    GlobalSettings globalSettings;

protected:
    // Module construction, one operation per module kind, so that a run can be
    // given inputs and modules of its own. Each returns null after a failure
    // and leaves the code in `error` (the superposition throws instead).
    virtual std::unique_ptr<defaultini> CreateSettingsModule(int& error);
    virtual std::unique_ptr<meteointerpol> CreateMeteoInput(int& error, const GlobalSettings& settings,
                                                            int resultGridIndex);
    virtual std::unique_ptr<tracer_ini_class> CreateTracerDefinitions(int& error);
    virtual std::unique_ptr<RegionalSuperposition> CreateSuperposition(const GlobalSettings& settings);
    virtual std::unique_ptr<precicorrclass> CreatePrecipitationCorrection(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<expokorrklasse> CreateRadiationCorrection(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<verdunstungsmodellklasse> CreateEvapotranspiration(int& error,
                                                                               const GlobalSettings& settings);
    virtual std::unique_ptr<schneemodellklasse> CreateSnowModel(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<interzeptionsmodellklasse> CreateInterceptionModel(int& error,
                                                                               const GlobalSettings& settings);
    virtual std::unique_ptr<siltingupclass> CreateSiltingUpModel(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<unsatzonmodellklasse> CreateUnsatZoneModel(int& error, const GlobalSettings& settings,
                                                                       int substepCount);
    virtual std::unique_ptr<surfaceroutingclass> CreateSurfaceRoutingModel(int& error, const GlobalSettings& settings,
                                                                           int substepCount);
    virtual std::unique_ptr<irrigationclass> CreateIrrigationModel(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<gwflowclass> CreateGroundwaterModel(int& error, const GlobalSettings& settings,
                                                                int substepCount);
    virtual std::unique_ptr<abflussmodellklasse> CreateRoutingModel(int& error, const GlobalSettings& settings);
    virtual std::unique_ptr<SpecialOutputClass> CreateSpecialOutput(int& error, const GlobalSettings& settings);

    // The settings a module receives: the run's settings with its module name.
    GlobalSettings SettingsFor(const char* moduleName) const;
    // As SettingsFor, with the soil-model zones of the unsaturated zone.
    GlobalSettings SoilZoneSettingsFor(const char* moduleName) const;

    MemoryGridTable& MemoryGrids() { return *memoryGridTable_; }
    StatisticRegistry* Registry() { return statisticRegistry_.get(); }

    std::unique_ptr<defaultini> settings;
    std::vector<std::unique_ptr<meteointerpol>> meteoInputs;  // 1..meteoVariableCount, element 0 unused
    std::unique_ptr<tracer_ini_class> tracerDefinitions;
    std::unique_ptr<RegionalSuperposition> superposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snowModel;
    std::unique_ptr<interzeptionsmodellklasse> interceptionModel;
    std::unique_ptr<siltingupclass> siltingUpModel;
    std::unique_ptr<unsatzonmodellklasse> unsatZoneModel;
    std::unique_ptr<surfaceroutingclass> surfaceRoutingModel;
    std::unique_ptr<irrigationclass> irrigationModel;
    std::unique_ptr<gwflowclass> groundwaterModel;
    std::unique_ptr<abflussmodellklasse> routingModel;
    std::unique_ptr<SpecialOutputClass> specialOutput;

private:
    void Construct(int argumentCount, char** argumentVector, int argumentIndex);
    void ConstructMeteoInputs();
    void ConstructSubModels();
    void LinkRunoff();
    void Step();
    // The total runoff of every subbasin and the routed discharge are finite;
    // else the FATAL of a non-finite value.
    void CheckRunoffAndDischarge(std::int64_t h, std::int64_t d, std::int64_t m, std::int64_t y);
    void RunCtrlCMenu();
    // Menu answer 1: the end date of every module becomes the date of this
    // step, so the run ends after it with every output of its end date.
    void EndWithThisStep();
    // "d.m.y h. h" of the last step that was completed.
    std::string LastStepText() const;
    void FlushAfterMenu();
    // Menu answer 3 and the daily writes: every module's statistics and
    // tables, the special output left out.
    void FlushStatisticBuffers();
    // The date of the next record lies on another day than the last step.
    bool NextStepStartsADay() const;
    void FlushAtEnd();
    // After a failure: the lines of the steps done so far go to their files.
    void FlushAfterFailure();
    // A WARNING when the inputs ended before the model end date; true then.
    bool WarnIfInputsEndedEarly();
    void ReleaseAll();
    // The values of "[restart_state]": read in storage mode 1 after the
    // storage sections, rendered before the modules release them and
    // appended after the snow section.
    std::vector<storage_file::StateItem> RestartItems();
    void ReadRestartState();
    std::string StorageFilePath() const;
    void AppendRestartState(std::FILE* section, bool formatted);
    CouplingWait& Coupling();
    // Tracer links of the sub-models.
    void LinkTracers(teilmodellklasse& module, int& error);
    void ReleaseTracers(teilmodellklasse& module);
    void RegisterFloatingPointFlags();
    void DetachFloatingPointFlags();

    std::string controlFileName_;
    bool storageFileIncomplete_ = false;
    std::unique_ptr<MemoryGridTable> memoryGridTable_;
    std::unique_ptr<StatisticRegistry> statisticRegistry_;
    int statisticRegistryCapacity_ = 0;
    const std::int64_t* instanceCellCounts_ = nullptr;
    std::array<const CellExchangeList*, 2> instanceExchangeLists_{};
    int tracerCount_ = 0;
    std::span<const TracerDefinition> tracerTable_;
    bool floatingPointFlagsRegistered_ = false;
    // The coupling state of the run: interval mode and start date.
    std::unique_ptr<CouplingWait> coupling_;
    std::int64_t completedSteps_ = 0;
    // Date of the last completed step.
    struct StepDate {
        std::int64_t hour = 0, day = 0, month = 0, year = 0;
    };
    StepDate lastStep_;
};
