/*
 * Ends the run with a FATAL entry naming the module, then throws the int 17.
 */
#include "framework/module_availability.h"

#include <string>

#include "framework/diagnostics_log.h"

void FailModuleNotAvailable(DiagnosticsLog& log, std::string_view moduleName) {
    log << "FATAL: module " << std::string(moduleName) << " is not available in this build" << "[end-entry]";
    throw 17;
}
