#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/riverflow_record.h"
#include "framework/storage_file.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zones.h"
#include "landsurface/module_statistic.h"

struct IrrigationRule;

// Irrigation of the cells that carry an irrigation code, by the rule of the
// irrigation table: dated amounts, suction or ETR/ETP control. The water
// comes from groundwater, up to what the soil model says can be pumped, or
// from rivers and reservoirs, up to what routing says they can give, and is
// added to "precipitation". Routing receives the surface-water demand per
// subbasin. Works on the soil-model subbasins, in the main thread. Failures
// write a FATAL entry and throw an int code.
class irrigationclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "irrigation";

    // Reads "[irrigation]" (required) and binds the grids of the soil model;
    // the settings carry the soil-model zones and the irrigation table.
    irrigationclass(DiagnosticsLog& log, const GlobalSettings& settings);

    // The base set-up, then each tracer's input "concflux_tracer_<t>_input" (else 33).
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    // Surface-water demand, records 0..n in the zone-record layout; routing
    // reads and rewrites it after each step. Null when off.
    virtual ZoneRecord* GetIrrigationDemand();
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    // Binds each tracer's soil store "concstor_tracer_<t>_unsatzon_model" (else 33).
    virtual void BindTracerStorages();
    // What rivers and reservoirs can give, [tracer 0..T][subbasin 0..n];
    // null (routing off) fails with 60.
    virtual void SetMaxIrrigation(std::vector<std::vector<double>>* maxIrrigation,
                                  std::vector<std::vector<double>>* maxIrrigationFromReservoirs);
    // Order list, downstream subbasin and description of each subbasin; null
    // fails with 60, and so does a downstream chain without an outlet.
    virtual void SetRoutingTargets(const std::array<std::vector<int>, 3>* targets);
    // Area fraction and TG factor per subbasin; kept, not read. Null fails with 60.
    virtual void SetAbfrel(const std::array<std::vector<double>, 2>* abfrel);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
    // What a restart carries beyond the storage sections of routing, soil
    // and snow (the section "[restart_state]").
    void AddRestartState(std::vector<storage_file::StateItem>& items);

    // Section values.
    std::string groundwaterStatisticName;
    int groundwaterStatisticCode = 0;
    std::string surfaceStatisticName;
    int surfaceStatisticCode = 0;

    const IrrigationRule* rules = nullptr;  // entries 0..ruleCount
    int ruleCount = 0;

    // Borrowed grids.
    Grid* precipitation = nullptr;
    const Grid* irrigationCodes = nullptr;
    const Grid* maxPumping = nullptr;
    Grid* irrigationAmounts = nullptr;
    const Grid* sb1 = nullptr;
    const Grid* sbLow = nullptr;
    const Grid* sbHigh = nullptr;
    const Grid* etr2etp = nullptr;
    const Grid* rootDepth = nullptr;

    // Amount of each cell from step to step: the soil model clears
    // "irrigation_amounts" once it has taken the water.
    Grid carriedAmounts;
    std::vector<double> datedAmounts_;  // per rule, methods 1 and 2: the step's amount

    // Sums of one step, records 0..n: groundwater and surface water.
    std::vector<ZoneRecord> groundwaterTable;
    std::vector<ZoneRecord> IrrigationDemand;
    ModuleStatistic groundwaterStatistic;
    ModuleStatistic surfaceStatistic;

    // Borrowed arrays.
    std::vector<std::vector<double>>* maxirrig = nullptr;
    std::vector<std::vector<double>>* maxirrigFromReservoirs = nullptr;
    const std::array<std::vector<int>, 3>* routingTarget = nullptr;
    const std::array<std::vector<double>, 2>* abfrel = nullptr;
    RiverflowRecord* riverflow_table = nullptr;
    SubbasinTracerArray* Qg = nullptr;

    std::vector<const Grid*> tracerInputs;    // 1..T
    std::vector<const Grid*> tracerStorages;  // 1..T, the soil model's

private:
    void Construct();
    void BindGrids();
    void MakeTables();
    int SubbasinOf(double zoneCode) const;
    // The rule at the cell's code position, null for none.
    const IrrigationRule* RuleAt(double code) const;
    void DecideCells(std::int64_t month, std::int64_t day);
    void RescaleSurfaceWater();
    void MixAndAdd();
    void AddTo(ZoneRecord& record, int row, int column, double value) const;
    void CompleteStatistic(ModuleStatistic& statistic, const std::vector<ZoneRecord>& sums, std::int64_t year,
                           std::int64_t month, std::int64_t day, std::int64_t hour);

    int amountsEntry_ = 0;
    std::vector<double> covered_;  // reservoir part per subbasin, 0..n
    std::vector<std::uint8_t> shortSubbasins_;  // 1 where this step's demand cannot be met, 0..n
    bool released_ = false;
};
