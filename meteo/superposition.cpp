/*
 * Builds one output grid per named entity as a weighted sum of input grids, with weights that
 * depend on the regions a cell belongs to. The module reads the number of entities and then one
 * braced text block for each; an entity parses and checks its block, registers its output grid and
 * sets up a zonal statistic. In a time step ComputeStep fills the grids and WriteOutput afterwards
 * passes them to the grid output and the statistic, using the time that ComputeStep stored. Region
 * map, zone grid and active row ranges are borrowed from the module, so they have to outlive the
 * entities. Errors are logged and then thrown as integer codes.
 */
#include "meteo/superposition.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/number_text.h"
#include "framework/text_utils.h"

namespace {

constexpr int kCloseError = 11;
constexpr int kNoFreeGridError = 12;
constexpr int kBlockError = 17;
constexpr int kCountError = 133;
constexpr int kRegionError = 134;
constexpr int kWeightError = 135;
// Allowed distance of a region's weight sum from 1, for decimals rounded in the control file:
// three times 0.33333 gives 0.99999 and passes, three times 0.333 gives 0.999 and is refused.
constexpr double kWeightSumTolerance = 0.0001;

constexpr std::string_view kCountKey = "NumberOfEntities";
constexpr std::string_view kInputKey = "entityinputgrid";
constexpr std::string_view kListDelimiters = "\n\t ;,";
constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// The integer at the start of the text, after white space, as "%d" reads it.
bool LeadingInteger(std::string_view text, int& value) {
    // from_chars accepts neither leading white space nor a plus sign, so both are removed first.
    // Text after the digits is ignored ("12 x" gives 12); no digits or a number too large for int
    // returns false.
    const std::size_t start = text.find_first_not_of(kWhiteSpace);
    if (start == std::string_view::npos) return false;
    std::string_view digits = text.substr(start);
    if (digits.front() == '+') digits.remove_prefix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end != digits.data();
}

// A listed code as atoi reads it: 0 when it holds no number.
int CodeOf(const std::string& token) {
    // strtol stops at the limits of long, and where long is wider than int the clamp keeps the
    // cast in range. The 0 for a text without a number is later refused by CheckRegions, which
    // accepts positive codes only.
    const long code = std::strtol(token.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(code, INT_MIN, INT_MAX));
}

}  // namespace

// --- Entity ---

cSuperposition::cSuperposition(RegionalSuperposition& owner, std::string blockText)
    : owner_(owner), block_(std::move(blockText)) {
    // Taken over before parsing, because the region and weight checks below compare the block with
    // these values.
    regionCount_ = owner.regionCount;
    maxRegionCode_ = owner.maxRegionCode;
    regionIndexOfCode_ = owner.regionIndexOfCode;
    zoneGrid_ = owner.zoneGrid;
    instanceNumber_ = 0;

    const std::size_t open = block_.find('{');
    // The name is the first word before the brace: "  runoff {" gives "runoff". It is read before
    // the missing brace is reported, so that the message can name the entity. Only blanks and tabs
    // are skipped, so a block that begins with a line break has an empty name.
    const std::size_t nameStart = block_.find_first_not_of(" \t");
    if (nameStart != std::string::npos && nameStart < open) {
        const std::size_t nameEnd = std::min(block_.find_first_of(kWhiteSpace, nameStart), open);
        entityName_ = block_.substr(nameStart, nameEnd - nameStart);
    }
    if (open == std::string::npos) FailBlock("the block has no \"{\"");
    // The name becomes the internal name of the output grid: an empty one would mark its entry as free.
    if (entityName_.empty()) FailBlock("the block has no entity name before its \"{\"");
    if (entityName_.size() > kMaxNameLength) {
        FailBlock("the entity name is longer than " + std::to_string(kMaxNameLength) + " characters");
    }
    body_ = block_.substr(open + 1);

    // Index 0 means that there is no such grid; the pointer then stays null and the instance test
    // is left out for every cell.
    if (const int index = owner_.FindGrid("MPIRegions")) instanceGrid_ = (*owner_.memoryGridTable)[index].data;

    // Inverts the map from code to index, for the error text in CheckRegions. If code 5 has index
    // 1 and code 9 has index 2, the result is {0, 5, 9}; element 0 is unused, and of two codes
    // with the same index the higher one stays.
    for (int code = 0; regionIndexOfCode_ && code <= maxRegionCode_; ++code) {
        const int index = regionIndexOfCode_[code];
        if (index < 1 || index > regionCount_) continue;
        if (regionCodeOfIndex_.size() <= static_cast<std::size_t>(index)) regionCodeOfIndex_.resize(index + 1, 0);
        regionCodeOfIndex_[static_cast<std::size_t>(index)] = code;
    }

    std::size_t position = 0;
    // Moves position past the last input's weights key, which is where ParseClosingKeys has to
    // start; the weight sums can be formed only when all inputs are read.
    ParseInputs(position);
    CheckWeightSums();
    ParseClosingKeys(position);
    MakeOutputGrid();
    // An object whose constructor throws gets no destructor call, so the grid and table entry made
    // just before are given back explicitly if the statistic or the layers fail.
    ConstructOrRelease(
        [&] {
            MakeStatistic();
            BindLayers();
        },
        [&] { ReleaseGrids(); });
}

