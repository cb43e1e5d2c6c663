#pragma once

#include <atomic>
#include <new>

// No exception may leave an OpenMP parallel region: the loop body runs
// guarded, the first failure is kept and thrown after the region.
class ParallelFailure {
public:
    // Kept for a failed allocation, so the caller can report it in its own words.
    static constexpr int kAllocationFailure = -1;
    static constexpr int kOtherFailure = 103;

    void Keep(int code) noexcept {
        int none = 0;
        code_.compare_exchange_strong(none, code);
    }

    // True when the body ended without an exception.
    template <typename Body>
    bool Guard(Body&& body) noexcept {
        try {
            body();
            return true;
        } catch (int code) {
            Keep(code);
        } catch (const std::bad_alloc&) {
            Keep(kAllocationFailure);
        } catch (...) {
            Keep(kOtherFailure);
        }
        return false;
    }

    int Code() const noexcept { return code_.load(); }
    void ThrowIfAny() const {
        if (const int code = Code(); code != 0) throw code;
    }

private:
    std::atomic<int> code_{0};
};
