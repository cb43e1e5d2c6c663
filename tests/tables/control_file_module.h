#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/log_capture.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

// A module whose control file is a small text written by the test, the way
// the settings module holds the symbol file open while it reads its tables.
class ControlFileModuleTest : public testing::Test {
protected:
    ControlFileModuleTest() : module(capture.log(), (capture.dir() / "control.txt").string(), false, false, "", "") {
        module.moduleName = "defaults";
    }

    void UseControlFile(const std::string& content) {
        testing_support::WriteFile(module.symbolFileName, content);
        module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
        ASSERT_TRUE(module.controlFile);
    }

    LogCapture capture;
    modelobject module;
};
