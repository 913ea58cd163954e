// SPDX-License-Identifier: MIT
// What the hash table's own tests may see of it: where a probe starts, how long it runs, whether
// it is full, a table under a seed of the test's choosing, the seed it hashes under now, and a
// rehash under a seed. Included by tests only.
#ifndef TARN_INTHASH_TEST_P_H
#define TARN_INTHASH_TEST_P_H

#include "inthash_p.h"

#include <algorithm>
#include <vector>

namespace TarnPrivate {

struct IntHashTableTestAccess {
    // A table hashing under seed instead of the process's.
    template<typename Value>
    static IntHashTable<Value> withSeed(HashSeed seed)
    {
        return IntHashTable<Value>(seed);
    }

    template<typename Value>
    static HashSeed seedOf(const IntHashTable<Value> &table)
    {
        return table.m_seed;
    }

    // Rehashes table into slotCount slots under seed, or under fresh seeds should its keys not
    // fit there.
    template<typename Value>
    static void rehashUnder(IntHashTable<Value> &table, std::size_t slotCount, HashSeed seed)
    {
        table.rehash(slotCount, seed);
    }

    // Where a probe for key starts.
    template<typename Value>
    static std::size_t homeSlot(const IntHashTable<Value> &table, int key)
    {
        return IntHashTable<Value>::home(key, table.capacity(), table.m_seed);
    }

    // The slots that the kMaxProbes probes of a sequence from home read, in order, in a table of
    // slotCount slots.
    static std::vector<std::size_t> probedSlots(std::size_t home, std::size_t slotCount)
    {
        std::vector<std::size_t> visited{home};
        for (std::size_t i = 0; visited.size() < IntSet::kMaxProbes; ++i)
            visited.push_back(IntSet::nextProbe(visited.back(), i, slotCount));
        return visited;
    }

    // How many slots a probe for key reads before it finds key or an unused slot (0 for the key
    // kept aside, or an empty table); more than kMaxProbes when neither comes within them.
    template<typename Value>
    static std::size_t probeLength(const IntHashTable<Value> &table, int key)
    {
        using Table = IntHashTable<Value>;
        if (table.capacity() == 0 || key == Table::kUnused)
            return 0;
        const std::vector<std::size_t> visited = probedSlots(homeSlot(table, key), table.capacity());
        const auto stop = std::find_if(visited.begin(), visited.end(),
            [&](std::size_t s) { return table.m_keys[s] == key || table.m_keys[s] == Table::kUnused; });
        return std::size_t(stop - visited.begin()) + 1;
    }

    // Whether every slot that a probe for key may read is used: another slot for key (by
    // insertAnother()) makes the table rehash first.
    template<typename Value>
    static bool probesFull(const IntHashTable<Value> &table, int key)
    {
        using Table = IntHashTable<Value>;
        return table.capacity() > 0
            && Table::search(table.m_keys, table.m_seed, key, [](std::size_t) { return false; }) == Table::kNoSlot;
    }
};

} // namespace TarnPrivate

#endif
