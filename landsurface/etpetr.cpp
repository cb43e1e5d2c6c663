/*
 * Computes potential and real evapotranspiration, interception demand and snow evaporation for the
 * cells of a grid, by the combination equation for several vegetation layers or by one of three
 * simpler methods for one layer. Construction reads the control section, notes which input grids
 * exist, binds them and registers the output grids. In each step
 * ComputePotentialEvapotranspiration fills the potentials, ComputeSnowEvaporation lowers them by
 * what the snow supplies, and the real evapotranspiration is formed from the remainder. These
 * stages share the vector layers, where index 0 is the total and 1..layerCount are the layers, and
 * rows and columns count from 1.
 */
#include "landsurface/etpetr.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <omp.h>
#include <span>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/parallel_passes.h"
#include "framework/parallel_failure.h"
#include "landsurface/etp_kernels.h"
#include "tables/multilayer_landuse.h"

namespace {

constexpr const char* kModelRule =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kRuleEnd = "\n\n-----------------------------------------------------------------------\n";
constexpr const char* kLakeRule = "\n=======================================\n";

// Sun heights whose cosine of the zenith angle is at most this take the low-sun branch.
constexpr double kLowSunCosine = 0.017;
// Parts of a step shorter than this share are not computed.
constexpr double kShortestPart = 0.01;

// A layer exists at a cell where its land-use grid holds a value above nodata.
bool HasLayer(const Grid& landuse, int row, int column, double nodata) { return landuse[row][column] > nodata; }

// The text becomes part of the statistic titles. Any code other than 1, 2 or 3 gets the HAUDE
// text.
std::string MethodSuffix(int method) {
    switch (method) {
        case 1: return "(Penman/Monteith)_";
        case 2: return "(HAMON)_";
        case 3: return "(WENDLING)_";
        default: return "(HAUDE)_";
    }
}

}  // namespace

verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog& diagnosticsLog, const GlobalSettings& given)
    : teilmodellklasse(diagnosticsLog, given, 1, true) {
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseOutputs(); });
}

// The order matters: ReadSection sets the method that BuildInputMask tests, BindInputs follows the
// mask, and CreateOutputs needs the names from the section and the layer count.
void verdunstungsmodellklasse::Construct() {
    *log << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    const MultilayerLandUseRecord* multilayer = settings.multilayerLandUseTable;
    // Record 0 of the table carries the highest record position in its code, and record 1 decides
    // the number of layers for the whole grid. Without a table, or with an empty one, the model
    // has a single layer.
    layerCount = multilayer && multilayer[0].code >= 1 ? std::max(1, multilayer[1].layerCount) : 1;
    ReadSection();
    BuildInputMask();
    BindInputs();
    CreateOutputs();

    // The step is in minutes, so the constant becomes an energy per m² and K⁴ over the whole step:
    // 1440 minutes give 24 * 5.67e-8 = 1.3608e-6 Wh. LongwaveLoss scales it to the part of the
    // step.
    stefanBoltzmannStep = timeStep / 60 * 5.67e-8;
    // A step of h hours has at most ceil(h) daylight sub-intervals.
    SunStepCosines.assign(static_cast<std::size_t>(std::ceil(timeStep / 60)) + 2, 0.0);
}

// --- Section ---

void verdunstungsmodellklasse::ReadSection() {
    // The reads follow the order of the entries in the control file. Moving, adding or dropping
    // one shifts the values that all later reads receive.
    std::FILE* file = controlFile.get();
    ReadValue(file, method, "Methode fuer ", workLine);
    // The simple methods deliver one value per cell, which StoreSingleLayer writes to the total
    // and to layer 1 only. Further layers would never be filled, so the combination is refused
    // here.
    if (method > 1 && layerCount > 1) {
        *log << kModelRule
             << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                "Vegetation. Actual parameters: method: "
             << method << ", number of layers: " << layerCount << kRuleEnd << "[end-entry]";
        throw 44;
    }
    if (method > 1 && timeStep < 1440) {
        *log << kModelRule
             << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor daily time steps "
                "or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
             << method << ", timestep: " << timeStep << " minutes" << kRuleEnd << "[end-entry]";
        throw 44;
    }
    // Both monthly tables and the coast factor are read whatever the method is, so the section
    // must hold them even for Penman/Monteith.
    ReadTwelve(PEC, false);
    ReadTwelve(fh, true);
    ReadValue(file, fk, "fk - Coastfactor (WENDLING) for", workLine);

    ReadOutputNames(etpNames, "Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for ");
    ReadOutputNames(etrNames, "Name of the ETR-Grids for ", "Writegrid ETR for    ", "Name of the ETR-stat.file for ");
    ReadOutputNames(potentialEvaporationNames, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
                    "Name of the evaporation_potential-stat.files for ");
    ReadOutputNames(realEvaporationNames, "Name of the evaporation_real grid for ",
                    "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
    ReadOutputNames(snowEvaporationNames, "Name of the snow evaporation grid for ",
                    "Writegrid snow evaporation for    ", "Name of the evaporation_real-stat.files for ");
    ReadOutputNames(eipNames, "Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for ");
    // The corrected radiation has no grid name or write code in the section. It gets a fixed name
    // here, and CreateOutputs registers it with write code 0.
    ReadTwoValues(file, correctedRadiationNames.statisticName, correctedRadiationNames.statisticCode,
                  "Name of the RGEX-stat.file for ", workLine);
    correctedRadiationNames.gridName = "correctedradiation";

    // CG turns sunshine duration into relative radiation and CS turns relative radiation into
    // sunshine duration. Which of them RadiationOfCell uses depends on the input that is given.
    ReadNumbers(CG, 4, 0, "CG[0] to CG[3] for ");
    CheckRadiationCoefficients();
    ReadNumbers(CS, 4, 0, "CS[0] to CS[3] for ");
    // The threshold is found once here and then used for every cell whose sunshine is derived from
    // radiation. Either failure code ends the construction, so the cell loop can rely on a value
    // in 0..1.
    const etp::ThresholdSearch search = etp::RelativeRadiationThreshold(CS, RelativeRadiationThreshold);
    if (search == etp::ThresholdSearch::NoLinearTerm) {
        *log << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a "
                "linear relationship\nbetween radiation and sunshine duration\nCS[0]="
             << CS[0] << ", CS[1]=" << CS[1] << ", CS[2]=" << CS[2] << ", CS[3]=" << CS[3] << "\n\n" << "[end-entry]";
        throw 10;
    }
    if (search == etp::ThresholdSearch::NoRoot) {
        *log << "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients for "
                "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\nCS[0]="
             << CS[0] << ", CS[1]=" << CS[1] << ", CS[2]=" << CS[2] << ", CS[3]=" << CS[3]
             << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                "----------------------------------------------------------------"
             << "[end-entry]";
        throw 10;
    }
    // ReadNumbers works on arrays, so the two single values pass through a local one. The same
    // holds for the height scale below.
    std::array<double, 2> transmissivity{};
    ReadNumbers(transmissivity, 2, 0, "TransmissivityMean and TransmissivityAmplitude for ");
    TransmissivityMean = transmissivity[0];
    TransmissivityAmplitude = transmissivity[1];
    std::array<double, 1> heightScale{};
    ReadNumbers(heightScale, 1, 0, "AmplitudeHeightScale for ");
    AmplitudeHeightScale = heightScale[0];
    ReadNumbers(TemperatureAmplitude, 12, 1, "12 monthly TemperatureAmplitude values for ");
    // December is copied before January and January behind December. The interpolation between
    // months can then use m - 1 and m + 1 for every m in 1..12 without wrapping the index.
    TemperatureAmplitude[0] = TemperatureAmplitude[12];
    TemperatureAmplitude[13] = TemperatureAmplitude[1];

    if (!control_file::ScanValue(file, amplitude_fraction_day) ||
        !control_file::ScanValue(file, AnnualAmplitudeVariability)) {
        *log << "FATAL: error reading fraction for temperature amplitude for day/night\n"
             << "or the annual variability\n" << "[end-entry]";
        throw 10;
    }
    control_file::ReadLinePiece(file, workLine);
    if (amplitude_fraction_day < 0 || amplitude_fraction_day > 1) {
        *log << "FATAL: \n---------------------------- error in control file --------------------\n\nThe splitting "
                "of the temperature amplitude between day and night\nhas to be done in a way that the fraction for "
                "the bright day is between 0..1\nread: amplitude_fraction_day: "
             << amplitude_fraction_day << kRuleEnd << "[end-entry]";
        throw 10;
    }
    // The two shares add up to 1: a day share of 0.7 leaves 0.3 for the night.
    amplitude_fraction_night = 1 - amplitude_fraction_day;

    // The handle leaves its owner before fclose, so it is closed once only. No read from the
    // control file can follow.
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);
}

