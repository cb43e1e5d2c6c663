#pragma once

#include <cstdio>
#include <memory>

// A C file that is closed when its handle goes; a close that must be checked
// is done with fclose(handle.release()).
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
