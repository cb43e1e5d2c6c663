/*
 * Sets up the soil-water module from its control file and hands its results to other modules.
 * Construct ranks the subbasins, reads the main section and the optional ones, borrows grids from
 * the shared memory table and then creates statistics, initial state and result grids. The order
 * matters because switches read early decide which later lines, grids and tables are needed. Soil
 * table and borrowed grids are shared, and some of their values are changed in place. Getters
 * answer null while the module is off; those for the runoff arrays log and throw 57 if their array
 * was not set up.
 */
#include "soil/unsatzon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/text_utils.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_type.h"

namespace {

// Appended to read errors of the subbasin table, because a missing value there often means a code
// list that does not match the value rows. Codes left out of the list take the values of the
// nearest listed code before them.
constexpr const char* kGroupingHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";
constexpr const char* kTableErrorHead = "FATAL: \n-----------------error------------\n";

// Paired by index with the statistic lines, so the order here must be the order of the lines in
// the control file. A text too few would still compile and leave a null pointer at the end.
constexpr std::array<const char*, unsatzonmodellklasse::kStatLineCount> kStatisticPrompts = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

struct GridPrompt {
    const char* name;
    const char* code;
};
// Each grid takes two values in the control file, first the name and then the write code, and the
// entries stand in file order. Inserting one in the middle shifts the meaning of everything read
// after it.
constexpr std::array<GridPrompt, unsatzonmodellklasse::kGridLineCount> kGridPrompts = {{
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
}};

// ReadModelSection indexes this list with the positions of singlePointNames, so both must keep the
// same length and order.
constexpr std::array<const char*, 6> kSinglePointPrompts = {
    "Name of the Qbottom-file in ",      "Name of the Theta-file in ",       "Name of the hhyd-file in ",
    "Name of the Otherdata file in ",    "Name of the etr-detail file in ",  "Name of the interflow file in "};

constexpr const char* kNoFlowTimesInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet of "
    "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by GRELVAN, "
    "writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified "
    "into model time steps in Pluvo.\n\n------------------------------------------------------------------------\n";

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog& log, const GlobalSettings& given, int substeps,
                                           std::span<SoilTypeRecord> soilTable)
    : teilmodellklasse(log, given, substeps, true),
      zoneIndexOfCode(given.zoneIndexOfCode),
      zoneRecords(given.zoneRecords),
      zoneCount(given.zoneCount),
      maxZoneCode(given.maxZoneCode),
      soilTypes(soilTable) {
    // The zone fields set above point at the common tables of the settings only until Construct
    // replaces them with the module's own ranking. The soil table is a view and not a copy: it
    // must outlive the module, and changes made here are visible to its other users.
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseOwned(); });
}

void unsatzonmodellklasse::Construct() {
    *log << "file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    // Entry 1 of the multilayer table gives the number of land-use layers for the whole grid.
    // Without the table there is one layer.
    const MultilayerLandUseRecord* multilayer = settings.multilayerLandUseTable;
    landUseLayers = multilayer ? multilayer[1].layerCount : 1;
    if (landUseLayers < 1) Fail("FATAL: no land-use layer for " + moduleName, 17);
    // Layers count from 1, so three layers need four slots. Slot 0 stays null except for the two
    // transpiration lists, which are filled from 0.
    const auto layerSlots = static_cast<std::size_t>(landUseLayers) + 1;
    for (auto* grids : {&landUseGrids, &rootDepthGrids, &coverageGrids, &leafAreaGrids, &canopyResistanceGrids,
                        &interceptionResistanceGrids, &roughnessGrids, &potentialTranspirationGrids,
                        &realTranspirationGrids}) {
        grids->assign(layerSlots, nullptr);
    }
    // Record 0 is no soil type, so a table of one record holds none.
    if (soilTypes.size() < 2) {
        Fail("FATAL: the module " + moduleName + " needs a soil table with at least one soil type", 17);
    }
    // This must come before the subbasin table is read and before any cell is assigned to a
    // subbasin, since both use the module's own code-to-index table. From here on the zone
    // pointers refer to vectors of this object, which must not be resized while they are in use.
    RankSoilModelZones(soilZoneGrid, soilZoneRecords_, soilZoneIndexOfCode_, zoneCount, maxZoneCode);
    zoneRecords = soilZoneRecords_.data();
    zoneIndexOfCode = soilZoneIndexOfCode_.data();

    ReadModelSection();
    CheckControlCellAndMethod();
    ReadSubbasinTable();
    CloseControlFile();
    // A fresh stream starts at the top of the file, so an optional section is found wherever it
    // stands relative to the main one. The same is done again before the tuning section.
    ReopenControlFile();
    ReadHeatTransferSection();
    CloseControlFile();
    ReopenControlFile();
    ReadTuningSection();
    CloseControlFile();
    // Has to follow the heat section, because the permafrost data are read only while the heat
    // switch is 0.
    ReadPermafrostSection();

    // Accumulators are made here, the statistics after the lookups.
    for (ModuleStatistic& s : statistics) {
        AssignZoneTableOrReport(s.sums, soilZoneRecords_.data(), zoneCount, 1);
    }

    // Which grids are required depends on the pond, drainage, clay and heat switches, so every
    // section that sets them must have been read by now.
    LookUpGrids();
    CreateStatistics();
    // The stacks registered later take their number of layers from this count, so it must be known
    // before the result grids are made.
    DetermineLayerCount();
    if (memoryGridTable->FirstFreeEntry() == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no more free grids in memeory, (max. " + std::to_string(MemoryGridTable::kFullIndex) + ")!",
             12);
    }
    BuildInitialState();
    CreateResultGrids();
    ReadLakeModel("[lake_model]");
    if (const int entry = FindGrid("MPIRegions"); entry != 0 && mpiRegionsGrid == nullptr) {
        mpiRegionsGrid = (*memoryGridTable)[entry].data;
    }
    CreateSinglePointFiles();
    BuildOptionTag();
    // Needs the defaults of the heat section and completes the soil records with them; with the
    // heat switch off the table is left as it was read.
    if (heatSwitch > 0) CompleteSoilTableForHeat();
    ChooseGlacierGrid();
    WriteWaterContentLines(false);
}

