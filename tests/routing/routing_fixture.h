#pragma once

// A routing section in a scratch folder with its subbasins.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/module_availability.h"
#include "framework/statistic_registry.h"
#include "routing/abfluss.h"
#include "support/test_support.h"

namespace routing_test {

using testing_support::ReadFile;
using testing_support::WorkingDirectory;
using testing_support::WriteFile;

inline constexpr const char* kChannel = " =2 =10 =5 =20 =1.5 =30 =15 =0.001 =5000 =10\n";

// Head of the section with the given line 3, descriptors and descriptions.
inline std::string Section(const std::string& descriptions, const std::string& line3 = "1 1000 30 4 qmin qmax intervals S\n",
                    const std::string& descriptors = "0 descriptors\n", const std::string& unit = "0") {
    return "[output_interval]\n24\n0\n" + unit + " unit\n60\n\n[routing_model]\n1 switch\n60 step\n" + line3 +
           "qstat.txt 2001\nobserved.txt\n" + descriptors + "0 fit offset\n" + descriptions;
}

// TG 2 with OL 1, then TG 5 with OL 2 and SUMTRIB 3&4.
inline const std::string kNetwork = std::string("TG 2 area =30 factor =1\nOL 1") + kChannel +
                             "TG 5 area =100 factor =1\nOL 2" + kChannel + "SUMTRIB 3&4" + kChannel + "[end]\n";

// The code a rule reader ends with on a control file of the text, 0 when it returns.
template <typename Reader>
int ReadRuleText(const std::filesystem::path& path, const std::string& text, Reader&& reader) {
    WriteFile(path, text);
    std::FILE* file = std::fopen(path.c_str(), "r");
    const int code = ThrownCode([&] { reader(file); });
    std::fclose(file);
    return code == -1 ? 0 : code;
}

// Runs the body under TZ=UTC and TZ=Europe/Berlin, then restores TZ.
template <typename Body>
void InEachTimeZone(Body&& body) {
    const char* previous = std::getenv("TZ");
    const std::string kept = previous ? previous : "";
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        body();
    }
    if (previous) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Subbasins with codes 1..n; by default five in a catchment of 100 km2.
class RoutingModel : public testing::Test {
protected:
    RoutingModel() : here(capture.dir().path()) {
        UseZones({100, 0.1, 0.2, 0.3, 0.15, 0.25});
        settings.moduleName = abflussmodellklasse::kModuleName;
        settings.symbolFileName = (capture.dir() / "control.txt").string();
        settings.memoryGridTable = &table;
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = registry.capacity();
        settings.DefaultOutputDirectory = capture.dir().path().string() + "/";
        settings.endYear = 2021;
        settings.endMonth = 4;
        settings.endDay = 1;
        settings.endHour = 1;
    }

    // Element 0 the total area in km2, then the area fraction of each subbasin.
    void UseZones(const std::vector<double>& fractions) {
        const std::size_t n = fractions.size() - 1;
        zones.assign(n + 1, ZoneRecord{});
        zoneMap.assign(n + 1, 0);
        for (std::size_t z = 0; z <= n; ++z) {
            zones[z].code = z == 0 ? 1 : static_cast<double>(z);
            zones[z].areaFraction = fractions[z];
            zoneMap[z] = static_cast<int>(z);
        }
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zones.data();
        settings.zoneCount = static_cast<int>(n);
        settings.maxZoneCode = static_cast<int>(n);
    }

    // The module, or null with the code in `error`.
    std::unique_ptr<abflussmodellklasse> Build(const std::string& control) {
        WriteFile(capture.dir() / "control.txt", control);
        capture.Take();
        return ConstructModule<abflussmodellklasse>(error, capture.log(), settings);
    }

    LogCapture capture;
    WorkingDirectory here;
    MemoryGridTable table;
    StatisticRegistry registry;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneMap;
    GlobalSettings settings;
    int error = -1;
};

}  // namespace routing_test
