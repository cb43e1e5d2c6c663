#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory below the system temp directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitStatus = -1;
    std::string output;  // standard output and standard error
};

// Runs pluvovcz with the arguments in the directory and collects its output.
ProcessResult RunPluvo(const std::vector<std::string>& arguments, const std::filesystem::path& directory);

// Makes a directory the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Runs the function with standard output redirected, and returns what it printed.
template <typename F>
std::string CaptureStdout(F&& function);
std::string CaptureStdoutOf(void (*function)(void*), void* context);

template <typename F>
std::string CaptureStdout(F&& function) {
    return CaptureStdoutOf([](void* c) { (*static_cast<F*>(c))(); }, &function);
}

}  // namespace testing_support
