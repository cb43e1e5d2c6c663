#pragma once

// Columns of one grid row that hold zone-grid data: the first and the last
// column whose zone value differs from NODATA. A row without such a cell has
// 0 .. -1, so loops over it do nothing. Columns in between that are not
// valid still belong to the range.
struct ActiveRowRange {
    int firstCol = 0;
    int lastCol = -1;
};
