/*
 * Fills the target's zone table from the global settings, builds a zonal statistic on that table
 * and, once the constructor has reported no error, writes the statistic's header.
 */
#include "landsurface/module_statistic.h"

#include <algorithm>
#include <span>

void MakeModuleStatistic(teilmodellklasse& module, ModuleStatistic& target, const std::string& fileName, int code,
                         int precision, const std::string& title, const std::string& moduleText) {
    const GlobalSettings& settings = module.settings;
    // Filled before the statistic is made, which gets a span over this vector; growing it later
    // could move the records away from under that span.
    AssignZoneTable(target.zones, settings.zoneRecords, settings.zoneCount, ZoneCopy::kWithAreaSum2);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);
    std::string name = fileName;
    int error = 0;
    target.statistic = std::make_unique<zonalstatistic>(
        error, *module.log, registry, capacity, module.relCellAreaGrid, module.gridRows, module.gridColumns,
        std::span<ZoneRecord>(target.zones), code, precision, name, module.DefaultOutputDirectory,
        OutputSubbasinList(settings));
    if (error != 0) throw error;
    target.statistic->WriteHeader(title, moduleText, registry, capacity);
}