// --- Sections ---

void unsatzonmodellklasse::ReadModelSection() {
    // The section has no keys to search for: values are taken strictly in sequence, and the order
    // of these calls is the file format. The prompts serve to name a value that cannot be read.
    std::FILE* file = controlFile.get();
    ReadValue(file, methode, " methode of ", workLine);
    ReadValue(file, surfaceWaterInteraction, " surface water interaction parameter of ", workLine);
    ReadValue(file, pondSwitch, " pond parameter of ", workLine);
    ReadValue(file, drainageSwitch, " drainage parameter of ", workLine);
    ReadValue(file, claySwitch, " clay parameter ", workLine);
    ReadValue(file, claySaturatedConductivity, " k_sat. for clay  ", workLine);
    ReadValue(file, ini_gw_level, " ini_gw_level  ", workLine);
    CheckRange(claySaturatedConductivity, "[" + std::string(kModuleName) + "]", " k_sat. for clay  ", kAtLeast0);
    for (int i = 0; i < kStatLineCount; ++i) {
        NamedCode& line = statisticLines[static_cast<std::size_t>(i)];
        ReadTwoValues(file, line.name, line.code, kStatisticPrompts[static_cast<std::size_t>(i)], workLine);
    }
    for (int i = 0; i < kGridLineCount; ++i) {
        NamedCode& line = gridLines[static_cast<std::size_t>(i)];
        ReadValue(file, line.name, kGridPrompts[static_cast<std::size_t>(i)].name, workLine);
        ReadValue(file, line.code, kGridPrompts[static_cast<std::size_t>(i)].code, workLine);
    }
    ReadTwoValues(file, controlRow, controlColumn, "control_row/column for control point in ", workLine);
    for (std::size_t i = 0; i < singlePointNames.size(); ++i) {
        ReadValue(file, singlePointNames[i], kSinglePointPrompts[i], workLine);
        PrefixRelativePath(DefaultOutputDirectory, singlePointNames[i], *log);
    }
}

// Checks the control cell before the method, and the row before the column, because the row is
// used as an index into the active ranges. A failure carries 8 for the row, 9 for the column and
// 91 for the method.
void unsatzonmodellklasse::CheckControlCellAndMethod() {
    const std::string head = "FATAL: in modul " + moduleName + ":\n";
    // A negative row would index before the first row.
    if (controlRow > gridRows || controlRow < 0) {
        Fail(head + "row index (" + std::to_string(controlRow) + ") for output-cell must be between " +
                 std::to_string(1) + " and " + std::to_string(gridRows) + " (Input as row col) ",
             8);
    }
    // 0 0 means no control cell, whatever range the zone tables give row 0.
    const ActiveRowRange range = controlRow == 0 ? ActiveRowRange{0, 0}
                                 : activeRowRanges ? activeRowRanges[controlRow]
                                                   : ActiveRowRange{};
    // The column must lie in the active range of its row, not merely inside the grid. For row 0
    // the range is 0 to 0, so the pair 0 0 passes while 0 3 fails.
    if (controlColumn < range.firstCol || controlColumn > range.lastCol) {
        Fail(head + "column index (" + std::to_string(controlColumn) + ") for output-cell must be between " +
                 std::to_string(1) + " and " + std::to_string(gridColumns) + " (Input as row col) ",
             9);
    }
    if (methode != 2 && methode != 3) {
        Fail(head + "invalid method (" + std::to_string(methode) + ")\n" +
                 "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences "
                 "with dynamically calculated timestep\n",
             91);
    }
}

