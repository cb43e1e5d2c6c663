#pragma once

#include <cstdint>
#include <ctime>
#include <iostream>
#include <string>

#include "framework/signals.h"

// One answer word of a console menu, at most 1200 characters; the rest of a
// longer word is dropped so that it never answers the next menu. Empty at the
// end of the input.
std::string ReadMenuWord(std::istream& in);

class DiagnosticsLog;
class defaultini;

// The time loop's side of the external coupling: the wait for the external
// program's semaphore file at an interval start (with its own short Ctrl-C
// menu), the exchange output at an interval end and the notify file that
// announces it. The application owns one per run and calls BeginStep before
// and EndStep after the step's work.
class CouplingWait {
public:
    // The menu answers come from `answers`; ctrlCState is the run's Ctrl-C
    // flag, which keeps the wait menu's answers 1 and 3 for the run's menu.
    CouplingWait(DiagnosticsLog& log, SignalFlag& ctrlCState, std::istream& answers = std::cin);

    // Looks for the file every `interval` processor-clock ticks until it can
    // be opened and returns 1. A pending Ctrl-C opens the wait menu; the
    // answer 2 throws 98.
    int WaitForFile(const std::string& name, std::int64_t interval);
    // Spins until the processor clock has advanced by `ticks`; returns the
    // last reading.
    std::clock_t BusyWait(std::int64_t ticks);
    // Writes the content under a temporary name beside the target and renames
    // it, so the external program never sees a partly written file. Any
    // failure ends the run with 1002.
    void WriteNotifyFile(const std::string& target, const std::string& content);

    // Interval start, before the step with this date: waits for the
    // semaphore file and reads the external grids. True when an interval
    // started (the caller then hands an external groundwater table on).
    bool BeginStep(defaultini& settings, std::int64_t hour, std::int64_t day, std::int64_t month,
                   std::int64_t year);
    // After the step, with the date of the next record: at an interval end
    // the exchange output and the notify file, otherwise the accumulation.
    void EndStep(defaultini& settings, std::int64_t nextHour, std::int64_t nextDay, std::int64_t nextMonth,
                 std::int64_t nextYear, bool endOfInputs);

    // Interval letter of the last step and the date of the interval's
    // first step, -1 before the first interval.
    char couplingMode = 'I';
    std::int64_t couplingStartHour = -1;
    std::int64_t couplingStartDay = -1;
    std::int64_t couplingStartMonth = -1;
    std::int64_t couplingStartYear = -1;

private:
    // The wait menu: the answer as a whole number, kept in ctrlCState.
    void AskWhileWaiting(const std::string& name);

    DiagnosticsLog& log_;
    SignalFlag& ctrlCState_;
    std::istream& answers_;
};
