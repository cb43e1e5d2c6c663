/*
 * Computes per time step how rain seals tilled soil, which part of the water then runs off
 * directly and how tracers follow it. Construct reads the control file in its fixed order, then
 * makes statistics, grids and per-soil factors from what it read. Step hands the rows to
 * RunCellLoop, where ComputeRow updates the cells in parallel, and afterwards AddToStatistics sums
 * them on one thread. Rain pause, energy and tillage age live in the module's own grids and carry
 * over to the next step. Water input and surface store are shared grids, changed in place.
 */
#include "landsurface/siltingup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/layer_grids.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"
#include "landsurface/formula_parser.h"
#include "landsurface/formula_variable_table.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_type.h"

namespace {

constexpr int kGlacierError = 2;
constexpr int kSubbasinBlockError = 10;
constexpr int kCloseError = 11;
constexpr int kNoFreeGridError = 12;
constexpr int kOpeningBracketError = 400;
constexpr int kClosingBracketError = 401;
constexpr int kNoExpressionsError = 402;
constexpr int kExpressionError = 403;
constexpr int kLandUseEntryError = 29;
constexpr int kSoilEntryError = 30;

constexpr std::string_view kKeyword = "SiltingUpExpressions";
constexpr const char* kErrorRule = "FATAL: \n-----------------error------------\n";

constexpr const char* kGroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

// Same order as the pointer list in Construct and as the lines of the control file, since one
// index walks both lists.
constexpr std::array<const char*, 8> kParameterLabels{
    "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ", "parameter C for method 2 (I_inf) ",
    "parameter D for method 2 (I_inf) ", "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
    "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};

// Names of the formula variables that a cell sets, A..R.
constexpr std::array<std::string_view, 18> kCellVariables{"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                          "J", "K", "L", "M", "N", "O", "P", "Q", "R"};

constexpr std::string_view kBlanks = " \t\n\r";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The integer a line begins with, as "%d" reads it (white space first).
bool LeadingInteger(const std::string& line, int& value) {
    std::size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    // A sign counts only with a digit behind it, so a file name such as -a.sta is no number.
    std::size_t digits = i;
    if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
    if (digits >= line.size() || line[digits] < '0' || line[digits] > '9') return false;
    const long long parsed = std::strtoll(line.c_str() + i, nullptr, 10);
    value = static_cast<int>(std::clamp<long long>(parsed, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return true;
}

// "%s %d" on a line that is already read; `codeText` is where the code begins.
bool NameAndCode(const std::string& line, std::string& name, int& code, const char*& codeText) {
    const std::size_t start = line.find_first_not_of(" \t\n\r\v\f");
    if (start == std::string::npos) return false;
    const std::size_t end = line.find_first_of(" \t\n\r\v\f", start);
    name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return false;
    // Points into line, so it is usable only while the caller leaves that string unchanged; a line
    // with a name alone returns before this is set.
    codeText = line.c_str() + end;
    return std::sscanf(codeText, "%d", &code) == 1;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// The variable table and parser of one row; nothing of it is shared.
struct siltingupclass::Evaluator {
    FormulaVariableTable table;
    FormulaParser parser{&table};
};

// The second function releases the own grids after a failed construction, because the destructor
// does not run for an object whose constructor throws.
siltingupclass::siltingupclass(DiagnosticsLog& log, const GlobalSettings& given)
    : teilmodellklasse(log, given, 1, true) {
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseOwnGrids(); });
}

// Each read takes up where the last one stopped, so the calls must keep the order of the control
// file. The parameters must be known before PrepareSoilFactors works them into the soil factors,
// and the statistics need the names and codes read before.
void siltingupclass::Construct() {
    DiagnosticsLog& log = *this->log;
    log << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (FindGrid("GlacierizedCells") != 0 || FindGrid("GlacierCodes") != 0) {
        Fail("FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier "
             "codes and glaciated cell fractions from the grid list",
             kGlacierError);
    }
    BindGrids();
    ReadSectionValues();
    ReadSubbasinBlock();
    ReadValue(controlFile.get(), storageMode, "read control parameter for storage grids for ", workLine);
    if (method_ == 2) {
        double* values[] = {&parameters_.A, &parameters_.B, &parameters_.C, &parameters_.D,
                            &parameters_.E, &parameters_.F, &parameters_.G, &parameters_.H};
        for (std::size_t i = 0; i < kParameterLabels.size(); ++i) {
            ReadValue(controlFile.get(), *values[i], kParameterLabels[i], workLine);
        }
    }
    if (method_ == 3) ReadExpressionBlock();
    CloseControlFile();
    MakeStatistics();
    MakeGrids();
    PrepareSoilFactors();
    // One extra element lets rows 1 to gridRows index it directly. Sized here, it is not
    // reallocated while threads write to it.
    rowFailures_.resize(static_cast<std::size_t>(std::max(gridRows, 0)) + 1);
}

void siltingupclass::BindGrids() {
    MemoryGridTable& table = *memoryGridTable;
    elevation_ = table[MemoryGridTable::kElevationEntry].data;
    const MultilayerLandUseRecord* layers = settings.multilayerLandUseTable;
    // Record 0 must have a code of at least 1 before record 1 is looked at; otherwise, or with a
    // layer count below 1, one layer is used.
    layerCount_ = layers && layers[0].code >= 1 ? std::max(layers[1].layerCount, 1) : 1;
    landUseGrids_ = BindLayerGrids(*this, "landuse", layerCount_);
    vegetationCover_ = BindLayerGrids(*this, "vegetation_coverage_degree", layerCount_);
    soilTypes_ = table[FindRequiredGrid("soil_types")].data;
    surfaceStore_ = table[FindRequiredGrid("SurfStorSiltingUp")].data;
    waterInput_ = table[FindFirstOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation")].data;

    landUses_ = settings.landUseTable;
    landUseCount_ = landUses_ ? landUses_[0].Code : 0;
    soils_ = settings.soilTable;
}

// The method line is optional, so the first line decides: 3 sets method 3 and the disposition
// statistic follows on the next line, while sdisp.sta 1 sets method 1 and is itself the line of
// that statistic. Without a method line the file name must therefore not begin with a digit.
void siltingupclass::ReadSectionValues() {
    std::FILE* file = controlFile.get();
    constexpr const char* kDispositionStatisticLabel = "name of the statistics for silting disposition SDISP ";
    // The line after the time step holds the method or, without one, value 1.
    std::string line;
    control_file::ReadLinePiece(file, line);
    int leading = 0;
    if (LeadingInteger(line, leading)) {
        CheckWholeNumber(line.c_str(), "method");
        method_ = leading;
        ReadTwoValues(file, dispositionStatisticFile_, dispositionStatisticCode_, kDispositionStatisticLabel,
                      workLine);
    } else {
        method_ = 1;
        const char* codeText = nullptr;
        if (!NameAndCode(line, dispositionStatisticFile_, dispositionStatisticCode_, codeText)) {
            ReportMissingKey(kDispositionStatisticLabel, moduleName);
        }
        CheckWholeNumber(codeText, kDispositionStatisticLabel);
    }
    ReadTwoValues(file, runoffStatisticFile_, runoffStatisticCode_,
                  "name of the statistics for direct runoff from silting up model (QDSU) ", workLine);
    constexpr std::array<std::array<const char*, 2>, kOwnGridCount> kGridLabels{{
        {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
        {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
        {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
        {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
        {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
    }};
    for (std::size_t i = 0; i < ownGrids_.size(); ++i) {
        ReadValue(file, ownGrids_[i].fileName, kGridLabels[i][0], workLine);
        ReadValue(file, ownGrids_[i].writeCode, kGridLabels[i][1], workLine);
    }
}

void siltingupclass::FailSubbasinBlock(const std::string& text) const {
    Fail(kErrorRule + text + kGroupHelp, kSubbasinBlockError);
}

// Reads subbasin codes up to the largest zone code and then one pause per listed code. A skipped
// zone is marked -1 and inherits the value of the zone before it. With zones 1 to 5 and the codes
// 1 3 5, subbasinCodes_ becomes 1, -1, 3, -1, 5; three pauses are read, zone 2 takes that of zone
// 1 and zone 4 that of zone 3.
void siltingupclass::ReadSubbasinBlock() {
    std::FILE* file = controlFile.get();
    const int n = std::max(settings.zoneCount, 0);
    subbasinCodes_.assign(static_cast<std::size_t>(n) + 1, 0);
    // Element 0 stays 0 and serves cells whose zone code has no index; with that minimum the rain
    // energy is not accumulated over steps.
    subbasinRainPause_.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (n == 0 || !settings.zoneRecords) return;
    const int smallest = static_cast<int>(settings.zoneRecords[1].code);
    const int largest = static_cast<int>(settings.zoneRecords[n].code);

    int previous = smallest;
    for (bool first = true;; first = false) {
        int code = 0;
        const std::string key = first ? "first subbasin code" : "subbasin code after " + std::to_string(previous);
        if (!ScanWholeNumber(file, code, key)) {
            FailSubbasinBlock("error reading code[" + std::to_string(previous) + "] for " + moduleName);
        }
        const int index = ZoneIndex(code);
        if (code < 1 || code > largest || index < 1) {
            FailSubbasinBlock("error! there is no code " + std::to_string(code) + " (from " + ControlFileText() +
                              ") for a subbasin in " + moduleName);
        }
        const int previousIndex = ZoneIndex(previous);
        subbasinCodes_[static_cast<std::size_t>(index)] = code;
        if (previousIndex + 1 < index) {
            if (previous > smallest || subbasinCodes_[1] != 0) {
                for (int i = previousIndex + 1; i < index; ++i) subbasinCodes_[static_cast<std::size_t>(i)] = -1;
            } else {
                // Reached when the first listed code lies beyond the second zone: the smallest
                // code takes its place and the listed one becomes -1 too. Codes 3 5 with zones 1
                // to 5 give 1, -1, -1, -1, 5, so the first pause holds for zones 1 to 4.
                subbasinCodes_[1] = smallest;
                for (int i = 2; i <= index; ++i) subbasinCodes_[static_cast<std::size_t>(i)] = -1;
            }
        }
        previous = code;
        if (code >= largest) break;
    }
    control_file::ReadLinePiece(file, workLine);

    for (int i = 1; i <= n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (subbasinCodes_[at] < 1) {
            subbasinRainPause_[at] = subbasinRainPause_[at - 1];
            continue;
        }
        if (!control_file::ScanValue(file, subbasinRainPause_[at])) {
            FailSubbasinBlock("error reading RainPause[" + std::to_string(subbasinCodes_[at]) + "] for " +
                              moduleName + " (minimum rainpause)");
        }
        CheckRange(subbasinRainPause_[at], "[" + std::string(moduleName) + "]",
                   "RainPause[" + std::to_string(subbasinCodes_[at]) + "] (minimum rainpause in days)", kAtLeast0,
                   kSubbasinBlockError);
    }
    control_file::ReadLinePiece(file, workLine);
}

// Gathers the text from the keyword to the closing bracket and splits it at the semicolons. Each
// expression needs its own semicolon, as text between the last one and the bracket is dropped: { X
// = 1 ; V = X * Q ; } gives X=1 and V=X*Q. After a block without expressions the search goes on to
// the next keyword line.
void siltingupclass::ReadExpressionBlock() {
    std::FILE* file = controlFile.get();
    expressions_.clear();
    const std::string fileText = Quoted(symbolFileName);
    std::string line;
    for (;;) {
        const bool read = control_file::ReadLinePiece(file, line);
        if (line.compare(0, kKeyword.size(), kKeyword) != 0) {
            // A blank line, a piece without a line end or the end of the file stops the search;
            // other lines are skipped. The read result is tested first because back and front need
            // a non-empty string.
            if (!read || line.back() != '\n' || line.front() == '\n') {
                Fail("FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file " +
                         fileText,
                     kNoExpressionsError);
            }
            continue;
        }
        std::string text = line;
        std::string rest = line.substr(kKeyword.size());
        bool ended = false;
        // The bracket may stand on a later line if only blanks lie between; other text ends the
        // loop and leads to the error below.
        while (text.find('{') == std::string::npos && !ended && rest.find_first_not_of(kBlanks) == std::string::npos) {
            if (!control_file::ReadLinePiece(file, rest)) {
                ended = true;
                break;
            }
            text += rest;
        }
        const std::size_t open = text.find('{');
        if (ended || open == std::string::npos) {
            Fail("FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file " +
                     fileText,
                 kOpeningBracketError);
        }
        while (text.find('}', open) == std::string::npos) {
            if (!control_file::ReadLinePiece(file, rest)) {
                Fail("FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file " +
                         fileText,
                     kClosingBracketError);
            }
            text += rest;
        }
        const std::size_t close = text.find('}', open);
        const std::string_view block = std::string_view(text).substr(open + 1, close - open - 1);
        std::size_t start = 0;
        for (std::size_t end = block.find(';'); end != std::string_view::npos; end = block.find(';', start)) {
            std::string expression;
            for (const char c : block.substr(start, end - start)) {
                if (kBlanks.find(c) == std::string_view::npos) expression.push_back(c);
            }
            expressions_.push_back(std::move(expression));
            start = end + 1;
        }
        if (!expressions_.empty()) break;
    }
    // Splits the list for ComputeRow: expressions before the first one with V= run before the
    // energy of the step is known, the rest after it. Without a V= all of them run in the first
    // pass. Blanks are already stripped, so V = Q is found as well.
    firstCapacityExpression_ = expressions_.size();
    for (std::size_t i = 0; i < expressions_.size(); ++i) {
        if (expressions_[i].find("V=") != std::string::npos) {
            firstCapacityExpression_ = i;
            break;
        }
    }
}

// Ownership is given up before fclose, so that the smart pointer does not close the stream a
// second time, even when closing fails.
void siltingupclass::CloseControlFile() {
    if (std::fclose(controlFile.release()) != 0) {
        Fail("FATAL: error closing control file " + Quoted(ControlFileText()), kCloseError);
    }
}

// Each statistic gets a zone table of its own and a span over it. The tables are therefore filled
// first and must keep their size while the statistics live.
void siltingupclass::MakeStatistics() {
    DiagnosticsLog& log = *this->log;
    AssignZoneTableOrReport(dispositionZones_, settings.zoneRecords, settings.zoneCount, 1);
    AssignZoneTableOrReport(runoffZones_, settings.zoneRecords, settings.zoneCount, 1);

    const std::span<const int> outputList = OutputSubbasinList(settings);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);

    const auto make = [&](std::vector<ZoneRecord>& table, int code, std::string fileName) {
        int error = 0;
        auto statistic = std::make_unique<zonalstatistic>(error, log, registry, capacity, relCellAreaGrid, gridRows,
                                                          gridColumns, std::span<ZoneRecord>(table), code,
                                                          kStatisticPrecision, fileName, DefaultOutputDirectory,
                                                          outputList);
        if (error != 0) throw error;
        return statistic;
    };
    dispositionStatistic_ = make(dispositionZones_, dispositionStatisticCode_, dispositionStatisticFile_);
    runoffStatistic_ = make(runoffZones_, runoffStatisticCode_, runoffStatisticFile_);
    dispositionStatistic_->WriteHeader("Silting_up_disposition_", moduleName, registry, capacity);
    runoffStatistic_->WriteHeader("Direct_Discharge_Silting_Up", moduleName, registry, capacity);
}

// The slots before kDirectRunoffGrid hold state that a later run can continue from: they are
// marked for restart and, with storageMode 1, read from file. Direct runoff follows from each step
// alone and is allocated whatever the mode.
void siltingupclass::MakeGrids() {
    MemoryGridTable& table = *memoryGridTable;
    const double nodata = nodataValue;
    const Grid& zones = *zoneGrid;
    for (std::size_t i = 0; i < ownGrids_.size(); ++i) {
        OwnGrid& own = ownGrids_[i];
        // Taken anew for every grid: an entry after the first free one may be held.
        const int index = table.FirstFreeEntry();
        if (index == MemoryGridTable::kFullIndex) {
            Fail("FATAL: no free grid left, allowed number of grids is (contact the author)" +
                     std::to_string(MemoryGridTable::kFullIndex) + "!",
                 kNoFreeGridError);
        }
        const bool stateGrid = i < kDirectRunoffGrid;
        if (stateGrid && storageMode == 1) {
            ReadGrid(own.fileName, own.grid, 1, true, true, 0.0);
        } else {
            own.grid = AllocateMatrix(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                double* cells = own.grid[r];
                // ComputeRow skips cells whose zone is nodata, so the marks set here stay in place
                // during the run.
                for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                    if (zones[r][c] == nodata) cells[c] = nodata;
                }
            }
        }
        RegisterGrid(index, own.fileName, &own.grid, nullptr, 1, own.internalName, own.writeCode);
        (*memoryGridTable)[index].restartState = stateGrid;
        own.index = index;
    }
}

// The powers depend on the soil alone, so they are taken once per soil instead of per cell and
// step. For pure sand K is 10^(0.5 * 5.1004), about 355, and with the built-in parameters the
// final infiltration is 12.2 * 355^0.52 * 100^-0.64, about 13.6 mm/h. Element 0 stays empty, so
// that soil numbers index directly.
void siltingupclass::PrepareSoilFactors() {
    const int count = soils_ ? soils_[0].code : 0;
    soilFactors_.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, SoilFactors{});
    for (int s = 1; s <= count; ++s) {
        const SoilTypeRecord& soil = soils_[s];
        SoilFactors& f = soilFactors_[static_cast<std::size_t>(s)];
        f.grains = {soil.sand, soil.silt, soil.clay, soil.stones1, soil.stones2, soil.stones3, soil.stones4};
        f.k = silting::GrainSizeFactor(f.grains);
        f.finalInfiltration = silting::FinalInfiltration(parameters_, f.k, soil.sand);
        f.dispositionSoilPart = silting::DispositionSoilPart(parameters_, f.k, soil.sand);
    }
}

// Matrix and table entry are given back separately, since a failure between allocation and
// registration leaves a matrix without an entry. An index of 0 means no entry, which keeps a
// second call from releasing one that is in use again.
void siltingupclass::ReleaseOwnGrids() {
    for (OwnGrid& own : ownGrids_) {
        FreeMatrix(own.grid, 1, gridRows, 1, gridColumns);
        if (own.index != 0) ReleaseGridEntry(own.index);
        own.index = 0;
    }
}

// Returns 0 for a code outside the table. The negated comparison also turns away NaN, and the
// bounds come before the cast because converting an out-of-range double to int is undefined.
// Fractions are cut off: 7.9 looks up 7.
int siltingupclass::ZoneIndex(double code) const {
    if (!settings.zoneIndexOfCode || !(code >= 0 && code <= settings.maxZoneCode)) return 0;
    return settings.zoneIndexOfCode[static_cast<int>(code)];
}

// Each tracer has a source with the incoming concentration and a grid, mixed, for the
// concentration once the surface store has joined. A plain input grid gets a separate one for the
// result: mixed in place, this step's result would come back as the next step's input.
void siltingupclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                 StatisticRegistry* registry, int registryCapacity) {
    InitTracersThen(error, count, table, registry, registryCapacity, [&] {
        // Sized once: registered grids point into the records.
        tracerInputs_ = std::vector<TracerInput>(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1);
        for (int t = 1; t <= tracerCount; ++t) {
            const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
            const int index = FindFirstOfFourGrids(head + "interception_model", head + "snow_model",
                                                   head + "irrigation", head + "input");
            TracerInput& input = tracerInputs_[static_cast<std::size_t>(t)];
            input.source = (*memoryGridTable)[index].data;
            if (index != ScanNamedGrid(head + "input")) {
                // The grid of a module that fills it anew every step.
                input.mixed = (*memoryGridTable)[index].data;
                continue;
            }
            const int entry = memoryGridTable->FirstFreeEntry();
            if (entry == MemoryGridTable::kFullIndex) {
                Fail("FATAL: no free grid left, allowed number of grids is (contact the author)" +
                         std::to_string(MemoryGridTable::kFullIndex) + "!",
                     kNoFreeGridError);
            }
            input.own = AllocateMatrix(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                for (int c = 1; c <= gridColumns; ++c) input.own[r][c] = (*input.source)[r][c];
            }
            RegisterGrid(entry, "", &input.own, nullptr, 1, head + moduleName + "_input", 0);
            input.entry = entry;
            input.mixed = &input.own;
        }
    });
}

// An entry of 0 marks a tracer that uses another module's grid, which is left alone. The records
// are cleared last, because registered entries point into them.
void siltingupclass::ReleaseTracers() {
    teilmodellklasse::ReleaseTracers();
    for (TracerInput& input : tracerInputs_) {
        FreeMatrix(input.own, 1, gridRows, 1, gridColumns);
        if (input.entry != 0) ReleaseGridEntry(input.entry);
    }
    tracerInputs_.clear();
}

// The sums must be reset before the cells are added and completed before the next step; the tracer
// statistics go through the same sequence as the two main ones.
void siltingupclass::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::Step(hour, day, month, year);
    if (!mpiRegionsGrid) mpiRegionsGrid = (*memoryGridTable)[FindRequiredGrid("MPIRegions")].data;
    if (firstStep_) {
        // Looked up at the first step, so that grids registered after the constructor count too.
        // Without this grid ComputeRow begins each cell with an empty surface store.
        storeKept_ = FindGrid("SurfaceRoutingWeights") != 0;
        firstStep_ = false;
    }

    dispositionStatistic_->ResetSums();
    runoffStatistic_->ResetSums();
    for (int t = 1; t <= tracerCount; ++t) tracerLinks[static_cast<std::size_t>(t)].statistic->ResetSums();

    // The day of the year is the same for every cell; a failure of it
    // belongs to the first computed cell.
    int dayOfYear = 0;
    int dayFailure = 0;
    try {
        dayOfYear = LandUseRecord::GetDayOfYear(static_cast<int>(day), static_cast<int>(month),
                                                static_cast<int>(year));
    } catch (int code) {
        dayFailure = code;
    }
    RunCellLoop(dayOfYear, dayFailure);
    AddToStatistics();

    dispositionStatistic_->CompleteStep(year, month, day, hour);
    runoffStatistic_->CompleteStep(year, month, day, hour);
    // Disposition, rain pause, kinetic energy, tillage age, direct runoff.
    for (const OwnGrid& own : ownGrids_) UpdateGridOutputs(own.index, true);
    for (int t = 1; t <= tracerCount; ++t) {
        TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
        link.statistic->CompleteStep(year, month, day, hour);
        UpdateGridOutputs(link.fluxGridIndex, true);
    }
}

// An exception must not leave the body of an OpenMP loop, so an int from ComputeRow is caught in
// its row and kept in rowFailures_, while other exceptions are left to Guard. Each row writes only
// its own element, which needs no lock. Of failures recorded in rows 7 and 3, that of row 3 is
// logged and thrown after the loop.
void siltingupclass::RunCellLoop(int dayOfYear, int dayFailure) {
    for (RowFailure& row : rowFailures_) {
        // A failure left from an earlier step would otherwise be thrown again.
        row.code = 0;
        row.message.clear();
    }
    ParallelFailure failure;
    const int rows = gridRows;
    const bool formulas = method_ == 3;

#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= rows; ++r) {
        failure.Guard([&] {
            std::unique_ptr<Evaluator> evaluator = formulas ? std::make_unique<Evaluator>() : nullptr;
            try {
                ComputeRow(r, dayOfYear, dayFailure, evaluator.get());
            } catch (int code) {
                rowFailures_[static_cast<std::size_t>(r)].code = code;
                failure.Keep(code);
            }
        });
    }

    // The first failing row decides, whichever thread met it first.
    for (int r = 1; r <= rows; ++r) {
        const RowFailure& row = rowFailures_[static_cast<std::size_t>(r)];
        if (row.code == 0) continue;
        if (!row.message.empty()) log->WriteEntry(row.message);
        throw row.code;
    }
    if (failure.Code() == ParallelFailure::kAllocationFailure) ReportAllocationError(3);
    failure.ThrowIfAny();
}

// The order within a cell matters. Tracers are mixed first, while input and store are still as the
// step began; then come tillage age, rain pause, energy and capacity; last the water is split and
// the tracers follow the direct runoff. Grids are written in row r only, which lets the rows run
// in parallel.
void siltingupclass::ComputeRow(int r, int dayOfYear, int dayFailure, Evaluator* evaluator) {
    const double nodata = nodataValue;
    const double instance = instanceNumber;
    const double dt = timeStep;
    const double hoursPerStep = dt / 60;
    const double pauseGrowth = dt / 1440;
    const silting::Parameters& par = parameters_;
    const int soilCount = static_cast<int>(soilFactors_.size()) - 1;
    const int day = static_cast<int>(stepDay);
    const int month = static_cast<int>(stepMonth);
    const int year = static_cast<int>(stepYear);

    const double* zone = (*zoneGrid)[r];
    const double* regions = (*mpiRegionsGrid)[r];
    const double* elevation = (*elevation_)[r];
    const double* landUse1 = (*landUseGrids_[1])[r];
    const double* coverL = (*vegetationCover_[static_cast<std::size_t>(layerCount_)])[r];
    const double* soilType = (*soilTypes_)[r];
    double* store = (*surfaceStore_)[r];
    double* input = (*waterInput_)[r];
    double* disposition = Disposition()[r];
    double* cellPause = CellRainPause()[r];
    double* energy = Energy()[r];
    double* tillage = TillageAgeGrid()[r];
    double* direct = DirectRunoff()[r];
    // The log is the main thread's: the message waits with the row.
    const auto failCell = [&](int code, std::string message) {
        rowFailures_[static_cast<std::size_t>(r)].message = std::move(message);
        throw code;
    };

    for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
        if (zone[c] == nodata || regions[c] != instance) continue;
        double s = storeKept_ ? store[c] : 0.0;
        double in = input[c];

        for (int t = 1; t <= tracerCount; ++t) {
            const TracerDefinition& tracer = tracerTable[static_cast<std::size_t>(t)];
            const TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
            double& x = link.storageGrid[r][c];
            if (tracer.radioactive == 1) x *= link.decayFactor;
            // Hides the row pointer of the same name inside this loop; the cell's water has
            // already been copied to in.
            const TracerInput& input = tracerInputs_[static_cast<std::size_t>(t)];
            const double cIn = (*input.source)[r][c];
            double& cMixed = (*input.mixed)[r][c];
            // Taken after the decay but before the rain: the mixing below needs the old content of
            // the store, and the new x already includes the rain.
            const double stored = x;
            if (in > 0) x = tracer.evaporating == 1 ? WeightedMean(x, cIn, s, in) : x + in * cIn;
            // The surface store joins the input below: so does its tracer, a
            // concentration of the store or, for a tracer that stays behind, an amount.
            if (s > 0) {
                // For a tracer that stays behind, in = 3, cIn = 2, stored = 4 and s = 1 give (2 *
                // 3 + 4) / 4 = 2.5, while x has grown to 4 + 6 = 10.
                cMixed = tracer.evaporating == 1 ? WeightedMean(cIn, stored, in, s) : (cIn * in + stored) / (in + s);
            } else {
                cMixed = cIn;
            }
        }

        const double landUsePosition = landUse1[c];
        // The negated form also rejects NaN, and it guards the cast to an index; with an empty
        // land-use table no cell passes.
        if (!(landUsePosition >= 1 && landUsePosition <= landUseCount_)) {
            failCell(kLandUseEntryError, "FATAL: " + moduleName + ": the grid landuse1 holds " +
                                             std::to_string(landUsePosition) + " at row " + std::to_string(r) +
                                             ", column " + std::to_string(c) +
                                             ", which is no entry of the land-use table");
        }
        const LandUseRecord& landUse = landUses_[static_cast<int>(landUsePosition)];
        int tillageCount = 0;
        const int* tillageDays = nullptr;
        landUse.GetSoilTillageDays(tillageCount, tillageDays);
        double cover = landUse.GetResidueCoverageOnDate(*log, day, month, year, 1, elevation[c], r, c) + coverL[c];
        // Residue and vegetation can exceed 1 together, as 0.4 + 0.8 does; uncapped, 1 - cover
        // would be negative and rain would lower the energy.
        if (cover > 1) cover = 1;

        const double soilPosition = soilType[c];
        if (!(soilPosition >= 1 && soilPosition <= soilCount)) {
            failCell(kSoilEntryError, "FATAL: " + moduleName + ": the grid soil_types holds " +
                                          std::to_string(soilPosition) + " at row " + std::to_string(r) +
                                          ", column " + std::to_string(c) + ", which is no entry of the soil table");
        }
        const int soilIndex = static_cast<int>(soilPosition);
        const SoilFactors& soil = soilFactors_[static_cast<std::size_t>(soilIndex)];

        // Comes after the land-use and soil checks, so a bad entry in the first cell is reported
        // ahead of the date. If no cell is computed, the date failure has no effect.
        if (dayFailure != 0) throw dayFailure;
        // Tillage on day 300 of last year and on days 100 and 250 of this one is held as -66, 100,
        // 250. Day 40 then gives 106, day 120 gives 20, and day 100 gives 0, which becomes 0.3.
        // The old grid value is passed for dates that no rule covers.
        const double age = silting::TillageAge(dayOfYear, tillageCount, tillageDays, tillage[c]);
        tillage[c] = age;

        const double p = in / hoursPerStep;
        // Updated before the energy, which is compared with it. With a minimum pause of 0.5 days
        // and dt = 360, each dry step adds 0.25, so the second one reaches the limit. The energy
        // restarts in that dry step, not in the rain that follows, which finds a pause of 0 and
        // adds to the sum.
        cellPause[c] = p > silting::kNoRainIntensity ? 0.0 : cellPause[c] + pauseGrowth;

        const double minimumPause = subbasinRainPause_[static_cast<std::size_t>(ZoneIndex(zone[c]))];
        double capacity = 0;
        if (!evaluator) {
            const double e = silting::UnitRainEnergy(p);
            const double cv = silting::Disposition(soil.dispositionSoilPart, age, par.H);
            disposition[c] = cv;
            const double ekin = silting::KineticEnergy(energy[c], age, minimumPause, cellPause[c], p, e, cover, dt);
            energy[c] = ekin;
            // Growing energy moves the capacity from par.A towards the final infiltration. With
            // ekin = 0, A = 65 and dt = 30 it is 65 * 30 / 60 = 32.5 mm.
            capacity = silting::InfiltrationCapacity(cv, ekin, par.A, soil.finalInfiltration, dt);
        } else {
            FormulaVariableTable& table = evaluator->table;
            const std::array<double, 11>& su = soils_[soilIndex].SU_PAR;
            // Matched by position with the letters A to R, on which the user's expressions depend.
            // Clay stands before silt here, unlike in GrainSizes, and the energy under Q is still
            // that of the previous step.
            const double values[18] = {su[1], su[2], su[3], su[4], su[5], su[6], su[7], su[8], su[9], su[10],
                                       soil.k, soil.grains.sand, soil.grains.clay, soil.grains.silt, age, p,
                                       energy[c], dt};
            for (std::size_t i = 0; i < kCellVariables.size(); ++i) table.Set(kCellVariables[i], values[i]);
            const auto evaluate = [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) {
                    const std::string& answer = evaluator->parser.Evaluate(expressions_[i]);
                    if (answer.find("Error") == std::string::npos) continue;
                    failCell(kExpressionError, kErrorRule + std::string("in instance ") + moduleName +
                                                   "\nexpression " + expressions_[i] +
                                                   " could not be parsed correctly. " + "Parser message: " + answer);
                }
            };
            // The first pass supplies Z and W. Only then can the new energy be computed and put
            // into Q, where the expressions from the first V= on find it.
            evaluate(0, firstCapacityExpression_);
            // Without a Z the disposition is 0 rather than undefined.
            double z = 0;
            table.Get("Z", z);
            disposition[c] = z;
            double e = 0;
            table.Get("W", e);
            const double ekin = silting::KineticEnergy(energy[c], age, minimumPause, cellPause[c], p, e, cover, dt);
            energy[c] = ekin;
            table.Set("Q", ekin);
            evaluate(firstCapacityExpression_, expressions_.size());
            // Taken as mm for the whole step: unlike in InfiltrationCapacity, nothing here
            // converts an hourly rate.
            table.Get("V", capacity);
            // The evaluator serves the whole row, so values left in the table would reach the
            // expressions of the next cell.
            table.Clear();
        }

        // The same limit as in TillageAge, which gives such a land use the age 0; without tillage
        // there is no direct runoff, whatever the capacity.
        const bool tilled = tillageDays[0] >= silting::kNoTillageBelow;
        // On tilled land in = 20, s = 2 and capacity = 15 give u = 22, direct = 7 and input = 15;
        // the store is set to the undivided 22.
        const silting::RunoffSplit split = silting::SplitRunoff(in, s, capacity, tilled);
        in = split.input;
        s = split.store;
        input[c] = in;
        store[c] = s;
        direct[c] = split.direct;

        // Also keeps the division by split.direct defined. Cells passed over here add nothing to
        // the tracer means, which are weighted with the runoff.
        if (split.direct > 0) {
            for (int t = 1; t <= tracerCount; ++t) {
                const TracerDefinition& tracer = tracerTable[static_cast<std::size_t>(t)];
                const TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
                double& x = link.storageGrid[r][c];
                double& out = link.fluxGrid[r][c];
                if (tracer.evaporating == 1) {
                    out = x;
                    continue;
                }
                // Here x is an amount: what leaves is capped through max_conc, taken from the
                // storage and divided by the runoff to give a concentration.
                const double leaving =
                    split.direct + s <= 0 ? 0.0 : std::min(s * tracer.max_conc, s * x / (split.direct + s));
                x -= leaving;
                out = leaving / split.direct;
            }
        }
    }
}

// Runs on one thread after the cell loop, because cells of different rows add to the same zone
// sums.
void siltingupclass::AddToStatistics() {
    if (!dispositionStatistic_->IsOn() && !runoffStatistic_->IsOn() && tracerCount == 0) return;
    const double nodata = nodataValue;
    const double instance = instanceNumber;
    for (int r = 1; r <= gridRows; ++r) {
        const double* zone = (*zoneGrid)[r];
        const double* regions = (*mpiRegionsGrid)[r];
        const double* disposition = Disposition()[r];
        const double* direct = DirectRunoff()[r];
        const double* area = relCellAreaGrid ? (*relCellAreaGrid)[r] : nullptr;
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if (zone[c] == nodata || regions[c] != instance) continue;
            const int zoneIndex = ZoneIndex(zone[c]);
            dispositionStatistic_->AddValue(r, c, zoneIndex, disposition[c], 1.0);
            runoffStatistic_->AddValue(r, c, zoneIndex, direct[c], 1.0);
            const double q = direct[c];
            for (int t = 1; t <= tracerCount; ++t) {
                TracerLink& link = tracerLinks[static_cast<std::size_t>(t)];
                if (zoneIndex < 0 || static_cast<std::size_t>(zoneIndex) >= link.zoneSums.size()) continue;
                ZoneRecord& sums = link.zoneSums[static_cast<std::size_t>(zoneIndex)];
                const double y = link.fluxGrid[r][c];
                sums.areaSum += q;
                // cellCount and areaSum2 serve as numerator and denominator of a mean weighted
                // with runoff and area. Cells with q = 2, y = 5, area 1 and q = 6, y = 1, area 0.5
                // give 10 + 3 = 13 and 2 + 3 = 5, a mean of 2.6.
                if (area) {
                    sums.cellCount += y * area[c] * q;
                    sums.areaSum2 += q * area[c];
                } else {
                    sums.cellCount += y * q;
                    sums.areaSum2 += q;
                }
            }
        }
    }
}

// The pointers are tested because ReleaseModule resets them. Tracers count from 1, and the loop
// does nothing for an empty vector.
void siltingupclass::FlushBuffers() {
    if (moduleSwitch <= 0) return;
    if (dispositionStatistic_) dispositionStatistic_->FlushBuffer();
    if (runoffStatistic_) runoffStatistic_->FlushBuffer();
    for (std::size_t t = 1; t < tracerLinks.size(); ++t) {
        if (tracerLinks[t].statistic) tracerLinks[t].statistic->FlushBuffer();
    }
}

// A second call does nothing. Each statistic is finished before it is destroyed, and the zone
// tables are cleared only after that, since the statistics were given spans over them. The base
// class comes last.
void siltingupclass::ReleaseModule() {
    // Off, the module holds nothing and says nothing, like every switched-off module.
    if (released_ || moduleSwitch <= 0) return;
    released_ = true;
    subbasinRainPause_.clear();
    subbasinCodes_.clear();
    for (std::unique_ptr<zonalstatistic>* statistic : {&dispositionStatistic_, &runoffStatistic_}) {
        if (*statistic) (*statistic)->Finish();
        statistic->reset();
    }
    dispositionZones_.clear();
    runoffZones_.clear();
    for (const OwnGridSlot i : {kDisposition, kRainPause, kDirectRunoffGrid, kKineticEnergy, kTillageAge}) {
        OwnGrid& own = ownGrids_[i];
        FreeMatrix(own.grid, 1, gridRows, 1, gridColumns);
        if (own.index != 0) ReleaseGridEntry(own.index);
        own.index = 0;
    }
    dispositionStatisticFile_.clear();
    runoffStatisticFile_.clear();
    landUseGrids_.clear();
    vegetationCover_.clear();
    expressions_.clear();
    modelobject::ReleaseModule();
}
