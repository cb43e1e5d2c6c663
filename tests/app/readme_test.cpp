// The README against the program: the exit codes the sources can end with,
// and the columns of the outputs the example writes.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The lines of the README from the heading to the next heading of its level.
std::string ReadmeSection(const std::string& heading) {
    const std::string readme = testing_support::ReadFile(fs::path(PLUVO_SOURCE_DIR) / "README.md");
    // The line breaks on both sides make the heading match only as a whole line, not as part of a
    // longer heading or of running text.
    const std::size_t begin = readme.find("\n" + heading + "\n");
    if (begin == std::string::npos) return {};
    // The level keeps its trailing space: "## Exit codes" gives "## ", which does not match the
    // start of a "### " line, so subsections stay inside the section.
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    // The search starts at the line break that ends the heading itself, so a next heading directly
    // below it is found as well. Without one the section runs to the end of the text.
    const std::size_t end = readme.find("\n" + level, begin + heading.size() + 1);
    return readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// ---- Scan of the sources ---------------------------------------------------

struct Token {
    enum Kind { kWord, kNumber, kPunct } kind;
    std::string text;
    int line;
};

// Comments and string and character literals are dropped, so that neither a
// message text nor a comment counts as code.
std::vector<Token> Tokenize(const std::string& s) {
    // The branches below are tried in order, and the order matters: comments come before single
    // punctuation, and raw strings before words, or the R would be taken as a name and the text
    // would end at its first inner quote.
    std::vector<Token> tokens;
    int line = 1;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t end = s.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? s.size() : end + 2;
            // Line breaks inside the skipped text still count, otherwise the reported line of each
            // later token would be too small.
            for (; i < stop; ++i) line += s[i] == '\n';
        } else if (s.compare(i, 2, "R\"") == 0) {
            const std::size_t open = s.find('(', i);
            // The closing mark repeats the delimiter between the quote and the bracket: R"x( has
            // the delimiter x and ends at )x", so a plain )" inside the text does not end it.
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = s.find(close, open);
            const std::size_t stop = end == std::string::npos ? s.size() : end + close.size();
            for (; i < stop; ++i) line += s[i] == '\n';
        } else if (c == '"' || c == '\'') {
            for (++i; i < s.size() && s[i] != c; ++i) {
                // An escaped character is stepped over together with its backslash, so \" does not
                // close the literal.
                if (s[i] == '\\') ++i;
            }
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            tokens.push_back({Token::kWord, s.substr(start, i - start), line});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Letters, dots and digit separators stay in the number. A separator left over would
            // open a character literal and swallow the code after it.
            const std::size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '\'')) ++i;
            tokens.push_back({Token::kNumber, s.substr(start, i - start), line});
        } else {
            // Operators fall apart into single characters: :: becomes two tokens and == becomes
            // two as well. The scan below relies on this when it strips qualifiers and looks for
            // assignments.
            tokens.push_back({Token::kPunct, std::string(1, c), line});
            ++i;
        }
    }
    return tokens;
}

// Accepts plain decimal digits only; an empty text, 1.5, 0x10 and 10u are all refused.
bool IsWholeNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// House style names constants kName.
bool IsConstantName(const std::string& text) {
    return text.size() > 1 && text[0] == 'k' && std::isupper(static_cast<unsigned char>(text[1]));
}

struct SourceFile {
    std::string name;
    std::vector<Token> tokens;
    std::map<std::string, int> constants;  // kName = N or kName{N} in this file
};

// A function that ends the program with one of its int parameters.
struct FailureFunction {
    // The parameter count tells overloads of one name apart, and codeIndex is the zero-based place
    // of the exit code. Fail(text, code) is held as {2, 1}.
    std::size_t parameterCount;
    std::size_t codeIndex;
};
using FailureFunctions = std::multimap<std::string, FailureFunction>;

struct Origin {
    std::string file;
    int line;
};

