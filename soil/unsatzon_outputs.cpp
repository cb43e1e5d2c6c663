// Statistics, single-point tables and the start-of-run lines of the soil model.

#include <algorithm>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/text_utils.h"
#include "soil/unsatzon.h"
#include "tables/soil_type.h"

// Prepares what the soil model reports: zonal statistics, tables for one control cell, a tag of
// active options and water content lines in the model log. A statistic is chosen by its enum
// value, which is the index of its slot, and a failed one is reported by throwing an integer code.
// Each single-point table consists of a buffer in memory and a file with a header line; the buffer
// is set up first because the file name is taken from it. One method writes the water content
// lines for both the start and the end of a run.
void unsatzonmodellklasse::CreateStatistic(Statistic which, const NamedCode& line, const char* title,
                                           int precision) {
    CreateStatistic(statistics[static_cast<std::size_t>(which)], line, title, precision);
}

// The constructor reports failure through its first argument. A code other than 0 is thrown before
// the header is written, and during LinkGroundwater it ends up as the error code of InitTracers.
// The vector s.sums needs its size before this call, because the statistic is given a span over
// it.
void unsatzonmodellklasse::CreateStatistic(ModuleStatistic& s, const NamedCode& line, const std::string& title,
                                           int precision) {
    StatisticRegistryEntry* entries = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);
    s.fileName = line.name;
    int error = 0;
    s.statistic = std::make_unique<zonalstatistic>(error, *log, entries, capacity, relCellAreaGrid, gridRows,
                                                   gridColumns, std::span<ZoneRecord>(s.sums), line.code, precision,
                                                   s.fileName, settings.DefaultOutputDirectory,
                                                   OutputSubbasinList(settings));
    if (error != 0) throw error;
    s.statistic->WriteHeader(title, moduleName, entries, capacity);
}

