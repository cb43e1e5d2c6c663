#pragma once

// The soil model's grid of the water above the residual content per column,
// which caps the outflow the groundwater model's first layer takes from it.
inline constexpr const char* kWaterAboveResidualGrid = "water_above_residual";
