/*
 * Evaluates one formula by recursive descent while reading it, without building a tree. Evaluate
 * loads the text and the first token, then ParseAssignment descends through one method per
 * precedence level, from the bitwise operators, which bind loosest, down to ParseAtom. The levels
 * share one token of lookahead: each method expects the current token to be the first of its part
 * and leaves the first one after it. Faults travel as Error exceptions to Evaluate, which turns
 * them into the answer text. Values of names live in the variable table and so outlast a single
 * call.
 */
#include "landsurface/formula_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "landsurface/formula_error.h"

namespace {

// -1 stands for "no operator", so 0 is a valid code and must not be tested as false. The
// comparisons have to stay consecutive, because ParseComparison accepts the range from kEqual to
// kLargerOrEqual.
enum OperatorCode {
    kAnd = 0, kOr = 1, kShiftLeft = 2, kShiftRight = 3,
    kEqual = 4, kUnequal = 5, kSmaller = 6, kLarger = 7, kSmallerOrEqual = 8, kLargerOrEqual = 9,
    kPlus = 10, kMinus = 11, kMultiply = 12, kDivide = 13, kModulo = 14, kExclusiveOr = 15,
    kPower = 16, kFactorial = 17,
};

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsNumberCharacter(char c) { return IsDigit(c) || c == '.'; }
constexpr bool IsNameStart(char c) {
    const char upper = FormulaUpperCase(c);
    return (upper >= 'A' && upper <= 'Z') || upper == '_';
}
constexpr bool IsNameCharacter(char c) { return IsNameStart(c) || IsDigit(c); }
// "-" is not among them: it never joins a run of operator characters.
constexpr bool IsOperatorCharacter(char c) {
    switch (c) {
        case '&': case '|': case '<': case '>': case '=': case '+':
        case '/': case '*': case '%': case '^': case '!':
            return true;
        default:
            return false;
    }
}

// Truncation toward zero; out of range and NaN give -2147483648, the value the
// hardware conversion yields, without relying on it.
std::int32_t ToInt32(double x) {
    // The bounds are exclusive so that fractions beyond the last integer still truncate into
    // range: -2147483648.5 becomes -2147483648. The negated test also catches NaN, which fails
    // every comparison.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// n!, where 0 and 1 give 1 and a negative n gives itself. Once the product is
// infinite it stays so, which ends the loop for huge n.
double Factorial(double x, int column) {
    const std::int32_t n = ToInt32(x);
    // Fractions, NaN and values outside 32 bits differ from their converted value and are refused
    // here.
    if (x != static_cast<double>(n)) throw Error(column, Error::kIntegerExpected, "factorial");
    double result = n;
    // The product starts at n and runs downward: 4 gives 4 * 3 * 2 = 24. The 64-bit factor keeps n
    // - 1 from overflowing at the smallest 32-bit n.
    for (std::int64_t factor = std::int64_t{n} - 1; factor >= 2 && !std::isinf(result); --factor)
        result *= static_cast<double>(factor);
    // Only n = 0 leaves the product at zero, which is how 0! becomes 1.
    return result == 0.0 ? 1.0 : result;
}

// The token as a decimal number; conversion stops at the first character that
// does not fit ("1.2.3" is 1.2), nothing convertible gives 0.
double NumberValue(std::string_view token) {
    double value = 0.0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod gives the infinity or the underflow.
        char copy[FormulaParser::kMaxExpressionLength + 1];
        // strtod needs a terminated string and a view has none, hence the copy; the length is
        // bounded by the buffer.
        const std::size_t length = std::min(token.size(), FormulaParser::kMaxExpressionLength);
        std::memcpy(copy, token.data(), length);
        copy[length] = '\0';
        return std::strtod(copy, nullptr);
    }
    return result.ec == std::errc{} ? value : 0.0;
}

}  // namespace

