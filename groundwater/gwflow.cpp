/*
 * Sets up a layered groundwater model from its control-file section, and looks after its grids,
 * tracers and buffered output until release. Construct reads the settings, binds the grids of
 * other modules by name and creates the per-layer grids, which it registers in the memory grid
 * table. InitTracers later adds a concentration grid and a zonal statistic per tracer and layer.
 * BeginTimeStep stores the date that EndTimeStep and the control-point record use. Layers and
 * tracers count from 1, and table index 0 stands for "no entry", which lets the release methods
 * deal with half-built state.
 */
#include "groundwater/gwflow.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

constexpr const char* kLakeRule = "\n=======================================\n";

struct LayerKeys {
    const char* name;
    const char* code;
};
// The order must match the lines array in ReadLayerLines, which pairs the two by index.
constexpr std::array<LayerKeys, 4> kLayerKeys = {{
    {"name of grid with hydraulic heads in ", "Writegrid (hydraulic heads) in "},
    {"name of grid with x-transmissivities in ", "Writegrid x-transmissivities in "},
    {"name of grid with y-transmissivities in ", "Writegrid y-transmissivities in "},
    {"name of grid with balances in ", "Writegrid balances in "},
}};

}  // namespace

gwflowclass::gwflowclass(DiagnosticsLog& log, const GlobalSettings& given, int substeps)
    : teilmodellklasse(log, given, substeps, true) {
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseOwned(); });
}

// The order of the calls matters. ReadSection, ReadPondFlag and ReadLayerLines consume the same
// stream one after the other; BindGrids needs the layers they create; the heads need the bound
// elevation and distance grids; and CreateLayerGrids copies the heads.
void gwflowclass::Construct() {
    MemoryGridTable& table = *memoryGridTable;
    // A grid that is already set is kept; the table is searched only for a missing one, and index
    // 0 means the name was not found.
    if (!mpiRegionsGrid) {
        if (const int entry = FindGrid("MPIRegions")) mpiRegionsGrid = table[entry].data;
    }
    if (!mpiHelperGrid) {
        if (const int entry = FindGrid("MPIHelper")) mpiHelperGrid = table[entry].data;
    }
    *log << "file " << kSourceUnit << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    ReadSection();
    CheckControlCell();
    ReadPondFlag();
    ReadLayerLines();
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);

    BindGrids();
    CheckAquiferGrids();
    // Stops before any layer grid is built when the table has no room at all. Later registrations
    // look for a free entry again, one by one.
    if (table.FirstFreeEntry() == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid (gridmaxanzahl must be larger than " +
                 std::to_string(MemoryGridTable::kFullIndex) + ")!\n",
             12);
    }
    CreateHeads();
    CreateLayerGrids();
    try {
        // One element more than there are rows, so that row numbers from 1 index directly.
        rowFactorSums.assign(static_cast<std::size_t>(gridRows) + 1, 0.0);
        rowFactorCounts.assign(static_cast<std::size_t>(gridRows) + 1, 0);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
    CreateControlPointFile();
    initialised = 0;
    // Has to follow ReadPondFlag, because an active lake model is refused while use_pond_flag is
    // 0.
    ReadLakeModel("[lake_model]");
}

// --- Section ---

namespace {
constexpr double kMaxSweeps = 1e6;
}  // namespace

// The values have no keys to be found by, so the order of the reads is the order of the section in
// the control file. A new parameter must be read at the position where it stands there.
void gwflowclass::ReadSection() {
    std::FILE* file = controlFile.get();
    ReadValue(file, method, "method in ", workLine);
    ReadValue(file, maxiter, "maxiter in ", workLine);
    ReadValue(file, maxerror_allowed, "maxerror_allowed in ", workLine);
    ReadValue(file, alpha, "alpha in ", workLine);
    ReadValue(file, sor_parameter, "sor-parameter in ", workLine);
    const std::string section = "[" + std::string(kModuleName) + "]";
    // maxiter 0 still makes one sweep; a sor-parameter of 0 or less selects the adaptive factor.
    CheckRange(maxiter, section, "maxiter in ", Between(0, kMaxSweeps));
    CheckRange(maxerror_allowed, section, "maxerror_allowed in ", kAbove0);
    CheckRange(alpha, section, "alpha in ", Between(0, 1));
    CheckRange(sor_parameter, section, "sor-parameter in ",
               ValueRange{-std::numeric_limits<double>::infinity(), 2, true, false});
    // A parameter of 0 or -1 turns the adaptive factor on, while 1.5 is used as a fixed factor.
    adaptive_sor = sor_parameter <= 0;
    ReadValue(file, grid_read_parameter, "grid read parameter in ", workLine);
    ReadValue(file, layer_count, "number of layers in ", workLine);
    // The sub-step solves at least one layer.
    if (layer_count < 1) {
        // Later code relies on this bound: CreateControlPointFile, for one, multiplies its record
        // size by the layer count.
        Fail("FATAL: error in control file " + ControlFileText() + ", number of layers in " + moduleName + ": " +
                 std::to_string(layer_count) + " (at least 1 layer is needed)",
             17);
    }
    ReadTwoValues(file, control_row, control_column, "control_row/column for control point fluxes in ", workLine);
    ReadValue(file, control_point_file, "name of the control point file  ", workLine);
    PrefixRelativePath(DefaultOutputDirectory, control_point_file, *log);
}

