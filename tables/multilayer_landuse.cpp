#include "tables/multilayer_landuse.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/text_utils.h"

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kLayersKey = "Landuse_Layers";

// The value of the item whose key starts at keyAt: the text between the
// first "=" behind it and the first ";" behind that, or the end of the
// text without a ";". False when no "=" follows.
bool CutItemValue(std::string_view text, std::size_t keyAt, std::string_view& value) {
    const std::size_t equals = text.find('=', keyAt);
    if (equals == npos) return false;
    const std::size_t semicolon = text.find(';', equals + 1);
    value = text.substr(equals + 1, semicolon == npos ? npos : semicolon - equals - 1);
    return true;
}

// Leading integer as "%d" reads it (white space skipped); false when none.
bool LeadingInt(std::string_view text, std::size_t& at, int& value) {
    const std::string part(text.substr(at));
    char* end = nullptr;
    const long parsed = std::strtol(part.c_str(), &end, 10);
    if (end == part.c_str()) return false;
    value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
    at += static_cast<std::size_t>(end - part.c_str());
    return true;
}

// A number item: the default when the key is absent, the leading number of
// its value (0 when there is none) otherwise. False when the value cannot be
// cut out.
bool ReadNumberItem(std::string_view text, std::string_view key, double fallback, double& value) {
    const std::size_t at = text.find(key);
    if (at == npos) {
        value = fallback;
        return true;
    }
    std::string_view part;
    if (!CutItemValue(text, at, part)) return false;
    value = std::strtod(std::string(part).c_str(), nullptr);
    return true;
}

[[noreturn]] void FailEntry(DiagnosticsLog& log, int code, const std::string& text) {
    log << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
        << text << "[end-entry]";
    throw 110;
}

}  // namespace

void MultilayerLandUseRecord::ParseEntry(DiagnosticsLog& log, const std::string& text) {
    std::size_t at = 0;
    int readCode = 0;
    if (!LeadingInt(text, at, readCode)) FailEntry(log, code, text);
    code = readCode;
    codeAsRead = code;
    const std::size_t nameBegin = text.find_first_not_of(" \t\n\v\f\r", at);
    if (nameBegin == npos) FailEntry(log, code, text);
    const std::size_t nameEnd = std::min(text.find_first_of(" \t\n\v\f\r", nameBegin), text.size());
    if (nameEnd - nameBegin > kMaxNameLength) FailEntry(log, code, text);
    name = text.substr(nameBegin, nameEnd - nameBegin);

    if (!ReadCodeList(text, kLayersKey, layerCodes, layerCount)) FailEntry(log, code, text);
    // Without a layer the table has nothing to stack.
    if (layerCount < 1) {
        log << "FATAL: multilayer_landuse_table code " << code << ": \"Landuse_Layers\" gives no land-use code\n"
            << text << "[end-entry]";
        throw 110;
    }
    layerCodesAsRead = layerCodes;
    if (!ReadNumberItem(text, "k_extinct", 0.3, k_extinct)) FailEntry(log, code, text);
    if (!ReadNumberItem(text, "LAI_scale", 10, LAI_scale)) FailEntry(log, code, text);
}

bool MultilayerLandUseRecord::ReadCodeList(std::string_view text, std::string_view key,
                                           std::vector<std::int32_t>& codes, int& count) {
    const std::size_t at = text.find(key);
    std::string_view value;
    if (at == npos || !CutItemValue(text, at, value)) return false;
    std::vector<std::string> parts;
    Tokenize(value, ",;", parts, false);
    codes.assign(1, 0);
    for (const std::string& part : parts) {
        std::size_t position = 0;
        int layerCode = 0;
        // Blanks do not separate codes: "5 3" gives 5 alone.
        if (LeadingInt(part, position, layerCode)) codes.push_back(layerCode);
    }
    count = static_cast<int>(codes.size()) - 1;
    codes[0] = count;
    return true;
}

void MultilayerLandUseRecord::Release() {
    std::vector<std::int32_t>().swap(layerCodes);
    std::vector<std::int32_t>().swap(layerCodesAsRead);
    std::string().swap(name);
    code = 0;
    codeAsRead = 0;
    layerCount = 0;
}

std::vector<MultilayerLandUseRecord> ReadMultilayerLandUseTable(modelobject& module) {
    if (!module.FindSection("[multilayer_landuse]", false)) return {};
    DiagnosticsLog& log = *module.log;
    std::FILE* file = module.controlFile.get();
    int count = 0;
    if (!control_file::ScanValue(file, count)) {
        log << "FATAL: multilayer_landuse_table: the number of entries could not be read\n" << "[end-entry]";
        throw 110;
    }
    std::string line;
    control_file::ReadLinePiece(file, line);
    if (count < 1) {
        log << "FATAL: multilayer_landuse_table: the number of entries must be at least 1, not " << count << "\n"
            << "[end-entry]";
        throw 110;
    }

    std::vector<MultilayerLandUseRecord> table(1);
    table[0].code = count;
    for (int j = 1; j <= count; ++j) {
        table.emplace_back().code = j;
        std::string text;
        if (!control_file::ReadLinePiece(file, text)) {
            log << "FATAL: multilayer_landuse_table: the control file ends before entry " << j << "\n"
                << "[end-entry]";
            throw 110;
        }
        if (text.find(kLayersKey) == npos) {
            log << "FATAL: multilayer_landuse_table entry " << j << ": no \"Landuse_Layers\" in\n"
                << text << "[end-entry]";
            throw 110;
        }
        while (text.find('}') == npos) {
            if (!control_file::ReadLinePiece(file, line)) {
                log << "FATAL: multilayer_landuse_table entry " << j
                    << ": the control file ends before the \"}\" of\n"
                    << text << "[end-entry]";
                throw 110;
            }
            text += line;
        }
        MultilayerLandUseRecord& entry = table[j];
        entry.ParseEntry(log, text);
        const MultilayerLandUseRecord& previous = table[j - 1];
        if (j > 1 && entry.layerCount != previous.layerCount) {
            log << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                << "(here: multilayer-landuse type " << entry.code << ": " << entry.layerCount
                << " layers, but multilayer-landuse type " << previous.code << ": " << previous.layerCount
                << " layers)\n\n"
                << "[end-entry]";
            throw 111;
        }
    }
    return table;
}
