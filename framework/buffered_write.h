#pragma once

#include <string>
#include <string_view>

// The buffered tables of a run (statistics, single-point tables, the
// control-point file, reservoir rows) reach their files through one append
// each: a run killed in the middle of it loses at most the last line.

// The lines of one buffer, formatted as the standard library's printf does.
class BufferText {
public:
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Put(char c) { text_.push_back(c); }
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
};

// Appends the text to the file (created when missing) in one write call;
// false when the file cannot be opened or written.
bool AppendInOneWrite(const std::string& fileName, std::string_view text);

// While one lives, the writers of buffered tables say nothing of their
// writes: the daily writes of the time loop. Main thread only.
class QuietBufferWrites {
public:
    QuietBufferWrites();
    ~QuietBufferWrites();
    QuietBufferWrites(const QuietBufferWrites&) = delete;
    QuietBufferWrites& operator=(const QuietBufferWrites&) = delete;

private:
    bool before_;
};

bool BufferWritesAreQuiet() noexcept;