// A table passed in is borrowed and has to outlive the parser; with null the parser owns one.
FormulaParser::FormulaParser(FormulaVariableTable* variables) : variables_(variables) {
    if (variables_ == nullptr) {
        ownVariables_ = std::make_unique<FormulaVariableTable>();
        variables_ = ownVariables_.get();
    }
    // Answers are clamped to this length, so later assignments fit the reserved storage.
    answerText_.reserve(kMaxAnswerLength);
}

const std::string& FormulaParser::Evaluate(std::string_view text) {
    char answer[kMaxAnswerLength + 1];
    int length;
    try {
        // The text ends at its first NUL character; without one, find returns npos and substr
        // keeps everything.
        text = text.substr(0, text.find('\0'));
        // Refused before it is read: the column is the first one past the limit.
        if (text.size() > kMaxExpressionLength)
            throw Error(static_cast<int>(kMaxExpressionLength) + 1, Error::kExpressionTooLong);
        expression_ = text;
        position_ = 0;
        answer_ = 0.0;
        NextToken();
        // The end of the text is a delimiter with an empty token, so meeting it first means there
        // was nothing but blanks.
        if (tokenType_ == kDelimiter && token_.empty()) throw Error(GetTokenColumn(), Error::kEmptyExpression);
        answer_ = ParseAssignment();
        // The parse stops at the first token that cannot continue the expression. A number or name
        // left over, as the 3 in "2 3", is an unexpected part; a leftover delimiter is reported as
        // an unknown operator, so "2 == 2" complains about "==" at column 3.
        if (tokenType_ != kDelimiter) throw Error(GetTokenColumn(), Error::kUnexpectedPart, token_);
        if (!token_.empty()) throw Error(GetTokenColumn(), Error::kUnknownOperator, token_);
        // Stored only after the whole text was accepted, so a failed formula leaves the previous
        // "Ans" in place.
        variables_->Set("Ans", answer_);
        // General format with six digits is byte for byte "%g", without its cost.
        constexpr std::string_view prefix = "Ans = ";
        std::memcpy(answer, prefix.data(), prefix.size());
        const auto written =
            std::to_chars(answer + prefix.size(), answer + sizeof answer, answer_, std::chars_format::general, 6);
        // to_chars writes no terminator; the length alone marks the end of the answer.
        length = static_cast<int>(written.ptr - answer);
    } catch (const Error& error) {
        const std::string& message = error.Message();
        length = std::snprintf(answer, sizeof answer, "Error: %.*s (col %i)", static_cast<int>(message.size()),
                               message.data(), error.Column());
    }
    // The text belongs to the caller; keep no view of it.
    expression_ = {};
    token_ = {};
    position_ = 0;
    // snprintf returns the length the full text would have had, which can exceed the buffer; the
    // clamp keeps the copy inside it.
    answerText_.assign(answer, std::clamp(length, 0, static_cast<int>(kMaxAnswerLength)));
    return answerText_;
}

// Parentheses and unknown runs such as "==" give -1, which ends every operator loop and leaves the
// token to the caller. Note that "||" is the exclusive or, while "|" is the or.
int FormulaParser::GetOperatorId(std::string_view token) {
    if (token.size() == 1) {
        switch (token[0]) {
            case '&': return kAnd;
            case '|': return kOr;
            case '=': return kEqual;
            case '<': return kSmaller;
            case '>': return kLarger;
            case '+': return kPlus;
            case '-': return kMinus;
            case '*': return kMultiply;
            case '/': return kDivide;
            case '%': return kModulo;
            case '^': return kPower;
            case '!': return kFactorial;
            default: return -1;
        }
    }
    if (token == "<<") return kShiftLeft;
    if (token == ">>") return kShiftRight;
    if (token == "<>") return kUnequal;
    if (token == "<=") return kSmallerOrEqual;
    if (token == ">=") return kLargerOrEqual;
    if (token == "||") return kExclusiveOr;
    return -1;
}

