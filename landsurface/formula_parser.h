#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "landsurface/formula_variable_table.h"

// Evaluates one arithmetic or logical expression, such as "A*EXP(-B*X)" or
// "Z = (X > 0.5) * Y", against a table of variables and answers with a text:
// "Ans = %g" with the value or "Error: %s (col %i)". Every call reads the text
// anew by recursive descent, one operation per precedence level; there is no
// tree, and a call allocates nothing while it reads (tokens are views of the
// caller's text).
class FormulaParser {
public:
    static constexpr std::size_t kMaxExpressionLength = 255;
    static constexpr std::size_t kMaxAnswerLength = 254;

    // Without a table the parser keeps an empty one of its own; a table passed
    // in stays the caller's and must outlive the parser.
    explicit FormulaParser(FormulaVariableTable* variables = nullptr);

    // Never throws. The text ends at its first NUL character, as a C string
    // does. The answer stays valid until the next call.
    const std::string& Evaluate(std::string_view text);

    // Operator code of an exact token text, or -1.
    static int GetOperatorId(std::string_view token);

private:
    enum TokenType { kNoToken = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kInvalid = 4 };

    void NextToken();
    int GetTokenColumn() const;

    double ParseAssignment();
    double ParseBitwise();
    double ParseComparison();
    double ParseSum();
    double ParseProduct();
    double ParsePower();
    double ParseFactorial();
    double ParseUnary();
    double ParseAtom();

    // column: where a fault of the operator itself is reported.
    static double EvalOperator(int code, double left, double right, int column);
    double EvalFunction(std::string_view name, double argument) const;
    double EvalVariable(std::string_view name) const;

    std::string_view expression_;
    std::size_t position_ = 0;  // next character to read
    std::string_view token_;
    int tokenType_ = kNoToken;
    int tokenOperator_ = -1;  // GetOperatorId of a delimiter token, read once
    double answer_ = 0.0;
    std::string answerText_;
    std::unique_ptr<FormulaVariableTable> ownVariables_;
    FormulaVariableTable* variables_;
};
