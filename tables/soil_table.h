#pragma once

#include <vector>

#include "tables/soil_type.h"

class DiagnosticsLog;
class modelobject;

// Reads the section "[soil_table]" of the module's open control file: the entry count,
// then one entry per soil type, a single line or a "{ ... }" block. Returns count + 1
// records (only the header for a count below 1); entry 0 is a header whose code is the
// count, entries 1..count follow the section. Every entry has the same layer count.
//
// Failures log a FATAL entry and throw the int code: 17 missing section or count, 29 and
// 110 block entries, 30 and 131 single-line entries, 30 unequal layer counts; a file that
// ends before the last entry 30, inside a block 29.
std::vector<SoilTypeRecord> ReadSoilTableSection(modelobject& module, DiagnosticsLog& log);