// Must not return: the callers go on to use the positions and values they have just tested.
void cSuperposition::FailBlock(const std::string& what) const {
    *owner_.log << "FATAL: error in control file " << owner_.ControlFileText() << ", section "
                << owner_.sectionName << ", entity " << entityName_ << ": " << what << "[end-entry]";
    throw kBlockError;
}

// Returns the raw text between the "=" after the key and the next ";", so a value may run over
// several lines. The position handed back in end lies right behind the key, not behind the value.
std::string cSuperposition::KeyValue(std::string_view key, std::size_t from, std::size_t& end) const {
    const std::size_t at = body_.find(key, from);
    const std::string quoted = "\"" + std::string(key) + "\"";
    if (at == std::string::npos) FailBlock("key " + quoted + " not found");
    end = at + key.size();
    // One character after the key is passed over before the "=" is looked for.
    const std::size_t afterKey = key == kInputKey ? end : end + 1;
    const std::size_t equals = body_.find('=', afterKey);
    if (equals == std::string::npos) FailBlock("key " + quoted + " has no \"=\"");
    const std::size_t semicolon = body_.find(';', equals + 1);
    if (semicolon == std::string::npos) FailBlock("key " + quoted + " has no \";\" after its \"=\"");
    return body_.substr(equals + 1, semicolon - equals - 1);
}

std::string cSuperposition::SingleValue(std::string_view key, std::size_t from, std::size_t& end) const {
    const std::string value = KeyValue(key, from, end);
    const std::size_t start = value.find_first_not_of(kWhiteSpace);
    if (start == std::string::npos) FailBlock("key \"" + std::string(key) + "\" has no value");
    // Keeps the first word only: " a.grd  b" gives "a.grd". Without white space after the word the
    // length becomes very large, and substr cuts it at the end of the text.
    return value.substr(start, value.find_first_of(kWhiteSpace, start) - start);
}

int cSuperposition::IntegerValue(std::string_view key, std::size_t from) const {
    std::size_t end = 0;
    int value = 0;
    const std::string text = SingleValue(key, from, end);
    if (!LeadingInteger(text, value)) FailBlock("key \"" + std::string(key) + "\" has no integer value");
    // Gets the text and not the number, since value holds only the leading digits: "2.7" has
    // already become 2.
    owner_.CheckWholeNumber(text.c_str(), key, Where());
    return value;
}

std::string cSuperposition::Where() const { return owner_.sectionName + ", entity " + entityName_; }

