// The groundwater store at the bottom of a soil column: baseflow, the table
// and its recharge, and the exchange with a river through the cell.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "soil/external_table.h"
#include "soil/groundwater_column.h"
#include "soil/unsatzon.h"
#include "soil/vertical_flow.h"
#include "tables/irrigation_table.h"

namespace {

// Closes the water balance at the bottom of a soil column. SettleSaturatedZone finds the
// groundwater layer and the baseflow the column can really give, and UpdateGroundwaterTable turns
// that layer's net outflow into a new table and a recharge. ExchangeWithRivers fills the river
// terms of that balance and books the water taken in the shared riverflowTable, which
// AccumulateRiverInfiltration later corrects to the final amount. PumpIrrigationWater is a
// separate pass that takes irrigation water straight from the store and moves the table to match.
groundwater_column::Store StoreOf(const vertical_flow::Column& c) { return {c.soil, c.layers, c.z, c.theta}; }

}  // namespace

int unsatzonmodellklasse::SettleSaturatedZone(int r, int c, const SoilTypeRecord& soil, std::span<double> theta,
                                              int nWater, double dtWater, double mmFactor,
                                              std::span<double> bottomFill, std::span<double> thetaCheck,
                                              std::span<double> baseflowTake) {
    using namespace groundwater_column;
    // A reference, so the corrections below are written straight to the grid that the table update
    // and the recharge read.
    double& baseflow = baseflowGrid[r][c];
    // With an active groundwater model or an imposed table, the baseflow already in the grid is
    // used as it stands.
    if (!groundwaterActive && !externalGroundwaterTable) {
        const std::size_t j = At(SubbasinOf(r, c));
        baseflow = RecessionBaseflow(maxBaseflow[j], groundwaterDistance[r][c], inverseKelsqlat[j], substepCount,
                                     nWater, mmFactor);
    }
    Store store{&soil, layerCount, std::span<const double>(geodeticHeadStack[r][c], At(layerCount) + 1), theta};
    FillFromBelow(store, baseflow, dtWater, bottomFill);
    // The layer is looked up only after the filling, so that it matches the water content the
    // filling leaves.
    int g = GroundwaterLayer(store);
    // Baseflow counts as an outflow, so a negative value is a gain and nothing is drained for it.
    if (baseflow >= 0) {
        const Drainage drained = DrainToFieldCapacity(store, baseflow, g, dtWater, thetaCheck, baseflowTake);
        double unmet = drained.unmet;
        // The groundwater model has already handed this water to the
        // neighbours: the column gives it from below field capacity.
        if (groundwaterActive && unmet > 0) {
            // Converts a rate in m/s to mm over the water time step. With dtWater 500 s, an unmet
            // 0.000002 m/s is 1 mm; if 0.25 mm still cannot be taken, unmet becomes 0.0000005 m/s.
            const double mmPerRate = dtWater * 1000;
            unmet = TakeDownToResidual(store, unmet * mmPerRate, baseflowTake, 1 / mmPerRate) / mmPerRate;
        }
        // Baseflow is cut to what the column delivered, otherwise the balance would lose water
        // that never left.
        baseflow -= unmet;
        g = drained.layer;
    }
    groundwaterLevel[r][c] = g;
    return g;
}

void unsatzonmodellklasse::PumpIrrigationWater() {
    const IrrigationRule* rules = settings.irrigationTable;
    if (!rules || !irrigationAmounts || !irrigationCodes) return;
    // Entry 0 holds the number of rules; the rules themselves start at index 1.
    const int ruleCount = rules[0].code;
    const int L = layerCount;
    ForEachActiveCellInParallel([&](int r, int c) {
        if (!OwnCell(r, c) || GlacierFraction(r, c) >= 1) return;
        const double code = (*irrigationCodes)[r][c];
        // Checked before the cast, and negated so that NaN is rejected too. With 5 rules a code of
        // 5.9 passes and is cut to 5.
        if (!(code >= 1 && code < ruleCount + 1.0)) return;
        if (rules[static_cast<int>(code)].origin != 1) return;
        double pumped = irrigationAmounts[r][c];
        if (!(pumped > 0)) return;
        const SoilTypeRecord& soil = SoilOf(r, c);
        groundwater_column::Store store{&soil, L, std::span<const double>(geodeticHeadStack[r][c], At(L) + 1),
                                        std::span<double>(thetaStack[r][c], At(L) + 1)};
        const int g = groundwater_column::PumpFromSaturatedZone(
            store, external_table::TableLayer(store, groundwaterLevel[r][c]), pumped);
        // The table follows the water left in its layer.
        double thetaAbove = thetaInGroundwaterLevel[r][c];
        // The pumped water has already left theta, so the net outflow is 0; passing it again would
        // count it twice.
        const double table = groundwater_column::NewTableElevation(store, g, 0, 1, thetaAbove);
        groundwaterLevel[r][c] = g;
        groundwaterDistance[r][c] = table - store.z[0];
    });
}

