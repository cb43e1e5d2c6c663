/*
 * Turns the control file's soil entries into per-layer soil records, kept behind a header record
 * that carries the count. The reading loop picks a parser from an entry's first line: values by
 * position for one uniform soil, or a block of keyed values given per horizon. Both parsers fill
 * the layer arrays, reject van Genuchten parameters without meaning and call BuildLayerTables. In
 * a block the layer counts must be read first, since they size the arrays and tell how horizon
 * values spread over the layers. Bad input ends the whole read with a logged message and a thrown
 * int.
 */
#include "tables/soil_table.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/text_utils.h"
#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "tables/table_entries.h"

using table_entries::HasKey;
using table_entries::KeyOccurrence;
using table_entries::ValueScanner;
using table_entries::ValueText;

namespace {

// Top layer of the standard layering of single-line entries (m).
constexpr double kTopLayerThickness = 0.05;
// Below this depth (m) the conductivity no longer recedes.
constexpr double kRecessionDepth = 2.0;
// Block entries give the macropore values in mm/h; the model uses them in m/s.
constexpr double kMacroporeUnit = 3600000.0;

// Logs the entry in full and throws failCode as an int. It never returns, so code behind a refusal
// can rely on all earlier reads having succeeded.
[[noreturn]] void RefuseEntry(DiagnosticsLog& log, const char* head, int code, std::string_view text, int failCode) {
    log << head << code << ": some values could not be read\n" << std::string(text) << "[end-entry]";
    throw failCode;
}

// Why the hydraulic functions have no meaning for these parameters; empty when they have.
// NaN fails every test.
std::string VanGenuchtenFault(double thetaSat, double thetaRes, double alpha, double n, double m, bool mComputed) {
    std::ostringstream fault;
    // Only the first broken rule is reported, and the order counts: a Par_n of 0 is named as such,
    // not as the bad m computed from it.
    if (!(thetaSat > thetaRes)) {
        fault << "theta_sat (" << thetaSat << ") must be greater than theta_res (" << thetaRes << ")";
    } else if (!(alpha > 0)) {
        fault << "alpha (" << alpha << ") must be greater than 0";
    } else if (!(n > 0)) {
        fault << "Par_n (" << n << ") must be greater than 0";
    } else if (!(m > 0)) {
        // A computed m is shown with its formula, because the entry holds no Par_m to look for.
        // Par_n = 1 gives m = 0 and Par_n = 0.5 gives m = -1, so without a given Par_m only a
        // Par_n above 1 passes.
        fault << (mComputed ? "Par_m = 1 - 1 / Par_n (" : "Par_m (") << m << ") must be greater than 0";
    }
    return fault.str();
}

}  // namespace

