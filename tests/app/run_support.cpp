/*
 * Prepares editable copies of the example for the application tests and runs the program on them,
 * either as a background child process or through RunPluvo. Every control file edit reads the
 * whole file, changes the string and writes it back, so an edit sees the results of those before
 * it. An edit that can't find its header or text throws instead of going on with an unchanged
 * file. The methods of BackgroundRun share pid_, ended_ and status_: the child can be reaped only
 * once, and ended_ records that this has happened.
 */
#include "app/run_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app_testing {

BackgroundRun::BackgroundRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory)
    : outputFile_(directory / ".pluvo-output") {
    std::vector<std::string> words{PLUVO_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into words, so words must be complete here and stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Both paths become strings before the fork, so the child allocates no memory before execv.
    const std::string output = outputFile_.string();
    const std::string folder = directory.string();
    pid_ = fork();
    if (pid_ == 0) {
        // Opened before chdir, so a relative directory still resolves from the parent's working
        // directory.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and stdio buffers copied from the parent; Wait then
        // reports 127.
        if (out < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

// Kills and reaps a child that is still running, so that no process or zombie outlives the object.
BackgroundRun::~BackgroundRun() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

// Reads the whole output again about every 20 ms, so text that arrives in several writes is found
// too. After a timeout the child goes on running.
bool BackgroundRun::WaitForOutput(const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (Output().find(text) != std::string::npos) return true;
        int status = 0;
        // WNOHANG gives 0 while the child runs. Once it gives the pid the child is reaped, so the
        // status has to be kept for Wait.
        if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        // The child may have written the text after the check above and before its end, hence the
        // second look.
        if (ended_) return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void BackgroundRun::Signal(int signalNumber) const {
    // After reaping, the system may give the same pid to another process.
    if (!ended_) kill(pid_, signalNumber);
}

int BackgroundRun::Wait() {
    if (!ended_) {
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string BackgroundRun::Output() const { return testing_support::ReadFile(outputFile_); }

// Both sections must still have the switch 0 with exactly this spacing, or Replace throws. The
// lines that follow the replaced ones stay in the file.
void SwitchOnSurfaceRouting(const ExampleCopy& example) {
    example.Replace("[SiltingUpModel]\n0         switch\n$time     time step in minutes\n",
                    "[SiltingUpModel]\n1 switch\n$time step\n1 method\nsdisp.stat 0\nqdsu.stat 0\n"
                    "disp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1 3\n1 1\n"
                    "0 read states\n");
    example.Replace("[SurfaceRoutingModel]\n0         switch\n$time     time step in minutes\n",
                    "[SurfaceRoutingModel]\n1 switch\n$time step\n3 method\nqdsr.stat 4024\nqisr.stat 0\n"
                    "qbsr.stat 0\nqgsr.stat 4024\nvelocity.stack\n0\nfluxes.stack\n0\n0.001\n20\n0.001\n20\n"
                    "1 minimum\n600 maximum\n0.01\n1.5\n0 storage mode\nsurface_storage.stat 4024\n");
}

std::map<std::string, std::string> OutputsOfRun(const ExampleCopy& example, const char* threads) {
    const char* before = std::getenv("OMP_NUM_THREADS");
    // Copied because setenv may invalidate the pointer from getenv.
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
    // With equal sizes, finding each name of one in other proves that the sets of names are equal.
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

// The header must fill a whole line after a newline. For "[routing_model]" (15 characters) the
// value starts 17 after the match; "0   switch" with value "-1" becomes "-1   switch".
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
    // Keeps the newline before the header and erases through the one before the next "[", so that
    // header still starts a line. The last section goes up to the end of the text.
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
    // Runs after Write, because RemoveSection reads the file afresh and would otherwise lose or be
    // lost to this edit.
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
        // Skips four date values: "2021 4 1 24 0.5 1.5" gives {0.5, 1.5}. A line with fewer
        // numbers gives an empty row, so rows stay aligned with lines.
        for (int stamp = 0; stamp < 4 && fields >> value; ++stamp) {}
        while (fields >> value) values.push_back(value);
        days.push_back(values);
    }
    return days;
}

}  // namespace app_testing
