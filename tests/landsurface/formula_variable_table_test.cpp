/*
 * Pins down the variable table and the error messages that belong to the formula parser. The table
 * tests show that names match in any case and at full length, and that entries fill the indices
 * from 0 without gaps, even after a removal. The error tests fix the text of each listed code and
 * how a detail is appended and cut.
 */
#include "landsurface/formula_variable_table.h"

#include <gtest/gtest.h>

#include <string>

#include "landsurface/formula_error.h"

namespace {

// Walks up from index 0 until GetByIndex refuses, which gives the number of entries only because
// the table keeps its indices without gaps.
int Count(const FormulaVariableTable& table) {
    int count = 0;
    double value;
    while (table.GetByIndex(count, value)) ++count;
    return count;
}

TEST(FormulaVariableTable, SetOfTheSameNameInOtherCaseOverwritesTheEntry) {
    FormulaVariableTable table;
    table.Set("A", 1.0);
    EXPECT_TRUE(table.Set("a", 2.0));
    EXPECT_EQ(Count(table), 1);
    double value = 0.0;
    ASSERT_TRUE(table.Get("A", value));
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(table.IndexOf("a"), 0);
    EXPECT_TRUE(table.Exists("A"));
    EXPECT_FALSE(table.Exists("AA"));
}

// An index is therefore valid only until the next Remove: "third" moves from 2 to 0, while
// "second" stays at 1. Code that removes during a walk by index must look at the same index again.
TEST(FormulaVariableTable, RemoveMovesTheLastEntryIntoTheGap) {
    FormulaVariableTable table;
    table.Set("first", 1.0);
    table.Set("second", 2.0);
    table.Set("third", 3.0);
    EXPECT_TRUE(table.Remove("FIRST"));
    EXPECT_EQ(Count(table), 2);
    EXPECT_EQ(table.IndexOf("third"), 0);
    EXPECT_EQ(table.IndexOf("second"), 1);
    EXPECT_EQ(table.IndexOf("first"), -1);
    double value = 0.0;
    ASSERT_TRUE(table.GetByIndex(0, value));
    EXPECT_EQ(value, 3.0);
    // The last entry itself.
    EXPECT_TRUE(table.Remove("second"));
    EXPECT_EQ(Count(table), 1);
    EXPECT_FALSE(table.Remove("second"));
    EXPECT_EQ(Count(table), 1);
}

TEST(FormulaVariableTable, MissingNamesAndIndicesLeaveTheOutputAlone) {
    FormulaVariableTable table;
    table.Set("x", 1.0);
    // A marker that no entry holds, so any write by the three failing calls would show.
    double value = 42.0;
    EXPECT_FALSE(table.Get("y", value));
    EXPECT_FALSE(table.GetByIndex(-1, value));
    EXPECT_FALSE(table.GetByIndex(1, value));
    EXPECT_EQ(value, 42.0);
    EXPECT_EQ(table.IndexOf("y"), -1);
}

TEST(FormulaVariableTable, ClearEmptiesTheTableForReuse) {
    FormulaVariableTable table;
    table.Set("x", 1.0);
    table.Set("y", 2.0);
    table.Clear();
    EXPECT_EQ(Count(table), 0);
    EXPECT_FALSE(table.Exists("x"));
    // Before Clear this name had index 1; numbering starts again at 0.
    table.Set("y", 3.0);
    EXPECT_EQ(table.IndexOf("y"), 0);
}

TEST(FormulaVariableTable, LongNamesAreKeptWhole) {
    FormulaVariableTable table;
    const std::string name29(29, 'N');
    const std::string name30 = name29 + "O";
    const std::string name100 = name30 + std::string(70, 'P');
    table.Set(name29, 29.0);
    table.Set(name30, 30.0);
    table.Set(name100, 100.0);
    table.Set(name100 + "Q", 101.0);
    // As long as name100 and different only in its last character, while the name before it only
    // adds one. Five entries therefore prove that neither the length nor the end of a name is
    // ignored.
    table.Set(name100.substr(0, 99) + "Q", 99.0);
    EXPECT_EQ(Count(table), 5);
    double value = 0.0;
    ASSERT_TRUE(table.Get(name29, value));
    EXPECT_EQ(value, 29.0);
    ASSERT_TRUE(table.Get(name30, value));
    EXPECT_EQ(value, 30.0);
    ASSERT_TRUE(table.Get(name100, value));
    EXPECT_EQ(value, 100.0);
    EXPECT_FALSE(table.Exists(name100.substr(0, 31)));
}

// Texts that end in a space expect a detail behind them. The last two rows show that codes outside
// the list fall back to the text of 104.
TEST(FormulaError, MessageTextsOfEveryCode) {
    const std::pair<int, const char*> texts[] = {
        {1, "Syntax error in part: "},
        {2, "Syntax error"},
        {3, "Parentesis ) missing"},
        {4, "Empty expression"},
        {5, "Unexpected part: "},
        {6, "Unexpected end of expression"},
        {7, "Value expected"},
        {101, "Unknown operator "},
        {102, "Unknown function "},
        {103, "Unknown variable "},
        {104, "Unknown error"},
        {200, "Too long expression, maximum number of characters exceeded"},
        {300, "Defining variable failed"},
        {400, "Integer value expected in function "},
        {401, "Division by zero in operator "},
        {0, "Unknown error"},
        {402, "Unknown error"},
    };
    for (const auto& [code, text] : texts) EXPECT_STREQ(Error::GetMessageText(code), text) << code;
}

TEST(FormulaError, DetailsFollowTheTextLiterallyAndTheMessageIsCutAt255) {
    // The %s must come out unchanged, which shows that the detail is never used as a format
    // string.
    const Error text(3, 103, "a%sb");
    EXPECT_EQ(text.Message(), "Unknown variable a%sb");
    EXPECT_EQ(text.Column(), 3);
    EXPECT_EQ(text.Code(), 103);
    EXPECT_EQ(Error(-1, 104, 17).Message(), "Unknown error17");
    // Numbers are written with six significant digits, so the seventh decimal rounds the sixth up.
    EXPECT_EQ(Error(1, 5, 0.1234567).Message(), "Unexpected part: 0.123457");
    EXPECT_EQ(Error(1, 5, 1e20).Message(), "Unexpected part: 1e+20");
    EXPECT_EQ(Error(1, 4).Message(), "Empty expression");

    const std::string detail(300, 'x');
    const Error cut(1, 1, detail);
    // The text of code 1 takes 22 characters, which leaves 233 of the 300 for the detail. The next
    // two lines test the limit itself: 22 + 233 = 255 just fits, and 22 + 232 = 254 stays one
    // below.
    EXPECT_EQ(cut.Message(), "Syntax error in part: " + detail.substr(0, 255 - 22));
    EXPECT_EQ(Error(1, 1, detail.substr(0, 233)).Message().size(), 255u);
    EXPECT_EQ(Error(1, 1, detail.substr(0, 232)).Message().size(), 254u);
}

}  // namespace
