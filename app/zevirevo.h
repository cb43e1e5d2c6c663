#pragma once

#include <cstdint>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/signals.h"

// The object of one model run: built from one control file by init, stepped
// by run, finished by ClearMemory.
class ModellApplication {
public:
    ModellApplication() = default;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    void init(DiagnosticsLog& log, int argumentCount, char** argumentVector, int argumentIndex);
    int run();
    void ClearMemory();

    // Set by the SIGINT handler; menu answers of the time loop.
    SignalFlag ctrlCState = 0;
    int initialised = 0;

private:
    void Construct(int argumentCount, char** argumentVector, int argumentIndex);

    DiagnosticsLog* log_ = nullptr;
    std::string controlFileName_;
};
