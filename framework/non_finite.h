#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/zones.h"

class DiagnosticsLog;

// Exit code of a run whose step gave a value that is not finite.
inline constexpr int kNonFiniteValueCode = 120;

// The step date as the messages of the time loop give it: "d.m.y h. h".
std::string StepDateText(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);

// The FATAL entry for the first value of a step that is NaN or infinite,
// naming the module, the quantity, where it lies ("subbasin 3", "row 4,
// column 7") and the step date; throws kNonFiniteValueCode.
[[noreturn]] void FailNonFinite(DiagnosticsLog& log, std::string_view module, std::string_view quantity,
                                const std::string& where, double value, std::int64_t hour, std::int64_t day,
                                std::int64_t month, std::int64_t year);

// The first subbasin i in 1..count whose valueOf(i) is not finite ends the
// run, named by its code in zones[i].
template <typename ValueOf>
void CheckSubbasinValues(DiagnosticsLog& log, std::string_view module, std::string_view quantity,
                         const ZoneRecord* zones, int count, ValueOf valueOf, std::int64_t hour, std::int64_t day,
                         std::int64_t month, std::int64_t year) {
    for (int i = 1; i <= count; ++i) {
        const double value = valueOf(i);
        if (std::isfinite(value)) continue;
        FailNonFinite(log, module, quantity, "subbasin " + std::to_string(static_cast<long long>(zones[i].code)),
                      value, hour, day, month, year);
    }
}
