#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/memory_handling.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "framework/zones.h"

class RegionalSuperposition;

// One entity of the superposition: a grid composed, cell by cell, of input
// grids weighted per regression region and blended over the region layers.
// Its output grid is a memory grid under the entity's name from construction
// on. Failures write their entry and throw an int code.
class cSuperposition {
public:
    static constexpr std::size_t kMaxNameLength = 100;  // of an internal grid name
    static constexpr int kMaxLayers = 3;
    static constexpr int kStatisticPrecision = 4;

    struct Input {
        std::string gridName;
        std::vector<int> regionCodes;  // as listed
        std::vector<double> weights;   // per region index 1..region count, element 0 unused
        const Grid* data = nullptr;
        int index = 0;
    };

    // Parses and checks the block ("<name> { ... }"), registers the output
    // grid and creates the statistic. A failure leaves no table entry behind.
    cSuperposition(RegionalSuperposition& owner, std::string blockText);
    virtual ~cSuperposition() = default;
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    virtual void WriteOutput();
    virtual void FlushBuffers();
    // Parallel over the grid rows.
    virtual void ComputeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void ReleaseGrids();

    const std::string& EntityName() const { return entityName_; }
    const std::vector<Input>& Inputs() const { return inputs_; }
    const Grid& OutputGrid() const { return outputGrid_; }
    int MemoryGridIndex() const { return memoryGridIndex_; }
    int WriteCode() const { return writeCode_; }
    int Statcode() const { return statcode_; }
    const std::string& OutputGridFileName() const { return outputGridFileName_; }
    const std::string& StatisticsTableName() const { return statisticsTableName_; }

private:
    struct Layer {
        const Grid* regions = nullptr;
        const Grid* weights = nullptr;
    };

    void ParseInputs(std::size_t& position);
    void CheckRegions(const Input& input) const;
    void CheckWeightSums() const;
    void ParseClosingKeys(std::size_t position);
    void MakeOutputGrid();
    void MakeStatistic();
    void BindLayers();
    bool Processed(int row, int column) const;

    // Value of the key searched from `from`; `end` is set behind the key.
    std::string KeyValue(std::string_view key, std::size_t from, std::size_t& end) const;
    std::string SingleValue(std::string_view key, std::size_t from, std::size_t& end) const;
    int IntegerValue(std::string_view key, std::size_t from) const;
    // The section and the entity, as messages name them.
    std::string Where() const;
    [[noreturn]] void FailBlock(const std::string& what) const;

    RegionalSuperposition& owner_;
    std::string block_;
    std::string body_;
    std::string entityName_;
    std::vector<Input> inputs_;
    int regionCount_ = 0;
    int maxRegionCode_ = 0;
    const int* regionIndexOfCode_ = nullptr;
    std::vector<int> regionCodeOfIndex_;  // 1..region count
    std::array<Layer, kMaxLayers> layers_{};
    const Grid* zoneGrid_ = nullptr;
    const Grid* instanceGrid_ = nullptr;
    int instanceNumber_ = 0;
    Grid outputGrid_;
    int writeCode_ = 0;
    int memoryGridIndex_ = 0;
    std::string outputGridFileName_;
    std::vector<ZoneRecord> zoneTable_;
    std::unique_ptr<zonalstatistic> statistic_;
    int statcode_ = 0;
    std::string statisticsTableName_;
    std::string statisticsFileName_;
    std::int64_t stepHour_ = 0;
    std::int64_t stepDay_ = 0;
    std::int64_t stepMonth_ = 0;
    std::int64_t stepYear_ = 0;
};

// Regional superposition: the entities of "[RegionalSuperposition]", stepped
// one after another right after the interpolation of the meteorological
// variables. Its switch also moves the precipitation correction from the
// stations to the grid.
class RegionalSuperposition : public teilmodellklasse {
public:
    // On with any switch other than 0.
    int IsEnabled() const override { return moduleSwitch != 0 ? 1 : 0; }
    static constexpr const char* kModuleName = "RegionalSuperposition";

    // Reads "[RegionalSuperposition]" (required): with a switch other than 0
    // the "NumberOfEntities" line and one block per entity. Failures are
    // thrown as ints: those of the section head, 133, 17, 11 and the
    // entities' codes.
    RegionalSuperposition(DiagnosticsLog& log, const GlobalSettings& settings);

    // Stores the date; when on, computes every entity in list order.
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void WriteOutput();
    virtual void FlushBuffers();
    void ReleaseModule() override;

    int entityCount = 0;
    int regionCount = 0;
    int maxRegionCode = 0;
    const int* regionIndexOfCode = nullptr;  // borrowed, 0..maxRegionCode
    std::vector<std::unique_ptr<cSuperposition>> entities;

private:
    void ReadEntityCount();
    // The lines up to and including the first that holds "}".
    std::string ReadBlock(int entity);
    void ReleaseEntities();
};
