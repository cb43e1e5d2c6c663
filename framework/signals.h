#pragma once

#include <csignal>
#include <span>

// Process-wide signal handling. The handlers only flip flags of the run in
// progress, change a disposition and write a fixed text with write(2); the
// main thread acts on the flags later.

using SignalFlag = volatile std::sig_atomic_t;

// Where SIGINT reports: the Ctrl-C state of the run in progress, or none.
void SetCtrlCTarget(SignalFlag* ctrlCState) noexcept;
// Where SIGTERM reports: the run's end request, or none (SIGTERM then has
// its default action).
void SetTerminateTarget(SignalFlag* terminateState) noexcept;
// Where SIGFPE reports: the first flag decides whether the event is new;
// all flags are set to 1 then. An empty span detaches.
void SetFloatingPointTargets(std::span<SignalFlag* const> flags) noexcept;

void OnCtrlC(int signalNumber);
void OnFloatingPointError(int signalNumber);
// The first SIGTERM of a run sets its end request to 1; the next one ends the
// process at once with 98, saving nothing.
void OnTerminate(int signalNumber);

// Installs OnCtrlC for SIGINT (after a file has been written, or by a menu).
void ArmCtrlCHandler();
// Default action for SIGINT (the process ends at Ctrl-C); grid readers call it.
void RestoreDefaultCtrlC();
// Ignores SIGINT while a file is written.
void IgnoreCtrlC();
void InstallFloatingPointHandler();
void ArmTerminateHandler();

// Exit status of a run stopped at once without saving (menu answer 2, a second SIGTERM).
inline constexpr int kStoppedWithoutSaving = 98;
