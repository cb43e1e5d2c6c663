/*
 * Passes each message piece to a console stream and, when its level is within the limit, to an XML
 * file as part of a line element. An entry may span many calls: newEntry_, entryLevel_ and
 * skipEntry_ carry its state from one piece to the next. A level prefix or the first piece opens
 * the element, strings and numbers extend it, and a WriteText with the end marker finishes it.
 * Close completes the document, and the destructor calls it.
 */
#include "framework/diagnostics_log.h"

#include <array>
#include <ctime>
#include <iostream>
#include <sstream>
#include <utility>

namespace {

constexpr const char* kOpenMarkHead = "\t<line level=\"";
constexpr const char* kOpenMarkTail = "\" description= \"";
constexpr const char* kCloseMark = "\"/>";
constexpr const char* kNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSchemaDocument =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

// A higher number means less severe. The blank after the colon is part of the prefix, so "ERROR:x"
// carries none.
constexpr std::array<std::pair<std::string_view, int>, 6> kPrefixes{{
    {"SKIP: ", 5}, {"DEBUG: ", 4}, {"INFO: ", 3}, {"WARNING: ", 2}, {"ERROR: ", 1}, {"FATAL: ", 0},
}};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text; otherwise the "&" inside a new "&amp;" would be
        // found again without end.
        pos += to.size();
    }
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a
// valid, shortest-form sequence of a scalar value.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which fit
    // in one byte.
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; code = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; code = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; code = lead & 0x07; }
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with code 3 and gives 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses values that fit a shorter sequence, such as E0 80 80 with code 0; the next test
    // refuses surrogates and values past the Unicode range.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool IsForbiddenControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\r' && c != '\n';
}

// The file is declared UTF-8: texts that are not UTF-8 are taken as Latin-1,
// and control characters XML 1.0 does not allow become blanks.
std::string ToXmlCharacters(const std::string& text) {
    // Decided once for the whole text: a single invalid byte makes every byte from 0x80 up count
    // as Latin-1.
    const bool utf8 = IsValidUtf8(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsForbiddenControl(c)) {
            out.push_back(' ');
        } else if (c >= 0x80 && !utf8) {
            // Latin-1 values equal their code points, so two bytes suffice: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

std::string DiagnosticsTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// Matches only at the very start and case-sensitively. No prefix begins another one, so the order
// of the table does not affect the result.
int DiagnosticsLog::LevelOfPrefix(std::string_view text, std::size_t* prefixLength) {
    for (const auto& [prefix, level] : kPrefixes) {
        if (text.starts_with(prefix)) {
            if (prefixLength) *prefixLength = prefix.size();
            return level;
        }
    }
    if (prefixLength) *prefixLength = 0;
    return -1;
}

int DiagnosticsLog::LevelOfName(std::string_view name) {
    if (name == "FATAL") return 0;
    if (name == "ERROR") return 1;
    if (name == "WARNING") return 2;
    if (name == "INFO") return 3;
    // DEBUG and unknown names alike give 4, which lets all levels but SKIP through.
    return 4;
}

std::string DiagnosticsLog::EscapeForXml(std::string_view text) {
    std::string out(text);
    // The ampersand must go first, or the "&" of the entities made below would be escaped again,
    // turning "&lt;" into "&amp;lt;".
    ReplaceAll(out, "&", "&amp;");
    ReplaceAll(out, "\n", ";");
    ReplaceAll(out, "<", "&lt;");
    ReplaceAll(out, ">", "&gt;");
    ReplaceAll(out, "'", "&apos;");
    ReplaceAll(out, "\"", "&quot;");
    // A run of three or more dashes becomes two ("--" may not end a comment-like run).
    std::string collapsed;
    collapsed.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] != '-') {
            collapsed.push_back(out[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i < out.size() && out[i] == '-') { ++run; ++i; }
        collapsed.append(run >= 3 ? 2 : run, '-');
    }
    return ToXmlCharacters(collapsed);
}

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int level)
    : DiagnosticsLog(fileName, level, std::cout) {}

