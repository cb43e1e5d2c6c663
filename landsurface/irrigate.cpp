/*
 * Works out how much irrigation each cell receives in a time step and adds it to the precipitation
 * grid. A step decides the cell amounts from the rule table, sums them per subbasin, balances the
 * surface-water part against rivers and reservoirs, cuts it where water is short, and last mixes
 * the tracer concentrations and adds the water. The grid carriedAmounts passes the amounts between
 * these stages and on to the next step. The links to routing, and with tracers the soil storages
 * too, must be set before the first step, and routing's water arrays are overwritten as well as
 * read.
 */
#include "landsurface/irrigate.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/parallel_passes.h"
#include "framework/tracer_link.h"
#include "landsurface/irrigation_kernel.h"
#include "tables/irrigation_table.h"

namespace {

// Both statistic entries are read with this same key, so only their order in the control file
// tells them apart: groundwater first, then surface water.
constexpr const char* kStatisticKey = "Name des GWSTANDstatfiles fuer ";
constexpr const char* kGroundwaterTitle = "irrigation water amount from groundwater [mm]";
constexpr const char* kSurfaceTitle = "irrigation water amount from  surface water [mm]";
constexpr int kPrecision = 4;
constexpr const char* kRoutingNeeded = "FATAL: if irrigation is modelled, also routing has to be modelled!";

// Values compared with the origin of a rule. A rule with another origin enters neither subbasin
// sum, and its amount is neither capped by pumping nor rescaled on shortage.
enum Origin { kGroundwater = 1, kSurfaceWater = 2 };

}  // namespace

irrigationclass::irrigationclass(DiagnosticsLog& diagnosticsLog, const GlobalSettings& given)
    : teilmodellklasse(diagnosticsLog, given, 1, true) {
    ConstructIfEnabled([&] { Construct(); }, [] {});
}

void irrigationclass::Construct() {
    *log << "file " << "irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    rules = settings.irrigationTable;
    // Entry 0 of the table is a header whose code field holds the number of rules, so the rules
    // themselves start at 1. Without a table, or with a negative number, the count is 0 and RuleAt
    // finds no rule for any cell.
    ruleCount = rules ? std::max(rules[0].code, 0) : 0;
    std::FILE* file = controlFile.get();
    ReadTwoValues(file, groundwaterStatisticName, groundwaterStatisticCode, kStatisticKey, workLine);
    ReadTwoValues(file, surfaceStatisticName, surfaceStatisticCode, kStatisticKey, workLine);
    // Ownership is given up before the close, so the holder cannot close the file a second time,
    // not even when fclose fails and 11 is thrown.
    if (std::fclose(controlFile.release()) != 0) {
        *log << "FATAL: error closing " << ControlFileText() << "[end-entry]";
        throw 11;
    }
    // Has to come before MakeTables, which copies the start amounts out of a grid bound here.
    BindGrids();
    MakeTables();
    MakeModuleStatistic(*this, groundwaterStatistic, groundwaterStatisticName, groundwaterStatisticCode, kPrecision,
                        kGroundwaterTitle, moduleName);
    MakeModuleStatistic(*this, surfaceStatistic, surfaceStatisticName, surfaceStatisticCode, kPrecision,
                        kSurfaceTitle, moduleName);
}

void irrigationclass::BindGrids() {
    MemoryGridTable& table = *memoryGridTable;
    const auto required = [&](const char* name) { return table[FindRequiredGrid(name)].data; };
    precipitation = required("precipitation");
    irrigationCodes = required("irrigation_codes");
    maxPumping = required("Max_Pumping");
    // The entry number is kept besides the pointer because Step passes it to UpdateGridOutputs.
    amountsEntry_ = FindRequiredGrid("irrigation_amounts");
    irrigationAmounts = table[amountsEntry_].data;
    sb1 = required("SB_1_grid");
    sbLow = required("SBLOW_grid");
    sbHigh = required("SBHIGH_grid");
    etr2etp = required("ETR2ETP");
    rootDepth = required("root_depth1");
}

