// SPDX-License-Identifier: MIT
// The work counters of the library's tables, which the complexity test and the table fuzzer
// bound per operation. Test builds only: inthash_p.h includes it there, and elsewhere counts with
// a macro that does nothing.
#ifndef TARN_TABLEWORK_TEST_P_H
#define TARN_TABLEWORK_TEST_P_H

#include <atomic>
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
};
inline TableWork &tableWork()
{
    static TableWork work;
    return work;
}

} // namespace TarnPrivate

#define TARN_COUNT_WORK(counter, n) TarnPrivate::tableWork().counter.fetch_add(n, std::memory_order_relaxed)

#endif
