/*
 * Runs CheckSubbasinValues over three subbasins and expects it to pass finite values silently, and
 * otherwise to log the first nan or infinity with its date, module and subbasin code and throw
 * 120.
 */
#include "framework/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "log_capture.h"

namespace {

TEST(NonFinite, FirstSubbasinWithoutAFiniteValueEndsTheRunWith120) {
    std::vector<ZoneRecord> zones(4);
    // Subbasins count from 1, so entry 0 stays unused; the codes are 10, 20 and 30.
    for (int i = 1; i <= 3; ++i) zones[static_cast<std::size_t>(i)].code = 10 * i;
    struct Case {
        std::vector<double> values;  // subbasins 1..3
        int code;
        const char* text;
    };
    // In the second case subbasins 2 and 3 are both bad; the message names just code 20, the
    // first.
    const Case cases[] = {
        {{1, 2, 3}, -1, ""},
        {{1, std::nan(""), HUGE_VAL}, 120,
         "a value that is not a finite number (nan) in the step of 3.4.2021 7. h: module routing_model, routed "
         "discharge in m3/s, subbasin 20; the run ends here, check the inputs and parameters of that module\n"},
        {{-HUGE_VAL, 0, 0}, 120, "(-inf) in the step of 3.4.2021 7. h: module routing_model, routed discharge in m3/s, "
                                 "subbasin 10;"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        const int code = ThrownCode([&] {
            CheckSubbasinValues(capture.log(), "routing_model", "routed discharge in m3/s", zones.data(), 3,
                                [&](int i) { return c.values[static_cast<std::size_t>(i - 1)]; }, 7, 3, 4, 2021);
        });
        EXPECT_EQ(code, c.code);
        // A partial match, which the empty text of the passing case always meets.
        EXPECT_NE(capture.Take().find(c.text), std::string::npos) << c.text;
    }
}

}  // namespace