void irrigationclass::MakeTables() {
    // One record more than there are zones: record 0 takes the cells whose code maps to no
    // subbasin, and subbasin numbers index the tables without a shift. Three zones give records
    // 0..3.
    const auto records = static_cast<std::size_t>(std::max(settings.zoneCount, 0)) + 1;
    AssignZoneTableOrReport(groundwaterTable, settings.zoneRecords, settings.zoneCount, 1);
    AssignZoneTableOrReport(IrrigationDemand, settings.zoneRecords, settings.zoneCount, 2);
    try {
        covered_.assign(records, 0.0);
        carriedAmounts = AllocateGrid(1, gridRows, 1, gridColumns);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(3);
    }
    // Whatever the amount grid holds at the start is the running irrigation.
    const Grid& amounts = *irrigationAmounts;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) carriedAmounts[r][c] = amounts[r][c];
    }
}

void irrigationclass::AddRestartState(std::vector<storage_file::StateItem>& items) {
    // Methods 3 and 4 keep a started irrigation from step to step.
    if (!IsEnabled() || !carriedAmounts) return;
    // The item points to the grid instead of copying it, so the list may be used only while this
    // object still holds carriedAmounts.
    items.push_back({.name = "irrigation_running_amounts", .grid = &carriedAmounts, .rows = gridRows,
                     .columns = gridColumns});
}

// --- Links ---

ZoneRecord* irrigationclass::GetIrrigationDemand() {
    // The pointer stays valid from step to step because the table is cleared and refilled but not
    // resized; ReleaseModule frees it.
    return IsEnabled() ? IrrigationDemand.data() : nullptr;
}

void irrigationclass::SetRiverflowTable(RiverflowRecord* table) {
    // Null is accepted: BalanceSubbasins then lowers only the available river water and withdraws
    // nothing from river records. That is why Step does not ask for this link.
    if (IsEnabled()) riverflow_table = table;
}

void irrigationclass::SetTotalRunoff(SubbasinTracerArray* totalRunoff) {
    if (IsEnabled()) Qg = totalRunoff;
}

void irrigationclass::SetMaxIrrigation(std::vector<std::vector<double>>* maxIrrigation,
                                       std::vector<std::vector<double>>* maxIrrigationFromReservoirs) {
    if (!IsEnabled()) return;
    if (!maxIrrigation || !maxIrrigationFromReservoirs) {
        *log << kRoutingNeeded
             << (!maxIrrigation ? "\n(Adress of array maxirrig[] is NULL\n"
                                : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n")
             << "[end-entry]";
        throw 60;
    }
    // Only the addresses are kept, so both arrays must outlive the steps. Row 0 holds the water
    // per subbasin; row t of maxirrig is read in MixAndAdd as the concentration of tracer t.
    maxirrig = maxIrrigation;
    maxirrigFromReservoirs = maxIrrigationFromReservoirs;
}

void irrigationclass::SetRoutingTargets(const std::array<std::vector<int>, 3>* targets) {
    if (!IsEnabled()) return;
    if (!targets) {
        *log << kRoutingNeeded << " " << "\n(Adress of array routing-target is NULL)\n" << "[end-entry]";
        throw 60;
    }
    // The balance follows every chain to the outlet: a chain must end there.
    const std::vector<int>& downstream = (*targets)[1];
    const int n = settings.zoneCount;
    const int held = static_cast<int>(downstream.size());
    for (int i = 1; i <= n; ++i) {
        int links = 0;
        // A chain without a cycle visits at most n subbasins, so the link count cannot stop a
        // valid one. With n = 3 and the cycle 1, 2, 1, ... the counter passes at 0 to 3 and fails
        // at 4. The bounds are tested before x is used as an index, since BalanceSubbasins follows
        // the same links with no check of its own.
        for (int x = i; x >= 1; x = downstream[static_cast<std::size_t>(x)]) {
            if (x > n || x >= held || links++ > n) {
                *log << "FATAL: the downstream chain of subbasin " << i
                     << " in routing-target does not reach the outlet (a cycle?)\n"
                     << "[end-entry]";
                throw 60;
            }
        }
    }
    // Stored only after every chain has passed, so a failed check leaves the link as it was. Later
    // changes to the array are not checked again.
    routingTarget = targets;
}

void irrigationclass::SetAbfrel(const std::array<std::vector<double>, 2>* given) {
    if (!IsEnabled()) return;
    if (!given) {
        *log << kRoutingNeeded << " \n(Adress of array abfrel is NULL)\n" << "[end-entry]";
        throw 60;
    }
    abfrel = given;
}

// --- Tracers ---

void irrigationclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                  StatisticRegistry* registry, int registryCapacity) {
    InitTracersThen(error, count, table, registry, registryCapacity, [&] {
        // Slot 0 stays null so that tracer numbers index the list directly; the same holds for
        // tracerStorages.
        tracerInputs.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t) {
            const std::string name = "concflux_tracer_" + std::to_string(t) + "_input";
            tracerInputs[static_cast<std::size_t>(t)] = (*memoryGridTable)[FindRequiredGrid(name)].data;
        }
    });
}