// Values are told apart by position alone, so the order of the reads is the file format. The
// layers share one set of van Genuchten parameters; thickness and ksat are adjusted per layer at
// the end.
void SoilTypeRecord::ParseLineEntry(DiagnosticsLog& log, std::string_view line) {
    // Captures by reference: the message shows what code holds at that moment, which is the
    // entry's position until its own code has been read.
    auto refuse = [&]() { RefuseEntry(log, "FATAL: soil table code ", code, line, 30); };
    ValueScanner in(line);

    int readCode = 0;
    std::string readName;
    // Read into a local, so a failed read leaves the position in code for the message.
    if (!in.Next(readCode)) refuse();
    code = readCode;
    if (!in.NextWord(readName) || readName.size() > kMaxNameLength) refuse();
    name = readName;
    if (!in.Next(FCap) || !in.Next(mSB) || !in.Next(ksat_topmodel) || !in.Next(suction)) refuse();
    // From percent to a fraction: mSB 35 and FCap 25 give 0.1.
    drainableFraction = (mSB - FCap) * 0.01;

    if (!in.Next(method)) refuse();
    // A readable but unsupported method gets its own message and code 131, apart from the 30 for
    // unreadable values.
    if (method != 1) {
        log << "FATAL: error reading soil parameters for soil type " << code
            << ": only old method 1 (van-Genuchten Parameter) is supported in Pluvo newer than 6.4.\n"
            << "Use the new soil type table format instead." << "[end-entry]";
        throw 131;
    }

    double thetaSat = 0, thetaRes = 0, alphaValue = 0, n = 0, layerThickness = 0;
    int layers = 0;
    if (!in.Next(thetaSat) || !in.Next(thetaRes) || !in.Next(alphaValue) || !in.Next(n) || !in.Next(layers))
        refuse();
    if (!in.Next(layerThickness) || !in.Next(maxratio) || !in.Next(kReduction)) refuse();
    CheckMaxRatio(log);
    // The standard layering needs a top layer and a second one; layerCount + 1 must stay an int.
    if (layers < 2 || layers == INT_MAX) refuse();

    const double m = 1.0 - 1.0 / n;
    if (const std::string fault = VanGenuchtenFault(thetaSat, thetaRes, alphaValue, n, m, true); !fault.empty()) {
        log << "FATAL: soil type " << code << " (" << name << "): van Genuchten parameters without meaning: "
            << fault << "\n" << std::string(line) << "[end-entry]";
        throw 30;
    }

    // Layers 1 and 2 together fill one regular thickness. At 0.1 m the second gets 0.05 m, as much
    // as the top layer; a smaller value would make it thinner than the top layer, and below 0.05 m
    // negative.
    if (layerThickness < 0.1) {
        log << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << layerThickness
            << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
            << kTopLayerThickness << " m)" << "[end-entry]";
        throw 30;
    }

    try {
        // The layer count comes straight from the entry and may ask for more memory than there is;
        // both exceptions then end as an ordinary refusal with code 30.
        layerCount = layers;
        const auto length = static_cast<std::size_t>(layers) + 1;
        theta_sat.assign(length, thetaSat);
        theta_res.assign(length, thetaRes);
        alpha.assign(length, alphaValue);
        Par_n.assign(length, n);
        Par_m.assign(length, m);
        Par_tau.assign(length, 0.5);
        thickness.assign(length, layerThickness);
        ksat.assign(length, 0.0);
        BuildLayerTables();
    } catch (const std::bad_alloc&) {
        refuse();
    } catch (const std::length_error&) {
        refuse();
    }

    thickness[1] = kTopLayerThickness;
    thickness[2] = layerThickness - kTopLayerThickness;
    const double k0 = ksat_topmodel;
    const double r = kReduction;
    // 0.025 m is the middle of the top layer, half of kTopLayerThickness; the two must change
    // together.
    ksat[1] = k0 * std::pow(r, 0.025);
    ksat[2] = k0 * std::pow(r, 0.5 * (thickness[2] - kTopLayerThickness) + kTopLayerThickness);
    for (int i = 3; i <= layerCount; ++i) {
        // Layer i reaches from (i - 2) to (i - 1) regular thicknesses, as layers 1 and 2 share the
        // first. With 0.4 m, layer 6 has its middle at 1.8 m and still recedes; layer 7, at 2.2 m,
        // takes the value of layer 6, and so on downwards.
        const double middle = (i - 1.5) * layerThickness;
        ksat[i] = middle <= kRecessionDepth ? k0 * std::pow(r, middle) : ksat[i - 1];
    }
    ksat[0] = ksat[1];
}