// The console is held by reference, so the stream must outlive every write to this log. An empty
// file name selects the default name at once.
DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int level, std::ostream& console)
    : console_(console), xmlFileName_(fileName.empty() ? kDefaultFileName : fileName), diagLevel_(level) {
    xmlFile_.open(xmlFileName_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!xmlFile_.is_open()) {
        xmlFile_.clear();
        console_ << "\n ----- Warning -----\n error opening diagnostics output file " << xmlFileName_
                 << '\n' << std::flush;
        console_ << "\nusing default name Pluvo_Diag.xml in actual working directory\n -------------------\n\n"
                 << '\n' << std::flush;
        // Stored before the second attempt, so FileName() reports the file really in use.
        xmlFileName_ = kDefaultFileName;
        xmlFile_.open(xmlFileName_, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!xmlFile_.is_open()) {
            console_ << "Error opening diagnostics output file " << xmlFileName_ << '\n' << std::flush;
            throw kOpenFailedCode;
        }
    }
    // The start line is a complete element of level 3, written whatever diagLevel_ is.
    xmlFile_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
             << "<Diag version=\"1.2\" xmlns=\"" << kNamespace << "\" \n"
             << "xmlns:xsi=\"" << kSchemaInstance << "\" \n"
             << "xsi:schemaLocation=\"" << kNamespace << ' ' << kSchemaDocument << "\">\n"
             << kOpenMarkHead << 3 << kOpenMarkTail << "Pluvo start at " << DiagnosticsTimeStamp()
             << kCloseMark << '\n';
    xmlFile_.flush();
}

DiagnosticsLog::~DiagnosticsLog() { Close(); }

// The caller sets entryLevel_ and skipEntry_ first. newEntry_ is cleared even for a skipped entry,
// so that the pieces that follow still belong to it.
void DiagnosticsLog::OpenLine() {
    if (EntryWritten()) xmlFile_ << kOpenMarkHead << entryLevel_ << kOpenMarkTail;
    newEntry_ = false;
}

// Updates the entry state from the text's prefix and leaves the escaped rest in pendingText_; the
// caller writes it if EntryWritten() holds.
void DiagnosticsLog::FormatEntryText(std::string_view text) {
    std::size_t prefixLength = 0;
    const int level = LevelOfPrefix(text, &prefixLength);
    text.remove_prefix(prefixLength);
    if (level >= 0) {
        entryLevel_ = level;
        // A prefix in the middle of an entry ends the open element first. This test needs the
        // skipEntry_ of the old entry, so it must precede the new assignment.
        if (!newEntry_ && EntryWritten()) {
            xmlFile_ << kCloseMark << '\n';
            xmlFile_.flush();
        }
        // With diagLevel_ 3, a WARNING (2) is written and a DEBUG (4) is skipped.
        skipEntry_ = level == kSkipLevel || diagLevel_ < entryLevel_;
        OpenLine();
    } else if (newEntry_) {
        // An entry that starts without a prefix counts as DEBUG.
        entryLevel_ = 4;
        skipEntry_ = diagLevel_ < 4;
        OpenLine();
    } else {
        skipEntry_ = diagLevel_ < entryLevel_;
    }
    pendingText_ = EscapeForXml(text);
    // The marker holds no escaped character and only a single dash, so it comes through
    // EscapeForXml unchanged.
    if (pendingText_.find(kEndMarker) != std::string::npos) {
        pendingText_.erase(pendingText_.size() - kEndMarker.size());
        pendingText_ += kCloseMark;
    }
}

