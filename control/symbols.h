#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "framework/diagnostics_log.h"

// "$set" symbols of a control file and the symbol file that every module reads.

struct ControlSymbol {
    std::string name;   // with its leading '$'
    std::string value;
};

constexpr std::size_t kMaxSymbols = 1999;
constexpr std::size_t kMaxSymbolTextLength = 299;
constexpr std::size_t kControlLinePiece = 1199;   // longer lines are read as several lines
constexpr std::size_t kMaxLineLength = 1200;
constexpr int kMaxSubstitutionsPerLine = 10000;

// Name of the symbol file of a control file: "%s_%d.$$$" with process number 0.
std::string SymbolFileName(const std::string& controlFileName);

// Preprocesses the control file into its symbol file and returns the symbol file's name.
// Failures are logged and thrown as int codes (28 open/rewind, 11 close, 17 symbols).
std::string CompileSymbols(DiagnosticsLog& log, const std::string& controlFileName);

// Treats one line in place with the given symbols: the comment is cut, references are
// replaced (unless the line defines a symbol) and every "//" is deleted.
// The line number only serves the message of an undefined symbol.
void SubstituteSymbols(DiagnosticsLog& log, std::string& line, long lineNumber,
                       std::span<const ControlSymbol> symbols);

// Reads the next piece of a line (at most kControlLinePiece characters, the line end
// included when it fits). Returns false at the end of the file.
bool ReadControlLine(std::FILE* file, std::string& piece);