// Keys may stand in any order in the block, but the reads here may not: the layer list sizes the
// arrays, thickness supplies the default of EvapMaxDepth, and Par_n must be known before a missing
// Par_m is computed.
void SoilTypeRecord::ParseBlockEntry(DiagnosticsLog& log, std::string_view text) {
    // A block can also be recognised by "method" or "{" alone; such an entry without this key ends
    // here.
    if (!HasKey(text, "MultipleHorizons")) {
        log << "FATAL: soil table definition method unknown " << std::string(text) << "[end-entry]";
        throw 29;
    }
    std::string_view entry = text;  // from its "{" on once code and name are read
    auto refuse = [&]() { RefuseEntry(log, "FATAL: Soil table code ", code, entry, 29); };

    ValueScanner head(text);
    int readCode = 0;
    std::string readName;
    if (!head.Next(readCode)) refuse();
    code = readCode;
    if (!head.NextWord(readName) || readName.size() > kMaxNameLength) refuse();
    name = readName;
    // Key searches start at the brace, so a soil name that contains a key's text cannot be taken
    // for the key.
    entry = table_entries::FromFirstBrace(text);
    if (entry.empty()) refuse();

    // For required keys: a missing key is refused just like an unreadable value.
    auto horizonValues = [&](std::string_view key, std::vector<double>& target) {
        if (!ReadHorizonValues(entry, key, target)) refuse();
    };
    // The default applies only when the key is missing. A key that is present but unreadable is
    // refused, so a typing error does not silently become the default.
    auto optionalHorizonValues = [&](std::string_view key, std::vector<double>& target, double absent) {
        if (HasKey(entry, key)) {
            horizonValues(key, target);
        } else {
            target.assign(target.size(), absent);
        }
    };
    // The default is stored first, because ReadScalar leaves the target alone when the key is
    // missing.
    auto scalar = [&](std::string_view key, double& target, double absent) {
        target = absent;
        if (ReadScalar(entry, key, target) == ScalarRead::kUnreadable) refuse();
    };

    if (!ReadLayersList(entry)) refuse();
    try {
        // Must precede the horizon reads: ReadHorizonValues does not resize its target and fails
        // when it is too short for layerCount.
        const auto length = static_cast<std::size_t>(layerCount) + 1;
        for (std::vector<double>* values : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha,
                                            &Par_tau, &k_recession, &DryHeatCapacity, &DryDensity,
                                            &DryThermalConduct})
            values->assign(length, 0.0);
    } catch (const std::bad_alloc&) {
        refuse();
    } catch (const std::length_error&) {
        refuse();
    }

    horizonValues("ksat", ksat);
    horizonValues("theta_sat", theta_sat);
    horizonValues("theta_res", theta_res);
    horizonValues("alpha", alpha);
    horizonValues("Par_n", Par_n);
    horizonValues("thickness", thickness);

    scalar("EvapMaxDepth", EvapMaxDepth, thickness[1]);

    const ScalarRead grainSizes = ReadGrainSizeDist(entry);
    if (grainSizes == ScalarRead::kUnreadable) refuse();
    // Checked only when the key was found. The sum may be off by 0.0001 for rounding: fractions
    // adding up to 0.99 are refused with code 110.
    if (grainSizes == ScalarRead::kRead) {
        const char* fault = nullptr;
        if (sand <= 0) {
            fault = "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
        } else if (silt < 0 || clay < 0 || stones1 < 0 || stones2 < 0 || stones3 < 0 || stones4 < 0) {
            fault = "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\n"
                    "soil type: ";
        } else if (std::abs(sand + silt + clay + stones1 + stones2 + stones3 + stones4 - 1.0) > 0.0001) {
            fault = "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
                    "1.0\n soil type: ";
        }
        if (fault) {
            log << fault << code << "\n" << std::string(entry) << "[end-entry]";
            throw 110;
        }
    }

    for (int i = 0; i < static_cast<int>(SU_PAR.size()); ++i) {
        char key[24];
        // The index is padded to two digits: 0 gives SU_PAR00, 10 gives SU_PAR10.
        std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
        scalar(key, SU_PAR[i], 0.0);
    }

    optionalHorizonValues("Par_tau", Par_tau, 0.5);
    // A factor of 1 leaves ksat unchanged at every depth, since 1 to any power is 1.
    if (HasKey(entry, "k_recession")) {
        horizonValues("k_recession", k_recession);
    } else {
        // Element 0 has no layer; it gets the same as the layers.
        k_recession.assign(k_recession.size(), 1.0);
    }

    scalar("PMacroThresh", PMacroThresh, 1000.0);
    scalar("MacroCapacity", MacroCapacity, 0.0);
    scalar("CapacityRedu", CapacityRedu, 1.0);
    scalar("MacroDepth", MacroDepth, 1.0);

    optionalHorizonValues("DryHeatCapacity", DryHeatCapacity, -1.0);
    optionalHorizonValues("DryDensity", DryDensity, -1.0);
    optionalHorizonValues("DryThermalConduct", DryThermalConduct, -1.0);

    // Without the key both members keep the values they had. With it they are set together, and a
    // value of 0 or below, which has no logarithm, gets the fixed -27.631.
    if (HasKey(entry, "KMinFrozenSoil")) {
        scalar("KMinFrozenSoil", KMinFrozenSoil, KMinFrozenSoil);
        logKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    }

    // Converted after the defaults are in place, so those are in mm/h too: 1000 mm/h becomes about
    // 0.000278 m/s.
    PMacroThresh /= kMacroporeUnit;
    MacroCapacity /= kMacroporeUnit;

    scalar("maxratio", maxratio, 1000.0);
    CheckMaxRatio(log);
    scalar("FCap", FCap, 25.0);
    scalar("mSB", mSB, 35.0);
    scalar("ksat_topmodel", ksat_topmodel, 0.00001);
    scalar("suction", suction, 300.0);
    drainableFraction = (mSB - FCap) * 0.01;

    const bool mGiven = HasKey(entry, "Par_m");
    if (mGiven) {
        horizonValues("Par_m", Par_m);
    } else {
        // A Par_n of 0 is kept out of the division; the horizon check below then reports it.
        for (int i = 0; i <= layerCount; ++i) Par_m[i] = Par_n[i] == 0 ? 0.0 : 1.0 - 1.0 / Par_n[i];
    }

    // Every layer of a horizon holds the horizon's values; element 0 repeats layer 1.
    for (int h = 1, first = 1; h <= horizonCount; first += layersPerHorizon[h], ++h) {
        // For a horizon without layers, first already points at the next horizon's layer, or past
        // the end of the arrays if no layers follow.
        if (layersPerHorizon[h] == 0) continue;
        const std::string fault =
            VanGenuchtenFault(theta_sat[first], theta_res[first], alpha[first], Par_n[first], Par_m[first], !mGiven);
        if (fault.empty()) continue;
        log << "FATAL: soil type " << code << " (" << name << "), horizon " << h
            << ": van Genuchten parameters without meaning: " << fault << "[end-entry]";
        throw 29;
    }

    try {
        BuildLayerTables();
    } catch (const std::bad_alloc&) {
        refuse();
    } catch (const std::length_error&) {
        refuse();
    }

    // Scales ksat in place, so it may run only once per entry.
    ApplyConductivityRecession();
}

