#pragma once

#include <omp.h>

#include <new>

#include "framework/parallel_failure.h"

// Runs pass(0) .. pass(count - 1) side by side, each pass in one thread.
// Sums whose rounding depends on the order of their cells stay as they are
// when every pass alone adds into its statistics (each with a zone table of
// its own) and adds the cells in their order. Failures are thrown after all
// passes, an allocation failure as std::bad_alloc.
template <typename Pass>
void RunPassesInParallel(int count, Pass&& pass) {
    ParallelFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1 && !omp_in_parallel())
    for (int i = 0; i < count; ++i) {
        if (failure.Code() != 0) continue;
        failure.Guard([&] { pass(i); });
    }
    if (failure.Code() == ParallelFailure::kAllocationFailure) throw std::bad_alloc();
    failure.ThrowIfAny();
}
