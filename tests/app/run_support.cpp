#include "app/run_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace app_testing {

std::map<std::string, std::string> OutputsOfRun(const ExampleCopy& example, const char* threads) {
    const char* before = std::getenv("OMP_NUM_THREADS");
    const std::string kept = before ? before : "";
    setenv("OMP_NUM_THREADS", threads, 1);
    const auto result = testing_support::RunPluvo({"tal.ctl"}, example.path());
    if (before) setenv("OMP_NUM_THREADS", kept.c_str(), 1);
    else unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(example.path() / "output")) {
        files[entry.path().filename().string()] = testing_support::ReadFile(entry.path());
    }
    return files;
}

void ExpectSameOutputs(const std::map<std::string, std::string>& one,
                       const std::map<std::string, std::string>& other) {
    ASSERT_EQ(one.size(), other.size());
    for (const auto& [name, content] : one) {
        const auto found = other.find(name);
        ASSERT_NE(found, other.end()) << name;
        EXPECT_TRUE(content == found->second) << name;
    }
}

ExampleCopy::ExampleCopy(SubModels subModels) {
    const std::filesystem::path example = std::filesystem::path(PLUVO_SOURCE_DIR) / "examples" / "tal";
    for (const auto& entry : std::filesystem::directory_iterator(example)) {
        std::filesystem::copy(entry.path(), dir_ / entry.path().filename().string());
    }
    std::filesystem::create_directories(dir_ / "output");
    if (subModels == SubModels::AllOff) SwitchSubModelsOff();
}

const std::vector<std::string>& ExampleCopy::SubModelSections() {
    static const std::vector<std::string> sections = {
        "[precipitation_correction]", "[RegionalSuperposition]", "[radiation_correction]", "[evapotranspiration]",
        "[snow_model]",               "[interception_model]",    "[SiltingUpModel]",       "[unsatzon_model]",
        "[SurfaceRoutingModel]",      "[irrigation]",            "[groundwater_flow]",     "[routing_model]",
    };
    return sections;
}

void ExampleCopy::SwitchSubModelsOff() const {
    for (const std::string& section : SubModelSections()) SetFirstValue(section, "0");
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

void ExampleCopy::ClearMeteoInputs() const {
    std::string text = Text();
    const std::string count = "\n[meteo_data_count]\n";
    const std::string names = "\n[meteo_names]\n";
    const std::size_t countAt = text.find(count);
    const std::size_t namesAt = text.find(names);
    if (countAt == std::string::npos || namesAt == std::string::npos) throw std::runtime_error("no meteo sections");
    const std::size_t listStart = namesAt + names.size();
    // The name list ends at the first empty line.
    std::size_t listEnd = text.find("\n\n", listStart - 1);
    if (listEnd == std::string::npos) listEnd = text.size();
    std::istringstream list(listEnd > listStart ? text.substr(listStart, listEnd - listStart) : std::string());
    std::vector<std::string> variables;
    for (std::string name; list >> name;) variables.push_back(name);
    text.replace(countAt, listEnd - countAt, count + "0\n" + names);
    Write(text);
    for (const auto& name : variables) RemoveSection("[" + name + "]");
}


std::vector<std::vector<double>> DailyColumns(const std::filesystem::path& file) {
    std::istringstream lines(testing_support::ReadFile(file));
    std::vector<std::vector<double>> days;
    std::string line;
    for (int header = 0; header < 3; ++header) std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> values;
        double value = 0;
        for (int stamp = 0; stamp < 4 && fields >> value; ++stamp) {}
        while (fields >> value) values.push_back(value);
        days.push_back(values);
    }
    return days;
}

}  // namespace app_testing
