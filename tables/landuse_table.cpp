/*
 * Builds the land-use records from the control file, where an entry is either one line of values
 * in fixed order or a braced block of named items. ReadLandUseTableSection appends one record per
 * entry and lets the entry's first line choose between ParseLineEntry and ParseBlockEntry.
 * Sample-day series use slots 1 to n, while slot 0 repeats the last sample moved back by 366 days,
 * so interpolation can start before the first sample day. Block lookups go through BlockItems,
 * whose failures travel as BlockFault to ParseBlockEntry. The header's balance days are set last,
 * from the finished entries.
 */
#include "tables/landuse_table.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "tables/table_entries.h"

using table_entries::HasKey;
using table_entries::ValueText;

namespace {

constexpr int kLandUseTableError = 29;
constexpr int kControlFileError = 17;
constexpr const char* kSection = "[landuse_table]";

struct MethodKeyword {
    std::string_view keyword;
    int method;
};

// Tried in this order; the first found decides.
constexpr MethodKeyword kMethodKeywords[] = {
    {"VariableDayCount", 2},   {"DynamicPhenology_1", 3}, {"DynamicPhenology_2", 4},
    {"DynamicPhenology_3", 5}, {"DynamicPhenology_4", 6},
};

// The keyword of a block entry's first line, or none for a single-line entry.
std::optional<std::string_view> BlockKeyword(std::string_view firstLine) {
    // Both marks must stand on the entry's first line. A block whose brace comes on a later line
    // is taken for a single-line entry.
    if (!HasKey(firstLine, "method") || !HasKey(firstLine, "{")) return std::nullopt;
    for (const MethodKeyword& k : kMethodKeywords) {
        if (HasKey(firstLine, k.keyword)) return k.keyword;
    }
    // A braced first line with none of the listed keywords also goes to ParseLineEntry, because
    // the caller sees no difference between the two cases.
    return std::nullopt;
}

// The keyword comes from BlockKeyword, which returns entries of the same table, so the 0 is not
// reached on that path. A new method needs just a new row there, plus its items in
// ParseBlockEntry.
int MethodOfKeyword(std::string_view keyword) {
    for (const MethodKeyword& k : kMethodKeywords) {
        if (k.keyword == keyword) return k.method;
    }
    return 0;
}

// Method 5 is left out: its sample days must run from 1 to 366, so it has no open start day to
// look for and reads its few phenology keys separately.
bool HasStartFixPoint(int method) { return method == 3 || method == 4 || method == 6; }

// The same day seen from the year before, without leaving the int range.
int DayOneYearEarlier(int day) { return static_cast<int>(std::max<long long>(INT_MIN, day - 366LL)); }

// A block entry that cannot be read: its own message, where it has one, is
// written; the entry's common message follows.
struct BlockFault {};

// ParseBlockEntry is the one place that catches BlockFault, so code that can end here must run
// inside its try block.
[[noreturn]] void Fault() { throw BlockFault{}; }

// Logs its own message and leaves the throwing to the caller, since the two parse methods fail in
// different ways. The limit in the message is written out and does not follow kMaxNameLength.
bool NameFits(DiagnosticsLog& log, const LandUseRecord& r) {
    if (r.Name.size() <= LandUseRecord::kMaxNameLength) return true;
    log << "FATAL: landuse table code " << r.Code << ": the name is longer than 199 characters" << "[end-entry]";
    return false;
}

// Lookups of the items of one block text (cut at its first "{").
class BlockItems {
public:
    // Holds two references and a view, so it must not outlive the record, the log or the block
    // text. The record serves only to name the land-use code in messages.
    BlockItems(LandUseRecord& record, DiagnosticsLog& log, std::string_view text)
        : record_(record), log_(log), text_(text) {}

    std::string_view Text() const { return text_; }
    bool Has(std::string_view key) const { return HasKey(text_, key); }

    // Faults without a message of its own; the log then shows just the common message of the
    // entry.
    std::string_view Required(std::string_view key) const {
        const auto value = ValueText(text_, key);
        if (!value) Fault();
        return *value;
    }
    // A key that occurs must have a value.
    std::optional<std::string_view> Optional(std::string_view key) const {
        // Absence is tested apart from the value lookup, because ValueText gives no value in both
        // cases and a key left empty must fail instead of taking a default.
        if (!Has(key)) return std::nullopt;
        return Required(key);
    }

