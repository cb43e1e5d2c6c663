/*
 * Tests the text helpers for table entries in the order an entry passes through them: collecting
 * the lines of a block from a file, finding the text behind a key, and turning that text into
 * numbers, words or item counts. The file tests also check what is left unread, because the next
 * entry is read from that position.
 */
#include "tables/table_entries.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "support/test_support.h"

using table_entries::KeyOccurrence;
using table_entries::ValueText;

namespace {

// unique_ptr does not call its deleter for a null pointer, so fclose gets no null even if fopen
// fails.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class CollectBlockTest : public testing::Test {
protected:
    std::FILE* Open(const std::string& content) {
        const auto path = dir / "entries.txt";
        testing_support::WriteFile(path, content);
        // The fixture keeps ownership; the returned pointer is valid until the next Open or the
        // end of the test.
        file.reset(std::fopen(path.string().c_str(), "r"));
        return file.get();
    }
    std::string Rest() {
        std::string rest;
        // The character is held as an int so that EOF stays distinct from every byte value.
        for (int c = std::getc(file.get()); c != EOF; c = std::getc(file.get())) rest.push_back(static_cast<char>(c));
        return rest;
    }

    testing_support::TempDir dir;
    // Declared after the directory and therefore destroyed first, so the file is closed before the
    // directory object goes away.
    std::unique_ptr<std::FILE, FileCloser> file;
};

TEST_F(CollectBlockTest, AppendsLinesUpToTheOneWithTheClosingBrace) {
    // The closing line is taken whole, including the text behind the brace, so " tail" cannot be
    // mistaken for the start of the next entry.
    std::FILE* f = Open("a = 1;\nb = 2; } tail\nnext entry\n");
    std::string text = "5 x {\n";
    EXPECT_TRUE(table_entries::CollectBlock(f, text));
    EXPECT_EQ(text, "5 x {\na = 1;\nb = 2; } tail\n");
    EXPECT_EQ(Rest(), "next entry\n");
}

TEST_F(CollectBlockTest, FirstLineThatClosesReadsNothing) {
    std::FILE* f = Open("next\n");
    std::string text = "5 x { a = 1; }\n";
    EXPECT_TRUE(table_entries::CollectBlock(f, text));
    EXPECT_EQ(text, "5 x { a = 1; }\n");
    EXPECT_EQ(Rest(), "next\n");
}

TEST_F(CollectBlockTest, LongLinesComeInPiecesAndTheRestOfTheClosingOneStays) {
    // The brace stands in the first piece of a long line; the rest of that
    // line is what the next read sees.
    const std::string longLine = "} " + std::string(1300, 'y') + "\n";
    // A piece holds at most 1199 characters: the 1500 x arrive as 1199 and 301. The closing line
    // has 1303 characters with its line end, so 104 of them stay in the file.
    std::FILE* f = Open(std::string(1500, 'x') + "\n" + longLine);
    std::string text = "{\n";
    EXPECT_TRUE(table_entries::CollectBlock(f, text));
    EXPECT_EQ(text, "{\n" + std::string(1199, 'x') + std::string(301, 'x') + "\n" + longLine.substr(0, 1199));
    EXPECT_EQ(Rest(), longLine.substr(1199));
}

TEST_F(CollectBlockTest, FileEndingBeforeTheBraceFails) {
    std::FILE* f = Open("a = 1;\nb = 2;");
    std::string text = "{\n";
    EXPECT_FALSE(table_entries::CollectBlock(f, text));
    // On failure the text keeps all that was read, including a last line without a line end, so a
    // caller can quote it.
    EXPECT_EQ(text, "{\na = 1;\nb = 2;");
}

TEST(TableEntries, FromFirstBrace) {
    EXPECT_EQ(table_entries::FromFirstBrace("7 a{b{c"), "{b{c");
    EXPECT_EQ(table_entries::FromFirstBrace("no brace"), "");
}

TEST(TableEntries, ValueText) {
    // A value runs from behind the "=" to the next ";" or, without one, to the end of the text.
    // That is why the last occurrence gives "3}" with the brace.
    const std::string_view text = "{ xkey = 1; key = 2 ;\n key=3}";
    // A plain substring: the key inside a longer word counts.
    EXPECT_EQ(ValueText(text, "key"), " 1");
    EXPECT_EQ(ValueText(text, "key", KeyOccurrence::Last), "3}");
    EXPECT_EQ(ValueText(text, "missing"), std::nullopt);
    // The first "=" after the key, wherever it stands.
    EXPECT_EQ(ValueText("{ a; b = 4; }", "a"), " 4");
    EXPECT_EQ(ValueText("{ a = 1; b }", "b"), std::nullopt);
    // An empty value is still a value, here one blank, and differs from nullopt for a missing key
    // or "=".
    EXPECT_EQ(ValueText("{ a = ; }", "a"), " ");
}

TEST(TableEntries, LeadingNumbersAndIntegers) {
    struct Case {
        const char* text;
        double number;
        int integer;
    };
    // The integer reading stops at the first character that cannot belong to an integer: "-3e2"
    // gives -3, while as a number it is -300. Text without a leading number gives 0, so it looks
    // the same as a real 0, and a value too large becomes INT_MAX.
    const Case cases[] = {
        {" 2.75 rest", 2.75, 2}, {"\n -3e2;", -300, -3}, {"12abc", 12, 12}, {"abc", 0, 0},
        {"", 0, 0},              {" .5", 0.5, 0},        {"99999999999", 99999999999.0, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table_entries::LeadingNumber(c.text), c.number) << c.text;
        EXPECT_EQ(table_entries::LeadingInteger(c.text), c.integer) << c.text;
    }
}

TEST(TableEntries, CountListItems) {
    EXPECT_EQ(table_entries::CountListItems(" 1 100\t200, 366 "), 4);
    // Separators in a row count as one, so ",," adds no empty item, and ";" separates as well.
    EXPECT_EQ(table_entries::CountListItems(" 1,,2;3 "), 3);
    EXPECT_EQ(table_entries::CountListItems("  "), 0);
    // A line end separates nothing.
    EXPECT_EQ(table_entries::CountListItems("1\n2 3"), 2);
}

TEST(TableEntries, ValueScannerReadsAsScanfDoes) {
    table_entries::ValueScanner scanner(" 12 name\t0.5\n7.9 3.0 x");
    int code = 0;
    std::string word;
    double value = 0;
    ASSERT_TRUE(scanner.Next(code));
    EXPECT_EQ(code, 12);
    ASSERT_TRUE(scanner.NextWord(word));
    EXPECT_EQ(word, "name");
    ASSERT_TRUE(scanner.Next(value));
    EXPECT_EQ(value, 0.5);
    // A number with a fractional part is no integer and stays to be read as
    // a number; a zero fraction belongs to the integer.
    EXPECT_FALSE(scanner.Next(code));
    ASSERT_TRUE(scanner.Next(value));
    EXPECT_EQ(value, 7.9);
    ASSERT_TRUE(scanner.Next(code));
    EXPECT_EQ(code, 3);
    // A failed read keeps the position.
    EXPECT_FALSE(scanner.Next(value));
    ASSERT_TRUE(scanner.NextWord(word));
    EXPECT_EQ(word, "x");
    EXPECT_FALSE(scanner.NextWord(word));
}

}  // namespace
