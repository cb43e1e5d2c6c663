/*
 * Shifts a soil column's water content to match a groundwater table given from outside, and sums
 * what a soil type can yield to a pump. ImposeTable writes straight into the store's theta and
 * returns the matching balance; it needs the layer of the old table, which TableLayer derives from
 * a stored level. MaxPumping reads only the soil type, so the current water content has no effect
 * on it.
 */
#include "soil/external_table.h"

#include <algorithm>

#include "framework/index.h"
#include "tables/soil_type.h"

namespace external_table {

using groundwater_column::Store;

int TableLayer(const Store& s, double level) {
    const int f = static_cast<int>(level);
    return f >= 1 ? f : groundwater_column::GroundwaterLayer(s);
}

Imposed ImposeTable(Store& s, int f, double oldTable, double table) {
    const int L = s.layers;
    auto theta = [&](int k) -> double& { return s.theta[At(k)]; };
    auto drainable = [&](int k) { return s.ThetaSat(k) - s.FieldCapacity(k); };
    Imposed out;
    out.table = table;
    const double E = table;
    if (E < oldTable) {
        int e = L;
        if (E < s.z[At(L)]) {
            out.table = s.z[At(L)];
        } else {
            for (int k = f; k <= L; ++k) {
                if (s.z[At(k)] <= E) {
                    e = k;
                    break;
                }
            }
        }
        double h = 0;
        if (e == f) {
            h = drainable(f) * (oldTable - out.table);
            theta(f) -= h / s.Thickness(f);
        } else {
            // Three parts: f from the old table down to its bottom, the layers between in full,
            // and e from its top down to the new table. With 0.1 drainable throughout, 0.4 m of f,
            // a 1 m layer and 0.5 m of e give h = 0.19, a balance of -190 mm.
            h = drainable(f) * (oldTable - s.z[At(f)]);
            theta(f) -= h / s.Thickness(f);
            for (int k = f + 1; k < e; ++k) {
                h += drainable(k) * s.Thickness(k);
                theta(k) -= drainable(k);
            }
            const double last = drainable(e) * (s.z[At(e) - 1] - out.table);
            h += last;
            theta(e) -= last / s.Thickness(e);
        }
        out.balance = -1000 * h;
        out.level = e;
        return out;
    }
    double m = 0;
    if (f > 1 && E > s.z[At(f) - 1]) {
        int u = 1;
        for (int k = f - 1; k >= 1; --k) {
            if (E <= s.z[At(k) - 1]) {
                u = k;
                break;
            }
        }
        // The old layer counts with the water it took to saturate.
        for (int k = f; k > u; --k) {
            m += (s.ThetaSat(k) - theta(k)) * s.Thickness(k);
            theta(k) = s.ThetaSat(k);
        }
        const double old = theta(u);
        double in = (E - s.z[At(u)]) * (s.ThetaSat(u) - old);
        theta(u) += in / s.Thickness(u);
        // A table above the surface makes E - z[1] larger than the thickness, which would overfill
        // layer 1; in is cut along with theta so that the balance still matches.
        if (theta(u) > s.ThetaSat(u)) {
            theta(u) = s.ThetaSat(u);
            in = (s.ThetaSat(u) - old) * s.Thickness(u);
        }
        m += in;
        out.level = u;
    } else if (f == 1 && E > s.z[0]) {
        // Water above the surface is no part of the soil column.
        if (E - oldTable >= s.Thickness(1)) {
            m = (s.ThetaSat(1) - theta(1)) * s.Thickness(1);
            theta(1) = s.ThetaSat(1);
        } else {
            m = (s.ThetaSat(1) - theta(1)) * (E - oldTable);
            theta(1) += m / s.Thickness(1);
        }
    } else {
        // The rise closes the same fraction of the layer's deficit as it covers of its thickness;
        // level stays 0 because the table keeps its layer.
        m = (s.ThetaSat(f) - theta(f)) * (E - oldTable);
        theta(f) += m / s.Thickness(f);
    }
    out.balance = 1000 * m;
    return out;
}

double MaxPumping(const SoilTypeRecord& soil, int g) {
    double sum = 0;
    for (int k = std::max(g, 1); k <= soil.layerCount; ++k) {
        const double drainable =
            soil.theta_sat[At(k)] - soil.GetThetaFromSuction(k, groundwater_column::kFieldCapacitySuction);
        sum += 1000 * soil.thickness[At(k)] * drainable;
    }
    return sum;
}

}  // namespace external_table
