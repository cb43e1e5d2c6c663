#pragma once

#include <cstdio>

// The one reading of a number from text for every input file of the model
// (control file, tables, grids, station files, storage files).
//
// Parses one number at [first, last) as "%lf" does (sign, decimal or
// hexadecimal); returns the end of the number, or null when there is none.
// "nan", "inf" and "infinity" in any case, and a value too large for a
// double, are no numbers; a value too small reads as the C library gives it
// (0 or a subnormal).
const char* ParseNumber(const char* first, const char* last, double& value);

// The same on a zero-terminated text, after leading white space, as strtod
// reads it; false (value unchanged) when no number starts there.
bool ParseNumber(const char* text, double& value, const char** end);

// "%lf" (or "%f") from a file, then the rule above: a text that reads as no
// finite number is refused and the file is put back where the number began,
// so that the caller can name the word. False also at the file end.
bool ScanNumber(std::FILE* file, double& value);
bool ScanNumber(std::FILE* file, float& value);

// True when the text (after white space) begins with what the C library
// reads as "nan", an infinity or an overflow: a value that is there but no
// number, where "not readable" would have another meaning.
bool LeadsWithNoFiniteNumber(const char* text);
