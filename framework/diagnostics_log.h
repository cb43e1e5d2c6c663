#pragma once

#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>
#include <string_view>

// The one message channel of the program: every text goes to the console,
// and, filtered by level, into an XML diagnostics file. A text starting with
// a level prefix opens an entry; a text holding "[end-entry]" closes it.
class DiagnosticsLog {
public:
    static constexpr const char* kDefaultFileName = "Pluvo_Diag.xml";
    static constexpr std::string_view kEndMarker = "[end-entry]";
    static constexpr int kSkipLevel = 5;
    static constexpr int kOpenFailedCode = 320;

    // Opens the XML file and writes its head; throws the int 320 when neither
    // the given name nor the default name can be opened.
    DiagnosticsLog(const std::string& fileName, int level);
    DiagnosticsLog(const std::string& fileName, int level, std::ostream& console);
    ~DiagnosticsLog();
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    DiagnosticsLog& WriteText(const char* text);
    DiagnosticsLog& WriteString(const std::string& text);
    DiagnosticsLog& WriteInt(int value);
    DiagnosticsLog& WriteLong(std::int64_t value);
    DiagnosticsLog& WriteDouble(double value);
    DiagnosticsLog& SetWidth(int width);
    // One whole entry from a composed message: the level prefix goes in as a
    // text of its own, so that the console shows the message without it.
    DiagnosticsLog& WriteEntry(const std::string& message);
    // Completes the XML file with the finish line and the closing tag. Idempotent.
    void Close();

    DiagnosticsLog& operator<<(const char* text) { return WriteText(text); }
    DiagnosticsLog& operator<<(const std::string& text) { return WriteString(text); }
    DiagnosticsLog& operator<<(int value) { return WriteInt(value); }
    DiagnosticsLog& operator<<(unsigned value) { return WriteLong(value); }
    DiagnosticsLog& operator<<(long value) { return WriteLong(value); }
    DiagnosticsLog& operator<<(long long value) { return WriteLong(value); }
    DiagnosticsLog& operator<<(unsigned long value) { return WriteLong(static_cast<std::int64_t>(value)); }
    DiagnosticsLog& operator<<(double value) { return WriteDouble(value); }
    DiagnosticsLog& operator<<(decltype(std::setw(0)) manip);

    int DiagLevel() const { return diagLevel_; }
    const std::string& FileName() const { return xmlFileName_; }

    // Level of a prefixed text, or -1 when the text carries no prefix.
    static int LevelOfPrefix(std::string_view text, std::size_t* prefixLength = nullptr);
    // Level number for the value of "-diaglevel:" (already upper-cased).
    static int LevelOfName(std::string_view name);
    // The XML form of one text piece, before the end marker is handled.
    static std::string EscapeForXml(std::string_view text);

private:
    void FormatEntryText(std::string_view text);
    void BeginValue();
    void OpenLine();
    bool FileWritable() const { return xmlFile_.is_open() && xmlFile_.good(); }
    bool EntryWritten() const { return FileWritable() && !skipEntry_; }
    template <typename T> DiagnosticsLog& WriteNumber(T value);

    std::ofstream xmlFile_;
    std::ostream& console_;
    bool newEntry_ = true;
    bool skipEntry_ = false;
    int entryLevel_ = 0;
    std::string pendingText_;
    std::string xmlFileName_;
    int diagLevel_ = 4;
    bool closed_ = false;
};

// Local time as 2014-03-03T00:28:53.
std::string DiagnosticsTimeStamp();