void unsatzonmodellklasse::FailSubbasinTable(const std::string& what) const {
    Fail(kTableErrorHead + what + kGroupingHint, 10);
}

// Reads a line of subbasin codes, six rows with one value per listed code, and then the storage
// settings. While the rows are read, subbasinCodes marks an unlisted subbasin with -1; at the end
// it holds the real code of each one.
void unsatzonmodellklasse::ReadSubbasinTable() {
    const int n = zoneCount;
    const auto slots = static_cast<std::size_t>(n) + 1;
    try {
        subbasinCodes.assign(slots, 0);
        for (auto* values :
             {&kelsqd, &kelsqi, &drainageDensity, &inverseKelsqlat, &maxBaseflow, &snowRunoffFraction}) {
            values->assign(slots, 0.0);
        }
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
    std::FILE* file = controlFile.get();
    const int smallest = static_cast<int>(soilZoneRecords_[1].code);
    // Usable only for codes from 0 to the largest zone code, which is why the range is tested
    // first below. An index of 0 means that no subbasin has this code.
    auto indexOf = [this](int code) { return soilZoneIndexOfCode_[static_cast<std::size_t>(code)]; };

    // The list ends at the largest zone code, not at the end of the line. With subbasins 1 to 8
    // and the list 1 3 8, index 2 and indices 4 to 7 become -1 and the loop stops after 8.
    int previous = smallest;
    int lastRead = 0;
    for (;;) {
        int code = 0;
        const std::string key = lastRead == 0 ? "first subbasin code" : "subbasin code after " + std::to_string(lastRead);
        if (!ScanWholeNumber(file, code, key)) {
            FailSubbasinTable("error reading code[" + std::to_string(lastRead) + "] for " + moduleName);
        }
        lastRead = code;
        if (code < 1 || code > maxZoneCode || indexOf(code) == 0) {
            FailSubbasinTable("error! there is no code " + std::to_string(code) + " (from " + ControlFileText() +
                              ") for a subbasin in " + moduleName);
        }
        const int i = indexOf(code);
        subbasinCodes[static_cast<std::size_t>(i)] = code;
        const int j = indexOf(previous);
        // A list that starts above the smallest code still counts the smallest as listed. With
        // subbasins 1 to 8 and 3 as the first code, index 1 is set to 1 and index 2 to -1, so each
        // value row then needs an entry for subbasin 1 as well.
        if (!(previous > smallest || subbasinCodes[1] > 0)) subbasinCodes[static_cast<std::size_t>(j)] = smallest;
        for (int k = j + 1; k < i; ++k) subbasinCodes[static_cast<std::size_t>(k)] = -1;
        if (code >= maxZoneCode) break;
        previous = code;
    }
    // Drops what is left of the code line, so that the first value is read from the next line.
    control_file::ReadLinePiece(file, workLine);

    enum class Conversion { kNone, kHoursToMinutes, kInverse };
    struct Row {
        std::vector<double>* values;
        const char* name;
        const char* hintEnd;
        Conversion conversion;
    };
    // The order is that of the rows in the control file. Name and hint end only shape the error
    // text, while the conversion decides what is stored.
    const std::array<Row, 6> rows = {{{&kelsqd, "kelsqd[", "", Conversion::kHoursToMinutes},
                                      {&kelsqi, "kelsqi[", "", Conversion::kHoursToMinutes},
                                      {&drainageDensity, "channel network density[", "", Conversion::kNone},
                                      {&inverseKelsqlat, "kelsqlat[", "", Conversion::kInverse},
                                      {&maxBaseflow, "QB-Red.Faktor[", "\n", Conversion::kNone},
                                      {&snowRunoffFraction, "SnowRunoff_fraction[", "", Conversion::kNone}}};
    for (const Row& row : rows) {
        std::vector<double>& values = *row.values;
        for (int i = 1; i <= n; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (subbasinCodes[at] <= 0) {
                // An unlisted subbasin copies its left neighbour after conversion, so a run of
                // gaps is filled in one pass. Codes 1, -1, 3 with the values 2 and 5 hours give
                // 120, 120 and 300 minutes.
                values[at] = values[at - 1];
                continue;
            }
            double value = 0;
            if (!control_file::ScanValue(file, value)) {
                Fail(kTableErrorHead + std::string("error reading ") + row.name +
                         std::to_string(subbasinCodes[at]) + "] for " + moduleName + kGroupingHint + row.hintEnd,
                     10);
            }
            switch (row.conversion) {
                case Conversion::kHoursToMinutes:
                    // Anything below 0.001 h, zero and negative input included, becomes 0.06 min,
                    // which is 0.001 h. The stored recession constant is therefore positive and
                    // can be divided by.
                    value = value < 0.001 ? 0.06 : value * 60;
                    break;
                case Conversion::kInverse:
                    // Its inverse would not be finite.
                    if (value == 0) {
                        Fail(kTableErrorHead + std::string("kelsqlat of subbasin ") +
                                 std::to_string(subbasinCodes[at]) + " in " + moduleName +
                                 " is 0: the recession constant of baseflow must not be 0",
                             10);
                    }
                    // Stores the reciprocal, so 4 becomes 0.25. A negative input is accepted and
                    // stored as 0, a value no positive input of ordinary size would give.
                    value = value < 0 ? 0 : 1 / value;
                    break;
                case Conversion::kNone:
                    // The channel network density weighs the lateral outflow.
                    if (row.values == &drainageDensity && value < 0) {
                        Fail(kTableErrorHead + std::string("channel network density[") +
                                 std::to_string(subbasinCodes[at]) + "] for " + moduleName + " is " +
                                 ExactNumberText(value) + ": it must be 0 or more",
                             10);
                    }
                    break;
            }
            values[at] = value;
        }
        control_file::ReadLinePiece(file, workLine);
    }
    // The gap markers have done their work once all six rows are filled, so they are overwritten
    // with the codes of the ranked zones. Doing this earlier would make every subbasin look
    // listed.
    for (int i = 1; i <= n; ++i) {
        subbasinCodes[static_cast<std::size_t>(i)] =
            static_cast<int>(soilZoneRecords_[static_cast<std::size_t>(i)].code);
    }

    ReadValue(file, storageMode, "read control parameter for storage grids for ", workLine);
    if (storageMode > 4) {
        // Routing and snow read in every mode but 0, 2 and 4.
        *log << "WARNING: the storage mode " << storageMode << " of " << moduleName
             << " is none of 0 to 4: the soil starts from a computed state while routing and snow read their "
                "sections of the storage content file"
             << "[end-entry]";
    }
    ReadValue(file, storageFileName, "name of the storage content file ", workLine);
    // The instance number keeps the files of several instances apart: instance 2 appends "_2". The
    // length is tested afterwards, so the suffix counts towards the limit.
    storageFileName += "_" + std::to_string(instanceNumber);
    if (storageFileName.size() > kMaxFileNameLength) {
        Fail("FATAL: error in control file " + ControlFileText() + ", name of the storage content file ; " +
                 moduleName + ": with the instance number longer than 1200 characters",
             17);
    }
    // These lines belong to the file format only with method 3. With method 2 nothing is read
    // here, so the dynamic-step settings keep their initial values.
    if (methode == 3) {
        ReadValue(file, minimumDynamicStep, "minimum dynamic time step in secounds ", workLine);
        ReadTwoValues(file, substepStatisticLine.name, substepStatisticLine.code,
                      "name of the SUBSTEPSstatfiles in ", workLine);
        ReadValue(file, substepGridLine.name, "name of SUBSTEPS-Grids for ", workLine);
        ReadValue(file, substepGridLine.code, "Writegrid SUBSTEPS-Grid in   ", workLine);
    }
}

void unsatzonmodellklasse::CloseControlFile() {
    if (!controlFile) return;
    // Ownership is given up before closing, so the stream is not closed a second time when a
    // failed close leads to Fail. Without an open file the call has no effect, which lets it
    // follow optional reads.
    if (std::fclose(controlFile.release()) != 0) {
        Fail("FATAL: control file \"" + ControlFileText() + "\" cannot be closed", 11);
    }
}

void unsatzonmodellklasse::ReopenControlFile() {
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 28);
}

