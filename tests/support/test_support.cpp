/*
 * Gives tests temporary directories, whole-file reads and writes, and two ways to collect printed
 * text: a child process run through the shell, and redirection of this process's own standard
 * output. Both send the text to a file first and read it back with ReadFile. The directory objects
 * undo their effect in the destructor, so cleanup also happens when a test leaves its scope early.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {
// Inside single quotes the shell expands nothing, so just the quote itself needs care: it closes
// the string, adds an escaped quote and reopens, turning a'b into 'a'\''b'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}
}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pluvo-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

ProcessResult RunPluvo(const std::vector<std::string>& arguments, const std::filesystem::path& directory) {
    std::string command = "cd " + ShellQuote(directory.string()) + " && " + ShellQuote(PLUVO_EXECUTABLE);
    for (const auto& argument : arguments) command += " " + ShellQuote(argument);
    const auto outputFile = directory / ".pluvo-output";
    command += " </dev/null >" + ShellQuote(outputFile.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    ProcessResult result;
    // A run ended by a signal has no exit status and gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadFile(outputFile);
    std::filesystem::remove(outputFile);
    return result;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string CaptureStdoutOf(void (*function)(void*), void* context) {
    // Text still buffered from before would otherwise land in the capture; the second flush,
    // before the descriptor is restored, keeps the function's own text from missing it.
    std::cout.flush();
    std::fflush(stdout);
    char name[] = "/tmp/pluvo-stdout-XXXXXX";
    const int fd = mkstemp(name);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    function(context);
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    std::string captured = ReadFile(name);
    unlink(name);
    return captured;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() { std::filesystem::current_path(previous_); }

}  // namespace testing_support