    double Number(std::string_view key) const { return Leading(Required(key)); }
    // The fallback covers an absent key only. A key with an unusable value faults, so a typing
    // error does not silently turn into the default.
    double Number(std::string_view key, double fallback) const {
        const auto value = Optional(key);
        return value ? Leading(*value) : fallback;
    }
    // Static, so that OffsetOrDefault can put a value it has looked up itself through the same
    // check.
    static double Leading(std::string_view value) {
        if (table_entries::LeadsWithNoFiniteNumber(value)) Fault();
        return table_entries::LeadingNumber(value);
    }
    int Integer(std::string_view key, int fallback) const {
        const auto value = Optional(key);
        return value ? table_entries::LeadingInteger(*value) : fallback;
    }

    // Keys the phenology of the entry's method needs, named when absent.
    double PhenologyNumber(std::string_view key) const { return Leading(Phenology(key)); }
    int PhenologyInteger(std::string_view key) const { return table_entries::LeadingInteger(Phenology(key)); }

    // Leaves count + 1 slots in target, filled as ReadValueSeries describes.
    void Series(std::string_view key, std::vector<double>& target, int count) const {
        if (!LandUseRecord::ReadValueSeries(text_, key, target, count)) Fault();
    }
    void Series(std::string_view key, std::vector<double>& target, int count, double fallback) const {
        if (Has(key)) {
            Series(key, target, count);
        } else {
            // One slot more than count, so a defaulted series has the same shape as a read one,
            // with slot 0 equal to the last slot.
            target.assign(static_cast<std::size_t>(count) + 1, fallback);
        }
    }

private:
    // Names the missing key before it faults, so the log gets two messages: this one and the
    // common one from ParseBlockEntry.
    std::string_view Phenology(std::string_view key) const {
        const auto value = ValueText(text_, key);
        if (!value) {
            log_ << "FATAL: parameter \"" << std::string(key) << "\" not found for land use " << record_.Code
                 << "[end-entry]";
            Fault();
        }
        return *value;
    }

    const LandUseRecord& record_;
    DiagnosticsLog& log_;
    std::string_view text_;
};

// Mask bits from the left: Z0, RootDepth, VCF, LAI, rs_interception, rsc,
// rs_evaporation, Albedo; a blank or any other character takes a position.
void ReadInternalParameters(LandUseRecord& r, const BlockItems& items) {
    // An absent key leaves both the text and the mask of the record as they were.
    const auto value = items.Optional("useInternalParameters");
    if (!value) return;
    // Anything before the first 0 or 1 is dropped, so the leftmost bit belongs to that character.
    // A value with neither digit faults.
    const std::size_t first = value->find_first_of("01");
    if (first == std::string_view::npos) Fault();
    r.useInternalParameters = std::string(value->substr(first));
    int mask = 0;
    for (std::size_t k = 0; k < 8 && k < r.useInternalParameters.size(); ++k) {
        // The first character adds 128, the second 64, down to 1 for the eighth. "10100000" gives
        // 128 + 32 = 160, and so does "1 1", where the blank uses up the second position.
        // Characters after the eighth stay in the text but do not count.
        if (r.useInternalParameters[k] == '1') mask += 0x80 >> k;
    }
    r.UseInternalParametersMask = mask;
}

double OffsetOrDefault(const LandUseRecord& r, const BlockItems& items, DiagnosticsLog& log, const char* key,
                       double fallback) {
    // A present key must hold a number. Only an absent one takes the default, and that is logged
    // because the run goes on with a value the user did not give.
    if (const auto value = items.Optional(key)) return BlockItems::Leading(*value);
    log << "INFO: parameter \"" << key << "\" not found for land use " << r.Code << "; Using default of "
        << fallback << "[end-entry]";
    return fallback;
}

// "nonconserving" holds "conserving", so the longer word is tested first.
void ReadCultivation(LandUseRecord& r, const BlockItems& items, DiagnosticsLog& log) {
    // An absent key gives the same class as "other".
    if (!items.Has("SR_cultivation")) {
        r.SR_cultivation = 3;
        return;
    }
    // Required is not used here, so a key without a value runs through the tests below instead of
    // faulting at once without naming the parameter.
    const std::string_view value = ValueText(items.Text(), "SR_cultivation").value_or(std::string_view());
    if (HasKey(value, "other")) {
        r.SR_cultivation = 3;
    } else if (HasKey(value, "nonconserving")) {
        r.SR_cultivation = 2;
    } else if (HasKey(value, "conserving")) {
        r.SR_cultivation = 1;
    } else {
        log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << r.Code << "[end-entry]";
        Fault();
    }
}

// These series have three coefficients whatever the number of sample days. Slot 0 is no
// coefficient: it is 0.0 in the default but a copy of slot 3 after a read, so use slots 1 to 3.
void ReadRoughCoefficients(const BlockItems& items, const char* key, std::vector<double>& target) {
    if (items.Has(key)) {
        items.Series(key, target, 3);
    } else {
        target = {0.0, 0.0198, 0.712, 0.142};
    }
}

// A day list: as many integers as the value has items.
bool ReadDayList(std::string_view value, std::vector<int>& days, int& count) {
    // The count comes from the list itself, so there is no expected length to compare with. An
    // empty list succeeds with n = 0 and a single slot; callers decide whether that is acceptable.
    const int n = table_entries::CountListItems(value);
    std::vector<int> list(static_cast<std::size_t>(n) + 1, 0);
    table_entries::ValueScanner scanner(value);
    for (int i = 1; i <= n; ++i) {
        if (!scanner.Next(list[i])) return false;
    }
    // The outputs change only after the whole list was read. Slot 0 is still 0 here and is set by
    // the caller.
    days = std::move(list);
    count = n;
    return true;
}

}  // namespace

