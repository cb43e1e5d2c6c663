/*
 * Computes the snow cover of the grid cells step by step and, where the matching grids exist,
 * glacier melt with its firn layers and the thaw depth of frozen ground. Construction reads the
 * control file, binds grids of other modules by name and registers the module's own. A step fixes
 * the seasonal factors, works through the cells in parallel rows, gathers the results in zonal
 * statistics and then routes the glacier melt of the subbasins through three linear storages into
 * the total runoff. Dynamic glaciers add a yearly update that turns leftover snow into firn. The
 * storages can be read from a state file and are written back to it on release.
 */
#include "landsurface/snowmod.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"
#include "framework/parallel_passes.h"
#include "framework/storage_file.h"
#include "framework/text_utils.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"

namespace {

// Indexed by OwnedGrid, so the order has to follow that enumeration. The first five are the
// storage grids that IsStorageGrid picks out with a single comparison; a new grid placed among
// them would change what is read from file and what a restart carries.
constexpr const char* kOwnedGridNames[schneemodellklasse::kOwnedGridCount] = {
    "snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",          "snow_age",
    "snow_fraction",     "rain_fraction",      "snowcover_outflow",  "melt_from_snowcover"};

// Indexed by SnowStatistic and parallel to kStatisticPrecisions and to the `sources` array in
// AddToStatistics. Moving an entry in one of the three without the others puts a title over the
// values of a different grid.
constexpr const char* kStatisticTitles[schneemodellklasse::kSnowStatisticCount] = {
    "snow_melt_(effective_outflow_from_snow_cover)___",
    "snow_melt_only(effective_outflow_from_snow_cover)___",
    "snow_storage_in_mm___",
    "snow_days____",
    "snow_age____",
    "p_snow____",
    "p_rain____",
    "albedo____"};
constexpr int kStatisticPrecisions[schneemodellklasse::kSnowStatisticCount] = {4, 4, 3, 3, 3, 3, 3, 3};
constexpr int kThawDepthPrecision = 4;

constexpr const char* kGlacierGridNames[schneemodellklasse::kGlacierGridCount] = {"melt_from_firn", "melt_from_ice"};
constexpr const char* kGlacierStatisticTitles[schneemodellklasse::kGlacierStatisticCount] = {
    "glacier_melt_from_firn_areas__",
    "glacier_melt_from_ice_areas__",
    "snow_melt_from_ice_areas__",
    "glacier_melt_total(firn+ice)__",
    "WE_in_firn_[mm_per_subbasin]",
    "glacier_mass_balance_[mm_per_subbasin]",
    "glacier_mass_balance_[mm_GlacierPartOfSubbasin]"};
// The order matches kMassBalance and kOldMassBalance. The second grid keeps the balance as it
// stood at the last yearly update, so the difference of the two is the balance since then.
constexpr const char* kMassBalanceGridNames[schneemodellklasse::kMassBalanceGridCount] = {"GlacierMassBalance",
                                                                                         "OldGlacierMassBalance"};
constexpr int kGlacierStatisticPrecision = 5;
constexpr const char* kGlacierMethodMessage =
    "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic model; "
    "t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation)";
constexpr int kStorageMismatch = 71;
constexpr int kUnexpected = 103;
// The melt sums of the linear storages, per subbasin.
enum MeltSum { kIceSum, kFirnSum, kSnowSum };

// A step longer than this splits the balance into a night and a day part.
constexpr double kLongestSinglePartStep = 720;

constexpr int kMethodNotDefined = 80;
constexpr int kNoFreeEntry = 12;
constexpr int kOpenFailure = 28;
constexpr int kCloseFailure = 11;
// Zone index of a cell that this instance does not compute.
constexpr int kNotThisInstance = -2;
// Passes of the glacier statistics: four melts, firn water, mass balance and
// its glacier part, and the melt sums.
constexpr int kGlacierPassCount = 8;

// One whole line without its end; false at the end of the file.
bool ReadWholeLine(std::FILE* file, std::string& line) {
    // Reads character by character, so the length of a line has no limit. A last line without a
    // line end still counts: "abc" followed by the end of the file returns true with "abc", and
    // the next call returns false. An empty line within the file returns true with an empty
    // string.
    line.clear();
    int ch = 0;
    while ((ch = std::getc(file)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
    return ch != EOF || !line.empty();
}

// Reads one integer and moves `text` behind it, so that calls can be chained along a line: "12
// 3.5" gives 12 here and leaves " 3.5" for ParseDouble. On failure neither `text` nor `value` is
// changed.
bool ParseInt(const char*& text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // A long can be wider than an int, so the int limits are tested separately from the ERANGE
    // that strtol sets. errno has to be cleared before the call, because strtol does not reset it
    // on success.
    if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    // A zero fraction ("4.0") belongs to the number; another is left for the caller's check.
    std::string fraction;
    const char* after = end;
    text = control_file::FractionAfterInteger(text, fraction, &after) ? end : after;
    return true;
}

// The counterpart of ParseInt for doubles: `text` moves on only after a number was read, so a
// caller that gets false still has the position of the unreadable text.
bool ParseDouble(const char*& text, double& value) {
    const char* end = nullptr;
    if (!ParseNumber(text, value, &end)) return false;
    text = end;
    return true;
}

// Grids that a storage-grid read code of 1 reads from their files.
bool IsStorageGrid(int grid) { return grid <= schneemodellklasse::kSnowAge; }

}  // namespace

schneemodellklasse::schneemodellklasse(DiagnosticsLog& diagnosticsLog, const GlobalSettings& given)
    : teilmodellklasse(diagnosticsLog, given, 1, true) {
    // The second callable hands back the memory-grid entries taken so far. ReleaseGridEntries
    // skips entries that are 0, so it works however far Construct came.
    ConstructIfEnabled([&] { Construct(given); }, [&] { ReleaseGridEntries(); });
}

// The order of the steps matters. The snow section is read and the control file closed before the
// glacier and permafrost set-ups open it again. SetUpGlaciers comes before RegisterOwnedGrids,
// which looks at the glacier pointers to decide what else to create, and the glacier records are
// built last because they need the firn and mass balance grids made there.
void schneemodellklasse::Construct(const GlobalSettings& given) {
    DiagnosticsLog& out = *log;
    out << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    elevation_ = (*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    RankSoilModelZones(soilZoneGrid_, soilZones_, soilZoneIndexOfCode_, soilZoneCount_, maxSoilZoneCode_);
    // At least one layer is assumed, also without a multilayer table, because the cell loop takes
    // the land use of snow-free cells from layer 1.
    landUseLayers_ = given.multilayerLandUseTable ? std::max(given.multilayerLandUseTable[1].layerCount, 1) : 1;

    ReadSnowSection();
    CloseControlFile();
    // Only values below 1 are refused. From 3 upwards BalancePart takes its combination branch, so
    // 5 behaves like 4.
    if (parameters_.meltMethod < 1) {
        Fail("FATAL: melt method " + std::to_string(parameters_.meltMethod) + " of " + moduleName +
                 " is not defined (1 degree-day, 2 wind-dependent degree-day, 3 and 4 combination)",
             kMethodNotDefined);
    }

    for (int s = 0; s < kSnowStatisticCount; ++s) {
        CreateStatistic(statistics_[static_cast<std::size_t>(s)], statisticFiles_[static_cast<std::size_t>(s)],
                        kStatisticPrecisions[s], kStatisticTitles[s], settings.zoneRecords, settings.zoneCount);
    }

    // Turns the yearly extremes into the mean and amplitude of a sine. RMFMIN 1.6 and RMFMAX 2.4
    // give 2.0 and 0.4, so the factor swings between the two given values.
    rmfMean_ = (RMFMAX_ + RMFMIN_) / 2;
    rmfAmplitude_ = (RMFMAX_ - RMFMIN_) / 2;
    MemoryGridTable& table = *memoryGridTable;
    albedo_ = table[FindRequiredGrid("albedo")].data;
    // Entry 0 stays null so that the index is the layer number itself.
    landUseGrids_.assign(static_cast<std::size_t>(landUseLayers_) + 1, nullptr);
    for (int l = 1; l <= landUseLayers_; ++l) {
        landUseGrids_[static_cast<std::size_t>(l)] = table[FindRequiredGrid("landuse" + std::to_string(l))].data;
    }

    // Either grid is enough to start the set-up: "ice_firn" carries the codes of static glaciers,
    // "GlacierizedCells" the fractions of dynamic ones. Which of the two is then required follows
    // from the method read in SetUpGlaciers.
    if (FindGrid("ice_firn") != 0 || FindGrid("GlacierizedCells") != 0) SetUpGlaciers();

    // Method 3 derives the vapour pressure from the temperature, so the grid is needed from method
    // 4 on, and wind from method 2 on. Otherwise the pointers stay null, which
    // ComputeCellSnowBalance tests before reading them.
    if (parameters_.meltMethod > 3) vapourPressure_ = table[FindRequiredGrid("vapor_pressure")].data;
    if (parameters_.meltMethod > 1) windSpeed_ = table[FindRequiredGrid("wind_speed")].data;
    temperature_ = table[FindFirstOfThreeGrids("corr_temperature", "temperature", "temperature_14")].data;
    precipitation_ = table[FindRequiredGrid("precipitation")].data;
    // A step above 720 minutes needs its own night temperature. Shorter steps point to the
    // ordinary temperature, so the pointer is valid in both cases although SnowPath reads it only
    // for two-part steps.
    temperatureNight_ =
        timeStep > kLongestSinglePartStep ? table[FindRequiredGrid("temperature_night")].data : temperature_;

    RegisterOwnedGrids();
    // CompleteConstruction follows Build and works on the same grids; both take a fresh view,
    // because the number of firn layers may have come from the firn file in RegisterOwnedGrids.
    if (glacierCodes_) {
        BuildGlacierRecords();
        glaciers_.CompleteConstruction(GlacierGridView());
    }
    // Permafrost needs both grids; with one of them missing it stays off without a message, and
    // the cell loop skips its part.
    if (FindGrid("ThawCoeffPermaFrost") != 0 && FindGrid("PermafrostThawDepth") != 0) SetUpPermafrost();
    // The names may go only now: RegisterOwnedGrids reads the storage, firn and mass balance files
    // by these names and passes them on when it registers the grids. The write codes beside them
    // are kept.
    for (FileAndCode& file : gridFiles_) file.fileName.clear();
    for (FileAndCode& file : glacierGridFiles_) file.fileName.clear();
    for (FileAndCode& file : massBalanceFiles_) file.fileName.clear();
    firnFile_.fileName.clear();

    // Construction goes on after this message with T0R raised to T0. With T0R = 0 and T0 = 0.5,
    // rain and snow are separated around 0.5 from here on.
    if (parameters_.T0 > parameters_.T0R) {
        out << "FATAL: \n-----------------------------------------------------------------------\n"
            << "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
            << "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n"
            << "-----------------------------------------------------------------------" << "[end-entry]";
        parameters_.T0R = parameters_.T0;
    }
    // Stays 0 until SetTotalRunoff is called. ReleaseModule writes the storage file only when this
    // is no longer 0, so a module that was never connected leaves the file alone.
    initialised = 0;
}

// Takes the values one after another from the open section, so the order of the calls is the
// layout of the section. The texts do not select a value: the two outflow grids share the same
// texts and differ by their position alone. A new value has to be added at the same place in the
// control files.
void schneemodellklasse::ReadSnowSection() {
    std::FILE* file = controlFile.get();
    std::string& line = workLine;
    snow::Parameters& p = parameters_;
    ReadValue(file, p.meltMethod, "Methode fuer ", line);
    ReadValue(file, p.transzone, "transzone fuer ", line);
    ReadValue(file, p.T0R, "T0R fuer ", line);
    ReadValue(file, p.T0, "T0 fuer ", line);
    ReadValue(file, p.CWH, "CWH fuer ", line);
    ReadValue(file, p.CRFR, "CRFR fuer ", line);
    ReadValue(file, p.C0, "C0 fuer ", line);
    ReadValue(file, p.C1, "C1 fuer ", line);
    ReadValue(file, p.C2, "C2 fuer ", line);
    ReadValue(file, z0_, "z0 fuer ", line);
    ReadValue(file, RMFMIN_, "RMFMIN fuer ", line);
    ReadValue(file, RMFMAX_, "RMFMAX fuer ", line);
    ReadValue(file, ALBsnow_min_, "ALBsnow_min fuer ", line);
    ReadValue(file, ALBsnow_max_, "ALBsnow_max fuer ", line);
    // A negative capacity would let the cover hold less than no water, and ReleaseMelt would let
    // out more liquid than there is. With CWH 0.1, 14 mm of solid snow hold 1.4 mm.
    CheckRange(p.CWH, "[snow_model]", "CWH fuer ", kAtLeast0);
    CheckRange(p.CRFR, "[snow_model]", "CRFR fuer ", kAtLeast0);
    // Albedos are fractions of the radiation.
    CheckRange(ALBsnow_min_, "[snow_model]", "ALBsnow_min fuer ", Between(0, 1));
    CheckRange(ALBsnow_max_, "[snow_model]", "ALBsnow_max fuer ", Between(0, 1));

    const auto grid = [&](OwnedGrid g, const char* nameKey, const char* codeKey) {
        FileAndCode& target = gridFiles_[g];
        ReadValue(file, target.fileName, nameKey, line);
        ReadValue(file, target.code, codeKey, line);
    };
    const auto statistic = [&](SnowStatistic s, const char* key) {
        FileAndCode& target = statisticFiles_[s];
        ReadTwoValues(file, target.fileName, target.code, key, line);
    };
    grid(kRainfall, "Name des Regen-Grid fuer ", "Writegrid des Regen-Grid fuer ");
    statistic(kRainfallStatistic, "Name der Regenstatistik fuer ");
    grid(kSnowfall, "Name des Schnee-Grid fuer ", "Writegrid des Schnee-Grid fuer ");
    statistic(kSnowfallStatistic, "Name der Schneestatistik fuer ");
    grid(kSnowDays, "Name des Schnee-Tage-Grid fuer ", "Writegrid des Schnee-Tage-Grid fuer ");
    statistic(kSnowDaysStatistic, "Name der Schnee-Tage-Statistik fuer ");
    grid(kSnowAge, "Name des Schneealter-Grid fuer ", "Writegrid des Schneealter-Grid fuer ");
    statistic(kSnowAgeStatistic, "Name der Schneealter-Statistik fuer ");
    statistic(kAlbedoStatistic, "Albedo-Statistik fuer ");
    grid(kOutflow, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ");
    statistic(kOutflowStatistic, "Name der Schneeausflussstatistik fuer ");
    grid(kMeltOnly, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ");
    statistic(kMeltOnlyStatistic, "Name der Schneeausflussstatistik fuer ");
    grid(kSolid, "Name des SSNOWgrids  fuer ", "Writegrid Ausfluss fuer ");
    grid(kLiquid, "Name des SLIQgrids   fuer ", "Writegrid Ausfluss fuer ");
    statistic(kStorageStatistic, "Name des Schneespeichergrids fuer ");
    grid(kTotal, "name of the SSTOgrid for ", "Writegrid snow storage solid and liquid for ");
    ReadValue(file, storageReadCode_, "Einleseparameter fuer Speichergrids fuer ", line);
    // The base class gets the same code, so that both agree on whether the state comes from files.
    storageMode = storageReadCode_;
}

void schneemodellklasse::CloseControlFile() {
    // release() gives up ownership before fclose, because the handle must not close the file a
    // second time when fclose reports an error. Without an open file the call does nothing, so it
    // can follow any of the section readers.
    if (controlFile && std::fclose(controlFile.release()) != 0) Fail("FATAL: cannot close " + ControlFileText(), kCloseFailure);
}

// Copies the zone table into the slot and gives the statistic a span over that copy. The vector
// must therefore not grow, shrink or be cleared while the statistic exists; ReleaseModule resets
// the statistic before it clears the zones. An error code from the constructor is thrown as an int
// before the header is written.
void schneemodellklasse::CreateStatistic(StatisticSlot& slot, const FileAndCode& file, int precision,
                                         const std::string& title, const ZoneRecord* zones, int zoneCount) {
    AssignZoneTable(slot.zones, zones, zoneCount);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);
    std::string fileName = file.fileName;
    int error = 0;
    slot.statistic = std::make_unique<zonalstatistic>(error, *log, registry, capacity, relCellAreaGrid, gridRows,
                                                      gridColumns, std::span<ZoneRecord>(slot.zones), file.code,
                                                      precision, fileName, settings.DefaultOutputDirectory,
                                                      OutputSubbasinList(settings));
    if (error != 0) throw error;
    slot.statistic->WriteHeader(title, moduleName, registry, capacity);
}

// Gives the index of a free entry but does not occupy it; that is left to RegisterGrid. The
// callers here register before they ask for the next index, and code that takes two at once could
// get the same one twice.
int schneemodellklasse::TakeFreeEntry() {
    const int index = memoryGridTable->FirstFreeEntry();
    if (index == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid left. Please contact the author to set the number of available grids to a larger "
             "number " +
                 std::to_string(MemoryGridTable::kFullIndex),
             kNoFreeEntry);
    }
    return index;
}

// Uses the module's zone grid as the mask. Glacier grids pass the soil zone grid instead, because
// their statistics are formed over those zones.
Grid schneemodellklasse::MaskedZeroGrid() const { return MaskedZeroGrid(*zoneGrid); }

Grid schneemodellklasse::MaskedZeroGrid(const Grid& zones) const {
    // AllocateMatrix is not const, but allocating changes nothing of the module.
    Grid grid = const_cast<schneemodellklasse*>(this)->AllocateMatrix(1, gridRows, 1, gridColumns);
    // The mask may be smaller than the model grid. Cells beyond its last row or column are not
    // looked at and keep the value from the allocation.
    const int rows = std::min(gridRows, zones.LastRow());
    const int columns = std::min(gridColumns, zones.LastColumn());
// A block of rows per thread: the first touch of the new grid in few page tables at once.
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= rows; ++r) {
        // Only masked cells are written. The others rely on AllocateMatrix returning a grid filled
        // with 0, which is what makes the result a zero grid.
        for (int c = 1; c <= columns; ++c) {
            if (zones[r][c] == nodataValue) grid[r][c] = nodataValue;
        }
    }
    return grid;
}

// Works in two passes: first the content of the grids, from file or zero, then the registration. A
// file that cannot be read thus fails before one of these grids has entered the table.
void schneemodellklasse::RegisterOwnedGrids() {
    for (int g = 0; g < kOwnedGridCount; ++g) {
        Grid& grid = grids_[static_cast<std::size_t>(g)];
        // Only code 1 reads files, and only for the cover, its total, the snow days and the snow
        // age. The fluxes of a step start at zero, since the cell loop writes them anew.
        if (storageReadCode_ == 1 && IsStorageGrid(g)) {
            ReadGrid(gridFiles_[static_cast<std::size_t>(g)].fileName, grid, 1, true, true, 0.0);
        } else {
            grid = MaskedZeroGrid();
        }
    }
    for (int g = 0; g < kOwnedGridCount; ++g) {
        const auto i = static_cast<std::size_t>(g);
        const int index = TakeFreeEntry();
        RegisterGrid(index, gridFiles_[i].fileName, &grids_[i], nullptr, 1, kOwnedGridNames[g], gridFiles_[i].code);
        (*memoryGridTable)[index].restartState = IsStorageGrid(g);
        // Stored only after RegisterGrid has returned, so ReleaseGridEntries never gives back an
        // entry that was not registered.
        gridEntries_[i] = index;
    }
    // Without a glacier grid there are no melt grids either; the cell loop and the outputs test
    // the same pointer before they use them.
    if (!glacierGrid_) return;
    for (int g = 0; g < kGlacierGridCount; ++g) {
        const auto i = static_cast<std::size_t>(g);
        glacierGrids_[i] = MaskedZeroGrid(*soilZoneGrid_);
        const int index = TakeFreeEntry();
        RegisterGrid(index, glacierGridFiles_[i].fileName, &glacierGrids_[i], nullptr, 1, kGlacierGridNames[g],
                     glacierGridFiles_[i].code);
        glacierGridEntries_[i] = index;
    }
    if (glacierCodes_) RegisterDynamicGrids();
}

// Fills the firn layers and the two mass balance grids, from files with read code 1 and otherwise
// from the elevation. In the stack, index 0 of a cell holds the sum and 1..levels the layers with
// the youngest first. The plane grid repeats the sum, so whoever changes a layer has to renew
// both.
void schneemodellklasse::SetUpFirnAndMassBalance() {
    const int rows = gridRows;
    const int columns = gridColumns;
    const double nodata = nodataValue;
    Grid& balance = massBalanceGrids_[kMassBalance];
    Grid& old = massBalanceGrids_[kOldMassBalance];
    firnPlane_ = AllocateMatrix(1, rows, 1, columns);
    if (dynamic_.readCode == 1) {
        // The file decides the number of layers and overrides the value of the control file.
        // RegisterDynamicGrids and the cell loop use dynamic_.firn_levels after this point and so
        // see the number of layers that really exists.
        dynamic_.firn_levels = ReadGridStack(firnFile_.fileName, firnStack_);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) firnPlane_[r][c] = firnStack_[r][c][0];
        }
        ReadGrid(massBalanceFiles_[kMassBalance].fileName, balance, 0, true, true, 0.0);
        ReadGrid(massBalanceFiles_[kOldMassBalance].fileName, old, 0, true, true, 0.0);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                // The two balances are compared later, so a cell must be valid in both or in
                // neither. Where one file has nodata and the other a value, the value is taken for
                // both and the cell starts with a difference of 0.
                if (balance[r][c] == nodata && old[r][c] != nodata) balance[r][c] = old[r][c];
                else if (old[r][c] == nodata && balance[r][c] != nodata) old[r][c] = balance[r][c];
            }
        }
        return;
    }
    const int levels = dynamic_.firn_levels;
    firnStack_ = Allocate3DMatrix(1, rows, 1, columns, levels);
    const Grid& soil = *soilZoneGrid_;
    const Grid& fraction = *glacierGrid_;
    const Grid& elevation = *elevation_;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            double* level = firnStack_[r][c];
            // A glacierized cell gets the same amount in each layer, growing with its height above
            // the base. With a base of 2000, an elevation of 2500 and a factor of 2, a layer holds
            // 1000 mm and three layers 3000 mm. Cells below the base get 0, not a negative amount.
            if (soil[r][c] != nodata && fraction[r][c] > 0) {
                // The elevation in metres as it stands: the factor is per metre.
                const double layer = std::max(0.0, (elevation[r][c] - dynamic_.firn_base) * dynamic_.deltafirnper100m);
                double sum = 0;
                for (int k = 1; k <= levels; ++k) {
                    level[k] = layer;
                    sum += layer;
                }
                level[0] = sum;
                firnPlane_[r][c] = sum;
            } else {
                // Index 0 is masked as well, hence the end at levels + 1. MeltFirnLayers and
                // RunAnnualUpdate count such layers as 0, so a cell that becomes glacierized later
                // can start from here.
                std::fill(level, level + levels + 1, nodata);
                firnPlane_[r][c] = nodata;
            }
        }
    }
    balance = MaskedZeroGrid(soil);
    old = MaskedZeroGrid(soil);
}

