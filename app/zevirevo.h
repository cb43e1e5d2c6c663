#pragma once

#include <cstdint>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/signals.h"

// The object of one model run: built from one control file by init, stepped
// by run, finished by ClearMemory.
class ModellApplication : public memory_handling {
public:
    // The module name of the application stays empty.
    ModellApplication() = default;

    void init(DiagnosticsLog& log, int argumentCount, char** argumentVector, int argumentIndex);
    int run();
    void ClearMemory();

    // Set by the SIGINT handler; menu answers of the time loop.
    SignalFlag ctrlCState = 0;

private:
    void Construct(int argumentCount, char** argumentVector, int argumentIndex);

    std::string controlFileName_;
};
