/*
 * Formats a block of buffered rows as text in memory and appends it to the file with a single
 * call, with Ctrl-C ignored from before the formatting until after the append.
 */
#include "routing/buffered_rows.h"

#include <cstdio>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/signals.h"

void AppendBufferedRows(DiagnosticsLog& log, const std::string& fileName, std::size_t bufferBytes,
                        const double* rows, std::size_t width, int rowCount, int values) {
    IgnoreCtrlC();
    if (!BufferWritesAreQuiet()) {
        log << "flushing to disk: " << fileName << " (" << static_cast<int>(bufferBytes) << " buffersize)"
            << "[end-entry]";
    }
    BufferText text;
    for (int r = 0; r < rowCount; ++r) {
        // width is the distance between rows, and values may be smaller than width - 4; the
        // columns left over are not written.
        const double* row = rows + static_cast<std::size_t>(r) * width;
        text.Printf("%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (int v = 0; v < values; ++v) text.Printf("\t%lg", row[4 + v]);
        text.Put('\n');
    }
    if (!AppendInOneWrite(fileName, text.Text())) {
        log.WriteEntry("FATAL: error opening reservoir file " + fileName);
        throw 65;
    }
    ArmCtrlCHandler();
}
