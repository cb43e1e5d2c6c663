#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/rows_in_order.h"
#include "framework/storage_file.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "landsurface/module_statistic.h"

// Potential evapotranspiration of every active cell and vegetation layer
// (Penman-Monteith, Hamon, Wendling or Haude), the grids the snow,
// interception and soil models draw on, and their statistics. Layer 0 of
// every per-layer grid holds the cell total, layers 1..L the vegetation
// layers from the top down. Failures write a FATAL entry and throw an int code.
class verdunstungsmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "evapotranspiration";
    // Longest file name of a grid or statistic, derived layer names included.
    static constexpr std::size_t kMaxNameLength = 1200;

    enum Method { PenmanMonteith = 1, Hamon = 2, Wendling = 3, Haude = 4 };
    // Bits of InputMask: which inputs existed at construction.
    enum InputBit {
        kAirPressureBit = 1,
        kLanduseZeroBit = 2,
        kRadiationBit = 4,
        kSunshineBit = 8,
        kWindBit = 16,
        kHumidityBit = 32,
        kVapourPressureBit = 64,
        kTemperatureBit = 128,
    };

    // Reads "[evapotranspiration]" (required), binds the inputs and registers
    // the outputs. A failure releases what was registered and throws its code.
    verdunstungsmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // Writes the buffered lines of every statistic.
    virtual void FlushBuffers();
    virtual int SolveQuadratic(double& r1, double& r2, double p, double q) const;
    virtual double SaturationVapourPressure(double temperature) const;
    // What one part of the step (0 night, 1 day) gives a layer's Penman-Monteith computation.
    struct PartInputs {
        int part = 0;
        double temperature = 0;
        double partFraction = 0;
        double ssd = 0;
        double netShortwave = 0;
        double cumulativeLeafAreaAbove = 0;  // of the valid layers above
    };
    // The chain a cell's layers pass on from the top down.
    struct PartState {
        double layerOneAerodynamicResistance = 0;
        double remainingNightEnergy = 0;
        double remainingDayEnergy = 0;
    };
    // Transpiration (mm) of layer l in one part of the step at the cell;
    // writes the part's soil and interception evaporation and carries the chain.
    virtual double ComputePenmanMonteithCell(int layer, int row, int column, const PartInputs& in, PartState& chain,
                                             double& soilEvaporation, double& interceptionEvaporation);
    // "soil_storage" and "available_soil_moisture", for
    // ComputeSimpleRealEvapotranspiration; a missing one fails with 33.
    virtual void BindSoilStorageGrids();
    // Off: nothing is stored.
    virtual void SetSnowStorageGrid(Grid* grid);
    virtual void SetRadiationCorrectionGrid(Grid* grid);
    virtual void ComputePotentialEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                    std::int64_t year);
    // Serves the potential demand from the snow storage first, layer by
    // layer from the top, then the soil evaporation; the rest stays
    // potential. Nothing without a linked snow storage.
    virtual void ComputeSnowEvaporation(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    // A real evapotranspiration of its own, limited by the relative soil
    // water content; needs BindSoilStorageGrids. The run uses the soil model's.
    virtual void ComputeSimpleRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                     std::int64_t year);
    // Opens the real-evapotranspiration totals of the step.
    virtual void BeginRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                             std::int64_t year);
    // Nothing to do per sub-step.
    virtual void CompleteSubstep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    // Totals the real evapotranspiration of every cell into layer 0 and the statistics.
    virtual void AccumulateRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                  std::int64_t year);
    // Reads the lake values of the given section when on; failures are thrown (28, 211, 11).
    virtual void ReadLakeModel(const std::string& section);
    void ReleaseModule() override;
    // What a restart carries beyond the storage sections of routing, soil
    // and snow (the section "[restart_state]").
    void AddRestartState(std::vector<storage_file::StateItem>& items);

    // Output names of one grid family and its statistic.
    struct OutputNames {
        std::string gridName;
        int writeCode = 0;
        std::string statisticName;
        int statisticCode = 0;
    };
    using Statistic = ModuleStatistic;
    // The three grids of one layer, with their entries and statistics.
    struct LayerOutputs {
        Grid potentialTranspiration;
        Grid realTranspiration;
        Grid potentialInterception;
        // Table entries of the potential transpiration, real transpiration and
        // potential interception grids; 0 until registered.
        std::array<int, 3> entries{};
        Statistic etpStatistic;
        Statistic etrStatistic;
        Statistic eipStatistic;
        std::string etpGridName, etrGridName, eipGridName;
        std::string etpStatisticName, etrStatisticName, eipStatisticName;
    };
    // Input grids of one layer; null where the method does not use them.
    struct LayerInputs {
        Grid* landuse = nullptr;
        Grid* leafAreaIndex = nullptr;
        Grid* rootDepth = nullptr;
        Grid* vegetationCover = nullptr;
        Grid* canopyResistance = nullptr;
        Grid* interceptionResistance = nullptr;
        Grid* roughness = nullptr;
    };

    // Settings of the section.
    int method = 0;
    int layerCount = 1;  // L
    std::array<double, 14> PEC{};  // 1..12 the months, 0 December, 13 January
    std::array<double, 14> fh{};
    double fk = 0;
    OutputNames etpNames, etrNames, eipNames, potentialEvaporationNames, realEvaporationNames,
        snowEvaporationNames, correctedRadiationNames;
    std::array<double, 4> CG{};
    std::array<double, 4> CS{};
    double TransmissivityMean = 0;
    double TransmissivityAmplitude = 0;
    double AmplitudeHeightScale = 0;
    std::array<double, 14> TemperatureAmplitude{};
    double amplitude_fraction_day = 0;
    double amplitude_fraction_night = 0;
    double AnnualAmplitudeVariability = 0;
    double RelativeRadiationThreshold = 0;
    int InputMask = 0;
    int NetRadiationGiven = 0;

    // Constants.
    double stefanBoltzmannStep = 0;  // 5.67e-8 times the step in hours

    // Lake settings of "[lake_model]".
    int lakeSwitch = 0;
    int lakeInitializationMethod = 0;
    double Albedo_OpenWater = 0;
    double z0_OpenWater = 0;
    Grid* lakeCodes = nullptr;
    Grid* pondingStorage = nullptr;

    // Input grids (borrowed from the memory-grid table).
    Grid* temperatureGrid = nullptr;
    Grid* nightTemperatureGrid = nullptr;
    Grid* elevationGrid = nullptr;
    Grid* multilayerLanduseGrid = nullptr;
    Grid* windSpeedGrid = nullptr;
    Grid* soilSurfaceResistanceGrid = nullptr;
    Grid* albedoGrid = nullptr;
    Grid* radiationGrid = nullptr;
    Grid* sunshineGrid = nullptr;
    Grid* vapourPressureGrid = nullptr;
    Grid* humidityGrid = nullptr;
    Grid* airPressureGrid = nullptr;
    Grid* glacierGrid = nullptr;
    std::vector<LayerInputs> layerInputs;  // 0..L; element 0 unused

    // Links.
    Grid* radiationCorrectionGrid = nullptr;
    Grid* snowStorageGrid = nullptr;
    Grid* interceptionEvaporationGrid = nullptr;  // "interception_evaporation0", once found
    bool interceptionEvaporationFound = false;
    Grid* soilStorageGrid = nullptr;              // relative soil water content
    Grid* availableSoilMoistureGrid = nullptr;    // mm

    // Outputs.
    std::vector<LayerOutputs> layers;  // 0..L, sized once: the table points into it
    Grid potentialEvaporation, realEvaporation, snowEvaporation, correctedRadiation, ssdTemp;
    // Entries of the potential, real and snow evaporation, the corrected radiation and "SSDTemp".
    std::array<int, 5> singleEntries{};
    Statistic potentialEvaporationStatistic, realEvaporationStatistic, snowEvaporationStatistic,
        correctedRadiationStatistic;
    RowsInOrder statisticRows_;  // the snow evaporation's statistic follows its cell loop row by row

    // Work state of the step.
    std::vector<double> SunStepCosines;  // 1..n
    double sunStepHours = 0;             // Δ
    int sunStepCount = 0;                // n
    int DaylightStepCount = 0;
    int DayRunning = 0;
    int dayOfYear = 0;
    double transmissivity = 0;
    double dailyTemperatureAmplitude = 0;
    double annualAmplitudeTerm = 0;
    double pecOfDay = 0;