// Finds exit codes from the tokens alone, by name and argument count, without knowing types or
// scopes. The constructor does all the work in a fixed order: read the files and their constants,
// find the functions that fail, then collect the codes. The accessors only hand out the results.
class ExitCodeScan {
public:
    ExitCodeScan(const fs::path& root, const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            // A folder that does not exist makes the iterator throw, so a misspelt name in the
            // list cannot pass as an empty folder.
            for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
                const std::string extension = entry.path().extension().string();
                if (extension != ".cpp" && extension != ".h") continue;
                SourceFile file;
                file.name = fs::relative(entry.path(), root).string();
                file.tokens = Tokenize(testing_support::ReadFile(entry.path()));
                CollectConstants(file);
                files_.push_back(std::move(file));
            }
        }
        // The parallel guard keeps a code that is thrown after the region;
        // exit() ends the process with its argument.
        failures_.insert({"Keep", {1, 0}});
        failures_.insert({"exit", {1, 0}});
        // A function that hands its parameter on to a failure function fails as well.
        for (std::size_t before = 0; before != failures_.size();) {
            // Another pass runs as long as the last one added an entry. If Forward is read before
            // the Fail it calls, the first pass learns only Fail and the second finds Forward.
            before = failures_.size();
            for (const SourceFile& file : files_) CollectFailureFunctions(file);
        }
        // Must come last: a call can only be recognised once its function is known, and a constant
        // may be defined in a file read after the one that uses it.
        for (const SourceFile& file : files_) CollectCodes(file);
    }

    const std::map<int, std::vector<Origin>>& codes() const { return codes_; }
    std::size_t fileCount() const { return files_.size(); }
    std::size_t failureFunctionCount() const { return failures_.size(); }