void irrigationclass::BindTracerStorages() {
    // Depends on the tracer count, so InitTracers has to run first. Step refuses to run with
    // tracers while this list is empty.
    if (!IsEnabled() || tracerCount <= 0) return;
    tracerStorages.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int t = 1; t <= tracerCount; ++t) {
        // The soil model's grid of this entry holds a concentration for every tracer.
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        tracerStorages[static_cast<std::size_t>(t)] = (*memoryGridTable)[FindRequiredGrid(name)].data;
    }
}

void irrigationclass::ReleaseTracers() {
    teilmodellklasse::ReleaseTracers();
    // An empty list is what Step takes for a missing soil link, so tracers set up again also need
    // BindTracerStorages again.
    tracerStorages.clear();
    tracerInputs.clear();
}

// --- Step ---

int irrigationclass::SubbasinOf(double zoneCode) const {
    const int* map = settings.zoneIndexOfCode;
    // A code without a soil-model subbasin belongs to record 0.
    if (!map || !(zoneCode >= 0 && zoneCode < settings.maxZoneCode + 1.0)) return 0;
    return map[static_cast<int>(zoneCode)];
}

const IrrigationRule* irrigationclass::RuleAt(double code) const {
    // The cell value is a position in the table, not a match against the code field of a rule.
    // Zero, negative values, NaN and positions past the last rule give null; with 5 rules, 5.9
    // selects rule 5 and 6 selects none.
    if (!(code >= 1 && code < ruleCount + 1.0)) return nullptr;
    return &rules[static_cast<int>(code)];
}

void irrigationclass::AddTo(ZoneRecord& record, int r, int c, double value) const {
    // The fields do not hold what their names suggest: areaSum counts cells, cellCount adds up
    // weighted values and areaSum2 adds up the weights. Demand divides the last two. Values 2 and
    // 4 with relative areas 0.5 and 1 give 5 / 1.5, a mean of about 3.33.
    record.areaSum += 1;
    if (relCellAreaGrid) {
        const double a = (*relCellAreaGrid)[r][c];
        // A cell without a usable relative area falls through and counts with weight 1.
        if (a > -9999) {
            record.cellCount += value * a;
            record.areaSum2 += a;
            return;
        }
    }
    record.cellCount += value;
    record.areaSum2 += 1;
}

