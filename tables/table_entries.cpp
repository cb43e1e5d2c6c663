/*
 * Gathers the text of a table entry and cuts its values out. For a block, CollectBlock appends
 * lines up to the closing brace, FromFirstBrace drops what precedes the items, and ValueText
 * isolates one value for the Leading functions or CountListItems. One-line entries are walked by a
 * ValueScanner, which steps over a value only after reading it successfully. The C conversions
 * need a terminating zero, which a string_view does not promise, so the text is copied into a
 * string first.
 */
#include "tables/table_entries.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "framework/modelobject.h"
#include "framework/number_text.h"
#include "framework/text_utils.h"

namespace table_entries {

namespace {

constexpr auto npos = std::string_view::npos;

// Where long has 64 bits, 3000000000 fits it but not an int; it becomes 2147483647 instead of a
// wrapped number.
int ClampToInt(long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// strtol in base 10 on a zero-terminated text; false when no digits follow.
bool ParseInteger(const char* text, int& value, const char** end) {
    char* stop = nullptr;
    const long parsed = std::strtol(text, &stop, 10);
    // strtol returns 0 both for "0" and for no digits; only the unmoved stop pointer tells them
    // apart. The value stays untouched then.
    if (stop == text) return false;
    value = ClampToInt(parsed);
    if (end) *end = stop;
    return true;
}

}  // namespace

bool CollectBlock(std::FILE* file, std::string& text) {
    if (text.find('}') != std::string::npos) return true;
    std::string piece;
    while (control_file::ReadLinePiece(file, piece)) {
        text += piece;
        // Searching the new piece is enough, since the text before it is known to hold no "}".
        if (piece.find('}') != std::string::npos) return true;
    }
    return false;
}

std::string_view FromFirstBrace(std::string_view text) {
    const std::size_t brace = text.find('{');
    return brace == npos ? std::string_view() : text.substr(brace);
}

bool HasKey(std::string_view text, std::string_view key) { return text.find(key) != npos; }

std::optional<std::string_view> ValueText(std::string_view text, std::string_view key, KeyOccurrence occurrence) {
    const std::size_t at = occurrence == KeyOccurrence::First ? text.find(key) : text.rfind(key);
    if (at == npos) return std::nullopt;
    const std::size_t equals = text.find('=', at + key.size());
    if (equals == npos) return std::nullopt;
    const std::size_t begin = equals + 1;
    const std::size_t end = text.find(';', begin);
    // For the key "k" in "k = 1 2; m = 3;" this gives " 1 2", with the leading blank kept. The
    // view points into the caller's text and must not outlive it.
    return text.substr(begin, end == npos ? npos : end - begin);
}

double LeadingNumber(std::string_view text) {
    const std::string copy(text);
    double value = 0;
    return ParseNumber(copy.c_str(), value, nullptr) ? value : 0.0;
}

// The leading :: selects the global function. Without it the call would find this overload and
// recurse without end.
bool LeadsWithNoFiniteNumber(std::string_view text) { return ::LeadsWithNoFiniteNumber(std::string(text).c_str()); }

int LeadingInteger(std::string_view text) {
    const std::string copy(text);
    int value = 0;
    return ParseInteger(copy.c_str(), value, nullptr) ? value : 0;
}

int CountListItems(std::string_view text) {
    std::vector<std::string> items;
    return Tokenize(text, "\t ;,", items, false);
}

void ValueScanner::SkipSpace() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
}

bool ValueScanner::Next(int& value) {
    SkipSpace();
    // At the end of the text this points at the terminating zero, where no number is found and the
    // read fails.
    const char* start = text_.c_str() + position_;
    const char* end = nullptr;
    std::string fraction;
    int parsed = 0;
    // FractionAfterInteger gets the address of end, so that a zero fraction as in "2.0" can be
    // stepped over together with the integer. The caller's value is set after both tests have
    // passed.
    if (!ParseInteger(start, parsed, &end) || control_file::FractionAfterInteger(start, fraction, &end)) return false;
    value = parsed;
    position_ += static_cast<std::size_t>(end - start);
    return true;
}

bool ValueScanner::Next(long& value) {
    SkipSpace();
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    // No clamping is needed here: strtol itself limits its result to the long range.
    const long parsed = std::strtol(start, &end, 10);
    std::string fraction;
    const char* after = end;
    if (end == start || control_file::FractionAfterInteger(start, fraction, &after)) return false;
    value = parsed;
    position_ += static_cast<std::size_t>(after - start);
    return true;
}

bool ValueScanner::Next(double& value) {
    SkipSpace();
    const char* start = text_.c_str() + position_;
    const char* end = nullptr;
    if (!ParseNumber(start, value, &end)) return false;
    position_ += static_cast<std::size_t>(end - start);
    return true;
}

bool ValueScanner::NextWord(std::string& word) {
    SkipSpace();
    const std::size_t begin = position_;
    std::size_t end = begin;
    while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
    // White space has been skipped already, so an empty word means that the text is used up.
    if (end == begin) return false;
    word.assign(text_, begin, end - begin);
    position_ = end;
    return true;
}

}  // namespace table_entries
