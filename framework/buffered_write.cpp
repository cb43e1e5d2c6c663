/*
 * Formats text into a growing memory buffer, writes a finished text to a file descriptor opened
 * for appending, and keeps one process-wide quiet flag. The flag is set and restored by scope
 * objects, so nested scopes work.
 */
#include "framework/buffered_write.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
bool quietWrites = false;
}  // namespace

void BufferText::Printf(const char* format, ...) {
    char local[256];
    // The first vsnprintf uses up its argument list, so a second pass needs its own copy.
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(local, sizeof local, format, arguments);
    va_end(arguments);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof local) {
        text_.append(local, static_cast<std::size_t>(length));
    } else if (length > 0) {
        const std::size_t at = text_.size();
        // One extra byte holds the terminator and is cut afterwards: length 300 resizes to at +
        // 301, then to at + 300.
        text_.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text_.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        text_.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
}

bool AppendInOneWrite(const std::string& fileName, std::string_view text) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool written = true;
    // One call writes it all on a local file system; the loop covers a short write.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero return counts as failure too, or the loop might never end.
        if (n <= 0) {
            written = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // close comes first in the condition, so the descriptor is released even after a failed write.
    return ::close(fd) == 0 && written;
}

QuietBufferWrites::QuietBufferWrites() : before_(quietWrites) { quietWrites = true; }
QuietBufferWrites::~QuietBufferWrites() { quietWrites = before_; }

bool BufferWritesAreQuiet() noexcept { return quietWrites; }