void cSuperposition::ParseInputs(std::size_t& position) {
    // Each round handles one input. All its keys are searched from the same position, which moves
    // on only after the weights; without that step the loop would find the same input again.
    while (body_.find(kInputKey, position) != std::string::npos) {
        Input input;
        std::size_t end = 0;
        input.gridName = SingleValue(kInputKey, position, end);
        input.index = owner_.FindRequiredGrid(input.gridName);
        input.data = (*owner_.memoryGridTable)[input.index].data;

        std::vector<std::string> tokens;
        Tokenize(KeyValue("regions", position, end), kListDelimiters, tokens, false);
        for (const std::string& token : tokens) {
            owner_.CheckWholeNumber(token.c_str(), "regions of inputgrid " + input.gridName, Where());
            input.regionCodes.push_back(CodeOf(token));
        }
        // Comes before the weights are read: once it passes, position p of the list is region
        // index p, and the weights can be stored by position.
        CheckRegions(input);

        tokens.clear();
        Tokenize(KeyValue("weights", position, end), kListDelimiters, tokens, false);
        // One weight per region is required because CheckWeightSums reads elements 1..regionCount_
        // of every input.
        if (static_cast<int>(tokens.size()) != regionCount_) {
            *owner_.log << "\nerror reading weights for regions in " << owner_.moduleName
                        << " entity: " << entityName_ << ", inputgrid " << input.gridName << "\nThe number of regions ("
                        << regionCount_ << ") does not equal the number of weights ("
                        << static_cast<int>(tokens.size()) << ")\n" << "[end-entry]";
            throw kWeightError;
        }
        // Element 0 is a filler, so that weights[r] belongs to region index r: the list "0.2 0.8"
        // is stored as {0, 0.2, 0.8}.
        input.weights.assign(1, 0.0);
        for (const std::string& token : tokens) {
            double weight = 0;
            if (!ParseNumber(token.c_str(), weight, nullptr)) {
                FailBlock("weight \"" + token + "\" of inputgrid " + input.gridName + " is not a number");
            }
            input.weights.push_back(weight);
        }

        inputs_.push_back(std::move(input));
        position = end;
    }
}

// Requires the list to name the code of index 1 first, then that of index 2, and so on. With codes
// 5 and 9 at indices 1 and 2, the list "9 5" fails at position 1, where 5 is expected.
void cSuperposition::CheckRegions(const Input& input) const {
    DiagnosticsLog& log = *owner_.log;
    const auto head = [&] {
        log << "\nerror reading regions in " << owner_.moduleName << " entity: " << entityName_ << ", inputgrid "
            << input.gridName;
    };
    const int count = static_cast<int>(input.regionCodes.size());
    if (count != regionCount_) {
        head();
        log << "\nThe number of regions here (" << count << ") does not equal the number of"
            << "\nregions in the regiongrid (" << regionCount_ << ")\n" << "[end-entry]";
        throw kRegionError;
    }
    for (int p = 1; p <= count; ++p) {
        const int code = input.regionCodes[static_cast<std::size_t>(p - 1)];
        // The range tests stand before the lookup, so the map is read only for codes
        // 1..maxRegionCode_.
        const bool known = regionIndexOfCode_ && code > 0 && code <= maxRegionCode_ && regionIndexOfCode_[code] > 0;
        if (known && regionIndexOfCode_[code] == p) continue;
        head();
        if (known) {
            const int expected = static_cast<std::size_t>(p) < regionCodeOfIndex_.size() ? regionCodeOfIndex_[p] : 0;
            log << "\nregion on position " << p << " in the region list should have value " << expected
                << "\nbut was read as " << code << "\nAll regions must be listet in ascending order here\n"
                << "regardless of their actual weight for this superposition instance\n" << "[end-entry]";
        } else {
            log << "\nregion on position " << p << " was read as " << code
                << "\nThere is now region with this code in the region grid\n"
                << "\nOnly the region codes from the region grid must be listet in ascending order here\n"
                << "regardless of their actual weight for this superposition instance\n" << "[end-entry]";
        }
        throw kRegionError;
    }
}

