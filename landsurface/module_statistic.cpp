#include "landsurface/module_statistic.h"

#include <algorithm>
#include <span>

void MakeModuleStatistic(teilmodellklasse& module, ModuleStatistic& target, const std::string& fileName, int code,
                         int precision, const std::string& title, const std::string& moduleText) {
    const GlobalSettings& settings = module.settings;
    target.zones.assign(static_cast<std::size_t>(std::max(settings.zoneCount, 0)) + 1, ZoneRecord{});
    if (settings.zoneRecords) {
        for (std::size_t i = 0; i < target.zones.size(); ++i) {
            target.zones[i].code = settings.zoneRecords[i].code;
            target.zones[i].areaFraction = settings.zoneRecords[i].areaFraction;
            target.zones[i].areaSum2 = settings.zoneRecords[i].areaSum2;
        }
    }
    const std::size_t held = settings.outputSubbasinCodes.empty() ? 0 : settings.outputSubbasinCodes.size() - 1;
    const std::size_t listed = std::min(static_cast<std::size_t>(std::max(settings.outputSubbasinCount, 0)), held);
    const std::span<const int> outputList(held > 0 ? settings.outputSubbasinCodes.data() + 1 : nullptr, listed);
    StatisticRegistryEntry* registry = settings.statisticRegistry ? settings.statisticRegistry->data() : nullptr;
    std::string name = fileName;
    int error = 0;
    target.statistic = std::make_unique<zonalstatistic>(
        error, *module.log, registry, settings.statisticRegistryCapacity, module.relCellAreaGrid, module.gridRows,
        module.gridColumns, std::span<ZoneRecord>(target.zones), code, precision, name,
        module.DefaultOutputDirectory, outputList);
    if (error != 0) throw error;
    target.statistic->WriteHeader(title, moduleText, registry, settings.statisticRegistryCapacity);
}
