#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A fault of a formula on its way from where it is found to
// FormulaParser::Evaluate, which turns it into an "Error: ..." answer.
// Thrown by value, caught by reference; it never leaves the parser.
class Error {
public:
    static constexpr std::size_t kMaxMessageLength = 255;

    static constexpr int kSyntaxErrorInPart = 1;
    static constexpr int kSyntaxError = 2;
    static constexpr int kParenthesisMissing = 3;
    static constexpr int kEmptyExpression = 4;
    static constexpr int kUnexpectedPart = 5;
    static constexpr int kUnexpectedEnd = 6;
    static constexpr int kValueExpected = 7;
    static constexpr int kUnknownOperator = 101;
    static constexpr int kUnknownFunction = 102;
    static constexpr int kUnknownVariable = 103;
    static constexpr int kUnknownOperatorCode = 104;
    static constexpr int kExpressionTooLong = 200;
    static constexpr int kDefiningVariableFailed = 300;
    static constexpr int kIntegerExpected = 400;
    static constexpr int kDivisionByZero = 401;

    // The message is the code's text followed by the detail, taken literally
    // and cut to kMaxMessageLength characters.
    Error(int column, int code);
    Error(int column, int code, std::string_view detail);
    Error(int column, int code, int detail);
    Error(int column, int code, double detail);

    static const char* GetMessageText(int code);

    // 1-based column in the expression, or -1 where no column applies.
    int Column() const { return column_; }
    int Code() const { return code_; }
    const std::string& Message() const { return message_; }

private:
    int column_;
    int code_;
    std::string message_;
};
