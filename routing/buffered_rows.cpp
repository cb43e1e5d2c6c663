#include "routing/buffered_rows.h"

#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/signals.h"

void AppendBufferedRows(DiagnosticsLog& log, const std::string& fileName, std::size_t bufferBytes,
                        const double* rows, std::size_t width, int rowCount, int values) {
    IgnoreCtrlC();
    log << "flushing to disk: " << fileName << " (" << static_cast<int>(bufferBytes) << " buffersize)"
        << "[end-entry]";
    std::FILE* file = std::fopen(fileName.c_str(), "a+");
    if (file == nullptr) {
        log.WriteEntry("FATAL: error opening reservoir file " + fileName);
        throw 65;
    }
    for (int r = 0; r < rowCount; ++r) {
        const double* row = rows + static_cast<std::size_t>(r) * width;
        std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (int v = 0; v < values; ++v) std::fprintf(file, "\t%lg", row[4 + v]);
        std::fputs("\n", file);
    }
    std::fclose(file);
    ArmCtrlCHandler();
}