protected:
    // The progress line of the real phase is left out inside a parallel region.
    virtual bool InParallelRegion() const;

private:
    void Construct();
    void ReadSection();
    void ReadTwelve(std::array<double, 14>& table, bool haude);
    void ReadOutputNames(OutputNames& names, const char* gridKey, const char* codeKey, const char* statisticKey);
    template <std::size_t N>
    void ReadNumbers(std::array<double, N>& values, std::size_t count, std::size_t first, const char* key);
    void CheckRadiationCoefficients();
    void BuildInputMask();
    void BindInputs();
    void CreateOutputs();
    void MakeStatistic(Statistic& target, const std::string& fileName, int code, const std::string& title,
                       const std::string& moduleText, int precision = 5);
    Grid NewOutputGrid(double inside);
    void CheckNameLength(const std::string& name);
    void ReleaseOutputs();

    void PrepareSun();
    void KeepSunshineDuration();
    void RunCells();
    void CellStep(int row, int column);
    // The radiation of a cell's step; at night the sunshine duration alone.
    struct CellRadiation {
        double relativeRadiation = 0;
        double ssd = 0;
        double corrected = 0;
        double netShortwave = 0;
        double albedo = 0;
    };
    // Sums of a layer over the parts of the step.
    struct LayerDemand {
        double transpiration = 0;
        double interception = 0;
        double soil = 0;
    };
    // Light extinction and the LAI scale of the aerodynamic resistance below layer 1.
    struct CanopyShape {
        double extinction = 0.3;
        double laiScale = 10;
    };
    // Writes nodata into the layer outputs of a cell outside the instance; true there.
    bool ClearCellOutside(int row, int column);
    CellRadiation RadiationOfCell(int row, int column, double temperature);
    // The given radiation, corrected in place where a correction grid exists.
    double CorrectGivenRadiation(int row, int column, double ssd);
    double AirPressure(int row, int column, double temperature) const;
    void ResetEvaporationOutputs(int row, int column, double corrected);
    // Shifts the day and night temperatures by the daily amplitude; the caller takes it for steps above 12 h.
    void ApplyDailyAmplitude(int row, int column, double relativeRadiation, double elevation);
    void PenmanMonteithLayers(int row, int column, const CellRadiation& radiation);
    LayerDemand TwoPartDemand(int layer, int row, int column, const CellRadiation& radiation,
                              double cumulativeLeafAreaAbove, PartState& chain);
    // The lowest layer is the last one the cell has; empty layers below do not count.
    bool LayerIsLowest(int layer, int row, int column) const;
    CanopyShape CanopyShapeOf(int row, int column) const;
    // Energy the canopy of the layer takes in the part; the rest stays in `remaining`.
    double CanopyEnergy(int layer, int row, int column, const PartInputs& in, double vapourPressure, double absorbed,
                        double& remaining) const;
    // Hamon, Wendling or Haude.
    double SimpleMethodValue(int row, int column, double temperature, const CellRadiation& radiation) const;
    void StoreSingleLayer(int row, int column, double value);
    void AddStatistics();
    void BindRegions();
    bool IsActive(int row, int column) const;
    int ZoneIndexOf(int row, int column) const;
    void StoreDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    bool IsLakeCell(int row, int column) const;

    bool released_ = false;
};