void verdunstungsmodellklasse::ReadTwelve(std::array<double, 14>& table, bool haude) {
    // Read as plain numbers: the line end is not skipped.
    for (std::size_t month = 1; month <= 12; ++month) {
        // A value that cannot be read ends the construction; the table is never used partly
        // filled.
        if (control_file::ScanValue(controlFile.get(), table[month])) continue;
        *log << kModelRule << "there have to be 12 (monthly) values for the " << (haude ? "fh" : "PEC")
             << "-parameter for \n" << (haude ? "HAUDE" : "HAMON") << "-evaporation in the control file." << kRuleEnd
             << "[end-entry]";
        throw 45;
    }
    // The border months serve the interpolation of PEC. The Haude factors are looked up by month
    // 1..12 and do not need them.
    table[0] = table[12];
    table[13] = table[1];
}

// Each output family takes three entries in a fixed order: the grid name, its write code, then the
// statistic name together with its code.
void verdunstungsmodellklasse::ReadOutputNames(OutputNames& names, const char* gridKey, const char* codeKey,
                                               const char* statisticKey) {
    std::FILE* file = controlFile.get();
    ReadValue(file, names.gridName, gridKey, workLine);
    ReadValue(file, names.writeCode, codeKey, workLine);
    ReadTwoValues(file, names.statisticName, names.statisticCode, statisticKey, workLine);
}

// Fills values[first] to values[first + count - 1] and then consumes the rest of the line, so the
// next read starts on a new one. The caller must keep first + count within N: the temperature
// amplitudes use first 1 and count 12 in an array of 14.
template <std::size_t N>
void verdunstungsmodellklasse::ReadNumbers(std::array<double, N>& values, std::size_t count, std::size_t first,
                                           const char* key) {
    for (std::size_t i = first; i < first + count; ++i) {
        if (!control_file::ScanValue(controlFile.get(), values[i])) ReportMissingKey(key, moduleName);
    }
    control_file::ReadLinePiece(controlFile.get(), workLine);
}

void verdunstungsmodellklasse::CheckRadiationCoefficients() {
    if (CG[0] < 0.05) {
        *log << "FATAL: fraction of diffuse radiation is too small: " << CG[0] << " (should be 0.05 ... 0.5)\n"
             << "[end-entry]";
        throw 10;
    }
    if (CG[0] > 0.5) {
        *log << "FATAL: fraction of diffuse radiation is too large: " << CG[0] << " (should be 0.05 ... 0.5)\n"
             << "[end-entry]";
        throw 10;
    }
    // The sum is the value of the cubic at a sunshine duration of 1, so full sunshine has to yield
    // the whole clear-sky radiation. For example 0.23 + 1.77 - 2.28 + 1.28 = 1; a deviation of up
    // to 0.01 is accepted.
    const double sum = CG[0] + CG[1] + CG[2] + CG[3];
    if (std::fabs(sum - 1) > 0.01) {
        *log << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
                "ergeben\n"
             << " derzeitige Summe: " << CG[0] << " + " << CG[1] << " + " << CG[2] << " + " << CG[3] << " = " << sum
             << "[end-entry]";
        throw 10;
    }
}

// --- Inputs ---

void verdunstungsmodellklasse::BuildInputMask() {
    // FindGrid returns 0 for a name that is not in the table, so a bit stands for a grid that
    // exists now. The providers of the grids must have registered them before this module is
    // constructed.
    const auto bit = [&](const char* name, int value) {
        if (FindGrid(name) != 0) InputMask |= value;
    };
    if (method == PenmanMonteith) {
        bit("air_pressure", kAirPressureBit);
        bit("landuse0", kLanduseZeroBit);
        bit("wind_speed", kWindBit);
        bit("air_humidity", kHumidityBit);
        bit("vapor_pressure", kVapourPressureBit);
    }
    if (method == Haude) {
        bit("air_humidity_14", kHumidityBit);
        bit("vapor_pressure_14", kVapourPressureBit);
    }
    if (method == PenmanMonteith || method == Wendling) {
        // Net radiation takes precedence over global radiation. Both share one bit, so code that
        // reads the radiation grid has to look at NetRadiationGiven to know which of the two it
        // holds.
        NetRadiationGiven = FindGrid("net_radiation") != 0 ? 1 : 0;
        bit(NetRadiationGiven ? "net_radiation" : "global_radiation", kRadiationBit);
        bit("sunshine_duration", kSunshineBit);
    }
    // Only Penman/Monteith and Wendling can fail here, since the other two methods use neither
    // sunshine nor radiation.
    if (!(InputMask & (kSunshineBit | kRadiationBit)) && method != Hamon && method != Haude) {
        *log << "FATAL: --------------------------- ERROR ----------------------------------------\n"
             << "Evapotranspiration requires at least one of the following entities\n"
             << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
             << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
             << "-------------------------------------------------------------------\n" << "[end-entry]";
        throw 46;
    }
    if (!(InputMask & (kVapourPressureBit | kHumidityBit)) && (method == PenmanMonteith || method == Haude)) {
        *log << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
             << "Evapotranspiration requires at least one of the following entities\n"
             << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
             << "-------------------------------------------------------------------\n" << "[end-entry]";
        throw 46;
    }
    // An absent temperature grid only leaves the bit unset. BindInputs then asks for the grid by
    // name as a required one.
    const bool fourteen = method == Haude && (InputMask & (kVapourPressureBit | kHumidityBit));
    if (fourteen ? FindGrid("temperature_14") != 0
                 : FindGrid("corr_temperature") != 0 || FindGrid("temperature") != 0) {
        InputMask |= kTemperatureBit;
    }
}

void verdunstungsmodellklasse::BindInputs() {
    MemoryGridTable& table = *memoryGridTable;
    // Keeps the pointer from the table entry and not a copy of the values, so changes that other
    // modules make to a grid are seen in the next step. The grid behind the entry must outlive
    // this module's use of it.
    const auto required = [&](const std::string& name) { return table[FindRequiredGrid(name)].data; };
    const bool pm = method == PenmanMonteith;

    if (method == Haude) {
        temperatureGrid = required("temperature_14");
    } else {
        const int corrected = FindGrid("corr_temperature");
        temperatureGrid = corrected != 0 ? table[corrected].data : required("temperature");
    }
    // A separate night grid exists only for Penman/Monteith with steps longer than 12 hours.
    // CellStep shifts day and night temperatures under the same condition, so the two shifts never
    // hit one shared grid. Keep both conditions alike.
    nightTemperatureGrid = pm && timeStep > 720 ? required("temperature_night") : temperatureGrid;
    elevationGrid = required("[elevation_model]");
    if (layerCount > 1) multilayerLanduseGrid = required("landuse");

    // Index 0 stays empty so that the layer number can serve as the index, as it does in the
    // output vector.
    layerInputs.assign(static_cast<std::size_t>(layerCount) + 1, LayerInputs{});
    for (int l = 1; l <= layerCount; ++l) {
        LayerInputs& in = layerInputs[static_cast<std::size_t>(l)];
        const std::string n = std::to_string(l);
        in.landuse = required("landuse" + n);
        // The simple methods need only the land use, which tells the snow and real evaporation
        // passes whether the layer exists in a cell.
        if (!pm) continue;
        in.leafAreaIndex = required("leaf_area_index" + n);
        in.rootDepth = required("root_depth" + n);
        in.vegetationCover = required("vegetation_coverage_degree" + n);
        in.canopyResistance = required("SurfaceCanopyResistance" + n);
        in.interceptionResistance = required("SurfaceIntercepResistance" + n);
        in.roughness = required("RoughnessLength" + n);
    }
    if (pm) {
        windSpeedGrid = required("wind_speed");
        soilSurfaceResistanceGrid = required("SurfaceEvaporationResistance");
    }
    if (pm || method == Wendling) {
        albedoGrid = required("albedo");
        // With net radiation the same pointer holds values that already are a balance;
        // CanopyEnergy then leaves out the long-wave term.
        if (InputMask & kRadiationBit) {
            radiationGrid = required(NetRadiationGiven ? "net_radiation" : "global_radiation");
        }
        if (InputMask & kSunshineBit) sunshineGrid = required("sunshine_duration");
    }
    if (pm || method == Haude) {
        const std::string suffix = method == Haude ? "_14" : "";
        if (InputMask & kVapourPressureBit) vapourPressureGrid = required("vapor_pressure" + suffix);
        if (InputMask & kHumidityBit) humidityGrid = required("air_humidity" + suffix);
    }
    if (pm && (InputMask & kAirPressureBit)) airPressureGrid = required("air_pressure");
    // Glaciers are optional. The share grid is preferred to the ice and firn codes, and without
    // either one AccumulateRealEvapotranspiration treats each cell as free of ice.
    if (FindGrid("GlacierizedCells") != 0) glacierGrid = required("GlacierizedCells");
    else if (FindGrid("ice_firn") != 0) glacierGrid = required("ice_firn");
}

// --- Outputs ---

Grid verdunstungsmodellklasse::NewOutputGrid(double inside) {
    Grid grid = AllocateMatrix(1, gridRows, 1, gridColumns);
    const Grid& zone = *zoneGrid;
// A block of rows per thread: the first touch of the new grid in few page tables at once.
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= gridRows; ++r) {
        // Cells without a zone get nodata once here. The step code visits the active ranges and
        // leaves most of these grids alone at such cells, so the value set now is the one that
        // stays.
        for (int c = 1; c <= gridColumns; ++c) grid[r][c] = zone[r][c] == nodataValue ? nodataValue : inside;
    }
    return grid;
}