void cSuperposition::CheckWeightSums() const {
    // Without inputs no region is covered; region 1 reports it.
    for (int r = 1; r <= std::max(regionCount_, 1); ++r) {
        // With inputs but no regions the loop would still run once for r = 1, and each weight list
        // then holds element 0 only; leaving here avoids reading beyond it.
        if (!inputs_.empty() && r > regionCount_) break;
        double sum = 0;
        for (const Input& input : inputs_) sum += input.weights[static_cast<std::size_t>(r)];
        // Weights are summed over the inputs for one region, for example 0.6 and 0.4 from two
        // inputs. A sum that is not a number fails this comparison and is therefore reported as
        // well.
        if (!inputs_.empty() && std::fabs(sum - 1.0) <= kWeightSumTolerance) continue;
        *owner_.log << "\nerror reading weights for regions in " << owner_.moduleName << "\nentity: " << entityName_
                    << "\nregion " << r << ": The sum of all weights is not 1.0 but " << sum << " \n"
                    << "[end-entry]";
        throw kWeightError;
    }
}

// Every key is searched from the same start behind the last input, so these four may stand in any
// order.
void cSuperposition::ParseClosingKeys(std::size_t position) {
    std::size_t end = 0;
    outputGridFileName_ = SingleValue("outputgrid", position, end);
    writeCode_ = IntegerValue("writecode", position);
    statisticsTableName_ = SingleValue("outputtable", position, end);
    statcode_ = IntegerValue("statcode", position);
    for (const std::string* name : {&outputGridFileName_, &statisticsTableName_}) {
        if (name->size() > kMaxFileNameLength) {
            FailBlock("the file name " + name->substr(0, 80) + "... is longer than " +
                      std::to_string(kMaxFileNameLength) + " characters");
        }
    }
}

void cSuperposition::MakeOutputGrid() {
    MemoryGridTable& table = *owner_.memoryGridTable;
    const int index = table.FirstFreeEntry();
    // Tested before the matrix is allocated, so nothing has to be released when the table is full.
    if (index == MemoryGridTable::kFullIndex) {
        *owner_.log << "no free grid anymore, allowed number of grids is " << MemoryGridTable::kFullIndex << "!"
                    << "[end-entry]";
        throw kNoFreeGridError;
    }
    const int rows = owner_.gridRows;
    const int columns = owner_.gridColumns;
    const double nodata = owner_.nodataValue;
    outputGrid_ = owner_.AllocateMatrix(1, rows, 1, columns);
    owner_.RegisterGrid(index, outputGridFileName_, &outputGrid_, nullptr, 1, entityName_, writeCode_);
    // A value other than 0 marks a registered grid; WriteOutput and ReleaseGrids both go by it.
    memoryGridIndex_ = index;
    const Grid& zones = *zoneGrid_;
    for (int r = 1; r <= rows; ++r) {
        // ComputeStep skips cells outside the zones, so the nodata set here lasts for the whole
        // run. Cells left out by the instance test likewise keep their 0.
        for (int c = 1; c <= columns; ++c) outputGrid_[r][c] = zones[r][c] == nodata ? nodata : 0.0;
    }
}

void cSuperposition::MakeStatistic() {
    const GlobalSettings& settings = owner_.settings;
    // Filled first, because the statistic is handed a span over this table; resizing zoneTable_
    // while the statistic exists would leave that span dangling.
    owner_.AssignZoneTableOrReport(zoneTable_, settings.zoneRecords, settings.zoneCount, 1, ZoneCopy::kWithAreaSum2);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);
    statisticsFileName_ = statisticsTableName_;
    int error = 0;
    statistic_ = std::make_unique<zonalstatistic>(error, *owner_.log, registry, capacity, owner_.relCellAreaGrid,
                                                  owner_.gridRows, owner_.gridColumns,
                                                  std::span<ZoneRecord>(zoneTable_), statcode_, kStatisticPrecision,
                                                  statisticsFileName_, owner_.DefaultOutputDirectory,
                                                  OutputSubbasinList(settings));
    // The constructor reports failure through the parameter. Thrown here, the code stops the
    // header from being written and leads to the release of the grid.
    if (error != 0) throw error;
    statistic_->WriteHeader(entityName_, owner_.moduleName, registry, capacity);
}