// Row 0 means that no control point is wanted; its range 0..0 then accepts only column 0. For
// other rows the column must lie within the active range: with 3..8, column 2 fails and column 5
// passes. A row without active cells has the range 0..-1, which rejects every column, and so does
// a missing range table.
void gwflowclass::CheckControlCell() const {
    // A negative row names no row.
    if (control_row > gridRows || control_row < 0) {
        Fail("FATAL: in modul " + moduleName + "\nrow index (" + std::to_string(control_row) +
                 ") for output-cell must be between " + std::to_string(1) + " and " + std::to_string(gridRows) +
                 " \n",
             8);
    }
    const ActiveRowRange range = control_row == 0 ? ActiveRowRange{0, 0}
                                 : activeRowRanges ? activeRowRanges[control_row]
                                                   : ActiveRowRange{};
    if (control_column < range.firstCol || control_column > range.lastCol) {
        Fail("FATAL: in modul " + moduleName + ":\n" + "column index (" + std::to_string(control_column) +
                 ") for output-cell must be between " + std::to_string(1) + " and " + std::to_string(gridColumns) +
                 " \n" + "all other cells in this row are nodata!\n",
             9);
    }
}

// The flag line is optional, so one character is read ahead to see whether it is there. The first
// layer line must therefore not begin with 0 or 1, as it would be taken for the flag.
void gwflowclass::ReadPondFlag() {
    std::FILE* file = controlFile.get();
    const long position = std::ftell(file);
    const int first = std::getc(file);
    if (first == '1') {
        control_file::ReadLinePiece(file, workLine);
        // Flag and use are kept apart: with the flag at 1 but no ponding grid, use_pond_flag is 1
        // and pond_in_use is false. ReadLakeModel tests the former, InitialHead the latter.
        use_pond_flag = 1;
        if (const int entry = FindGrid("ponding_storage")) {
            pond_in_use = true;
            pondingGrid = (*memoryGridTable)[entry].data;
            *log << "INFO: in modul " << moduleName << ": Use-Pond-Flag is " << 1
                 << "\n POND-Grid was found --> PONDs will be used in GW-Model" << "[end-entry]";
        } else {
            pond_in_use = false;
            *log << "INFO: in modul " << moduleName << ": Use-Pond-Flag is " << 1
                 << "\n POND-Grid was not found --> no PONDs will be used in GW-Model" << "[end-entry]";
        }
    } else if (first == '0') {
        control_file::ReadLinePiece(file, workLine);
        use_pond_flag = 0;
        pond_in_use = false;
        *log << "INFO: in modul " << moduleName << ": Use-Pond-Flag is " << 0
             << "; --> no PONDs will be used in GW-Model" << "[end-entry]";
    } else {
        // The character belongs to the first layer line, so the stream goes back to where it stood
        // and ReadLayerLines sees the line whole.
        std::fseek(file, position, SEEK_SET);
        use_pond_flag = 0;
        pond_in_use = false;
        *log << "INFO: in modul " << moduleName
             << ": no POND-Grid will be used because Use-Pond-Flag is not present" << "[end-entry]";
    }
}

void gwflowclass::ReadLayerLines() {
    std::FILE* file = controlFile.get();
    // Grown line by line, so a layer count beyond the file's lines costs no memory.
    layers.clear();
    // Layer 0 is a placeholder, which lets the layer number serve as the index.
    layers.emplace_back();
    for (int l = 1; l <= layer_count; ++l) {
        Layer layer;
        // Pointers into the local layer, filled in the order of kLayerKeys with a name and a code
        // each. Two layers thus take 2 * 4 * 2 = 16 values from the file.
        NamedCode* lines[] = {&layer.headLine, &layer.flowXLine, &layer.flowYLine, &layer.balanceLine};
        for (std::size_t i = 0; i < kLayerKeys.size(); ++i) {
            ReadValue(file, lines[i]->name, kLayerKeys[i].name, workLine);
            ReadValue(file, lines[i]->code, kLayerKeys[i].code, workLine);
        }
        try {
            layers.push_back(std::move(layer));
        } catch (const std::bad_alloc&) {
            ReportAllocationError(1);
        }
    }
}

