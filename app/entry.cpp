/*
 * Runs the whole program: it parses the options, opens the log and then builds, runs and clears
 * one fresh application per control file, in argument order. While a run is in progress, a scoped
 * object points the signal targets at that application's flags and withdraws them before the
 * application is destroyed. A failure becomes the exit code and ends the program, so later control
 * files are not run; otherwise the last run decides the exit status.
 */
#include "app/entry.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>

#include "app/zevirevo.h"
#include "framework/diagnostics_log.h"
#include "framework/signals.h"

namespace {

constexpr const char* kVersionTemplate =
    "Pluvo-Zet 0.1, last change: $Date: 2026-12-27 $, compiled at " __DATE__ " " __TIME__;
constexpr std::size_t kMaxVersionLength = 1199;
constexpr int kAllocationFailureCode = 81;
constexpr int kUnknownFailureCode = 103;

std::atomic<ModellApplication*> currentApplication{nullptr};

void MakeCurrent(ModellApplication* application) {
    currentApplication.store(application);
    // The targets are flags inside the application itself, so both have to be cleared, by passing
    // null, before that application is destroyed.
    SetCtrlCTarget(application ? &application->ctrlCState : nullptr);
    SetTerminateTarget(application ? &application->terminateState : nullptr);
}

// Keeps the signal handlers pointed at the run for exactly its lifetime;
// declared after the application so that it lets go first.
class CurrentRun {
public:
    explicit CurrentRun(ModellApplication& application) { MakeCurrent(&application); }
    ~CurrentRun() { MakeCurrent(nullptr); }
    // A copy's destructor would clear the targets while the run is still going.
    CurrentRun(const CurrentRun&) = delete;
    CurrentRun& operator=(const CurrentRun&) = delete;
};

void WriteBanner(DiagnosticsLog& log) {
    log << std::string(76, '-') << "[end-entry]";
    log << "Pluvo-Zet (OpenMP) " << "[end-entry]";
    log << "64-bit Version on Linux " << "[end-entry]";
    log << "Version: " << VersionText() << "[end-entry]";
    log << "grid-based, process-oriented distributed hydrological model\n"
        << "water balance and runoff of river catchments on a regular raster\n"
        << std::string(75, '-') << "[end-entry]";
}

void WriteTopLevelFailure(DiagnosticsLog& log, int code) {
    log << "FATAL: Execption " << code << " caught at top level!" << "[end-entry]";
    log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    log.Close();
}

}  // namespace

ModellApplication* CurrentApplication() noexcept { return currentApplication.load(); }

std::string VersionText() {
    std::string text;
    for (const char* p = kVersionTemplate; *p; ++p) {
        if (*p != '$') text.push_back(*p);
    }
    if (text.size() > kMaxVersionLength) text.resize(kMaxVersionLength);
    return text;
}

CommandLine ParseCommandLine(int argumentCount, char** argumentVector) {
    CommandLine line;
    for (int i = 1; i < argumentCount; ++i) {
        const std::string_view argument = argumentVector[i];
        if (argument.starts_with("-diaglevel:")) {
            // 11 is the length of "-diaglevel:", so "-diaglevel:info" leaves "info", which becomes
            // "INFO" before the lookup; only ASCII letters are raised.
            std::string value(argument.substr(11));
            for (char& c : value) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            line.diagLevel = DiagnosticsLog::LevelOfName(value);
            line.diagLevelPosition = i;
        } else if (argument.starts_with("-diagfile:")) {
            line.diagFile = std::string(argument.substr(10));
            line.diagFilePosition = i;
        }
    }
    return line;
}

int ProgramEntry(int argumentCount, char** argumentVector) {
    const CommandLine options = ParseCommandLine(argumentCount, argumentVector);
    std::unique_ptr<DiagnosticsLog> log;
    int lastExitCode = 0;
    std::optional<int> failure;
    try {
        log = std::make_unique<DiagnosticsLog>(options.diagFile, options.diagLevel);
        WriteBanner(*log);
        // Without any argument one run is tried, which ends in the usage error.
        const int firstIndex = argumentCount <= 1 ? 0 : 1;
        const int lastIndex = argumentCount <= 1 ? 0 : argumentCount - 1;
        for (int i = firstIndex; i <= lastIndex; ++i) {
            // Position 0 means an absent option, so without the count test the single try with
            // index 0 would be skipped and the usage error never raised.
            if (argumentCount > 1 && (i == options.diagLevelPosition || i == options.diagFilePosition)) continue;
            auto application = std::make_unique<ModellApplication>();
            application->init(*log, argumentCount, argumentVector, i);
            {
                const CurrentRun current(*application);
                lastExitCode = 0;
                ArmCtrlCHandler();
                ArmTerminateHandler();
                InstallFloatingPointHandler();
                lastExitCode = application->run();
                application->ClearMemory();
                // Known only after ClearMemory, which writes the storage file. An earlier nonzero
                // code, such as 99 for a run ended early on request, is kept.
                if (lastExitCode == 0 && application->StorageFileIncomplete()) {
                    lastExitCode = ModellApplication::kStorageIncompleteCode;
                }
            }
            // The application goes before the next one is built, so two runs never hold their
            // memory at the same time.
            application.reset();
        }
        *log << "exitcode " << lastExitCode << "[end-entry]";
        *log << "o.k.\n\nthe end." << "[end-entry]";
        log->Close();
        return lastExitCode;
    } catch (int code) {
        failure = code;
    } catch (const std::bad_alloc&) {
        failure = kAllocationFailureCode;
    } catch (...) {
        failure = kUnknownFailureCode;
    }
    // The log is null when its own construction failed; the code is then returned without an
    // entry.
    if (log) WriteTopLevelFailure(*log, *failure);
    return *failure;
}