// Two slots depend on the settings: the sub-step count needs method 3 and the thaw depth needs the
// heat switch. Without them the slot stays empty, so users of the thaw depth test its pointer.
void unsatzonmodellklasse::CreateStatistics() {
    const auto& lines = statisticLines;
    CreateStatistic(kGroundwaterLevel, lines[kStatGwStand], "groundwater level [m below surface] (GWSTAND)", 5);
    CreateStatistic(kRecharge, lines[kStatGwn], "groundwater recharge per zone [mm] (GWN)", 5);
    CreateStatistic(kRelativeMoisture, lines[kStatSb1], "rel. soil moisture 0..root depth per zone ", 5);
    CreateStatistic(kAbsoluteMoisture, lines[kStatSb2], "abs. soil moisture 0..profile depth per zone ", 5);
    CreateStatistic(kRootDepth, lines[kStatRoot], "root depth [mm per zone] ", 5);
    CreateStatistic(kInfiltrationExcess, lines[kStatInfex], "Infiltration excess [mm per zone]  ", 5);
    CreateStatistic(kDirectRunoff, lines[kStatQD], "direct discharge [mm per Zone] (QD)", 6);
    CreateStatistic(kInterflow, lines[kStatQI], "Interflow [mm per zone]", 6);
    CreateStatistic(kBaseflow, lines[kStatQB], "base flow [mm per Zone]", 6);
    CreateStatistic(kTotalRunoff, lines[kStatQg], "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
    // Runoff storage has no configured line of its own, so its name and code are derived from
    // those of the total runoff.
    const NamedCode storage{DerivedStatisticName(lines[kStatQg].name, "_storage_"),
                            StorageStatisticCode(lines[kStatQg].code)};
    CreateStatistic(kRunoffStorage, storage,
                    "runoff on its way [mm per zone] (flow-time zones and storages of QD and QI)", 6);
    CreateStatistic(kMacroporeInfiltration, lines[kStatMacro], "macropore_infiltration_per_zone_[mm] ", 6);
    CreateStatistic(kTotalInfiltration, lines[kStatInfilt], "total_infiltration_per_zone_[mm] ", 6);
    if (methode == 3) {
        CreateStatistic(kSubsteps, substepStatisticLine, "Number_of_Substeps_per_Time_Step[-] ", 6);
    }
    if (heatSwitch > 0) CreateStatistic(kThawDepth, thawStatisticLine, "soil thaw depth [m] ", 5);
}

// Both arrays are flat: a record takes four date numbers and valueCount values, so record k starts
// at 4 * k and at valueCount * k.
void unsatzonmodellklasse::InitBuffer(SinglePointBuffer& buffer, const std::string& fileName, int valueCount) {
    buffer.fileName = fileName;
    buffer.valueCount = valueCount;
    // The byte budget is divided by the size of a record, and one record is added. With 31 values
    // a record counts 280 bytes, so a budget of 28000 would give 100 + 1 records. Even a record
    // larger than the budget leaves room for two.
    buffer.capacity = std::max(kSinglePointBufferBytes / (8 * valueCount + 32), 1) + 1;
    buffer.count = 0;
    buffer.dates.assign(static_cast<std::size_t>(buffer.capacity) * 4, 0);
    buffer.values.assign(static_cast<std::size_t>(buffer.capacity) * static_cast<std::size_t>(valueCount), 0.0);
}

void unsatzonmodellklasse::CreateSinglePointFiles() {
    const int L = layerCount;
    const int N = landUseLayers;
    auto bufferFor = &unsatzonmodellklasse::InitBuffer;
    try {
        for (int i = 0; i < 6; ++i) {
            const auto at = static_cast<std::size_t>(i);
            // The table of other data grows with the land use layers, 31 values for two of them;
            // the remaining tables hold entries 0 to L.
            bufferFor(singlePoint[at], singlePointNames[at], i == kOtherData ? 6 * N + 19 : L + 1);
        }
        if (heatSwitch > 0) bufferFor(singlePoint[kTemperature], temperatureFileName, L + 1);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }

    const std::string cell = Formatted("[%d][%d]", controlRow, controlColumn);
    // The text follows the cell directly, so for cell 5, 7 the first column reads hhyd[5][7][1].
    // The argument is the first index; only the evapotranspiration table starts at 0.
    auto layers = [L](int first) {
        std::string text;
        for (int l = first; l <= L; ++l) text += Formatted("[%d]\t", l);
        return text + "\n";
    };
    std::string otherData = "YY\tMM\tDD\tHH\totherdata" + cell +
                            "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX"
                            "\tGWST\tGWLEVEL\tROOT" +
                            "\tAlbedo\tRSE";
    // Six names per land use layer, matching the factor 6 in the buffer size above. A new quantity
    // per layer has to be added in both places and in the same order as the values.
    for (int i = 1; i <= N; ++i) {
        otherData += Formatted("\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", i, i, i, i, i, i);
    }
    otherData += "\n";
    struct Header {
        SinglePoint table;
        std::string text;
        const char* what;
    };
    std::vector<Header> headers = {
        {kHhyd, "YY\tMM\tDD\tHH\thhyd" + cell + layers(1), "hydraulic head (single point) "},
        {kOtherData, otherData, "other detail data (single point) "},
        {kTheta, "YY\tMM\tDD\tHH\ttheta" + cell + layers(1), "soil theta (single point) "},
        {kQBottom, "YY\tMM\tDD\tHH\tq_bottom" + cell + layers(1), "bottom flux (single point) "},
        {kEtrDetail, "YY\tMM\tDD\tHH\tetr" + cell + "(etr[0] is evaporation from first layer)" + layers(0),
         "transpiration/evaporation per layer (single point) "},
        {kInterflowLayers, "YY\tMM\tDD\tHH\tinterflow_per_layer" + cell + layers(1), "interflow (single point) "},
    };
    // Same condition as for the buffer above, since without it the temperature table has no file
    // name.
    if (heatSwitch > 0) {
        headers.push_back({kTemperature, "YY\tMM\tDD\tHH\ttemper" + cell + layers(1),
                           "soil temperatures (single point details) "});
    }
    for (const Header& header : headers) {
        const std::string& fileName = singlePoint[static_cast<std::size_t>(header.table)].fileName;
        FileHandle file(std::fopen(fileName.c_str(), "w"));
        // The result of closing is checked too, because a full disk may show only when buffered
        // text is flushed. The handle gives up the file before that, so it is not closed twice.
        if (!file || std::fputs(header.text.c_str(), file.get()) < 0 || std::fclose(file.release()) != 0) {
            Fail(std::string("FATAL: error opening file for ") + header.what +
                     "\n-> check disk space or user rights",
                 62);
        }
    }
}

// The parts appear in a fixed order, and an option that is off adds nothing: flow times and
// drainage alone give "+ft,+dr,". FinishModel clears the tag again.
void unsatzonmodellklasse::BuildOptionTag() {
    optionTag = std::string(flowTimes ? "+ft," : "") + (settings.irrigationTable ? "+ir," : "") +
                (surfaceWaterInteraction == 1 ? "+srf1" : surfaceWaterInteraction > 1 ? "+srf2," : "") +
                (drainageSwitch == 1 ? "+dr," : "") + (claySwitch == 1 ? "+cl," : "") +
                (pondSwitch == 1 ? "+po," : "");
}

void unsatzonmodellklasse::WriteWaterContentLines(bool atEnd) {
    const int L = layerCount;
    const char* when = atEnd ? "model-end" : "model-start";
    // Water content times thickness, summed over the layers, is a depth of water in metres. Ten
    // layers of 0.1 m at 0.3 give 0.3 m, which the control point line shows as 300 mm.
    auto columnWater = [&](int r, int c) {
        const SoilTypeRecord& soil = SoilOf(r, c);
        double sum = 0;
        for (int l = 1; l <= L; ++l) sum += thetaStack[r][c][l] * soil.thickness[static_cast<std::size_t>(l)];
        return sum;
    };
    std::string lines;
    if (controlRow >= 1 && OwnCell(controlRow, controlColumn)) {
        const double water = 1000 * columnWater(controlRow, controlColumn);
        lines += atEnd ? Formatted("(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                                   instanceNumber, controlRow, controlColumn, water)
                       : Formatted("soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                                   controlRow, controlColumn, water);
    }
    // Only instance 0 writes the means, and they cover the cells it owns that have a positive soil
    // zone.
    if (instanceNumber == 0) {
        double unglacierized = 0;
        double glacierized = 0;
        double weight1 = 0;
        double weight2 = 0;
        ForEachColumnInRange([&](int r, int c) {
            if (!((*soilZoneGrid)[r][c] > 0) || !OwnCell(r, c)) return;
            const SoilTypeRecord& soil = SoilOf(r, c);
            const double g = GlacierFraction(r, c);
            for (int l = 1; l <= L; ++l) {
                // A cell is split by its glacier fraction, and the part under ice counts as
                // saturated. With a fraction of 0.25, 1 m of soil at 0.3 and saturation at 0.4,
                // the parts are 0.225 and 0.1.
                unglacierized += thetaStack[r][c][l] * soil.thickness[static_cast<std::size_t>(l)] * (1 - g);
                glacierized += soil.thickness[static_cast<std::size_t>(l)] * soil.theta_sat[static_cast<std::size_t>(l)] * g;
            }
            if (relCellAreaGrid) {
                const double f = (*relCellAreaGrid)[r][c];
                weight1 += f * (1 - g) + g;
                weight2 += (1 - g) + f * g;
            } else {
                weight1 += 1;
                weight2 += 1;
            }
        });
        const double a = unglacierized / weight1;
        const double b = glacierized / weight2;
        lines += Formatted("mean soil water content for all cells at %s: %lf m^3/m^2\n", when, a + b);
        lines += Formatted(
            "mean soil water content for unglacierized or only partly unglacierized cells at %s: %lf m^3/m^2\n",
            when, a);
        lines += Formatted("mean soil water content for partly or completely glacierized cells at %s: %lf m^3/m^2\n",
                           when, b);
    }
    // An instance other than 0 that does not own the control cell has nothing to report and leaves
    // its log untouched.
    if (lines.empty()) return;
    const std::string name = "modell_" + std::to_string(instanceNumber) + ".log";
    // Opened for appending, because ComputeFlowTimeZones writes its zone distribution to a log of
    // the same name. If the file cannot be opened, the lines are dropped and the run goes on.
    FileHandle file(std::fopen(name.c_str(), "a+"));
    if (file) std::fputs(lines.c_str(), file.get());
}
