#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_support.h"

// The last value of the last line of a statistic file: the total of the last completed step.
inline double LastStatisticTotal(const std::filesystem::path& file) {
    std::istringstream lines(testing_support::ReadFile(file));
    std::string line, last;
    while (std::getline(lines, line)) {
        if (!line.empty()) last = line;
    }
    std::istringstream words(last);
    std::string word, lastWord;
    while (words >> word) lastWord = word;
    return std::stod(lastWord);
}