// --- Grids ---

void gwflowclass::BindGrids() {
    MemoryGridTable& table = *memoryGridTable;
    auto required = [&](const std::string& name) { return table[FindRequiredGrid(name)].data; };
    // Gives nullptr for a missing grid, so users of these grids must test the pointer first.
    auto optional = [&](const std::string& name) -> Grid* {
        const int entry = FindGrid(name);
        return entry ? table[entry].data : nullptr;
    };
    elevation = required("[elevation_model]");
    groundwaterRecharge = required("groundwater_recharge");
    groundwaterDistance = required("groundwater_distance");
    soilTypes = required("soil_types");
    baseflow = required("baseflow");
    // The cell sizes are demanded only together with the relative cell area grid; without it the
    // two pointers are not set here.
    if (relCellAreaGrid) {
        cellSizeX = required("CellSizeX");
        cellSizeY = required("CellSizeY");
    }
    // Two names are accepted for the glacier grid, and the first one found wins.
    glacierGrid = optional("GlacierizedCells");
    if (!glacierGrid) glacierGrid = optional("ice_firn");

    const int n = layer_count;
    for (int l = 1; l <= n; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        const std::string number = std::to_string(l);
        layer.thickness = required("aquifer_thickness_" + number);
        layer.kx = required("gw_k_x_" + number);
        layer.ky = required("gw_k_y_" + number);
        layer.storageCoefficient = required("gw_storage_coeff_" + number);
        layer.fixedHead = required("gw_boundary_fix_h_" + number);
        layer.fixedFlux = required("gw_boundary_fix_q_" + number);
    }
    // Leakage acts between a layer and the one below it, so n layers need n - 1 grids: three
    // layers look for gw_kolmation_1 and gw_kolmation_2 only.
    for (int l = 1; l < n; ++l) {
        layers[static_cast<std::size_t>(l)].kolmation = required("gw_kolmation_" + std::to_string(l));
    }

    // The first source of the thaw depth counts only if its three grids are all present. Otherwise
    // ThawDepthTMod is tried, and that choice makes the frozen-soil grid compulsory. With neither,
    // both pointers are left as they are.
    if (FindGrid("PermafrostThawDepth") != 0 && FindGrid("SnowFreeDaysGrid") != 0 &&
        FindGrid("ThawCoeffPermaFrost") != 0) {
        thawDepthGrid = optional("PermafrostThawDepth");
        frozenGrid = nullptr;
    } else if (FindGrid("ThawDepthTMod") != 0) {
        thawDepthGrid = optional("ThawDepthTMod");
        frozenGrid = required("frozenSoilInGroundwater");
    }
    // The silting-up storage is used only while no DirectRunoffSiltingUp grid exists.
    if (FindGrid("DirectRunoffSiltingUp") == 0) siltingUpStorage = optional("SurfStorSiltingUp");
}

// Bad values in cells that are inactive or fully covered by ice do not stop the run, since the
// check skips them. Two layers get 5 + 4 = 9 checks, as the last one has no leakage grid.
void gwflowclass::CheckAquiferGrids() {
    // Cells of glacier fraction 1 are never solved.
    auto solved = [&](int r, int c) { return IsActive(r, c) && GlacierFraction(r, c) < 1; };
    const std::pair<const char*, const char*> grids[] = {{"aquifer_thickness_", "aquifer thickness"},
                                                         {"gw_k_x_", "conductivity in x"},
                                                         {"gw_k_y_", "conductivity in y"},
                                                         {"gw_storage_coeff_", "storage coefficient"},
                                                         {"gw_kolmation_", "leakage coefficient"}};
    for (int l = 1; l <= layer_count; ++l) {
        for (const auto& [name, what] : grids) {
            // No leakage below the last layer.
            if (l == layer_count && std::string_view(name) == "gw_kolmation_") continue;
            CheckGridCells(FindRequiredGrid(name + std::to_string(l)), what, kAtLeast0, solved);
        }
    }
}

// Puts one layer grid into the first free table entry and notes the index in the layer, so that
// ReleaseOwned can undo it. With a full table no index is noted, and RegisterGrid is handed
// kFullIndex.
void gwflowclass::Register(Layer& layer, LayerGrid which, const std::string& fileName,
                           const std::string& internalName, int code) {
    const int index = memoryGridTable->FirstFreeEntry();
    // Kept first, so that a registration failing halfway is released too.
    if (index != MemoryGridTable::kFullIndex) layer.entries[static_cast<std::size_t>(which)] = index;
    // The table receives the address of the grid inside the layer. The layers vector must not grow
    // once registration has begun, which holds because ReadLayerLines fills it beforehand.
    RegisterGrid(index, fileName, &layer.grids[static_cast<std::size_t>(which)], nullptr, 0, internalName, code);
}

