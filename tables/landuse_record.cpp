/*
 * Frees the memory of a land-use record and hands out its tillage days and roughness coefficients,
 * with built-in defaults where the record's own vector is empty or too short.
 */
#include "tables/landuse_record.h"

namespace {

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
template <typename T>
void FreeArray(std::vector<T>& array) {
    std::vector<T>().swap(array);
}

// A record without its own list answers like a block entry without the key.
constexpr int kNoSoilTillage[1] = {-9999};
constexpr double kDefaultRoughCoeff[4] = {0.0, 0.0198, 0.712, 0.142};

void RoughCoefficients(const std::vector<double>& coefficients, double& c1, double& c2, double& c3) {
    const double* source = coefficients.size() >= 4 ? coefficients.data() : kDefaultRoughCoeff;
    c1 = source[1];
    c2 = source[2];
    c3 = source[3];
}

}  // namespace

void LandUseRecord::Release() {
    std::string().swap(Name);
    std::string().swap(useInternalParameters);
    FreeArray(JulDays);
    FreeArray(rsc);
    FreeArray(rs_interception);
    FreeArray(rs_evaporation);
    FreeArray(Albedo);
    FreeArray(LAI);
    FreeArray(Z0);
    FreeArray(VCF);
    FreeArray(RootDepth);
    FreeArray(AltDep);
    FreeArray(ForcingThreshold);
    FreeArray(SoilTillage);
    FreeArray(SR_StemDiameter);
    FreeArray(SR_ResidCovrg);
    FreeArray(SR_rough_coeff1);
    FreeArray(SR_rough_coeff2);
    FreeArray(NFactor);
}

// The list decides, not SoilTillageCount, because Release frees the list but leaves the count. A
// pointer into the list is valid only until the list changes.
void LandUseRecord::GetSoilTillageDays(int& count, const int*& days) const {
    if (SoilTillage.empty()) {
        count = 0;
        days = kNoSoilTillage;
        return;
    }
    count = SoilTillageCount;
    days = SoilTillage.data();
}

void LandUseRecord::GetSRRoughCoeff1(double& c1, double& c2, double& c3) const {
    RoughCoefficients(SR_rough_coeff1, c1, c2, c3);
}

void LandUseRecord::GetSRRoughCoeff2(double& c1, double& c2, double& c3) const {
    RoughCoefficients(SR_rough_coeff2, c1, c2, c3);
}
