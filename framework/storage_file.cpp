#include "framework/storage_file.h"

#include <string>

#include "framework/text_utils.h"

namespace storage_file {

bool SkipLine(std::FILE* file) {
    int ch = 0;
    while ((ch = std::getc(file)) != EOF && ch != '\n') {
    }
    return ch != EOF;
}

bool FindSection(std::FILE* file, std::string_view sectionName) {
    std::string line;
    while (true) {
        line.clear();
        int ch = 0;
        while ((ch = std::getc(file)) != EOF && ch != '\n') {
            if (line.size() < kMaxFileNameLength) line.push_back(static_cast<char>(ch));
        }
        if (line.find(sectionName) != std::string::npos) return true;
        if (ch == EOF) return false;
    }
}

}  // namespace storage_file
