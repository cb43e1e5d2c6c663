#pragma once

// What the time interpolation of a land-use record reads besides the record:
// the parameter it interpolates and the per-cell state of the dynamic
// phenology, which the settings module owns and writes between the cell loops.

// Failure codes of the interpolation.
inline constexpr int kDayOfYearOutOfRange = 150;
inline constexpr int kSampleDayOutOfRange = 152;
inline constexpr int kMonthOutOfRange = 154;

// The series one interpolation reads.
enum class LandUseParameter {
    rsc,
    rs_interception,
    rs_evaporation,
    Albedo,
    SR_StemDiameter,
    SR_ResidCovrg,
    LAI,
    Z0,
    VCF,
    RootDepth,
};

// Borrowed per-layer grids in the layout of the grid allocation:
// layers[layer][row][column], layer 1..number of land-use layers, rows and
// columns from 1. Only read here.
class LayerGridLink {
public:
    LayerGridLink() = default;
    explicit LayerGridLink(const double* const* const* layers) : layers_(layers) {}

    bool empty() const noexcept { return layers_ == nullptr; }
    double At(int layer, int row, int column) const noexcept { return layers_[layer][row][column]; }

private:
    const double* const* const* layers_ = nullptr;
};

// Borrowed per-layer grid stacks: layers[layer][row][column] points to the
// levels of one cell.
class LayerStackLink {
public:
    LayerStackLink() = default;
    explicit LayerStackLink(const double* const* const* const* layers) : layers_(layers) {}

    bool empty() const noexcept { return layers_ == nullptr; }
    const double* Levels(int layer, int row, int column) const noexcept { return layers_[layer][row][column]; }

private:
    const double* const* const* const* layers_ = nullptr;
};

// Ends a day-of-year computation whose result lies outside 0..366; no message.
[[noreturn]] void ThrowDayOfYearError();
