/*
 * Cuts, joins and formats strings for callers that pass in their own text and receive the result
 * in it or as a new string. The functions are independent of each other and keep no state between
 * calls. Length limits are enforced by logging a FATAL entry and then throwing the integer 17,
 * before the caller's string is touched.
 */
#include "framework/text_utils.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "framework/diagnostics_log.h"

namespace {

constexpr auto npos = std::string_view::npos;

// Position after the quote that closes the one at open, or npos when none does.
std::size_t AfterClosingQuote(std::string_view text, std::size_t open) {
    for (std::size_t q = text.find('"', open + 1); q != npos; q = text.find('"', q + 1)) {
        // Looking two characters back stays inside the text: text[q - 1] can be a backslash only
        // after the opening quote, so q - 2 is at least open. In "a\"b" the middle quote is passed
        // over and the last one closes.
        const bool escaped = text[q - 1] == '\\' && text[q - 2] != '\\';
        if (!escaped) return q + 1;
    }
    return npos;
}

}  // namespace

int Tokenize(std::string_view text, std::string_view delimiters, std::vector<std::string>& tokens,
             bool keepEmptyLast) {
    const std::size_t n = text.size();
    std::size_t pos = text.find_first_not_of(delimiters);
    if (pos == npos) {
        if (!keepEmptyLast) return static_cast<int>(tokens.size());
        // Only delimiters, or nothing at all, is left here. For "," pos becomes 0, so the loop
        // adds one empty token and the check after it another; for an empty text pos stays npos,
        // the loop is skipped and one empty token results.
        pos = text.find_first_of(delimiters);
    }
    const bool quotesGroup = delimiters.find('"') == npos;
    while (pos < n) {
        std::size_t end;
        if (text[pos] == '"' && quotesGroup) {
            end = AfterClosingQuote(text, pos);
        } else {
            end = text.find_first_of(delimiters, pos);
        }
        // An unclosed quote or a last token without a delimiter runs to the end of the text.
        if (end == npos || end > n) end = n;
        tokens.emplace_back(text.substr(pos, end - pos));
        // The character at end is passed over even when it is no delimiter.
        pos = end + 1 < n ? text.find_first_not_of(delimiters, end + 1) : npos;
        if (pos == npos) pos = n;
    }
    if (keepEmptyLast && (n == 0 || delimiters.find(text[n - 1]) != npos)) tokens.emplace_back();
    return static_cast<int>(tokens.size());
}

void PrefixRelativePath(std::string_view directory, std::string& path, DiagnosticsLog& log) {
    if (directory.empty() || path.starts_with('/') || path.starts_with('~')) return;
    std::string combined(directory);
    combined += path;
    // The check runs on a separate string, so path still holds its old value when this throws.
    if (combined.size() > kMaxFileNameLength) {
        log << "FATAL: file name longer than 1200 characters: " << combined << "[end-entry]";
        throw 17;
    }
    path = std::move(combined);
}

int FindSubstring(std::string_view text, std::string_view pattern) {
    const std::size_t offset = text.find(pattern);
    return offset == npos ? 0 : static_cast<int>(offset);
}

std::string& KeepSubstring(std::string& text, int start, int length, DiagnosticsLog& log) {
    if (start < 0 || length < 0) return text;
    const auto first = static_cast<std::size_t>(start);
    if (first >= text.size()) {
        text.clear();
        return text;
    }
    // One is added after the widening to size_t, so the largest int cannot overflow. For "abcdef"
    // with start 2 and length 2 the count is min(3, 4) = 3, which keeps "cde".
    const std::size_t count = std::min(static_cast<std::size_t>(length) + 1, text.size() - first);
    if (count > kMaxTextPieceLength) {
        log << "FATAL: text piece longer than 1199 characters: " << text.substr(first, count) << "[end-entry]";
        throw 17;
    }
    text = text.substr(first, count);
    return text;
}

std::string ExactNumberText(double value) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

std::string Formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // This pass only measures. It works on a copy because vsnprintf uses up its argument list and
    // the writing pass needs a fresh one; a negative length, meaning a format error, ends in an
    // empty string.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}
