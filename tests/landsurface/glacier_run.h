#pragma once

#include <sstream>
#include <string>

#include "landsurface/snow_run.h"

namespace snow_run {

// Snow that neither falls nor melts on its own: melt threshold 0, rain above 1 °C.
inline SnowSection PlainSnow() {
    SnowSection s;
    s.transzone = 0.5;
    s.T0R = 0.5;
    s.T0 = 0;
    s.CWH = 0;
    return s;
}

// The values of "[ice_firn]" of the static methods.
struct GlacierSection {
    int method = 1;
    double DDFice = 6, DDFfirn = 4, DDFsnow = 3, MF = 2;
    double AiceMin = 0.01, AiceMax = 0.03, AsnowMin = 0.005, AsnowMax = 0.015;
    double kice = 10, kfirn = 20, ksnow = 5;
    double Qice = 0, Qfirn = 0, Qsnow = 0;
    std::string qglac = "glacier.out";
    int statisticCode = 0;

    std::string Text() const {
        std::ostringstream t;
        t.precision(17);
        t << "[ice_firn]\n" << method << " method\n";
        for (const double v : {DDFice, DDFfirn, DDFsnow, MF, AiceMin, AiceMax, AsnowMin, AsnowMax, kice, kfirn, ksnow,
                               Qice, Qfirn, Qsnow}) {
            t << v << " value\n";
        }
        t << "firn.asc\n0\nfirn.out " << statisticCode << "\nice.asc\n0\nice.out " << statisticCode << "\n"
          << qglac << " " << statisticCode << "\n";
        return t.str();
    }
};

// "[ice_firn]" of a dynamic method: the static part, then the dynamic lines.
// A parameter line given as text replaces the one made of the values.
struct DynamicSection {
    GlacierSection melt = [] {
        GlacierSection s;
        s.method = 11;
        return s;
    }();
    int readCode = 0;
    int firnLevels = 3;
    double firnBase = 2500, deltaFirn = 2;
    int month = 9, day = 30;
    double VAscaling = 28.5, VAexponent = 1.36;
    int bands = 3, extraWeight = 0;
    std::string firnLine, dateLine, volumeAreaLine;
    int firnCode = 0;        // write code of the firn stack
    int gridCode = 0;        // write code of the two mass-balance grids
    int statisticCode = 0;   // of the three dynamic statistics
    bool debrisFactor = false;
    double debrisScaling = 0.5;

    std::string Text() const {
        std::ostringstream t;
        t.precision(17);
        t << melt.Text() << "snowonglacier.out " << statisticCode << "\n" << readCode << " read code\n";
        t << (firnLine.empty() ? std::to_string(firnLevels) + " " + Number(firnBase) + " " + Number(deltaFirn)
                               : firnLine)
          << "\n";
        t << (dateLine.empty() ? std::to_string(month) + " " + std::to_string(day) : dateLine) << "\n";
        t << (volumeAreaLine.empty() ? Number(VAscaling) + " " + Number(VAexponent) + " " + std::to_string(bands) +
                                           " " + std::to_string(extraWeight)
                                     : volumeAreaLine)
          << "\n";
        t << "firn.stk\n" << firnCode << "\nfirnwe.out " << statisticCode << "\ngmb.asc\n" << gridCode
          << "\noldgmb.asc\n" << gridCode << "\n"
          << "gmb1.out " << statisticCode << "\ngmb2.out " << statisticCode << "\n";
        if (debrisFactor) t << debrisScaling << " debris scaling\n";
        return t.str();
    }
    static std::string Number(double v) {
        std::ostringstream t;
        t.precision(17);
        t << v;
        return t.str();
    }
};

}  // namespace snow_run