void irrigationclass::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (!IsEnabled()) return;
    teilmodellklasse::Step(hour, day, month, year);
    if (!maxirrig || !maxirrigFromReservoirs || !routingTarget || (tracerCount > 0 && tracerStorages.empty())) {
        *log << "FATAL: irrigation: the step needs the links to routing and to the soil model "
                "(programmers error)\n"
             << "[end-entry]";
        throw 60;
    }

    for (int t = 1; t <= tracerCount; ++t) tracerLinks[static_cast<std::size_t>(t)].statistic->ResetSums();
    // Both tables are refilled by adding, so the sums of the previous step, which routing may have
    // rewritten, must go first.
    ClearZoneSums(groundwaterTable);
    ClearZoneSums(IrrigationDemand);
    groundwaterStatistic.statistic->ResetSums();
    surfaceStatistic.statistic->ResetSums();

    DecideCells(month, day);

    const int n = settings.zoneCount;
    if (n >= 1) {
        std::vector<double>& river = (*maxirrig)[0];
        std::vector<double>& reservoir = (*maxirrigFromReservoirs)[0];
        // The call changes what the river row means: it goes in as available water and comes out
        // as the supplied fraction of the uncovered demand. With a demand of 10, 4 from reservoirs
        // and 3 left in the river, covered_ becomes 4 and the river entry 3 / 6 = 0.5.
        const bool shortage = irrigation::BalanceSubbasins(IrrigationDemand, reservoir, river, (*routingTarget)[1],
                                                           riverflow_table, timeStep, covered_);
        if (shortage) RescaleSurfaceWater();
        // From here on the reservoir row holds what irrigation takes, not what is available.
        // RescaleSurfaceWater needs the available amount, so this loop must stay behind it.
        for (int i = 1; i <= n; ++i) reservoir[static_cast<std::size_t>(i)] = covered_[static_cast<std::size_t>(i)];
    }

    MixAndAdd();

    UpdateGridOutputs(amountsEntry_, true);
    // The sums are complete only after the balance, so the surface-water statistic reports the
    // amounts left after a shortage and not the original demand.
    CompleteStatistic(groundwaterStatistic, groundwaterTable, year, month, day, hour);
    CompleteStatistic(surfaceStatistic, IrrigationDemand, year, month, day, hour);
    for (int t = 1; t <= tracerCount; ++t) {
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        link.statistic->CompleteStep(year, month, day, hour);
        UpdateGridOutputs(link.fluxGridIndex, true);
    }
}

void irrigationclass::DecideCells(std::int64_t month, std::int64_t day) {
    const Grid& zone = *zoneGrid;
    const Grid& codes = *irrigationCodes;
    Grid& amounts = *irrigationAmounts;
    const double nodata = nodataValue;
    const double dt = timeStep;
    // A dated amount depends on the rule and the date only: looked up once per rule.
    datedAmounts_.assign(static_cast<std::size_t>(ruleCount) + 1, 0.0);
    for (int k = 1; k <= ruleCount; ++k) {
        if (rules[k].method == 1 || rules[k].method == 2) {
            // The listed amount is spread evenly over the day: 24 mm with a step of 60 minutes
            // gives 1 mm per step. A date that is not listed gives 0.
            datedAmounts_[static_cast<std::size_t>(k)] = irrigation::DatedAmount(rules[k], month, day, dt);
        }
    }
    // The cells in parallel over rows, then the two sums, a pass each.
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            // The output grid is marked as nodata here, while the carried amount of such a cell is
            // left alone.
            if (!(zone[r][c] > nodata)) {
                amounts[r][c] = nodata;
                continue;
            }
            // A reference, so each change below is also what the next step starts from. Methods 3
            // and 4 rely on this to tell a running irrigation from a stopped one.
            double& I = carriedAmounts[r][c];
            const IrrigationRule* rule = RuleAt(codes[r][c]);
            if (!rule || rule->method < 1) {
                I = 0;
                amounts[r][c] = 0;
                continue;
            }
            switch (rule->method) {
                case 1:
                case 2:
                    I = datedAmounts_[static_cast<std::size_t>(rule - rules)];
                    break;
                case 3:
                    // Starts when sb1 falls below sbLow, then holds the amount until sb1 reaches
                    // sbHigh, so it does not switch on and off around one threshold. With sb1 0.2,
                    // sbHigh 0.3, root depth 0.5 and a step of 60 minutes the amount is 0.1 * 0.5
                    // * 1000 * 60 / 1440, about 2.08 mm.
                    I = irrigation::ControlledAmount((*sb1)[r][c] < (*sbLow)[r][c], I, (*sb1)[r][c], (*sbHigh)[r][c],
                                                     (*rootDepth)[r][c], dt);
                    break;
                case 4:
                    // Only the start condition differs from method 3: the ratio in etr2etp falls
                    // below the rule's own limit. The amount and the stop still follow sb1 and
                    // sbHigh.
                    I = irrigation::ControlledAmount((*etr2etp)[r][c] < rule->etrEtpStart, I, (*sb1)[r][c],
                                                     (*sbHigh)[r][c], (*rootDepth)[r][c], dt);
                    break;
                default:
                    break;
            }
            // The cap goes into the carried amount, so a running method 3 or 4 irrigation stays at
            // the capped value even if more can be pumped in a later step.
            if (rule->origin == kGroundwater) I = std::min(I, (*maxPumping)[r][c]);
            amounts[r][c] = I;
        }
    }
    // Pass 0: the groundwater taken, pass 1: the surface water asked for.
    RunPassesInParallel(2, [&](int pass) {
        // Each pass writes only its own table and visits the cells in a fixed order, so no locking
        // is needed and the rounding of the sums does not depend on the number of threads.
        std::vector<ZoneRecord>& sums = pass == 0 ? groundwaterTable : IrrigationDemand;
        const int origin = pass == 0 ? kGroundwater : kSurfaceWater;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (!(zone[r][c] > nodata)) continue;
                ZoneRecord& record = sums[static_cast<std::size_t>(SubbasinOf(zone[r][c]))];
                const IrrigationRule* rule = RuleAt(codes[r][c]);
                if (!rule || rule->method < 1) {
                    AddTo(record, r, c, 0);
                } else if (rule->origin == kGroundwater || rule->origin == kSurfaceWater) {
                    // A cell of the other origin adds 0 but still its area, so both sums are means
                    // over the whole subbasin. Two equal cells with 6 mm, one from each source,
                    // give 3 mm groundwater and 3 mm surface water.
                    AddTo(record, r, c, rule->origin == origin ? carriedAmounts[r][c] : 0);
                }
            }
        }
    });
}

