/*
 * Reads the tracer definitions of the substance transport section into a table numbered from 1.
 * The constructor drives the whole read: ReadDefinitions takes the count and calls ReadTracer for
 * each tracer, which loads one line into the shared workLine. The functions called from there
 * search that same line by key word, so it must stay unchanged until the tracer is complete. An
 * int code thrown on the way ends up in the constructor's error argument.
 */
#include "control/tracer_ini.h"

#include <cctype>
#include <cstdio>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"

namespace {

constexpr auto npos = std::string::npos;

// "%s" from pos: the next word, and pos behind it; empty when there is none.
std::string_view NextWord(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // The word is a view into the caller's text and holds only while that text is unchanged.
    return text.substr(start, pos - start);
}

// "%lf" from pos; on success pos stands behind the number.
bool ScanNumber(const std::string& line, std::size_t& pos, double& value) {
    const char* start = line.c_str() + pos;
    const char* end = nullptr;
    if (!ParseNumber(start, value, &end)) return false;
    // The position moves only on success, so after a failure it still marks where the number was
    // expected.
    pos += static_cast<std::size_t>(end - start);
    return true;
}

bool ScanInteger(const std::string& line, std::size_t pos, int& value) {
    // "%d" stops at the first character that does not fit, so 3.5 reads as 3 and still counts as
    // success.
    return std::sscanf(line.c_str() + pos, "%d", &value) == 1;
}

bool Contains(std::string_view line, std::string_view key) { return line.find(key) != npos; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// The prefix picks the base: 010 reads as 8 and 0x10 as 16.
bool ScanIntegerAnyBase(std::FILE* file, long& value) { return file && std::fscanf(file, "%li", &value) == 1; }

tracer_ini_class::tracer_ini_class(int& error, DiagnosticsLog& log, const std::string& symbolFileName,
                                   int& tracerCount, std::span<const TracerDefinition>& tracerTable,
                                   bool writeAsciiGrids, bool writeDoubleGrids,
                                   const std::string& initialStateDirectory,
                                   const std::string& defaultOutputDirectory)
    : modelobject(log, symbolFileName, writeAsciiGrids, writeDoubleGrids, initialStateDirectory,
                  defaultOutputDirectory) {
    moduleName = "tracer_ini";
    try {
        // Filled locally first, so a failed read leaves the caller's count and span as they were.
        std::vector<TracerDefinition> table;
        ReadDefinitions(table);
        table_ = std::move(table);
        // Element 0 is a placeholder, so a table of four elements holds three tracers.
        tracerCount_ = table_.empty() ? 0 : static_cast<int>(table_.size()) - 1;
        tracerCount = tracerCount_;
        // The span views table_, so it is valid only while this object lives and its table is not
        // cleared.
        tracerTable = table_;
        error = 0;
    } catch (int code) {
        error = code;
    } catch (...) {
        // Anything thrown that is not an int code, such as a failed allocation, is reported as
        // 103.
        error = 103;
    }
    // After a failure the file is still open.
    controlFile.reset();
}

void tracer_ini_class::ReadDefinitions(std::vector<TracerDefinition>& table) {
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 28);
    FindSection("[substance_transport]", true);

    long count = 0;
    ReadIntegerAnyBase(controlFile.get(), count, " number of tracers in ", workLine);
    if (count > kMaxTracers) {
        Fail("FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)", 58);
    }
    // A count of zero or less leaves the table empty, which the constructor passes on as no
    // tracers.
    if (count > 0) {
        // Sized once before the loop, so the views of earlier elements handed to ReadTracer are
        // not invalidated by growth.
        table.resize(static_cast<std::size_t>(count) + 1);
        for (int i = 1; i <= count; ++i) {
            const auto index = static_cast<std::size_t>(i);
            // For tracer 3 the view covers elements 0 to 2: the placeholder and the two finished
            // tracers.
            table[index] = ReadTracer(i, count, std::span(table).first(index));
        }
    }

    // Releasing the handle before the close keeps the reset in the constructor from closing the
    // file again.
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);
}

int tracer_ini_class::ReadIntegerAnyBase(std::FILE* file, long& target, std::string_view key, std::string& line) {
    if (!ScanIntegerAnyBase(file, target)) {
        *log << "--> In ." << "\n" << "  Next line in Pluvo control file: " << "[end-entry]";
        std::string next;
        control_file::ReadToken(file, next, 999);
        *log << next << "[end-entry]";
        ReportMissingKey(key, moduleName);
    }
    CheckWholeNumber(file, key);
    // Takes the rest of the line with the count, so that the next piece read is the first tracer
    // line.
    control_file::ReadLinePiece(file, line);
    return 1;
}

