#pragma once

#include <climits>

// The integer copy of a variable's nodata value N (truncated toward zero),
// kept in the int range so that the marker -(int)N - 1 never overflows.
inline int IntegerNodata(double nodata) {
    if (!(nodata > INT_MIN + 1.0)) return nodata > 0 ? INT_MAX - 1 : INT_MIN + 2;
    if (nodata >= INT_MAX - 1.0) return INT_MAX - 1;
    return static_cast<int>(nodata);
}
