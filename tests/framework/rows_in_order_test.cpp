#include "framework/rows_in_order.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <numeric>
#include <vector>

namespace {

// Rows finished in a scattered order by eight threads, several steps with
// one object: every row is consumed within the loop, once, in row order,
// never two at once.
TEST(RowsInOrder, ConsumesTheRowsOfAParallelLoopInOrder) {
    RowsInOrder rows;
    for (const int last : {1, 997, 2000, 997}) {
        rows.Reset(1, last);
        std::vector<int> consumed;
        std::atomic<int> inside{0};
        bool overlapped = false;
        const auto consume = [&](int r) {
            if (++inside != 1) overlapped = true;
            consumed.push_back(r);
            --inside;
        };
#pragma omp parallel for schedule(dynamic, 3) num_threads(8)
        for (int r = 1; r <= last; ++r) {
            // Uneven work, so that rows finish out of order.
            volatile double spin = 0;
            for (int k = 0; k < (r * 7919) % 500; ++k) spin = spin + k;
            rows.Finish(r, consume);
        }
        // Nothing is left for after the loop.
        std::vector<int> expected(static_cast<std::size_t>(last));
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(consumed, expected) << "rows 1.." << last;
        rows.Drain(consume);
        EXPECT_EQ(consumed.size(), expected.size());
        EXPECT_FALSE(overlapped);
    }
}

TEST(RowsInOrder, StopsAtARowThatNeverFinished) {
    RowsInOrder rows;
    rows.Reset(5, 12);
    std::vector<int> consumed;
    const auto consume = [&](int r) { consumed.push_back(r); };
    for (const int r : {6, 5, 9, 7, 10, 11, 12}) rows.Finish(r, consume);
    rows.Drain(consume);
    EXPECT_EQ(consumed, (std::vector<int>{5, 6, 7}));

    rows.Reset(5, 4);  // no rows at all
    rows.Drain(consume);
    EXPECT_EQ(consumed.size(), 3u);
}

}  // namespace