// Reads count values into slots 1 to count. With count 3, "0.2 0.5 0.3" becomes {0.3, 0.2, 0.5,
// 0.3}. Further values are not looked at, and too few make it fail with target already
// overwritten.
bool LandUseRecord::ReadValueSeries(std::string_view text, std::string_view key, std::vector<double>& target,
                                    int count) {
    const auto value = ValueText(text, key);
    // A negative count has to be refused before the cast to size_t and the index target[count]
    // below.
    if (!value || count < 0) return false;
    target.assign(static_cast<std::size_t>(count) + 1, 0.0);
    table_entries::ValueScanner scanner(*value);
    for (int i = 1; i <= count; ++i) {
        if (!scanner.Next(target[i])) return false;
    }
    // Pairs with JulDays[0], the last sample day one year back, so both ends of the year meet in
    // the same value.
    target[0] = target[count];
    return true;
}

// Method must be set before the call, because method 5 has extra rules. The resulting
// SampleDayCount sets the length of the series read afterwards, so this has to run before them.
bool LandUseRecord::ReadJulDays(DiagnosticsLog& log, std::string_view text) {
    const auto value = ValueText(text, "JulDays");
    if (!value) return false;
    std::vector<int> days;
    int n = 0;
    // Without a sample day nothing could be interpolated.
    if (!ReadDayList(*value, days, n) || n < 1) return false;
    days[0] = DayOneYearEarlier(days[n]);
    JulDays = std::move(days);
    SampleDayCount = n;
    // The two rules together demand at least two sample days. With a last day of 366, slot 0
    // becomes 0, the day just before the required first day 1.
    if (Method == 5) {
        if (JulDays[1] != 1) {
            log << "FATAL: Error in Landuse Table (Code: " << Code
                << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " << JulDays[1]
                << "[end-entry]";
            return false;
        }
        if (JulDays[n] != 366) {
            log << "FATAL: Error in Landuse Table (Code: " << Code
                << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not " << JulDays[n]
                << "[end-entry]";
            return false;
        }
    }
    return true;
}