// The section may be missing, and with a switch of 0 or less nothing after the switch is read, so
// such a section need not be complete. In both cases the other heat settings keep their initial
// values.
void unsatzonmodellklasse::ReadHeatTransferSection() {
    if (!FindSection("[heat_transfer]", false)) return;
    std::FILE* file = controlFile.get();
    ReadValue(file, heatSwitch, "", workLine);
    if (heatSwitch <= 0) return;
    ReadValue(file, heatMethod, " method of heat transfer modelling ", workLine);
    // Two entries are read only to step over them. They must stay, because the values after them
    // are found by position.
    int unused = 0;
    ReadValue(file, unused, "", workLine);
    ReadValue(file, unused, "", workLine);
    // Order is the file order here too, and the range check below picks its values by position, so
    // a new entry must be matched there.
    const std::array<std::pair<double*, const char*>, 19> values = {{
        {&dTModLowBoundBase, " dTModLowBoundBase "},       {&dTModLapseRate, " dTModLapseRate "},
        {&dTModCDrySoil, " dTModCDrySoil "},               {&dTModRhoDrySoil, " dTModRhoDrySoil "},
        {&dTModLamDrySoil, " dTModLamDrySoil "},           {&dTModKmin, " dTModKmin "},
        {&dTModLamWat, " dTModLamWat "},                   {&dTModLamIce, " dTModLamIce "},
        {&dTModCWater, " dTModCWater "},                   {&dTModCIce20, " dTModCIce20 "},
        {&dTModCIce0, " dTModCIce0 "},                     {&dTModLatHeat, " dTModLatHeat "},
        {&dTModRhoWater, " dTModRhoWater "},               {&dTModFactor, " dTModFactor "},
        {&dTModSEForStat, " dTModSEForStat "},             {&dTModShortestStep, " dTModShortestStep "},
        {&dTModLongestStep, " dTModLongestStep "},         {&dTModNFactorFreezing, " dTModNFactorFreezing "},
        {&dTModNFactorThawing, " dTModNFactorThawing "},
    }};
    for (const auto& [target, prompt] : values) ReadValue(file, *target, prompt, workLine);
    // Capacities, densities, conductivities, the latent heat, the sub-step limits and the
    // n-factors have no meaning below 0; a longest sub-step of 0 none either.
    const auto atLeast0 = [&](double value, std::string_view key) {
        CheckRange(value, "[heat_transfer]", key, kAtLeast0);
    };
    // Positions 2 to 12, from dTModCDrySoil to dTModRhoWater. The first two are left out because a
    // boundary temperature and a lapse rate may be negative. The key drops the prompt's leading
    // blank.
    for (const auto& [target, prompt] : std::span(values).subspan(2, 11)) {
        atLeast0(*target, std::string_view(prompt).substr(1));
    }
    atLeast0(dTModShortestStep, "dTModShortestStep");
    CheckRange(dTModLongestStep, "[heat_transfer]", "dTModLongestStep", kAbove0);
    atLeast0(dTModNFactorFreezing, "dTModNFactorFreezing");
    atLeast0(dTModNFactorThawing, "dTModNFactorThawing");
    ReadValue(file, temperatureFileName, "Name of the temperature-file in ", workLine);
    PrefixRelativePath(DefaultOutputDirectory, temperatureFileName, *log);
    ReadTwoValues(file, thawStatisticLine.name, thawStatisticLine.code, "name of the temperstatfiles in ",
                  workLine);
    ReadValue(file, temperatureStackLine.name, "name of the temper-stacks in ", workLine);
    ReadValue(file, temperatureStackLine.code, "Writecode temper in ", workLine);
    ReadValue(file, thawDepthGridLine.name, "name of the thawdepth-grid (heat-tr.mod.) in ", workLine);
    ReadValue(file, thawDepthGridLine.code, "Writecode thawdepth (heat-tr.mod.) in ", workLine);
}