// Reads the next token as a view into the expression and leaves position_ just behind it. The
// operator code is set for delimiters only, so the parse loops can test tokenOperator_ without
// looking at the type.
void FormulaParser::NextToken() {
    tokenType_ = kNoToken;
    tokenOperator_ = -1;
    const std::size_t end = expression_.size();
    while (position_ < end && IsBlank(expression_[position_])) ++position_;
    const std::size_t start = position_;
    if (position_ == end) {
        tokenType_ = kDelimiter;
        token_ = expression_.substr(end);
        return;
    }
    const char first = expression_[position_];
    // These three stand alone, so "3*-2" splits into "*" and "-". Other operator characters join
    // into one token: "3!*2" yields the unknown "!*", whereas "3! * 2" works.
    if (first == '-' || first == '(' || first == ')') {
        ++position_;
        tokenType_ = kDelimiter;
    } else if (IsOperatorCharacter(first)) {
        while (position_ < end && IsOperatorCharacter(expression_[position_])) ++position_;
        tokenType_ = kDelimiter;
    } else if (IsNumberCharacter(first)) {
        while (position_ < end && IsNumberCharacter(expression_[position_])) ++position_;
        if (position_ < end && (expression_[position_] == 'E' || expression_[position_] == 'e')) {
            ++position_;
            // A sign belongs to the number only directly after the exponent letter: "1e-3" is one
            // token, "1-3" is three.
            if (position_ < end && (expression_[position_] == '+' || expression_[position_] == '-')) ++position_;
            while (position_ < end && IsDigit(expression_[position_])) ++position_;
        }
        tokenType_ = kNumber;
    } else if (IsNameStart(first)) {
        while (position_ < end && IsNameCharacter(expression_[position_])) ++position_;
        std::size_t ahead = position_;
        while (ahead < end && IsBlank(expression_[ahead])) ++ahead;
        // A name is a function exactly when an opening parenthesis follows, blanks allowed;
        // ParseUnary relies on this when it reads the argument.
        tokenType_ = ahead < end && expression_[ahead] == '(' ? kFunction : kVariable;
    } else {
        tokenType_ = kInvalid;
        token_ = expression_.substr(start);
        // The token takes the whole rest, so the position moves to the end to keep GetTokenColumn
        // pointing at the first bad character.
        position_ = end;
        throw Error(GetTokenColumn(), Error::kSyntaxErrorInPart, token_);
    }
    token_ = expression_.substr(start, position_ - start);
    if (tokenType_ == kDelimiter) tokenOperator_ = GetOperatorId(token_);
}

// Holds only while position_ is the end of token_; code that moves one has to move the other.
int FormulaParser::GetTokenColumn() const { return static_cast<int>(position_ - token_.size()) + 1; }

// Only a name at the very start followed by "=" is assigned to; elsewhere "=" compares. With b at
// 3, "a = b = 3" stores 1 in a, and "(a) = 3" is a comparison.
double FormulaParser::ParseAssignment() {
    if (tokenType_ == kVariable) {
        const std::string_view name = token_;
        const std::size_t after = position_;
        NextToken();
        if (token_ == "=") {
            NextToken();
            const double value = ParseBitwise();
            // The value is computed before the name is set, so "x = x + 1" reads the old x.
            if (!variables_->Set(name, value)) throw Error(GetTokenColumn(), Error::kDefiningVariableFailed);
            return value;
        }
        // Not an assignment: read the name again as a value.
        position_ = after;
        token_ = name;
        tokenType_ = kVariable;
        tokenOperator_ = -1;
    }
    return ParseBitwise();
}

// All four operators share one level and group from the left: "1 | 2 & 4" is (1 | 2) & 4 = 0.
// Comparisons and sums bind tighter, so "1 << 2 + 1" is 8.
double FormulaParser::ParseBitwise() {
    double value = ParseComparison();
    for (int op = tokenOperator_; op == kAnd || op == kOr || op == kShiftLeft || op == kShiftRight;
         op = tokenOperator_) {
        // Taken before NextToken moves on, so a fault points at the operator: "5 % 0" reports
        // column 3.
        const int column = GetTokenColumn();
        NextToken();
        value = EvalOperator(op, value, ParseComparison(), column);
    }
    return value;
}