void verdunstungsmodellklasse::MakeStatistic(Statistic& target, const std::string& fileName, int code,
                                             const std::string& title, const std::string& moduleText,
                                             int precision) {
    MakeModuleStatistic(*this, target, fileName, code, precision, title, moduleText);
}

void verdunstungsmodellklasse::CheckNameLength(const std::string& name) {
    // A name of exactly kMaxNameLength characters still passes. The suffix makes derived names
    // longer than the name that was read, which is why they are checked on their own.
    if (name.size() <= kMaxNameLength) return;
    Fail("FATAL: error in control file " + ControlFileText() + ", section " + sectionName +
             ": the layer file name made from a layer-0 name is longer than 1200 characters: " + name.substr(0, 80) +
             "...",
         17);
}

void verdunstungsmodellklasse::CreateOutputs() {
    MemoryGridTable& table = *memoryGridTable;
    // The vector gets its final size before any grid is registered, because RegisterGrid is given
    // addresses of members of its elements. Resizing it while the entries exist would move those
    // members.
    layers.resize(static_cast<std::size_t>(layerCount) + 1);
    LayerOutputs& zero = layers[0];
    zero.etpGridName = etpNames.gridName;
    zero.etpStatisticName = etpNames.statisticName;
    zero.etrGridName = etrNames.gridName;
    zero.etrStatisticName = etrNames.statisticName;
    zero.eipGridName = eipNames.gridName;
    zero.eipStatisticName = eipNames.statisticName;

    for (int l = 0; l <= layerCount; ++l) {
        LayerOutputs& layer = layers[static_cast<std::size_t>(l)];
        const std::string n = std::to_string(l);

        struct LayerGrid {
            Grid* grid;
            const std::string* fileName;
            const char* internalName;
            int writeCode;
            Statistic* statistic;
            const std::string* statisticName;
            int statisticCode;
            std::string title;
            const char* fullText;  // each family reports a full table in its own words
            const char* fullTextEnd;
        };
        // The order fixes the meaning of layer.entries: 0 is potential transpiration, 1 real
        // transpiration and 2 potential interception. The step code updates outputs by these
        // numbers and ReleaseOutputs frees the grids in the same order.
        const LayerGrid family[] = {
            {&layer.potentialTranspiration, &layer.etpGridName, "pot_transpiration", etpNames.writeCode,
             &layer.etpStatistic, &layer.etpStatisticName, etpNames.statisticCode,
             "pot_transpiration" + n + MethodSuffix(method), "FATAL: no free grid left", ""},
            {&layer.realTranspiration, &layer.etrGridName, "real_transpiration", etrNames.writeCode,
             &layer.etrStatistic, &layer.etrStatisticName, etrNames.statisticCode,
             l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_" : "real_transpiration" + n,
             "FATAL: no free grid left of ", "!\n"},
            {&layer.potentialInterception, &layer.eipGridName, "potential_InterceptionEvap", eipNames.writeCode,
             &layer.eipStatistic, &layer.eipStatisticName, eipNames.statisticCode, "potential_InterceptionEvap" + n,
             "FATAL: no free ghrid left of ", "!\n"},
        };
        for (std::size_t g = 0; g < 3; ++g) {
            const LayerGrid& grid = family[g];
            // The free entry is looked up before the grid is allocated, so a full table stops the
            // construction without leaving an unregistered grid behind.
            const int entry = table.FirstFreeEntry();
            if (entry == MemoryGridTable::kFullIndex) {
                *log << grid.fullText << MemoryGridTable::kFullIndex << grid.fullTextEnd << "[end-entry]";
                throw 12;
            }
            *grid.grid = NewOutputGrid(0);
            // The layer number is appended to the internal name, so other modules find for example
            // "pot_transpiration0" for the total and "pot_transpiration1" for the first layer.
            RegisterGrid(entry, *grid.fileName, grid.grid, nullptr, 1, grid.internalName + n, grid.writeCode);
            layer.entries[g] = entry;
            MakeStatistic(*grid.statistic, *grid.statisticName, grid.statisticCode, grid.title, moduleName);
        }

        // The names of the next layer are made at the end of each pass, always from those of layer
        // 0 so that suffixes do not pile up: "etp.grd" gives "etp_Layer_1.grd" and then
        // "etp_Layer_2.grd". The last layer has no successor.
        if (l == layerCount) break;
        LayerOutputs& next = layers[static_cast<std::size_t>(l) + 1];
        next.etpGridName = etp::LayerFileName(zero.etpGridName, l + 1);
        next.etpStatisticName = etp::LayerFileName(zero.etpStatisticName, l + 1);
        next.etrGridName = etp::LayerFileName(zero.etrGridName, l + 1);
        next.etrStatisticName = etp::LayerFileName(zero.etrStatisticName, l + 1);
        next.eipGridName = etp::LayerFileName(zero.eipGridName, l + 1);
        next.eipStatisticName = etp::LayerFileName(zero.eipStatisticName, l + 1);
        for (const std::string* name : {&next.etpGridName, &next.etpStatisticName, &next.etrGridName,
                                        &next.etrStatisticName, &next.eipGridName, &next.eipStatisticName}) {
            CheckNameLength(*name);
        }
    }

    struct Single {
        Grid* grid;
        const std::string* fileName;
        const char* internalName;
        int writeCode;
        double inside;
    };
    const std::string ssdName = "SSDTemp";
    // The position in this list is the index in singleEntries: 0 potential, 1 real and 2 snow
    // evaporation, 3 corrected radiation, 4 sunshine. The step code and ReleaseOutputs depend on
    // it. SSDTemp starts at 0.5, so that night steps before the first daylight have a sunshine
    // duration to work with.
    const Single singles[] = {
        {&potentialEvaporation, &potentialEvaporationNames.gridName, "potential_evaporation",
         potentialEvaporationNames.writeCode, 0},
        {&realEvaporation, &realEvaporationNames.gridName, "real_evaporation", realEvaporationNames.writeCode, 0},
        {&snowEvaporation, &snowEvaporationNames.gridName, "snow_evaporation", snowEvaporationNames.writeCode, 0},
        {&correctedRadiation, &correctedRadiationNames.gridName, "AspectCorrectedGlobalRadiation", 0, 0},
        {&ssdTemp, &ssdName, "SSDTemp", 0, 0.5},
    };
    for (std::size_t g = 0; g < singleEntries.size(); ++g) {
        const Single& single = singles[g];
        const int entry = table.FirstFreeEntry();
        *single.grid = NewOutputGrid(single.inside);
        RegisterGrid(entry, *single.fileName, single.grid, nullptr, 1, single.internalName, single.writeCode);
        singleEntries[g] = entry;
    }
    MakeStatistic(potentialEvaporationStatistic, potentialEvaporationNames.statisticName,
                  potentialEvaporationNames.statisticCode, "potential_evaporation", "");
    MakeStatistic(realEvaporationStatistic, realEvaporationNames.statisticName, realEvaporationNames.statisticCode,
                  "real_evaporation", "");
    MakeStatistic(snowEvaporationStatistic, snowEvaporationNames.statisticName, snowEvaporationNames.statisticCode,
                  "snow_evaporation", "");
    MakeStatistic(correctedRadiationStatistic, correctedRadiationNames.statisticName,
                  correctedRadiationNames.statisticCode, "nach_Exposition_korrigierte_Globalstrahlung_", moduleName, 2);
}

