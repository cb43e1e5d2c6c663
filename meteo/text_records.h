#pragma once

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/number_text.h"

// Reading the record lines of the station, regression and grid-list files.
// The readers are inline: the station files call them for every value.

// The next line without its line feed, whatever its length; a last line
// without a line feed counts. False at the end of the file.
bool ReadTextLine(std::FILE* file, std::string& line);

inline bool IsRecordSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline void SkipRecordSpace(const char*& p, const char* end) {
    while (p < end && IsRecordSpace(*p)) ++p;
}

// An integer as "%ld" takes it after white space; p moves past it. A value
// beyond the range saturates.
inline bool ReadRecordInteger(const char*& p, const char* end, std::int64_t& value) {
    SkipRecordSpace(p, end);
    const char* first = p < end && *p == '+' ? p + 1 : p;
    if (first != p && first < end && *first == '-') return false;
    std::int64_t parsed = 0;
    const auto [after, error] = std::from_chars(first, end, parsed);
    if (error == std::errc::invalid_argument) return false;
    if (error == std::errc::result_out_of_range) parsed = *first == '-' ? INT64_MIN : INT64_MAX;
    value = parsed;
    p = after;
    return true;
}

// A number as "%lf" takes it after white space; p stays when none starts there.
inline bool ReadRecordNumber(const char*& p, const char* end, double& value) {
    const char* q = p;
    SkipRecordSpace(q, end);
    const char* after = ParseNumber(q, end, value);
    if (!after) return false;
    p = after;
    return true;
}

// The next word after white space, p moved past it.
inline bool ReadRecordWord(const char*& p, const char* end, std::string_view& word) {
    SkipRecordSpace(p, end);
    if (p == end) return false;
    const char* first = p;
    while (p < end && !IsRecordSpace(*p)) ++p;
    word = std::string_view(first, static_cast<std::size_t>(p - first));
    return true;
}

// The same without the word.
inline bool SkipRecordWord(const char*& p, const char* end) {
    std::string_view word;
    return ReadRecordWord(p, end, word);
}