double unsatzonmodellklasse::UpdateGroundwaterTable(int r, int c, const vertical_flow::Column& cell, int g,
                                                    double layerSinks, double dtWater, double mmFactor,
                                                    double bottomFill0, const vertical_flow::RiverSums& sums) {
    const std::size_t k = At(g);
    const double surface = cell.z[0];
    // Must be taken before groundwaterDistance is overwritten, because the recharge compares the
    // old table with the new one.
    const double oldTable = surface + groundwaterDistance[r][c];
    // Losses of layer g are positive and q is positive upwards. A downward q of -0.004 with a
    // baseflow of 0.001 gives -0.003, a net gain.
    const double netOutflow = cell.q[k - 1] + layerSinks + baseflowGrid[r][c] + cell.lateral[k] - cell.riverIn[k] +
                              (groundwaterActive ? cell.riverOut[k] : 0.0);
    // Goes into NewTableElevation and is stored again afterwards, so its value carries over to the
    // next update of this cell.
    double thetaAbove = thetaInGroundwaterLevel[r][c];
    const double newTable = groundwater_column::NewTableElevation(StoreOf(cell), g, netOutflow, dtWater, thetaAbove);
    thetaInGroundwaterLevel[r][c] = thetaAbove;
    groundwaterDistance[r][c] = newTable - surface;
    return ComputeGroundwaterRecharge(newTable, dtWater, mmFactor, r, c, g, oldTable, cell, bottomFill0, sums);
}

// Without an imposed table, recharge is the closing term of the balance: what left the groundwater
// plus what it gained in storage must have come from above. An outflow of 1 mm with a storage
// change of -0.4 mm gives 0.6 mm. With an imposed table, the downward flux into layer g is
// returned as a positive number, and layer 1 has no layer above it to count from.
double unsatzonmodellklasse::ComputeGroundwaterRecharge(double newTable, double, double mmFactor, int r, int c,
                                                        int g, double oldTable, const vertical_flow::Column& cell,
                                                        double bottomFill0, const vertical_flow::RiverSums& sums) {
    const std::size_t k = At(g);
    // An imposed table counts what crosses the top of its layer.
    if (externalGroundwaterTable) return g > 1 ? -mmFactor * cell.q[k - 1] : 0.0;
    const double storage =
        groundwater_column::StorageChange(StoreOf(cell), g, cell.thetaStart[k], oldTable, newTable);
    double outflow = baseflowGrid[r][c] + bottomFill0;
    if (groundwaterActive) outflow += sums.exfiltration - sums.infiltration;
    return outflow * mmFactor + storage;
}

// Maps a river link code to its index in riverflowTable and does not return for an unknown code.
// Fractions are cut, so 7.4 is looked up as 7; NaN, values out of range and codes without a
// positive index end in the error.
int unsatzonmodellklasse::RiverLinkSubbasin(int r, int c) const {
    const double value = (*riverLinks)[r][c];
    if (value >= 1 && value < maxZoneCode + 1.0) {
        if (const int index = zoneIndexOfCode[static_cast<int>(value)]; index >= 1) return index;
    }
    // Large enough for any double printed without decimals, which can take over 300 digits.
    char code[400];
    std::snprintf(code, sizeof code, "%.0f", std::trunc(value));
    const std::string message =
        std::string("FATAL: \n\n -------- error! ---------------------------------------------\n\n"
                    "There is a river link \"") +
        code +
        "\" from the river link grid\nwhich is not valid for the current routing structure -> there is no routing "
        "\ndescription for a river with code " +
        code + "\n" + "Please check your River link grid if there are cells defined as routing link " + code +
        " and replace those values by nodata (-9999).\n" +
        "-------------------------------------------------------------\n\n";
#pragma omp critical(unsatzon_log)
    // Cells may run in parallel, so log entries are serialised. The throw stays outside the
    // critical statement, because an exception must not leave such a region.
    log->WriteEntry(message);
    throw 199;
}

