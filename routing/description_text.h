#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Occurrences of the pattern in the text; each search starts one character
// after the previous match, so overlapping matches count.
int CountPatternOccurrences(std::string_view text, std::string_view pattern);

// The joined lines of one routing description, read as a stream: keywords
// are plain substrings, and a value is the number behind the next "=".
class DescriptionText {
public:
    explicit DescriptionText(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    // Moves behind the next occurrence of the keyword; false when there is none.
    bool SkipPast(std::string_view keyword);
    // An int at the position (white space first); false when none stands there.
    bool ReadInt(int& value);
    // A number at the position (white space first).
    bool ReadNumber(double& value);
    // The number behind the next "=".
    bool ReadValue(double& value);
    // A word at the position (white space first, up to white space).
    bool ReadWord(std::string& word);
    // The next character when it is the given one; it is then consumed.
    bool Consume(char c);
    // An int directly at the position, without white space before it.
    bool ReadAdjacentInt(int& value);

    std::size_t position = 0;

private:
    void SkipBlanks();
    std::string text_;
};