// Tillage days are optional, unlike sample days: without the key the count is 0 and slot 0 holds
// -9999. A key without a value, or with an item that is no integer, still fails.
bool LandUseRecord::ReadSoilTillage(DiagnosticsLog&, std::string_view text) {
    if (!HasKey(text, "SoilTillage")) {
        SoilTillageCount = 0;
        SoilTillage = {-9999};
        return true;
    }
    const auto value = ValueText(text, "SoilTillage");
    if (!value) return false;
    std::vector<int> days;
    int n = 0;
    if (!ReadDayList(*value, days, n)) return false;
    // An empty list answers like an absent one.
    days[0] = n > 0 ? DayOneYearEarlier(days[n]) : -9999;
    SoilTillage = std::move(days);
    SoilTillageCount = n;
    return true;
}

// Expects 35 values in this order: code, name, albedo, 12 monthly rsc, 4 sample days, then 4 each
// of LAI, Z0, VCF and RootDepth. RootDist and HReduDry may follow.
void LandUseRecord::ParseLineEntry(DiagnosticsLog& log, std::string_view line) {
    Method = 1;
    SampleDayCount = 4;
    JulDays.assign(5, 0);
    rsc.assign(14, 0.0);
    // The line has no values for it; those of a block entry without the key.
    rs_interception.assign(14, 20.0);
    rs_evaporation.assign(14, 0.0);
    for (auto* series : {&Albedo, &LAI, &Z0, &VCF, &RootDepth, &AltDep}) series->assign(5, 0.0);

    table_entries::ValueScanner scanner(line);
    double albedo = 0;
    // From here on ok stops the reading at the first failure, so later values cannot slip into the
    // wrong field. One check after the loops then reports for the whole line.
    bool ok = scanner.Next(Code) && scanner.NextWord(Name) && scanner.Next(albedo);
    if (ok && !NameFits(log, *this)) ok = false;
    for (int month = 1; ok && month <= 12; ++month) ok = scanner.Next(rsc[month]);
    for (int i = 1; ok && i <= 4; ++i) ok = scanner.Next(JulDays[i]);
    for (auto* series : {&LAI, &Z0, &VCF, &RootDepth}) {
        for (int i = 1; ok && i <= 4; ++i) ok = scanner.Next((*series)[i]);
    }
    if (!ok) {
        log << "FATAL: landuse table code " << Code << ": some values could not be read\n" << std::string(line)
            << "[end-entry]";
        throw kLandUseTableError;
    }
    // The line has one albedo, which is repeated for the four sample days and slot 0.
    Albedo.assign(5, albedo);
    // Slots 1 to 12 are months. December is repeated before January and January after December, so
    // a step across the turn of the year finds a neighbour.
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    // Copied after the two end slots are set, so that it carries them too.
    rs_evaporation = rsc;
    JulDays[0] = DayOneYearEarlier(JulDays[4]);
    for (auto* series : {&LAI, &Z0, &VCF, &RootDepth}) (*series)[0] = (*series)[4];
    // Both may be left out; a line that ends early keeps them at 0.
    if (scanner.Next(RootDist)) scanner.Next(HReduDry);
    // Fixed values for the four sample days; slot 0 repeats slot 4 like the series above.
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    TReduWet = 0.95;
    LimitReduWet = 0;
}