// The distance is added, so a water table below the surface has a negative one: elevation 500 and
// distance -2.5 give a head of 497.5. Only when the water table is within 0.001 of the surface
// does standing water count, divided by 1000 first: a pond of 50 on elevation 500 gives 500.05.
double gwflowclass::InitialHead(int row, int column) const {
    const double d = (*groundwaterDistance)[row][column];
    double head = (*elevation)[row][column] + d;
    if (std::fabs(d) < 0.001) {
        if (pond_in_use) {
            head += (*pondingGrid)[row][column] / 1000;
        } else if (siltingUpStorage && (*siltingUpStorage)[row][column] > 0) {
            head += (*siltingUpStorage)[row][column] / 1000;
        }
    }
    return head;
}

// Heads come from a file when grid_read_parameter is 1, and otherwise from InitialHead. That
// method does not depend on the layer, so computed heads start out equal in all layers.
void gwflowclass::CreateHeads() {
    for (int l = 1; l <= layer_count; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        Grid& head = layer.grids[kHead];
        if (grid_read_parameter == 1) {
            ReadGrid(layer.headLine.name, head, 0, true, true, 0);
        } else {
            head = AllocateGrid(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                double* cells = head[r];
                for (int c = 1; c <= gridColumns; ++c) cells[c] = IsActive(r, c) ? InitialHead(r, c) : nodataValue;
            }
        }
        Register(layer, kHead, layer.headLine.name, "gw_head_" + std::to_string(l), layer.headLine.code);
        (*memoryGridTable)[layer.entries[static_cast<std::size_t>(kHead)]].restartState = true;
    }
}

void gwflowclass::CreateLayerGrids() {
    for (int l = 1; l <= layer_count; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        const std::string number = std::to_string(l);
        const Grid& head = layer.grids[kHead];
        const Grid& distance = *groundwaterDistance;
        const Grid& thickness = *layer.thickness;
        // Allocates one grid of the layer, fills its active cells with valueOf, gives the others
        // the nodata value and registers it. The grid is filled before it is registered, so a
        // lookup by name does not meet unset cells.
        auto make = [&](LayerGrid which, const std::string& internalName, const NamedCode* output,
                        auto valueOf) {
            Grid& grid = layer.grids[static_cast<std::size_t>(which)];
            grid = AllocateGrid(1, gridRows, 1, gridColumns);
            for (int r = 1; r <= gridRows; ++r) {
                double* cells = grid[r];
                for (int c = 1; c <= gridColumns; ++c) cells[c] = IsActive(r, c) ? valueOf(r, c) : nodataValue;
            }
            if (output) {
                Register(layer, which, output->name, internalName, output->code);
            } else {
                // A grid without a control-file line uses its internal name as the file name too,
                // and gets code 0.
                Register(layer, which, internalName, internalName, 0);
            }
        };
        // The older heads start as copies of the current head, so at the start there is no head
        // change between them.
        auto sameHead = [&](int r, int c) { return head[r][c]; };
        auto zero = [](int, int) { return 0.0; };
        make(kHeadOld, "gw_head_old_" + number, nullptr, sameHead);
        make(kHeadOldOld, "gw_head_old_old_" + number, nullptr, sameHead);
        // Looked up by nobody; a name of its own keeps the old-old name unique.
        make(kHeadIter, "gw_head_iter_" + number, nullptr, sameHead);
        // The distance is negative below the surface and so shortens the thickness to its wet
        // part: thickness 20 and distance -2.5 leave 17.5, which a conductivity of 0.0001 turns
        // into 0.00175.
        make(kTransmissivityX, "gw_transmissivity_x_" + number, nullptr,
             [&](int r, int c) { return (thickness[r][c] + distance[r][c]) * (*layer.kx)[r][c]; });
        make(kTransmissivityY, "gw_transmissivity_y_" + number, nullptr,
             [&](int r, int c) { return (thickness[r][c] + distance[r][c]) * (*layer.ky)[r][c]; });
        make(kFlowX, "gw_flow_x_" + number, &layer.flowXLine, zero);
        make(kFlowY, "gw_flow_y_" + number, &layer.flowYLine, zero);
        // Unlike its neighbours, this name has no underscore before the number: layer 1 is
        // "gw_balance1". The upper limit is named the same way, and lookups must use exactly these
        // spellings.
        make(kBalance, "gw_balance" + number, &layer.balanceLine, zero);
        make(kLeakage, "gw_leakage_" + number, nullptr, zero);
        if (l == 1) {
            make(kUpperLimit, "aquifer_upper_limit" + number, nullptr,
                 [&](int r, int c) { return (*elevation)[r][c]; });
        } else {
            // The top of a layer is the top of the one above minus that layer's thickness, so the
            // layers must be built in ascending order. Elevation 500 with thicknesses 20 and 30
            // gives tops at 500, 480 and 450.
            const Layer& above = layers[static_cast<std::size_t>(l) - 1];
            make(kUpperLimit, "aquifer_upper_limit" + number, nullptr,
                 [&](int r, int c) { return above.grids[kUpperLimit][r][c] - (*above.thickness)[r][c]; });
        }
    }
}

