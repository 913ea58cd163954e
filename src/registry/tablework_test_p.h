// SPDX-License-Identifier: MIT
// The work counters of the library's tables, which the complexity test and the table fuzzer
// bound per operation. Test builds only: inthash_p.h includes it there, and elsewhere counts with
// a macro that does nothing.
#ifndef TARN_TABLEWORK_TEST_P_H
#define TARN_TABLEWORK_TEST_P_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace TarnPrivate {

// The work all tables of the process have done: slots read by lookups and insertions, keys moved
// by rehashes, bytes allocated for slot arrays, the number of rehashes under a new seed, and of
// the reverse index's rebuilds of its sparse table (groupedindex_p.h).
struct TableWork {
    std::atomic<std::uint64_t> probes{0};
    std::atomic<std::uint64_t> moves{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> reseeds{0};
    std::atomic<std::uint64_t> rebuilds{0};
    // While set, every table takes some insertions of a new key for overflows (see
    // overflowForced()): the allocation sweep then reaches each table's rehashes, under a new
    // seed and into more slots, whatever keys its workload gives it.
    std::atomic<bool> crowded{false};
};
inline TableWork &tableWork()
{
    static TableWork work;
    return work;
}

// Whether a table of slotCount slots, keys of them used, takes the insertion of a new key for an
// overflow: while tables are crowded, the insertions that bring its keys to a power of two (a
// new seed, at low load) and the first at two thirds of its slots (more slots).
inline bool overflowForced(std::size_t keys, std::size_t slotCount)
{
    return tableWork().crowded.load(std::memory_order_relaxed)
        && (((keys + 1) & keys) == 0 || keys == (2 * slotCount + 2) / 3);
}

} // namespace TarnPrivate

#define TARN_OVERFLOW_FORCED(keys, slotCount) TarnPrivate::overflowForced(keys, slotCount)
#define TARN_COUNT_WORK(counter, n) TarnPrivate::tableWork().counter.fetch_add(n, std::memory_order_relaxed)

#endif
