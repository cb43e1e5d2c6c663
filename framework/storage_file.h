#pragma once

#include <cstdio>
#include <string_view>

// Reading the storage content file that the routing, soil and snow models
// share: every line holds values and then a comment in parentheses that the
// readers discard.
namespace storage_file {

// Discards the rest of the current line; false at the end of the file.
bool SkipLine(std::FILE* file);

// Reads lines, each cut to kMaxFileNameLength characters, until one contains
// the section name; false when the file ends first.
bool FindSection(std::FILE* file, std::string_view sectionName);

}  // namespace storage_file