void cSuperposition::BindLayers() {
    if (!regionIndexOfCode_) {
        // A region count of 0 gives ComputeStep no layers, so it never touches the missing map and
        // writes 0 to the processed cells.
        regionCount_ = 0;
        return;
    }
    static constexpr std::array<const char*, kMaxLayers> kRegionGrids{"regression_regions", "regression_regions2",
                                                                       "regression_regions3"};
    static constexpr std::array<const char*, kMaxLayers> kWeightGrids{"regression_weights1", "regression_weights2",
                                                                       "regression_weights3"};
    MemoryGridTable& table = *owner_.memoryGridTable;
    // Binds at least one layer and at most kMaxLayers. ComputeStep uses the smaller of region
    // count and kMaxLayers, which never exceeds the number bound here.
    for (int k = 0; k < std::min(std::max(regionCount_, 1), kMaxLayers); ++k) {
        // The settings make a layer's grids whenever the region count calls for the layer.
        layers_[k].regions = table[owner_.FindRequiredGrid(kRegionGrids[k])].data;
        layers_[k].weights = table[owner_.FindRequiredGrid(kWeightGrids[k])].data;
    }
}

// Has to match the cell test in ComputeStep, otherwise the statistic would take in cells that the
// step did not compute.
bool cSuperposition::Processed(int row, int column) const {
    return (*zoneGrid_)[row][column] != owner_.nodataValue &&
           (!instanceGrid_ || (*instanceGrid_)[row][column] == instanceNumber_);
}

void cSuperposition::ComputeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    // Kept for WriteOutput, which has no time arguments of its own and closes the statistic's step
    // with these values.
    stepHour_ = hour;
    stepDay_ = day;
    stepMonth_ = month;
    stepYear_ = year;
    if (statistic_) statistic_->ResetSums();

    const std::size_t inputCount = inputs_.size();
    const std::size_t stride = static_cast<std::size_t>(regionCount_) + 1;
    // Per step, not per cell: row arrays of the inputs and their weights by input and region index.
    std::vector<double* const*> inputRows(inputCount);
    // One flat table with regionCount_ + 1 elements per input, as region indices start at 1. With
    // two regions the stride is 3, and input 1 (the second) has its weight for region 2 at 1 * 3 +
    // 2 = 5.
    std::vector<double> weights(inputCount * stride, 0.0);
    for (std::size_t k = 0; k < inputCount; ++k) {
        inputRows[k] = inputs_[k].data->rows();
        for (std::size_t i = 1; i < stride && i < inputs_[k].weights.size(); ++i) {
            weights[k * stride + i] = inputs_[k].weights[i];
        }
    }
    const int layerCount = std::min(regionCount_, kMaxLayers);
    std::array<double* const*, kMaxLayers> regionRows{};
    std::array<double* const*, kMaxLayers> weightRows{};
    for (int L = 0; L < layerCount; ++L) {
        regionRows[L] = layers_[L].regions->rows();
        weightRows[L] = layers_[L].weights->rows();
    }

    double* const* out = outputGrid_.rows();
    double* const* zone = zoneGrid_->rows();
    double* const* instance = instanceGrid_ ? instanceGrid_->rows() : nullptr;
    const double instanceValue = instanceNumber_;
    const ActiveRowRange* ranges = owner_.activeRowRanges;
    const int* indexOfCode = regionIndexOfCode_;
    const double maxCode = maxRegionCode_;
    const int regionCount = regionCount_;
    const double nodata = owner_.nodataValue;
    const double* const weightTable = weights.data();
    double* const* const* const inputTable = inputRows.data();
    const int rows = owner_.gridRows;
