#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/soil_hydraulics.h"

class DiagnosticsLog;

// One table of the same length for every layer 0..layerCount, all in one block.
// Indexing gives the start of a layer's table, as list[layer][i].
class LayerTableList {
public:
    // Every value 0.
    void Allocate(int layers, int length);
    void Release();

    bool empty() const { return values_.empty(); }
    int layers() const { return layers_; }
    int length() const { return length_; }

    double* operator[](int layer) { return values_.data() + static_cast<std::size_t>(layer) * length_; }
    const double* operator[](int layer) const {
        return values_.data() + static_cast<std::size_t>(layer) * length_;
    }
    std::span<double> Table(int layer) { return {(*this)[layer], static_cast<std::size_t>(length_)}; }
    std::span<const double> Table(int layer) const {
        return {(*this)[layer], static_cast<std::size_t>(length_)};
    }

private:
    std::vector<double> values_;
    int layers_ = 0;
    int length_ = 0;
};

// One soil type of the soil table: its layering, the van Genuchten parameters and
// conductivities of every layer, macropore, frozen-soil, thermal and grain-size values,
// and the per-layer hydraulic and freezing tables.
//
// Per-layer arrays have layerCount + 1 elements; element i belongs to layer i counted
// from the surface, element 0 repeats element 1 where the reader sets it so. An empty
// array is an absent one. Entry 0 of a table is a header whose code is the entry count.
struct SoilTypeRecord {
    static constexpr std::size_t kMaxNameLength = 199;

    SoilTypeRecord() = default;

    std::string name;  // one word, at most kMaxNameLength characters
    std::int32_t code = 0;    // soil-type code; the entry's position until the entry is read
    std::int32_t method = 0;  // 1 for single-line entries, 0 for block entries
    double FCap = 0;
    double mSB = 0;
    double drainableFraction = 0;  // (mSB - FCap) * 0.01
    double ksat_topmodel = 0;      // saturated conductivity at the surface
    double suction = 0;
    std::int32_t conductivityTableSize = 0;  // last index of conductivityTheta and relativeConductivity
    std::int32_t retentionTableSize = 0;     // last index of retentionTheta and suctionSteps
    std::int32_t layerCount = 0;             // numerical layers; equal for all soil types of a table
    std::int32_t horizonCount = 0;           // 0 in single-line entries
    std::vector<std::int32_t> layersPerHorizon;  // [0]: total layers; [h]: layers of horizon h

    LayerTableList conductivityTheta;     // water content per suction step, for the conductivity
    LayerTableList relativeConductivity;  // Mualem relative conductivity per suction step
    LayerTableList retentionTheta;        // water content per suction step, for suction and content
    LayerTableList suctionSteps;          // the fixed suction steps (m)

    std::vector<double> ksat;  // saturated hydraulic conductivity
    std::vector<double> thickness;
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> Par_n;
    std::vector<double> Par_m;
    std::vector<double> alpha;  // 1/m
    std::vector<double> Par_tau;
    std::vector<double> k_recession;  // block entries only
    double kReduction = 0;            // single-line entries only
    double maxratio = 0;  // largest conductivity ratio of neighbouring layers
    double EvapMaxDepth = 0.1;
    double PMacroThresh = 1.0;
    double MacroCapacity = 0;
    double MacroDepth = 0;
    double CapacityRedu = 1.0;
    double sand = 0.3333;
    double silt = 0.3333;
    double clay = 0.3334;
    double stones1 = 0;
    double stones2 = 0;
    double stones3 = 0;
    double stones4 = 0;
    std::array<double, 11> SU_PAR{};  // silting-up parameters
    // -1 in the three dry-soil arrays and in KMinFrozenSoil: the heat-transfer default
    // of the unsaturated zone.
    std::vector<double> DryHeatCapacity;
    std::vector<double> DryDensity;
    std::vector<double> DryThermalConduct;
    double KMinFrozenSoil = -1;
    double logKMinFrozenSoil = -20;
    double freezingCurveMinTemperature = -10;
    std::int32_t freezingCurveSteps = 1000;
    LayerTableList liquidFractionCurve;  // unfrozen fraction per temperature step
    LayerTableList freezingSlopeCurve;   // slope of the unfrozen fraction per temperature step
    LayerTableList freezingShiftCurve;   // temperature shift per relative saturation

    // Frees every array and table; the scalars stay.
    void Release();

