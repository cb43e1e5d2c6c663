/*
 * Reads the table of land uses that are stacked from several layers, each layer being named by a
 * land-use code. ReadMultilayerLandUseTable finds the section, gathers the text of one entry after
 * another and hands it to ParseEntry, which takes code and name from the start and the rest by
 * key. The first record is a header with the count in code. Faults are logged and end the reading
 * by throwing 110, or 111 when the layer counts of two entries differ.
 */
#include "tables/multilayer_landuse.h"

#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/text_utils.h"
#include "tables/table_entries.h"

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kLayersKey = "Landuse_Layers";

// A number item: the default when the key is absent, the leading number of
// its value (0 when there is none) otherwise. False when the value cannot be
// cut out.
bool ReadNumberItem(std::string_view text, std::string_view key, double fallback, double& value) {
    if (!table_entries::HasKey(text, key)) {
        value = fallback;
        return true;
    }
    const auto part = table_entries::ValueText(text, key);
    // A key that is present but holds no usable number fails instead of falling back to the
    // default.
    if (!part || table_entries::LeadsWithNoFiniteNumber(*part)) return false;
    value = table_entries::LeadingNumber(*part);
    return true;
}

// Does not return, so callers need no exit of their own after it.
[[noreturn]] void FailEntry(DiagnosticsLog& log, int code, const std::string& text) {
    log << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
        << text << "[end-entry]";
    throw 110;
}

}  // namespace

void MultilayerLandUseRecord::ParseEntry(DiagnosticsLog& log, const std::string& text) {
    table_entries::ValueScanner scanner(text);
    // Read into a local first, so that a failure is still reported under the position the caller
    // stored in code.
    int readCode = 0;
    if (!scanner.Next(readCode)) FailEntry(log, code, text);
    code = readCode;
    codeAsRead = code;
    std::string word;
    if (!scanner.NextWord(word) || word.size() > kMaxNameLength) FailEntry(log, code, text);
    name = std::move(word);

    if (!ReadCodeList(text, kLayersKey, layerCodes, layerCount)) FailEntry(log, code, text);
    // Without a layer the table has nothing to stack.
    if (layerCount < 1) {
        log << "FATAL: multilayer_landuse_table code " << code << ": \"Landuse_Layers\" gives no land-use code\n"
            << text << "[end-entry]";
        throw 110;
    }
    // A separate copy, which keeps the codes of the file even if layerCodes is changed later.
    layerCodesAsRead = layerCodes;
    if (!ReadNumberItem(text, "k_extinct", 0.3, k_extinct)) FailEntry(log, code, text);
    if (!ReadNumberItem(text, "LAI_scale", 10, LAI_scale)) FailEntry(log, code, text);
}

// Slot 0 holds the count and the codes follow: "5,3;8" gives {3, 5, 3, 8} and count 3. On failure
// codes may be partly filled while count keeps its old value.
bool MultilayerLandUseRecord::ReadCodeList(std::string_view text, std::string_view key,
                                           std::vector<std::int32_t>& codes, int& count) {
    const auto value = table_entries::ValueText(text, key);
    if (!value) return false;
    std::vector<std::string> parts;
    Tokenize(*value, ",;", parts, false);
    codes.assign(1, 0);
    for (const std::string& part : parts) {
        int layerCode = 0;
        // Blanks do not separate codes: "5 3" gives 5 alone; "5.5" is no code.
        if (table_entries::ValueScanner(part).Next(layerCode)) {
            codes.push_back(layerCode);
        } else if (std::string fraction; control_file::FractionAfterInteger(part.c_str(), fraction)) {
            // A fraction fails the whole list. A part that is neither an integer nor a fraction is
            // passed over and not counted.
            return false;
        }
    }
    count = static_cast<int>(codes.size()) - 1;
    codes[0] = count;
    return true;
}

// Swapping with an empty temporary gives the vectors' memory back, which clear() need not do.
void MultilayerLandUseRecord::Release() {
    std::vector<std::int32_t>().swap(layerCodes);
    std::vector<std::int32_t>().swap(layerCodesAsRead);
    std::string().swap(name);
    code = 0;
    codeAsRead = 0;
    layerCount = 0;
}

std::vector<MultilayerLandUseRecord> ReadMultilayerLandUseTable(modelobject& module) {
    // A missing section is no error. The result then lacks even the header, so callers must test
    // for an empty table before they use slot 0.
    if (!module.FindSection("[multilayer_landuse]", false)) return {};
    DiagnosticsLog& log = *module.log;
    std::FILE* file = module.controlFile.get();
    int count = 0;
    if (!module.ScanWholeNumber(file, count, "the number of entries", "[multilayer_landuse]")) {
        log << "FATAL: multilayer_landuse_table: the number of entries could not be read\n" << "[end-entry]";
        throw 110;
    }
    std::string line;
    // Takes the rest of the line that holds the count, so that the first entry starts on a fresh
    // line. A file that ends here is noticed by the read in the loop.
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
        // Tested before CollectBlock adds further lines, so the key has to stand on the entry's
        // first line.
        if (text.find(kLayersKey) == npos) {
            log << "FATAL: multilayer_landuse_table entry " << j << ": no \"Landuse_Layers\" in\n"
                << text << "[end-entry]";
            throw 110;
        }
        if (!table_entries::CollectBlock(file, text)) {
            log << "FATAL: multilayer_landuse_table entry " << j << ": the control file ends before the \"}\" of\n"
                << text << "[end-entry]";
            throw 110;
        }
        // Taken after the table has grown for this pass; the next emplace_back may invalidate it.
        MultilayerLandUseRecord& entry = table[j];
        entry.ParseEntry(log, text);
        const MultilayerLandUseRecord& previous = table[j - 1];
        // Comparing neighbours is enough to make all counts equal. The first entry is exempt
        // because the record before it is the header, which has no layers.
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
