/*
 * Lets a time loop take turns with an external program through semaphore files. BeginStep decides
 * from the interval letter whether a step opens a new interval, waits for the other program's
 * file, remembers the step's date and has the external grids read. EndStep compares the next
 * record's date with the remembered one and either accumulates or writes the exchange output and
 * then the notify file. BeginStep therefore has to run before EndStep in each step.
 */
#include "app/coupling_wait.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iomanip>
#include <unistd.h>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"

namespace {

constexpr int kNotifyFailureCode = 1002;
constexpr int kCancelCode = 98;
constexpr std::size_t kMaxAnswerLength = 1200;
constexpr int kTemporaryNameTries = 100;

// Distinguishes the temporary files of several runs of one process.
std::atomic<unsigned> temporaryCounter{0};

// The slash is kept, so "out/run.sem" gives "out/". A name without a slash gives an empty string,
// which puts the temporary file into the working directory, where the target lies too.
std::string DirectoryOf(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

[[noreturn]] void NotifyFailure(DiagnosticsLog& log, const std::string& text) {
    log << "FATAL: " << text << "[end-entry]";
    throw kNotifyFailureCode;
}

}  // namespace

std::string ReadMenuWord(std::istream& in) {
    std::string word;
    if (!(in >> std::setw(kMaxAnswerLength) >> word)) {
        in.clear();
        return {};
    }
    while (in && !std::isspace(in.peek()) && in.peek() != std::char_traits<char>::eof()) in.get();
    // Peeking at the end of the input sets the end flag although a word was read; without clearing
    // it, the next read would fail without trying.
    in.clear();
    return word;
}

CouplingWait::CouplingWait(DiagnosticsLog& log, SignalFlag& ctrlCState, std::istream& answers)
    : log_(log), ctrlCState_(ctrlCState), answers_(answers) {}

// std::clock counts processor time, not wall time, so the loop has to keep computing: a sleeping
// process would hardly advance it. A zero or negative tick count returns after the first reading.
std::clock_t CouplingWait::BusyWait(std::int64_t ticks) {
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    // Without a processor clock there is nothing to wait on.
    if (start == static_cast<std::clock_t>(-1)) return now;
    while (static_cast<std::int64_t>(now - start) < ticks) now = std::clock();
    return now;
}

void CouplingWait::AskWhileWaiting(const std::string& name) {
    log_ << "SKIP: " << "\n\nCtrl-C pressed while waiting for " + name +
                            "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
                            "choose one of the above options: "
         << "[end-entry]";
    // No answer at all (the input has ended) counts as 0.
    const std::string word = ReadMenuWord(answers_);
    long long answer = 0;
    // strtoll reads the leading digits and gives 0 for a word without any, so "2x" counts as 2 and
    // "no" as 0; a number outside 0 to 3, such as 25, becomes 0 below.
    if (!word.empty()) answer = std::strtoll(word.c_str(), nullptr, 10);
    if (answer < 0 || answer > 3) answer = 0;
    ctrlCState_ = static_cast<int>(answer);
    if (answer == 2) throw kCancelCode;
}

int CouplingWait::WaitForFile(const std::string& name, std::int64_t interval) {
    try {
        log_ << "waiting for external synchronisation file " + name + "...";
        while (true) {
            if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
                std::fclose(file);
                log_ << "found it! " << "[end-entry]";
                return 1;
            }
            if (ctrlCState_ != 0) {
                ctrlCState_ = 0;
                AskWhileWaiting(name);
            }
            ArmCtrlCHandler();
            BusyWait(interval);
            ArmCtrlCHandler();
        }
    } catch (int) {
        log_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
        throw;
    }
}