// Each result is 1 or 0 and feeds the next comparison: "3 > 2 > 1" becomes 1 > 1, which is 0.
double FormulaParser::ParseComparison() {
    double value = ParseSum();
    for (int op = tokenOperator_; op >= kEqual && op <= kLargerOrEqual; op = tokenOperator_) {
        const int column = GetTokenColumn();
        NextToken();
        value = EvalOperator(op, value, ParseSum(), column);
    }
    return value;
}

double FormulaParser::ParseSum() {
    double value = ParseProduct();
    for (int op = tokenOperator_; op == kPlus || op == kMinus; op = tokenOperator_) {
        const int column = GetTokenColumn();
        NextToken();
        value = EvalOperator(op, value, ParseProduct(), column);
    }
    return value;
}

// The exclusive or sits at this level, above the sum: "2 + 6 || 3" is 2 + 5 = 7.
double FormulaParser::ParseProduct() {
    double value = ParsePower();
    for (int op = tokenOperator_; op == kMultiply || op == kDivide || op == kModulo || op == kExclusiveOr;
         op = tokenOperator_) {
        const int column = GetTokenColumn();
        NextToken();
        value = EvalOperator(op, value, ParsePower(), column);
    }
    return value;
}

// Powers group from the left: "2 ^ 3 ^ 2" is 8 ^ 2 = 64. Each operand goes through ParseFactorial
// and ParseUnary, so "2 ^ -1" needs no parentheses.
double FormulaParser::ParsePower() {
    double value = ParseFactorial();
    while (tokenOperator_ == kPower) {
        const int column = GetTokenColumn();
        NextToken();
        value = EvalOperator(kPower, value, ParseFactorial(), column);
    }
    return value;
}

double FormulaParser::ParseFactorial() {
    double value = ParseUnary();
    while (tokenOperator_ == kFactorial) {
        NextToken();
        // The postfix operator reports its fault without a column.
        value = EvalOperator(kFactorial, value, 0.0, -1);
    }
    return value;
}

double FormulaParser::ParseUnary() {
    // The minus binds to the atom or function call alone: "-2 ^ 2" is 4.
    if (tokenOperator_ == kMinus) {
        NextToken();
        if (tokenType_ == kFunction) {
            // The name views the expression text, not token_ itself, so it stays valid while the
            // argument is parsed.
            const std::string_view name = token_;
            NextToken();
            const double argument = ParseAtom();
            return -EvalFunction(name, argument);
        }
        return -ParseAtom();
    }
    if (tokenType_ == kFunction) {
        const std::string_view name = token_;
        NextToken();
        const double argument = ParseAtom();
        return EvalFunction(name, argument);
    }
    return ParseAtom();
}

double FormulaParser::ParseAtom() {
    if (tokenType_ == kDelimiter && token_ == "(") {
        NextToken();
        // Parentheses restart at the loosest level, which is ParseBitwise and not ParseAssignment,
        // so no variable can be set inside them.
        const double value = ParseBitwise();
        if (!(tokenType_ == kDelimiter && token_ == ")")) throw Error(GetTokenColumn(), Error::kParenthesisMissing);
        NextToken();
        return value;
    }
    if (tokenType_ == kNumber) {
        const double value = NumberValue(token_);
        NextToken();
        return value;
    }
    if (tokenType_ == kVariable) {
        // Looked up before the next token is read, so an unknown name is reported at its own
        // column.
        const double value = EvalVariable(token_);
        NextToken();
        return value;
    }
    // An empty token means the text ran out, as in "2 +"; anything else here is a token that
    // cannot start a value, such as the "*" in "2 + * 3".
    if (token_.empty()) throw Error(GetTokenColumn(), Error::kUnexpectedEnd);
    throw Error(GetTokenColumn(), Error::kValueExpected);
}