namespace {
constexpr double kMaxSoilIterations = 1e6;
}  // namespace

// Takes "key = number" lines up to the first blank line or the end of the file. Other lines are
// skipped, a missing section leaves both settings alone, and a known key without a number is
// fatal. If a key is repeated, the last line counts.
void unsatzonmodellklasse::ReadTuningSection() {
    if (!FindSection("[" + std::string("unsatzon_tuning") + "]", false)) return;
    std::FILE* file = controlFile.get();
    std::string line;
    for (;;) {
        if (!control_file::ReadLinePiece(file, line)) break;
        // A line that reaches the end of the file is not parsed.
        if (std::feof(file) || line.back() != '\n') break;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) break;
        line.erase(0, start);
        if (line == "\n" || line == "\r\n") break;
        // The key is searched anywhere in the line, and max_error is tried first, so a line with
        // both names sets max_error.
        const char* key = line.find("max_error") != std::string::npos        ? "max_error"
                          : line.find("max_iterations") != std::string::npos ? "max_iterations"
                                                                              : nullptr;
        if (!key) continue;
        const std::size_t equals = line.find('=');
        double value = 0;
        if (equals == std::string::npos || !ParseNumber(line.c_str() + equals + 1, value, nullptr)) {
            Fail("FATAL: error in control file " + ControlFileText() + ", [unsatzon_tuning], " + key +
                     ": no \"= number\" in the line " + line.substr(0, line.find_last_not_of("\r\n") + 1),
                 17);
        }
        (std::string_view(key) == "max_error" ? max_error : max_iterations) = value;
    }
    // Tolerance and iteration limit bound every soil-water iteration.
    CheckRange(max_error, "[unsatzon_tuning]", "max_error", kAbove0);
    // Checked after the loop, so the final value counts and an initial value that no line replaced
    // is checked as well. The lower limit of 1 ensures that an iteration can run at all.
    CheckRange(max_iterations, "[unsatzon_tuning]", "max_iterations", Between(1, kMaxSoilIterations));
}

