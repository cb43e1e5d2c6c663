/*
 * Plays both sides of a file-based exchange: a time loop waits for a semaphore, computes a step
 * and writes its results, while a second thread supplies the input grids and collects the output.
 * The two sides meet only through files in a temporary directory and the Ctrl-C flag, which the
 * thread sets when it gives up. What it collected may be read only after it has been joined.
 * Further tests drive the wait menu, the busy wait and the notify writer alone.
 */
#include "app/coupling_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "control/coupling_fixture.h"

using coupling_test::AsciiGrid;
using coupling_test::CouplingModule;
using coupling_test::GridValues;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kWaitTicks = 1000;

struct StepDate {
    std::int64_t hour, day, month, year;
};

// The external program: before each interval it writes its grid and then
// the semaphore; after each notify it keeps what the run wrote. It gives up
// after ten seconds and then cancels the run through the wait menu.
class ExternalProgram {
public:
    // The thread starts here and uses d_, seen and timedOut at once, which works because thread_
    // is the last member and is built after them. The flag is held by reference, so it has to
    // outlive this object.
    ExternalProgram(const std::string& directory, int intervals, SignalFlag& ctrlCState)
        : d_(directory), thread_([this, intervals, &ctrlCState] { Run(intervals, ctrlCState); }) {}
    ~ExternalProgram() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    struct Seen {
        std::string notify;
        std::vector<double> sum;
        std::vector<double> total;
        std::string statistic;
    };
    // Filled by the thread without a lock, so Join has to come before the first read.
    std::vector<Seen> seen;
    bool timedOut = false;

private:
    bool WaitFor(const std::string& file) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void Run(int intervals, SignalFlag& ctrlCState) {
        for (int k = 0; k < intervals; ++k) {
            // The grid has to be complete before the semaphore appears, since the semaphore tells
            // the run that it may read. The rounds carry 10, 20, 30 and so on.
            WriteFile(d_ + "ext_in.asc", AsciiGrid(10 * (k + 1)));
            WriteFile(d_ + "go.sem", "");
            if (!WaitFor(d_ + "done.sem")) {
                timedOut = true;
                // A nonzero flag brings up the wait menu, and the answer 2 that both run tests
                // supply then ends the wait with an exception. Without this the loop would wait
                // for a semaphore that no longer comes.
                ctrlCState = 1;
                return;
            }
            // The outputs are read as soon as the notify file exists, so the run must have
            // finished writing them by then.
            seen.push_back({ReadFile(d_ + "done.sem"), GridValues(d_ + "sum.asc"), GridValues(d_ + "total.asc"),
                            ReadFile(d_ + "stat.txt")});
            // The run must have taken its grid and semaphore before it announced its output.
            if (fs::exists(d_ + "go.sem")) seen.back().notify += " (semaphore left)";
            // Removed before the next round starts, otherwise the next WaitFor would find the old
            // file and collect stale output.
            fs::remove(d_ + "done.sem");
        }
    }

    std::string d_;
    std::thread thread_;
};

// The coupling part of the time loop over the given steps: every step takes
// the external grid as its base and adds its own number.
void RunSteps(CouplingModule& module, CouplingWait& wait, const std::vector<StepDate>& steps) {
    defaultini& s = *module.settings;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StepDate& date = steps[i];
        // BeginStep comes first because it brings in the grid that the next line reads from extIn.
        wait.BeginStep(s, date.hour, date.day, date.month, date.year);
        module.SetStep(module.extIn[1][1] + static_cast<double>(i + 1));
        const bool end = i + 1 == steps.size();
        // EndStep gets the date of the following step, so the change from 30 April to 1 May is
        // known while the last April step is being closed. The last step has no successor and
        // passes its own date with end set.
        const StepDate& next = end ? date : steps[i + 1];
        wait.EndStep(s, next.hour, next.day, next.month, next.year, end);
    }
}