// --- Control point ---

void gwflowclass::CreateControlPointFile() {
    // Only the instance that owns the control cell creates the file and the buffer.
    // RecordControlPointFluxes returns while the capacity is 0.
    if (!(control_row > 0 && OwnCell(control_row, control_column))) return;
    const int n = layer_count;
    // A record is budgeted at six 8-byte values per layer plus 40 bytes, so three layers take 184
    // bytes. At least one record is kept, however many layers there are.
    controlPoint.capacity = std::max(kControlPointBufferBytes / (48 * n + 40), 1);
    controlPoint.stride = kValuesPerLayer * n;
    controlPoint.count = 0;
    const auto records = static_cast<std::size_t>(controlPoint.capacity);
    try {
        controlPoint.dates.assign(records * 4, 0);
        controlPoint.values.assign(records * static_cast<std::size_t>(controlPoint.stride), 0.0);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
    // Six column titles per layer, matching the six values that RecordControlPointFluxes stores
    // for it. Changing one side means changing the other.
    std::string header = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(control_row) + "][" +
                         std::to_string(control_column) + "]";
    for (int l = 1; l <= n; ++l) {
        const std::string lr = "[lr: " + std::to_string(l) + ", ";
        header += lr + "1]\t" + lr + "2]\t" + lr + "3]\t" + lr + "4]\t" + lr + "up]\t" + lr + "down]\t";
    }
    header += "\n";
    FileHandle file(std::fopen(control_point_file.c_str(), "wt"));
    // The file counts as written only once fclose has succeeded, because the short header may stay
    // in the stream's buffer until then.
    if (!file || std::fputs(header.c_str(), file.get()) < 0 || std::fclose(file.release()) != 0) {
        Fail("FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n", 62);
    }
}

// Stores one record: the date set by BeginTimeStep, and for each layer the head of the control
// cell, the heads of its four neighbours and the baseflow. The buffer is written as soon as it is
// full, so a free record is available at the next call.
void gwflowclass::RecordControlPointFluxes() {
    if (!IsEnabled() || control_row <= 0 || controlPoint.capacity == 0) return;
    const int r = control_row;
    const int c = control_column;
    const auto record = static_cast<std::size_t>(controlPoint.count);
    std::int64_t* date = controlPoint.dates.data() + record * 4;
    date[0] = stepYear;
    date[1] = stepMonth;
    date[2] = stepDay;
    date[3] = stepHour;
    double* values = controlPoint.values.data() + record * static_cast<std::size_t>(controlPoint.stride);
    const double cellBaseflow = (*baseflow)[r][c];
    for (int l = 1; l <= layer_count; ++l) {
        const Grid& head = layers[static_cast<std::size_t>(l)].grids[kHead];
        // Values are packed layer after layer: those of layer 2 start six places after those of
        // layer 1.
        double* v = values + static_cast<std::ptrdiff_t>(kValuesPerLayer) * (l - 1);
        v[0] = head[r][c];
        // The neighbours go round from the row above over the next column and the row below to the
        // previous column. At the edge of the grid kOutsideGrid takes the place of a head that
        // does not exist.
        v[1] = r > 1 ? head[r - 1][c] : kOutsideGrid;
        v[2] = c < gridColumns ? head[r][c + 1] : kOutsideGrid;
        v[3] = r < gridRows ? head[r + 1][c] : kOutsideGrid;
        v[4] = c > 1 ? head[r][c - 1] : kOutsideGrid;
        // The baseflow belongs to the cell and not to a layer, so the same number appears in each
        // layer's group.
        v[5] = cellBaseflow;
    }
    ++controlPoint.count;
    if (controlPoint.count >= controlPoint.capacity) WriteControlPointFluxes(control_point_file, controlPoint);
}

// Appends the pending records in one write and then sets the count to 0. The vectors keep their
// size, and new records overwrite the old ones from the start. A failed append ends in Fail before
// the count is reset.
void gwflowclass::WriteControlPointFluxes(const std::string& fileName, ControlPointBuffer& buffer) {
    if (!IsEnabled() || buffer.count <= 0) return;
    IgnoreCtrlC();
    const bool quiet = BufferWritesAreQuiet();
    if (!quiet) *log << "write " << fileName;
    const auto records = static_cast<std::size_t>(buffer.count);
    const auto stride = static_cast<std::size_t>(buffer.stride);
    BufferText text;
    for (std::size_t k = 0; k < records; ++k) {
        const std::int64_t* date = buffer.dates.data() + k * 4;
        text.Printf("%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]), static_cast<long>(date[1]),
                    static_cast<long>(date[2]), static_cast<long>(date[3]));
        const double* v = buffer.values.data() + k * stride;
        // Moves on by one layer at a time; the test on i + kValuesPerLayer keeps the last group
        // from reading past the record.
        for (std::size_t i = 0; i + kValuesPerLayer <= stride; i += kValuesPerLayer) {
            text.Printf("\t%g\t%g\t%g\t%g\t%g\t%g", v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]);
        }
        text.Put('\n');
    }
    if (!AppendInOneWrite(fileName, text.Text())) Fail("FATAL: error opening file " + fileName, 65);
    if (!quiet) {
        // The same budget as in CreateControlPointFile: with two layers the stride is 12, and a
        // record counts 12 / 6 * 48 + 40 = 136 bytes.
        const std::int64_t bytes = static_cast<std::int64_t>(stride / kValuesPerLayer * 48 + 40) * buffer.count;
        *log << "(" << static_cast<long long>(bytes) << " of " << kControlPointBufferBytes << " buffer-bytes)"
             << "[end-entry]";
    }
    buffer.count = 0;
    ArmCtrlCHandler();
}