void unsatzonmodellklasse::ReadPermafrostSection() {
    // A negative heat switch also ends here, since only exactly 0 goes on. If one of the three
    // grids is missing, the module carries on without permafrost; once all are present, the
    // section is asked for as required.
    if (heatSwitch != 0) return;
    if (FindGrid("PermafrostThawDepth") == 0 || FindGrid("SnowFreeDaysGrid") == 0 ||
        FindGrid("ThawCoeffPermaFrost") == 0) {
        return;
    }
    permafrostThawDepth = (*memoryGridTable)[FindGrid("PermafrostThawDepth")].data;
    ReopenControlFile();
    FindSection("[permafrost]", true);
    std::FILE* file = controlFile.get();
    int method = 0;
    double unused = 0;
    std::string name;
    int code = 0;
    // Only the reduced conductivity is kept. The values before it are read into locals because it
    // can be reached only by position.
    ReadValue(file, method, "", workLine);
    ReadValue(file, unused, "", workLine);
    ReadValue(file, unused, "", workLine);
    ReadTwoValues(file, name, code, "", workLine);
    ReadValue(file, reducedPermafrostKsat, "reduced k_sat (in m/s)", workLine);
    CheckRange(reducedPermafrostKsat, "[permafrost]", "reduced k_sat (in m/s)", kAtLeast0);
    CloseControlFile();
}

// --- Borrowed grids ---

void unsatzonmodellklasse::LookUpGrids() {
    // The table keeps these grids and the module stores just their addresses, so they must stay in
    // place for as long as the module works. A missing required grid ends the lookup, while a
    // missing optional one leaves a null pointer that has to be tested before use.
    MemoryGridTable& table = *memoryGridTable;
    auto required = [&](const std::string& name) { return table[FindRequiredGrid(name)].data; };
    auto optional = [&](const std::string& name) -> Grid* {
        const int entry = FindGrid(name);
        return entry ? table[entry].data : nullptr;
    };
    const std::array<std::pair<std::vector<Grid*>*, const char*>, 7> layerGrids = {{
        {&landUseGrids, "landuse"},
        {&rootDepthGrids, "root_depth"},
        {&coverageGrids, "vegetation_coverage_degree"},
        {&leafAreaGrids, "leaf_area_index"},
        {&canopyResistanceGrids, "SurfaceCanopyResistance"},
        {&interceptionResistanceGrids, "SurfaceIntercepResistance"},
        {&roughnessGrids, "RoughnessLength"},
    }};
    for (const auto& [grids, name] : layerGrids) {
        for (int i = 1; i <= landUseLayers; ++i)
            (*grids)[static_cast<std::size_t>(i)] = required(name + std::to_string(i));
    }
    // Starts at 0, unlike the grids above: two land-use layers need pot_transpiration0, 1 and 2.
    // The real transpiration follows the same numbering.
    for (int i = 0; i <= landUseLayers; ++i) {
        potentialTranspirationGrids[static_cast<std::size_t>(i)] = required("pot_transpiration" + std::to_string(i));
    }
    for (int i = 0; i <= landUseLayers; ++i) {
        realTranspirationGrids[static_cast<std::size_t>(i)] = required("real_transpiration" + std::to_string(i));
    }
    surfaceEvaporationResistance = required("SurfaceEvaporationResistance");
    albedoGrid = required("albedo");
    potentialEvaporation = required("potential_evaporation");
    realEvaporation = required("real_evaporation");
    slopeAngle = required("slope_angle");
    soilTypeGrid = required("soil_types");
    // The names are given in order of preference, so throughfall is taken before snowmelt outflow,
    // and plain precipitation is the last resort.
    waterInput = table[FindFirstOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation")].data;
    aquiferStorageCoefficient = optional("gw_storage_coeff_1");
    aquiferKx = optional("gw_k_x_1");
    aquiferKy = optional("gw_k_y_1");
    if (pondSwitch == 1) {
        // The factor is applied to the shared grid itself, turning 0.05 m into 50 mm. It must be
        // applied exactly once, and whoever reads this grid afterwards gets millimetres.
        maxPondingStorage = required("max_ponding_storage");
        // Every cell of the catchment, code 0 included, holds its pond in mm.
        ForEachActiveCell([&](int r, int c) { (*maxPondingStorage)[r][c] *= 1000; });
    }
    if (drainageSwitch == 1) {
        drainageDepth = required("drainage_depth");
        drainageDistanceIndex = FindRequiredGrid("drainage_distance");
        drainageDistance = table[drainageDistanceIndex].data;
    }
    if (claySwitch == 1) clayDepth = required("clay_depth");
    // Searched by name over the whole table, gaps included.
    for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
        if (table[i].internalName == "snowstorage_solid") {
            snowStorageSolid = table[i].data;
            break;
        }
    }
    flowTimesIndex = FindGrid("flow_times");
    flowTimes = flowTimesIndex ? table[flowTimesIndex].data : nullptr;
    if (!flowTimes) *log << kNoFlowTimesInfo << "[end-entry]";
    if (heatSwitch > 0) {
        airTemperature = required("temperature");
        // The lower-boundary temperature and heat-flux grids are both optional, while the air
        // temperature is not. The flag below records whether a heat flux was supplied, sparing
        // later code the pointer test.
        if (const int entry = FindGrid("T_Lower_Boundary_Condition")) {
            lowerBoundaryTemperatureGrid = table[entry].data;
            lowerBoundaryTemperatureIndex = entry;
        }
        lowerBoundaryHeatFlux = optional("HeatFlux_Lower_Boundary_Condition");
        heatFluxBoundaryGiven = lowerBoundaryHeatFlux != nullptr;
    }
}