private:
    void CollectConstants(SourceFile& file) {
        const auto& t = file.tokens;
        for (std::size_t i = 0; i + 2 < t.size(); ++i) {
            if (t[i].kind != Token::kWord || !IsConstantName(t[i].text)) continue;
            // A comparison is not mistaken for a definition: kName == 5 gives a second = where the
            // number would have to stand.
            if ((t[i + 1].text == "=" || t[i + 1].text == "{") && IsWholeNumber(t[i + 2].text) &&
                (i + 3 >= t.size() || t[i + 3].text != ".")) {
                file.constants.emplace(t[i].text, std::stoi(t[i + 2].text));
                // emplace keeps the value met first, so a name used in several files holds here
                // the value of the first file read. Resolve therefore asks the file's own
                // constants before these.
                globalConstants_.emplace(t[i].text, std::stoi(t[i + 2].text));
            }
        }
    }

    // The value of a code argument: a literal, or a constant of this file or
    // of any other (headers); -1 when it is neither.
    int Resolve(const SourceFile& file, const std::vector<Token>& argument) const {
        // A qualified constant counts by its last name: Class::kName.
        std::vector<Token> a = argument;
        while (a.size() >= 3 && a[1].text == ":" && a[2].text == ":") a.erase(a.begin(), a.begin() + 3);
        // What is left must be a single token. An expression such as code + 1, a constructed
        // exception and the empty argument of a bare rethrow all give -1.
        if (a.size() != 1) return -1;
        if (a[0].kind == Token::kNumber) return IsWholeNumber(a[0].text) ? std::stoi(a[0].text) : -1;
        if (!IsConstantName(a[0].text)) return -1;
        if (const auto own = file.constants.find(a[0].text); own != file.constants.end()) return own->second;
        if (const auto other = globalConstants_.find(a[0].text); other != globalConstants_.end()) return other->second;
        return -1;
    }

    // The arguments of the call whose "(" stands at `open`, split at the top-level commas.
    static std::vector<std::vector<Token>> Arguments(const std::vector<Token>& t, std::size_t open,
                                                     std::size_t* close = nullptr) {
        // Starts with one empty argument, and a comma at depth 1 opens the next. String literals
        // were dropped, so the "x" in Fail("x", code) leaves an empty argument, but its comma
        // still counts: the call has two arguments and the code is at index 1.
        std::vector<std::vector<Token>> arguments(1);
        int depth = 0;
        std::size_t i = open;
        for (; i < t.size(); ++i) {
            const std::string& x = t[i].text;
            if (t[i].kind == Token::kPunct && (x == "(" || x == "[" || x == "{")) {
                // The outermost bracket is not stored, while inner ones are kept with their
                // contents, so the comma in f(1, 2) does not split the argument it belongs to.
                if (depth++ == 0) continue;
            } else if (t[i].kind == Token::kPunct && (x == ")" || x == "]" || x == "}")) {
                if (--depth == 0) break;
            } else if (depth == 1 && x == ",") {
                arguments.emplace_back();
                continue;
            }
            arguments.back().push_back(t[i]);
        }
        // This is the index of the closing bracket, or t.size() when the call is never closed;
        // callers must check the range before they read on from there.
        if (close) *close = i;
        // A call without arguments and one with a lone string literal look alike here, and both
        // count as zero arguments.
        if (arguments.size() == 1 && arguments[0].empty()) arguments.clear();
        return arguments;
    }

    static std::size_t MatchingBrace(const std::vector<Token>& t, std::size_t open) {
        int depth = 0;
        for (std::size_t i = open; i < t.size(); ++i) {
            if (t[i].text == "{") ++depth;
            if (t[i].text == "}" && --depth == 0) return i;
        }
        // An unclosed brace makes the body reach to the end of the file.
        return t.size();
    }

    // The index of the failure argument when the call at `name` is one.
    bool FailureIndex(const std::string& name, std::size_t count, std::size_t& index) const {
        // Only an entry with the same number of arguments matches, so an unrelated overload is
        // left alone. When nothing matches, index keeps the value it had.
        const auto [first, last] = failures_.equal_range(name);
        for (auto f = first; f != last; ++f) {
            if (f->second.parameterCount == count) {
                index = f->second.codeIndex;
                return true;
            }
        }
        return false;
    }

    // Definitions NAME(params) ... { body } and lambdas NAME = [..](params) ... { body }
    // whose body throws an int parameter or passes it on to a failure function.
    void CollectFailureFunctions(const SourceFile& file) {
        const auto& t = file.tokens;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            if (t[i].kind != Token::kWord || t[i + 1].text != "(") continue;
            const std::string& name = t[i].text;
            // These keywords are also followed by brackets and a brace, and would otherwise be
            // taken for definitions.
            if (name == "if" || name == "while" || name == "for" || name == "switch" || name == "catch") continue;
            std::size_t close = 0;
            const auto parameters = Arguments(t, i + 1, &close);
            std::size_t body = close + 1;
            while (body < t.size() && t[body].kind == Token::kWord &&
                   (t[body].text == "const" || t[body].text == "noexcept" || t[body].text == "override"))
                ++body;
            // A plain call drops out here, as a semicolon or operator follows its bracket and not
            // a body.
            if (body >= t.size() || t[body].text != "{") continue;
            ExamineDefinition(file, name, parameters, body);
        }
        for (std::size_t i = 0; i + 3 < t.size(); ++i) {
            if (t[i].kind != Token::kWord || t[i + 1].text != "=" || t[i + 2].text != "[") continue;
            std::size_t captureEnd = 0;
            // Called only for the position of the closing ] of the capture list; the captures
            // themselves are not needed.
            Arguments(t, i + 2, &captureEnd);
            if (captureEnd + 1 >= t.size() || t[captureEnd + 1].text != "(") continue;
            std::size_t close = 0;
            const auto parameters = Arguments(t, captureEnd + 1, &close);
            std::size_t body = close + 1;
            while (body < t.size() && t[body].text != "{" && t[body].text != ";") ++body;
            if (body >= t.size() || t[body].text != "{") continue;
            ExamineDefinition(file, t[i].text, parameters, body);
        }
    }

    void ExamineDefinition(const SourceFile& file, const std::string& name,
                           const std::vector<std::vector<Token>>& parameters, std::size_t body) {
        const auto& t = file.tokens;
        const std::size_t end = MatchingBrace(t, body);
        for (std::size_t p = 0; p < parameters.size(); ++p) {
            const auto& parameter = parameters[p];
            std::size_t at = 0;
            while (at < parameter.size() && parameter[at].text != "int") ++at;
            // The parameter must be a plain named int. An unnamed one cannot be used in the body,
            // and with int& or int* a punctuation token follows the type.
            if (at + 1 >= parameter.size() || parameter[at + 1].kind != Token::kWord) continue;
            const std::string& variable = parameter[at + 1].text;
            bool fails = false;
            for (std::size_t k = body; k + 2 < end && !fails; ++k) {
                // The parameter has to be thrown unchanged: throw code; counts, throw code + 1;
                // does not, since its value could not be read from the caller's argument.
                if (t[k].text == "throw" && t[k + 1].text == variable && t[k + 2].text == ";") fails = true;
                std::size_t index = 0;
                if (t[k].kind == Token::kWord && k + 1 < end && t[k + 1].text == "(") {
                    const auto arguments = Arguments(t, k + 1);
                    // In Forward(int unused, int code) the call Fail("x", code) has two arguments
                    // and Fail fails with index 1. That argument is just code, so Forward is
                    // entered as {2, 1} and unused is not.
                    if (FailureIndex(t[k].text, arguments.size(), index) && arguments[index].size() == 1 &&
                        arguments[index][0].text == variable)
                        fails = true;
                }
            }
            std::size_t known = 0;
            if (fails && !(FailureIndex(name, parameters.size(), known) && known == p))
                failures_.insert({name, {parameters.size(), p}});
        }
    }

    void Add(int code, const SourceFile& file, int line) {
        // Drops the -1 of an unresolved argument, and also 0, with which a program ends in
        // success.
        if (code > 0) codes_[code].push_back({file.name, line});
    }

    void CollectCodes(const SourceFile& file) {
        const auto& t = file.tokens;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            if (t[i].text == "throw") {
                std::vector<Token> argument;
                for (std::size_t k = i + 1; k < t.size() && t[k].text != ";"; ++k) argument.push_back(t[k]);
                Add(Resolve(file, argument), file, t[i].line);
                continue;
            }
            std::size_t index = 0;
            if (t[i].kind != Token::kWord || t[i + 1].text != "(") continue;
            const auto arguments = Arguments(t, i + 1);
            // The head of a definition passes this test too, but its argument is "int code", two
            // tokens, which resolves to -1 and adds nothing. A variable handed on is dropped in
            // the same way; its values are collected where the callers name them.
            if (FailureIndex(t[i].text, arguments.size(), index)) Add(Resolve(file, arguments[index]), file, t[i].line);
        }
    }

    // The tokens of all files stay in memory because the search for failure functions goes over
    // them several times.
    std::vector<SourceFile> files_;
    std::map<std::string, int> globalConstants_;
    FailureFunctions failures_;
    std::map<int, std::vector<Origin>> codes_;
};

