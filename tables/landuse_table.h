#pragma once

#include <vector>

#include "tables/landuse_record.h"

class DiagnosticsLog;
class modelobject;

// Reads "[landuse_table]" from the module's open control file: count + 1
// records, entry 0 the header with the count in Code and the table-wide
// balance days, entries 1..count in the order of the section. A missing
// section or an unreadable count fails with 17; a faulty entry, or a file
// that ends before all entries are read, with 29.
std::vector<LandUseRecord> ReadLandUseTableSection(modelobject& module, DiagnosticsLog& log);