void schneemodellklasse::RegisterDynamicGrids() {
    // Has to run before the registration below, because reading the firn file can change the
    // number of layers that is registered with the stack.
    SetUpFirnAndMassBalance();
    firnEntry_ = TakeFreeEntry();
    RegisterGrid(firnEntry_, firnFile_.fileName, &firnPlane_, &firnStack_, dynamic_.firn_levels, "firn_WE_stack",
                 firnFile_.code);
    (*memoryGridTable)[firnEntry_].restartState = true;
    for (int g = 0; g < kMassBalanceGridCount; ++g) {
        const auto i = static_cast<std::size_t>(g);
        const int index = TakeFreeEntry();
        RegisterGrid(index, massBalanceFiles_[i].fileName, &massBalanceGrids_[i], nullptr, 1,
                     kMassBalanceGridNames[g], massBalanceFiles_[i].code);
        (*memoryGridTable)[index].restartState = true;
        massBalanceEntries_[i] = index;
    }
}

// Collects pointers to the module's grids for the glacier records; nothing is copied except the
// plain values. It is made anew for each use, since the number of firn layers is only final after
// SetUpFirnAndMassBalance.
glacier::GlacierGrids schneemodellklasse::GlacierGridView() {
    glacier::GlacierGrids view;
    view.fraction = glacierGrid_;
    view.codes = glacierCodes_;
    view.soilZones = soilZoneGrid_;
    view.elevation = elevation_;
    view.firn = &firnPlane_;
    view.firnStack = &firnStack_;
    view.firnLevels = dynamic_.firn_levels;
    view.massBalance = &massBalanceGrids_[kMassBalance];
    view.oldMassBalance = &massBalanceGrids_[kOldMassBalance];
    view.ranges = activeRowRanges;
    view.rows = gridRows;
    view.columns = gridColumns;
    view.nodata = nodataValue;
    view.cellSize = cellSize;
    return view;
}

void schneemodellklasse::BuildGlacierRecords() {
    // Codes are bound by the dynamic set-up alone, so either test marks a static glacier or none,
    // for which there are no records to build.
    if (!glacierCodes_ || glacier_.method <= 10) return;
    glacier::RecordSettings record;
    record.numElevBands = dynamic_.numElevBands;
    record.extraWeightFactorBand0 = dynamic_.extraWeightFactorBand0;
    record.VAscaling = dynamic_.VAscaling;
    record.VAexponent = dynamic_.VAexponent;
    glaciers_.Build(GlacierGridView(), record);
}

void schneemodellklasse::CountGlacierCells(int code, bool widenRange) {
    // glacierCodes_ is null for static glaciers and without glaciers; this call and the two
    // collecting calls below then do nothing.
    if (glacierCodes_) glaciers_.CountCells(GlacierGridView(), code, widenRange);
}

void schneemodellklasse::CollectShrinkCells(int code) {
    if (glacierCodes_) glaciers_.CollectShrinkCells(GlacierGridView(), code);
}

void schneemodellklasse::CollectGrowthCells(int code) {
    if (glacierCodes_) glaciers_.CollectGrowthCells(GlacierGridView(), code);
}

void schneemodellklasse::UpdateGlaciers() {
    if (!glacierCodes_ || glacier_.method <= 10) return;
    glaciers_.Update(GlacierGridView(), *log);
}

