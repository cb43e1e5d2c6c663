/*
 * Connects SIGINT, SIGTERM and SIGFPE to flags owned by the run in progress. The setters store
 * flag pointers in process-wide atomics, and the handlers load them when a signal arrives, so a
 * flag must outlive its time as a target. Setting a target installs no handler; that takes the
 * separate arming and installing calls.
 */
#include "framework/signals.h"

#include <array>
#include <atomic>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxFloatingPointTargets = 16;

std::atomic<SignalFlag*> ctrlCTarget{nullptr};
std::atomic<SignalFlag*> terminateTarget{nullptr};
std::array<std::atomic<SignalFlag*>, kMaxFloatingPointTargets> floatingPointTargets{};
std::atomic<std::size_t> floatingPointTargetCount{0};

// The empty mask lets other signals interrupt the handler. With flags 0 an interrupted blocking
// call fails with EINTR instead of being restarted.
void Install(int signalNumber, void (*handler)(int), int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

// Runs inside handlers, hence write(2) and no stdio. A short write is continued from where it
// stopped; an error or a zero result drops the rest.
void WriteFixed(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

template <std::size_t N>
void WriteFixed(const char (&text)[N]) { WriteFixed(text, N - 1); }

}  // namespace

void SetCtrlCTarget(SignalFlag* ctrlCState) noexcept { ctrlCTarget.store(ctrlCState); }

void SetTerminateTarget(SignalFlag* terminateState) noexcept { terminateTarget.store(terminateState); }

void SetFloatingPointTargets(std::span<SignalFlag* const> flags) noexcept {
    // With the count at 0 first, a SIGFPE that arrives during the stores finds no targets rather
    // than a mix of old and new ones.
    floatingPointTargetCount.store(0);
    const std::size_t count = flags.size() < kMaxFloatingPointTargets ? flags.size() : kMaxFloatingPointTargets;
    for (std::size_t i = 0; i < count; ++i) floatingPointTargets[i].store(flags[i]);
    floatingPointTargetCount.store(count);
}

void OnCtrlC(int) {
    // Further Ctrl-C presses do nothing until SIGINT gets another disposition, for example through
    // ArmCtrlCHandler.
    Install(SIGINT, SIG_IGN);
    SignalFlag* state = ctrlCTarget.load();
    if (state != nullptr && *state == 0) {
        *state = 1;
        WriteFixed("\nCntr-C pressed! please wait...\n\n");
    }
}

void OnTerminate(int signalNumber) {
    SignalFlag* state = terminateTarget.load();
    // Without a run the signal must still end the process. SIGTERM is blocked while its own
    // handler runs, so the raised one acts on return.
    if (state == nullptr) {
        Install(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    if (*state == 0) {
        *state = 1;
        WriteFixed("\nSIGTERM received: the run ends after the current step, writing all grids and buffers; "
                   "a second SIGTERM stops it at once without saving\n\n");
        return;
    }
    WriteFixed("\nSIGTERM received again: program stopped at once without saving buffers!\n");
    ::_exit(kStoppedWithoutSaving);
}

// An integer division trap would recur at once when the handler returns to
// the faulting instruction: end the program with the default action instead.
static void OnFloatingPointSignal(int signalNumber, siginfo_t* info, void*) {
    if (info != nullptr && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF)) {
        WriteFixed("FATAL: integer division by zero or overflow, program aborted\n");
        Install(SIGFPE, SIG_DFL);
        return;
    }
    OnFloatingPointError(signalNumber);
}

void OnFloatingPointError(int) {
    InstallFloatingPointHandler();
    const std::size_t count = floatingPointTargetCount.load();
    if (count == 0) return;
    SignalFlag* first = floatingPointTargets[0].load();
    // A first flag still at 1 means the event was already reported, which keeps repeated errors
    // from flooding the console.
    if (first == nullptr || *first != 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (SignalFlag* flag = floatingPointTargets[i].load()) *flag = 1;
    }
    WriteFixed("floating point error\n");
}

void ArmCtrlCHandler() { Install(SIGINT, OnCtrlC); }
void RestoreDefaultCtrlC() { Install(SIGINT, SIG_DFL); }
void IgnoreCtrlC() { Install(SIGINT, SIG_IGN); }
// A batch system's signal must not break the console output or a read
// from a pipe: the interrupted calls go on.
void ArmTerminateHandler() { Install(SIGTERM, OnTerminate, SA_RESTART); }
void InstallFloatingPointHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnFloatingPointSignal;
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO selects the three-argument handler, which needs si_code to tell integer traps
    // from floating point ones.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);
}