// --- Links and lakes ---

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(Grid* grid) {
    // A null grid is allowed and switches the correction off; RadiationOfCell and
    // CorrectGivenRadiation test for it.
    if (IsEnabled()) radiationCorrectionGrid = grid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(Grid* grid) {
    // Without this grid ComputeSnowEvaporation stores the date and returns, and the potentials
    // stay as they are.
    if (IsEnabled()) snowStorageGrid = grid;
}

void verdunstungsmodellklasse::ReadLakeModel(const std::string& section) {
    if (!IsEnabled()) return;
    ReadLakeSection(section, ".\n", "flow control parameter for ", lakeSwitch, [&](std::FILE* file) {
        // With the switch at 0 neither lake grid is bound here, and IsLakeCell needs both before
        // it can report a lake.
        if (lakeSwitch == 0) return true;
        ReadValue(file, lakeInitializationMethod, "initialization method for ", workLine);
        ReadValue(file, Albedo_OpenWater, "Albedo_OpenWater for ", workLine);
        ReadValue(file, z0_OpenWater, "z0_OpenWater for ", workLine);
        // An albedo is a fraction of the radiation; the roughness divides inside a logarithm.
        CheckRange(Albedo_OpenWater, section, "Albedo_OpenWater for ", Between(0, 1));
        CheckRange(z0_OpenWater, section, "z0_OpenWater for ", kAbove0);
        MemoryGridTable& table = *memoryGridTable;
        lakeCodes = table[FindRequiredGrid("lake_codes")].data;
        // Either name will do, the plain one first. Water depth is essential for lakes, because a
        // cell with a lake code counts as a lake only while it holds water.
        int pond = FindGrid("ponding_storage");
        if (pond == 0) pond = FindGrid("ponding_storage_top");
        if (pond == 0) {
            // The codes are unbound again before the exception leaves, so the module does not keep
            // half of the pair.
            lakeCodes = nullptr;
            *log << "FATAL: " << kLakeRule << "!!!! ERROR !!!! \n\n"
                 << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                 << "\nboth grids as well as the MAXPOND grid must be present." << "\n" << kLakeRule << "[end-entry]";
            throw 28;
        }
        pondingStorage = table[pond].data;
        if (lakeInitializationMethod != 1 && lakeInitializationMethod != 2) {
            *log << "FATAL: " << kLakeRule << "!!!! ERROR !!!! \n\n " << "Error in initialization method for "
                 << section << ".\n" << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                 << "In either case, theta_soil will be set to saturated, "
                    "if the cell is marked as lake and POND is > 0."
                 << "\n" << kLakeRule << "[end-entry]";
            throw 211;
        }
        return true;
    });
}

// A lake cell that has run dry is treated as land until its ponding storage is above 0 again. The
// null tests come first, so the call also works for a model without lakes.
bool verdunstungsmodellklasse::IsLakeCell(int row, int column) const {
    return lakeCodes && pondingStorage && (*lakeCodes)[row][column] > 0 && (*pondingStorage)[row][column] > 0;
}

// --- Formulas ---

int verdunstungsmodellklasse::SolveQuadratic(double& r1, double& r2, double p, double q) const {
    return etp::SolveQuadratic(r1, r2, p, q);
}

double verdunstungsmodellklasse::SaturationVapourPressure(double temperature) const {
    return etp::SaturationVapourPressure(temperature);
}

// Solves the combination equation three times for one layer and one part of the step, with the
// canopy, soil and interception resistance. It returns the transpiration and hands out the other
// two. The layers of a cell must come in ascending order with the same chain, because layer 1 sets
// the energy and the aerodynamic resistance on which the deeper ones build. Part 1 is the day,
// part 0 the night.
double verdunstungsmodellklasse::ComputePenmanMonteithCell(int l, int r, int c, const PartInputs& in, PartState& chain,
                                                           double& soilEvaporation, double& interceptionEvaporation) {
    const LayerInputs& grids = layerInputs[static_cast<std::size_t>(l)];
    double cover = (*grids.vegetationCover)[r][c];
    double lai = (*grids.leafAreaIndex)[r][c];
    double rsc = (*grids.canopyResistance)[r][c];
    double z0 = (*grids.roughness)[r][c];
    const bool lowest = LayerIsLowest(l, r, c);
    const bool lake = lowest && IsLakeCell(r, c);
    // Open water replaces the vegetation of the lowest layer. With lai, cover and rsc at 0
    // SurfaceResistance returns 0, so the transpiration result becomes evaporation without a
    // surface resistance.
    if (lake) {
        cover = lai = rsc = 0;
        z0 = z0_OpenWater;
    }

    const double temperature = in.temperature;
    const double pressure = AirPressure(r, c, temperature);
    const double saturation = etp::SaturationVapourPressure(temperature);
    // A given vapour pressure has precedence. Otherwise it comes from the relative humidity: 0.5
    // at 20 °C gives 0.5 * 23.4 = 11.7 hPa.
    const double vapour =
        (InputMask & kVapourPressureBit) ? (*vapourPressureGrid)[r][c] : (*humidityGrid)[r][c] * saturation;
    const CanopyShape shape = CanopyShapeOf(r, c);

    // Day and night keep separate energy budgets, because each layer computes both parts before
    // the next layer starts. The reference lets CanopyEnergy update the chain directly.
    double& remaining = in.part == 1 ? chain.remainingDayEnergy : chain.remainingNightEnergy;
    // The share of energy held by the canopy grows with the leaf area towards the cover:
    // extinction 0.5, leaf area 4 and cover 0.8 give 0.8 * (1 - exp(-2)) = 0.69.
    const double absorbed = cover * (1 - std::exp(-shape.extinction * lai));
    double canopyEnergy = CanopyEnergy(l, r, c, in, vapour, absorbed, remaining);

    const etp::CombinationTerms terms =
        etp::MakeCombinationTerms(temperature, pressure, vapour, in.partFraction * timeStep);
    double ra = 0;
    // Deeper layers add a resistance for the leaves above them to that of layer 1. With 48 s/m in
    // layer 1, a scale of 5 and a leaf area of 3 above, the result is 63 s/m.
    if (l == 1) {
        ra = etp::AerodynamicResistance(z0, (*windSpeedGrid)[r][c]);
        chain.layerOneAerodynamicResistance = ra;
    } else {
        ra = shape.laiScale * in.cumulativeLeafAreaAbove + chain.layerOneAerodynamicResistance;
    }
    const double ri = (*grids.interceptionResistance)[r][c];
    const double rs = etp::SurfaceResistance(lai, cover, rsc, in.part == 1, lake);

    double soilEnergy = 0;
    // Energy that passes the lowest canopy reaches the ground. On a lake it returns to the water
    // surface, which has taken none so far because its cover is 0; on land it drives the soil
    // evaporation.
    if (lowest && lake) {
        canopyEnergy += remaining;
    } else if (lowest) {
        soilEnergy = remaining;
    }
    // Upper layers and lakes report 0, so the caller can add up the soil evaporation of all layers
    // and gets that of the lowest one.
    soilEvaporation =
        lowest && !lake ? etp::Combine(terms, soilEnergy, (*soilSurfaceResistanceGrid)[r][c], ra) : 0.0;
    interceptionEvaporation = lake ? 0.0 : etp::Combine(terms, canopyEnergy, ri, ra);
    return etp::Combine(terms, canopyEnergy, rs, ra);
}

// The pieces of the cell step run once per cell and layer: kept inline in their callers.
[[gnu::always_inline]] inline bool verdunstungsmodellklasse::LayerIsLowest(int l, int r, int c) const {
    // Higher numbers lie deeper. A layer is the lowest as soon as no deeper one has a land use in
    // this cell, so the ground may be reached from a different layer in each cell.
    for (int below = l + 1; below <= layerCount; ++below) {
        if (HasLayer(*layerInputs[static_cast<std::size_t>(below)].landuse, r, c, nodataValue)) return false;
    }
    return true;
}

[[gnu::always_inline]] inline double verdunstungsmodellklasse::AirPressure(int r, int c, double temperature) const {
    return (InputMask & kAirPressureBit) ? (*airPressureGrid)[r][c]
                                         : etp::AirPressureFromElevation((*elevationGrid)[r][c], temperature);
}

[[gnu::always_inline]] inline verdunstungsmodellklasse::CanopyShape verdunstungsmodellklasse::CanopyShapeOf(
    int r, int c) const {
    CanopyShape shape;
    if (layerCount > 1) {
        const MultilayerLandUseRecord* table = settings.multilayerLandUseTable;
        const double position = (*multilayerLanduseGrid)[r][c];
        // The grid value is a position in the table, whose record 0 holds the highest valid
        // position. Values outside 1..code, such as 0, keep the defaults of CanopyShape instead of
        // reading beyond the table.
        if (position >= 1 && position <= table[0].code) {
            const MultilayerLandUseRecord& record = table[static_cast<int>(position)];
            shape.extinction = record.k_extinct;
            shape.laiScale = record.LAI_scale;
        }
    }
    return shape;
}

[[gnu::always_inline]] inline double verdunstungsmodellklasse::CanopyEnergy(int l, int r, int c, const PartInputs& in,
                                                                            double vapour, double absorbed,
                                                                            double& remaining) const {
    // Deeper layers share what the ones above left over: with 4 mm remaining and an absorbed share
    // of 0.5 this layer takes 2 mm and passes 2 mm on.
    if (l != 1) {
        const double canopyEnergy = remaining * absorbed;
        remaining = std::max(0.0, remaining - canopyEnergy);
        return canopyEnergy;
    }
    // Layer 1 takes the part's whole net radiation.
    const double lambda = etp::LatentHeat(in.temperature);
    double energy = 0;
    if (NetRadiationGiven) {
        // Dividing Wh/m² by the latent heat gives kg/m², which equals mm of water. At 20 °C the
        // latent heat is 681.5 Wh/kg, so 3400 Wh/m² correspond to about 5 mm.
        energy = (*radiationGrid)[r][c] / lambda;
    } else {
        const double longwave =
            etp::LongwaveLoss(vapour, CG[0], in.ssd, in.partFraction, stefanBoltzmannStep, in.temperature);
        // At night there is only the long-wave loss, so the energy is negative unless the loss
        // itself is.
        energy = in.part == 1 ? (in.netShortwave - longwave) * 0.9 / lambda : -longwave / lambda;
    }
    const double canopyEnergy = energy * absorbed;
    // A negative balance is not passed down: the canopy keeps its negative share and the layers
    // below start from 0.
    remaining = std::max(0.0, energy - canopyEnergy);
    return canopyEnergy;
}

// --- Step ---

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(std::int64_t hour, std::int64_t day,
                                                                  std::int64_t month, std::int64_t year) {
    if (!IsEnabled()) return;
    // The statistics and formulas read the date from these members, so they are set before any
    // other work of the step.
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // The lookup happens at the first step that needs the grid. BindRegions does the same for the
    // other entry points.
    if (!mpiRegionsGrid) mpiRegionsGrid = (*memoryGridTable)[FindRequiredGrid("MPIRegions")].data;
    const auto localHour = static_cast<std::int64_t>(static_cast<double>(hour) + settings.timeShift);

    // An interval of 1 logs each step, a larger one only the steps whose shifted hour is a
    // multiple of it. The test for more than 1 also keeps an interval of 0 away from the modulo.
    if (outputInterval == 1 ||
        (outputInterval > 1 && (hour + static_cast<std::int64_t>(intervalEndShiftHours)) % outputInterval == 0)) {
        *log << std::setw(20) << "pot. evaptranspir." << " " << day << "." << month << "." << year << " " << hour
             << ". h " << "(time of meteo data)" << "[end-entry]";
    }
    // The month is used as an index into tables with entries around 1..12, hence the clamp.
    const int m = static_cast<int>(std::clamp<std::int64_t>(month, 1, 12));
    // Adds the lengths of the months before: 10 March becomes 10 + 31 + 28 = 69 when February has
    // 28 days.
    dayOfYear = static_cast<int>(day);
    for (int k = 1; k < m; ++k) dayOfYear += daysPerMonth[static_cast<std::size_t>(k)];

    for (LayerOutputs& layer : layers) {
        layer.etpStatistic.statistic->ResetSums();
        layer.eipStatistic.statistic->ResetSums();
    }
    potentialEvaporationStatistic.statistic->ResetSums();
    correctedRadiationStatistic.statistic->ResetSums();

    // The sun is computed in shifted local time, so stepHour holds the local hour until the cells
    // are done. It is set back below before the statistics and grids are completed with the hour
    // of the data.
    stepHour = localHour;
    // PrepareSun needs the daylight share of this step. KeepSunshineDuration has to come before
    // the cells, because it clears or averages the grid to which they add or from which they read.
    ComputeDaylightFraction();
    PrepareSun();
    KeepSunshineDuration();

    const double d = static_cast<double>(day);
    const double monthLength = daysPerMonth[static_cast<std::size_t>(m)];
    // Each monthly value belongs to the middle of its month, and the days between are interpolated
    // towards the neighbouring month. Day 5 lies 20.5 of 30.5 days after the previous middle, so
    // the current month weighs about 0.67.
    if (method == PenmanMonteith && timeStep > 720) {
        const auto& ta = TemperatureAmplitude;
        dailyTemperatureAmplitude = day <= 15 ? InterpolateLinear(-15.5, ta[m - 1], 15, ta[m], d)
                                              : InterpolateLinear(16, ta[m], monthLength + 15, ta[m + 1], d);
        // The cosine is 1 at the end of December and close to -1 at the middle of the year.
        // ApplyDailyAmplitude adds the term to the day share and takes it from the night share.
        annualAmplitudeTerm = std::cos(2 * pi * dayOfYear / 365) * AnnualAmplitudeVariability;
    }
    if (method == Hamon) {
        pecOfDay = day <= 15 ? InterpolateLinear(-15, PEC[m - 1], 15, PEC[m], d)
                             : InterpolateLinear(16, PEC[m], monthLength + 16, PEC[m + 1], d);
    }

    // The statistics read the finished grids, so they follow the whole cell loop and come before
    // CompleteStep.
    RunCells();
    AddStatistics();

    stepHour = hour;
    for (LayerOutputs& layer : layers) {
        layer.etpStatistic.statistic->CompleteStep(year, month, day, hour);
        layer.eipStatistic.statistic->CompleteStep(year, month, day, hour);
        // Only the potentials, entries 0 and 2, are ready now. Entry 1 is written by
        // AccumulateRealEvapotranspiration.
        UpdateGridOutputs(layer.entries[0], true);
        UpdateGridOutputs(layer.entries[2], true);
    }
    potentialEvaporationStatistic.statistic->CompleteStep(year, month, day, hour);
    UpdateGridOutputs(singleEntries[0], true);
    correctedRadiationStatistic.statistic->CompleteStep(year, month, day, hour);
}

void verdunstungsmodellklasse::PrepareSun() {
    sunStepCount = 0;
    // These two methods use no radiation, and BindInputs binds no radiation or albedo grid for
    // them. Marking the step as night makes RadiationOfCell return before it would touch those
    // pointers.
    if (method == Hamon || method == Haude) {
        isNight = 1;
        return;
    }
    // With both radiation and sunshine given nothing has to be derived from a clear sky, so the
    // sun positions are not needed.
    if (isNight || ((InputMask & kRadiationBit) && (InputMask & kSunshineBit))) return;
    const double hours = timeStep / 60;
    // Daylight is cut into equal pieces of at most about one hour: 24 h with a daylight share of
    // 0.52 are 12.48 h, hence 13 pieces of 0.96 h. The small deduction keeps a rounding error
    // above a whole number from adding a piece.
    const int n = static_cast<int>(std::ceil(hours * dayFraction - 0.001));
    // The upper limit keeps the index within the vector, whose element 0 stays unused.
    sunStepCount = std::clamp(n, 0, static_cast<int>(SunStepCosines.size()) - 1);
    sunStepHours = sunStepCount > 0 ? hours * dayFraction / sunStepCount : 0;
    // Goes back from the end of the step by its length and then forward by the hours before
    // sunrise, which is where the first daylight piece begins.
    const double start = static_cast<double>(stepHour) + intervalEndShiftHours - hours + hoursBeforeSunrise;
    for (int i = 1; i <= sunStepCount; ++i) {
        double azimuth = 0, elevation = 0;
        GetSunPosition(stepDay, static_cast<int>(stepMonth), azimuth, elevation, settings.latitude,
                       settings.longitude, start + (i - 0.5) * sunStepHours);
        // Each piece is represented by the sun at its middle. The elevation is in radians, so pi /
        // 2 minus it is the zenith angle; an elevation of pi / 6 gives a cosine of 0.5.
        SunStepCosines[static_cast<std::size_t>(i)] = std::cos(pi / 2 - elevation);
    }
    // Shifts the year so that the cosine peaks about 20 December and is lowest about 20 June: 21
    // June gives 5 * 30.5 + 10 + 21 = 183.5, about half of 365. A positive amplitude therefore
    // makes the summer air less transparent.
    const double dayOfTable = (static_cast<double>(stepMonth) - 1) * 30.5 + 10 + static_cast<double>(stepDay);
    transmissivity = TransmissivityMean + TransmissivityAmplitude * std::cos(2 * pi * dayOfTable / 365);
}

// The three items belong together. SSDTemp is a sum while DayRunning is set and a mean afterwards,
// so the grid can only be continued correctly with the flag and the count. The items hold
// addresses of members of this object.
void verdunstungsmodellklasse::AddRestartState(std::vector<storage_file::StateItem>& items) {
    if (!IsEnabled() || !ssdTemp) return;
    // Night steps take the sunshine of the last daylight hours.
    items.push_back({.name = "DayRunning", .integer = &DayRunning});
    items.push_back({.name = "DaylightStepCount", .integer = &DaylightStepCount});
    items.push_back({.name = "SSDTemp", .grid = &ssdTemp, .rows = gridRows, .columns = gridColumns});
}

void verdunstungsmodellklasse::KeepSunshineDuration() {
    // Every step length keeps the mean of the last daylight period, so night
    // steps never take a growing sum for their sunshine duration.
    const auto eachActiveCell = [&](auto&& change) {
        const Grid& zone = *zoneGrid;
        const Grid& regions = *mpiRegionsGrid;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (zone[r][c] == nodataValue || regions[r][c] != instanceNumber) continue;
                change(ssdTemp[r][c]);
            }
        }
    };
    // A step counts as daylight when more than 5 % of it is bright. The first such step clears the
    // sum, and the count goes up before RadiationOfCell adds the value of the step.
    if (dayFraction > 0.05) {
        if (DayRunning) {
            ++DaylightStepCount;
        } else {
            eachActiveCell([](double& v) { v = 0; });
            DayRunning = 1;
            DaylightStepCount = 1;
        }
    } else if (DayRunning) {
        const int count = DaylightStepCount;
        // The first dark step turns the sum into a mean, once: 0.2, 0.6 and 0.7 from three steps
        // become 1.5 / 3 = 0.5. A count below 1 gives 0.5 instead of a division by zero.
        eachActiveCell([count](double& v) { v = count < 1 ? 0.5 : v / count; });
        DayRunning = 0;
    }
}

