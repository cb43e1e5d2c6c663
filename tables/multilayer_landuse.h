#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// One multilayer land-use type: the land-use codes of its vegetation layers
// and the two parameters the evapotranspiration model takes from it. The
// table is an array of count + 1 records whose entry 0 is a header holding
// the count in `code`; users address records by position.
//
// layerCodes and layerCodesAsRead have layerCount + 1 elements: element 0
// the number of layers, element i the land-use code of layer i. The code
// check later turns layerCodes into land-use table positions and leaves the
// copy as read.
struct MultilayerLandUseRecord {
    // The name is one word of at most this many characters.
    static constexpr std::size_t kMaxNameLength = 199;

    std::string name;
    std::int32_t code = 0;        // the entry's position until its own code is read; entry 0: count
    std::int32_t layerCount = 1;  // the same for every entry of a table
    std::vector<std::int32_t> layerCodes;
    std::vector<std::int32_t> layerCodesAsRead;
    std::int32_t codeAsRead = 0;
    double k_extinct = 0.3;  // extinction of radiation through the layers
    double LAI_scale = 10;

    MultilayerLandUseRecord() = default;

    // Fills the record from one entry: code, name, then the items
    // "Landuse_Layers = c1, c2, ...;" and optionally "k_extinct = x;" and
    // "LAI_scale = x;". A failure logs the entry and throws 110.
    void ParseEntry(DiagnosticsLog& log, const std::string& text);

    // The integers of the key's value (up to its ";"), split at "," and ";";
    // a part that does not begin with an integer adds nothing. codes gets
    // count + 1 elements, element 0 the count. False when the key or the "="
    // behind it is missing.
    static bool ReadCodeList(std::string_view text, std::string_view key, std::vector<std::int32_t>& codes,
                             int& count);

    // Frees the lists and the name.
    void Release();
};

// Reads "[multilayer_landuse]" from the module's control file. Empty when the
// section is absent; failures are logged and thrown (110, 111).
std::vector<MultilayerLandUseRecord> ReadMultilayerLandUseTable(modelobject& module);