// --- Lakes ---

void gwflowclass::ReadLakeModel(const std::string& section) {
    if (!IsEnabled()) return;
    const auto readOn = [&](std::FILE* file) {
        // With the switch at 0, the initialization method is not read and the pond flag does not
        // matter.
        if (lakeSwitch == 0) return false;
        if (use_pond_flag == 0) {
            Fail(std::string("FATAL: ") + kLakeRule + "!!!! ERROR !!!! \n\n" + "Error in initialization method for " +
                     section + ".\n" + "pond_use must be set in " + moduleName + "\n" + "for using the " + section +
                     "\n" + kLakeRule,
                 214);
        }
        ReadValue(file, lakeInitializationMethod, "initialization method for ", workLine);
        return true;
    };
    if (!ReadLakeSection(section, ".\n", "flow control parameter for " + section, lakeSwitch, readOn)) return;
    MemoryGridTable& table = *memoryGridTable;
    lakeCodes = table[FindGrid("lake_codes")].data;
    const int pond = FindGrid("ponding_storage");
    // Lakes need the ponding grid itself and not just the flag: ReadPondFlag accepts a flag of 1
    // without the grid, so the grid is looked up again here.
    if (pond == 0) {
        Fail(std::string("FATAL: ") + kLakeRule + "!!!! ERROR !!!! \n\n" +
                 "\nLAKE-grid was found, but no POND-Grid. For using lakes," + "\nboth grids must be present." +
                 "\n" + kLakeRule,
             28);
    }
    pondingGrid = table[pond].data;
    if (lakeInitializationMethod != 1 && lakeInitializationMethod != 2) {
        Fail(std::string("FATAL: ") + kLakeRule + "!!!! ERROR !!!! \n\n " + "Error in initialization method for " +
                 section + ".\n" + "Lake initialization method (" + std::to_string(lakeInitializationMethod) +
                 ") not valid.\n" + "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n" +
                 "In either case, theta_soil will be set to saturation,\n" +
                 "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" + "will be set to 0." +
                 "\n" + kLakeRule,
             214);
    }
}

// --- Links and steps ---

void gwflowclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                              StatisticRegistry* registry, int registryCapacity) {
    // Errors are handed back as a code instead of being thrown. After a failure the tracers linked
    // so far stay in place; EndTimeStep, FlushBuffers and ReleaseTracers can handle a partly
    // filled list.
    error = 0;
    if (!IsEnabled()) return;
    // Grids registered by an earlier link go first.
    if (!tracers.empty()) ReleaseTracers();
    tracerCount = count;
    tracerTable = table;
    if (count < 1) return;
    try {
        // The table counts from 1 as well, so three tracers need four records.
        if (table.size() < static_cast<std::size_t>(count) + 1) {
            Fail("FATAL: the tracer table holds " + std::to_string(static_cast<long>(table.size()) - 1) +
                     " tracers, not " + std::to_string(count) + ", for module " + moduleName,
                 103);
        }
        try {
            // Sized once before linking, because LinkTracer registers addresses of grids inside
            // these elements and a later growth would move them.
            tracers.resize(static_cast<std::size_t>(count) + 1);
        } catch (const std::bad_alloc&) {
            ReportAllocationError(1);
        }
        waterVolumeSums = AllocateGrid(1, gridRows, 1, gridColumns);
        for (int t = 1; t <= count; ++t) LinkTracer(t, table[static_cast<std::size_t>(t)], registry, registryCapacity);
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
}

// Builds, for each layer, the zone table, the statistic and the concentration grid, and then one
// mixing grid for the tracer. Each piece is stored in the tracer as soon as it exists, so
// ReleaseTracers can find it if a later one fails.
void gwflowclass::LinkTracer(int t, const TracerDefinition& tracer, StatisticRegistry* registry,
                             int registryCapacity) {
    Tracer& own = tracers[static_cast<std::size_t>(t)];
    MemoryGridTable& grids = *memoryGridTable;
    StatisticRegistryEntry* registryEntries = RegistryEntries(registry);
    const int capacity = RegistryCapacity(registry, registryCapacity);
    const std::span<const int> outputList = OutputSubbasinList(settings);
    const int zones = std::max(settings.zoneCount, 0);
    // File names carry only the first three characters of the tracer's name. Tracers that share a
    // path and extension must differ in those, or they would use the same files.
    const std::string shortName = tracer.name.substr(0, 3);
    const std::string unit = moduleName.substr(0, 4);

    // The decay factor is for one sub-step: a time step of 60 with 4 sub-steps uses 15. A tracer
    // not marked radioactive keeps the factor it was created with.
    if (tracer.radioactive == 1) own.decayFactor = TracerDecayFactor(timeStep / substepCount, tracer.half_time);
    try {
        own.layers.resize(static_cast<std::size_t>(layer_count) + 1);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
    for (int l = 1; l <= layer_count; ++l) {
        TracerLayer& layer = own.layers[static_cast<std::size_t>(l)];
        const std::string number = std::to_string(l);
        // The statistic below keeps a view of this table and adds into it, so the table has to be
        // filled first and must not be resized while the statistic lives.
        AssignZoneTableOrReport(layer.zoneSums, settings.zoneRecords, zones, 1);
        layer.statisticFileName = tracer.path + shortName + unit + number + "." + tracer.statext;
        int statisticError = 0;
        layer.statistic = std::make_unique<zonalstatistic>(
            statisticError, *log, registryEntries, capacity, relCellAreaGrid, gridRows, gridColumns,
            std::span<ZoneRecord>(layer.zoneSums), tracer.statcode, zonalstatistic::kShortestFormPrecision,
            layer.statisticFileName, DefaultOutputDirectory, outputList);
        // The statistic's constructor reports through its error argument; throwing the number here
        // lets InitTracers hand it on as its own error.
        if (statisticError != 0) throw statisticError;
        layer.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(t) + " in layer " + number +
                                         " (" + tracer.name + ") ",
                                     moduleName, registryEntries, capacity);

        const int index = grids.FirstFreeEntry();
        if (index == MemoryGridTable::kFullIndex) {
            Fail("FATAL: no free grid left " + std::to_string(MemoryGridTable::kFullIndex), 12);
        }
        // Number and unit are in the opposite order to the statistic's file name, which keeps the
        // two names apart even when the extensions are equal.
        layer.gridFileName = tracer.path + shortName + number + unit + "." + tracer.gridext;
        if (grid_read_parameter == 1) {
            ReadGrid(layer.gridFileName, layer.concentration, 0, true, true, 0);
        } else {
            layer.concentration = AllocateGrid(1, gridRows, 1, gridColumns);
            // Every tracer starts as a concentration: the soil model and the
            // statistics read these grids as concentrations.
            for (int r = 1; r <= gridRows; ++r) {
                double* cells = layer.concentration[r];
                for (int c = 1; c <= gridColumns; ++c) cells[c] = IsActive(r, c) ? tracer.gwini : nodataValue;
            }
        }
        // Noted before the registration, so that an attempt that fails halfway is released as
        // well.
        layer.entry = index;
        RegisterGrid(index, layer.gridFileName, &layer.concentration, nullptr, 0,
                     "concstor_tracer_" + std::to_string(t) + "_layer_" + number + "_" + moduleName,
                     tracer.gridcode);
    }
    own.mixing = AllocateGrid(1, gridRows, 1, gridColumns);
    // Inactive cells get 0 here too, not the nodata value as in the concentration grids. Columns
    // start at 1, hence the offset.
    for (int r = 1; r <= gridRows; ++r) std::fill_n(own.mixing[r] + 1, gridColumns, 0.0);
    const int index = grids.FirstFreeEntry();
    const std::string name = "concflux_tracer_" + std::to_string(t) + "_" + moduleName;
    if (index != MemoryGridTable::kFullIndex) own.mixingEntry = index;
    RegisterGrid(index, name, &own.mixing, nullptr, 0, name, 0);
}

// Undoes InitTracers and also copes with a link that stopped midway: entries that are 0 and
// statistics that were not created are skipped. The list is empty afterwards, so a second call
// finds nothing to release.
void gwflowclass::ReleaseTracers() {
    if (!IsEnabled()) return;
    for (Tracer& tracer : tracers) {
        for (TracerLayer& layer : tracer.layers) {
            layer.concentration.Reset();
            if (layer.entry != 0) ReleaseGridEntry(layer.entry);
            layer.entry = 0;
            layer.gridFileName.clear();
            // Finish writes the pending lines and has to run while the statistic still exists. The
            // zone table that the statistic refers to is cleared only after it is gone.
            if (layer.statistic) layer.statistic->Finish();
            layer.statistic.reset();
            layer.statisticFileName.clear();
            layer.zoneSums.clear();
        }
        tracer.mixing.Reset();
        if (tracer.mixingEntry != 0) ReleaseGridEntry(tracer.mixingEntry);
        tracer.mixingEntry = 0;
    }
    tracers.clear();
    waterVolumeSums.Reset();
    tracerCount = 0;
}

// Only the pointer is stored, so the table must stay valid for as long as the model uses it. A
// disabled module ignores the call.
void gwflowclass::SetRiverflowTable(RiverflowRecord* table) {
    if (IsEnabled()) riverflowTable = table;
}

void gwflowclass::SetTotalRunoff(SubbasinTracerArray* runoff) {
    if (IsEnabled()) totalRunoff = runoff;
}

void gwflowclass::BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (!IsEnabled()) return;
    // The step of the base class runs only outside a parallel region. Inside one, just the date is
    // taken over, which EndTimeStep and RecordControlPointFluxes read later.
    if (!omp_in_parallel()) {
        teilmodellklasse::Step(hour, day, month, year);
        return;
    }
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
}

