#pragma once

// The work arrays of one grid row of the soil sub-step, shared by the
// files of the module that fill them.

#include <vector>

#include "soil/infiltration.h"
#include "soil/root_uptake.h"
#include "soil/soil_heat.h"
#include "soil/solute_transport.h"
#include "soil/unsatzon.h"

// Work arrays of one grid row, reused for every cell of the row.
struct unsatzonmodellklasse::RowWork {
    RowWork(int layers, int landUseLayers, int tracers)
        : thetaStart(Size(layers)), thetaMean(Size(layers)), thetaCheck(Size(layers)), suctionStart(Size(layers)),
          lateral(Size(layers)), riverIn(Size(layers)), riverOut(Size(layers)), etrLayer(Size(layers)),
          liquid(Size(layers), 1.0), bottomFill(Size(layers)), baseflowTake(Size(layers)),
          surface(layers, landUseLayers), roots(layers), heat(layers), transport(layers),
          tracerCopies(static_cast<std::size_t>(tracers) * Size(layers)), decay(Size(tracers)),
          directSums(Size(tracers)), interflowSums(Size(tracers)), baseflowSums(Size(tracers)),
          riverSums(Size(tracers)) {}
    // Elements 0..last.
    static std::size_t Size(int last) { return static_cast<std::size_t>(last) + 1; }
    std::vector<double> thetaStart, thetaMean, thetaCheck, suctionStart, lateral, riverIn, riverOut, etrLayer,
        liquid;
    std::vector<double> bottomFill;  // element 0: water that found no room
    std::vector<double> baseflowTake;
    infiltration::RowArrays surface;
    root_uptake::RowArrays roots;
    soil_heat::Work heat;
    // Tracers 1..T: the levels before a transport, the decay of a water time
    // step, and the amounts the cell's runoff carried off in the sub-step.
    solute_transport::Work transport;
    std::vector<double> tracerCopies;
    std::vector<double> decay, directSums, interflowSums, baseflowSums, riverSums;
    double mmFactor = 0;  // of the last water time step
};