// Lets the river drain the column when the table is higher, and otherwise feed it, within what the
// river carries. The early returns before the table is compared leave sums untouched, so the
// caller must have set them.
void unsatzonmodellklasse::ExchangeWithRivers(RiverCell& cell, vertical_flow::Column& col,
                                              vertical_flow::RiverSums& sums) {
    using namespace groundwater_column;
    if (surfaceWaterInteraction < 1) return;
    const int r = cell.row;
    const int c = cell.column;
    std::fill(col.riverIn.begin() + 1, col.riverIn.end(), 0.0);
    std::fill(col.riverOut.begin() + 1, col.riverOut.end(), 0.0);
    if (lakeSwitch != 0) {
        if (lakeSwitch != 1) return;
        const double pond = pondingStorage ? pondingStorage[r][c] : 0.0;
        // A lake cell with a pond of at least 1.0 has no river exchange; with less water, or no
        // ponding grid, it is treated like other cells.
        if (lakeCodes && (*lakeCodes)[r][c] != nodataValue && pond >= 1.0) return;
    }
    const River river{(*riverDepth)[r][c], (*riverWidth)[r][c], (*colmation)[r][c], cellSize};
    if (river.depth <= 0 || river.width <= 0) return;

    const Store store = StoreOf(col);
    const int g = cell.gwLayer;
    const double tableZ = col.z[0] + groundwaterDistance[r][c];
    // With the surface at 100 and a river depth of 2, a table at 98.5 exfiltrates, while one at
    // exactly 98 goes on to infiltration.
    if (col.z[0] - river.depth < tableZ) {
        sums.infiltration = 0;
        sums.exfiltration = Exfiltrate(store, river, g, tableZ, col.thetaStart, col.thetaMean, cell.dtWater,
                                       col.riverOut);
        return;
    }
    sums.exfiltration = 0;
    sums.infiltration = 0;
    // The link is tested first because RiverLinkSubbasin throws on nodata. Mode 1 allows
    // exfiltration only.
    if (!((*riverLinks)[r][c] > 0) || surfaceWaterInteraction == 1) return;
    RiverflowRecord& record = riverflowTable[At(RiverLinkSubbasin(r, c))];
    // Discharge over speed gives the wetted area, 6 m3/s at 1.5 m/s being 4 m2; a river at rest
    // gives 0 instead of a division by zero.
    const double crossSection = record.speed > 0 ? record.flowm3s / record.speed : 0.0;
    const double inflow = InfiltrationCapacity(store, river, crossSection, g, tableZ, col.heads);

    // The table holds what the river gives over the model step: each water
    // time step books its share, and a cell's later iteration replaces its
    // own booking, so that cells never take more than the river carries.
    const double stepShare = cell.dtWater / (timeStep * 60);
    // Spreads the inflow over the model step: 0.6 m3/s during 600 s of a 60 minute step counts as
    // 0.1 m3/s.
    double share = inflow * stepShare;
#pragma omp critical
    {
        // Reading and booking happen under one lock, so two cells cannot claim the same water.
        // With 0.5 booked, 0.1 of it by this cell, others hold 0.4; a flow of 0.45 then cuts a
        // share of 0.1 to 0.05.
        const double others = record.riverInfiltration - cell.reserved;
        share = std::max(0.0, std::min(share, record.flowm3s - others));
        record.riverInfiltration = others + share;
        cell.reserved = share;
    }
    // Back to a rate over the cell: 0.05 at a step share of 1/6 is 0.3 m3/s, or 0.00003 m/s on a
    // 100 m cell.
    const double rate = share / stepShare / (cellSize * cellSize);
    sums.infiltration = rate;
    if (rate <= 0) return;
    const Inflow spread =
        DistributeInflow(store, river, crossSection, g, rate, col.thetaStart, col.thetaMean, cell.dtWater, col.riverIn);
    if (spread.visited) {
        for (int t = 1; t <= std::min(tracerCount, 9); ++t) cell.tracerConc[At(t)] = record.flow_mm[At(t)];
    }
    // Water that found no room is not infiltration. The booking still holds the full share at this
    // point.
    if (spread.rest > 0) sums.infiltration -= spread.rest;
}

// Replaces the booked share with the water finally taken. It belongs after the last
// ExchangeWithRivers of a water time step, since clearing reserved makes the amount permanent and
// the next booking adds to it.
void unsatzonmodellklasse::AccumulateRiverInfiltration(RiverCell& cell, const vertical_flow::RiverSums& sums) {
    const int r = cell.row;
    const int c = cell.column;
    if (!groundwaterActive || surfaceWaterInteraction < 2 || !((*riverLinks)[r][c] > 0)) return;
    RiverflowRecord& record = riverflowTable[At(RiverLinkSubbasin(r, c))];
    // A rate of 0.000024 m/s on a 100 m cell for 600 s of a 60 minute step gives 0.04 m3/s; with
    // 0.05 reserved, the table drops by 0.01.
    const double taken = sums.infiltration * cellSize * cellSize * cell.dtWater / (timeStep * 60);
#pragma omp critical
    record.riverInfiltration += taken - cell.reserved;
    cell.reserved = 0;
}
