/*
 * Loads the settings tables into record vectors and publishes a raw pointer to the first record of
 * each. A pointer is taken again after its vector is replaced, because the old one would no longer
 * refer to the current records.
 */
#include "control/defltuzr.h"

#include "framework/diagnostics_log.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"

namespace {

template <typename Record>
const Record* TablePointer(const std::vector<Record>& records) {
    // An empty table is published as null, since data() of an empty vector need not be null.
    return records.empty() ? nullptr : records.data();
}

template <typename Record>
void ReleaseRecords(std::vector<Record>& records) {
    for (Record& record : records) record.Release();
    records.clear();
}

}  // namespace

void defaultini::ReadMultilayerLanduse(int /*variant*/) {
    multilayerRecords = ReadMultilayerLandUseTable(*this);
    multilayerLandUseTable = TablePointer(multilayerRecords);
}

void defaultini::ReadLandUseTable(int /*variant*/) {
    landUseRecords = ReadLandUseTableSection(*this, *log);
    landUseTable = TablePointer(landUseRecords);
}

void defaultini::ReadSoilTable(int /*variant*/) {
    soilRecords = ReadSoilTableSection(*this, *log);
    soilTable = TablePointer(soilRecords);
}

void defaultini::ReadIrrigationTable(int variant) {
    // Variants up to 1 leave the rules and their pointer as they are.
    if (variant <= 1) return;
    irrigationRules = ReadIrrigationRules(*this, daysPerMonth[2], irrigationSwitch);
    irrigationTable = TablePointer(irrigationRules);
}

// The leading :: picks the free function; without it the name would find this member.
void defaultini::ReportIrrigationRuleError(int position) { ::ReportIrrigationRuleError(*log, position); }

int defaultini::MultilayerLayerCount() const {
    // Record 1 is the first one consulted, so fewer than two records mean a single layer.
    return multilayerRecords.size() > 1 ? multilayerRecords[1].layerCount : 1;
}

void defaultini::ReleaseTables() {
    ReleaseRecords(multilayerRecords);
    ReleaseRecords(landUseRecords);
    ReleaseRecords(soilRecords);
    ReleaseRecords(irrigationRules);
}
