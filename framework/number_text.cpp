/*
 * Reads numbers from character ranges, zero-terminated text and open files under one acceptance
 * rule: whatever converts to NaN or infinity is refused, and the caller's value is written only on
 * success. The range version uses from_chars and handles sign and hexadecimal prefix itself; the
 * others rely on strtod and fscanf.
 */
#include "framework/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Not-a-number, the infinities and overflow all end up here as non-finite.
bool Accepted(double value) { return std::isfinite(value); }

template <typename T>
bool ScanWith(std::FILE* file, const char* format, T& value) {
    if (!file) return false;
    // Taken before fscanf skips white space, so a refused number is put back together with the
    // space before it. A negative position means the stream cannot tell it, and then no seek is
    // tried.
    const long start = std::ftell(file);
    T parsed{};
    if (std::fscanf(file, format, &parsed) != 1) return false;
    if (!Accepted(static_cast<double>(parsed))) {
        if (start >= 0) std::fseek(file, start, SEEK_SET);
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

const char* ParseNumber(const char* first, const char* last, double& value) {
    const char* p = first;
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars accepts a minus of its own, so without this test "+-5" would read as -5.
    if (p == last || *p == '+' || *p == '-') return nullptr;
    double parsed = 0;
    std::from_chars_result result{};
    // "0x" followed by neither a digit nor a point goes to the decimal branch, which reads the 0
    // and stops at the x.
    const bool hex = last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (IsHexDigit(p[2]) || p[2] == '.');
    if (hex) {
        // from_chars takes no "0x" prefix, hence p + 2: "0x1.8p1" is read from "1.8p1" and gives
        // 3.
        result = std::from_chars(p + 2, last, parsed, std::chars_format::hex);
        // "0x." without digits is the number 0 followed by other text.
        if (result.ec == std::errc::invalid_argument) result = {p + 1, std::errc()};
    } else {
        result = std::from_chars(p, last, parsed, std::chars_format::general);
    }
    if (result.ec == std::errc::invalid_argument) return nullptr;
    // from_chars leaves parsed at 0 for both cases, so "1e999" would pass as 0. The copy starts at
    // p to keep a "0x" prefix and gives strtod its terminator.
    if (result.ec == std::errc::result_out_of_range) {
        // Rare: the C library tells an overflow (infinity) from an underflow.
        const std::string text(p, result.ptr);
        parsed = std::strtod(text.c_str(), nullptr);
    }
    if (!Accepted(parsed)) return nullptr;
    value = negative ? -parsed : parsed;
    return result.ptr;
}

bool ParseNumber(const char* text, double& value, const char** end) {
    char* stop = nullptr;
    const double parsed = std::strtod(text, &stop);
    // strtod leaves stop at text when it converts nothing; value and end then stay untouched.
    if (stop == text || !Accepted(parsed)) return false;
    value = parsed;
    if (end) *end = stop;
    return true;
}

bool ScanNumber(std::FILE* file, double& value) { return ScanWith(file, "%lf", value); }
bool ScanNumber(std::FILE* file, float& value) { return ScanWith(file, "%f", value); }

bool LeadsWithNoFiniteNumber(const char* text) {
    char* stop = nullptr;
    const double parsed = std::strtod(text, &stop);
    return stop != text && !Accepted(parsed);
}