// The yearly change of a dynamic glacier, at the end of its evaluation step. Snow becomes firn
// first, so that the glacier records are updated with the new layers. Then the subbasin shares are
// recounted from the fractions as they stand after the update, and last the mass balance becomes
// the new reference.
void schneemodellklasse::RunAnnualUpdate() {
    // The snow left on the glaciers becomes the youngest firn layer.
    const double nodata = nodataValue;
    const double instance = instanceNumber;
    const int levels = dynamic_.firn_levels;
    double* const* zone = zoneGrid->rows();
    double* const* regions = mpiRegionsGrid ? mpiRegionsGrid->rows() : nullptr;
    double* const* fraction = glacierGrid_->rows();
    double* const* solid = grids_[kSolid].rows();
    double* const* liquid = grids_[kLiquid].rows();
    double* const* total = grids_[kTotal].rows();
    double* const* firn = firnPlane_.rows();
    double*** stack = firnStack_.data();
    const ActiveRowRange* ranges = activeRowRanges;
    const int rows = gridRows;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= rows; ++r) {
        for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) {
            // The same selection of cells as in the cell loop, narrowed to glacierized ones. The
            // comparison is negated so that a NaN fraction is skipped too.
            if (zone[r][c] == nodata || (regions && regions[r][c] != instance) || !(fraction[r][c] > 0)) continue;
            double* level = stack[r][c];
            if (levels >= 1) {
                // Runs from the oldest layer down, so that each layer is copied before it is
                // overwritten. Layers of 5, 7 and 9 mm with 4 mm of snow become 4, 5 and 7; the 9
                // mm leave the firn. An upward loop would spread the youngest layer over the whole
                // stack.
                for (int k = levels - 1; k >= 1; --k) level[k + 1] = level[k];
                level[1] = total[r][c];
            }
            double sum = 0;
            for (int k = 1; k <= levels; ++k) sum += level[k] == nodata ? 0 : level[k];
            level[0] = sum;
            firn[r][c] = sum;
            // The snow has moved into layer 1, so the cover must be emptied or the water would
            // count twice. The total has to go as well: GlacierCell reads it in the next step as
            // the previous storage, and ice or firn melts only when that is 0.
            total[r][c] = 0;
            solid[r][c] = 0;
            liquid[r][c] = 0;
        }
    }
    // The glacier records are updated by one instance alone; the others go on with the recount
    // below.
    if (instanceNumber == 0) {
        UpdateGlaciers();
        *log << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
    }
    // The argument limits the recount to subbasins already flagged as glacierized and keeps their
    // flags, so one that has just lost its last ice is still handled by RunLinearStorages.
    SumSubbasinRecords(true);
    Grid& balance = massBalanceGrids_[kMassBalance];
    Grid& old = massBalanceGrids_[kOldMassBalance];
    const Grid& soil = *soilZoneGrid_;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            if (soil[r][c] == nodata) continue;
            // The running balance is not reset on glacier cells but copied as the reference for
            // the coming year. Cells without ice drop to 0 in both grids, so an old balance does
            // not return if the glacier grows back.
            if ((*glacierGrid_)[r][c] > 0) {
                old[r][c] = balance[r][c];
            } else {
                old[r][c] = 0;
                balance[r][c] = 0;
            }
        }
    }
}

// Uses a grid of that name if another module has one, else makes and registers its own.
// `made.index` stays 0 for a borrowed grid, and so ReleaseGridEntries leaves an entry of another
// module alone. The returned pointer refers to `made.grid`, which must therefore stay where it is.
Grid* schneemodellklasse::BindOrMakeDayGrid(const std::string& name, MadeGrid& made) {
    if (const int index = FindGrid(name)) return (*memoryGridTable)[index].data;
    made.grid = MaskedZeroGrid();
    const int index = TakeFreeEntry();
    RegisterGrid(index, "", &made.grid, nullptr, 1, name, 0);
    made.index = index;
    return &made.grid;
}

void schneemodellklasse::SetUpPermafrost() {
    snowFreeDays_ = BindOrMakeDayGrid("SnowFreeDaysGrid", madeSnowFreeDays_);
    snowCoverDays_ = BindOrMakeDayGrid("SnowCoverDaysGrid", madeSnowCoverDays_);
    MemoryGridTable& table = *memoryGridTable;
    thawCoefficient_ = table[FindRequiredGrid("ThawCoeffPermaFrost")].data;
    thawDepth_ = table[FindRequiredGrid("PermafrostThawDepth")].data;
    rootDepth_ = table[FindRequiredGrid("root_depth1")].data;

    // Construct has closed the control file after the snow section, so it is opened again and
    // searched from the start for this section.
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), kOpenFailure);
    FindSection("[permafrost]", true);
    std::FILE* file = controlFile.get();
    int method = 0;
    FileAndCode statistic;
    ReadValue(file, method, "Permafrost-Method for ", workLine);
    ReadValue(file, permafrostParameters_.minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ", workLine);
    ReadValue(file, permafrostParameters_.maxSweSnowFree, "Max_SWE_SnowFree for ", workLine);
    ReadTwoValues(file, statistic.fileName, statistic.code, "name of thaw depth statistics file ", workLine);
    ReadValue(file, reducedKsat_, "reduced k_sat (in m/s)", workLine);
    if (method != 1) Fail("FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))", kMethodNotDefined);
    // Days, snow water and a conductivity: none has a meaning below 0.
    CheckRange(permafrostParameters_.minSnowAgeRefreeze, "[permafrost]", "Min_Snow_Age_Refreeze for ", kAtLeast0);
    CheckRange(permafrostParameters_.maxSweSnowFree, "[permafrost]", "Max_SWE_SnowFree for ", kAtLeast0);
    CheckRange(reducedKsat_, "[permafrost]", "reduced k_sat (in m/s)", kAtLeast0);
    CreateStatistic(thawStatistic_, statistic, kThawDepthPrecision, "thaw_depth_in_m_", settings.zoneRecords, settings.zoneCount);
    CloseControlFile();
    // Set last, after the grids are bound, the values checked and the statistic made. The cell
    // loop follows this flag and then uses the permafrost grids without testing them for null.
    permafrost_ = true;
}

// The method number carries two choices: the last digit selects degree-day (1) or radiation (2),
// and a value above 10 makes the glacier dynamic. So 12 is a dynamic glacier with radiation. The
// branch decides which grid glacierGrid_ is bound to: codes 1 and 2 for static glaciers, fractions
// for dynamic ones.
void schneemodellklasse::SetUpGlaciers() {
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), kOpenFailure);
    FindSection("[ice_firn]", true);
    ReadValue(controlFile.get(), glacier_.method, "Glacier-Method for ", workLine);
    // The remainder keeps the sign: -1 and -11 fail like 3 and 13.
    const int digit = glacier_.method % 10;
    if (digit != 1 && digit != 2) Fail(kGlacierMethodMessage, kMethodNotDefined);
    const bool dynamic = glacier_.method > 10;
    MemoryGridTable& table = *memoryGridTable;
    if (const int index = FindGrid("debris_on_glaciers")) debris_ = table[index].data;
    if (dynamic) {
        glacierGrid_ = table[FindRequiredGrid("GlacierizedCells")].data;
        glacierCodesEntry_ = FindRequiredGrid("GlacierCodes");
        glacierCodes_ = table[glacierCodesEntry_].data;
        CheckDynamicGlacierGrids();
    } else {
        glacierGrid_ = table[FindRequiredGrid("ice_firn")].data;
    }

    // Sized for the subbasin indices 1..soilZoneCount_ with entry 0 unused. This has to come
    // before ReadGlacierSection, which spreads the initial storage values over storages_ as it
    // finds it.
    const auto subbasins = static_cast<std::size_t>(soilZoneCount_) + 1;
    subbasinRecords_.assign(subbasins, GlacierSubbasinRecord{});
    storages_.assign(subbasins, LinearStorages{});
    runoff_.assign(subbasins, 0);
    runoffWritten_.assign(subbasins, 0);
    meltSums_.assign(subbasins, {});
    ReadGlacierSection();

    if (dynamic) {
        ReadDynamicGlacierSection();
    } else {
        // qglac.txt gives qglac_qsgl_.txt.
        const std::string& total = glacierStatisticFiles_[kGlacierTotalStatistic].fileName;
        // The last dot is used, so dots earlier in the path do no harm unless the file name itself
        // has none. Dynamic glaciers read this name from their section instead.
        const std::size_t dot = total.rfind('.');
        if (dot == std::string::npos) {
            Fail("FATAL: the file name " + total + " of the qglac statistic in [ice_firn] has no '.'", kUnexpected);
        }
        glacierStatisticFiles_[kSnowOnGlacierStatistic].fileName = total.substr(0, dot) + "_qsgl_" + total.substr(dot);
        glacierStatisticFiles_[kSnowOnGlacierStatistic].code = glacierStatisticFiles_[kGlacierTotalStatistic].code;
    }
    CloseControlFile();
    // Covers the statistics that static and dynamic glaciers share. Those of firn water and mass
    // balance follow at the end, for dynamic glaciers alone.
    for (int s = 0; s < kMeltStatisticCount; ++s) {
        const auto i = static_cast<std::size_t>(s);
        CreateStatistic(glacierStatistics_[i], glacierStatisticFiles_[i], kGlacierStatisticPrecision,
                        kGlacierStatisticTitles[s], soilZones_.data(), soilZoneCount_);
    }
    const FileAndCode& total = glacierStatisticFiles_[kGlacierTotalStatistic];
    CreateStatistic(ownMeltStatistic_, {DerivedStatisticName(total.fileName, "_ice_firn_"), total.code},
                    kGlacierStatisticPrecision, "glacier_melt_of_ice_and_firn_without_snow__", soilZones_.data(),
                    soilZoneCount_);
    // Holds the melt of ice and firn without the snow water that GlacierCell adds on firn. It is
    // not registered as a memory grid and feeds only the statistic made just above.
    ownMelt_ = MaskedZeroGrid(*soilZoneGrid_);
    CreateStatistic(glacierStorageStatistic_,
                    {DerivedStatisticName(total.fileName, "_storage_"), StorageStatisticCode(total.code)},
                    kGlacierStatisticPrecision, "glacier_melt_in_linear_storages__", soilZones_.data(),
                    soilZoneCount_);

    asnowMean_ = (glacier_.Asnow_max + glacier_.Asnow_min) / 2;
    asnowAmplitude_ = (glacier_.Asnow_max - glacier_.Asnow_min) / 2;
    aiceMean_ = (glacier_.Aice_max + glacier_.Aice_min) / 2;
    aiceAmplitude_ = (glacier_.Aice_max - glacier_.Aice_min) / 2;
    if (digit == 2) {
        // The general radiation grid is preferred. When it is missing "Ieff_max" becomes required,
        // so a method with radiation cannot start without one of them.
        const int index = FindGrid("global_radiation");
        glacierRadiation_ = table[index != 0 ? index : FindRequiredGrid("Ieff_max")].data;
    }
    // First count of glacierized and bare cells. It also sets hasGlacier, without which
    // RunLinearStorages gives a subbasin no glacier runoff.
    SumSubbasinRecords();
    if (!dynamic) return;
    const std::array<int, 3> precisions{4, 5, 5};
    for (int s = kFirnWaterStatistic; s < kGlacierStatisticCount; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // The precisions are counted from kFirnWaterStatistic, so they rely on exactly three
        // statistics following from there to the end of the enumeration.
        CreateStatistic(glacierStatistics_[i], glacierStatisticFiles_[i], precisions[i - kFirnWaterStatistic],
                        kGlacierStatisticTitles[s], soilZones_.data(), soilZoneCount_);
    }
}

// Stops the set-up when fractions and codes do not fit together. A cell with ice must have a
// readable glacier code, at least one cell must have ice, and at least one cell inside the soil
// zones must have a code above 0. The first offending cell ends the search and is named by row and
// column.
void schneemodellklasse::CheckDynamicGlacierGrids() {
    const Grid& fraction = *glacierGrid_;
    const Grid& codes = *glacierCodes_;
    const Grid& soil = *soilZoneGrid_;
    const double nodata = nodataValue;
    bool anyGlacierized = false;
    bool anyCode = false;
    const std::string title = "FATAL: \n-----------Fatal Error:----------\n";
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if ((*zoneGrid)[r][c] == nodata) continue;
            const double code = codes[r][c];
            if (fraction[r][c] > 0) {
                anyGlacierized = true;
                // A code the records cannot read as an integer is no code either.
                if (code == nodata || glacier::CodeOf(code) == INT_MIN) {
                    Fail(title + "There is a cell in the GlacierizedCells-grid having no valid value in \n" +
                             "GlacierCodes" + " (must be an integer ID for each separate glacier) at row " +
                             std::to_string(r) + " and col " + std::to_string(c),
                         kMethodNotDefined);
                }
            }
            if (soil[r][c] != nodata && code > 0) anyCode = true;
        }
    }
    if (!anyGlacierized) {
        Fail(title + "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!",
             kMethodNotDefined);
    }
    if (!anyCode) {
        Fail(std::string("FATAL: \n----------- Fatal Error: ----------\nThe ") + "GlacierCodes" + " grid (" +
                 (*memoryGridTable)[glacierCodesEntry_].fileName + ")contains nodata values only. \n" +
                 "Dynamic glacier modelleing will not be possible without \n" +
                 "distinct glacier codes for each glacier",
             kMethodNotDefined);
    }
}

