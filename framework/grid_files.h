#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "framework/number_text.h"

// Pieces of the grid file formats that every grid reader and writer shares:
// the format test, numbers as the C "%lf" scan and the "%g" print make them
// (without locale and without an allocation per value), and the exact text
// of header values.

// Binary grids carry this exact value as their nodata value; it is how a
// binary file is told from other data.
inline constexpr double kBinaryGridMarker = -9999.0;
inline constexpr int kGridHeaderValues = 12;

enum class GridFileFormat { kUnknown, kAscii, kDouble, kFloat };

// "ncol" at the start: ASCII; else the sixth of the first twelve 8-byte
// values -9999: 8-byte binary; else the sixth of the first six 4-byte values
// -9999: 4-byte binary. A file too short for the values looked at is not
// that format. The file is left at its start.
GridFileFormat RecogniseGridFormat(std::FILE* file);

// Narrowing to a 4-byte value that saturates to infinity instead of leaving
// the float range undefined.
float NarrowToFloat(double value);

// The "%g" text of the value (six significant digits) at first; returns its
// end. The room must hold 32 characters.
char* FormatGeneral(char* first, double value);

// Header text of a corner or a cell size: the "%g" text when that reads back
// to the same double, else the shortest text that does, so a file holds the
// run's geometry exactly.
std::string FormatExactHeaderValue(double value);


// Reads the words and numbers of a text file through one reused buffer.
class GridTextReader {
public:
    explicit GridTextReader(std::FILE* file, std::size_t bufferSize = 1 << 20);

    // "%*s": skips white space and one word. False at the file end.
    bool SkipWord();
    // "%lf": skips white space and reads one number; false, with the value
    // unchanged, at the file end or when the text there is not a number.
    bool ReadNumber(double& value);
    // Line (from 1) of the last word read; line ends skipped before a word count.
    long Line() const { return line_; }
    // True when only white space is left.
    bool AtEnd() { return !SkipSpace(); }

    // The unread text in pieces that end at a line end (the last piece at the
    // file end): the next piece of about `size` bytes or more into `lines`;
    // false when nothing is left. Once called, only TakeLines reads on.
    bool TakeLines(std::vector<char>& lines, std::size_t size);
    // The longest part of a word that ReadNumber looks at: the buffer size.
    std::size_t WordLimit() const { return buffer_.size(); }

private:
    // Skips white space; false when the file ends first.
    bool SkipSpace();
    // Reads more of the file behind the unread text, keeping it; false at the end.
    bool Refill();

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    long line_ = 1;
    std::vector<char> rest_;  // text behind the last line end of the piece TakeLines handed out
};

// The numbers of a piece of grid text that begins at a line start, read as
// ReadNumber reads them (words cut at wordLimit): the values, their lines
// (from 0 at the piece's start) as runs of one line each, the line ends of
// the piece, and whether it stopped at a word that is no number (in line
// stopLine). Exposed for the test of the reading in pieces.
struct GridTextPiece {
    std::vector<double> values;
    std::vector<std::pair<long, long>> lineRuns;  // line, values in it
    long lineEnds = 0;
    bool stopped = false;
    long stopLine = 0;
};
void ReadGridTextPiece(const char* first, const char* last, std::size_t wordLimit, GridTextPiece& piece);

class DiagnosticsLog;
class Grid;

// Reads the body of an ASCII grid, rows x columns numbers into rows and
// columns from 1, wrapped across lines as they come; pieces of lines are
// parsed in parallel (pieceBytes: their least size), with the values,
// messages and their order of a reading number by number. A line whose count of
// numbers differs from the columns gets a WARNING naming the file and the
// line (the first few; then one count). Returns what went wrong, empty when
// nothing: a value that is missing or no number ("in row r, col c"), or a
// further word after the last value.
std::string ReadAsciiGridBody(GridTextReader& text, Grid& grid, int rows, int columns, DiagnosticsLog& log,
                              const std::string& name, std::size_t pieceBytes = 1 << 16);
