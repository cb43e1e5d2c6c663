// One routing description's part of the storage content file. The reader
// walks the same sequence as the writer with the counts of this run; numbers
// are read across line breaks, and the comment behind a header or a value
// line is skipped.

#include <algorithm>
#include <string>

#include "framework/number_text.h"
#include "framework/storage_file.h"
#include "routing/routingclass.h"

namespace {

constexpr int kContentFailure = 71;

// Buffer values 1..count, ten to a line.
void WriteBuffer(std::FILE* file, const std::vector<double>& buffer, int count) {
    // Index 0 is left out, as it is when the buffers are read back. A count of 25 gives two full
    // lines and an open one with five values, which is not ended here.
    for (int k = 1; k <= count; ++k) {
        storage_file::PutExact(file, buffer[static_cast<std::size_t>(k)], " ");
        if (k % 10 == 0) std::fputc('\n', file);
    }
}

}  // namespace

// Writes the state in an order that ReadState repeats step by step, so a change here needs the
// same change there. The first number is the subbasin code, which ReadState compares with its own;
// the rest of that line is text for people and is skipped on reading.
void routingclass::WriteState(std::FILE* file) const {
    const int S = subIntervalCount;
    const int T = tracerCount;
    const SlotStack& history = *inflowHistory;
    std::fprintf(file, "%d (routing subbasin with tributaries", tgCode);
    for (int c = 1; c <= olCount; ++c) std::fprintf(file, " %d", wqtab[c].channelCode);
    std::fputc('\n', file);

    // Each subchannel takes two lines: its S values of Qaus, then its single qvzuq.
    const auto subchannels = [&](int c) {
        const WQTableRecord& w = wqtab[c];
        for (int e = 1; e <= static_cast<int>(w.subchannelCount); ++e) {
            for (int s = 1; s <= S; ++s) storage_file::PutExact(file, w.Qaus[e][s], " ");
            std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", c, e, S);
            storage_file::PutExact(file, w.qvzuq[e]);
            std::fprintf(file, " (wqtab[local tributary %d].qvzuq[subchannel %d])\n", c, e);
        }
    };
    const auto rivers = [&](int z) {
        // Without the table nothing is written, so a run that reads the file must have the table
        // exactly when the writing run had it.
        if (riverflowTable == nullptr) return;
        const RiverflowRecord& river = riverflowTable[z];
        // Stops at index 9: with T = 12 ten values are written, and ReadState has the same limit.
        for (int t = 0; t <= std::min(T, 9); ++t) {
            storage_file::PutExact(file, river.flow_mm[static_cast<std::size_t>(t)], " ");
        }
        std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", z, T + 1);
        storage_file::PutExact(file, river.flowm3s, " ");
        storage_file::PutExact(file, river.speed);
        std::fprintf(file, " (riverflow_table[%d].flowm3s/speed\n", z);
    };
    const int channels = olCount + sumtribCount;
    for (int c = 1; c <= channels; ++c) {
        const int length = S + wqtab[c].storageElementCount;
        // The subchannel values belong to channel c, yet they are written once for every subbasin
        // it carries. ReadState expects that repetition.
        ForEachCarriedSubbasin(c, [&](int z) {
            for (int t = 0; t <= T; ++t) {
                std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", t, z);
                WriteBuffer(file, history[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)], length);
                std::fputc('\n', file);
            }
            subchannels(c);
            rivers(z);
        });
    }
    for (int i = 1; i <= zlCount; ++i) {
        const int z = InletSlot(channels + i);
        // The buffer length comes from the inflow's own channel record, which lies behind the
        // tributaries in wqtab.
        const int length = S + wqtab[channels + i].storageElementCount;
        for (int t = 0; t <= T; ++t) {
            std::fprintf(file, "%d %d (tracer/flow index and external inflow)\n", t, z);
            WriteBuffer(file, history[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)], length);
        }
        std::fputc('\n', file);
        // The i-th channel of the description, not the inflow's own one:
        // files of earlier runs hold this sequence.
        subchannels(i);
    }
    std::fprintf(file, "%d (number of reservoirs)\n", spCount);
    for (int r = 1; r <= spCount; ++r) {
        for (double value : reservoirs[r].reservoirState) storage_file::PutExact(file, value, " ");
        std::fprintf(file, " (reservoir %d)\n", r);
    }
    std::fputs("\n\n", file);
}