void unsatzonmodellklasse::DetermineLayerCount() {
    layerCount = 0;
    // Soil types may differ in depth, and the grid stacks need room for the deepest. Types with
    // 10, 30 and 20 layers give 30, which record 0 then carries for the whole table. Starting from
    // 0 makes a table without layers fail below.
    for (std::size_t s = 1; s < soilTypes.size(); ++s) layerCount = std::max(layerCount, soilTypes[s].layerCount);
    soilTypes[0].layerCount = layerCount;
    if (layerCount < 1) Fail("FATAL: the soil table of " + moduleName + " has no soil layer", 30);
}

int unsatzonmodellklasse::RegisterOwn(Grid& grid, GridStack* stack, const std::string& fileName,
                                      const std::string& internalName, int code) {
    // The free entry is looked up for each registration, because the previous one has used up its
    // entry. The index is also kept in registeredEntries, the module's own list of what it put
    // into the shared table. A plain grid is registered with 0 layers, a stack with the common
    // layer count.
    const int index = memoryGridTable->FirstFreeEntry();
    if (index == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no more free grids in memeory, (max. " + std::to_string(MemoryGridTable::kFullIndex) + ")!",
             12);
    }
    RegisterGrid(index, fileName, &grid, stack, stack ? layerCount : 0, internalName, code);
    registeredEntries.push_back(index);
    return index;
}

// --- Heat, glaciers ---

void unsatzonmodellklasse::CompleteSoilTableForHeat() {
    // Entries without the dry-soil values (single-line entries) get the
    // defaults too: the heat kernels read them in every layer.
    auto replaceNegative = [](std::vector<double>& values, double byDefault, int layers) {
        // Negative means not given. A vector that is too short is first extended with -1, so one
        // pass fills both missing and unset elements. With two layers, the values -1, 800 and a
        // default of 900 become 900, 800, 900.
        const auto count = static_cast<std::size_t>(layers) + 1;
        if (values.size() < count) values.resize(count, -1);
        for (double& value : values) {
            if (value < 0) value = byDefault;
        }
    };
    for (std::size_t s = 1; s < soilTypes.size(); ++s) {
        SoilTypeRecord& soil = soilTypes[s];
        // A negative count would turn into a huge size in the conversion above, so it is raised to
        // 0.
        const int layers = std::max(soil.layerCount, 0);
        replaceNegative(soil.DryHeatCapacity, dTModCDrySoil, layers);
        replaceNegative(soil.DryDensity, dTModRhoDrySoil, layers);
        replaceNegative(soil.DryThermalConduct, dTModLamDrySoil, layers);
        // The freezing curves are built last, once the record holds no unset heat values, and for
        // the layers the soil type itself has rather than the common count.
        if (soil.KMinFrozenSoil < 0) soil.KMinFrozenSoil = dTModKmin;
        for (int l = 1; l <= soil.layerCount; ++l) soil.BuildFreezingCurves(l, dTModFactor);
    }
}

void unsatzonmodellklasse::ChooseGlacierGrid() {
    const int iceFirn = FindGrid("ice_firn");
    const int massBalance = FindGrid("GlacierMassBalance");
    // Without either glacier grid nothing is set, and the subbasin list gets no records.
    if (iceFirn == 0 && massBalance == 0) return;
    const int glacierized = FindGrid("GlacierizedCells");
    // GlacierizedCells is used only together with GlacierMassBalance. In every other case ice_firn
    // is required, so a mass balance grid with neither of the other two is fatal.
    glacierGrid = (*memoryGridTable)[massBalance != 0 && glacierized != 0 ? glacierized
                                                                          : FindRequiredGrid("ice_firn")]
                      .data;
    glacierSubbasins.assign(static_cast<std::size_t>(zoneCount) + 1, GlacierSubbasinRecord{});
    ForEachActiveCell([&](int r, int c) {
        // One cell with a value above nodata is enough to flag its subbasin. A cell whose code has
        // no subbasin flags record 0, which is why the list has one record more than there are
        // zones.
        if ((*glacierGrid)[r][c] > nodataValue) glacierSubbasins[static_cast<std::size_t>(SubbasinOf(r, c))].flag = 1;
    });
}

