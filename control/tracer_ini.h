#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer_definition.h"

// Most tracers one run may carry: each costs grids in every sub-model.
inline constexpr int kMaxTracers = 9;
// Longest path or file-name extension of a tracer.
inline constexpr std::size_t kMaxTracerTextLength = 299;

// scanf's "%i" for a long: base 10, a leading 0 makes it octal, 0x
// hexadecimal. Read as long so that a count beyond int cannot wrap.
bool ScanIntegerAnyBase(std::FILE* file, long& value);

// Reads the tracer definitions of the symbol file. Owns the table; the
// sub-models borrow it until ReleaseModule.
class tracer_ini_class : public modelobject {
public:
    // Reads "[substance_transport]". On success error is 0 and the count and
    // the table (entries 0..count, entry 0 empty; no entries without a
    // tracer) are handed out; on failure error holds the thrown code (103 for
    // anything that is not an int) and the two are left as they were.
    tracer_ini_class(int& error, DiagnosticsLog& log, const std::string& symbolFileName, int& tracerCount,
                     std::span<const TracerDefinition>& tracerTable, bool writeAsciiGrids, bool writeDoubleGrids,
                     const std::string& initialStateDirectory, const std::string& defaultOutputDirectory);

    void ReleaseModule() override;

private:
    void ReadDefinitions(std::vector<TracerDefinition>& table);
    // As modelobject::ReadValue, with the "%i" conversion.
    int ReadIntegerAnyBase(std::FILE* file, long& target, std::string_view key, std::string& line);
    TracerDefinition ReadTracer(int number, long count, std::span<const TracerDefinition> earlier);
    void ReadRadioactivity(TracerDefinition& tracer, int number, long count);
    void ReadConcentrations(TracerDefinition& tracer, int number);
    void ReadOutputSettings(TracerDefinition& tracer, int number);

    std::vector<TracerDefinition> table_;
    int tracerCount_ = 0;
};
