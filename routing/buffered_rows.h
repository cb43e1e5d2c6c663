#pragma once

#include <cstddef>
#include <string>

class DiagnosticsLog;

// Appends buffered output rows to a file, SIGINT ignored meanwhile: the
// date as "%2.0lf", then `values` values as "\t%lg" from column 4 of each
// row of `width` doubles. A file that cannot be opened: a FATAL entry and 65.
void AppendBufferedRows(DiagnosticsLog& log, const std::string& fileName, std::size_t bufferBytes,
                        const double* rows, std::size_t width, int rowCount, int values);
