#pragma once

#include <csignal>
#include <span>

// Process-wide signal handling. The handlers only flip flags of the run in
// progress, change a disposition and write a fixed text with write(2); the
// main thread acts on the flags later.

using SignalFlag = volatile std::sig_atomic_t;

// Where SIGINT reports: the Ctrl-C state of the run in progress, or none.
void SetCtrlCTarget(SignalFlag* ctrlCState) noexcept;
// Where SIGFPE reports: the first flag decides whether the event is new;
// all flags are set to 1 then. An empty span detaches.
void SetFloatingPointTargets(std::span<SignalFlag* const> flags) noexcept;

void OnCtrlC(int signalNumber);
void OnFloatingPointError(int signalNumber);

// Installs OnCtrlC for SIGINT (after a file has been written, or by a menu).
void ArmCtrlCHandler();
// Default action for SIGINT (the process ends at Ctrl-C); grid readers call it.
void RestoreDefaultCtrlC();
// Ignores SIGINT while a file is written.
void IgnoreCtrlC();
void InstallFloatingPointHandler();
