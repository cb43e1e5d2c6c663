/*
 * Turns a control file into a symbol file in two passes. The first collects the "$set"
 * definitions, resolving each value against the symbols known so far; the second rewinds the file,
 * substitutes the symbols in the remaining lines and writes them out. Both passes skip the rests
 * of long comments in the same way, so their line numbers agree.
 */
#include "control/symbols.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "framework/modelobject.h"

namespace {

[[noreturn]] void Fail(DiagnosticsLog& log, const char* what, const std::string& name, int code) {
    log << what << name << "[end-entry]";
    throw code;
}

// Closes the file and reports a failed close with 11.
void CloseOrFail(DiagnosticsLog& log, FileHandle& file, const std::string& name) {
    // Ownership is given up before closing, so the handle cannot close the file a second time when
    // the close fails.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) Fail(log, "FATAL: error closing ", name, 11);
}

std::vector<std::string> Words(const std::string& line, std::size_t count) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (words.size() < count && in >> word) words.push_back(word);
    // Pads a short line with empty words, so callers may index up to count - 1 without a check.
    words.resize(count);
    return words;
}

bool IsNumberOrSpecial(const std::string& value) {
    // A match anywhere in the value counts, so such values are exempt from the duplicate warning
    // just as numbers are.
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"}) {
        if (value.find(special) != std::string::npos) return true;
    }
    if (value.empty()) return false;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    // The whole text must be used up: "12" is a number, "12a" is not.
    return end != value.c_str() && *end == '\0';
}

void WarnDuplicateValues(DiagnosticsLog& log, const std::vector<ControlSymbol>& symbols) {
    const ControlSymbol& newest = symbols.back();
    if (IsNumberOrSpecial(newest.value)) return;
    // Compares the newest symbol with the earlier ones, so a pair is reported once, when its
    // second member is defined.
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        if (symbols[i].value != newest.value) continue;
        log << "INFO: \n------------------------ WARNING --------------------------"
            << "\npossible error in control file!\n"
            << "content of symbol " << symbols[i].name << " is the same as symbol " << newest.name
            << ", \n (which is: " << newest.value << ").\n"
            << "this may lead to collusions!" << "\n-----------------------------------------------------------\n"
            << "[end-entry]";
    }
}

void CheckSymbolLimits(DiagnosticsLog& log, const ControlSymbol& symbol, std::size_t count, long lineNumber) {
    if (count > kMaxSymbols) {
        log << "FATAL: too many symbols in control file (max. " << static_cast<int>(kMaxSymbols)
            << "), line " << lineNumber << "[end-entry]";
        throw 17;
    }
    if (symbol.name.size() > kMaxSymbolTextLength || symbol.value.size() > kMaxSymbolTextLength) {
        log << "FATAL: symbol " << symbol.name << " at line " << lineNumber
            << ": name and value may hold at most 299 characters each" << "[end-entry]";
        throw 17;
    }
}

// A comment runs to the end of its line, also past the end of a piece: the
// pieces after one whose comment did not end are dropped. Tells whether this
// piece is such a rest and updates the state for the next piece.
bool ContinuesComment(const std::string& piece, bool& inComment) {
    // Saved first, because the state is overwritten for the next piece. After "a # b" without a
    // line end the next piece is dropped, and so on until one ends the line.
    const bool rest = inComment;
    const bool open = piece.empty() || piece.back() != '\n';
    inComment = open && (rest || piece.find('#') != std::string::npos);
    return rest;
}

}  // namespace

std::string SymbolFileName(const std::string& controlFileName) { return controlFileName + "_0.$$$"; }

