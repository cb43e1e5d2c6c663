#include "meteo/text_records.h"

#include <cctype>
#include <charconv>
#include <climits>

#include "framework/grid_files.h"

namespace {

void SkipWhiteSpace(const char*& p, const char* end) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
}

}  // namespace

bool ReadTextLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return any;
}

bool ReadRecordInteger(const char*& p, const char* end, std::int64_t& value) {
    SkipWhiteSpace(p, end);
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

bool ReadRecordNumber(const char*& p, const char* end, double& value) {
    const char* q = p;
    SkipWhiteSpace(q, end);
    const char* after = ParseNumber(q, end, value);
    if (!after) return false;
    p = after;
    return true;
}

bool ReadRecordWord(const char*& p, const char* end, std::string_view& word) {
    SkipWhiteSpace(p, end);
    if (p == end) return false;
    const char* first = p;
    while (p < end && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    word = std::string_view(first, static_cast<std::size_t>(p - first));
    return true;
}