// An exception must not leave the body of an OpenMP loop, so Guard catches it per row and
// ThrowIfAny raises it again after the loop. Rows can run in any order because CellStep writes
// only to its own cell.
void verdunstungsmodellklasse::RunCells() {
    ParallelFailure failure;
    const int rows = gridRows;
    const ActiveRowRange* ranges = activeRowRanges;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= rows; ++r) {
        failure.Guard([&] {
            for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) CellStep(r, c);
        });
    }
    failure.ThrowIfAny();
}

// Radiation comes first, since the reset stores its corrected value and the amplitude needs its
// relative one. The local temperature is the value before the daily shift, while the
// Penman/Monteith layers read the shifted grids.
void verdunstungsmodellklasse::CellStep(int r, int c) {
    if (ClearCellOutside(r, c)) return;
    const double temperature = (*temperatureGrid)[r][c];
    const CellRadiation radiation = RadiationOfCell(r, c, temperature);
    ResetEvaporationOutputs(r, c, radiation.corrected);
    if (method == PenmanMonteith) {
        if (timeStep > 720) ApplyDailyAmplitude(r, c, radiation.relativeRadiation, (*elevationGrid)[r][c]);
        PenmanMonteithLayers(r, c, radiation);
        return;
    }
    StoreSingleLayer(r, c, std::max(0.0, SimpleMethodValue(r, c, temperature, radiation)));
}

