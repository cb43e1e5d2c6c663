/*
 * Feeds formula texts to FormulaParser::Evaluate and compares the whole answer string, so the
 * wording, the number format and the reported column are all under test. The case table runs each
 * case as a short session on a fresh parser, where variables and Ans carry over from step to step.
 * Other tests pass in a FormulaVariableTable of their own and look at it from outside, to see what
 * the parser reads from it and writes back. The last test sends random texts and checks the form
 * of each answer and its agreement with the stored Ans.
 */
#include "landsurface/formula_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Step {
    std::string input;
    std::string answer;
};

// The steps of a case run one after the other on one parser with its own table.
struct AnswerCase {
    // Ends up in the gtest name of the case, so it must be unique in the table and hold only
    // letters, digits or underscores.
    std::string name;
    std::vector<Step> steps;
};

// Each of the three names is a prefix of the next, with 29, 30 and 100 characters. A table that
// kept only the first 29 would merge them into one variable, and the last assignment would win for
// all.
const std::string kName29(29, 'v');
const std::string kName30 = kName29 + "w";
const std::string kName100 = kName30 + std::string(70, 'x');
// The column belongs to the constant because it does not depend on the input: 256 and 1000
// characters both report 256.
const std::string kTooLong = "Error: Too long expression, maximum number of characters exceeded (col 256)";
// The column is left to the cases because it varies: the function form reports the place after the
// closing parenthesis, the ! form reports -1.
const std::string kIntegerExpected = "Error: Integer value expected in function factorial";

