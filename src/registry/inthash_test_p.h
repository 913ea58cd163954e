// SPDX-License-Identifier: MIT
// What the hash table's own tests may see of it: where a probe starts, how long it runs, whether
// it is full, a table under a seed of the test's choosing, the seed it hashes under now, and a
// rehash under a seed. Included by tests only.
#ifndef TARN_INTHASH_TEST_P_H
#define TARN_INTHASH_TEST_P_H

#include "inthash_p.h"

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
        return table.homeSlot(key);
    }

    // How many slots a probe for key reads before it finds key or an unused slot (0 for the key
    // kept aside, or an empty table).
    template<typename Value>
    static std::size_t probeLength(const IntHashTable<Value> &table, int key)
    {
        using Table = IntHashTable<Value>;
        if (table.capacity() == 0 || key == Table::kUnused)
            return 0;
        std::size_t length = 1;
        for (std::size_t slot = table.homeSlot(key); table.m_keys[slot] != Table::kUnused && table.m_keys[slot] != key;
             slot = table.step(slot, length++)) { }
        return length;
    }

    // Whether every slot that a probe for key may read is used: another slot for key (by
    // insertAnother()) makes the table rehash first.
    template<typename Value>
    static bool probesFull(const IntHashTable<Value> &table, int key)
    {
        return table.capacity() > 0 && table.roomFor(key, false) == IntHashTable<Value>::kNoSlot;
    }
};

} // namespace TarnPrivate

#endif
