// SPDX-License-Identifier: MIT
// The orders and layouts in which IDs reach the registry, one list for the tests, the benchmarks
// and the fuzzers: the orders a host's walk of its model gives (ascending, descending, shuffled,
// in blocks, from two interleaved ranges, strided), and layouts built against the indexes' own
// rules (groups of 64 IDs that get a block at 16, the window over the first groups, the reach of
// a run, the ends of int). Each layout has a stable name, which the benchmarks' names and the
// scripts that parse them use.
#ifndef TARN_IDORDERS_H
#define TARN_IDORDERS_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

namespace IdOrders {

enum class Layout {
    Ascending,       // 0, 1, 2, ...
    Descending,      // n-1, ..., 0
    Shuffled,        // 0..n-1 in random order
    Blocks,          // blocks of kBlock consecutive IDs, the blocks in random order
    Interleaved,     // two ranges taken in turn: 0, (n+1)/2, 1, (n+1)/2 + 1, ...
    Strided,         // 0, 16, 32, ...: four IDs in each group of 64, none dense
    StridedApart,    // 0, 4096, 8192, ...: one ID in every 64th group, wrapping around int
    BeyondReach,     // each ID just beyond where a run of the IDs so far could reach
    Restarts,        // a far ID, then one at the far end of a short run's reach from it, again
    IntEnds,         // alternating between the two ends of int
    SixteenPerGroup, // the 16 IDs that give each group its block, shuffled
    FifteenPerGroup, // one short of that in each group: no block, every key in the sparse table
    DenseFarAbove,   // 0..n-1 shifted by 2^30, shuffled: groups the window never covers
    DenseNegative,   // -1, -2, ...
    AboveTheWindow,  // descending from 8n: groups that start above the window
    Mixed,           // dense runs inside and beyond the window, scattered keys between them
};

// The consecutive IDs of one block of the Blocks layout.
constexpr int kBlock = 1000;

struct Described {
    Layout layout;
    const char *name;        // stable: benchmark names and scripts use it
    const char *description; // what a test row says
};

// Every layout, in the order of the enum.
constexpr Described kLayouts[] = {
    {Layout::Ascending, "ascending", "ascending"},
    {Layout::Descending, "descending", "descending"},
    {Layout::Shuffled, "shuffled", "shuffled"},
    {Layout::Blocks, "blocks", "in blocks of 1000 in random order"},
    {Layout::Interleaved, "interleaved", "from two interleaved ranges"},
    {Layout::Strided, "strided", "strided by 16"},
    {Layout::StridedApart, "strided-4096", "strided by 4096"},
    {Layout::BeyondReach, "beyond-reach", "each just beyond a run's reach"},
    {Layout::Restarts, "restarts", "restarting a short run again and again"},
    {Layout::IntEnds, "int-ends", "alternating between the ends of int"},
    {Layout::SixteenPerGroup, "sixteen-per-group", "sixteen to each group of 64, shuffled"},
    {Layout::FifteenPerGroup, "fifteen-per-group", "fifteen to each group of 64, shuffled"},
    {Layout::DenseFarAbove, "dense-far-above", "dense, far above their count"},
    {Layout::DenseNegative, "dense-negative", "dense and negative"},
    {Layout::AboveTheWindow, "above-the-window", "dense, descending from above the window"},
    {Layout::Mixed, "mixed", "runs and scattered keys, inside and beyond the window"},
};
constexpr int kLayoutCount = int(std::size(kLayouts));

inline const Described &described(Layout layout)
{
    return kLayouts[int(layout)];
}

// n IDs in the given layout, distinct but where a layout wraps around int (StridedApart past
// 2^20 IDs, BeyondReach past about 2^16, Restarts now and then); Mixed drops its few repeats, so
// gives slightly fewer. The random ones are drawn from seed, so a layout is the same sequence in
// every program that asks for it with the same n and seed.
inline std::vector<int> ids(Layout layout, int n, unsigned seed = 5)
{
    std::vector<int> ids(std::size_t(n < 0 ? 0 : n));
    std::iota(ids.begin(), ids.end(), 0);
    std::mt19937 rng(seed);
    // Arithmetic in 32 unsigned bits: the layouts that reach past int wrap around it.
    auto at = [&](int i) -> int & { return ids[std::size_t(i)]; };
    switch (layout) {
    case Layout::Ascending:
        break;
    case Layout::Descending:
        std::reverse(ids.begin(), ids.end());
        break;
    case Layout::Shuffled:
        std::shuffle(ids.begin(), ids.end(), rng);
        break;
    case Layout::Blocks: {
        std::vector<int> blocks((n + kBlock - 1) / kBlock);
        std::iota(blocks.begin(), blocks.end(), 0);
        std::shuffle(blocks.begin(), blocks.end(), rng);
        std::size_t next = 0;
        for (int b : blocks) {
            for (int id = b * kBlock; id < std::min(n, (b + 1) * kBlock); ++id)
                ids[next++] = id;
        }
        break;
    }
    case Layout::Interleaved:
        for (int i = 0; i < n; ++i)
            at(i) = (i % 2 == 0 ? 0 : (n + 1) / 2) + i / 2;
        break;
    case Layout::Strided:
        for (int i = 0; i < n; ++i)
            at(i) = int(std::uint32_t(i) * 16u);
        break;
    case Layout::StridedApart:
        for (int i = 0; i < n; ++i)
            at(i) = int(std::uint32_t(i) * 4096u);
        break;
    case Layout::BeyondReach:
        // 64 + twice the count of the IDs so far is as far as a run of them could reach.
        for (std::uint32_t i = 0, id = 0; i < std::uint32_t(n); ++i, id += 65 + 2 * i)
            ids[i] = int(id);
        break;
    case Layout::Restarts:
        for (std::uint32_t i = 0; i < std::uint32_t(n); ++i)
            ids[i] = int((i / 2) * 1000003u + (i % 2) * 63u);
        break;
    case Layout::IntEnds:
        for (int i = 0; i < n; ++i)
            at(i) = i % 2 == 0 ? INT_MIN + i / 2 : INT_MAX - i / 2;
        break;
    case Layout::SixteenPerGroup:
    case Layout::FifteenPerGroup: {
        // With sixteen, every 16th registration gives a group its block: it moves 15 values and
        // looks up the group's 64 IDs.
        const int per = layout == Layout::SixteenPerGroup ? 16 : 15;
        for (int i = 0; i < n; ++i)
            at(i) = (i / per) * 64 + (i % per) * 4;
        std::shuffle(ids.begin(), ids.end(), rng);
        break;
    }
    case Layout::DenseFarAbove:
        for (int i = 0; i < n; ++i)
            at(i) += 1 << 30;
        std::shuffle(ids.begin(), ids.end(), rng);
        break;
    case Layout::DenseNegative:
        for (int i = 0; i < n; ++i)
            at(i) = -1 - i;
        break;
    case Layout::AboveTheWindow:
        for (int i = 0; i < n; ++i)
            at(i) = int(8u * std::uint32_t(n) - 1u - std::uint32_t(i));
        break;
    case Layout::Mixed:
        for (int i = 0; i < n; ++i) {
            switch (i % 4) {
            case 0:
                at(i) = i / 4;
                break;
            case 1:
                at(i) = (1 << 28) + i / 4;
                break;
            case 2:
                at(i) = int(std::uint32_t(i) * 2654435761u);
                break;
            default:
                at(i) = -(i / 4) - 1;
            }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::shuffle(ids.begin(), ids.end(), rng);
        break;
    }
    return ids;
}

} // namespace IdOrders

#endif
