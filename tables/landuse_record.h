#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/landuse_interpolation.h"

class DiagnosticsLog;

// One land-use type of the land-use table. The table is an array of count + 1
// records whose entry 0 is a header holding the count in Code and the
// table-wide balance days; users address records by position.
//
// A series has n + 1 elements (n = SampleDayCount): elements 1..n belong to the
// sample days, element 0 repeats element n as the last sample day seen from
// the following year. An empty vector is an array that was never filled.
//
// The getters and the interpolations are called concurrently from the
// parallel cell loops of the sub-models: they only read the record and the
// linked grids, and allocate nothing.
class LandUseRecord {
public:
    // The name buffer holds at most this many characters.
    static constexpr std::size_t kMaxNameLength = 199;
    // 31 for the December before January, then January..December.
    static constexpr std::array<int, 13> MonthLengths{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    std::string Name;
    int Code = 0;
    // 1 single-line entry, 2 VariableDayCount, 3..6 DynamicPhenology_1..4.
    int Method = 0;
    int SampleDayCount = 0;
    int MaxSampleDayCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    // Bits 0x80 Z0, 0x40 RootDepth, 0x20 VCF, 0x10 LAI, 0x08 rs_interception,
    // 0x04 rsc, 0x02 rs_evaporation, 0x01 Albedo.
    int UseInternalParametersMask = 255;
    std::string useInternalParameters = "11111111";

    // Links to the settings module's phenology state, set for methods 3..6 only.
    // Levels 1..n of a cell: its current sample days; level 0: the forcing threshold in force.
    LayerStackLink StartTimeStacks;
    LayerGridLink PhenoStartGrids;
    LayerGridLink ForcingThresholdGrids;
    LayerGridLink ForcingSumGrids;

    int TStart = 0;
    int TStartFixPoint = 0;
    std::vector<int> JulDays;
    // Single-line entries: 14 monthly values (0 = December, 13 = January); else a series.
    std::vector<double> rsc;
    std::vector<double> rs_interception;
    std::vector<double> rs_evaporation;
    std::vector<double> Albedo;
    std::vector<double> LAI;
    std::vector<double> Z0;
    std::vector<double> VCF;
    std::vector<double> RootDepth;
    // Days of shift per metre above 400 m, per sample day.
    std::vector<double> AltDep;
    std::vector<double> ForcingThreshold;
    double RootDist = 0;
    double HReduDry = 0;
    double TReduWet = 0;
    double LimitReduWet = 0;
    double FStar = 0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0;
    double DP2_T_Bf = 0;
    double DP2_Par_a = 0;
    double DP2_Par_b = 0;
    double DP2_Offset_1 = 0;
    double DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0;
    double DP4_T1 = 0;
    double DP4_Par_a = 0;
    double DP4_Par_b = 0;
    double DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool PhenologyActive = false;
    double StressFactorDynPhen = 0;
    double IntercepCap = -1;
    // Elements 1..count; element 0 = last day - 366, or -9999 without tillage.
    std::vector<int> SoilTillage;
    int SoilTillageCount = 0;
    // 1 conserving, 2 nonconserving, 3 other cultivation.
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter;
    std::vector<double> SR_ResidCovrg;
    double SR_CropDistX = 0;
    double SR_CropDistY = 0;
    double SR_K_ST = 0;
    double SR_C_WR = 0;
    // Elements 1..3.
    std::vector<double> SR_rough_coeff1;
    std::vector<double> SR_rough_coeff2;
    // -1 = not given.
    std::vector<double> NFactor;

    LandUseRecord() = default;

    // Frees every array and the texts; the links are borrowed and stay.
    void Release();

    // Entries of "[landuse_table]" (landuse_table.cpp). A failure logs its
    // messages and throws 29; Code then still holds the entry's position
    // unless the entry's own code was read.
    // A single-line entry (method 1).
    void ParseLineEntry(DiagnosticsLog& log, std::string_view line);
    // A block entry whose first line holds the method keyword.
    void ParseBlockEntry(DiagnosticsLog& log, std::string_view text, std::string_view methodKeyword);
    // "JulDays" of a block text into JulDays and SampleDayCount; false when
    // it is absent or unreadable (after its own message, where it has one).
    bool ReadJulDays(DiagnosticsLog& log, std::string_view text);
    // "SoilTillage" into SoilTillage and SoilTillageCount; without the key
    // count 0 and the list {-9999}. False when the days cannot be read.
    bool ReadSoilTillage(DiagnosticsLog& log, std::string_view text);
    // Elements 1..count of the key's series into target (count + 1
    // elements), element 0 = element count; further numbers are ignored.
    // False when the key is absent or has fewer numbers.
    static bool ReadValueSeries(std::string_view text, std::string_view key, std::vector<double>& target,
                                int count);

    int GetCode() const { return Code; }
    const char* GetName() const { return Name.c_str(); }
    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetIntercepCap() const { return IntercepCap; }
    // An entry without a tillage list (also a single-line entry) gives count 0
    // and a list whose element 0 is -9999.
    void GetSoilTillageDays(int& count, const int*& days) const;
    int GetSRCultivation() const { return SR_cultivation; }
    double GetSRCropDistX() const { return SR_CropDistX; }
    double GetSRCropDistY() const { return SR_CropDistY; }
    double GetSRKST() const { return SR_K_ST; }
    double GetSRCWR() const { return SR_C_WR; }
    // Without coefficients (single-line entries): those of a block entry without the key.
    void GetSRRoughCoeff1(double& c1, double& c2, double& c3) const;
    void GetSRRoughCoeff2(double& c1, double& c2, double& c3) const;

    // Day of the year with Gregorian leap years; 150 outside 0..366.
    static int GetDayOfYear(int day, int month, int year);

    // Value of a series on a day of the year for one cell; layer, row and
    // column select the cell's phenology state when the record is linked.
    double InterpolateParameter(LandUseParameter parameter, DiagnosticsLog& log, int dayOfYear, int layer, int row,
                                int column, double altitude) const;

    double GetRscOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude, int row,
                        int column) const;
    double GetRsInterceptionOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                   int row, int column) const;
    double GetRsEvaporationOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                  int row, int column) const;
    double GetAlbedoOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude, int row,
                           int column) const;
    double GetStemDiameterOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                 int row, int column) const;
    double GetResidueCoverageOnDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                                    int row, int column) const;
    // The two trailing integers are not used.
    double GetNFactorOnDate(DiagnosticsLog& log, int day, int month, int year, int, int) const;

    // The day of year (after the last sample day: minus 366) on the days that
    // count for the balance vegetation period, else -1; 0 when the entry has no
    // period. On a cell's own sample days every day of the period counts,
    // otherwise only the positive sample days of the window.
    double IsInBalancePeriod(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                             double altitude) const;
    // The day of year on the sample day that ends the balance period, else -1;
    // 0 when the entry has no stop.
    double IsBalanceStopDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                            double altitude) const;

    // The sample days moved by the altitude and the start day, into
    // current[0..n]; current needs n + 1 elements. 152 for a day outside -1..366.
    void UpdateSampleDays(DiagnosticsLog& log, int startDay, double altitude, std::span<int> current) const;
    // Index i of the first current sample day not before the day (1..n), or
    // n + 1 after the last one.
    int FindSampleInterval(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude) const;
};

