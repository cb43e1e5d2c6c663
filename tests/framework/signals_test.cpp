/*
 * Raises real signals in the test process and checks what the handlers print and which flags they
 * change. A flag is registered as target before its handler is armed and the signal raised under
 * CaptureStdout. Targets are addresses of locals, so a test clears its target before the flag goes
 * out of scope.
 */
#include "framework/signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "support/test_support.h"

using testing_support::CaptureStdout;

namespace {

TEST(Signals, CtrlCSetsTheStateOnceAndIgnoresRepeats) {
    SignalFlag state = 0;
    SetCtrlCTarget(&state);
    ArmCtrlCHandler();
    const std::string first = CaptureStdout([] { std::raise(SIGINT); });
    EXPECT_EQ(state, 1);
    EXPECT_EQ(first, "\nCntr-C pressed! please wait...\n\n");
    // The handler ignored further interrupts; re-armed, a pending state is not touched.
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGINT); }), "");
    ArmCtrlCHandler();
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGINT); }), "");
    EXPECT_EQ(state, 1);
    SetCtrlCTarget(nullptr);
}

TEST(SignalsDeathTest, FirstSigtermAsksForTheEndAndTheSecondEndsAtOnceWith98) {
    SignalFlag state = 0;
    SetTerminateTarget(&state);
    ArmTerminateHandler();
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGTERM); }),
              "\nSIGTERM received: the run ends after the current step, writing all grids and buffers; a second "
              "SIGTERM stops it at once without saving\n\n");
    EXPECT_EQ(state, 1);
    // Runs in a child process in which the first SIGTERM has already been handled, so the exit
    // with 98 does not end the test program.
    EXPECT_EXIT(std::raise(SIGTERM), testing::ExitedWithCode(98),
                "");
    SetTerminateTarget(nullptr);
    signal(SIGTERM, SIG_DFL);
}

TEST(Signals, CtrlCWithoutRunTouchesNothing) {
    SetCtrlCTarget(nullptr);
    ArmCtrlCHandler();
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGINT); }), "");
    ArmCtrlCHandler();
}

TEST(Signals, FloatingPointErrorMarksEveryTargetOnce) {
    // routing starts at 2 to show that the first flag alone decides: unsat is 0, so routing
    // becomes 1 too.
    SignalFlag unsat = 0, snow = 0, routing = 2;
    const std::array<SignalFlag*, 3> targets{&unsat, &snow, &routing};
    SetFloatingPointTargets(targets);
    InstallFloatingPointHandler();
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGFPE); }), "floating point error\n");
    EXPECT_EQ(unsat, 1);
    EXPECT_EQ(snow, 1);
    EXPECT_EQ(routing, 1);
    // A 2 tells a skipped flag from a marked one, which would read 1 again.
    snow = 2;
    // The handler re-installed itself; the first flag is no longer 0, so nothing is marked.
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGFPE); }), "");
    EXPECT_EQ(snow, 2);
    SetFloatingPointTargets({});
    EXPECT_EQ(CaptureStdout([] { std::raise(SIGFPE); }), "");
}

}  // namespace

namespace {

// volatile keeps the compiler from working out or dropping the division, so that it really traps
// at run time.
volatile int divisor = 0;

TEST(SignalsDeathTest, IntegerDivisionEndsTheProgramInsteadOfLooping) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reports the division before it traps";
#endif
    InstallFloatingPointHandler();
    // Returning to the faulting instruction would trap again forever; the
    // handler hands the second trap to the default action.
    EXPECT_EXIT(
        {
            volatile int value = 7 / divisor;
            (void)value;
            std::exit(0);
        },
        testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
