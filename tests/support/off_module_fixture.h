/*
 * Puts the sections of three modules into one control file in a temporary directory and points a
 * common settings object at it, so that a test derived from the fixture can ask for a copy per
 * module name.
 */
#pragma once

// Switched-off soil, surface-routing and groundwater modules on one control
// file: what the application links and steps must stay inert.

#include <gtest/gtest.h>

#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/global_settings.h"
#include "framework/memory_grid.h"
#include "framework/tracer_definition.h"
#include "support/test_support.h"

namespace off_module_testing {

class OffSoilModules : public testing::Test {
protected:
    void SetUp() override {
        testing_support::WriteFile(dir / "control.txt",
                                   "[unsatzon_model]\n-1 switch\n60 step\n[SurfaceRoutingModel]\n0\n60\n"
                                   "[groundwater_flow]\n0\n60\n");
        settings.symbolFileName = (dir / "control.txt").string();
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap;
        settings.zoneCount = 2;
        settings.maxZoneCode = 3;
        tracers[1].name = "chl";
    }
    GlobalSettings Named(const char* name) const {
        GlobalSettings named = settings;
        named.moduleName = name;
        return named;
    }

    testing_support::TempDir dir;
    MemoryGridTable table;
    GlobalSettings settings;
    // Indexed by code from 0 to maxZoneCode, hence four elements for 3: codes 1 and 3 give 1 and
    // 2, the others 0.
    const int zoneMap[4] = {0, 1, 0, 2};
    TracerDefinition tracers[2];
    std::ostringstream console;
    // Declared last because members are built in declaration order and this one needs dir and
    // console.
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
};

}  // namespace off_module_testing
