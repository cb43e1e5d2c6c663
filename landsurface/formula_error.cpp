/*
 * Builds the message of a formula fault. The constructors for numbers turn the detail into text
 * and delegate to the string_view one, which alone fills the fields and joins the code's fixed
 * text with the detail.
 */
#include "landsurface/formula_error.h"

#include <cstdio>

namespace {

// Six significant digits, as a stream writes a double by default.
std::string DoubleText(double value) {
    // The longest results of "%g", such as "-1.23457e-308", have 13 characters, so 32 leave room
    // for the terminator too.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%g", value);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

Error::Error(int column, int code) : Error(column, code, std::string_view{}) {}

Error::Error(int column, int code, std::string_view detail) : column_(column), code_(code) {
    message_ = GetMessageText(code);
    message_.append(detail);
    // Cutting comes after appending, so a long detail loses its end while the text of the code
    // stays whole.
    if (message_.size() > kMaxMessageLength) message_.resize(kMaxMessageLength);
}

Error::Error(int column, int code, int detail) : Error(column, code, std::to_string(detail)) {}

// The temporary string lives until the delegated constructor returns; by then the detail has been
// copied into message_, so no view dangles.
Error::Error(int column, int code, double detail) : Error(column, code, std::string_view(DoubleText(detail))) {}

const char* Error::GetMessageText(int code) {
    // Texts that a detail follows end with a blank.
    switch (code) {
        case kSyntaxErrorInPart: return "Syntax error in part: ";
        case kSyntaxError: return "Syntax error";
        case kParenthesisMissing: return "Parentesis ) missing";
        case kEmptyExpression: return "Empty expression";
        case kUnexpectedPart: return "Unexpected part: ";
        case kUnexpectedEnd: return "Unexpected end of expression";
        case kValueExpected: return "Value expected";
        case kUnknownOperator: return "Unknown operator ";
        case kUnknownFunction: return "Unknown function ";
        case kUnknownVariable: return "Unknown variable ";
        case kExpressionTooLong: return "Too long expression, maximum number of characters exceeded";
        case kDefiningVariableFailed: return "Defining variable failed";
        case kIntegerExpected: return "Integer value expected in function ";
        case kDivisionByZero: return "Division by zero in operator ";
        default: return "Unknown error";
    }
}