// Used by both entry forms and throws 30 in either. NaN is refused too, as it fails the
// comparison.
void SoilTypeRecord::CheckMaxRatio(DiagnosticsLog& log) const {
    if (maxratio > 0) return;
    log << "FATAL: soil type " << code << " (" << name << "): maxratio " << ExactNumberText(maxratio)
        << " is out of range (allowed: above 0)" << "[end-entry]";
    throw 30;
}

void SoilTypeRecord::ApplyConductivityRecession() {
    // Inside each horizon the conductivity recedes with the depth below the horizon's top,
    // down to the first layer whose middle lies deeper than 2 m.
    double depth = 0;  // middle of layer j below the surface
    // j counts layers through the whole profile, while depthInHorizon starts afresh in each
    // horizon.
    for (int h = 1, j = 0; h <= horizonCount; ++h) {
        double depthInHorizon = 0;
        for (int layer = 0; layer < layersPerHorizon[h]; ++layer) {
            ++j;
            // Moves from one layer middle to the next. Thicknesses 0.1 and 0.2 m give 0.05 m, then
            // 0.05 + 0.15 = 0.2 m.
            const double step = j == 1 ? thickness[1] / 2 : (thickness[j - 1] + thickness[j]) / 2;
            depth += step;
            depthInHorizon = layer == 0 ? thickness[j] / 2 : depthInHorizon + step;
            // Leaves both loops: this layer and all below, also in later horizons, keep the ksat
            // they were given.
            if (depth > kRecessionDepth) return;
            ksat[j] *= std::pow(k_recession[j], depthInHorizon);
        }
    }
}

// Reads the number of layers in each horizon. "layers = 2, 3" gives two horizons, layersPerHorizon
// {5, 2, 3} and layerCount 5. A count of 0 is accepted, and the code that walks the horizons has
// to allow for it.
bool SoilTypeRecord::ReadLayersList(std::string_view entry) {
    const std::optional<std::string_view> value = ValueText(entry, "layers", KeyOccurrence::Last);
    if (!value) return false;
    const int horizons = table_entries::CountListItems(*value);
    ValueScanner in(*value);
    std::vector<std::int32_t> layers(static_cast<std::size_t>(horizons) + 1, 0);
    // Wider than the counts, so that adding large ones cannot overflow before the limit is tested.
    long long total = 0;
    for (int h = 1; h <= horizons; ++h) {
        // A negative count would put the following horizons above the surface.
        if (!in.Next(layers[h]) || layers[h] < 0) return false;
        total += layers[h];
    }
    // Layer 1 must exist: it gives element 0 and the evaporation depth.
    if (total < 1 || total >= INT_MAX) return false;
    // The members change only from here on; a refused list leaves the record as it was.
    layers[0] = static_cast<std::int32_t>(total);
    horizonCount = horizons;
    layersPerHorizon = std::move(layers);
    layerCount = layersPerHorizon[0];
    return true;
}

