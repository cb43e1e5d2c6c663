#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Entries of the table sections of the control file. An entry is either one
// line of white-space-separated values or a block of items (key, "=",
// values, ";") between "{" and "}". Keys are plain substrings of the entry
// text, so a key is also found inside a longer word.
namespace table_entries {

// Which occurrence of a key in the entry text gives its value.
enum class KeyOccurrence { First, Last };

// Appends line pieces (at most 1199 characters each, with their line ends)
// to the text until it holds "}"; the text itself is tested first. False
// when the file ends before.
bool CollectBlock(std::FILE* file, std::string& text);

// The text from its first "{" on; empty when it has none.
std::string_view FromFirstBrace(std::string_view text);

bool HasKey(std::string_view text, std::string_view key);

// The value text of a key: from the first "=" after the key's occurrence to
// the first ";" after that "=", or to the end of the text when no ";"
// follows. None when the key does not occur or no "=" follows it.
std::optional<std::string_view> ValueText(std::string_view text, std::string_view key,
                                          KeyOccurrence occurrence = KeyOccurrence::First);

// The leading number of a text as strtod reads it after white space; 0 when
// the text does not begin with one.
double LeadingNumber(std::string_view text);
// True when the text begins with "nan", an infinity or a number too large
// for a double: such a value is a fault of the entry, not a 0.
bool LeadsWithNoFiniteNumber(std::string_view text);
// The leading integer as atoi reads it (a decimal part is dropped), limited
// to the int range; 0 when there is none.
int LeadingInteger(std::string_view text);

// Number of non-empty items of a list value when tab, blank, ";" and ","
// all separate items. A line end separates nothing.
int CountListItems(std::string_view text);

// Reads white-space-separated values one after the other, as the scanf
// conversions "%d", "%lf" and "%s" do. A failed read leaves the position
// where it was.
class ValueScanner {
public:
    explicit ValueScanner(std::string_view text) : text_(text) {}

    // Integers out of the int range are limited to it; one with a
    // fractional part ("2.5", not "2.0") is not read.
    bool Next(int& value);
    // "%ld": the long range.
    bool Next(long& value);
    bool Next(double& value);
    // The next run of non-white-space characters.
    bool NextWord(std::string& word);

private:
    void SkipSpace();

    std::string text_;  // owned and zero-terminated for the C conversions
    std::size_t position_ = 0;
};

}  // namespace table_entries