// The bitwise, shift and modulo operators truncate both operands to 32 bits first, so "2.9 & 3" is
// 2. The column serves only the faults.
double FormulaParser::EvalOperator(int code, double left, double right, int column) {
    switch (code) {
        case kAnd: return ToInt32(left) & ToInt32(right);
        case kOr: return ToInt32(left) | ToInt32(right);
        case kShiftLeft:
        case kShiftRight: {
            // Shift count modulo 32, 32-bit wrap-around, arithmetic right shift.
            const std::uint32_t count = static_cast<std::uint32_t>(ToInt32(right)) & 31u;
            const std::int32_t value = ToInt32(left);
            if (code == kShiftRight) return value >> count;
            // Shifting the unsigned value lets bits run into the sign: 1 << 31 gives -2147483648,
            // and 1 << 33 counts as 1 << 1 = 2.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << count);
        }
        case kEqual: return left == right ? 1.0 : 0.0;
        case kUnequal: return left != right ? 1.0 : 0.0;
        case kSmaller: return left < right ? 1.0 : 0.0;
        case kLarger: return left > right ? 1.0 : 0.0;
        case kSmallerOrEqual: return left <= right ? 1.0 : 0.0;
        case kLargerOrEqual: return left >= right ? 1.0 : 0.0;
        case kPlus: return left + right;
        case kMinus: return left - right;
        case kMultiply: return left * right;
        case kDivide: return left / right;
        case kModulo: {
            const std::int32_t divisor = ToInt32(right);
            // The test follows the truncation, so a divisor of 0.5 counts as zero as well.
            if (divisor == 0) throw Error(column, Error::kDivisionByZero, "%");
            // Every remainder by -1 is 0; computing it would overflow for -2147483648.
            if (divisor == -1) return 0.0;
            // The remainder takes the sign of the left operand: -7 % 3 is -1.
            return ToInt32(left) % divisor;
        }
        case kExclusiveOr: return ToInt32(left) ^ ToInt32(right);
        case kPower: return std::pow(left, right);
        case kFactorial: return Factorial(left, column);
        default: throw Error(column, Error::kUnknownOperatorCode, code);
    }
}

// Arguments outside a function's domain raise no Error: SQRT(-1) yields NaN, which flows on
// through the expression. Only FACTORIAL and an unknown name throw.
double FormulaParser::EvalFunction(std::string_view name, double argument) const {
    if (FormulaNamesEqual(name, "ABS")) return std::fabs(argument);
    if (FormulaNamesEqual(name, "EXP")) return std::exp(argument);
    if (FormulaNamesEqual(name, "SIGN")) return argument > 0.0 ? 1.0 : argument < 0.0 ? -1.0 : 0.0;
    if (FormulaNamesEqual(name, "SQRT")) return std::sqrt(argument);
    if (FormulaNamesEqual(name, "LOG")) return std::log(argument);
    if (FormulaNamesEqual(name, "LOG10")) return std::log10(argument);
    if (FormulaNamesEqual(name, "SIN")) return std::sin(argument);
    if (FormulaNamesEqual(name, "COS")) return std::cos(argument);
    if (FormulaNamesEqual(name, "TAN")) return std::tan(argument);
    if (FormulaNamesEqual(name, "ASIN")) return std::asin(argument);
    if (FormulaNamesEqual(name, "ACOS")) return std::acos(argument);
    if (FormulaNamesEqual(name, "ATAN")) return std::atan(argument);
    if (FormulaNamesEqual(name, "FACTORIAL")) return Factorial(argument, GetTokenColumn());
    throw Error(GetTokenColumn(), Error::kUnknownFunction, name);
}

double FormulaParser::EvalVariable(std::string_view name) const {
    // The constants hide table entries of the same name.
    if (FormulaNamesEqual(name, "EULER")) return kEuler;
    if (FormulaNamesEqual(name, "PI")) return kPi;
    double value = 0.0;
    if (!variables_->Get(name, value)) throw Error(GetTokenColumn(), Error::kUnknownVariable, name);
    return value;
}