// The date arguments are ignored in favour of the one stored by BeginTimeStep, which must
// therefore have been called for this step.
void gwflowclass::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (!IsEnabled()) return;
    for (int l = 1; l <= layer_count; ++l) {
        const Layer& layer = layers[static_cast<std::size_t>(l)];
        // These four grids are the ones whose file names and codes come from the control file; the
        // other layer grids are registered with code 0.
        for (LayerGrid which : {kHead, kFlowX, kFlowY, kBalance}) {
            UpdateGridOutputs(layer.entries[static_cast<std::size_t>(which)], true);
        }
        for (std::size_t t = 1; t < tracers.size(); ++t) {
            // A link that failed halfway leaves tracers without layers.
            if (static_cast<std::size_t>(l) >= tracers[t].layers.size()) continue;
            TracerLayer& tracer = tracers[t].layers[static_cast<std::size_t>(l)];
            UpdateGridOutputs(tracer.entry, true);
            if (tracer.statistic) tracer.statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
        }
    }
    tracerStepCounted = false;
}

// Writes out what is still buffered without ending anything: the statistics and the control-point
// buffer can be filled further afterwards.
void gwflowclass::FlushBuffers() {
    if (!IsEnabled()) return;
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        for (std::size_t l = 1; l < tracers[t].layers.size(); ++l) {
            if (zonalstatistic* statistic = tracers[t].layers[l].statistic.get()) statistic->FlushBuffer();
        }
    }
    if (control_row > 0) WriteControlPointFluxes(control_point_file, controlPoint);
}

// --- Release ---

void gwflowclass::ReleaseOwned() {
    // Also serves as the clean-up after a construction that failed midway, so it relies on
    // unregistered grids having entry 0. The control-point records are thrown away here, not
    // written.
    for (Layer& layer : layers) {
        for (int& entry : layer.entries) {
            if (entry != 0) ReleaseGridEntry(entry);
            entry = 0;
        }
        for (Grid& grid : layer.grids) grid.Reset();
    }
    layers.clear();
    controlPoint = ControlPointBuffer{};
}

void gwflowclass::ReleaseModule() {
    if (!IsEnabled()) return;
    // Must come before the file name is cleared and before ReleaseOwned empties the buffer, or the
    // last records would be lost.
    if (control_row > 0 && initialised) WriteControlPointFluxes(control_point_file, controlPoint);
    control_point_file.clear();
    ReleaseOwned();
    teilmodellklasse::ReleaseModule();
}

// --- Cells ---

bool gwflowclass::IsActive(int row, int column) const { return (*zoneGrid)[row][column] != nodataValue; }