// The codes of the exit-code section: every table row that begins with one.
std::set<int> ListedExitCodes() {
    std::set<int> listed;
    std::istringstream lines(ReadmeSection("## Exit codes"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| ", 0) != 0) continue;
        const std::size_t end = line.find(" |", 2);
        // In "| 17 | text" the bar after the cell is found at 4, so two characters from position 2
        // give 17. The head of the table and its dashes are not whole numbers and are passed over.
        const std::string first = line.substr(2, end - 2);
        if (IsWholeNumber(first)) listed.insert(std::stoi(first));
    }
    return listed;
}

}  // namespace

TEST(Readme, ExitCodeScanResolvesEveryFormOfFailure) {
    const testing_support::TempDir dir;
    fs::create_directories(dir / "src");
    // This constant stands in a file of its own, so 41 is found only if the lookup goes beyond the
    // file that throws.
    testing_support::WriteFile(dir / "src" / "constants.h", "inline constexpr int kShared = 41;\n");
    testing_support::WriteFile(dir / "src" / "module.cpp", R"(
constexpr int kOwn = 42;
[[noreturn]] void Fail(const std::string& text, int code) { log(text); throw code; }
void Forward(int unused, int code) { Fail("x", code); }
void Module::Check(int n) const {
    if (n < 0) throw 40;
    if (n == 1) throw kOwn;
    if (n == 2) throw Other::kShared;
    if (n == 3) Fail("a (text, 13) with a comma", 43);
    if (n == 4) Forward(7, 44);
    const auto failCell = [&](int code, std::string message) { keep(message); throw code; };
    if (n == 5) failCell(45, "cell");
    if (n == 6) std::exit(46);
    failure.Keep(47);
    Fail("not a code", n);
    // throw 90;
    log("throw 91;");
    Report(92);
}
)");
    const ExitCodeScan scan(dir.path(), {"src"});
    std::set<int> found;
    for (const auto& [code, origins] : scan.codes()) found.insert(code);
    // The numbers 13 and 91 stand in strings, 90 in a comment, and Report neither throws nor
    // passes its argument on, so none of these nor 92 may appear. Passing n to Fail makes Check a
    // failure function itself but yields no code.
    EXPECT_EQ(found, (std::set<int>{40, 41, 42, 43, 44, 45, 46, 47}));
    ASSERT_TRUE(scan.codes().count(44));
    EXPECT_EQ(scan.codes().at(44).front().line, 10);
}