// Reads several numbers from one line. `order` gives the kinds in sequence, and the targets are
// taken from the two lists as their kind comes up: "idd" with "3 2000 2" sets the one integer to 3
// and the doubles to 2000 and 2. The lists must hold as many pointers as `order` has letters of
// their kind. On false, numbers already read stay in their targets.
bool schneemodellklasse::ReadParameterLine(std::vector<int*> ints, std::vector<double*> doubles, const char* order,
                                           std::vector<const char*> intNames) {
    std::string piece;
    if (!control_file::ReadLinePiece(controlFile.get(), piece)) return false;
    // `rest` is a copy, so that skipping the remainder of a long line does not overwrite the piece
    // that is parsed afterwards. Skipping it leaves the file at the start of the next line for the
    // reads that follow.
    std::string rest = piece;
    // The rest of a line longer than one piece is skipped.
    while (!rest.empty() && rest.back() != '\n' && control_file::ReadLinePiece(controlFile.get(), rest)) {
    }
    const char* text = piece.c_str();
    std::size_t i = 0;
    std::size_t d = 0;
    for (const char* kind = order; *kind != '\0'; ++kind) {
        const char* start = text;
        const bool read = *kind == 'i' ? ParseInt(text, *ints[i++]) : ParseDouble(text, *doubles[d++]);
        if (!read) return false;
        // ParseInt stops before a fraction such as ".5", and the next number would then be read
        // from there. Checking the text from its start against the name of the value catches this.
        if (*kind == 'i') CheckWholeNumber(start, intNames[i - 1], "[ice_firn]");
    }
    return true;
}

// Goes on in the file where ReadGlacierSection stopped, so it must be called directly after it.
// The values come in a fixed order here too. Failures use kMethodNotDefined, whether a line is
// unreadable or a value is out of range.
void schneemodellklasse::ReadDynamicGlacierSection() {
    std::FILE* file = controlFile.get();
    std::string& line = workLine;
    DynamicGlacierParameters& d = dynamic_;
    FileAndCode& snowOnGlacier = glacierStatisticFiles_[kSnowOnGlacierStatistic];
    ReadTwoValues(file, snowOnGlacier.fileName, snowOnGlacier.code, "name of the qSnowOnGlac-statistic-file for ", line);
    ReadValue(file, d.readCode, "read grid parameter for glacier model ", line);
    const std::string title = "FATAL: \n------------- Fatal Error: -------------\n";
    if (!ReadParameterLine({&d.firn_levels}, {&d.firn_base, &d.deltafirnper100m}, "idd", {"firn_levels"})) {
        Fail(title + "Could not read the three parameters firn_levels (int),\n" +
                 "firn_base (double), and deltafirnper100m (double)  \n" + "for dynamic glacier modelling ",
             kMethodNotDefined);
    }
    if (!ReadParameterLine({&d.GMBEvalMonth, &d.GMBEvalDay}, {}, "ii", {"GMBEvalMonth", "GMBEvalDay"})) {
        Fail(title + "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
                 "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
             kMethodNotDefined);
    }
    if (!ReadParameterLine({&d.numElevBands, &d.extraWeightFactorBand0}, {&d.VAscaling, &d.VAexponent}, "ddii",
                           {"numElevBands", "extraWeightFactorBand0"})) {
        Fail(title +
                 "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                 "extraWeightFactorBand0\n" +
                 "for Volume-Area-Relation in dynamic glacier modelling ",
             kMethodNotDefined);
    }
    // Values the glacier records cannot work with.
    const auto invalid = [&](const std::string& what, int value) {
        Fail("FATAL: " + what + " " + std::to_string(value) + " in [ice_firn] of " + ControlFileText() + " for " +
                 moduleName + " is not valid for dynamic glacier modelling",
             kMethodNotDefined);
    };
    CheckRange(d.GMBEvalMonth, "[ice_firn]", "GMBEvalMonth", Between(1, 12), kMethodNotDefined);
    CheckRange(d.GMBEvalDay, "[ice_firn]", "GMBEvalDay", Between(1, 31), kMethodNotDefined);
    CheckRange(d.VAscaling, "[ice_firn]", "VAscaling", kAbove0, kMethodNotDefined);
    CheckRange(d.VAexponent, "[ice_firn]", "VAexponent", kAbove0, kMethodNotDefined);
    // Zero layers are allowed: a glacierized cell then has no firn, and melt on bare ground falls
    // on the ice.
    if (d.firn_levels < 0) invalid("firn_levels (at least 0)", d.firn_levels);
    if (d.numElevBands < 1) invalid("numElevBands (at least 1)", d.numElevBands);
    if (d.extraWeightFactorBand0 < 0) invalid("extraWeightFactorBand0 (at least 0)", d.extraWeightFactorBand0);
    ReadValue(file, firnFile_.fileName, "name of the firn stack for ", line);
    ReadValue(file, firnFile_.code, "write code for the firn stack in ", line);
    const auto statistic = [&](GlacierStatistic target, const char* key) {
        ReadTwoValues(file, glacierStatisticFiles_[target].fileName, glacierStatisticFiles_[target].code, key, line);
    };
    statistic(kFirnWaterStatistic, "name of the firn-statistic-file for ");
    ReadValue(file, massBalanceFiles_[kMassBalance].fileName, "name of the glacier mass balance grid for ", line);
    ReadValue(file, massBalanceFiles_[kMassBalance].code, "write code for glacier mass balance grid in ", line);
    ReadValue(file, massBalanceFiles_[kOldMassBalance].fileName,
              "name of the glacier mass balance grid (old reference) for ", line);
    ReadValue(file, massBalanceFiles_[kOldMassBalance].code,
              "write code for glacier mass balance grid (old reference) in ", line);
    statistic(kMassBalanceStatistic, "name of the glacier mass balance statistics file (1) for ");
    statistic(kMassBalancePartStatistic, "name of the glacier mass balance statistics file (2) for ");
    // This last value belongs to the section only if a debris grid was found. Without one the
    // scaling keeps its default of 1 and leaves the ice melt as it is.
    if (debris_) {
        ReadValue(file, glacier_.debrisScaling,
                  "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", line);
    }
}

void schneemodellklasse::ReadGlacierSection() {
    std::FILE* file = controlFile.get();
    std::string& line = workLine;
    GlacierParameters& g = glacier_;
    ReadValue(file, g.DDFice, "DDFice  for ", line);
    ReadValue(file, g.DDFfirn, "DDFfirn for ", line);
    ReadValue(file, g.DDFsnow, "DDFsnow for ", line);
    ReadValue(file, g.MF, "MF  for ", line);
    ReadValue(file, g.Aice_min, "Aice_min for ", line);
    ReadValue(file, g.Aice_max, "Aice_max for ", line);
    ReadValue(file, g.Asnow_min, "Asnow_min for ", line);
    ReadValue(file, g.Asnow_max, "Asnow_max for ", line);
    ReadValue(file, g.kice_els, "kice_els for ", line);
    ReadValue(file, g.kfirn_els, "kfirn_els ", line);
    ReadValue(file, g.ksnow_els, "ksnow_els for ", line);
    LinearStorages initial;
    ReadValue(file, initial.Qice_slr, "initial Qice_els for ", line);
    ReadValue(file, initial.Qfirn_slr, "initial Qfirn_els ", line);
    ReadValue(file, initial.Qsnow_slr, "initial Qsnow_els for ", line);
    // The checks run after the reading and use short keys for the messages. Zero is allowed for
    // these: a degree-day factor of 0 simply gives no melt of that kind, and an initial outflow of
    // 0 starts an empty storage.
    for (const auto& [value, key] : {std::pair{g.DDFice, "DDFice"}, {g.DDFfirn, "DDFfirn"}, {g.DDFsnow, "DDFsnow"},
                                     {g.Aice_min, "Aice_min"}, {g.Aice_max, "Aice_max"}, {g.Asnow_min, "Asnow_min"},
                                     {g.Asnow_max, "Asnow_max"}, {initial.Qice_slr, "initial Qice_els"},
                                     {initial.Qfirn_slr, "initial Qfirn_els"}, {initial.Qsnow_slr, "initial Qsnow_els"}}) {
        CheckRange(value, "[ice_firn]", key, kAtLeast0);
    }
    // Storage constants divide the step.
    for (const auto& [value, key] :
         {std::pair{g.kice_els, "kice_els"}, {g.kfirn_els, "kfirn_els"}, {g.ksnow_els, "ksnow_els"}}) {
        CheckRange(value, "[ice_firn]", key, kAbove0);
    }
    // The same initial values go to all subbasins. They hold for a cold start; ReadStorageFile
    // replaces them when stored values are found.
    for (std::size_t j = 1; j < storages_.size(); ++j) storages_[j] = initial;
    const auto grid = [&](GlacierGrid target, const char* nameKey, const char* codeKey) {
        ReadValue(file, glacierGridFiles_[target].fileName, nameKey, line);
        ReadValue(file, glacierGridFiles_[target].code, codeKey, line);
    };
    const auto statistic = [&](GlacierStatistic target, const char* key) {
        ReadTwoValues(file, glacierStatisticFiles_[target].fileName, glacierStatisticFiles_[target].code, key, line);
    };
    grid(kFirnMelt, "name of the firn grid for ", "write code for firn grid for ");
    statistic(kFirnStatistic, "name of the qfirn-statistic-file for ");
    grid(kIceMelt, "name of the ice grid for ", "write code for ice grid for ");
    statistic(kIceStatistic, "name of the qice-statistic-file for ");
    statistic(kGlacierTotalStatistic, "name of the qglac-statistic-file for ");
}

// Finds the subbasin index of a code in the soil zone grid, or -1. Rounding makes 6.9999 the code
// 7. The range test is written so that a NaN fails it, and it comes before the conversion, which
// is undefined for values that do not fit. An entry of 0 in the map marks a code without a zone.
int schneemodellklasse::SoilZoneIndex(double code) const {
    const double rounded = std::round(code);
    if (!(rounded >= 0 && rounded <= maxSoilZoneCode_)) return -1;
    const int index = soilZoneIndexOfCode_[static_cast<std::size_t>(rounded)];
    return index > 0 ? index : -1;
}

// Counts the glacierized and bare cells of the subbasins; their ratio is the glacier share in
// RunLinearStorages and HeldInStorages. The full count adds to the records and so relies on their
// being freshly cleared. With `flaggedOnly`, the flagged records are cleared here and the rest are
// left out.
void schneemodellklasse::SumSubbasinRecords(bool flaggedOnly) {
    const Grid& soil = *soilZoneGrid_;
    const Grid& glacier = *glacierGrid_;
    if (flaggedOnly) {
        for (GlacierSubbasinRecord& record : subbasinRecords_) {
            if (record.hasGlacier == 0) continue;
            record.glacierizedCells = 0;
            record.unglacierizedCells = 0;
        }
    }
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            // Compares with "greater" because nodata lies below the valid codes; a NaN is passed
            // over too.
            if (!(soil[r][c] > nodataValue)) continue;
            const int j = SoilZoneIndex(soil[r][c]);
            if (j < 0) continue;
            GlacierSubbasinRecord& record = subbasinRecords_[static_cast<std::size_t>(j)];
            if (flaggedOnly && record.hasGlacier == 0) continue;
            const std::uint8_t flag = record.hasGlacier;
            const double g = glacier[r][c];
            // The same test serves both kinds of grid. A dynamic fraction of 0.3 adds 0.3 to the
            // glacierized and 0.7 to the bare cells, a static code 1 adds a whole cell in that
            // last branch, and code 2 for firn is cut to one cell here. A negative value such as
            // nodata counts as bare.
            if (g > 1) {
                record.hasGlacier = 1;
                record.glacierizedCells += 1;
            } else if (g < 0) {
                record.unglacierizedCells += 1;
            } else {
                record.glacierizedCells += g;
                record.unglacierizedCells += 1 - g;
                if (g > 0) record.hasGlacier = 1;
            }
            // Undoes the assignments above. In a recount the flag says that the subbasin had ice
            // at the start, and the storages are emptied by a share of 0, not by leaving the
            // subbasin out.
            if (flaggedOnly) record.hasGlacier = flag;
        }
    }
}

// Gives back the registered entries and sets the indices to 0, so a second call does nothing. It
// serves both a construction that ends early and ReleaseModule.
void schneemodellklasse::ReleaseGridEntries() {
    for (int& index : gridEntries_) {
        if (index != 0) ReleaseGridEntry(index);
        index = 0;
    }
    for (int& index : glacierGridEntries_) {
        if (index != 0) ReleaseGridEntry(index);
        index = 0;
    }
    for (int& index : massBalanceEntries_) {
        if (index != 0) ReleaseGridEntry(index);
        index = 0;
    }
    if (firnEntry_ != 0) ReleaseGridEntry(firnEntry_);
    firnEntry_ = 0;
    for (MadeGrid* made : {&madeSnowFreeDays_, &madeSnowCoverDays_}) {
        if (made->index != 0) ReleaseGridEntry(made->index);
        made->index = 0;
    }
}

// The callable runs within ReadLakeSection once the switch has been read. Lakes need the lake
// codes and a ponding grid, of which "ponding_storage" is preferred to "ponding_storage_top". When
// the section reader returns false the switch is set to 0; without the grid pointers,
// ComputeCellSnowBalance treats cells as land.
void schneemodellklasse::ReadLakeModel(const std::string& section) {
    const auto readOn = [&](std::FILE*) {
        if (lakeSwitch_ <= 0) return true;
        MemoryGridTable& table = *memoryGridTable;
        lakeCodes_ = table[FindRequiredGrid("lake_codes")].data;
        int pond = FindGrid("ponding_storage");
        if (pond == 0) pond = FindGrid("ponding_storage_top");
        if (pond == 0) {
            *log << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
                 << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                 << "\nboth grids as well as the MAXPOND grid must be present."
                 << "\n\n=======================================\n" << "[end-entry]";
            throw kOpenFailure;
        }
        ponding_ = table[pond].data;
        return true;
    };
    if (!ReadLakeSection(section, ".", "flow control parameter for " + section, lakeSwitch_, readOn)) lakeSwitch_ = 0;
}

void schneemodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                     StatisticRegistry* registry, int registryCapacity) {
    InitTracersThen(error, count, table, registry, registryCapacity, [&] {
        // Index 0 stays null so that the tracer number is the index, as in tracerLinks.
        tracerInputs_.assign(static_cast<std::size_t>(std::max(tracerCount, 0)) + 1, nullptr);
        for (int n = 1; n <= tracerCount; ++n) {
            const std::string prefix = "concflux_tracer_" + std::to_string(n) + "_";
            // The third name is a filler that no grid carries: the lookup takes three names and
            // there are just two to choose from. The flux of irrigation comes before the plain
            // input, because it is the later state of the same water.
            const int index = FindFirstOfThreeGrids(prefix + "irrigation", prefix + "input", "!!_no_entry_!!");
            tracerInputs_[static_cast<std::size_t>(n)] = (*memoryGridTable)[index].data;
        }
    });
}

void schneemodellklasse::ReleaseTracers() {
    if (IsEnabled() == 0) return;
    teilmodellklasse::ReleaseTracers();
    tracerInputs_.clear();
}

void schneemodellklasse::SetRadiationCorrectionGrid(Grid* grid) {
    // The grid is borrowed and must outlive the steps of this module. While it is null, the
    // radiation factor of a cell stays 1.
    if (IsEnabled() != 0) radiationCorrection_ = grid;
}

// Returns the solid part alone. The sum with the liquid water is a separate grid, found under its
// name in the memory-grid table.
Grid* schneemodellklasse::GetSnowStorageGrid() { return IsEnabled() != 0 ? &grids_[kSolid] : nullptr; }

// The flags are indexed by subbasin and say whether RunLinearStorages wrote a runoff in the last
// step. A null result means that there are no glaciers or the module is off.
const std::vector<std::uint8_t>* schneemodellklasse::GetGlacierRunoffFlags() const {
    return IsEnabled() != 0 && glacierGrid_ ? &runoffWritten_ : nullptr;
}

// Besides keeping the borrowed array, this marks the module as connected, which makes
// ReleaseModule write the storage file.
void schneemodellklasse::SetTotalRunoff(SubbasinTracerArray* totalRunoff) {
    if (IsEnabled() == 0) return;
    totalRunoff_ = totalRunoff;
    initialised = 1;
}

namespace {

constexpr const char* kStorageLabels[3] = {"(TG code and Qice_slr value)\n", "(TG code and Qfirn_slr value)\n",
                                           "(TG code and Qsnow_slr value)\n"};

}  // namespace

// Modes 2 and 4 ignore the file altogether, mode 0 only remembers its name for writing, and other
// modes also read the glacier storages. A missing file or section gives warnings and leaves the
// initial values of the control file. A section that is there but does not fit stops the run,
// since some subbasins would otherwise keep other starting values than the rest.
void schneemodellklasse::ReadStorageFile(const std::string* fileName, int mode) {
    if (!fileName || mode == 2 || mode == 4) return;
    if (fileName->size() >= kMaxFileNameLength) {
        Fail("FATAL: (snow model) the name of the storage content file is longer than " +
                 std::to_string(kMaxFileNameLength - 1) + " characters: " + *fileName,
             kStorageMismatch);
    }
    storageFileName_ = *fileName;
    storageNameKept_ = true;
    // Without glaciers there are no storages to fill, and storages_ is empty; the loop below must
    // not be reached then.
    if (mode == 0 || !glacierGrid_) return;

    std::string path = storageFileName_;
    PrefixRelativePath(settings.InitialStateDirectory, path, *log);
    DiagnosticsLog& out = *log;
    const auto coldStart = [&](const std::string& warning) {
        out << "WARNING: " << warning << path << "[end-entry]";
        out << "WARNING: " << "glacier model will be run with cold start initialization values" << "[end-entry]";
    };
    FileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file) {
        coldStart("in snow/glacier model: error opening storage content file ");
        return;
    }
    // Clears storageFile_ however the function is left, including by an exception from Fail.
    // ReadStorageValue thus finds either an open file or null, and no pointer to a closed one.
    struct Forget {
        std::FILE*& handle;
        ~Forget() { handle = nullptr; }
    } forget{storageFile_};
    storageFile_ = file.get();
    std::string line;
    int lineNumber = 0;
    bool found = false;
    while (ReadWholeLine(file.get(), line)) {
        ++lineNumber;
        // Finds the section by its name anywhere in a line, so the brackets are not needed. The
        // file may hold sections of other modules before it.
        if (line.find("snow_model") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) {
        coldStart("in snow/glacier model: [snow_model] not found in storage content file ");
        return;
    }
    const auto unreadable = [&](const std::string& what) {
        Fail("FATAL: (snow model) error in storage file content reading " + path + ", line " +
                 std::to_string(lineNumber) + ": " + what,
             kStorageMismatch);
    };
    const auto nextLine = [&](const std::string& what) {
        if (!ReadWholeLine(file.get(), line)) {
            // The missing line is counted as well, so that the message names the line where the
            // text was expected.
            ++lineNumber;
            unreadable("the section ends before " + what);
        }
        ++lineNumber;
    };
    nextLine("the number of subbasins");
    const char* text = line.c_str();
    int stored = 0;
    if (!ParseInt(text, stored)) unreadable("no number of subbasins");
    if (stored != soilZoneCount_) ReportStorageMismatch("number of subbasins", soilZoneCount_, stored);
    // Three lines per subbasin, in the order ice, firn, snow, as WriteStorageFile puts them. Each
    // starts with the subbasin's running index, not its code in the grid, and must match the loop;
    // a file written for another set of zones is thus refused.
    for (int i = 1; i <= soilZoneCount_; ++i) {
        LinearStorages& storages = storages_[static_cast<std::size_t>(i)];
        for (double* target : {&storages.Qice_slr, &storages.Qfirn_slr, &storages.Qsnow_slr}) {
            nextLine("the storages of subbasin " + std::to_string(i));
            text = line.c_str();
            int code = 0;
            if (!ParseInt(text, code)) unreadable("no subbasin code");
            if (code != i) ReportStorageMismatch("subbasin code", i, code);
            if (!ParseDouble(text, *target)) unreadable("no storage content");
        }
    }
}

// Writes the section that ReadStorageFile reads. A name must have been kept there first, otherwise
// nothing is written. With `append` the section goes behind what is already in the file. A failure
// is logged and flagged but not thrown, since this also runs while the module is being released.
void schneemodellklasse::WriteStorageFile(bool append) {
    if (!storageNameKept_) return;
    std::string path = storageFileName_;
    PrefixRelativePath(settings.DefaultOutputDirectory, path, *log);
    FileHandle file(std::fopen(path.c_str(), append ? "a" : "w"));
    const auto failed = [&] {
        *log << "ERROR: " << "(snow model) cannot write the storage content file " << path << "[end-entry]";
        storageSectionFailed = true;
    };
    if (!file) {
        failed();
        return;
    }
    std::FILE* f = file.get();
    std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", soilZoneCount_);
    for (int i = 1; i <= soilZoneCount_; ++i) {
        const auto j = static_cast<std::size_t>(i);
        // Without glaciers storages_ is empty, and zeros are written so that the section keeps its
        // full length.
        const LinearStorages stored = j < storages_.size() ? storages_[j] : LinearStorages{};
        const std::array<double, 3> values{stored.Qice_slr, stored.Qfirn_slr, stored.Qsnow_slr};
        for (std::size_t k = 0; k < 3; ++k) {
            std::fprintf(f, "%d\t", i);
            storage_file::PutExact(f, values[k], kStorageLabels[k]);
        }
    }
    std::fputs("\n", f);
    // fclose is part of the test because buffered data may reach the disk only then. If ferror
    // already reports an error, the release is skipped and the handle closes the file.
    if (std::ferror(f) != 0 || std::fclose(file.release()) != 0) failed();
}

void schneemodellklasse::ReportStorageMismatch(const std::string& text, double controlValue, double storedValue) {
    Fail(storage_file::MismatchText("FATAL: (snow model) ", text, controlValue, storedValue), kStorageMismatch);
}

void schneemodellklasse::ReadStorageValue(double expected, const std::string& text) {
    double stored = 0;
    // Without an open storage file there is nothing that could match.
    if (!storageFile_ || !ScanNumber(storageFile_, stored)) {
        Fail("FATAL: (snow model) error in storage file content reading " + text + ": no number", kStorageMismatch);
    }
    if (!storage_file::StoredValueMatches(stored, expected)) ReportStorageMismatch(text, expected, stored);
}

double schneemodellklasse::SeasonalRadiationMeltFactor(int day, int month) const {
    return snow::SeasonalFactor(rmfMean_, rmfAmplitude_, snow::SeasonalDayNumber(day, month, daysPerMonth));
}

double schneemodellklasse::SeasonalIceRadiationFactor(int day, int month) const {
    return snow::SeasonalFactor(aiceMean_, aiceAmplitude_, snow::SeasonalDayNumber(day, month, daysPerMonth));
}

double schneemodellklasse::SeasonalSnowRadiationFactor(int day, int month) const {
    return snow::SeasonalFactor(asnowMean_, asnowAmplitude_, snow::SeasonalDayNumber(day, month, daysPerMonth));
}

double schneemodellklasse::SaturationVapourPressureIce(double temperature) const {
    return snow::SaturationVapourPressureIce(temperature);
}

// Applies one part of the step to the cell and returns its potential melt. The cover is read from
// the grids and written back, so a second call goes on from what the first left; melting itself
// waits for ReleaseMelt in SnowPath. `weight` is the part's share of the step and `f` returns the
// snow fraction.
double schneemodellklasse::ComputeCellSnowBalance(int row, int column, double& f, double temperature,
                                                  double weight) {
    snow::CellForcing in;
    in.precipitation = (*precipitation_)[row][column];
    if (windSpeed_) in.windSpeed = (*windSpeed_)[row][column];
    if (vapourPressure_) in.vapourPressure = (*vapourPressure_)[row][column];
    // Only half of the correction takes effect: a correction of 1.2 gives a factor of 1.1, and 1
    // leaves the melt unchanged.
    if (radiationCorrection_) in.radiationFactor = (1 + (*radiationCorrection_)[row][column]) / 2;
    // A lake cell counts as open water only while water stands on it. Precipitation then joins the
    // liquid part whatever the temperature; a lake that has fallen dry collects snow like land.
    in.allRain = lakeCodes_ && ponding_ && (*lakeCodes_)[row][column] > 0 && (*ponding_)[row][column] > 0;
    double& solid = grids_[kSolid][row][column];
    double& liquid = grids_[kLiquid][row][column];
    snow::Cover cover{solid, liquid};
    const double melt = snow::BalancePart(parameters_, rmf_, stepsPerDay, in, temperature, weight, cover, f);
    solid = cover.solid;
    liquid = cover.liquid;
    grids_[kSnowfall][row][column] = f * in.precipitation;
    grids_[kRainfall][row][column] = (1 - f) * in.precipitation;
    return melt;
}

// Adds the tracer of the precipitation to the store. It must run before the precipitation joins
// the cover, because `storage` is the weight of the old concentration. An evaporating tracer is
// kept as a concentration and mixed, the others as an amount: 5 mm with an input of 0.2 add 1.
void schneemodellklasse::UpdateTracersBefore(int row, int column, double precipitation, double storage) {
    for (int n = 1; n <= tracerCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const TracerDefinition& tracer = tracerTable[i];
        double& stored = tracerLinks[i].storageGrid[row][column];
        // Decay comes first, so that it acts on what was stored before and not on the input of
        // this step.
        if (tracer.radioactive == 1) stored *= tracerLinks[i].decayFactor;
        if (precipitation > 0) {
            const double input = (*tracerInputs_[i])[row][column];
            if (tracer.evaporating == 1) {
                stored = WeightedMean(stored, input, storage, precipitation);
            } else {
                stored += precipitation * input;
            }
        }
    }
}

// Splits the tracer between outflow and cover after the melt. An evaporating tracer leaves with
// the concentration of the store, which does not change by that. For the others the outflow takes
// its share of the amount, limited by max_conc: 12 in store with 5 mm outflow and 15 mm left gives
// 3, a limit of 0.5 cuts that to 2.5, so 9.5 remain and the flux is 0.5.
void schneemodellklasse::UpdateTracersAfter(int row, int column, double outflow, double storage) {
    for (int n = 1; n <= tracerCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const TracerDefinition& tracer = tracerTable[i];
        double& stored = tracerLinks[i].storageGrid[row][column];
        double& flux = tracerLinks[i].fluxGrid[row][column];
        if (tracer.evaporating == 1) {
            flux = stored;
            continue;
        }
        // `storage` is already without the outflow, so the sum of both is the water before the
        // release. A dry cell gives 0 here and avoids a division by zero.
        double share = outflow + storage > 0 ? stored * outflow / (outflow + storage) : 0;
        share = std::min(share, outflow * tracer.max_conc);
        stored -= share;
        flux = outflow > 0 ? share / outflow : 0;
    }
}