DiagnosticsLog& DiagnosticsLog::WriteText(const char* text) {
    const std::string_view inserted = text ? text : "";
    std::string_view shown = inserted;
    const bool endsEntry = shown.find(kEndMarker) != std::string_view::npos;
    // The marker closes every text that carries it, so the tail is cut whole.
    if (endsEntry) shown.remove_suffix(kEndMarker.size());
    std::size_t prefixLength = 0;
    LevelOfPrefix(shown, &prefixLength);
    shown.remove_prefix(prefixLength);
    // The console is not filtered by level. An empty text is not inserted, since it would use up a
    // width set by SetWidth.
    if (!shown.empty()) console_ << shown;
    // Gets the text with prefix and marker, because both steer the state of the file entry.
    FormatEntryText(inserted);
    if (EntryWritten()) xmlFile_ << pendingText_;
    if (endsEntry) {
        console_ << '\n' << std::flush;
        // The closing mark already went out with pendingText_, so only the line end is missing.
        if (!skipEntry_ && FileWritable()) {
            xmlFile_ << '\n';
            xmlFile_.flush();
        }
        newEntry_ = true;
        skipEntry_ = false;
    }
    return *this;
}

// The console gets the text unchanged, prefix included, which is why WriteEntry splits the prefix
// off before calling this.
DiagnosticsLog& DiagnosticsLog::WriteString(const std::string& text) {
    console_ << text;
    FormatEntryText(text);
    if (EntryWritten()) xmlFile_ << pendingText_;
    return *this;
}

// "ERROR: no input" becomes three calls: "ERROR: " opens a level 1 entry and shows nothing, "no
// input" is written to both outputs, and the marker ends the entry.
DiagnosticsLog& DiagnosticsLog::WriteEntry(const std::string& message) {
    std::size_t prefixLength = 0;
    LevelOfPrefix(message, &prefixLength);
    if (prefixLength > 0) WriteText(message.substr(0, prefixLength).c_str());
    WriteString(message.substr(prefixLength));
    return WriteText(kEndMarker.data());
}

// Prepares the entry state for a piece that has no prefix; it must run before EntryWritten() is
// asked.
void DiagnosticsLog::BeginValue() {
    if (newEntry_) {
        entryLevel_ = 4;
        skipEntry_ = diagLevel_ < 4;
        OpenLine();
    } else {
        skipEntry_ = diagLevel_ < entryLevel_;
    }
    pendingText_.clear();
}

template <typename T>
DiagnosticsLog& DiagnosticsLog::WriteNumber(T value) {
    console_ << value;
    BeginValue();
    if (EntryWritten()) xmlFile_ << value;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::WriteInt(int value) { return WriteNumber(value); }
DiagnosticsLog& DiagnosticsLog::WriteLong(std::int64_t value) { return WriteNumber(value); }
DiagnosticsLog& DiagnosticsLog::WriteDouble(double value) { return WriteNumber(value); }

DiagnosticsLog& DiagnosticsLog::SetWidth(int width) {
    console_ << std::setw(width);
    // The element has to be open before the width is set, or its opening mark would take the width
    // meant for the next value.
    BeginValue();
    if (EntryWritten()) xmlFile_ << std::setw(width);
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) manip) {
    // Read the width back from a scratch stream: the manipulator type is opaque.
    std::ostringstream probe;
    // The manipulator only sets the width, and nothing is printed afterwards that would reset it.
    probe << manip;
    return SetWidth(static_cast<int>(probe.width()));
}

void DiagnosticsLog::Close() {
    if (closed_) return;
    closed_ = true;
    if (FileWritable()) {
        // Ends an entry still open, keeping the XML well formed; a skipped entry has no opening
        // mark to match.
        if (!newEntry_ && !skipEntry_) xmlFile_ << kCloseMark << '\n';
        xmlFile_ << kOpenMarkHead << 3 << kOpenMarkTail << "Pluvo finished at " << DiagnosticsTimeStamp()
                 << kCloseMark << '\n'
                 << "</Diag>\n";
        // Once closed, EntryWritten() is false, so later texts reach the console only.
        xmlFile_.close();
    }
    pendingText_.clear();
}