// The order matters: Method first, since ReadJulDays and the phenology groups depend on it, then
// the sample days, whose count sizes the series. Any fault abandons the entry with the record
// partly filled.
void LandUseRecord::ParseBlockEntry(DiagnosticsLog& log, std::string_view text, std::string_view methodKeyword) {
    Method = MethodOfKeyword(methodKeyword);
    PhenologyActive = false;
    TStart = -1;
    const std::string_view body = table_entries::FromFirstBrace(text);
    try {
        // Code and name are scanned from the start of the whole text, while the named items are
        // looked up from the first brace on, so a name cannot be mistaken for a key.
        table_entries::ValueScanner scanner(text);
        if (!scanner.Next(Code) || !scanner.NextWord(Name) || !NameFits(log, *this)) Fault();

        const BlockItems items(*this, log, body);
        RootDist = items.Number("RootDist");
        TReduWet = items.Number("TReduWet");
        ReadInternalParameters(*this, items);
        LimitReduWet = items.Number("LimitReduWet", 0);
        HReduDry = items.Number("HReduDry");
        StartVegetationPeriodForBalance = items.Integer("StartVegetationPeriodForBalance", 0);
        StopVegetationPeriodForBalance = items.Integer("StopVegetationPeriodForBalance", 0);
        JDVegetationResetForBalance = items.Integer("JDVegetationResetForBalance", -1);
        JDVegetationWriteForBalance = items.Integer("JDVegetationWriteForBalance", -1);
        IntercepCap = items.Number("IntercepCap", -1);
        StressFactorDynPhen = items.Number("StressFactorDynPhen", 0);

        if (!ReadJulDays(log, body)) Fault();
        const int n = SampleDayCount;

        if (HasStartFixPoint(Method)) {
            TStart = -1;
            TStartFixPoint = -1;
            FStar = items.PhenologyNumber("F*");
            DP1_t1_dorm = items.PhenologyInteger("DP1_t1_dorm");
            DP1_T_Bf = items.PhenologyNumber("DP1_T_Bf");
            JDReset_TStart = items.PhenologyInteger("JDReset_TStart");
            maxStartJDforDP1 = items.PhenologyInteger("maxStartJDforDP1");
            // The last sample day cannot stand for the start.
            for (int i = 1; i < n; ++i) {
                // A negative sample day marks a start that is not fixed, and the first one gives
                // the index: days 1, -1, 150, 300 give TStartFixPoint 2, and no negative day
                // leaves -1. Slot 0 must stay out of the search because it is usually negative
                // itself, here 300 - 366 = -66.
                if (JulDays[i] < 0) {
                    TStartFixPoint = i;
                    break;
                }
            }
        }
        if (Method == 4) {
            DP2_t0_dorm = items.PhenologyInteger("DP2_t0_dorm");
            DP2_t1_dorm = items.PhenologyInteger("DP2_t1_dorm");
            DP2_T_Bf = items.PhenologyNumber("DP2_T_Bf");
            DP2_T_Bc = items.PhenologyNumber("DP2_T_Bc");
            DP2_Par_a = items.PhenologyNumber("DP2_Par_a");
            DP2_Par_b = items.PhenologyNumber("DP2_Par_b");
            DP2_Offset_1 = OffsetOrDefault(*this, items, log, "DP2_Offset_1", -3.4);
            DP2_Offset_2 = OffsetOrDefault(*this, items, log, "DP2_Offset_2", 12);
        }
        // Takes four of the keys that the group above reads, but neither F* nor a fix point.
        if (Method == 5) {
            DP1_t1_dorm = items.PhenologyInteger("DP1_t1_dorm");
            DP1_T_Bf = items.PhenologyNumber("DP1_T_Bf");
            JDReset_TStart = items.PhenologyInteger("JDReset_TStart");
            maxStartJDforDP1 = items.PhenologyInteger("maxStartJDforDP1");
        }
        if (Method == 6) {
            DP4_t0_dorm = items.PhenologyInteger("DP4_t0_dorm");
            DP4_t1_dorm = items.PhenologyInteger("DP4_t1_dorm");
            DP4_T0 = items.PhenologyNumber("DP4_T0");
            DP4_T1 = items.PhenologyNumber("DP4_T1");
            DP4_Par_a = items.PhenologyNumber("DP4_Par_a");
            DP4_Par_b = items.PhenologyNumber("DP4_Par_b");
            DP4_T_xylstop = items.PhenologyNumber("DP4_T_xylstop");
            DP4_t_xs1 = items.PhenologyInteger("DP4_t_xs1");
            DP4_SPSLF = items.PhenologyInteger("DP4_SPSLF");
        }
        // One threshold per sample day, so it has to wait until n is known.
        if (Method == 5) items.Series("ForcingThreshold", ForcingThreshold, n);

        items.Series("Albedo", Albedo, n);
        // Here rsc has one value per sample day and n + 1 slots, while a single-line entry holds
        // 14 monthly slots. Code that indexes it must look at Method first. The same goes for
        // rs_interception and rs_evaporation.
        items.Series("rsc", rsc, n);
        items.Series("LAI", LAI, n);
        items.Series("Z0", Z0, n);
        items.Series("VCF", VCF, n);
        items.Series("RootDepth", RootDepth, n);
        items.Series("AltDep", AltDep, n);
        items.Series("rs_interception", rs_interception, n, 20);
        items.Series("rs_evaporation", rs_evaporation, n, 200);

        if (!ReadSoilTillage(log, body)) Fault();
        ReadCultivation(*this, items, log);
        SR_CropDistX = items.Number("SR_CropDistX", 0.3);
        SR_CropDistY = items.Number("SR_CropDistY", 0.3);
        SR_K_ST = items.Number("SR_K_ST", 10);
        SR_C_WR = items.Number("SR_C_WR", 1.5);
        ReadRoughCoefficients(items, "SR_rough_coeff1", SR_rough_coeff1);
        ReadRoughCoefficients(items, "SR_rough_coeff2", SR_rough_coeff2);
        items.Series("SR_StemDiameter", SR_StemDiameter, n, 0.01);
        items.Series("SR_ResidCovrg", SR_ResidCovrg, n, 0.01);
        items.Series("n-factor", NFactor, n, -1);
    } catch (const BlockFault&) {
        // Turns the internal fault into the same error number a faulty single-line entry throws,
        // so callers need not know which form failed.
        log << "FATAL: landuse table code " << Code << ": some values could not be read\n" << std::string(body)
            << "[end-entry]";
        throw kLandUseTableError;
    }
}