// The letter picks the interval mode and renameCode what happens to the grid file after use. The 2
// and the 1 ahead of the output lines equal the number of lines that follow, so an added output
// changes its count too. d must end in a slash, as names are appended directly.
std::string Section(const std::string& d, char letter, int renameCode) {
    return "1\n" + d + "go.sem\n" + std::to_string(kWaitTicks) + "\n" + letter + "\n60\n1\n" + d + "ext_in.asc ext_in 0 " +
           std::to_string(renameCode) + "\n2\n" + d + "sum.asc runoff Sum\n" + d + "total.asc runoff SumTotal_D\n1\n" +
           d + "stat.txt runoff_total Sum\n" + d + "done.sem\nstep_done\n";
}

}  // namespace

TEST(CouplingRun, HourlyStepsWithDailyIntervals) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    CouplingModule module(dir.path(), Section(d, 'D', 0));
    module.settings->GetCouplingParameters();
    module.settings->LinkExternalExchange(&module.registry, 200);
    SignalFlag ctrlC = 0;
    std::istringstream answers("2");
    CouplingWait wait(module.log_, ctrlC, answers);
    // Three steps on 30 April, two on 1 May, one on 2 May.
    const std::vector<StepDate> steps = {{6, 30, 4, 2007},  {12, 30, 4, 2007}, {18, 30, 4, 2007},
                                         {6, 1, 5, 2007},   {12, 1, 5, 2007},  {6, 2, 5, 2007}};
    // One round for each calendar day in steps. With more, the thread would wait for a notify that
    // doesn't come; with fewer, the loop would wait for a semaphore.
    ExternalProgram external(d, 3, ctrlC);
    EXPECT_NO_THROW(RunSteps(module, wait, steps));
    external.Join();
    ASSERT_FALSE(external.timedOut);
    const std::vector<ExternalProgram::Seen>& seen = external.seen;
    ASSERT_EQ(seen.size(), 3u);
    // Day sums: 10+1 + 10+2 + 10+3, 20+4 + 20+5, 30+6; the total runs on.
    const double sums[] = {36, 49, 36};
    // 36, then 36 + 49 = 85, then 85 + 36 = 121.
    const double totals[] = {36, 85, 121};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(seen[k].notify, "step_done") << k;
        EXPECT_EQ(seen[k].sum, (std::vector<double>{sums[k], sums[k], sums[k], -9999})) << k;
        EXPECT_EQ(seen[k].total, (std::vector<double>{totals[k], totals[k], totals[k], -9999})) << k;
        std::ostringstream statistic;
        statistic << "runoff total_submodel:defaults; 2 zones\n3\t" << sums[k] << "\n7\t" << 2 * sums[k] << "\n";
        EXPECT_EQ(seen[k].statistic, statistic.str()) << k;
    }
    EXPECT_EQ(GridValues(d + "SumTotal_EndOf_Day_2007_05_01_total.asc")[0], 85);
    // Rename code 0: the grid file went with the semaphore.
    EXPECT_FALSE(fs::exists(d + "ext_in.asc"));
    EXPECT_FALSE(fs::exists(d + "go.sem"));
    EXPECT_EQ(module.Console().find("SKIP"), std::string::npos);
    EXPECT_NE(module.Console().find("waiting for external synchronisation file " + d + "go.sem...found it! "),
              std::string::npos);
}

