/*
 * Reads a routing description with a cursor that moves forward through the text. A successful read
 * leaves position behind what it took, so callers ask for entries in the order in which the text
 * holds them. A failed search leaves the cursor where it was, while a failed number read may still
 * have skipped the white space before it.
 */
#include "framework/modelobject.h"
#include "framework/number_text.h"
#include "routing/description_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

int CountPatternOccurrences(std::string_view text, std::string_view pattern) {
    // An empty pattern matches at every index and would count text.size() + 1 times.
    if (pattern.empty()) return 0;
    int count = 0;
    // The pattern "aa" is found three times in "aaaa".
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++count;
    return count;
}

bool DescriptionText::SkipPast(std::string_view keyword) {
    const std::size_t at = text_.find(keyword, position);
    if (at == std::string::npos) return false;
    position = at + keyword.size();
    return true;
}

void DescriptionText::SkipBlanks() {
    while (position < text_.size() && std::isspace(static_cast<unsigned char>(text_[position]))) ++position;
}

bool DescriptionText::ReadAdjacentInt(int& value) {
    if (position >= text_.size()) return false;
    const char* start = text_.c_str() + position;
    // strtol skips leading white space by itself, so without this test the number would not have
    // to be adjacent.
    if (std::isspace(static_cast<unsigned char>(*start))) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(start, &end, 10);
    // A number beyond the int range is no int either, nor one with a fractional part ("2.5"; "2.0" is one).
    std::string fraction;
    const char* after = end;
    if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX ||
        control_file::FractionAfterInteger(start, fraction, &after)) {
        return false;
    }
    // Both change only on success, so a rejected number is still there for another kind of read.
    value = static_cast<int>(parsed);
    position += static_cast<std::size_t>(after - start);
    return true;
}

bool DescriptionText::ReadInt(int& value) {
    SkipBlanks();
    return ReadAdjacentInt(value);
}

bool DescriptionText::ReadNumber(double& value) {
    SkipBlanks();
    if (position >= text_.size()) return false;
    const char* start = text_.c_str() + position;
    const char* end = nullptr;
    if (!ParseNumber(start, value, &end)) return false;
    position += static_cast<std::size_t>(end - start);
    return true;
}

// When no number follows the "=", the position stays behind that sign.
bool DescriptionText::ReadValue(double& value) { return SkipPast("=") && ReadNumber(value); }

bool DescriptionText::ReadWord(std::string& word) {
    SkipBlanks();
    word.clear();
    while (position < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position]))) {
        word.push_back(text_[position++]);
    }
    return !word.empty();
}

bool DescriptionText::Consume(char c) {
    if (position >= text_.size() || text_[position] != c) return false;
    ++position;
    return true;
}