// One cell and layer of a land-use entry on one day. The sample interval is
// searched once, by the first value that needs it, and serves every further
// series and both balance tests; each result and failure is that of the
// record's own operation for the date (the date operations for rsc,
// rs_interception, rs_evaporation and Albedo, InterpolateParameter for the
// others). dayOfYear must be GetDayOfYear(day, month, year). Allocates
// nothing; the record and its linked grids must not change meanwhile.
class LandUseCellDay {
public:
    LandUseCellDay(const LandUseRecord& record, DiagnosticsLog& log, int day, int month, int year, int dayOfYear,
                   int layer, int row, int column, double altitude);

    double Value(LandUseParameter parameter);
    double InBalancePeriod();
    double BalanceStopDay();

private:
    void FindInterval(bool rootDepthReport);
    double BalanceValue(bool stopDay);

    const LandUseRecord& record_;
    DiagnosticsLog& log_;
    int day_;
    int month_;
    int year_;
    int dayOfYear_;
    int layer_;
    int row_;
    int column_;
    double altitude_;
    bool cellSampleDays_;
    bool intervalFound_ = false;
    // Cell sample days: the stage interval low_..high_ on levels_; otherwise
    // low_ is the window index with the days at its ends.
    const double* levels_ = nullptr;
    int low_ = 0;
    int high_ = 0;
    long long lowDay_ = 0;
    long long highDay_ = 0;
};
