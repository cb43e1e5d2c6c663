#pragma once

#include "soil/groundwater_column.h"

struct SoilTypeRecord;

// Groundwater tables set from outside the soil model: a table imposed by an
// external program and the water a pump may take from the saturated zone.
// Layers 1..L from the top, z[0] the surface and z[l] the bottom of layer l
// (m); water contents as volume fractions.
namespace external_table {

// The layer the table is taken to lie in: the integer part of the stored
// level, or, for a level below 1 (a column not stepped yet), the first
// layer up from L that is not saturated.
int TableLayer(const groundwater_column::Store& s, double level);

struct Imposed {
    double balance = 0;  // mm added to the column (negative: taken)
    int level = 0;       // new groundwater layer; 0: unchanged
    double table = 0;    // the imposed elevation, cut to the profile's bottom
};

// Moves the table of a column from oldTable (in layer f) to table: a
// falling table drains each layer it leaves down to field capacity, a
// rising one fills the layers it reaches up to saturation. The column's
// water changes by exactly `balance` / 1000 m.
Imposed ImposeTable(groundwater_column::Store& s, int f, double oldTable, double table);

// Water (mm) above field capacity in the layers g..c of the soil type,
// c its last layer; 0 when g lies below it.
double MaxPumping(const SoilTypeRecord& soil, int g);

}  // namespace external_table
