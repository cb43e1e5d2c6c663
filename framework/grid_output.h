#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Names of the files the grid output engine writes. Each takes the name it
// is formed from (output, file, sum, minimum, maximum or vegetation-period
// name of the entry) and keeps its directory part: everything up to and
// including the last "/". Of the rest (the base), the prefix is the text
// before its first ".", or the whole base without one.
namespace grid_output_names {

struct NameParts {
    std::string directory;  // up to and including the last "/"
    std::string prefix;     // of the base, up to its first "."
};

NameParts Split(std::string_view name);

// "<prefix>_YYYYMMDD.HHH"
std::string DatedGrid(std::string_view outname, std::int64_t year, std::int64_t month, std::int64_t day,
                      std::int64_t hour);
// "<first 4 characters of the prefix>YYYYMMDD.HHH"
std::string DatedStack(std::string_view fileName, std::int64_t year, std::int64_t month, std::int64_t day,
                       std::int64_t hour);
// The whole output name followed by ".filled".
std::string Filled(std::string_view outname);
// Sum or mean output of the tens digit 1 to 8 of a write code: ".sum",
// ".mit", "_YY00", "_YYMM" and "_YYMM.DDs"/"_YYMM.DDm" forms. Other digits
// have no output and give an empty name.
std::string Sum(std::string_view sumFileName, int sumPeriodCode, std::int64_t year, std::int64_t month,
                std::int64_t day);
std::string Minimum(std::string_view minFileName);
std::string Maximum(std::string_view maxFileName);
// "<prefix>_00YY_vegper.sum", or ".mit" for the mean.
std::string VegetationPeriod(std::string_view vegPeriodFileName, bool mean, std::int64_t year);

// Suffix of the vegetation grids an output belongs to: the text after
// "_Layer_" up to its first ".", or "1" without "_Layer_".
std::string VegetationLayerSuffix(std::string_view outname);

}  // namespace grid_output_names