const std::vector<AnswerCase> kAnswerCases = {
    {"EmptyText", {{"", "Error: Empty expression (col 1)"}, {"   ", "Error: Empty expression (col 4)"}}},
    {"SyntaxFaults",
     {{"2 3", "Error: Unexpected part: 3 (col 3)"},
      {"1 +", "Error: Unexpected end of expression (col 4)"},
      {"1 +  ", "Error: Unexpected end of expression (col 6)"},
      {"1 + *", "Error: Value expected (col 5)"},
      {"(1", "Error: Parentesis ) missing (col 3)"},
      {"2 == 2", "Error: Unknown operator == (col 3)"},
      {"1)", "Error: Unknown operator ) (col 2)"},
      {"2 # 3", "Error: Syntax error in part: # 3 (col 3)"},
      {"+3", "Error: Value expected (col 1)"},
      {"()", "Error: Value expected (col 2)"}}},
    {"Precedence",
     {{"1 + 2 & 3", "Ans = 3"},
      {"1 < 2 = 1", "Ans = 1"},
      {"2 ^ 3 ^ 2", "Ans = 64"},
      {"-2 ^ 2", "Ans = 4"},
      {"-3!", "Ans = -3"},
      {"2 ^ -1", "Ans = 0.5"},
      {"1 + 2 * 3 ^ 2", "Ans = 19"},
      {"6 - 2 - 1", "Ans = 3"},
      {"1 - -2", "Ans = 3"}}},
    {"IntegerOperators",
     {{"7 % 3", "Ans = 1"},
      {"-7 % 3", "Ans = -1"},
      {"5 || 3", "Ans = 6"},
      {"1 << 33", "Ans = 2"},
      {"6 & 3 | 8", "Ans = 10"},
      {"7.9 % 2.9", "Ans = 1"}}},
    {"Comparisons",
     {{"1 <> 2", "Ans = 1"},
      {"2 <= 2", "Ans = 1"},
      {"2 >= 3", "Ans = 0"},
      {"(0/0) = (0/0)", "Ans = 0"},
      {"(0/0) <> (0/0)", "Ans = 1"},
      {"(0/0) < 1", "Ans = 0"}}},
    {"Factorials",
     {{"3!", "Ans = 6"},
      {"0!", "Ans = 1"},
      {"1!", "Ans = 1"},
      {"3! !", "Ans = 720"},
      {"3!!", "Error: Unknown operator !! (col 2)"},
      {"2.5!", kIntegerExpected + " (col -1)"},
      {"FACTORIAL(2.5)", kIntegerExpected + " (col 15)"},
      {"factorial (2.5) + 1", kIntegerExpected + " (col 17)"},
      {"FACTORIAL(4)", "Ans = 24"}}},
    {"MinusNeverJoinsAnOperatorRun",
     {{"2*+3", "Error: Unknown operator *+ (col 2)"},
      {"2*-3", "Ans = -6"},
      {"2 <-1", "Ans = 0"},
      {"2 >-1", "Ans = 1"},
      {"2-*3", "Error: Value expected (col 3)"}}},
    {"SecondMinusIsNoValue",
     {{"--2", "Error: Value expected (col 2)"}, {"1 - - - 2", "Error: Value expected (col 7)"}}},
    {"FunctionArgumentIsAnAtom",
     {{"EXP(0)+1", "Ans = 2"},
      {"-SIN(PI/2)^2", "Ans = 1"},
      {"SIN(0)!", "Ans = 1"},
      {"-FACTORIAL(3)", "Ans = -6"},
      {"LOG10 (1000) * 2", "Ans = 6"},
      {"SIGN(-3) + SIGN(0) + SIGN(0/0)", "Ans = -1"},
      {"sqrt(4)(1)", "Error: Unknown operator ( (col 8)"}}},
    {"UnknownNames",
     {{"foo(1) + 2", "Error: Unknown function foo (col 8)"},
      {"sin 1", "Error: Unknown variable sin (col 1)"},
      {"2 * Q", "Error: Unknown variable Q (col 5)"}}},
    {"Numbers",
     {{"1.2.3", "Ans = 1.2"},
      {"2E3", "Ans = 2000"},
      {"1e-2", "Ans = 0.01"},
      {"2e", "Ans = 2"},
      {"2ex", "Error: Unexpected part: x (col 3)"},
      {".", "Ans = 0"},
      {"1e999", "Ans = inf"},
      {"1e-999", "Ans = 0"}}},
    {"NamesIgnoreCase",
     {{"x = 2", "Ans = 2"},
      {"X * 3", "Ans = 6"},
      {"abc = 4", "Ans = 4"},
      {"ABC + aBc", "Ans = 8"},
      {"SQRT(4) + sqrt(9) + Sqrt (16)", "Ans = 9"}}},
    {"ConstantsInAnyCase", {{"euler", "Ans = 2.71828"}, {"Pi", "Ans = 3.14159"}}},
    {"AnsChangesOnlyOnSuccess",
     {{"Ans", "Error: Unknown variable Ans (col 1)"},
      {"sin(PI/2)", "Ans = 1"},
      {"Ans + 1", "Ans = 2"},
      {"1 +", "Error: Unexpected end of expression (col 4)"},
      {"Ans", "Ans = 2"}}},
    {"AssignmentOfAComparison",
     {{"Y = 3", "Ans = 3"},
      {"X = Y = 3", "Ans = 1"},
      {"Y = 4", "Ans = 4"},
      {"X = Y = 3", "Ans = 0"},
      {"X", "Ans = 0"}}},
    {"AssignmentFailsWithItsValue",
     {{"X = Y = 3", "Error: Unknown variable Y (col 5)"}, {"X", "Error: Unknown variable X (col 1)"}}},
    {"AssignmentBeforeAFaultStays",
     {{"X = 2 3", "Error: Unexpected part: 3 (col 7)"},
      {"X", "Ans = 2"},
      {"Z = 1 +", "Error: Unexpected end of expression (col 8)"},
      {"Z", "Error: Unknown variable Z (col 1)"}}},
    {"AssignmentOnlyAtTheStart",
     {{"x = 1", "Ans = 1"},
      {"(x = 5)", "Ans = 0"},
      {"x + 1 = 2", "Ans = 1"},
      {"x", "Ans = 1"},
      {"x == 1", "Error: Unknown operator == (col 3)"},
      {"y #", "Error: Syntax error in part: # (col 3)"}}},
    {"ModuloByZero",
     {{"7 % 0", "Error: Division by zero in operator % (col 3)"},
      {"1 + 7 %0.9", "Error: Division by zero in operator % (col 7)"},
      {"-2147483648 % -1", "Ans = 0"},
      {"5 % -1", "Ans = 0"}}},
    {"ConversionsOutOfRange",
     {{"3000000000 % 1000", "Ans = -648"},
      {"-3000000000 % 1000", "Ans = -648"},
      {"(0/0) % 1000", "Ans = -648"},
      {"(1/0) % 1000", "Ans = -648"},
      {"2147483647.9 % 1000", "Ans = 647"},
      {"-2147483648.9 % 1000", "Ans = -648"},
      {"2147483648 | 0", "Ans = -2.14748e+09"},
      {"1e300 & -1", "Ans = -2.14748e+09"}}},
    {"Shifts",
     {{"1 << 32", "Ans = 1"},
      {"1 << -1", "Ans = -2.14748e+09"},
      {"1073741824 << 2", "Ans = 0"},
      {"-8 >> 1", "Ans = -4"},
      {"-1 >> 40", "Ans = -1"},
      {"5 >> 33", "Ans = 2"}}},
    {"LargeFactorials",
     {{"170!", "Ans = 7.25742e+306"},
      {"171!", "Ans = inf"},
      {"2147483647!", "Ans = inf"},
      {"FACTORIAL(-2147483648)", "Ans = -2.14748e+09"},
      {"FACTORIAL(1e10)", kIntegerExpected + " (col 16)"},
      {"(0/0)!", kIntegerExpected + " (col -1)"}}},
    {"ExpressionLength",
     {{std::string(252, ' ') + "1+2", "Ans = 3"},
      {std::string(253, ' ') + "1+2", kTooLong},
      {std::string(1000, '1'), kTooLong}}},
    {"AnswerCutAt254",
     {{std::string(222, 'q'), "Error: Unknown variable " + std::string(222, 'q') + " (col 1)"},
      {std::string(223, 'q'), "Error: Unknown variable " + std::string(223, 'q') + " (col 1"},
      {"#" + std::string(254, 'a'), "Error: Syntax error in part: #" + std::string(224, 'a')}}},
    {"TextEndsAtNul",
     {{std::string("1+1\0+5", 6), "Ans = 2"}, {std::string("\0" "1", 2), "Error: Empty expression (col 1)"}}},
    {"LongNamesKeptWhole",
     {{kName29 + " = 29", "Ans = 29"},
      {kName30 + " = 30", "Ans = 30"},
      {kName100 + " = 100", "Ans = 100"},
      {kName30 + "y = 31", "Ans = 31"},
      {kName29, "Ans = 29"},
      {kName30, "Ans = 30"},
      {kName100, "Ans = 100"},
      {kName100.substr(0, 99), "Error: Unknown variable " + kName100.substr(0, 99) + " (col 1)"}}},
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const AnswerCase& answerCase, std::ostream* out) { *out << answerCase.name; }

class FormulaAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(FormulaAnswers, AnswerTextsAndColumns) {
    // Nothing carries over between cases, but inside a case the order of the steps counts: "X * 3"
    // gives 6 only because "x = 2" ran before it.
    FormulaParser parser;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.input);
        // EXPECT lets the remaining steps run after a mismatch. They may then fail as a
        // consequence, so look at the first reported step.
        EXPECT_EQ(parser.Evaluate(step.input), step.answer);
    }
}

// Without the name function gtest would number the cases by position, and inserting one would
// rename those behind it.
INSTANTIATE_TEST_SUITE_P(FormulaParser, FormulaAnswers, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(FormulaParser, ReadsTheCallersTableAsItIsAtEachCall) {
    FormulaVariableTable table;
    FormulaParser parser(&table);
    // Set after the parser was built, and still found below: the parser works on the caller's
    // table, not on a copy taken at construction.
    table.Set("y", 1.0);
    EXPECT_EQ(parser.Evaluate("y + 1"), "Ans = 2");
    table.Remove("y");
    EXPECT_EQ(parser.Evaluate("y + 1"), "Error: Unknown variable y (col 1)");
    table.Set("Y", 5.0);
    EXPECT_EQ(parser.Evaluate("y + 1"), "Ans = 6");
    double ans = 0.0;
    // A successful evaluation also stores its result, here 5 + 1, under Ans in the caller's table.
    ASSERT_TRUE(table.Get("ans", ans));
    EXPECT_EQ(ans, 6.0);
}

TEST(FormulaParser, ConstantsComeBeforeTheTable) {
    FormulaVariableTable table;
    FormulaParser parser(&table);
    table.Set("pi", 10.0);
    EXPECT_EQ(parser.Evaluate("PI"), "Ans = 3.14159");
    // Assigning to a constant's name succeeds and stores the 4, but a formula that reads the name
    // still gets the constant. Only direct access to the table shows the stored value.
    EXPECT_EQ(parser.Evaluate("Euler = 4"), "Ans = 4");
    double stored = 0.0;
    ASSERT_TRUE(table.Get("EULER", stored));
    EXPECT_EQ(stored, 4.0);
    EXPECT_EQ(parser.Evaluate("EULER"), "Ans = 2.71828");
}

TEST(FormulaParser, SiltingUpFormulaWritesItsResultIntoTheTable) {
    FormulaVariableTable table;
    FormulaParser parser(&table);
    const double X = 65.0, Y = 10.0, Z = 0.01, Q = 123.4, R = 60.0;
    table.Set("X", X);
    table.Set("Y", Y);
    table.Set("Z", Z);
    table.Set("Q", Q);
    table.Set("R", R);
    // Tests the prefix only, since the answer text carries just six significant digits; the full
    // value is compared through the table below.
    EXPECT_EQ(parser.Evaluate("V=(Y+(X-Y)*EXP(-Z*Q))*R/60").rfind("Ans = ", 0), 0u);
    double v = 0.0;
    ASSERT_TRUE(table.Get("V", v));
    // An exact comparison, so this expression must keep the same order of operations as the
    // formula text. Regrouping either one could change the last bit of the result, about 26.01.
    EXPECT_EQ(v, (Y + (X - Y) * std::exp(-Z * Q)) * R / 60);
    table.Clear();
    // Y is the first name whose value is needed, at column 4 of the text. V is only a target, so
    // its absence is no fault, and the failed right side leaves it undefined.
    EXPECT_EQ(parser.Evaluate("V=(Y+(X-Y)*EXP(-Z*Q))*R/60"), "Error: Unknown variable Y (col 4)");
    EXPECT_FALSE(table.Exists("V"));
}

// Every text gives one of the two answer forms within the length limit; a value
// answer shows the "Ans" that the table now holds, as "%g" writes it.
void ExpectWellFormedAnswer(FormulaParser& parser, const FormulaVariableTable& table, const std::string& text) {
    const std::string& answer = parser.Evaluate(text);
    // Long answers are cut, not refused: in AnswerCutAt254 the 24 characters before the name, a
    // name of 222 and the 8 of " (col 1)" fill 254 exactly, and one more letter costs the closing
    // parenthesis. A failing ASSERT leaves only this helper, so the caller goes on with its next
    // text.
    ASSERT_LE(answer.size(), FormulaParser::kMaxAnswerLength) << text;
    if (answer.rfind("Error: ", 0) == 0) return;
    double ans = 0.0;
    ASSERT_TRUE(table.Get("Ans", ans)) << text;
    char expected[64];
    std::snprintf(expected, sizeof expected, "Ans = %g", ans);
    ASSERT_EQ(answer, expected) << text;
}

TEST(FormulaParser, RandomTextsNeverBreakTheParser) {
    // The fixed seed, and plain % instead of a standard distribution, give the same texts with
    // every standard library, so a failure can be repeated.
    std::mt19937 random(20240611u);
    FormulaVariableTable table;
    table.Set("a", 1.5);
    // The table lives through all the loops, so assignments made by earlier texts stay visible to
    // later ones. A failing text may need those before it to fail again.
    table.Set("B", -2.0);
    FormulaParser parser(&table);
    // The empty string selects all 256 byte values, NUL included; the other alphabet holds
    // characters that formulas use.
    const std::string alphabets[] = {"", "0123456789.eE+-*/%^!&|<>=() \tabAB_xyPIsqrtFACTORIAL#"};
    std::string text;
    for (const std::string& alphabet : alphabets) {
        for (int i = 0; i < 30000; ++i) {
            // Lengths run from 0 to 299, on both sides of the 255 characters that are still
            // accepted.
            text.resize(random() % 300);
            for (char& c : text)
                c = alphabet.empty() ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
            ExpectWellFormedAnswer(parser, table, text);
        }
    }
    // Short texts of whole tokens reach deeper into the grammar before the first fault.
    const std::string pieces[] = {"1", "2.5", "-", "+", "*", "/", "%", "^", "!", "&", "|", "<<", ">>", "||",
                                  "=", "<>", "<=", "(", ")", "a", "B", "x", "PI", "sqrt(", "factorial(",
                                  "1e308", "0", " ", "2147483648", "#"};
    for (int i = 0; i < 30000; ++i) {
        text.clear();
        // The count, 0 to 11, is drawn once and each piece separately. Eleven pieces of at most 10
        // characters make 110, so these texts stay below the length limit.
        for (int n = static_cast<int>(random() % 12); n > 0; --n) text += pieces[random() % std::size(pieces)];
        ExpectWellFormedAnswer(parser, table, text);
    }
}

}  // namespace
