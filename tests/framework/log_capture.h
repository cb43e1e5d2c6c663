#pragma once

#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

// A diagnostics log whose console text the test reads back.
class LogCapture {
public:
    LogCapture() : log_((dir_ / "diag.xml").string(), 4, console_) {}
    DiagnosticsLog& log() { return log_; }
    // Console text so far, and forget it.
    std::string Take() {
        std::string text = console_.str();
        console_.str("");
        return text;
    }
    const testing_support::TempDir& dir() const { return dir_; }

private:
    testing_support::TempDir dir_;
    std::ostringstream console_;
    DiagnosticsLog log_;
};

// The int a call throws, or -1 when it returns.
template <typename F>
int ThrownCode(F&& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return -1;
}
