#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// Hands rows finished by the threads of a parallel loop, in any order, to a
// consumer in row order, one row at a time and never two at once. Whichever
// thread finishes a row takes the consumer's part while it is free, so work
// that must follow the rows in order (sums whose rounding depends on their
// order) runs beside the loop instead of after it, with the same operations
// in the same order whatever the thread count.
class RowsInOrder {
public:
    // Rows first..last; every step calls Reset before its loop.
    void Reset(int first, int last) {
        const auto count = static_cast<std::size_t>(last >= first ? last - first + 1 : 0);
        if (count != count_) {
            done_ = std::make_unique<std::atomic<bool>[]>(count);
            count_ = count;
        }
        for (std::size_t i = 0; i < count_; ++i) done_[i].store(false, std::memory_order_relaxed);
        first_ = first;
        next_.store(first, std::memory_order_relaxed);
        busy_.clear();
    }

    // Marks row r finished and consumes, in order, what has become ready.
    // A row that is never finished (it failed) stops the consumption there.
    // consume must not throw: the consumer's part would stay taken.
    template <typename Consume>
    void Finish(int r, Consume&& consume) {
        done_[Index(r)].store(true);
        // Sequentially consistent throughout: a thread that finds the consumer
        // busy relies on it to look at the next row again after letting go.
        while (!busy_.test_and_set()) {
            ConsumeReady(consume);
            busy_.clear();
            if (!Ready(next_.load())) return;
        }
    }

    // After the loop, in one thread: consumes what is left, in order.
    template <typename Consume>
    void Drain(Consume&& consume) {
        ConsumeReady(consume);
    }

private:
    std::size_t Index(int r) const { return static_cast<std::size_t>(r - first_); }
    bool Ready(int r) const { return r - first_ < static_cast<int>(count_) && done_[Index(r)].load(); }
    template <typename Consume>
    void ConsumeReady(Consume& consume) {
        int r = next_.load(std::memory_order_relaxed);
        for (; Ready(r); ++r) consume(r);
        next_.store(r, std::memory_order_relaxed);
    }

    std::unique_ptr<std::atomic<bool>[]> done_;
    std::size_t count_ = 0;
    int first_ = 0;
    std::atomic<int> next_{0};  // advanced only by the thread that holds busy_
    std::atomic_flag busy_;  // clear from the start
};