void CouplingWait::WriteNotifyFile(const std::string& target, const std::string& content) {
    // Beside the target, so that the rename stays on one file system, and
    // unique, so that runs sharing a directory do not write into each other.
    const std::string base = DirectoryOf(target) + "Pluvo_Zet_temporary_semaphore.file." +
                             std::to_string(::getpid()) + ".";
    std::string temporary;
    int descriptor = -1;
    // O_EXCL makes the open fail if the name exists, so another run's file is not overwritten. A
    // taken name moves on to the next counter value, up to 100 times; a different error ends the
    // search at once.
    for (int i = 0; i < kTemporaryNameTries && descriptor < 0; ++i) {
        temporary = base + std::to_string(temporaryCounter.fetch_add(1));
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) NotifyFailure(log_, "error creating notify semaphore file " + temporary);

    const char* data = content.data();
    std::size_t left = content.size();
    // write may take fewer bytes than offered, for example 300 of 1000; the pointer then moves on
    // by 300 and 700 are left. An interrupted call is repeated, and a result of 0 counts as
    // failure so that the loop cannot spin forever.
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ::close(descriptor);
            std::remove(temporary.c_str());
            NotifyFailure(log_, "error writing notify semaphore file " + temporary);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a write error only at closing, so the content counts as written
    // only after this succeeds.
    if (::close(descriptor) != 0) {
        std::remove(temporary.c_str());
        NotifyFailure(log_, "error closing notify semaphore file " + temporary);
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        NotifyFailure(log_, "error renaming notify semaphore file " + temporary + " to " + target);
    }
}

bool CouplingWait::BeginStep(defaultini& settings, std::int64_t hour, std::int64_t day, std::int64_t month,
                             std::int64_t year) {
    if (!settings.IsCouplingActive()) return false;
    couplingMode = settings.GetCouplingMode();
    bool starts = false;
    // In mode 'D' with day 13 remembered, the first step of day 14 starts an interval and the
    // later steps of day 14 do not. The initial -1 matches no real date part, so the first dated
    // step starts one in each listed mode.
    switch (couplingMode) {
        case 'I': starts = true; break;
        case 'H': starts = hour != couplingStartHour; break;
        case 'D': starts = day != couplingStartDay; break;
        case 'M': starts = month != couplingStartMonth; break;
        case 'Y': starts = year != couplingStartYear; break;
        default: break;
    }
    if (!starts) return false;
    WaitForFile(settings.GetCouplingSemaphoreFile(), settings.GetCouplingWaitInterval());
    couplingStartHour = hour;
    couplingStartDay = day;
    couplingStartMonth = month;
    couplingStartYear = year;
    settings.ReadExternalGrids(year, month, day, hour);
    return true;
}

void CouplingWait::EndStep(defaultini& settings, std::int64_t nextHour, std::int64_t nextDay,
                           std::int64_t nextMonth, std::int64_t nextYear, bool endOfInputs) {
    if (!settings.IsCouplingActive()) return;
    couplingMode = settings.GetCouplingMode();
    bool ends = endOfInputs;
    switch (couplingMode) {
        case 'I': ends = true; break;
        case 'H': ends = ends || nextHour != couplingStartHour; break;
        case 'D': ends = ends || nextDay != couplingStartDay; break;
        case 'M': ends = ends || nextMonth != couplingStartMonth; break;
        case 'Y': ends = ends || nextYear != couplingStartYear; break;
        default: break;
    }
    if (!ends) {
        settings.AccumulateExternalOutput();
        return;
    }
    // The three flags tell whether a day, month or year ends as well: from 31 December to 1
    // January all are true, from 14 to 15 May only the first.
    settings.WriteExternalOutput(couplingStartDay, couplingStartMonth, couplingStartYear,
                                 nextDay != couplingStartDay || endOfInputs,
                                 nextMonth != couplingStartMonth || endOfInputs,
                                 nextYear != couplingStartYear || endOfInputs);
    // Written last, since the other program may read the exchange output as soon as this file
    // appears.
    WriteNotifyFile(settings.GetNotifySemaphoreFile(), settings.GetNotifySemaphoreContent());
}