// --- Cells ---

bool unsatzonmodellklasse::IsActive(int row, int column) const {
    return (*soilZoneGrid)[row][column] != nodataValue;
}

int unsatzonmodellklasse::SubbasinOf(int row, int column) const {
    // Rounds to the nearest whole code, so a stored 6.9998 still means 7 where plain truncation
    // would give 6.
    const double code = std::floor((*soilZoneGrid)[row][column] + 0.5);
    // Written as a negated range test so that a value that is not a number is caught too. Nodata
    // or foreign codes outside the range give 0 and do not reach the index table.
    if (!(code >= 0 && code <= maxZoneCode)) return 0;
    return soilZoneIndexOfCode_[static_cast<std::size_t>(code)];
}

const SoilTypeRecord& unsatzonmodellklasse::SoilOf(int row, int column) const {
    // The cell value is the index into the soil table, with any fraction cut off. It must lie
    // within the table, so the caller asks only for cells that carry a soil code.
    return soilTypes[static_cast<std::size_t>((*soilTypeGrid)[row][column])];
}

bool unsatzonmodellklasse::IsActiveInRange(int row, int column) const {
    const ActiveRowRange& range = activeRowRanges[row];
    // The range is tested first, so the grid is not read for a column outside it. The row has no
    // such test and must be valid.
    return column >= range.firstCol && column <= range.lastCol && IsActive(row, column);
}

void unsatzonmodellklasse::FillCells(Grid& grid, double activeValue) const {
    ForEachCell([&](int r, int c) { grid[r][c] = activeValue; }, [&](int r, int c) { grid[r][c] = nodataValue; });
}

// --- Getters and the parts of a run not in this build ---

namespace {

SubbasinTracerArray* CheckedArray(DiagnosticsLog& log, SubbasinTracerArray& array, const char* name) {
    // An array can be unset at two levels, without rows or with rows but no water row, and each
    // has its own message. Testing in this order keeps the second check from looking at rows that
    // do not exist.
    if (array.rows.empty()) {
        log << "FATAL: " << name << " not initialized (may be, tracer module not linked? -> programmers error!)"
            << "[end-entry]";
        throw 57;
    }
    if (!array.HasWaterRow()) {
        log << "FATAL: " << name << "[0] not initialized (may be, tracer module not linked? -> programmers error!)"
            << "[end-entry]";
        throw 57;
    }
    return &array;
}

}  // namespace

SubbasinTracerArray* unsatzonmodellklasse::GetBaseflow() {
    // Null means only that the module is off. With the module on, a caller gets a usable array or
    // the exception, so a null test is enough; the other three runoff getters behave alike.
    return IsEnabled() ? CheckedArray(*log, QBb, "QBb") : nullptr;
}

SubbasinTracerArray* unsatzonmodellklasse::GetTotalRunoff() {
    return IsEnabled() ? CheckedArray(*log, Qg, "Qg") : nullptr;
}

SubbasinTracerArray* unsatzonmodellklasse::GetDirectRunoff() {
    return IsEnabled() ? CheckedArray(*log, QD, "QD") : nullptr;
}

SubbasinTracerArray* unsatzonmodellklasse::GetInterflow() {
    return IsEnabled() ? CheckedArray(*log, QI, "QI") : nullptr;
}

const double* unsatzonmodellklasse::GetDirectRunoffRecessionConstants() {
    // Gives minutes, not the hours of the control file, with subbasins starting at index 1. The
    // pointer refers to the vector's own storage and holds only until that is resized or released.
    return IsEnabled() && !kelsqd.empty() ? kelsqd.data() : nullptr;
}

const double* unsatzonmodellklasse::GetInterflowRecessionConstants() {
    return IsEnabled() && !kelsqi.empty() ? kelsqi.data() : nullptr;
}

void unsatzonmodellklasse::SetSurfaceRoutingActive(int active) { surfaceRoutingActive = active; }

RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() {
    return IsEnabled() && !riverflowTable.empty() ? riverflowTable.data() : nullptr;
}

// The name already includes the instance number. The caller gets the address of the member, so it
// must not be kept longer than the module lives.
const std::string* unsatzonmodellklasse::GetStorageFileName() { return IsEnabled() ? &storageFileName : nullptr; }