void SubstituteSymbols(DiagnosticsLog& log, std::string& line, long lineNumber,
                       std::span<const ControlSymbol> symbols) {
    // The character before the first '#' becomes the line end.
    if (const auto hash = line.find('#'); hash != std::string::npos) {
        // With '#' in front there is no character to turn into the line end.
        if (hash == 0) {
            line.clear();
        } else {
            // For example "x = 1 # note" becomes "x = 1" and a line end, which takes the place of
            // the blank.
            line[hash - 1] = '\n';
            line.erase(hash);
        }
    }
    // A definition keeps its references and its "//"; its value is resolved separately in the
    // first pass.
    if (line.find("$set") != std::string::npos) return;

    int substitutions = 0;
    // The search starts over after each replacement, so references inside an inserted value are
    // resolved too.
    for (std::size_t dollar; (dollar = line.find('$')) != std::string::npos;) {
        std::size_t end = dollar;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        std::string word = line.substr(dollar, end - dollar);
        // A "//" ends the symbol name and joins the text around it: with $run set to "a",
        // "$run//01" becomes "a//01" here and "a01" at the end.
        if (const auto joint = word.find("//"); joint != std::string::npos) word.erase(joint);
        if (const auto semicolon = word.find(';'); semicolon != std::string::npos) word.erase(semicolon);
        const ControlSymbol* match = nullptr;
        // The first definition of a name wins; a later one with the same name is not reached.
        for (const auto& symbol : symbols) {
            if (symbol.name == word) {
                match = &symbol;
                break;
            }
        }
        if (match == nullptr) {
            log << "FATAL: \n-----------------------------------------------------------"
                << "\npossible error in control file!\n"
                << "undefined symbol at line " << lineNumber << ":\n"
                << line << "\n\n-----------------------------------------------------------\n" << "[end-entry]";
            throw 17;
        }
        // A symbol that refers to itself, or a chain that keeps growing, would never end.
        if (++substitutions > kMaxSubstitutionsPerLine ||
            line.size() - word.size() + match->value.size() > kMaxLineLength) {
            log << "FATAL: symbol " << match->name << " at line " << lineNumber
                << " does not resolve: it refers to itself or makes the line longer than 1200 characters"
                << "[end-entry]";
            throw 17;
        }
        // In pass 1 the value may be the very string being treated; replace from a copy.
        const std::string value = match->value;
        line.replace(dollar, word.size(), value);
    }
    // Runs after the substitution, because the names above need "//" as their end mark.
    for (std::size_t joint; (joint = line.find("//")) != std::string::npos;) line.erase(joint, 2);
}

std::string CompileSymbols(DiagnosticsLog& log, const std::string& controlFileName) {
    log << "compiling symbols in control file " << controlFileName << "[end-entry]";
    const std::string symbolFileName = SymbolFileName(controlFileName);
    if (symbolFileName.size() > kMaxLineLength) {
        log << "FATAL: name of the symbol file longer than 1200 characters: " << symbolFileName << "[end-entry]";
        throw 17;
    }
    FileHandle control(std::fopen(controlFileName.c_str(), "r"));
    if (!control) Fail(log, "FATAL: error opening ", controlFileName, 28);

    std::vector<ControlSymbol> symbols;
    std::string piece;
    std::string line;
    long lineNumber = 0;
    bool inComment = false;
    while (control_file::ReadLinePiece(control.get(), piece)) {
        if (ContinuesComment(piece, inComment)) continue;
        ++lineNumber;
        // The added blank puts the first character of the piece at index 1, which the tests here
        // and in the second pass rely on.
        line = " " + piece;
        if (line[1] == '#' || line.find("$set") == std::string::npos) continue;
        const auto words = Words(line, 4);
        // "$set $dir = data" gives the name "$dir" and the value "data". The value ends at the
        // next white space.
        symbols.push_back({words[1], words[3]});
        CheckSymbolLimits(log, symbols.back(), symbols.size(), lineNumber);
        // The symbols passed include this one but none defined further down, so a value can refer
        // only to earlier definitions; a reference to itself runs into the limits.
        SubstituteSymbols(log, symbols.back().value, lineNumber, symbols);
        // Checked again because the substitution may have lengthened the value.
        CheckSymbolLimits(log, symbols.back(), symbols.size(), lineNumber);
        if (symbols.size() > 1) WarnDuplicateValues(log, symbols);
    }

    if (std::fseek(control.get(), 0, SEEK_SET) != 0) Fail(log, "FATAL: error rewinding ", controlFileName, 28);
    FileHandle output(std::fopen(symbolFileName.c_str(), "w"));
    if (!output) Fail(log, "FATAL: error opening ", symbolFileName, 28);

    lineNumber = 0;
    inComment = false;
    while (control_file::ReadLinePiece(control.get(), piece)) {
        if (ContinuesComment(piece, inComment)) continue;
        ++lineNumber;
        line = " " + piece;
        SubstituteSymbols(log, line, lineNumber, symbols);
        // A line that is all comment has shrunk to a lone line end and is dropped, while an empty
        // line still has two characters and is written. Lines starting with '$' after substitution
        // are left out.
        if (line.size() < 2 || line[1] == '$') continue;
        std::fwrite(line.data() + 1, 1, line.size() - 1, output.get());
    }
    CloseOrFail(log, control, controlFileName);
    // Buffered text may reach the disk only at the close, so a write error can show up here;
    // readers need the file closed before they get its name.
    CloseOrFail(log, output, symbolFileName);
    return symbolFileName;
}
