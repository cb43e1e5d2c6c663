#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"

// Lateral groundwater flow in a stack of aquifer layers (layer 1 on top).
// Construction reads "[groundwater_flow]", binds the soil model's grids and
// the aquifer inputs and registers the heads, transmissivities, fluxes,
// balances and leakage of every layer. Every sub-step solves the heads of all
// layers and hands the fall of the layer-1 head to the soil model as
// baseflow. With tracers every layer carries a concentration grid per tracer,
// mixed upwind with the water of every sub-step. Its settings carry the
// soil-model zones.
class gwflowclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "groundwater_flow";
    static constexpr const char* kSourceUnit = "gwflow";
    static constexpr int kControlPointBufferBytes = 2097152;
    // Head of a control-point neighbour beyond the grid edge.
    static constexpr double kOutsideGrid = -8888;
    // Values per layer in a control-point record.
    static constexpr int kValuesPerLayer = 6;

    // The module's own grids of one layer, in registration order after the head.
    enum LayerGrid {
        kHead, kHeadOld, kHeadOldOld, kHeadIter, kTransmissivityX, kTransmissivityY, kFlowX, kFlowY, kBalance,
        kLeakage, kUpperLimit, kLayerGridCount
    };
    struct NamedCode {
        std::string name;
        int code = 0;
    };
    struct Layer {
        // From the section: head, x-flow, y-flow and balance file names and write codes.
        NamedCode headLine, flowXLine, flowYLine, balanceLine;
        // Inputs, owned by whoever registered them.
        Grid* thickness = nullptr;
        Grid* kx = nullptr;
        Grid* ky = nullptr;
        Grid* storageCoefficient = nullptr;
        Grid* fixedHead = nullptr;
        Grid* fixedFlux = nullptr;
        Grid* kolmation = nullptr;  // towards the layer below; null in the last layer
        std::array<Grid, kLayerGridCount> grids{};
        std::array<int, kLayerGridCount> entries{};  // 0: not registered
    };
    // One tracer in one layer.
    struct TracerLayer {
        Grid concentration;  // "concstor_tracer_<t>_layer_<l>_groundwater_flow"
        int entry = 0;       // 0: not registered
        std::string gridFileName;
        std::vector<ZoneRecord> zoneSums;  // accumulator of the statistic, records 0..zone count
        std::unique_ptr<zonalstatistic> statistic;
        std::string statisticFileName;
    };
    struct Tracer {
        double decayFactor = 0;  // over one sub-step; 0: does not decay
        std::vector<TracerLayer> layers;  // 0..n, element 0 unused
        Grid mixing;  // "concflux_tracer_<t>_groundwater_flow": mixed concentrations of the layer balanced last
        int mixingEntry = 0;
    };
    // Records of the control point: per record the date (year, month, day,
    // hour) and kValuesPerLayer values per layer.
    struct ControlPointBuffer {
        int capacity = 0;
        int count = 0;
        int stride = 0;
        std::vector<std::int64_t> dates;
        std::vector<double> values;
    };

    // Reads "[groundwater_flow]" (required) and checks "[lake_model]", or,
    // with a switch of 0 or below, nothing more. Failures are thrown as ints;
    // the entries registered before a failure are released.
    gwflowclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount);

    // Per tracer and layer the concentration grid, read or started at the
    // tracer's groundwater value, and its statistic; per tracer the mixing
    // grid. Throws nothing: error is 0, the failure's int code, or 103.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    // Stored when on; this module does not read them.
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // Transmissivities of the east and south faces of every layer.
    virtual void ComputeTransmissivities();
    // One relaxation sweep over layer l; returns the largest (weighted) head
    // change and keeps the sum and count of the adaptive factors.
    virtual double IterateHeads(int l);
    // Darcy fluxes towards east and south of every layer.
    virtual void ComputeLateralFlows();
    // Cells whose head turned direction between the last two sub-steps;
    // keeps their summed and largest change.
    virtual double CountOscillations(const Grid& head, const Grid& headOld, const Grid& headOldOld);
    // Grid outputs of the heads, fluxes and balances, layer by layer.
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    // Checks the lake settings of the section; failures 28, 17, 214, 11.
    virtual void ReadLakeModel(const std::string& section);
    // Appends the pending records to the file and empties the buffer; 65
    // when the file cannot be opened.
    virtual void WriteControlPointFluxes(const std::string& fileName, ControlPointBuffer& buffer);
    // Adds the record of the current heads around the control cell with the
    // stored date; a full buffer is written.
    void RecordControlPointFluxes();
    void ReleaseTracers() override;
    void ReleaseModule() override;

    // --- [groundwater_flow] ---
    int method = 0;
    int maxiter = 0;
    double maxerror_allowed = 0;
    double alpha = 0;
    double sor_parameter = 0;
    bool adaptive_sor = false;
    int grid_read_parameter = 0;
    int layer_count = 0;
    int control_row = 0;
    int control_column = 0;
    std::string control_point_file;
    int use_pond_flag = 0;
    bool pond_in_use = false;
    std::vector<Layer> layers;  // 0..n, element 0 unused

    // --- Bound grids (null when absent) ---
    Grid* elevation = nullptr;
    Grid* groundwaterRecharge = nullptr;
    Grid* groundwaterDistance = nullptr;
    Grid* soilTypes = nullptr;
    Grid* baseflow = nullptr;
    Grid* cellSizeX = nullptr;
    Grid* cellSizeY = nullptr;
    Grid* glacierGrid = nullptr;
    Grid* thawDepthGrid = nullptr;
    Grid* frozenGrid = nullptr;
    Grid* siltingUpStorage = nullptr;
    Grid* pondingGrid = nullptr;
    Grid* lakeCodes = nullptr;
    const Grid* mpiHelperGrid = nullptr;

    // --- Lakes, stored only ---
    int lakeSwitch = 0;
    int lakeInitializationMethod = 0;

    // --- Links, stored only ---
    RiverflowRecord* riverflowTable = nullptr;
    SubbasinTracerArray* totalRunoff = nullptr;

    ControlPointBuffer controlPoint;

    // --- Tracers 1..tracerCount, element 0 unused ---
    std::vector<Tracer> tracers;
    // Water volume sum R of every cell of the layer balanced last, for the
    // statistics that the calling thread adds up after the balance loop.
    Grid waterVolumeSums;

    // --- Diagnostics of the layer solved last ---
    int sweepCount = 0;
    double factorSum = 0;
    int factorCount = 0;
    double oscillationSum = 0;
    double oscillationMax = 0;

