/*
 * Turns a value found to be NaN or infinite into one FATAL log entry with its step date, then
 * leaves by throwing an int, so the checking loop that called it does not resume.
 */
#include "framework/non_finite.h"

#include <cmath>

#include "framework/diagnostics_log.h"

std::string StepDateText(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
           std::to_string(hour) + ". h";
}

void FailNonFinite(DiagnosticsLog& log, std::string_view module, std::string_view quantity, const std::string& where,
                   double value, std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    // NaN is tested first because it fails every comparison and would come out as "-inf". Finite
    // values are not sorted out here: 2.5 would be labelled "inf".
    const char* kind = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    log << "FATAL: a value that is not a finite number (" << kind << ") in the step of "
        << StepDateText(hour, day, month, year) << ": module " << std::string(module) << ", " << std::string(quantity)
        << ", " << where << "; the run ends here, check the inputs and parameters of that module"
        << "[end-entry]";
    throw kNonFiniteValueCode;
}