template <typename Visit>
void schneemodellklasse::ForEachStatistic(Visit&& visit) {
    // Leaves out the statistic of the storage contents on purpose: it is filled by
    // RunLinearStorages, so Step and ReleaseModule reset, complete and finish it separately.
    for (StatisticSlot& slot : statistics_) {
        if (slot.statistic) visit(*slot.statistic);
    }
    for (StatisticSlot& slot : glacierStatistics_) {
        if (slot.statistic) visit(*slot.statistic);
    }
    if (thawStatistic_.statistic) visit(*thawStatistic_.statistic);
    if (ownMeltStatistic_.statistic) visit(*ownMeltStatistic_.statistic);
}

void schneemodellklasse::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (IsEnabled() == 0) return;
    teilmodellklasse::Step(hour, day, month, year);
    MemoryGridTable& table = *memoryGridTable;
    // Looked up again in each step until found, since the grid may enter the table after this
    // module was constructed. Without it, this instance computes all active cells.
    if (!mpiRegionsGrid) {
        if (const int index = FindGrid("MPIRegions")) mpiRegionsGrid = table[index].data;
    }
    if (firstStep_) {
        // Searched for once, in the first step, when the other modules have had the chance to
        // register their grids. If it is missing then, the mass balance is formed without
        // evaporation for the whole run.
        firstStep_ = false;
        if (const int index = FindGrid("snow_evaporation")) snowEvaporation_ = table[index].data;
    }
    const int d = static_cast<int>(day);
    const int m = static_cast<int>(month);
    rmf_ = SeasonalRadiationMeltFactor(d, m);
    asnow_ = SeasonalSnowRadiationFactor(d, m);
    aice_ = SeasonalIceRadiationFactor(d, m);
    ComputeDaylightFraction();

    ForEachStatistic([](zonalstatistic& s) { s.ResetSums(); });
    for (std::size_t i = 1; i < tracerLinks.size(); ++i) {
        if (tracerLinks[i].statistic) tracerLinks[i].statistic->ResetSums();
    }
    // These sums are filled whether or not the statistics are on, because the runoff is computed
    // from them. They must start at zero or the melt of earlier steps would enter the storages
    // again.
    for (std::array<ZoneRecord, 3>& sums : meltSums_) sums = {};
    RunCellLoop();
    AddToStatistics();
    zonalstatistic* glacierTotal = glacierStatistics_[kGlacierTotalStatistic].statistic.get();
    ForEachStatistic([&](zonalstatistic& s) {
        // The total is completed later: its records are written by RunLinearStorages, which itself
        // needs the melt sums from AddToStatistics.
        if (&s != glacierTotal) s.CompleteStep(year, month, day, hour);
    });
    if (glacierTotal) {
        // Reset here because ForEachStatistic does not reach this one. It has to happen before
        // RunLinearStorages writes the records.
        if (glacierStorageStatistic_.statistic) glacierStorageStatistic_.statistic->ResetSums();
        if (instanceNumber == 0) RunLinearStorages();
        glacierTotal->CompleteStep(year, month, day, hour);
        if (glacierStorageStatistic_.statistic) glacierStorageStatistic_.statistic->CompleteStep(year, month, day, hour);
    }
    // Placed after the statistics, so that they still show the snow and firn of this step, and
    // before the grid outputs, so that grids written at the end of the step hold the updated
    // state.
    if (glacierCodes_ && IsEvaluationStep(hour, day, month)) RunAnnualUpdate();

    for (const OwnedGrid g : {kTotal, kSolid, kLiquid, kSnowDays, kSnowAge, kSnowfall, kRainfall, kOutflow, kMeltOnly}) {
        UpdateGridOutputs(gridEntries_[g], true);
    }
    if (glacierGrid_) {
        UpdateGridOutputs(glacierGridEntries_[kFirnMelt], true);
        UpdateGridOutputs(glacierGridEntries_[kIceMelt], true);
    }
    if (glacierCodes_) {
        WriteDueGrid(firnEntry_);
        UpdateGridOutputs(massBalanceEntries_[kMassBalance], true);
        UpdateGridOutputs(massBalanceEntries_[kOldMassBalance], true);
    }
    for (std::size_t i = 1; i < tracerLinks.size(); ++i) {
        if (tracerLinks[i].statistic) tracerLinks[i].statistic->CompleteStep(year, month, day, hour);
        UpdateGridOutputs(tracerLinks[i].storageGridIndex, true);
    }
}

// With steps of 60 minutes and no shift, hour 23 gives 24 and is refused, while hour 24 gives 25
// and passes. The limit lies slightly above 24, so that rounding cannot make the step before the
// last one pass and run the yearly update twice.
bool schneemodellklasse::IsEvaluationStep(std::int64_t hour, std::int64_t day, std::int64_t month) const {
    // The last step of the evaluation day; the shift enters in hours.
    return month == dynamic_.GMBEvalMonth && day == dynamic_.GMBEvalDay &&
           static_cast<double>(hour) + (timeStep + intervalEndShiftHours) / 60 > 24.001;
}

// The step of a cell without ice. The parts of the step add precipitation and refreezing to the
// cover and return potential melt, which is then released once for the whole step. With 20 mm
// solid, 1 mm liquid, CWH 0.1 and a melt of 6 mm, 14 mm stay solid and hold 1.4 mm, so 5.6 mm flow
// out. Returns the water left in the cover.
double schneemodellklasse::SnowPath(int r, int c, bool twoParts, double night, double daytime) {
    const double P = (*precipitation_)[r][c];
    const double T = (*temperature_)[r][c];
    double& solid = grids_[kSolid][r][c];
    double& liquid = grids_[kLiquid][r][c];
    const bool tracers = tracerCount > 0;
    if (tracers) UpdateTracersBefore(r, c, P, solid + liquid);
    double f = 0;
    double melt = 0;
    if (twoParts) {
        // The night part comes first, so the day can melt snow that fell during the night. The
        // potential melts are added up and limited by the solid snow only in ReleaseMelt.
        melt = ComputeCellSnowBalance(r, c, f, (*temperatureNight_)[r][c], night);
        melt += ComputeCellSnowBalance(r, c, f, T, daytime);
    } else {
        melt = ComputeCellSnowBalance(r, c, f, T, 1);
    }
    // Read again from the grids, since the calls above have changed them through the references.
    snow::Cover cover{solid, liquid};
    const snow::Release release = snow::ReleaseMelt(melt, parameters_.CWH, cover);
    solid = cover.solid;
    liquid = cover.liquid;
    grids_[kOutflow][r][c] = release.outflow;
    grids_[kMeltOnly][r][c] = release.meltOnly;
    grids_[kSnowfall][r][c] = f * P;
    grids_[kRainfall][r][c] = (1 - f) * P;
    const double S = cover.solid + cover.liquid;
    if (tracers) UpdateTracersAfter(r, c, release.outflow, S);
    return S;
}

namespace snow {

// What the cell loop of a step reads besides the grids: step values, parameters and switches.
struct CellLoopConstants {
    // Plain copies of member values, so that the threads read one fixed set that nothing changes
    // during the loop.
    double nodata = 0;
    double instance = 0;
    double spd = 0;  // steps per day
    Parameters p;
    bool twoParts = false;
    double night = 0;
    double daytime = 0;
    double albedoMin = 0;
    double albedoMax = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    // Entry 0 is not a land use: its Code field holds the number of entries, and the land uses
    // follow from 1.
    const LandUseRecord* landUse = nullptr;
    int landUseCount = 0;
    DiagnosticsLog* out = nullptr;
    bool permafrost = false;
    PermafrostParameters frost;
    bool glaciers = false;
    GlacierParameters glacier;
    double asnow = 0;
    double aice = 0;
    bool dynamic = false;
    int firnLevels = 0;
};

// Row pointers of the grids the cell loop reads and writes, gathered once per step;
// null where the grid's part is off.
struct CellLoopRows {
    double* const* zone = nullptr;
    double* const* regions = nullptr;
    double* const* temperature = nullptr;
    double* const* precipitation = nullptr;
    double* const* elevation = nullptr;
    double* const* landUse1 = nullptr;
    double* const* albedo = nullptr;
    // Indexed by OwnedGrid, like grids_.
    std::array<double* const*, schneemodellklasse::kOwnedGridCount> cover{};
    // Permafrost.
    double* const* coverDays = nullptr;
    double* const* freeDays = nullptr;
    double* const* thawDepth = nullptr;
    double* const* thawCoefficient = nullptr;
    double* const* rootDepth = nullptr;
    // Glaciers; firn, its layers and the mass balance of dynamic ones only.
    double* const* glacierCode = nullptr;
    double* const* firnMelt = nullptr;
    double* const* iceMelt = nullptr;
    double* const* ownMelt = nullptr;
    // Null for the degree-day methods, where GlacierCell does not use the radiation.
    double* const* radiation = nullptr;
    double* const* debris = nullptr;
    double* const* firn = nullptr;
    // The three-dimensional stack: for a cell, index 0 is the sum and the layers start at 1, the
    // youngest first.
    double*** firnLayers = nullptr;
    double* const* balance = nullptr;
    double* const* evaporation = nullptr;
};

}  // namespace snow

namespace {

using snow::CellLoopConstants;
using snow::CellLoopRows;

// The step of a glacier cell; returns the cover after it.
double GlacierCellStep(int r, int c, double P, double T, const CellLoopRows& rows, const CellLoopConstants& k) {
    using enum schneemodellklasse::OwnedGrid;
    const auto& grid = rows.cover;
    snow::GlacierForcing in;
    in.temperature = T;
    in.precipitation = P;
    // The total grid still holds the storage after the last step, because RunCellLoop writes it
    // only when the cell is finished. It decides whether the snow or the ice beneath melts in this
    // step.
    in.previousStorage = grid[kTotal][r][c];
    in.code = rows.glacierCode[r][c];
    if (rows.radiation) in.radiation = rows.radiation[r][c];
    // Nodata and values near it keep the default of 1, which leaves the ice melt unscaled. The
    // margin of 1 allows for a nodata value that is not matched exactly.
    if (rows.debris && rows.debris[r][c] > k.nodata + 1) in.debris = rows.debris[r][c];
    if (k.dynamic) in.firn = rows.firn[r][c];
    snow::Cover cover{grid[kSolid][r][c], grid[kLiquid][r][c]};
    snow::GlacierMelt melt = snow::GlacierCell(k.p, k.glacier, k.asnow, k.aice, k.spd, in, cover);
    // GlacierCell leaves the demand to the layers. A demand of 10 mm on layers of 4, 3 and 5
    // empties the first two and leaves 2 in the third; anything beyond the stack becomes ice melt.
    // The layers start at level + 1, and the returned sum renews both index 0 and the plane, which
    // have to agree.
    if (melt.meltsFirnLayers) {
        double* level = rows.firnLayers[r][c];
        level[0] = snow::MeltFirnLayers(level + 1, k.firnLevels, k.nodata, melt);
        rows.firn[r][c] = level[0];
    }
    grid[kSolid][r][c] = cover.solid;
    grid[kLiquid][r][c] = cover.liquid;
    grid[kOutflow][r][c] = melt.release.outflow;
    grid[kMeltOnly][r][c] = melt.release.meltOnly;
    rows.firnMelt[r][c] = melt.firn;
    rows.iceMelt[r][c] = melt.ice;
    // On firn, the melt contains the outflow of the snow cover. Taking it off leaves what the
    // glacier itself lost: 9 mm of firn melt with 6 mm from the cover gives 3 mm.
    rows.ownMelt[r][c] = melt.firn + melt.ice - melt.coverOutflowInFirn;
    grid[kSnowfall][r][c] = melt.f * P;
    grid[kRainfall][r][c] = (1 - melt.f) * P;
    // Per cell and independent of the statistics: computed here, in parallel.
    if (k.dynamic) {
        // Accumulates over the steps. Water leaving the cover on firn was moved from the release
        // into the firn melt, so it is subtracted once. 10 mm of precipitation with 2 mm of melt
        // and 1 mm of evaporation add 7 mm.
        rows.balance[r][c] +=
            P - melt.release.outflow - melt.firn - melt.ice - (rows.evaporation ? rows.evaporation[r][c] : 0);
    }
    return cover.solid + cover.liquid;
}

// Snow days, age and albedo after the step's cover S; a snow-free cell takes the albedo of its land use.
void UpdateDaysAgeAndAlbedo(int r, int c, double S, double T, double P, const CellLoopRows& rows,
                            const CellLoopConstants& k) {
    using enum schneemodellklasse::OwnedGrid;
    double* const* age = rows.cover[kSnowAge];
    // A step counts as its share of a day, so 24 hourly steps with more than 5 mm of cover add up
    // to one snow day in a sum over the day.
    rows.cover[kSnowDays][r][c] = S > snow::kSnowDayThreshold ? 1 / k.spd : 0;
    // The age has to be renewed before the albedo below, which is computed from it. Snowfall
    // starts it again at 0 only if enough falls and enough lies; otherwise it grows by the length
    // of the step.
    age[r][c] = snow::NextSnowAge(age[r][c], T, P, S, k.p.T0R, k.p.transzone, k.spd);
    if (S > snow::kSnowDayThreshold) {
        rows.albedo[r][c] = snow::SnowAlbedo(k.albedoMin, k.albedoMax, age[r][c], T);
        return;
    }
    const double code = rows.landUse1[r][c];
    // A cell without a land use of the table keeps its albedo.
    if (code >= 1 && code <= k.landUseCount) {
        // The code is used directly as the index into the table, hence the test against the number
        // of entries before it. The date and elevation let the land use choose its seasonal value,
        // and layer 1 stands for the whole cell.
        rows.albedo[r][c] = k.landUse[static_cast<int>(code)].GetAlbedoOnDate(*k.out, k.day, k.month, k.year, 1,
                                                                              rows.elevation[r][c], r, c);
    }
}

void UpdatePermafrostCell(int r, int c, double S, const CellLoopRows& rows, const CellLoopConstants& k) {
    // Copies the cell's four values in and out around the plain function. With a thaw coefficient
    // of 0.1, 25 snow-free days give a thaw depth of 0.5 m, and a root depth of 0.8 m is cut to
    // 0.5 m. The function only lowers the root depth; it does not raise it again when the ground
    // thaws deeper.
    snow::PermafrostCell cell{rows.coverDays[r][c], rows.freeDays[r][c], rows.thawDepth[r][c], rows.rootDepth[r][c]};
    snow::UpdatePermafrost(k.frost, S, rows.thawCoefficient[r][c], k.spd, cell);
    rows.coverDays[r][c] = cell.snowCoverDays;
    rows.freeDays[r][c] = cell.snowFreeDays;
    rows.thawDepth[r][c] = cell.thawDepth;
    rows.rootDepth[r][c] = cell.rootDepth;
}

}  // namespace