#pragma omp parallel for schedule(runtime)
    // Rows can be shared among threads because an iteration writes only to its own row of the
    // output and otherwise reads data that stays unchanged during the loop.
    for (int r = 1; r <= rows; ++r) {
        for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) {
            if (zone[r][c] == nodata || (instance && instance[r][c] != instanceValue)) continue;
            double value = 0;
            for (int L = 0; L < layerCount; ++L) {
                // With a highest code of 9, a value of 9.5 counts as code 9, while 10 and negative
                // values are skipped. The negated form of the test also skips a value that is not
                // a number.
                const double region = regionRows[L][r][c];
                // Truncated to a code; tested first so that no value outside the map is converted.
                if (!(region >= 1 && region < maxCode + 1)) continue;
                const int i = indexOfCode[static_cast<int>(region)];
                // Codes without a region have an index outside 1..regionCount; the layer then adds
                // nothing, and the other layers are not scaled up to make good for it.
                if (i < 1 || i > regionCount) continue;
                const double w = weightRows[L][r][c];
                for (std::size_t k = 0; k < inputCount; ++k) {
                    // Example with inputs 10 and 20: region 1 with weights 0.25 and 0.75 gives
                    // 17.5, region 2 with 0.5 and 0.5 gives 15. Layer weights of 0.6 and 0.4 in
                    // the cell make 10.5 + 6 = 16.5.
                    value += inputTable[k][r][c] * weightTable[k * stride + static_cast<std::size_t>(i)] * w;
                }
            }
            // Written even when all layers were skipped, so the cell becomes 0 and does not keep
            // the value of the step before.
            out[r][c] = value;
        }
    }
}

void cSuperposition::WriteOutput() {
    // Without a table entry, as after ReleaseGrids, there is no grid to write or to sum up.
    if (memoryGridIndex_ == 0) return;
    owner_.UpdateGridOutputs(memoryGridIndex_, true);
    if (!statistic_) return;
    const GlobalSettings& settings = owner_.settings;
    const ActiveRowRange* ranges = owner_.activeRowRanges;
    zonalstatistic& statistic = *statistic_;
    for (int r = 1; r <= owner_.gridRows; ++r) {
        for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) {
            if (!Processed(r, c)) continue;
            const double code = (*zoneGrid_)[r][c];
            // The range test precedes the conversion to int and the lookup. With a highest zone
            // code of 12, 12.9 is read as 12 and 13 is not mapped; an unmapped cell is still
            // passed on, with zone index 0.
            const bool mapped = settings.zoneIndexOfCode && code >= 0 && code < settings.maxZoneCode + 1;
            const int zoneIndex = mapped ? settings.zoneIndexOfCode[static_cast<int>(code)] : 0;
            statistic.AddValue(r, c, zoneIndex, outputGrid_[r][c], 1.0);
        }
    }
    // The order here is year to hour, the reverse of ComputeStep's parameters.
    statistic.CompleteStep(stepYear_, stepMonth_, stepDay_, stepHour_);
}

void cSuperposition::FlushBuffers() {
    if (statistic_) statistic_->FlushBuffer();
}

void cSuperposition::ReleaseGrids() {
    owner_.FreeMatrix(outputGrid_, 1, owner_.gridRows, 1, owner_.gridColumns);
    if (memoryGridIndex_ != 0) owner_.ReleaseGridEntry(memoryGridIndex_);
    // Reset so that a second call does not release the entry again and WriteOutput returns at
    // once.
    memoryGridIndex_ = 0;
    // The statistic is finished while its zone table still exists; the table is cleared last.
    if (statistic_) statistic_->Finish();
    statistic_.reset();
    zoneTable_.clear();
}

