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

// A run of pluvovcz in the background, for tests that stop it from outside.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    // Waits until the console output holds the text; false when the run
    // ended before or the seconds passed.
    bool WaitForOutput(const std::string& text, int seconds);
    void Signal(int signalNumber) const;
    // Waits for the end: the exit status, or -1 when a signal ended the run.
    int Wait();
    std::string Output() const;

private:
    std::filesystem::path outputFile_;
    int pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// The grid lines of the example's aquifer as one layer under the soil model
// (six standard grids).
inline constexpr const char* kAquiferLayerGrids =
    "tal_aquifer_thickness.asc aquifer_thickness_1 0\n"
    "tal_aquifer_kx.asc gw_k_x_1 0\n"
    "tal_aquifer_ky.asc gw_k_y_1 0\n"
    "tal_aquifer_storage.asc gw_storage_coeff_1 0\n"
    "tal_aquifer_fixed_head.asc gw_boundary_fix_h_1 0\n"
    "tal_aquifer_fixed_flux.asc gw_boundary_fix_q_1 0\n";

// Switches silting-up and surface routing (method 3) on, with the direct
// runoff, the total runoff and the surface storage written per day.
void SwitchOnSurfaceRouting(const ExampleCopy& example);

// The output folder of a run of the copy with that many threads, file by file.
std::map<std::string, std::string> OutputsOfRun(const ExampleCopy& example, const char* threads);
// Both runs wrote the same files with the same contents.
void ExpectSameOutputs(const std::map<std::string, std::string>& one,
                       const std::map<std::string, std::string>& other);

// The value columns of a statistic file, line by line after its three
// header lines (the date columns left out).
std::vector<std::vector<double>> DailyColumns(const std::filesystem::path& file);

}  // namespace app_testing