TEST(Readme, ListsEveryExitCodeTheSourcesCanEndWith) {
    const ExitCodeScan scan(PLUVO_SOURCE_DIR,
                            {"app", "control", "framework", "meteo", "landsurface", "soil", "groundwater", "overland",
                             "routing", "tables"});
    // A scan that finds next to nothing has lost its way, not the README.
    ASSERT_GT(scan.fileCount(), 100u);
    ASSERT_GT(scan.failureFunctionCount(), 10u);
    ASSERT_GT(scan.codes().size(), 40u);
    // A sample of codes that must be found, so that a scan which no longer understands one way of
    // failing is noticed even while the totals above still hold.
    for (int code : {17, 52, 63, 81, 103, 320}) EXPECT_TRUE(scan.codes().count(code)) << "scan misses " << code;

    const std::set<int> listed = ListedExitCodes();
    // The check goes one way only: a code in the table that no source ends with is not reported.
    for (const auto& [code, origins] : scan.codes()) {
        if (listed.count(code)) continue;
        std::string where;
        for (const Origin& origin : origins) where += " " + origin.file + ":" + std::to_string(origin.line);
        ADD_FAILURE() << "exit code " << code << " is missing from the README's table; it comes from" << where;
    }
}

// What a new user meets first: the example runs without a warning or the
// area message, and the README explains every column it writes.
TEST(Readme, ExampleRunsCleanAndItsOutputColumnsAreExplained) {
    const app_testing::ExampleCopy example;
    const auto result = testing_support::RunPluvo({"-diagfile:diag.xml", "tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(result.output.find("area in contr.file"), std::string::npos) << "the area message is back";
    const std::string diagnostics = testing_support::ReadFile(example.path() / "diag.xml");
    for (const char* level : {"level=\"0\"", "level=\"1\"", "level=\"2\""}) {
        const std::size_t at = diagnostics.find(level);
        // The text after << is built only when the check fails, and then the position is valid.
        // With npos, substr would throw.
        EXPECT_EQ(at, std::string::npos) << diagnostics.substr(at, diagnostics.find('\n', at) - at);
    }

    const std::string section = ReadmeSection("## Reading the outputs");
    // A renamed heading gives an empty section, which is reported once here and not as a failure
    // for each column.
    ASSERT_FALSE(section.empty());
    const auto expectExplained = [&](const std::string& file, const std::string& label) {
        // The backquotes belong to the search, so a label does not count as explained because it
        // occurs within a longer name or in running text.
        EXPECT_NE(section.find("`" + label + "`"), std::string::npos) << file << ": " << label;
    };
    for (const char* name : {"qrout.stat", "qg.stat", "soil_otherdata.txt"}) {
        std::istringstream lines(testing_support::ReadFile(example.path() / "output" / name));
        std::string header;
        std::getline(lines, header);
        std::istringstream fields(header);
        std::string field;
        int count = 0;
        while (std::getline(fields, field, '\t')) {
            // Two tabs in a row or a leading tab give an empty field, which has no name to
            // explain.
            if (field.empty()) continue;
            expectExplained(name, field);
            ++count;
        }
        // A missing file or an empty header would pass the loop without a single check; the count
        // rules that out.
        EXPECT_GT(count, 6) << name;
    }
    // The row labels of the fit tables at the end of qrout.stat.
    std::istringstream lines(testing_support::ReadFile(example.path() / "output" / "qrout.stat"));
    // Each label returns on the row of every lag, and the set keeps it once. Lower-case and
    // upper-case spellings remain different labels, and each needs its own explanation.
    std::set<std::string> labels;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("R-square\t") != std::string::npos || line.find("R-SQUARE\t") != std::string::npos ||
            line.find("coeff.var.") == 0 || line.find("COEFF.VAR.") == 0)
            labels.insert(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(labels.size(), 8u);
    for (const std::string& label : labels) expectExplained("qrout.stat", label);
}
