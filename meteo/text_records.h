#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Reading the record lines of the regression and grid-list files.

// The next line without its line feed, whatever its length; a last line
// without a line feed counts. False at the end of the file.
bool ReadTextLine(std::FILE* file, std::string& line);

// An integer as "%ld" takes it after white space; p moves past it. A value
// beyond the range saturates.
bool ReadRecordInteger(const char*& p, const char* end, std::int64_t& value);
// A number after white space; p stays when none starts there.
bool ReadRecordNumber(const char*& p, const char* end, double& value);
// The next word after white space.
bool ReadRecordWord(const char*& p, const char* end, std::string_view& word);
