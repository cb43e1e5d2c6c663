/*
 * Checks the string helpers for splitting text, prefixing paths, finding and cutting pieces and
 * formatting. Several of them change the caller's string in place, so the cases look at that
 * string as well as at the return value. Those with a length limit log the offending text and
 * throw code 17, and the limit cases sit exactly on both sides of it.
 */
#include "framework/text_utils.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace {

using Tokens = std::vector<std::string>;

struct TokenizeCase {
    // Also becomes the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string text;
    std::string delimiters;
    bool keepEmptyLast;
    Tokens before;
    // The whole list after the call, including what was in it before; the return value is this
    // total and not the number of tokens added.
    Tokens after;
};

// googletest finds this through the type's namespace and then shows the case name in place of raw
// bytes.
void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << c.name; }

class TokenizeTable : public testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTable, Tokens) {
    const TokenizeCase& c = GetParam();
    Tokens tokens = c.before;
    EXPECT_EQ(Tokenize(c.text, c.delimiters, tokens, c.keepEmptyLast), static_cast<int>(c.after.size()));
    EXPECT_EQ(tokens, c.after);
}

// Quotes remain part of their token. In DoubleBackslashCloses the first backslash escapes the
// second, so the quote behind them closes. A quote listed as a delimiter loses its quoting role.
INSTANTIATE_TEST_SUITE_P(
    TextUtils, TokenizeTable,
    testing::Values(
        TokenizeCase{"RunsOfBlanks", "a b  c", " ", false, {}, {"a", "b", "c"}},
        TokenizeCase{"LeadingDelimiters", "  a\tb", " \t", false, {}, {"a", "b"}},
        TokenizeCase{"TrailingKept", "a,b,", ",", true, {}, {"a", "b", ""}},
        TokenizeCase{"TrailingDropped", "a,b,", ",", false, {}, {"a", "b"}},
        TokenizeCase{"OnlyDelimiterKept", ",", ",", true, {}, {"", ""}},
        TokenizeCase{"OnlyDelimiterDropped", ",", ",", false, {}, {}},
        TokenizeCase{"EmptyKept", "", ",", true, {}, {""}},
        TokenizeCase{"EmptyDropped", "", ",", false, {}, {}},
        TokenizeCase{"QuotedBlanks", "x \"a b\" y", " ", false, {}, {"x", "\"a b\"", "y"}},
        TokenizeCase{"EscapedQuoteStaysInside", R"("a \" b" c)", " ", false, {}, {R"("a \" b")", "c"}},
        TokenizeCase{"DoubleBackslashCloses", R"("a \\" b")", " ", false, {}, {R"("a \\")", "b\""}},
        TokenizeCase{"UnclosedQuoteTakesTheRest", "a \"b c", " ", false, {}, {"a", "\"b c"}},
        // The character right after a closing quote is passed over like a delimiter.
        TokenizeCase{"CharacterAfterQuoteSkipped", "\"ab\"c d", " ", false, {}, {"\"ab\"", "d"}},
        TokenizeCase{"QuoteAsDelimiter", "a\"b", "\"", false, {}, {"a", "b"}},
        TokenizeCase{"AppendsToTheList", "a b", " ", false, {"x"}, {"x", "a", "b"}}),
    [](const testing::TestParamInfo<TokenizeCase>& info) { return info.param.name; });

TEST(TextUtils, PrefixRelativePath) {
    LogCapture capture;
    // A leading / or ~ marks a path that is left alone. No separator is inserted, so the directory
    // has to bring its own slash.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/data/x.grd", "/data/x.grd"}, {"~/x.grd", "~/x.grd"}, {"x.grd", "out/x.grd"},
        {"data/x.grd", "out/data/x.grd"}, {"", "out/"}};
    for (const auto& [path, expected] : cases) {
        std::string p = path;
        PrefixRelativePath("out/", p, capture.log());
        EXPECT_EQ(p, expected) << path;
    }
    std::string p = "x.grd";
    PrefixRelativePath("", p, capture.log());
    EXPECT_EQ(p, "x.grd");
}

TEST(TextUtils, PrefixRelativePathLimit) {
    LogCapture capture;
    const std::string directory(600, 'd');
    std::string fits(600, 'f');
    PrefixRelativePath(directory, fits, capture.log());
    EXPECT_EQ(fits.size(), 1200u);
    std::string tooLong(601, 'f');
    EXPECT_EQ(ThrownCode([&] { PrefixRelativePath(directory, tooLong, capture.log()); }), 17);
    // The length is checked before the string is changed: 600 + 601 = 1201 throws and leaves the
    // name as it was.
    EXPECT_EQ(tooLong, std::string(601, 'f'));
    EXPECT_EQ(capture.Take(), "file name longer than 1200 characters: " + directory + tooLong + "\n");
}

// A result of 0 alone does not tell a hit at the start from a miss, so callers cannot use it as a
// found flag.
TEST(TextUtils, FindSubstringGivesZeroForStartAndMiss) {
    EXPECT_EQ(FindSubstring("abc", "a"), 0);
    EXPECT_EQ(FindSubstring("abc", "z"), 0);
    EXPECT_EQ(FindSubstring("abcbc", "bc"), 1);
    EXPECT_EQ(FindSubstring("[section]", "]"), 8);
}

// The length is the offset of the last character kept, so start 1 and length 2 keep three
// characters. Too long a piece is cut at the end of the text, and a negative argument leaves the
// text unchanged.
TEST(TextUtils, KeepSubstring) {
    LogCapture capture;
    struct Case {
        std::string text;
        int start;
        int length;
        std::string kept;
    };
    const std::vector<Case> cases{{"[abc]", 1, 2, "abc"},   {"[abc]", 0, 0, "["},    {"[abc]", 3, 10, "c]"},
                                  {"[abc]", -1, 2, "[abc]"}, {"[abc]", 1, -1, "[abc]"}, {"[abc]", 5, 0, ""}};
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(KeepSubstring(text, c.start, c.length, capture.log()), c.kept) << c.start << " " << c.length;
        EXPECT_EQ(text, c.kept);
    }
}

TEST(TextUtils, FormattedHoldsTheWholeTextOfAnyLength) {
    const std::string name(3000, 'g');
    // 2.25 is exact in binary, and the tie rounds to the even digit, giving 2.2.
    EXPECT_EQ(Formatted("%s_%.4lld|%4.1f", name.c_str(), 7LL, 2.25), name + "_0007| 2.2");
    EXPECT_EQ(Formatted("%s", ""), "");
}

TEST(TextUtils, KeepSubstringLimit) {
    LogCapture capture;
    std::string text(1300, 'x');
    // An offset of 1198 keeps 1199 characters, the most allowed; 1199 would keep 1200. The text
    // has 1300, so its end does not shorten either piece.
    EXPECT_EQ(KeepSubstring(text, 1, 1198, capture.log()).size(), 1199u);
    std::string longer(1300, 'x');
    EXPECT_EQ(ThrownCode([&] { KeepSubstring(longer, 1, 1199, capture.log()); }), 17);
    EXPECT_EQ(capture.Take(), "text piece longer than 1199 characters: " + std::string(1200, 'x') + "\n");
}

}  // namespace