TEST(CouplingRun, EveryStepIsAnIntervalInModeI) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    CouplingModule module(dir.path(), Section(d, 'I', 1));
    module.settings->GetCouplingParameters();
    module.settings->LinkExternalExchange(&module.registry, 200);
    SignalFlag ctrlC = 0;
    std::istringstream answers("2");
    CouplingWait wait(module.log_, ctrlC, answers);
    const std::vector<StepDate> steps = {{0, 1, 1, 2001}, {1, 1, 1, 2001}, {2, 1, 1, 2001}, {3, 1, 1, 2001}};
    ExternalProgram external(d, 4, ctrlC);
    EXPECT_NO_THROW(RunSteps(module, wait, steps));
    external.Join();
    ASSERT_FALSE(external.timedOut);
    const std::vector<ExternalProgram::Seen>& seen = external.seen;
    ASSERT_EQ(seen.size(), 4u);
    const double totals[] = {11, 11 + 22, 11 + 22 + 33, 11 + 22 + 33 + 44};
    for (int k = 0; k < 4; ++k) {
        // For k = 2 the grid holds 30 and the step adds 3, which gives 33.
        const double value = 10 * (k + 1) + k + 1;
        EXPECT_EQ(seen[k].sum[0], value) << k;
        EXPECT_EQ(seen[k].total[0], totals[k]) << k;
    }
    // Rename code 1: one renamed grid per interval, named by its step date.
    for (int hour = 0; hour < 4; ++hour) {
        // The name goes on after the hour, so files are counted by prefix. The fixed 0 holds for
        // hours below 10.
        EXPECT_EQ(coupling_test::CountRenamed(dir.path(), "ext_in.asc_2001_01_01_0" + std::to_string(hour) + "_"), 1)
            << hour;
    }
}

TEST(CouplingWaitMenu, AnswersDuringTheWait) {
    struct Case {
        const char* answers;
        int kept;  // ctrlCState once the file is found; -1: the wait ends with 98
    };
    // The whole word counts; numbers outside 0 to 3 and words without a number become 0.
    const Case cases[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"12", 0}, {"-1", 0}, {"x", 0},
                          {"3x", 3}, {"", 0},  {"2", -1}, {"02", -1}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string semaphore = (dir / "go.sem").string();
        std::ostringstream console;
        DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
        SignalFlag ctrlC = 1;
        // The semaphore appears once the answer has been read.
        struct AnswerBuffer : std::stringbuf {
            AnswerBuffer(const std::string& text, std::string file) : std::stringbuf(text), file_(std::move(file)) {}
            // The buffer starts with its text already readable, so this runs only when the reader
            // asks for more, which is after the full word. Creating the file here makes the menu
            // get its answer before the wait can succeed, without a timer.
            int_type underflow() override {
                WriteFile(file_, "");
                return std::stringbuf::underflow();
            }
            std::string file_;
        } buffer(c.answers, semaphore);
        std::istream answers(&buffer);
        CouplingWait wait(log, ctrlC, answers);
        int code = 0;
        try {
            EXPECT_EQ(wait.WaitForFile(semaphore, kWaitTicks), 1);
        } catch (int thrown) {
            code = thrown;
        }
        const std::string text = console.str();
        EXPECT_NE(text.find("\n\nCtrl-C pressed while waiting for " + semaphore +
                            "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
                            "choose one of the above options: "),
                  std::string::npos)
            << text;
        // The number counts, not the spelling: 02 is read as 2 and cancels, while 12 is out of
        // range, becomes 0 and lets the wait go on.
        if (c.kept < 0) {
            EXPECT_EQ(code, 98) << c.answers;
            EXPECT_NE(text.find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);
        } else {
            EXPECT_EQ(code, 0) << c.answers;
            EXPECT_EQ(ctrlC, c.kept) << c.answers;
            EXPECT_NE(text.find("found it! "), std::string::npos);
        }
    }
}

TEST(CouplingWaitMenu, KeptAnswerBringsTheMenuBackWhileTheFileIsMissing) {
    TempDir dir;
    const std::string semaphore = (dir / "go.sem").string();
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
    SignalFlag ctrlC = 1;
    // 1 and 3 leave the flag nonzero while the file is missing, so the menu returns after each; 2
    // then throws. That makes three menus.
    std::istringstream answers("1 3 2");
    CouplingWait wait(log, ctrlC, answers);
    EXPECT_THROW(wait.WaitForFile(semaphore, kWaitTicks), int);
    std::size_t menus = 0;
    for (std::size_t at = console.str().find("Ctrl-C pressed while waiting"); at != std::string::npos;
         at = console.str().find("Ctrl-C pressed while waiting", at + 1)) {
        ++menus;
    }
    EXPECT_EQ(menus, 3u);
}