void irrigationclass::RescaleSurfaceWater() {
    const std::vector<double>& river = (*maxirrig)[0];
    const std::vector<double>& reservoir = (*maxirrigFromReservoirs)[0];
    shortSubbasins_.assign(IrrigationDemand.size(), 0);
    for (std::size_t i = 1; i < IrrigationDemand.size(); ++i) {
        ZoneRecord& record = IrrigationDemand[i];
        if (i < river.size() && i < covered_.size()) {
            // The flags are set before the record is cleared because the demand comes from its
            // sums. River entries are already fractions at this point.
            shortSubbasins_[i] = irrigation::IsShort(irrigation::Demand(record), covered_[i], river[i]) ? 1 : 0;
        }
        ClearZoneSums(record);
    }
    const Grid& zone = *zoneGrid;
    const Grid& codes = *irrigationCodes;
    Grid& amounts = *irrigationAmounts;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if (!(zone[r][c] > 0)) continue;
            const auto z = static_cast<std::size_t>(SubbasinOf(zone[r][c]));
            const IrrigationRule* rule = RuleAt(codes[r][c]);
            if (!rule || rule->method < 1 || rule->origin == kGroundwater) {
                AddTo(IrrigationDemand[z], r, c, 0);
            } else if (rule->origin == kSurfaceWater) {
                double& I = carriedAmounts[r][c];
                // Without reservoirs the amount is simply multiplied by the river fraction: 10 mm
                // at 0.5 becomes 5 mm. The reduced value is also carried on, so a running method 3
                // or 4 irrigation continues with it.
                if (shortSubbasins_[z]) I = irrigation::Rescaled(I, reservoir[z], river[z], covered_[z]);
                amounts[r][c] = I;
                AddTo(IrrigationDemand[z], r, c, I);
            }
        }
    }
}