// Returns true for a cell that has no zone or belongs to another instance, and marks its
// potentials as nodata in all layers and the total.
[[gnu::always_inline]] inline bool verdunstungsmodellklasse::ClearCellOutside(int r, int c) {
    const double nodata = nodataValue;
    if ((*zoneGrid)[r][c] != nodata && (*mpiRegionsGrid)[r][c] == instanceNumber) return false;
    for (LayerOutputs& layer : layers) {
        layer.potentialTranspiration[r][c] = nodata;
        layer.potentialInterception[r][c] = nodata;
    }
    return true;
}

// Derives whichever of sunshine, relative and absolute radiation is not given from the one that
// is, by way of the clear-sky radiation of the sun steps.
[[gnu::always_inline]] inline verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::RadiationOfCell(
    int r, int c, double temperature) {
    CellRadiation out;
    // Night steps use the mean of the last daylight period for the long-wave loss and add nothing
    // to the grid.
    if (isNight) {
        out.ssd = ssdTemp[r][c];
        return out;
    }
    // Despite its name this is true whenever a sunshine grid is bound, also when radiation is
    // given beside it. The conditions below test for both.
    const bool sunshineOnly = (InputMask & kSunshineBit) != 0;
    const bool radiationGiven = (InputMask & kRadiationBit) != 0;
    // Element 0 is unused, so 13 sun steps have their middle at index 13 / 2 + 1 = 7.
    const double middleCosine = SunStepCosines[static_cast<std::size_t>(sunStepCount / 2 + 1)];
    // When the sun is this low the clear-sky radiation is too small to divide by, so the given
    // values are taken as they are in the other branch.
    if (!(radiationGiven && sunshineOnly) && middleCosine > kLowSunCosine) {
        const double clearSky = etp::ClearSkyRadiation(
            std::span<const double>(SunStepCosines).subspan(1, static_cast<std::size_t>(sunStepCount)), sunStepHours,
            transmissivity, AirPressure(r, c, temperature));
        if (sunshineOnly) {
            const double ssd = (*sunshineGrid)[r][c];
            out.ssd = ssd;
            out.relativeRadiation = etp::Cubic(CG, ssd);
            // The correction factor applies to the part that depends on sunshine; the diffuse
            // share CG[0] stays as it is. With CG = 0.23, 1.77, -2.28, 1.28, full sunshine and a
            // factor of 1.2 the share is 0.77 * 1.2 + 0.23 = 1.154.
            out.corrected =
                radiationCorrectionGrid
                    ? (((CG[3] * ssd + CG[2]) * ssd + CG[1]) * ssd * (*radiationCorrectionGrid)[r][c] + CG[0]) *
                          clearSky
                    : out.relativeRadiation * clearSky;
        } else {
            // Relative radiation needs a divisor above 0; otherwise it keeps its initial value,
            // like the sunshine.
            if (clearSky > 0) {
                out.relativeRadiation = (*radiationGrid)[r][c] / clearSky;
                out.ssd = etp::SunshineFromRelativeRadiation(CS, out.relativeRadiation, RelativeRadiationThreshold);
            }
            out.corrected = CorrectGivenRadiation(r, c, out.ssd);
        }
    } else {
        if (sunshineOnly) {
            out.ssd = (*sunshineGrid)[r][c];
            out.relativeRadiation = etp::Cubic(CG, out.ssd);
        }
        // With sunshine alone and a low sun there is no basis for an amount, so the radiation is
        // 0.
        out.corrected = radiationGiven ? CorrectGivenRadiation(r, c, out.ssd) : 0.0;
    }
    // Collects the sum that KeepSunshineDuration later turns into the mean for the night.
    ssdTemp[r][c] += out.ssd;
    // Limits the result to 1260 for each daylight hour: a daily step with half of it bright allows
    // 1260 * 24 * 0.5 = 15120 Wh/m². This catches large correction factors.
    out.corrected = std::min(out.corrected, 1260 * timeStep / 60 * dayFraction);
    out.albedo = IsLakeCell(r, c) ? Albedo_OpenWater : (*albedoGrid)[r][c];
    out.netShortwave = (1 - out.albedo) * out.corrected;
    return out;
}

// Scales the share that depends on sunshine by the terrain factor: CG[0] = 0.2, sunshine 0.5 and a
// factor of 1.5 give 0.8 * 0.5 * 0.5 + 1 = 1.2. The result is written back into the input grid,
// where CanopyEnergy reads net radiation again, so a second call in the same step would correct it
// twice.
[[gnu::always_inline]] inline double verdunstungsmodellklasse::CorrectGivenRadiation(int r, int c, double ssd) {
    double& given = (*radiationGrid)[r][c];
    if (!radiationCorrectionGrid) return given;
    given = ((1 - CG[0]) * ssd * ((*radiationCorrectionGrid)[r][c] - 1) + 1) * given;
    return given;
}

// The soil evaporation is summed over the layers and has to start at 0. Real and snow evaporation
// stay 0 until their own passes fill them.
[[gnu::always_inline]] inline void verdunstungsmodellklasse::ResetEvaporationOutputs(int r, int c, double corrected) {
    correctedRadiation[r][c] = corrected;
    potentialEvaporation[r][c] = 0;
    realEvaporation[r][c] = 0;
    snowEvaporation[r][c] = 0;
}

// Moves the input grids themselves. With an amplitude of 5 K, shares of 0.7 and 0.3 and an annual
// term of 0.1 the day rises by 0.8 * 5 = 4 K and the night falls by 0.2 * 5 = 1 K; the two shifts
// together always make up the amplitude.
[[gnu::always_inline]] inline void verdunstungsmodellklasse::ApplyDailyAmplitude(int r, int c, double relativeRadiation,
                                                                                 double elevation) {
    const double amplitude =
        relativeRadiation * dailyTemperatureAmplitude * std::exp(-elevation / AmplitudeHeightScale);
    (*temperatureGrid)[r][c] += (amplitude_fraction_day + annualAmplitudeTerm) * amplitude;
    (*nightTemperatureGrid)[r][c] -= (amplitude_fraction_night - annualAmplitudeTerm) * amplitude;
}

[[gnu::always_inline]] inline void verdunstungsmodellklasse::PenmanMonteithLayers(int r, int c,
                                                                                  const CellRadiation& radiation) {
    LayerOutputs& total = layers[0];
    double& etp0 = total.potentialTranspiration[r][c];
    double& eip0 = total.potentialInterception[r][c];
    etp0 = eip0 = total.realTranspiration[r][c] = 0;
    double& evaporation = potentialEvaporation[r][c];
    // The chain lives for one cell and carries the remaining energy and the resistance of layer 1
    // from layer to layer, which is why the loop must run from the top down.
    PartState chain;
    double leafAreaAbove = 0;
    for (int l = 1; l <= layerCount; ++l) {
        LayerOutputs& layer = layers[static_cast<std::size_t>(l)];
        const LayerInputs& in = layerInputs[static_cast<std::size_t>(l)];
        // An absent layer gets 0 and not nodata, because the cell itself is active. It neither
        // uses energy nor adds leaf area.
        if (!HasLayer(*in.landuse, r, c, nodataValue)) {
            layer.potentialTranspiration[r][c] = layer.potentialInterception[r][c] = 0;
            continue;
        }
        const LayerDemand demand = TwoPartDemand(l, r, c, radiation, leafAreaAbove, chain);
        // Only the valid layers above shade the next one.
        leafAreaAbove += (*in.leafAreaIndex)[r][c];
        // Night losses can make a demand negative. Each layer is limited on its own before it
        // enters the total, so one layer cannot reduce the demand of another.
        layer.potentialTranspiration[r][c] = std::max(0.0, demand.transpiration);
        layer.potentialInterception[r][c] = std::max(0.0, demand.interception);
        evaporation += demand.soil;
        layer.realTranspiration[r][c] = 0;
        etp0 += layer.potentialTranspiration[r][c];
        eip0 += layer.potentialInterception[r][c];
        etp0 += evaporation;
    }
}

