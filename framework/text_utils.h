#pragma once

#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

// Longest file name the model accepts, and the longest piece KeepSubstring keeps.
inline constexpr std::size_t kMaxFileNameLength = 1200;
inline constexpr std::size_t kMaxTextPieceLength = 1199;

// Splits the text at any of the delimiter characters and appends the tokens
// to the list; returns the list's size afterwards. Runs of delimiters give no
// empty tokens; a part opened by a double quote (when '"' is no delimiter)
// runs to its closing quote and keeps quotes and backslashes, a quote after a
// single backslash does not close it. With keepEmptyLast a trailing delimiter
// (or an empty text) adds one empty token.
int Tokenize(std::string_view text, std::string_view delimiters, std::vector<std::string>& tokens,
             bool keepEmptyLast);

// Puts the directory in front of a path that begins neither with '/' nor
// with '~'. Nothing is inserted between them, so the directory carries its
// own '/'. An empty directory changes nothing. A result longer than 1200
// characters is a FATAL error (17).
void PrefixRelativePath(std::string_view directory, std::string& path, DiagnosticsLog& log);

// Offset of the first occurrence of the pattern; 0 both for a match at the
// start and for no match, which callers rely on.
int FindSubstring(std::string_view text, std::string_view pattern);

// Keeps the characters start .. start + length (length + 1 of them) and
// returns the text; a negative start or length leaves it unchanged. A piece
// of more than 1199 characters is a FATAL error (17).
std::string& KeepSubstring(std::string& text, int start, int length, DiagnosticsLog& log);

// printf into a string of any length.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The shortest text that reads back as exactly this value, so that a message
// never shows two different numbers alike ("3973372", "0.1", "1e+300").
std::string ExactNumberText(double value);
