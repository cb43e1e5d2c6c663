/*
 * Checks that ParallelFailure catches what a guarded body throws, keeps the first failure as an
 * integer code and throws it again on request, after the loop.
 */
#include "framework/parallel_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ParallelFailure, KeepsTheFirstFailureOfAParallelLoop) {
    ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
    for (int row = 0; row < 64; ++row) {
        failure.Guard([&] {
            // Rows 3, 11, up to 59 throw. An exception may not leave the body of an OpenMP loop,
            // so Guard has to catch it inside.
            if (row % 8 == 3) throw 24;
        });
    }
    EXPECT_EQ(failure.Code(), 24);
    try {
        failure.ThrowIfAny();
        FAIL() << "nothing thrown";
    } catch (int code) {
        EXPECT_EQ(code, 24);
    }
}

TEST(ParallelFailure, MapsFailuresThatAreNoCode) {
    ParallelFailure allocation;
    allocation.Guard([] { throw std::bad_alloc(); });
    allocation.Guard([] { throw 17; });  // the first failure stays
    EXPECT_EQ(allocation.Code(), ParallelFailure::kAllocationFailure);

    ParallelFailure other;
    other.Guard([] { throw std::runtime_error("x"); });
    EXPECT_EQ(other.Code(), ParallelFailure::kOtherFailure);

    ParallelFailure none;
    // A body that succeeds leaves code 0, and ThrowIfAny then does nothing.
    none.Guard([] {});
    EXPECT_EQ(none.Code(), 0);
    EXPECT_NO_THROW(none.ThrowIfAny());
}

}  // namespace