// Computes night and day with their own temperature and length and adds the results. The braces
// fill PartInputs by position, so a change of its field order has to be followed here.
[[gnu::always_inline]] inline verdunstungsmodellklasse::LayerDemand verdunstungsmodellklasse::TwoPartDemand(
    int l, int r, int c, const CellRadiation& radiation, double leafAreaAbove, PartState& chain) {
    LayerDemand demand;
    const auto addPart = [&](int part, double temperature, double fraction) {
        double s = 0, i = 0;
        demand.transpiration += ComputePenmanMonteithCell(
            l, r, c, {part, temperature, fraction, radiation.ssd, radiation.netShortwave, leafAreaAbove}, chain, s, i);
        demand.soil += s;
        demand.interception += i;
    };
    // A part below 1 % of the step is left out altogether; its share is not given to the other
    // part.
    if (nightFraction >= kShortestPart) addPart(0, (*nightTemperatureGrid)[r][c], nightFraction);
    if (dayFraction >= kShortestPart) addPart(1, (*temperatureGrid)[r][c], dayFraction);
    return demand;
}

[[gnu::always_inline]] inline double verdunstungsmodellklasse::SimpleMethodValue(int r, int c, double temperature,
                                                                                 const CellRadiation& radiation) const {
    if (method == Hamon) return etp::HamonEvapotranspiration(temperature, pecOfDay, dayFraction);
    if (method == Wendling) {
        // The step's night flag drops the radiation term and leaves the coast factor term.
        return etp::WendlingEvapotranspiration(radiation.corrected, radiation.albedo, fk, temperature, !isNight);
    }
    const double saturation = etp::HaudeSaturationVapourPressure(temperature);
    // Relative humidity gives the dryness directly and is preferred: 0.4 means 0.6. Only without
    // it is the vapour pressure compared with the saturation.
    const double dryness = (InputMask & kHumidityBit) ? 1 - (*humidityGrid)[r][c]
                                                      : etp::HaudeDryness((*vapourPressureGrid)[r][c], saturation);
    const auto month = static_cast<std::size_t>(std::clamp<std::int64_t>(stepMonth, 1, 12));
    return etp::HaudeEvapotranspiration(saturation, fh[month], dryness);
}

// The simple methods do not separate transpiration from interception, so the same value goes to
// both, for the total and for layer 1.
[[gnu::always_inline]] inline void verdunstungsmodellklasse::StoreSingleLayer(int r, int c, double value) {
    LayerOutputs& total = layers[0];
    LayerOutputs& one = layers[1];
    total.potentialTranspiration[r][c] = one.potentialTranspiration[r][c] = value;
    total.potentialInterception[r][c] = one.potentialInterception[r][c] = value;
    total.realTranspiration[r][c] = one.realTranspiration[r][c] = 0;
}

void verdunstungsmodellklasse::AddStatistics() {
    // One pass per statistic that is on, the passes side by side.
    struct Pass {
        zonalstatistic* statistic;
        const Grid* values;
        const Grid* landuse;  // a layer's values count where it has a land use, elsewhere 0
    };
    std::vector<Pass> passes;
    const auto add = [&](const Statistic& s, const Grid& values, const Grid* landuse) {
        // The entry keeps addresses of the grids and the statistic, which are members and outlive
        // the passes. A statistic that is off costs no pass.
        if (s.statistic->IsOn()) passes.push_back({s.statistic.get(), &values, landuse});
    };
    // The simple methods feed only the statistics of the total; their layer 1 holds the same
    // values.
    if (method == PenmanMonteith) {
        for (int l = 1; l <= layerCount; ++l) {
            const LayerOutputs& layer = layers[static_cast<std::size_t>(l)];
            const Grid* landuse = layerInputs[static_cast<std::size_t>(l)].landuse;
            add(layer.etpStatistic, layer.potentialTranspiration, landuse);
            add(layer.eipStatistic, layer.potentialInterception, landuse);
        }
    }
    const LayerOutputs& total = layers[0];
    add(total.etpStatistic, total.potentialTranspiration, nullptr);
    add(total.eipStatistic, total.potentialInterception, nullptr);
    add(potentialEvaporationStatistic, potentialEvaporation, nullptr);
    add(correctedRadiationStatistic, correctedRadiation, nullptr);
    const Grid& zone = *zoneGrid;
    const Grid& regions = *mpiRegionsGrid;
    // Each pass feeds a statistic of its own and only reads the grids, so the passes do not get in
    // each other's way.
    RunPassesInParallel(static_cast<int>(passes.size()), [&](int i) {
        const Pass& pass = passes[static_cast<std::size_t>(i)];
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (zone[r][c] == nodataValue || regions[r][c] != instanceNumber) continue;
                const bool has = !pass.landuse || HasLayer(*pass.landuse, r, c, nodataValue);
                // An absent layer counts with 0 and full weight, so a layer mean refers to the
                // whole zone: 2 mm on half of the cells appear as 1 mm.
                pass.statistic->AddValue(r, c, ZoneIndexOf(r, c), has ? (*pass.values)[r][c] : 0, 1);
            }
        }
    });
}

// --- Snow evaporation and real evapotranspiration ---

bool verdunstungsmodellklasse::InParallelRegion() const { return omp_in_parallel() != 0; }

void verdunstungsmodellklasse::BindRegions() {
    if (!mpiRegionsGrid) mpiRegionsGrid = (*memoryGridTable)[FindRequiredGrid("MPIRegions")].data;
}

// This is the test that ClearCellOutside makes in reverse. The region grid must be bound before,
// which the public entry points do through BindRegions.
bool verdunstungsmodellklasse::IsActive(int r, int c) const {
    return (*zoneGrid)[r][c] != nodataValue && (*mpiRegionsGrid)[r][c] == instanceNumber;
}

// Looks the zone code up in the index map of the settings. The result is -1 without a map, for a
// negative code and for one above maxZoneCode; a fraction is cut off.
int verdunstungsmodellklasse::ZoneIndexOf(int r, int c) const {
    const double code = (*zoneGrid)[r][c];
    const int* indexOfCode = settings.zoneIndexOfCode;
    // A code outside the map belongs to no zone.
    return indexOfCode && code >= 0 && code < settings.maxZoneCode + 1 ? indexOfCode[static_cast<int>(code)] : -1;
}

void verdunstungsmodellklasse::StoreDate(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
}

void verdunstungsmodellklasse::FlushBuffers() {
    if (!IsEnabled()) return;
    const auto flush = [](Statistic& s) {
        // The statistic can be null, for instance after ReleaseOutputs has reset it.
        if (s.statistic) s.statistic->FlushBuffer();
    };
    for (LayerOutputs& layer : layers) {
        flush(layer.etpStatistic);
        flush(layer.eipStatistic);
        flush(layer.etrStatistic);
    }
    flush(correctedRadiationStatistic);
    flush(realEvaporationStatistic);
    flush(potentialEvaporationStatistic);
    flush(snowEvaporationStatistic);
}

// Binds the two grids that only ComputeSimpleRealEvapotranspiration uses, so models with another
// soil part need not have them.
void verdunstungsmodellklasse::BindSoilStorageGrids() {
    if (!IsEnabled()) return;
    MemoryGridTable& table = *memoryGridTable;
    soilStorageGrid = table[FindRequiredGrid("soil_storage")].data;
    availableSoilMoistureGrid = table[FindRequiredGrid("available_soil_moisture")].data;
}

// Covers the potentials from the snow storage first and lowers both by the amount taken, so the
// later real evapotranspiration works with what the snow could not supply. It must therefore run
// after the potentials of the step. The total in layer 0 keeps its full value.
void verdunstungsmodellklasse::ComputeSnowEvaporation(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                      std::int64_t year) {
    StoreDate(hour, day, month, year);
    if (!IsEnabled() || !snowStorageGrid) return;
    BindRegions();
    WriteProgressLine("snow_evaporation");
    zonalstatistic& statistic = *snowEvaporationStatistic.statistic;
    statistic.ResetSums();
    Grid& snow = *snowStorageGrid;
    // The cells in parallel over rows; the statistic takes the rows in order as they are done.
    const auto addRow = [&](int r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if (IsActive(r, c)) statistic.AddValue(r, c, ZoneIndexOf(r, c), snowEvaporation[r][c], 1);
        }
    };
    // Reset has to come before the loop, and Finish is called once per row after its last cell, so
    // addRow reads only finished values.
    statisticRows_.Reset(1, gridRows);
    ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        failure.Guard([&] {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (!IsActive(r, c)) continue;
                double& se = snowEvaporation[r][c];
                se = 0;
                // The layers draw on the snow from the top down and the soil evaporation comes
                // last. With 3 mm of snow and two layers asking 2 mm each the first gets 2 mm, the
                // second 1 mm and keeps a demand of 1 mm, and nothing is left for the soil
                // evaporation.
                if (snow[r][c] > 0) {
                    for (int l = 1; l <= layerCount; ++l) {
                        if (!HasLayer(*layerInputs[static_cast<std::size_t>(l)].landuse, r, c, nodataValue)) continue;
                        Grid& demand = layers[static_cast<std::size_t>(l)].potentialTranspiration;
                        se += etp::ServeFromSnow(snow[r][c], demand[r][c]);
                    }
                    se += etp::ServeFromSnow(snow[r][c], potentialEvaporation[r][c]);
                }
            }
            statisticRows_.Finish(r, addRow);
        });
    }
    // A failure in the loop is raised before the statistic is completed, so a broken step does not
    // enter the statistic as a whole one.
    failure.ThrowIfAny();
    statisticRows_.Drain(addRow);
    statistic.CompleteStep(year, month, day, hour);
    UpdateGridOutputs(singleEntries[2], true);
}