    // Reading of one soil-table entry (soil_table.cpp). `code` holds the entry's position
    // before, which failures name until the entry's own code is read. Both fill the layer
    // arrays and build the retention tables; the freezing curves stay empty until the
    // unsaturated zone builds them. Failures log a FATAL entry and throw the int code.
    //
    // One line of whitespace-separated columns: code, name, FCap, mSB, ksat_topmodel,
    // suction, method (1), theta_sat, theta_res, alpha, Par_n, layerCount, layer thickness,
    // maxratio, kReduction. Throws 131 for another method, 30 otherwise.
    void ParseLineEntry(DiagnosticsLog& log, std::string_view line);
    // Code, name, then "{ key = values; ... }" with the keyword MultipleHorizons anywhere.
    // Throws 110 for a bad grain-size distribution, 29 otherwise.
    void ParseBlockEntry(DiagnosticsLog& log, std::string_view text);
    // The conductivity ratio limit divides: 0 or less fails with 30.
    void CheckMaxRatio(DiagnosticsLog& log) const;

    // Sets the table sizes, allocates the retention tables and the (zeroed) freezing
    // curves of layers 0..layerCount and builds every layer's retention tables. Needs
    // layerCount >= 0 and theta_sat, theta_res, alpha, Par_n, Par_m and Par_tau with
    // layerCount + 1 elements; throws std::length_error otherwise.
    void BuildLayerTables();
    // Fills the four retention tables of one layer (allocating them when needed).
    void BuildRetentionTables(int layer);
    // Fills the three freezing curves of one layer; x turns a temperature below 0
    // into a suction (suction = x * |T|).
    void BuildFreezingCurves(int layer, double x);

    std::span<const double> GetKsat() const { return ksat; }

    // Suction 0..150 at the water content theta.
    double GetSuctionFromTheta(int layer, double theta) const {
        return soil_hydraulics::SuctionFromTheta(retentionTheta[layer], suctionSteps[layer], theta);
    }
    // Water content theta_res..theta_sat at the suction h.
    double GetThetaFromSuction(int layer, double h) const {
        return soil_hydraulics::ThetaFromSuction(retentionTheta[layer], suctionSteps[layer], h);
    }
    // Relative conductivity 0..1 at the smaller of theta and limit.
    double GetRelativeConductivityFromTheta(int layer, double theta, double limit) const {
        return soil_hydraulics::RelativeConductivityFromTheta(conductivityTheta[layer],
                                                              relativeConductivity[layer], theta, limit);
    }

    // Column operations over layers 1..layerCount; the arrays are indexed by layer and the
    // results go to the caller's arrays only. A layer is done when every array given
    // reaches it, so empty temperatures do nothing.
    void ComputeLiquidFractions(std::span<double> fractions, std::span<const double> temperatures,
                                std::span<const double> waterContents) const;
    void ComputeFreezingSlopes(std::span<double> slopes, std::span<const double> temperatures,
                               std::span<const double> waterContents) const;
    // Needs DryDensity and DryHeatCapacity with the -1 defaults replaced; layers they do not
    // reach (single-line entries leave them absent) are not written.
    void ComputeHeatCapacities(std::span<const double> temperatures, std::span<double> capacities,
                               std::span<const double> unfrozenFractions, std::span<const double> addedTerm,
                               std::span<const double> waterContents, double rhoWater, double cWater,
                               double cIce0, double cIce20) const;

private:
    // Parts of ParseBlockEntry over the entry text from its "{" on. A key is found as a
    // plain substring; false when it does not occur or its value gives no number.
    //
    // The "layers" list (last occurrence): horizonCount, layersPerHorizon and layerCount.
    bool ReadLayersList(std::string_view entry);
    // One number per horizon (last occurrence of the key) into the layers of the horizon; a
    // short list repeats its last number. Element 0 repeats element 1.
    bool ReadHorizonValues(std::string_view entry, std::string_view key, std::vector<double>& target) const;
    // The first number after the first occurrence of the key; absent: target unchanged.
    enum class ScalarRead { kAbsent, kRead, kUnreadable };
    static ScalarRead ReadScalar(std::string_view entry, std::string_view key, double& target);
    // sand, silt, clay, stones1..4 from the first occurrence of "GrainSizeDist"; fractions the
    // value does not reach keep theirs; unreadable when it gives not even sand.
    ScalarRead ReadGrainSizeDist(std::string_view entry);
    // ksat of block entries times k_recession to the power of the layer middle's depth
    // below the top of its horizon, for the layers whose middle lies at most 2 m deep.
    void ApplyConductivityRecession();
};
