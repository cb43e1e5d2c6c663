/*
 * Turns a handful of options into the text of a control section, writes it to run.ctl and
 * constructs the routing module from it on grids held in memory. Make lays out the catchment and
 * must come before Build, because the module is constructed from the settings and table entries it
 * fills. Tests then change or read grids by name through the shared table, and Reset starts the
 * next case.
 */
#pragma once

// Surface routing on the small catchment of the soil modules, with its
// section written from a few options.

#include <memory>
#include <sstream>
#include <string>

#include "overland/surfrout.h"
#include "support/catchment_fixture.h"

namespace surfrout_testing {

using catchment_testing::CatchmentFixture;
using catchment_testing::WorkingDirectory;

struct SurfaceOptions {
    int method = 1;
    // Bounds of the inner time step in seconds. The minimum may exceed the maximum and then wins:
    // 600 and 300 give a step of 600 s.
    double minimum = 1;
    double maximum = 600;
    bool storageLine = true;
    double velocityError = 0.001;
    int velocitySteps = 20;
    double concentration = 1.5;
    int timeStep = 60;  // minutes
    std::string tail;  // replaces everything after the time step when set
};

inline SurfaceOptions Method(int method) {
    SurfaceOptions o;
    o.method = method;
    return o;
}
inline SurfaceOptions Bounds(double minimum, double maximum) {
    SurfaceOptions o;
    o.minimum = minimum;
    o.maximum = maximum;
    return o;
}

class SurfaceRoutingFixture : public CatchmentFixture {
protected:
    void Make(int rows, int columns) {
        MakeCatchment(rows, columns, std::vector<double>(static_cast<std::size_t>(rows * columns), 1));
        settings.moduleName = surfaceroutingclass::kModuleName;
        // All zero, so no cell is a river until a test sets its river_depth above 0.
        for (const char* name : {"SurfStorSiltingUp", "directflow", "interflow", "river_depth", "river_width",
                                 "river_links"}) {
            AddFilled(name, 0);
        }
    }

    static std::string Section(const SurfaceOptions& o) {
        std::ostringstream text;
        text << "[SurfaceRoutingModel]\n1 switch\n" << o.timeStep << " step\n";
        // The switch and time step lines stay, but every other option is ignored.
        if (!o.tail.empty()) return text.str() + o.tail;
        text << o.method << " method\nqdsr.txt 0\nqisr.txt 0\nqbsr.txt 0\nqgsr.txt 0\nvelocity.stack\n0\n"
             << "fluxes.stack\n0\n0.001 wake error\n20 wake steps\n" << o.velocityError << " velocity error\n"
             << o.velocitySteps << " velocity steps\n" << o.minimum << " minimum\n" << o.maximum
             << " maximum\n0.01 crop depth\n" << o.concentration << " concentration\n0 storage mode\n";
        if (o.storageLine) text << "storage.txt 2001\n";
        return text.str();
    }

    // A subclass can be built to override single steps. Substeps divide the time step: 60 minutes
    // in 12 substeps are 300 s each.
    template <typename Module = surfaceroutingclass>
    int Build(const SurfaceOptions& options = {}, int substeps = 1) {
        testing_support::WriteFile(dir / "run.ctl", Section(options));
        WorkingDirectory here(dir.path());
        int error = 0;
        surface = ConstructModule<Module>(error, log, settings, substeps);
        return error;
    }

    // A fresh table and catchment for the next case of a table.
    void Reset(int rows, int columns) {
        // The module goes first, while the grids it was linked to still exist.
        surface.reset();
        for (int i = 0; i < table.size(); ++i) table[i] = MemoryGridRecord{};
        owned.clear();
        console.str("");
        Make(rows, columns);
    }

    // The name must already be in the table, as FindEntry returns 0 when nothing matches.
    GridStack& StackOf(const std::string& name) { return *table[FindEntry(name)].stack; }
    Grid& GridOf(const std::string& name) { return *table[FindEntry(name)].data; }
    double* Shares(int r, int c) { return StackOf("SurfaceRoutingWeights")[r][c]; }
    double MainDirection(int r, int c) { return StackOf("SurfaceRoutingVelocity")[r][c][0]; }

    std::unique_ptr<surfaceroutingclass> surface;
};

}  // namespace surfrout_testing