// Opens the real evapotranspiration of a step by clearing its sums.
// AccumulateRealEvapotranspiration closes it, and the real transpiration and evaporation grids
// have to be filled in between.
void verdunstungsmodellklasse::BeginRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                           std::int64_t year) {
    StoreDate(hour, day, month, year);
    if (!IsEnabled()) return;
    BindRegions();
    if (!InParallelRegion()) WriteProgressLine("real evapotranspir.");
    // The grid is optional and may be registered after this module, so the search is repeated in
    // each step until it succeeds.
    if (!interceptionEvaporationFound) {
        if (const int entry = FindGrid("interception_evaporation0"); entry != 0) {
            interceptionEvaporationGrid = (*memoryGridTable)[entry].data;
            interceptionEvaporationFound = true;
        }
    }
    for (LayerOutputs& layer : layers) layer.etrStatistic.statistic->ResetSums();
    realEvaporationStatistic.statistic->ResetSums();
}

void verdunstungsmodellklasse::CompleteSubstep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void verdunstungsmodellklasse::AccumulateRealEvapotranspiration(std::int64_t hour, std::int64_t day,
                                                                std::int64_t month, std::int64_t year) {
    StoreDate(hour, day, month, year);
    if (!IsEnabled()) return;
    BindRegions();
    zonalstatistic& real = *realEvaporationStatistic.statistic;
    // Ice and firn codes 1 and 2 count as fully glacierised.
    const auto glacierShare = [&](int r, int c) {
        // A share such as 0.3 passes unchanged, and a value below 0 counts as no ice.
        return glacierGrid ? std::clamp((*glacierGrid)[r][c], 0.0, 1.0) : 0.0;
    };
    // The totals of the cells in parallel over rows, then one pass per statistic.
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            // A cell that is wholly ice gets no new total here; its statistic below uses the snow
            // evaporation instead.
            if (!IsActive(r, c) || glacierShare(r, c) >= 1) continue;
            double sum = 0;
            for (int l = 1; l <= layerCount; ++l) sum += layers[static_cast<std::size_t>(l)].realTranspiration[r][c];
            double& total = layers[0].realTranspiration[r][c];
            const double se = snowEvaporation[r][c];
            total = interceptionEvaporationGrid ? (*interceptionEvaporationGrid)[r][c] + se + realEvaporation[r][c] + sum
                                                : total + se;
        }
    }
    // Passes: the layers 1..n, their total (layer 0), the evaporation.
    RunPassesInParallel(layerCount + 2, [&](int pass) {
        const bool evaporation = pass == layerCount + 1;
        // Brings the total to the end of the layer passes: with two layers the passes 0, 1, 2
        // stand for the layers 1, 2, 0, and pass 3 is the evaporation.
        const int l = evaporation ? 0 : (pass + 1) % (layerCount + 1);
        zonalstatistic& statistic = evaporation ? real : *layers[static_cast<std::size_t>(l)].etrStatistic.statistic;
        // A statistic that is off adds nothing.
        if (!statistic.IsOn()) return;
        const Grid& transpiration = layers[static_cast<std::size_t>(l)].realTranspiration;
        const Grid* landuse = l > 0 ? layerInputs[static_cast<std::size_t>(l)].landuse : nullptr;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
                if (!IsActive(r, c)) continue;
                const int z = ZoneIndexOf(r, c);
                const double g = glacierShare(r, c);
                // A partly glacierised cell enters twice, weighted by area. With 30 % ice, a total
                // of 2 mm and 0.5 mm of snow evaporation the total's statistic gets 2 with weight
                // 0.7 and 0.5 with weight 0.3. For the layers and the evaporation the ice part
                // counts as 0.
                if (g < 1) {
                    const double value = evaporation ? realEvaporation[r][c]
                                         : l == 0    ? transpiration[r][c]
                                         : HasLayer(*landuse, r, c, nodataValue) ? transpiration[r][c]
                                                                                 : 0;
                    statistic.AddValue(r, c, z, value, 1 - g);
                }
                if (g > 0) statistic.AddValue(r, c, z, !evaporation && l == 0 ? snowEvaporation[r][c] : 0, g);
            }
        }
    });
    for (LayerOutputs& layer : layers) {
        layer.etrStatistic.statistic->CompleteStep(year, month, day, hour);
        // Entry 1 is the real transpiration, which for layer 0 is the total.
        UpdateGridOutputs(layer.entries[1], true);
    }
    real.CompleteStep(year, month, day, hour);
    UpdateGridOutputs(singleEntries[1], true);
}

// Forms the real amounts from a relative soil storage and performs the whole sequence of begin,
// fill and accumulate itself, so the caller must not add these calls around it.
void verdunstungsmodellklasse::ComputeSimpleRealEvapotranspiration(std::int64_t hour, std::int64_t day,
                                                                   std::int64_t month, std::int64_t year) {
    StoreDate(hour, day, month, year);
    if (!IsEnabled()) return;
    if (!soilStorageGrid || !availableSoilMoistureGrid) BindSoilStorageGrids();
    // Clears the sums and binds the region grid that IsActive reads below.
    BeginRealEvapotranspiration(hour, day, month, year);
    Grid& theta = *soilStorageGrid;
    const Grid& available = *availableSoilMoistureGrid;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = activeRowRanges[r].firstCol; c <= activeRowRanges[r].lastCol; ++c) {
            if (!IsActive(r, c)) continue;
            const bool pond = lakeSwitch == 1 && IsLakeCell(r, c);
            // Takes the real amount of one potential from the soil, or from the pond of a lake cell.
            const auto take = [&](double potential) {
                const double moisture = available[r][c];
                const double relative = moisture > 0 ? theta[r][c] : 1.0;
                // Above a relative storage of 0.6 the full potential is met, below it the amount
                // falls in proportion: 3 mm at 0.3 give 1.5 mm.
                const double amount = potential * std::min(1.0, relative / 0.6);
                if (pond) {
                    (*pondingStorage)[r][c] = std::max(0.0, (*pondingStorage)[r][c] - amount);
                } else if (moisture > 0) {
                    // The storage is relative, so the amount is divided by the available moisture:
                    // 1.5 mm of 100 mm lower it from 0.3 to 0.285. It never falls below 0.
                    theta[r][c] = std::max(0.0, theta[r][c] - amount / moisture);
                }
                return amount;
            };
            // Each take changes the storage that the next one sees, so upper layers have priority
            // and the soil evaporation follows last. The order affects the result.
            for (int l = 1; l <= layerCount; ++l) {
                LayerOutputs& layer = layers[static_cast<std::size_t>(l)];
                const bool has = HasLayer(*layerInputs[static_cast<std::size_t>(l)].landuse, r, c, nodataValue);
                layer.realTranspiration[r][c] = has ? take(layer.potentialTranspiration[r][c]) : 0;
            }
            realEvaporation[r][c] = take(potentialEvaporation[r][c]);
        }
    }
    AccumulateRealEvapotranspiration(hour, day, month, year);
}

// --- Release ---

void verdunstungsmodellklasse::ReleaseOutputs() {
    // A statistic is finished before it is destroyed. The null test allows the call on outputs
    // that were only partly created.
    const auto finish = [](Statistic& s) {
        if (s.statistic) s.statistic->Finish();
        s.statistic.reset();
        s.zones.clear();
    };
    for (LayerOutputs& layer : layers) {
        finish(layer.etpStatistic);
        finish(layer.etrStatistic);
        finish(layer.eipStatistic);
        Grid* grids[] = {&layer.potentialTranspiration, &layer.realTranspiration, &layer.potentialInterception};
        for (std::size_t g = 0; g < 3; ++g) {
            FreeMatrix(*grids[g], 1, gridRows, 1, gridColumns);
            // Entry 0 means that no grid was registered. Setting the number back to 0 keeps a
            // second call from releasing an entry that may then belong to someone else.
            if (layer.entries[g] != 0) ReleaseGridEntry(layer.entries[g]);
            layer.entries[g] = 0;
        }
    }
    // The order has to match the list of single grids in CreateOutputs, since both use the same
    // index into singleEntries.
    Grid* singles[] = {&potentialEvaporation, &realEvaporation, &snowEvaporation, &correctedRadiation, &ssdTemp};
    for (std::size_t g = 0; g < singleEntries.size(); ++g) {
        FreeMatrix(*singles[g], 1, gridRows, 1, gridColumns);
        if (singleEntries[g] != 0) ReleaseGridEntry(singleEntries[g]);
        singleEntries[g] = 0;
    }
    for (Statistic* s : {&potentialEvaporationStatistic, &realEvaporationStatistic, &snowEvaporationStatistic,
                         &correctedRadiationStatistic}) {
        finish(*s);
    }
    // The vectors are emptied last, after the table has given up the entries whose grids are
    // members of their elements.
    layers.clear();
    layerInputs.clear();
}

// The flag lets the release run once even if it is called again. The own outputs go first and the
// base class part follows.
void verdunstungsmodellklasse::ReleaseModule() {
    if (!IsEnabled() || released_) return;
    released_ = true;
    SunStepCosines.clear();
    ReleaseOutputs();
    teilmodellklasse::ReleaseModule();
}