TracerDefinition tracer_ini_class::ReadTracer(int number, long count, std::span<const TracerDefinition> earlier) {
    *log << "reading parameters for tracer " << number << " ..." << "[end-entry]";
    control_file::ReadLinePiece(controlFile.get(), workLine);
    // The key words are searched in the line as a C text: a NUL ends it.
    if (const std::size_t nul = workLine.find('\0'); nul != npos) workLine.resize(nul);

    TracerDefinition tracer;
    std::size_t pos = 0;
    tracer.name = NextWord(workLine, pos).substr(0, 3);
    // Short names are padded: "N" becomes "N__" here and "n__" below, while "Nitrate" was already
    // cut to "Nit".
    tracer.name.resize(3, '_');
    for (char& c : tracer.name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Starts at 1 to pass over the placeholder. The shortened lowercase names are compared, so
    // "Nitrate" and "nitrite" clash as "nit".
    for (std::size_t k = 1; k < earlier.size(); ++k) {
        if (earlier[k].name != tracer.name) continue;
        Fail("FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" + std::to_string(number) +
                 " and substance #" + std::to_string(k) + " have the same\nfirst 3 chars (lowercase) in its name (" +
                 tracer.name + " <-> " + earlier[k].name +
                 ")\n\n--------------------------------------------------\n",
             59);
    }

    ReadRadioactivity(tracer, number, count);
    // The longer key word is tested first, because "non_evaporating" also contains "evaporating".
    if (Contains(workLine, "non_evaporating")) {
        tracer.evaporating = 0;
    } else if (Contains(workLine, "evaporating")) {
        tracer.evaporating = 1;
    } else {
        Fail("FATAL: error reading parameters for tracer " + std::to_string(number) + ":\n need a key word " +
                 Quoted("evaporating") + " or " + Quoted("non_evaporating") + "\n(may be, the number of tracers (" +
                 std::to_string(count) + ") is wrong?",
             56);
    }
    ReadConcentrations(tracer, number);
    ReadOutputSettings(tracer, number);
    *log << "done." << "[end-entry]";
    return tracer;
}

void tracer_ini_class::ReadRadioactivity(TracerDefinition& tracer, int number, long count) {
    const std::string tracerNumber = std::to_string(number);
    // "non_radioactive" holds "radioactive", so both found means not radioactive.
    const bool nonRadioactive = Contains(workLine, "non_radioactive");
    if (!Contains(workLine, "radioactive")) {
        Fail("FATAL: error reading parameters for tracer " + tracerNumber + ":\n need a key word " +
                 Quoted("radioactive") + " or " + Quoted("non_radioactive") + "\n(may be, the number of tracers (" +
                 std::to_string(count) + ") is wrong?\n",
             56);
    }
    if (nonRadioactive) {
        tracer.radioactive = 0;
        // Marks a tracer without decay; a half_time standing in its line is not read.
        tracer.half_time = -9999;
        return;
    }
    tracer.radioactive = 1;
    const std::size_t key = workLine.find("half_time");
    if (key == npos) {
        Fail("FATAL: error in tracer_info_table tracer " + tracerNumber + ": need a " + Quoted("half_time = xxxx d") +
                 " sequence!",
             56);
    }
    // The first '=' behind the key word counts, with or without blanks before it.
    const std::size_t equals = workLine.find('=', key + std::string_view("half_time").size());
    if (equals == npos) {
        Fail("FATAL: error reading half_time for tracer " + tracerNumber + ": no " + Quoted("half_time =") +
                 " found!",
             56);
    }
    std::size_t pos = equals + 1;
    double halfTime = 0;
    const bool numberRead = ScanNumber(workLine, pos, halfTime);
    // The unit is looked for only behind a readable number, so a missing number and a missing unit
    // give the same message. "30 d" is accepted, "30 days" is not.
    const std::string_view unit = numberRead ? NextWord(workLine, pos) : std::string_view();
    if (unit.empty()) Fail("FATAL: error reading half_time for tracer " + tracerNumber, 56);
    if (unit != "d") {
        Fail("FATAL: error reading half_time for tracer " + tracerNumber + ": no " + Quoted("d") +
                 " for measure found!",
             56);
    }
    // Written as a negation so that NaN is refused as well.
    if (!(halfTime > 0)) Fail("FATAL: error in half_time for tracer " + tracerNumber + ": must be greater than 0!", 56);
    tracer.half_time = halfTime;
}

void tracer_ini_class::ReadConcentrations(TracerDefinition& tracer, int number) {
    const std::string tracerNumber = std::to_string(number);
    // Position behind the first "=" after the key word.
    const auto valueStart = [&](std::string_view key) {
        const std::size_t at = workLine.find(key);
        if (at == npos) {
            Fail("FATAL: error reading parameters for tracer " + tracerNumber + ":\nneed a key word " +
                     Quoted(std::string(key) + " = xxxx"),
                 56);
        }
        const std::size_t equals = workLine.find('=', at + key.size());
        if (equals == npos) {
            Fail("FATAL: error reading " + std::string(key) + " for tracer " + tracerNumber + ": no " +
                     Quoted(std::string(key) + " =") + " found!",
                 56);
        }
        return equals + 1;
    };

    // A missing key word or number is an error here, unlike max_conc, whose number may be
    // unreadable.
    std::size_t pos = valueStart("min_conc");
    if (!ScanNumber(workLine, pos, tracer.min_conc)) {
        Fail("FATAL: error reading min_conc for tracer " + tracerNumber, 56);
    }

    // An unreadable number leaves 0 and needs no unit.
    pos = valueStart("max_conc");
    double maxConc = 0;
    if (ScanNumber(workLine, pos, maxConc)) {
        tracer.max_conc = maxConc;
        const std::string_view unit = NextWord(workLine, pos);
        // The unit is checked but neither stored nor used for a conversion, so 5 mg/l and 5 g/l
        // both leave 5. The next word is taken as the unit, so it can be omitted only when nothing
        // follows the number in the line.
        if (!unit.empty() && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
            Fail("FATAL: error reading max_conc for tracer " + tracerNumber +
                     ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " +
                     std::string(unit),
                 56);
        }
    }

    // Both values share the same rules: key word, '=' and a readable number, with no unit looked
    // at.
    for (const auto& [key, field] : {std::pair{"soilini", &tracer.soilini}, std::pair{"gwini", &tracer.gwini}}) {
        pos = valueStart(key);
        if (!ScanNumber(workLine, pos, *field)) {
            Fail("FATAL: error reading " + std::string(key) + " for tracer " + tracerNumber + "!", 56);
        }
    }
}

void tracer_ini_class::ReadOutputSettings(TracerDefinition& tracer, int number) {
    const std::string tracerNumber = std::to_string(number);
    // Position behind "<key> =", which must stand so in the line.
    const auto valueStart = [&](const std::string& key) {
        // Stricter than the search for the concentrations: exactly one blank must stand before
        // '=', so "statcode = 1" is found and "statcode=1" is not.
        const std::string text = key + " =";
        const std::size_t at = workLine.find(text);
        if (at == npos) {
            Fail("FATAL: error reading " + key + " for tracer " + tracerNumber + ":\nneed a key word " +
                     Quoted(key + " = xxxx"),
                 56);
        }
        return at + text.size();
    };
    const auto unreadable = [&](const std::string& key) {
        Fail("FATAL: error reading " + key + " for tracer " + tracerNumber + "!", 56);
    };

    for (const auto& [key, field] :
         {std::pair{"statcode", &tracer.statcode}, std::pair{"gridcode", &tracer.gridcode}}) {
        const std::size_t at = valueStart(key);
        if (!ScanInteger(workLine, at, *field)) unreadable(key);
        // Gets the same text as the scan above, which alone would take the leading digits of a
        // fraction as a whole number.
        CheckWholeNumber(workLine.c_str() + at, std::string(key) + " for tracer " + tracerNumber);
    }
    for (const auto& [key, field] :
         {std::pair{"path", &tracer.path}, std::pair{"statext", &tracer.statext},
          std::pair{"gridext", &tracer.gridext}}) {
        std::size_t pos = valueStart(key);
        // The value ends at the first white space, so a path containing a blank would be cut
        // there.
        const std::string_view word = NextWord(workLine, pos);
        if (word.empty()) unreadable(key);
        if (word.size() > kMaxTracerTextLength) {
            Fail("FATAL: error reading " + std::string(key) + " for tracer " + tracerNumber + " in " + ControlFileText() +
                     ": more than 299 characters",
                 56);
        }
        *field = word;
    }
}

void tracer_ini_class::ReleaseModule() {
    // Ends the validity of the span that the constructor handed out, since it views this table.
    table_.clear();
    tracerCount_ = 0;
    modelobject::ReleaseModule();
}