snow::CellLoopConstants schneemodellklasse::MakeCellLoopConstants() const {
    CellLoopConstants k;
    k.nodata = nodataValue;
    k.instance = instanceNumber;
    k.spd = stepsPerDay;
    k.p = parameters_;
    // The same limit as in Construct, so a two-part step is sure to have a night temperature grid
    // bound.
    k.twoParts = timeStep > kLongestSinglePartStep;
    k.night = nightFraction;
    k.daytime = dayFraction;
    k.albedoMin = ALBsnow_min_;
    k.albedoMax = ALBsnow_max_;
    k.day = static_cast<int>(stepDay);
    k.month = static_cast<int>(stepMonth);
    k.year = static_cast<int>(stepYear);
    k.landUse = settings.landUseTable;
    k.landUseCount = k.landUse ? k.landUse[0].Code : 0;
    k.out = log;
    k.permafrost = permafrost_;
    k.frost = permafrostParameters_;
    // These two switches come from the bound pointers: any glacier sets the first, and only
    // dynamic glaciers have codes. BindCellLoopRows tests the same pointers, so a part that is
    // switched on also has its rows.
    k.glaciers = glacierGrid_ != nullptr;
    k.glacier = glacier_;
    k.asnow = asnow_;
    k.aice = aice_;
    k.dynamic = glacierCodes_ != nullptr;
    k.firnLevels = dynamic_.firn_levels;
    return k;
}

// Parts that are off leave their rows null. The cell functions test the optional inputs themselves
// (regions, radiation, debris, evaporation); the rest are guarded by the switches in
// CellLoopConstants and must be bound together with them.
snow::CellLoopRows schneemodellklasse::BindCellLoopRows() const {
    CellLoopRows rows;
    rows.zone = zoneGrid->rows();
    rows.regions = mpiRegionsGrid ? mpiRegionsGrid->rows() : nullptr;
    rows.temperature = temperature_->rows();
    rows.precipitation = precipitation_->rows();
    rows.elevation = elevation_->rows();
    rows.landUse1 = landUseGrids_[1]->rows();
    rows.albedo = albedo_->rows();
    for (std::size_t g = 0; g < grids_.size(); ++g) rows.cover[g] = grids_[g].rows();
    if (permafrost_) {
        rows.coverDays = snowCoverDays_->rows();
        rows.freeDays = snowFreeDays_->rows();
        rows.thawDepth = thawDepth_->rows();
        rows.thawCoefficient = thawCoefficient_->rows();
        rows.rootDepth = rootDepth_->rows();
    }
    if (glacierGrid_) {
        rows.glacierCode = glacierGrid_->rows();
        rows.firnMelt = glacierGrids_[kFirnMelt].rows();
        rows.iceMelt = glacierGrids_[kIceMelt].rows();
        rows.ownMelt = ownMelt_.rows();
    }
    if (glacierRadiation_) rows.radiation = glacierRadiation_->rows();
    if (debris_) rows.debris = debris_->rows();
    if (glacierCodes_) {
        rows.firn = firnPlane_.rows();
        rows.firnLayers = firnStack_.data();
        rows.balance = massBalanceGrids_[kMassBalance].rows();
    }
    if (snowEvaporation_) rows.evaporation = snowEvaporation_->rows();
    return rows;
}

// A cell is computed from its own values alone, which lets the rows run in any order. Within a
// cell the order is fixed: the step of the cover, then age and albedo from its result, then the
// total grid, and last the permafrost.
void schneemodellklasse::RunCellLoop() {
    const CellLoopConstants k = MakeCellLoopConstants();
    const CellLoopRows rows = BindCellLoopRows();
    const ActiveRowRange* ranges = activeRowRanges;
    const int gridRowCount = gridRows;
    double* const* total = rows.cover[kTotal];
    double* const* outflow = rows.cover[kOutflow];
    double* const* meltOnly = rows.cover[kMeltOnly];

    // An exception must not leave an OpenMP loop, which would end the program. Guard catches it
    // per row, and ThrowIfAny passes it on once the threads have joined.
    ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRowCount; ++r) {
        failure.Guard([&] {
            for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) {
                if (rows.zone[r][c] == k.nodata || (rows.regions && rows.regions[r][c] != k.instance)) continue;
                outflow[r][c] = 0;
                meltOnly[r][c] = 0;
                const double P = rows.precipitation[r][c];
                const double T = rows.temperature[r][c];
                // A fraction above 0 sends the whole cell through the glacier step; there is no
                // mixture of both paths within a cell.
                const double S = k.glaciers && rows.glacierCode[r][c] > 0
                                     ? GlacierCellStep(r, c, P, T, rows, k)
                                     : SnowPath(r, c, k.twoParts, k.night, k.daytime);
                UpdateDaysAgeAndAlbedo(r, c, S, T, P, rows, k);
                // Written only after the glacier step has read the old value as the previous
                // storage.
                total[r][c] = S;
                if (k.permafrost) UpdatePermafrostCell(r, c, S, rows, k);
            }
        });
    }
    failure.ThrowIfAny();
}

// The test against maxZoneCode + 1 fits the truncation below it: with a highest code of 7, the
// value 7.5 still becomes 7, while 8 is refused. It also keeps the index within the map.
int schneemodellklasse::ZoneIndex(double code) const {
    const int* map = settings.zoneIndexOfCode;
    // A code outside the map belongs to no zone.
    return map && code >= 0 && code < settings.maxZoneCode + 1 ? map[static_cast<int>(code)] : -1;
}

// Prepares the zone, subbasin and glacier share of the cells in one row, so that the passes of
// AddToStatistics need not look them up again. Two marks are kept apart: -1 is a cell without a
// zone, kNotThisInstance a cell that is left out altogether. Rows write to separate parts of the
// arrays and can run side by side.
void schneemodellklasse::FillStatisticRow(int r, bool glacier) {
    const double nodata = nodataValue;
    const double instance = instanceNumber;
    const double* zone = (*zoneGrid)[r];
    const double* regions = mpiRegionsGrid ? (*mpiRegionsGrid)[r] : nullptr;
    const int first = activeRowRanges[r].firstCol;
    const int last = activeRowRanges[r].lastCol;
    // Offset of column 0 of the row, so that the column number can be added as it is.
    const std::size_t row = StatisticCellAt(r, 0);
    int* zones = statisticZones_.data() + row;
    for (int c = first; c <= last; ++c) {
        zones[c] = zone[c] == nodata || (regions && regions[c] != instance) ? kNotThisInstance : ZoneIndex(zone[c]);
    }
    if (!glacier) return;
    const double* soil = (*soilZoneGrid_)[r];
    const double* share = (*glacierGrid_)[r];
    int* subbasins = statisticSubbasins_.data() + row;
    double* shares = statisticShares_.data() + row;
    for (int c = first; c <= last; ++c) {
        const bool computed = zone[c] != nodataValue && !(regions && regions[c] != instanceNumber);
        subbasins[c] = computed ? SoilZoneIndex(soil[c]) : kNotThisInstance;
        // Brings the glacier grid to a share of the cell: the static codes 1 and 2 both become 1,
        // a nodata value below 0 becomes 0 and a fraction stays as it is.
        shares[c] = computed ? std::clamp(share[c], 0.0, 1.0) : 0;
    }
}

// Turns the statistics that are on into numbered passes and runs them in parallel. A statistic
// belongs to one pass only, so its sums need no locking. The passes read the grids, which do not
// change until they are finished.
void schneemodellklasse::AddToStatistics() {
    // The grid each statistic takes its values from; the storage is the cover after the step.
    const std::array<const Grid*, kSnowStatisticCount> sources{&grids_[kOutflow],  &grids_[kMeltOnly],
                                                               &grids_[kTotal],    &grids_[kSnowDays],
                                                               &grids_[kSnowAge],  &grids_[kSnowfall],
                                                               &grids_[kRainfall], albedo_};
    std::array<zonalstatistic*, kSnowStatisticCount + 1> statistics{};
    std::array<const Grid*, kSnowStatisticCount + 1> values{};
    int count = 0;
    for (int i = 0; i < kSnowStatisticCount; ++i) {
        zonalstatistic* statistic = statistics_[static_cast<std::size_t>(i)].statistic.get();
        // Statistics that are off get no pass, so `count` and the numbers of the passes behind it
        // can differ between runs.
        if (!statistic->IsOn()) continue;
        statistics[static_cast<std::size_t>(count)] = statistic;
        values[static_cast<std::size_t>(count++)] = sources[static_cast<std::size_t>(i)];
    }
    if (thawStatistic_.statistic && thawStatistic_.statistic->IsOn()) {
        statistics[static_cast<std::size_t>(count)] = thawStatistic_.statistic.get();
        values[static_cast<std::size_t>(count++)] = thawDepth_;
    }
    std::vector<int> tracers;
    for (int n = 1; n <= tracerCount; ++n) {
        const zonalstatistic* statistic = tracerLinks[static_cast<std::size_t>(n)].statistic.get();
        if (statistic && statistic->IsOn()) tracers.push_back(n);
    }
    const bool glacier = glacierGrid_ != nullptr;
    const int glacierPasses = glacier ? kGlacierPassCount : 0;
    // A glacier pass whose statistic is off adds nothing; the melt sums always fill.
    std::array<bool, kGlacierPassCount> glacierPassOn{};
    if (glacier) {
        const auto on = [](const StatisticSlot& slot) { return slot.statistic && slot.statistic->IsOn(); };
        const bool dynamic = glacierCodes_ != nullptr;
        // The order is that of the pass numbers in AddToGlacierStatistics. The last entry stays
        // true because the melt sums feed the runoff even if no statistic is written.
        glacierPassOn = {on(glacierStatistics_[kIceStatistic]),
                         on(glacierStatistics_[kFirnStatistic]),
                         on(glacierStatistics_[kSnowOnGlacierStatistic]),
                         on(ownMeltStatistic_),
                         dynamic && on(glacierStatistics_[kFirnWaterStatistic]),
                         dynamic && on(glacierStatistics_[kMassBalanceStatistic]),
                         dynamic && on(glacierStatistics_[kMassBalancePartStatistic]),
                         true};
    }
    // The cells' zones (and glacier fields) once, in parallel over rows.
    const std::size_t size = StatisticCellAt(gridRows + 1, 0);
    // The arrays are kept between steps and made anew only if the size differs, which is normally
    // the case in the first step alone.
    if (statisticZones_.size() != size) {
        try {
            statisticZones_.assign(size, kNotThisInstance);
            statisticSubbasins_.assign(glacier ? size : 0, kNotThisInstance);
            // Allocated without glaciers too, filled with 0, since the tracer passes read the
            // shares in any case.
            statisticShares_.assign(size, 0.0);
        } catch (const std::bad_alloc&) {
            ReportAllocationError(1);
        }
    }
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) FillStatisticRow(r, glacier);
    // One pass per statistic over all rows, side by side: every statistic
    // sums its cells in the same order as cell by cell.
    RunPassesInParallel(count + glacierPasses + static_cast<int>(tracers.size()), [&](int pass) {
        const bool plain = pass < count;
        const bool ofGlacier = !plain && pass < count + glacierPasses;
        if (ofGlacier && !glacierPassOn[static_cast<std::size_t>(pass - count)]) return;
        for (int r = 1; r <= gridRows; ++r) {
            const int first = activeRowRanges[r].firstCol;
            const int last = activeRowRanges[r].lastCol;
            const std::size_t row = StatisticCellAt(r, 0);
            const StatisticRow cells{statisticZones_.data() + row,
                                     glacier ? statisticSubbasins_.data() + row : nullptr,
                                     statisticShares_.data() + row};
            const int* zones = cells.zones;
            if (plain) {
                zonalstatistic& statistic = *statistics[static_cast<std::size_t>(pass)];
                const double* value = (*values[static_cast<std::size_t>(pass)])[r];
                for (int c = first; c <= last; ++c) {
                    // A cell with zone index -1 is still handed over; only cells outside this
                    // instance are skipped.
                    if (zones[c] != kNotThisInstance) statistic.AddValue(r, c, zones[c], value[c], 1);
                }
            } else if (ofGlacier) {
                AddToGlacierStatistics(r, pass - count, cells);
            } else {
                // `tracers` lists the numbers of the tracers that are on, so the position in the
                // list is turned back into a tracer number here.
                const auto i = static_cast<std::size_t>(tracers[static_cast<std::size_t>(pass - count - glacierPasses)]);
                zonalstatistic* statistic = tracerLinks[i].statistic.get();
                const double* stored = tracerLinks[i].storageGrid[r];
                const double* storage = grids_[kTotal][r];
                const double* shares = cells.shares;
                // Concentrations are averaged by snow water equivalent, amounts by cell.
                const bool byStorage = tracerTable[i].evaporating == 1;
                for (int c = first; c <= last; ++c) {
                    // Glacier cells keep no tracers.
                    if (zones[c] == kNotThisInstance || shares[c] > 0) continue;
                    // The weight for an evaporating tracer is the total storage after the step, so
                    // a cell without snow does not pull the mean concentration down.
                    statistic->AddValue(r, c, zones[c], stored[c], byStorage ? storage[c] : 1);
                }
            }
        }
    });
}