// Restores into buffers that must already have been set up, since values are stored by index and
// nothing is resized here. The counts T, S and length come from this run, not from the file.
void routingclass::ReadState(std::FILE* file, const std::string& fileName) {
    const int S = subIntervalCount;
    const int T = tracerCount;
    SlotStack& history = *inflowHistory;
    // Only serves the error messages, and counts a whole buffer as one. For one channel carrying
    // one subbasin, with T = 0, one subchannel and a river table, it goes 1, 2, 4, 6, and the
    // reservoir line is reported as 7.
    int position = 0;
    const auto fail = [&](const std::string& what, int at) {
        Fail("FATAL: error reading " + what + " in file " + fileName + " (position " + std::to_string(at) + ")",
             kContentFailure);
    };
    // A value that is missing or no number would leave the set-up state in
    // place as if it were restored.
    const auto number = [&](double& target, int at) {
        if (!ScanNumber(file, target)) fail("a number", at);
    };
    const auto whole = [&](int at) {
        int value = 0;
        if (std::fscanf(file, "%d", &value) != 1) fail("a number", at);
        return value;
    };
    const auto skip = [&] { storage_file::SkipLine(file); };

    position = 1;
    if (whole(position) != tgCode) fail("subbasin code", position);
    skip();

    const auto block = [&](int t, int z, int length) {
        ++position;
        // These two comparisons can also reveal a file written with other counts, because a
        // shifted sequence puts some other value where t or z is due.
        if (whole(position) != t) fail("tracer code", position);
        if (whole(position) != z) fail("tributary index", position);
        skip();
        std::vector<double>& buffer = history[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)];
        for (int k = 1; k <= length; ++k) number(buffer[static_cast<std::size_t>(k)], position);
    };
    const auto subchannels = [&](int c) {
        WQTableRecord& w = wqtab[c];
        for (int e = 1; e <= static_cast<int>(w.subchannelCount); ++e) {
            position += 2;
            for (int s = 1; s <= S; ++s) number(w.Qaus[e][s], position);
            skip();
            number(w.qvzuq[e], position);
            skip();
        }
    };
    const auto rivers = [&](int z) {
        if (riverflowTable == nullptr) return;
        RiverflowRecord& river = riverflowTable[z];
        position += 2;
        for (int t = 0; t <= std::min(T, 9); ++t) number(river.flow_mm[static_cast<std::size_t>(t)], position);
        skip();
        number(river.flowm3s, position);
        number(river.speed, position);
        skip();
    };
    const int channels = olCount + sumtribCount;
    for (int c = 1; c <= channels; ++c) {
        const int length = S + wqtab[c].storageElementCount;
        ForEachCarriedSubbasin(c, [&](int z) {
            for (int t = 0; t <= T; ++t) block(t, z, length);
            subchannels(c);
            rivers(z);
        });
    }
    for (int i = 1; i <= zlCount; ++i) {
        const int z = InletSlot(channels + i);
        const int length = S + wqtab[channels + i].storageElementCount;
        for (int t = 0; t <= T; ++t) block(t, z, length);
        // Channel i once more, as in WriteState; taking channels + i would shift the sequence if
        // the subchannel counts differ.
        subchannels(i);
    }
    // The reservoir count and all values behind it share this one position in messages.
    const int reservoirLine = position + 1;
    if (whole(reservoirLine) != spCount) fail("reservoir code", reservoirLine);
    skip();
    for (int r = 1; r <= spCount; ++r) {
        // The number of values per reservoir is not in the file; it is the size of reservoirState
        // in this run.
        for (double& value : reservoirs[r].reservoirState) number(value, reservoirLine);
        skip();
    }
}