// --- Module ---

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog& log, const GlobalSettings& given)
    : teilmodellklasse(log, given, 1, true) {
    if (moduleSwitch == 0) return;
    // Set before any entity is made, because the entity's constructor copies these three from the
    // module.
    regionCount = given.regionCount;
    maxRegionCode = given.maxRegionCode;
    regionIndexOfCode = given.regionIndexOfCode;
    ConstructOrRelease(
        [&] {
            ReadEntityCount();
            for (int i = 1; i <= entityCount; ++i) {
                std::string block = ReadBlock(i);
                // Held by pointer, so that growth of the vector does not move an entity:
                // RegisterGrid was given the address of its output grid member.
                entities.push_back(std::make_unique<cSuperposition>(*this, std::move(block)));
            }
            // release() gives up ownership first, so the file is not closed a second time when
            // controlFile is destroyed or when the failed close leads to an error.
            if (std::fclose(controlFile.release()) != 0) {
                Fail("FATAL: error closing " + ControlFileText(), kCloseError);
            }
        },
        [&] { ReleaseEntities(); });
}

void RegionalSuperposition::ReadEntityCount() {
    std::string& line = workLine;
    control_file::ReadLinePiece(controlFile.get(), line);
    const std::size_t key = line.find(kCountKey);
    // A failed search passes npos on to the next one, so the single test on the semicolon covers a
    // missing key, "=" or ";". The line "NumberOfEntities = 2;" gives 2; with 0 no block is read.
    const std::size_t equals = key == std::string::npos ? key : line.find('=', key + kCountKey.size());
    const std::size_t semicolon = equals == std::string::npos ? equals : line.find(';', equals + 1);
    if (semicolon == std::string::npos ||
        !LeadingInteger(std::string_view(line).substr(equals + 1, semicolon - equals - 1), entityCount)) {
        Fail("FATAL: could not read \"" + std::string(kCountKey) + "\" keyword in section [" + moduleName + "]\n\n",
             kCountError);
    }
    CheckWholeNumber(line.substr(equals + 1, semicolon - equals - 1).c_str(), kCountKey, sectionName);
}

std::string RegionalSuperposition::ReadBlock(int entity) {
    std::string block;
    std::string& piece = workLine;
    // Collects pieces up to the first one with a "}". Text behind the brace in that piece stays
    // with this block, and the next block starts with the following piece.
    while (control_file::ReadLinePiece(controlFile.get(), piece)) {
        block += piece;
        if (piece.find('}') != std::string::npos) return block;
    }
    // Has to leave by an exception, as no value is returned after it.
    Fail("FATAL: error in control file " + ControlFileText() + ", section " + sectionName + ": the block of entity " +
             std::to_string(entity) + " has no \"}\" before the end of the file",
         kBlockError);
}

void RegionalSuperposition::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (IsEnabled() == 0) return;
    // Entities run one after the other in file order; one that takes an earlier entity's output as
    // input thus reads values of the current step. The parallel work lies inside each entity.
    for (const auto& entity : entities) entity->ComputeStep(hour, day, month, year);
}

void RegionalSuperposition::WriteOutput() {
    if (IsEnabled() == 0) return;
    for (const auto& entity : entities) entity->WriteOutput();
}

void RegionalSuperposition::FlushBuffers() {
    if (IsEnabled() == 0) return;
    for (const auto& entity : entities) entity->FlushBuffers();
}

void RegionalSuperposition::ReleaseEntities() {
    // Releases grids and finishes statistics explicitly, before the entities themselves are
    // destroyed.
    for (const auto& entity : entities) entity->ReleaseGrids();
    entities.clear();
}

void RegionalSuperposition::ReleaseModule() {
    // Off, the module holds nothing and says nothing.
    if (IsEnabled() == 0) return;
    // Entities go first, since they free their matrices and table entries through this module.
    ReleaseEntities();
    teilmodellklasse::ReleaseModule();
}
