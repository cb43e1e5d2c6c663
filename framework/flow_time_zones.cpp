/*
 * Opens a log for appending and adds the heading on every successful open; a failed open becomes
 * one diagnostics entry, and callers must expect a null handle.
 */
#include "framework/flow_time_zones.h"

#include <cstdio>

#include "framework/diagnostics_log.h"

namespace flow_time_zones {

FileHandle OpenModelLog(bool instanceZero, const std::string& name, const char* heading, DiagnosticsLog& log,
                        const char* before, const char* after) {
    if (!instanceZero) return nullptr;
    FileHandle file(std::fopen(name.c_str(), "a"));
    if (file) {
        std::fputs(heading, file.get());
    } else {
        log << before << name;
        if (after) log << after;
        log << "[end-entry]";
    }
    return file;
}

}  // namespace flow_time_zones