void irrigationclass::MixAndAdd() {
    const Grid& zone = *zoneGrid;
    const Grid& codes = *irrigationCodes;
    Grid& P = *precipitation;
    // A cell's tracer values and its water, in parallel over rows; then the
    // tracer statistics, a pass each, from the values left in the cells.
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if (!(zone[r][c] > 0)) continue;
            const double code = codes[r][c];
            // Code 0 passes this test although it names no rule: its amount is 0, and the cell
            // still counts in the tracer statistics with its rain. Negative codes and codes past
            // the last rule are left out of them.
            if (!(code >= 0 && code < ruleCount + 1.0)) {
                // No irrigation: the rain passes on with its own concentration.
                for (int t = 1; t <= tracerCount; ++t) {
                    const auto ti = static_cast<std::size_t>(t);
                    tracerLinks[ti].fluxGrid[r][c] = P[r][c] > 0 ? (*tracerInputs[ti])[r][c] : 0;
                }
                continue;
            }
            const IrrigationRule* rule = RuleAt(code);
            const int origin = rule ? rule->origin : 0;
            const double I = carriedAmounts[r][c];
            const double p = P[r][c];
            if (tracerCount > 0) {
                const int z = SubbasinOf(zone[r][c]);
                for (int t = 1; t <= tracerCount; ++t) {
                    const auto ti = static_cast<std::size_t>(t);
                    TracerLink& link = tracerLinks[ti];
                    const double in = (*tracerInputs[ti])[r][c];
                    double& out = link.fluxGrid[r][c];
                    if (I > 0 && origin == kGroundwater) {
                        // A dry top layer has no concentration to give: the rain's stands.
                        const double stored = (*tracerStorages[ti])[r][c];
                        out = stored == kDryTopLayerMarker ? (p > 0 ? in : 0) : WeightedMean(in, stored, p, I);
                    } else if (I > 0 && origin == kSurfaceWater) {
                        // The balance rewrites only row 0, so the tracer rows still hold the
                        // concentrations that routing supplied.
                        out = WeightedMean(in, (*maxirrig)[ti][static_cast<std::size_t>(z)], p, I);
                    } else if (!(I > 0)) {
                        out = p > 0 ? in : 0;
                    }
                }
            }
            // Comes after the tracer loop, which mixes with the rain alone. The statistics below
            // then need the total, so they run in a separate pass over the finished grid.
            P[r][c] = p + I;
        }
    }
    RunPassesInParallel(tracerCount, [&](int pass) {
        TracerLink& link = tracerLinks[static_cast<std::size_t>(pass) + 1];
        // A statistic that is off adds nothing.
        if (!link.statistic->IsOn()) return;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (!(zone[r][c] > 0)) continue;
                const double code = codes[r][c];
                if (!(code >= 0 && code < ruleCount + 1.0)) continue;
                // The water is the rain and the irrigation, as the cell loop added them.
                link.statistic->AddValue(r, c, SubbasinOf(zone[r][c]), link.fluxGrid[r][c], P[r][c]);
            }
        }
    });
}

void irrigationclass::CompleteStatistic(ModuleStatistic& target, const std::vector<ZoneRecord>& sums,
                                        std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    // The statistic adds its carried sums into its own records, so that the
    // tables that routing reads keep the sums of this step.
    for (std::size_t i = 0; i < sums.size() && i < target.zones.size(); ++i) {
        // Only the three running sums are copied; the other fields of the target records, such as
        // the area fraction, keep their values.
        target.zones[i].areaSum = sums[i].areaSum;
        target.zones[i].cellCount = sums[i].cellCount;
        target.zones[i].areaSum2 = sums[i].areaSum2;
    }
    target.statistic->CompleteStep(year, month, day, hour);
}

// --- Flush and release ---

void irrigationclass::FlushBuffers() {
    if (!IsEnabled()) return;
    for (ModuleStatistic* s : {&groundwaterStatistic, &surfaceStatistic}) {
        // ReleaseModule resets these pointers, so a flush after the release skips them.
        if (s->statistic) s->statistic->FlushBuffer();
    }
    for (int t = 1; t <= tracerCount; ++t) {
        if (auto& s = tracerLinks[static_cast<std::size_t>(t)].statistic) s->FlushBuffer();
    }
}

void irrigationclass::ReleaseModule() {
    // The flag turns a second call into a no-op, so the base release below runs only once from
    // here.
    if (!IsEnabled() || released_) return;
    released_ = true;
    for (ModuleStatistic* s : {&groundwaterStatistic, &surfaceStatistic}) {
        // Finish needs the statistic object and so comes before the reset; the zone records are
        // cleared last.
        if (s->statistic) s->statistic->Finish();
        s->statistic.reset();
        s->zones.clear();
    }
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity. Pointers handed out by GetIrrigationDemand are invalid afterwards.
    std::vector<ZoneRecord>().swap(groundwaterTable);
    std::vector<ZoneRecord>().swap(IrrigationDemand);
    std::string().swap(groundwaterStatisticName);
    std::string().swap(surfaceStatisticName);
    carriedAmounts.Reset();
    modelobject::ReleaseModule();
}
