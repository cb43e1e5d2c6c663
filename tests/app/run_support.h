#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_testing {

// The example catchment copied into a fresh directory, with its control file
// open for changes before the run.
class ExampleCopy {
public:
    enum class SubModels { AsInExample, AllOff };
    // AllOff sets the switch of every sub-model section to 0, for tests
    // that strip the example down to the run frame.
    explicit ExampleCopy(SubModels subModels = SubModels::AsInExample);
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path ControlFile() const { return dir_ / "tal.ctl"; }
    // The control file as it is now, and replacing it.
    std::string Text() const;
    void Write(const std::string& text) const;
    // Sets the first value of the line after the section header.
    void SetFirstValue(const std::string& section, const std::string& value) const;
    // Removes a section with its lines up to the next section.
    void RemoveSection(const std::string& section) const;
    // Replaces the first occurrence of `from`.
    void Replace(const std::string& from, const std::string& to) const;
    // Takes the example's meteorological inputs out: the input count becomes
    // 0, the name list empty and the sections of the inputs go. A run then
    // makes one step.
    void ClearMeteoInputs() const;
    void SwitchSubModelsOff() const;

    // The sections of the sub-models, in the order the application builds them.
    static const std::vector<std::string>& SubModelSections();

private:
    testing_support::TempDir dir_;
};

using testing_support::WorkingDirectory;

// The output folder of a run of the copy with that many threads, file by file.
std::map<std::string, std::string> OutputsOfRun(const ExampleCopy& example, const char* threads);
// Both runs wrote the same files with the same contents.
void ExpectSameOutputs(const std::map<std::string, std::string>& one,
                       const std::map<std::string, std::string>& other);

// The value columns of a statistic file, line by line after its three
// header lines (the date columns left out).
std::vector<std::vector<double>> DailyColumns(const std::filesystem::path& file);

}  // namespace app_testing
