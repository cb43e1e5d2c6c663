#pragma once

#include <string>

// One tracer of "[substance_transport]". The table is complete once the
// definitions are read and is only read afterwards: a sub-model keeps the
// decay factor for its own time step in its tracer link, so modules with
// different steps cannot overwrite each other's factor here.
struct TracerDefinition {
    std::string name;        // first three characters of the tracer's word, lower case, '_'-padded
    int radioactive = 0;     // 1 radioactive
    int evaporating = 0;     // 1 leaves with evaporated water, 0 stays behind
    double min_conc = 0;
    double max_conc = 0;     // as written, whichever unit follows it
    double half_time = 0;    // days; -9999 when not radioactive
    double gwini = 0;        // initial concentration in groundwater
    double soilini = 0;      // initial concentration in soil water
    std::string path;        // directory of the tracer's output files
    std::string statext;     // file-name extension of its statistics
    std::string gridext;     // file-name extension of its grids
    int statcode = 0;        // write code of its statistics
    int gridcode = 0;        // write code of its grids
};