private:
    void Construct();
    void ReadSection();
    void CheckControlCell() const;
    void ReadPondFlag();
    void ReadLayerLines();
    void BindGrids();
    // Thicknesses, conductivities, storage and leakage coefficients of the cells solved.
    void CheckAquiferGrids();
    void CreateHeads();
    void CreateLayerGrids();
    void CreateControlPointFile();
    void Register(Layer& layer, LayerGrid which, const std::string& fileName, const std::string& internalName,
                  int code);
    void ReleaseOwned();

    void ComputeLeakage();
    void StartSubstep();
    void SweepRow(int l, int row, double& largestChange);
    void ComputeBaseflow();
    // Caps the outflow of layer 1 at what each soil column can give.
    void LimitOutflowToSoil();
    // Layer-1 volume flow (m3/s) through the cell's east or south face,
    // positive out of the cell; 0 without a face.
    double EastFlow(int row, int column) const;
    double SouthFlow(int row, int column) const;
    // The cell's layer-1 outflow through its faces and the inflow that the
    // neighbours' outflow factors hold back (m3/s).
    void FaceFlows(const std::vector<double>& factors, int row, int column, double& out, double& heldBack) const;
    bool CellOfThisInstance(int row, int column) const;
    // Whether the cap takes the cell's column into account: a cell of this
    // instance in the zones and not wholly glacier.
    bool CappedCell(int row, int column) const;
    // The cap's factor of a layer-1 face flow from cell (ur, uc) into (dr, dc):
    // the upstream cell's, or 1 where the cap did not act or the receiving
    // cell is another instance's.
    double FaceFactor(int ur, int uc, int dr, int dc) const;
    // Scales the layer-1 flow grids by the cap's factors.
    void CapFaceFlows();
    void ComputeBalance(int l);
    // Takes over the mixed concentrations of layer l into its tracer grids
    // and their statistics, and clears heads and concentrations outside the zones.
    void FinishLayer(int l);
    void ResetTracerStatistics();
    void DecayTracers(int l, int row, int column);
    void LinkTracer(int t, const TracerDefinition& tracer, StatisticRegistry* registry, int registryCapacity);
    bool IsProgressHour() const;

    double GlacierFraction(int row, int column) const { return GlacierFractionAt(glacierGrid, row, column); }
    double CellSizeX(int row, int column) const;
    double CellSizeY(int row, int column) const;
    double SubstepSeconds() const;
    // Layer thickness less the frozen or above the thaw depth (layer 1 only).
    double EffectiveThickness(int l, int row, int column) const;

    bool IsActive(int row, int column) const;
    // Initial head of a cell from the elevation, the groundwater distance and the surface store.
    double InitialHead(int row, int column) const;

    // The soil model's water above residual per column (mm), looked up until
    // found; and the factors of each cell's layer-1 outflows in the rounds of
    // the cap, this round's and the next (row-major from row 0), valid while
    // `outflowCapped`.
    const Grid* soilWaterAboveResidual = nullptr;
    std::vector<double> outflowFactors, nextOutflowFactors;
    bool outflowCapped = false;

    // Adaptive factors summed per row of a sweep, added in row order.
    std::vector<double> rowFactorSums;
    std::vector<int> rowFactorCounts;
    // The statistics count one step per completed line: the sub-steps after
    // the first of a step clear the sums without counting a step.
    bool tracerStepCounted = false;
};