TEST(CouplingWaitMenu, CtrlCDuringTheWaitOffersTheMenu) {
    TempDir dir;
    const std::string semaphore = (dir / "go.sem").string();
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
    SignalFlag ctrlC = 0;
    // The target is set and the handler armed before the thread starts, because SIGINT with its
    // default action would end the whole test process.
    SetCtrlCTarget(&ctrlC);
    ArmCtrlCHandler();
    std::istringstream answers("2");
    CouplingWait wait(log, ctrlC, answers);
    std::thread user([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(::getpid(), SIGINT);
    });
    int code = 0;
    try {
        wait.WaitForFile(semaphore, kWaitTicks);
    } catch (int thrown) {
        code = thrown;
    }
    user.join();
    // ctrlC is a local variable, so the handler has to let go of it before the test returns.
    SetCtrlCTarget(nullptr);
    IgnoreCtrlC();
    EXPECT_EQ(code, 98);
    EXPECT_NE(console.str().find("Ctrl-C pressed while waiting for " + semaphore), std::string::npos);
}

TEST(CouplingWaitBusy, SpinsForTheGivenTicks) {
    SignalFlag ctrlC = 0;
    std::ostringstream console;
    TempDir dir;
    DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
    CouplingWait wait(log, ctrlC);
    const std::clock_t before = std::clock();
    // The clock is read before the call, so the difference covers the whole wait. std::clock
    // counts processor time on Linux, which sleeping hardly advances, so the wait has to spin.
    EXPECT_GE(wait.BusyWait(20000) - before, 20000);
    EXPECT_LE(wait.BusyWait(-5) - std::clock(), 0);
}

TEST(CouplingNotify, WritesTheContentUnderTheTargetNameOnly) {
    TempDir dir;
    fs::create_directory(dir / "out");
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
    SignalFlag ctrlC = 0;
    CouplingWait wait(log, ctrlC);
    const std::string target = (dir / "out" / "done.sem").string();
    wait.WriteNotifyFile(target, "step_7");
    EXPECT_EQ(ReadFile(target), "step_7");
    wait.WriteNotifyFile(target, "");
    EXPECT_EQ(ReadFile(target), "");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out")) ++files;
    EXPECT_EQ(files, 1);

    int code = 0;
    try {
        wait.WriteNotifyFile((dir / "missing" / "done.sem").string(), "x");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 1002);
    // The temporary file is made in the directory of the target, so a missing directory already
    // fails here, before the rename.
    EXPECT_NE(console.str().find("error creating notify semaphore file " + (dir / "missing").string() +
                                 "/Pluvo_Zet_temporary_semaphore.file."),
              std::string::npos);

    // The target is a directory: the rename fails, and no temporary file stays.
    fs::create_directory(dir / "out" / "busy");
    fs::create_directory(dir / "out" / "busy" / "inside");
    code = 0;
    try {
        wait.WriteNotifyFile((dir / "out" / "busy").string(), "x");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 1002);
    EXPECT_NE(console.str().find("error renaming notify semaphore file "), std::string::npos);
    files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out")) ++files;
    // These are done.sem and busy; a temporary file left behind would make it 3.
    EXPECT_EQ(files, 2);
}

TEST(CouplingWaitMenu, OverlongAnswerNeverAnswersTheNextMenu) {
    // ReadMenuWord keeps 1200 characters of a word and drops the other 100, so the next call
    // starts at the following word. At the end of input it returns an empty string.
    std::istringstream in(std::string(1300, '1') + " 2\n");
    EXPECT_EQ(ReadMenuWord(in), std::string(1200, '1'));
    EXPECT_EQ(ReadMenuWord(in), "2");
    EXPECT_EQ(ReadMenuWord(in), "");
}