// Adds one row to the statistic behind one glacier pass: 0 to 3 are the melts, 4 to 6 firn water
// and mass balance, 7 the sums for the linear storages. The numbers are tied to the order of
// glacierPassOn in AddToStatistics, which also ensures that a pass with a missing statistic does
// not get here.
void schneemodellklasse::AddToGlacierStatistics(int r, int pass, const StatisticRow& cells) {
    const double* relArea = relCellAreaGrid && *relCellAreaGrid ? (*relCellAreaGrid)[r] : nullptr;
    const int* subbasins = cells.subbasins;
    const double* shares = cells.shares;
    const int first = activeRowRanges[r].firstCol;
    const int last = activeRowRanges[r].lastCol;
    const bool dynamic = glacierCodes_ != nullptr;
    // A share of the cell's value and the rest of the cell at 0.
    const auto addShare = [&](zonalstatistic& statistic, int c, int j, double value, double a) {
        // Adding the bare part with 0 makes the result a mean over the whole subbasin. 10 mm on a
        // share of 0.3 count as 3 mm for the cell. Leaving it out would give the mean over the
        // glacier instead.
        if (a > 0) {
            statistic.AddValue(r, c, j, value, a);
            statistic.AddValue(r, c, j, 0, 1 - a);
        } else {
            statistic.AddValue(r, c, j, 0, 1);
        }
    };
    if (pass < 4) {
        // The two arrays belong together by position and follow the pass numbers 0 to 3.
        const std::array<const Grid*, 4> melts{&glacierGrids_[kIceMelt], &glacierGrids_[kFirnMelt], &grids_[kOutflow],
                                               &ownMelt_};
        const std::array<zonalstatistic*, 4> statistics{glacierStatistics_[kIceStatistic].statistic.get(),
                                                        glacierStatistics_[kFirnStatistic].statistic.get(),
                                                        glacierStatistics_[kSnowOnGlacierStatistic].statistic.get(),
                                                        ownMeltStatistic_.statistic.get()};
        const double* melt = (*melts[static_cast<std::size_t>(pass)])[r];
        zonalstatistic& statistic = *statistics[static_cast<std::size_t>(pass)];
        for (int c = first; c <= last; ++c) {
            if (subbasins[c] != kNotThisInstance) addShare(statistic, c, subbasins[c], melt[c], shares[c]);
        }
    } else if (pass < 7) {
        if (!dynamic) return;
        const double* firnWater = firnPlane_[r];
        const double* balance = massBalanceGrids_[kMassBalance][r];
        zonalstatistic& statistic = *glacierStatistics_[pass == 4   ? kFirnWaterStatistic
                                                        : pass == 5 ? kMassBalanceStatistic
                                                                    : kMassBalancePartStatistic]
                                         .statistic;
        // Passes 4 and 5 spread the value over the whole cell, while pass 6 adds only the
        // glacierized share. A balance of 10 mm on a share of 0.3 thus enters as 3 mm in pass 5
        // and as 10 mm of glacier area in pass 6.
        for (int c = first; c <= last; ++c) {
            const int j = subbasins[c];
            if (j == kNotThisInstance) continue;
            if (pass == 4) addShare(statistic, c, j, firnWater[c], shares[c]);
            else if (pass == 5) addShare(statistic, c, j, balance[c], shares[c]);
            else if (shares[c] > 0) statistic.AddValue(r, c, j, balance[c], shares[c]);
        }
    } else {
        const double* ice = glacierGrids_[kIceMelt][r];
        const double* firn = glacierGrids_[kFirnMelt][r];
        const double* snowOutflow = grids_[kOutflow][r];
        for (int c = first; c <= last; ++c) {
            const int j = subbasins[c];
            // Drops cells of other instances and also cells without a subbasin, because j is used
            // as an index here.
            if (j < 0) continue;
            const double a = shares[c];
            const std::array<double, 3> melt{ice[c], firn[c], snowOutflow[c]};
            // The same sums as the statistics gather, also while their output is off.
            const double cellWeight = relArea && relArea[c] > nodataValue ? relArea[c] : 1;
            for (std::size_t k = 0; k < 3; ++k) {
                ZoneRecord& sum = meltSums_[static_cast<std::size_t>(j)][k];
                const auto add = [&](double value, double weight) {
                    // The record's fields are used as areaSum for the weight, areaSum2 for the
                    // weight times the relative cell area, and cellCount for the value sum with
                    // that second weight. RunLinearStorages gets the mean as cellCount / areaSum2.
                    // Several rows add to the same sums, which works because one pass handles all
                    // rows in turn.
                    sum.areaSum += weight;
                    sum.areaSum2 += cellWeight * weight;
                    sum.cellCount += value * cellWeight * weight;
                };
                if (a > 0) {
                    add(melt[k], a);
                    add(0, 1 - a);
                } else {
                    add(0, 1);
                }
            }
        }
    }
}

// Advances the three storages of each subbasin by one step and writes the result into the total
// runoff and directly into the records of two statistics. It needs the melt sums of this step and
// changes the storages, so it must run exactly once per step.
void schneemodellklasse::RunLinearStorages() {
    ZoneRecord* totals = glacierStatistics_[kGlacierTotalStatistic].zones.data();
    ZoneRecord* held = glacierStorageStatistic_.statistic ? glacierStorageStatistic_.zones.data() : nullptr;
    const bool runoffRow = totalRunoff_ && totalRunoff_->HasWaterRow();
    for (int j = 1; j <= soilZoneCount_; ++j) {
        const auto i = static_cast<std::size_t>(j);
        const std::array<ZoneRecord, 3>& sums = meltSums_[i];
        runoffWritten_[i] = 0;
        // All three sums get the same weights, so those of the ice stand for the others.
        const double W = sums[kIceSum].areaSum;
        const double A = sums[kIceSum].areaSum2;
        double R = 0;
        if (subbasinRecords_[i].hasGlacier != 0) {
            // Mean melt in mm over the whole subbasin, with 0 for a subbasin that has no cell
            // here.
            const auto mean = [](const ZoneRecord& sum) { return sum.areaSum2 > 0 ? sum.cellCount / sum.areaSum2 : 0; };
            const GlacierSubbasinRecord& record = subbasinRecords_[i];
            const double cells = record.glacierizedCells + record.unglacierizedCells;
            const double a = cells > 0 ? record.glacierizedCells / cells : 0;
            // The mean over the subbasin is divided by the glacier share inside. With a storage
            // constant of 10 steps, exp(-0.1) = 0.905 of the old outflow remains; an outflow of 2
            // mm with a melt of 1 mm on a share of 0.25 becomes 0.905 * 2 + 0.095 * 4 = 2.19 mm
            // per glacier area. A share of 0 empties the storages.
            const double stored = snow::StepLinearStorages(glacier_, a, mean(sums[kIceSum]), mean(sums[kFirnSum]),
                                                           mean(sums[kSnowSum]), storages_[i]);
            // No cell of the subbasin in this instance: no area to scale by.
            R = stored * a * (A > 0 ? W / A : 1);
            // The array may be missing, lack a water row or be shorter than the number of
            // subbasins. The flag is set only when a value was really written, so its readers know
            // which entries come from the glaciers.
            if (runoffRow && i < (*totalRunoff_)[0].size()) {
                (*totalRunoff_)[0][i] = R;
                runoffWritten_[i] = 1;
            }
        }
        runoff_[i] = R;
        // Filled like the melt sums, as value times area beside the areas, so that the quotient is
        // R again. Subbasins without a glacier are written as well, with 0, to replace the records
        // of the step before.
        totals[j].cellCount = R * A;
        totals[j].areaSum = W;
        totals[j].areaSum2 = A;
        if (held) {
            const double content = subbasinRecords_[i].hasGlacier != 0 ? HeldInStorages(i) * (A > 0 ? W / A : 1) : 0;
            held[j].cellCount = content * A;
            held[j].areaSum = W;
            held[j].areaSum2 = A;
        }
    }
}

// The water still in the storages, in mm over the subbasin. A storage constant of 10 steps and an
// outflow of 2 mm mean 2 * 0.905 / 0.095 = 19 mm per glacier area, and with a share of 0.25 about
// 4.8 mm over the subbasin.
double schneemodellklasse::HeldInStorages(std::size_t j) const {
    const GlacierSubbasinRecord& record = subbasinRecords_[j];
    const double cells = record.glacierizedCells + record.unglacierizedCells;
    const double a = cells > 0 ? record.glacierizedCells / cells : 0;
    return snow::LinearStorageContent(glacier_, storages_[j]) * a;
}

// Includes the statistic of the storage contents, which ForEachStatistic leaves out. Nothing is
// reset, so the sums of a running step are not affected.
void schneemodellklasse::FlushBuffers() {
    if (IsEnabled() == 0) return;
    for (StatisticSlot& slot : statistics_) {
        if (slot.statistic) slot.statistic->FlushBuffer();
    }
    for (const GlacierStatistic g : {kFirnStatistic, kIceStatistic, kGlacierTotalStatistic, kSnowOnGlacierStatistic,
                                     kFirnWaterStatistic, kMassBalanceStatistic, kMassBalancePartStatistic}) {
        if (glacierStatistics_[g].statistic) glacierStatistics_[g].statistic->FlushBuffer();
    }
    if (thawStatistic_.statistic) thawStatistic_.statistic->FlushBuffer();
    if (glacierStorageStatistic_.statistic) glacierStorageStatistic_.statistic->FlushBuffer();
    if (ownMeltStatistic_.statistic) ownMeltStatistic_.statistic->FlushBuffer();
    for (std::size_t i = 1; i < tracerLinks.size(); ++i) {
        if (tracerLinks[i].statistic) tracerLinks[i].statistic->FlushBuffer();
    }
}

// Releases in an order that keeps dependent parts alive: the state file is written while the
// storages still exist, the statistics are finished before they are destroyed, and the base class
// comes last. A second call returns at once.
void schneemodellklasse::ReleaseModule() {
    if (IsEnabled() == 0 || released_) return;
    released_ = true;
    // Appends, so that the sections other modules have put into the same file remain.
    if (initialised != 0) WriteStorageFile(true);
    ForEachStatistic([](zonalstatistic& s) { s.Finish(); });
    for (StatisticSlot& slot : statistics_) {
        // The statistic holds a span over the zones, so it has to go before they are cleared. The
        // same order is kept for the slots below.
        slot.statistic.reset();
        slot.zones.clear();
    }
    for (StatisticSlot& slot : glacierStatistics_) {
        slot.statistic.reset();
        slot.zones.clear();
    }
    thawStatistic_.statistic.reset();
    thawStatistic_.zones.clear();
    if (glacierStorageStatistic_.statistic) glacierStorageStatistic_.statistic->Finish();
    glacierStorageStatistic_.statistic.reset();
    glacierStorageStatistic_.zones.clear();
    ownMeltStatistic_.statistic.reset();
    ownMeltStatistic_.zones.clear();
    FreeMatrix(ownMelt_, 1, gridRows, 1, gridColumns);
    for (Grid& grid : grids_) FreeMatrix(grid, 1, gridRows, 1, gridColumns);
    for (Grid& grid : glacierGrids_) FreeMatrix(grid, 1, gridRows, 1, gridColumns);
    for (Grid& grid : massBalanceGrids_) FreeMatrix(grid, 1, gridRows, 1, gridColumns);
    FreeMatrix(firnPlane_, 1, gridRows, 1, gridColumns);
    Free3DMatrix(firnStack_, 1, gridRows);
    glaciers_.Clear();
    FreeMatrix(madeSnowFreeDays_.grid, 1, gridRows, 1, gridColumns);
    FreeMatrix(madeSnowCoverDays_.grid, 1, gridRows, 1, gridColumns);
    // The indices are needed up to this point; the entries of grids made for the permafrost days
    // are given back here too, those borrowed from other modules are not.
    ReleaseGridEntries();
    landUseGrids_.clear();
    soilZones_.clear();
    soilZoneIndexOfCode_.clear();
    subbasinRecords_.clear();
    storages_.clear();
    runoff_.clear();
    runoffWritten_.clear();
    meltSums_.clear();
    storageFileName_.clear();
    storageNameKept_ = false;
    modelobject::ReleaseModule();
}
