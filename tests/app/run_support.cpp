#include "app/run_support.h"

#include <stdexcept>

namespace app_testing {

ExampleCopy::ExampleCopy() {
    const std::filesystem::path example = std::filesystem::path(PLUVO_SOURCE_DIR) / "examples" / "tal";
    for (const auto& entry : std::filesystem::directory_iterator(example)) {
        std::filesystem::copy(entry.path(), dir_ / entry.path().filename().string());
    }
    std::filesystem::create_directories(dir_ / "output");
}

std::string ExampleCopy::Text() const { return testing_support::ReadFile(ControlFile()); }

void ExampleCopy::Write(const std::string& text) const { testing_support::WriteFile(ControlFile(), text); }

void ExampleCopy::SetFirstValue(const std::string& section, const std::string& value) const {
    std::string text = Text();
    const std::size_t header = text.find("\n" + section + "\n");
    if (header == std::string::npos) throw std::runtime_error("no section " + section);
    const std::size_t start = header + section.size() + 2;
    const std::size_t end = text.find_first_of(" \t\n", start);
    text.replace(start, end - start, value);
    Write(text);
}

void ExampleCopy::RemoveSection(const std::string& section) const {
    std::string text = Text();
    const std::size_t header = text.find("\n" + section + "\n");
    if (header == std::string::npos) throw std::runtime_error("no section " + section);
    const std::size_t next = text.find("\n[", header + 1);
    text.erase(header + 1, next == std::string::npos ? std::string::npos : next - header);
    Write(text);
}

void ExampleCopy::Replace(const std::string& from, const std::string& to) const {
    std::string text = Text();
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no text " + from);
    text.replace(at, from.size(), to);
    Write(text);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() { std::filesystem::current_path(previous_); }

}  // namespace app_testing