// Takes one number per horizon and copies it to each of its layers; when the list is short, the
// last number serves the remaining horizons. With layers 2 and 3, "a, b" fills elements 1..2 with
// a and 3..5 with b, while "a" alone fills all five.
bool SoilTypeRecord::ReadHorizonValues(std::string_view entry, std::string_view key,
                                       std::vector<double>& target) const {
    const std::optional<std::string_view> value = ValueText(entry, key, KeyOccurrence::Last);
    if (!value || static_cast<long long>(target.size()) <= layerCount) return false;
    ValueScanner in(*value);
    double number = 0;
    bool anyNumber = false;
    bool exhausted = false;
    for (int h = 1, first = 1; h <= horizonCount; first += layersPerHorizon[h], ++h) {
        if (!exhausted) {
            if (in.Next(number)) {
                anyNumber = true;
            } else {
                // Scanning stops for good, so a number behind an unreadable item cannot slip into
                // the wrong horizon. The reuse relies on a failed Next leaving number as it was.
                exhausted = true;
            }
        }
        if (!anyNumber) return false;
        // A horizon without layers still uses up its number but stores it nowhere.
        for (int j = first; j < first + layersPerHorizon[h]; ++j) target[j] = number;
    }
    // Element 1 exists because ReadLayersList demands at least one layer in total.
    target[0] = target[1];
    return true;
}

// Keeps a missing key apart from an unreadable value, so that the caller can fall back to a
// default for the first and refuse the second.
SoilTypeRecord::ScalarRead SoilTypeRecord::ReadScalar(std::string_view entry, std::string_view key,
                                                      double& target) {
    if (!HasKey(entry, key)) return ScalarRead::kAbsent;
    const std::optional<std::string_view> value = ValueText(entry, key, KeyOccurrence::First);
    if (!value) return ScalarRead::kUnreadable;
    ValueScanner in(*value);
    return in.Next(target) ? ScalarRead::kRead : ScalarRead::kUnreadable;
}

// Only sand is required. The others follow in fixed order and reading stops at the first one
// missing; those left over keep their earlier values, and the caller's sum check covers all seven.
SoilTypeRecord::ScalarRead SoilTypeRecord::ReadGrainSizeDist(std::string_view entry) {
    if (!HasKey(entry, "GrainSizeDist")) return ScalarRead::kAbsent;
    const std::optional<std::string_view> value = ValueText(entry, "GrainSizeDist", KeyOccurrence::First);
    if (!value) return ScalarRead::kUnreadable;
    ValueScanner in(*value);
    if (!in.Next(sand)) return ScalarRead::kUnreadable;
    for (double* fraction : {&silt, &clay, &stones1, &stones2, &stones3, &stones4})
        if (!in.Next(*fraction)) break;
    return ScalarRead::kRead;
}

namespace {

// Decides from the first line alone, so a block whose "{" comes on a later line must name one of
// the two keys here.
bool OpensBlock(std::string_view line) {
    return HasKey(line, "MultipleHorizons") || HasKey(line, "method") || HasKey(line, "{");
}

}  // namespace

std::vector<SoilTypeRecord> ReadSoilTableSection(modelobject& module, DiagnosticsLog& log) {
    module.FindSection("[soil_table]", true);
    std::FILE* file = module.controlFile.get();
    // The module's own buffer, overwritten by each entry; a parser must copy what it wants to
    // keep.
    std::string& line = module.workLine;
    int count = 0;
    module.ReadValue(file, count, "number of soil types in [soil_table]", line);

    // The records are added as their entries are read, so a count beyond the entries
    // present costs nothing before the file ends.
    std::vector<SoilTypeRecord> table(1);
    table[0].code = count;
    for (int j = 1; j <= count; ++j) {
        // The position serves as code until the entry's own is read. The reference is taken after
        // the append, which may move the records, and no other append happens while it is in use.
        table.emplace_back().code = j;
        SoilTypeRecord& soil = table.back();
        if (!control_file::ReadLinePiece(file, line)) {
            log << "FATAL: soil table: the control file " << module.ControlFileText()
                << " ends before soil type entry " << j << " of " << count << " in [soil_table]" << "[end-entry]";
            throw 30;
        }
        if (OpensBlock(line)) {
            if (!table_entries::CollectBlock(file, line)) {
                log << "FATAL: soil table: the control file " << module.ControlFileText()
                    << " ends inside the block of soil type entry " << j << " in [soil_table], \"}\" is missing\n"
                    << line << "[end-entry]";
                throw 29;
            }
            soil.ParseBlockEntry(log, line);
        } else {
            soil.ParseLineEntry(log, line);
        }
        // Comparing neighbours is enough to make all counts equal. For the first entry this is the
        // header, which the test on j leaves out.
        const SoilTypeRecord& previous = table[table.size() - 2];
        if (j > 1 && soil.layerCount != previous.layerCount) {
            log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                << soil.code << ": " << soil.layerCount << " layers, but soil type " << previous.code << ": "
                << previous.layerCount << " layers)\n\n" << "[end-entry]";
            throw 30;
        }
    }
    return table;
}