std::vector<LandUseRecord> ReadLandUseTableSection(modelobject& module, DiagnosticsLog& log) {
    module.FindSection(kSection, true);
    std::FILE* file = module.controlFile.get();
    int count = 0;
    std::string line;
    module.ReadValue(file, count, "number of entries of [landuse_table]", line);
    // Zero is allowed and yields a table with nothing but the header.
    if (count < 0) {
        log << "FATAL: error in control file " << module.ControlFileText() << ", " << kSection
            << ": negative number of entries " << count << "[end-entry]";
        throw kControlFileError;
    }

    // Records are made as their entries come, so that a count far beyond the
    // entries of the file fails at the file end instead of in the allocation.
    std::vector<LandUseRecord> table(1);
    table[0].Code = count;
    for (int i = 1; i <= count; ++i) {
        // The reference holds until the next emplace_back, which may move the records, so it must
        // not be kept beyond this pass.
        LandUseRecord& record = table.emplace_back();
        // The position stands in as the code until the parser reads the entry's own code over it.
        record.Code = i;
        if (!control_file::ReadLinePiece(file, line)) {
            log << "FATAL: error in control file " << module.ControlFileText() << ", " << kSection
                << ": the file ends after " << i - 1 << " of " << count << " entries" << "[end-entry]";
            throw kLandUseTableError;
        }
        // The keyword views the constant method table, not the line, so it stays valid when
        // CollectBlock changes the line below.
        const auto keyword = BlockKeyword(line);
        if (!keyword) {
            record.ParseLineEntry(log, line);
            continue;
        }
        if (!table_entries::CollectBlock(file, line)) {
            log << "FATAL: error in control file " << module.ControlFileText() << ", " << kSection << ": entry " << i
                << " ends without \"}\" at the end of the file\n"
                << line << "[end-entry]";
            throw kLandUseTableError;
        }
        record.ParseBlockEntry(log, line, *keyword);
    }

    // A single-line entry keeps the record's reset day 1, so one before any
    // block entry with a positive day decides the reset day.
    const auto firstPositive = [&](int LandUseRecord::*field, int fallback) {
        // The header is skipped, as its own fields are what is being set. With reset days -1, 120
        // and 90 the result is 120; with no entries the range is empty and the fallback holds.
        const auto found = std::find_if(table.begin() + 1, table.end(),
                                        [&](const LandUseRecord& r) { return r.*field > 0; });
        return found == table.end() ? fallback : (*found).*field;
    };
    table[0].JDVegetationResetForBalance = firstPositive(&LandUseRecord::JDVegetationResetForBalance, 1);
    // A block entry without the key carries -1 and so cannot decide the day.
    table[0].JDVegetationWriteForBalance = firstPositive(&LandUseRecord::JDVegetationWriteForBalance, 365);
    return table;
}
