#pragma once

#include <string>

#include "framework/memory_handling.h"
#include "framework/statistic_registry.h"

// The lists of "[ExternalCoupling]": what the external program hands in at
// an interval start and what the run hands back at an interval end.

// A grid the external program writes and the run reads into a memory grid.
struct ExternalReadGrid {
    std::string fileName;
    std::string internalName;
    int fillCode = 0;
    int renameCode = 0;     // 1 rename the file after reading, 0 delete it, else leave it
    Grid* target = nullptr;  // the memory grid's data, bound at linking
};

// A memory grid the run writes for the external program.
struct ExternalWriteGrid {
    static constexpr std::size_t kMaxWriteCodeLength = 49;

    std::string fileName;
    std::string internalName;
    std::string writeCode;   // "Sum", "Mean", "SumTotal..." or anything else (the value)
    Grid* source = nullptr;  // the memory grid's data, bound at linking
    Grid accumulation;       // only for "Sum", "Mean" and "SumTotal..."
};

// A registered zonal statistic the run writes for the external program.
struct ExternalStatistic {
    std::string fileName;
    std::string statisticName;
    std::string writeCode;
    // Copy of the registry entry found at linking: it shares the statistic's arrays.
    StatisticRegistryEntry exchange;
};
