#pragma once

#include <string>
#include <vector>

class ModellApplication;

// The application whose run is in progress; null before the first run and between runs.
ModellApplication* CurrentApplication() noexcept;

struct CommandLine {
    std::string diagFile;
    int diagLevel = 4;
    int diagLevelPosition = 0;  // argument positions of the last options, 0 when absent
    int diagFilePosition = 0;
};

CommandLine ParseCommandLine(int argumentCount, char** argumentVector);

// The whole program: options, log, banner, one run per control file. Returns the exit status.
int ProgramEntry(int argumentCount, char** argumentVector);

// The version text of the banner, "$" characters removed.
std::string VersionText();
