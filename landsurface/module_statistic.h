#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "framework/zones.h"

// A statistic of a land-surface module with its own copy of the zone table.
struct ModuleStatistic {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> statistic;
};

// Makes the statistic over the module's zones, weights and output list and
// writes its header; a failure of the statistic is thrown as its code.
void MakeModuleStatistic(teilmodellklasse& module, ModuleStatistic& target, const std::string& fileName, int code,
                         int precision, const std::string& title, const std::string& moduleText);
