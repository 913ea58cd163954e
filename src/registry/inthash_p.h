// SPDX-License-Identifier: MIT
// The library's one hash table: open addressing over int keys, as a map or as a set.
//
// It serves the reverse index (EDO ID -> the smallest owner holding it), the owner index (hash
// of an owner ID -> the owner's entry in edoKeys), the relation index (EDO ID -> related IDs),
// the membership sets of long lists and, without values, the repeat check of the forward lookup.
// The rules, in one place:
//
// - Layout: an array of keys and, for a map, an array of values beside it, slot by slot: probes
//   read the keys alone, and only the slot found reads its value. An unused slot holds INT_MIN;
//   the key INT_MIN itself is kept aside with its value, so that every int, INT_MIN and INT_MAX
//   included, is an ordinary key to the caller.
// - Hash: the key's 32 bits XORed into the table's 64-bit seed, then SplitMix64's finaliser, so
//   that every bit of the key and of the seed reaches every bit of the hash and structured keys
//   (runs of consecutive IDs, multiples of a power of two) spread like random ones. A table's
//   first seed is the process's, drawn at random once; a table that reseeds draws a new one.
// - Home slot: the hash's top 32 bits times the capacity, shifted right by 32 (for a power of
//   two, the hash's top bits).
// - Capacities: 128 slots at first, doubling up to kLastDoubled (8192), then growing by half
//   (12288, 18432, ...): a large index stays near its used size.
// - Probing: triangular, the i-th probe i(i+1)/2 slots past home (wrapping at the end), as
//   abseil's probe_seq: no primary clustering. Its first kMaxProbes probes read kMaxProbes
//   distinct slots at every capacity the table takes: up to kLastDoubled the capacity is a power
//   of two, where the triangular numbers below it are distinct modulo it; beyond, the largest
//   offset, 127 * 128 / 2, is below the capacity. A lookup stops at the first unused slot, and
//   never reads more than kMaxProbes slots: an insertion places every key within that many
//   probes of its home, or makes room first (below). One loop, search(), makes every probe.
// - Keys are unique, except through insertAnother(): a table keyed by the hash of something
//   else (an owner ID's hash) holds one slot per thing, and findMatching() walks the slots of
//   one key until the caller's test accepts a value.
// - Growth: at most 80 % of the slots are used; beyond that the table grows to its next
//   capacity, rehashing every key.
// - Overflow: a key that finds no free slot within kMaxProbes probes makes the table rehash:
//   into its next capacity when at least two thirds of the slots are used, otherwise at the
//   same size under a new seed (keys that share their probe sequence under one seed, which only
//   someone who knew the seed could choose, share it under another by chance only). A rehash
//   that overflows itself starts again under another seed.
// - Storage: the arrays are ordinary vectors from the heap.
// - Nothing is ever erased: the registry never removes an entry, so there are no tombstones.
// - Insertion in two steps, as abseil's find_or_prepare_insert and prepare_insert:
//   prepareFor(key) does all that can fail (growth, a rehash after an overflow) and returns a
//   Prepared, the slot the key has or will take; insertPrepared() takes exactly that slot and
//   cannot fail, allocate or probe. A Prepared is valid until the table next changes.
//   prepareForAnother() prepares insertAnother(): a slot beyond those the key has already.
//
// Cost, for any sequence of keys. A lookup reads at most kMaxProbes slots. An insertion reads at
// most kMaxProbes slots, plus its share of the rehashes. Growth moves every key, but only once
// the keys have grown by a quarter since the last growth (from 80 % of C slots to the 1.5 C
// slots an overflow may grow from at two thirds): O(1) moves per insertion, amortized, and
// the slot array is never more than 3 times the keys (plus the first 128), or what reserve()
// asked for. A reseed moves every key at the same size, and needs kMaxProbes distinct used
// slots in one probe sequence at a load below two thirds: under a seed the keys were not chosen
// against, that happens with probability of the order of (2/3)^kMaxProbes per insertion (a small
// factor above it: triangular probes cluster a little more than random ones), so reseeds add
// O(1) expected moves per insertion whatever the keys were. The work counters of test builds
// (tableWork()) count slots read, keys moved and bytes allocated, and the complexity test and
// the table fuzzer hold these bounds.
#ifndef TARN_INTHASH_P_H
#define TARN_INTHASH_P_H

#include "siphash_p.h"
#ifdef TARN_TEST_HOOKS
#include "tablework_test_p.h"
#else
#define TARN_COUNT_WORK(counter, n) static_cast<void>(0)
#define TARN_OVERFLOW_FORCED(keys, slotCount) false
#endif

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace TarnPrivate {

// The process's hash seed, drawn at random on first use.
using HashSeed = std::uint64_t;
HashSeed processHashSeed();
// A new seed for a table that reseeds: unpredictable from outside, like the process's seed.
HashSeed freshHashSeed() noexcept;

// SplitMix64's finaliser: every bit of the input reaches every bit of the result. The one
// mixing step of the tables' int hashing.
constexpr std::uint64_t mix64(std::uint64_t h)
{
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The key of hashText(), drawn at random once, when the process-wide registry is made: every
// registry is that one or a copy of it, so no owner ID is hashed before. Read with no check: the
// inlined hash is on every owner lookup's way to its cache misses (docs/performance.md).
extern SipKey textHashKeyValue;
extern std::atomic<bool> textHashKeyDrawn;
// Draws the key; later calls do nothing. Called under the process lock (processlock_p.h).
void drawTextHashKey() noexcept;
inline const SipKey &textHashKey() noexcept
{
    Q_ASSERT(textHashKeyDrawn.load(std::memory_order_relaxed));
    return textHashKeyValue;
}

// The hash of n UTF-16 code units, for tables keyed by text: SipHash-1-3 under the process's
// key, so that no one without the key can choose texts whose hashes collide. Never INT_MIN,
// since a table keyed by it (see insertAnother()) keeps that key in one slot aside.
inline int hashText(const void *units, std::size_t n)
{
    const int result = int(std::uint32_t(sipHash<1, 3>(textHashKey(), units, n * 2) >> 32));
    return result == INT_MIN ? INT_MIN + 1 : result;
}

// The value type of a set.
struct NoValue {
};

template<typename Value>
class IntHashTable
{
    static constexpr bool kIsSet = std::is_same_v<Value, NoValue>;

public:
    static constexpr std::size_t kFirstCapacity = 128;
    static constexpr std::size_t kLastDoubled = 8192;
    static constexpr std::size_t kMaxProbes = 128;
    // Where triangular probing reads kMaxProbes distinct slots (see the rules above), and where
    // the offset of one probe from the last is below the capacity, so that one subtraction wraps.
    static_assert((kFirstCapacity & (kFirstCapacity - 1)) == 0 && (kLastDoubled & (kLastDoubled - 1)) == 0);
    static_assert(kFirstCapacity >= kMaxProbes && kMaxProbes * (kMaxProbes - 1) / 2 < kLastDoubled);

    // Where an insertion goes: the slot the key has, or the free one it will take. Made by
    // prepareFor() or prepareForAnother(), taken by insertPrepared(); valid until the table next
    // changes.
    class Prepared
    {
    public:
        // Whether the key is there already: taking the slot then changes nothing.
        bool found() const { return m_found; }

    private:
        friend class IntHashTable;
        Prepared(int key, std::size_t slot, bool found)
            : m_key(key)
            , m_found(found)
            , m_slot(slot)
        { }
        int m_key;
        bool m_found;
        std::size_t m_slot;
    };

    IntHashTable()
        : m_seed(processHashSeed())
    { }

    std::size_t size() const { return m_inSlots + (m_hasSpareKey ? 1 : 0); }
    std::size_t capacity() const { return m_keys.size(); }

    // The capacity that follows slotCount as the table grows.
    static std::size_t grown(std::size_t slotCount)
    {
        if (slotCount < kFirstCapacity)
            return kFirstCapacity;
        return slotCount < kLastDoubled ? slotCount * 2 : slotCount + slotCount / 2;
    }

    // Makes room for n keys without further growth.
    void reserve(std::size_t n)
    {
        std::size_t slotCount = std::max(capacity(), kFirstCapacity);
        while (!fits(n, slotCount))
            slotCount = grown(slotCount);
        if (slotCount > capacity())
            rehash(slotCount, m_seed);
    }

    // The value stored for key, or null.
    const Value *find(int key) const
    {
        return findMatching(key, [](const Value &) { return true; });
    }
    Value *find(int key) { return const_cast<Value *>(std::as_const(*this).find(key)); }

    // The first value stored for key that match accepts, or null.
    template<typename Match>
    const Value *findMatching(int key, Match &&match) const
    {
        static_assert(!kIsSet, "a set has no values");
        if (key == kUnused)
            return m_hasSpareKey && match(m_spare) ? &m_spare : nullptr;
        const std::size_t slot = search(m_keys, m_seed, key, [&](std::size_t s) { return match(m_values[s]); });
        return slot != kNoSlot && m_keys[slot] == key ? &m_values[slot] : nullptr;
    }

    template<typename Match>
    Value *findMatching(int key, Match &&match)
    {
        return const_cast<Value *>(std::as_const(*this).findMatching(key, std::forward<Match>(match)));
    }

    bool contains(int key) const
    {
        if (key == kUnused)
            return m_hasSpareKey;
        const std::size_t slot = search(m_keys, m_seed, key, [](std::size_t) { return true; });
        return slot != kNoSlot && m_keys[slot] == key;
    }

    // Makes room for key: everything an insertion of it can fail at (growth, a rehash after an
    // overflow) is done here, and the slot found is returned for insertPrepared(), which cannot
    // fail. A key there already is found without growth.
    [[nodiscard]] Prepared prepareFor(int key) { return prepare(key, true); }
    // The same for another slot for key, whether or not the key is there already (see
    // findMatching()). The key INT_MIN has only its one slot aside: tables keyed by a hash never
    // use it.
    [[nodiscard]] Prepared prepareForAnother(int key) { return prepare(key, false); }

    // Takes the slot prepared, while the table is as it was: stores the key there unless it was
    // found, and returns its value (default-constructed when new; for a set, an empty one).
    Value *insertPrepared(const Prepared &prepared) noexcept
    {
        if (prepared.m_slot == kSpareSlot) {
            m_hasSpareKey = true;
            return &m_spare;
        }
        int &k = m_keys[prepared.m_slot];
        Q_ASSERT(prepared.m_found ? k == prepared.m_key : k == kUnused);
        if (!prepared.m_found) {
            k = prepared.m_key;
            ++m_inSlots;
        }
        if constexpr (kIsSet)
            return &m_spare;
        else
            return &m_values[prepared.m_slot];
    }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        const Prepared prepared = prepareFor(key);
        return {insertPrepared(prepared), !prepared.found()};
    }

    // A new slot for key, whether or not the key is there already.
    Value *insertAnother(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        return insertPrepared(prepareForAnother(key));
    }

    // Adds key; false when it was there already.
    bool insert(int key)
    {
        const Prepared prepared = prepareFor(key);
        insertPrepared(prepared);
        return !prepared.found();
    }

    // Calls visit(key, value) for every key and its value, in no particular order.
    template<typename Visit>
    void forEach(Visit &&visit) const
    {
        static_assert(!kIsSet, "a set has no values");
        for (std::size_t slot = 0; slot < m_keys.size(); ++slot) {
            if (m_keys[slot] != kUnused)
                visit(m_keys[slot], m_values[slot]);
        }
        if (m_hasSpareKey)
            visit(int(kUnused), m_spare);
    }

private:
    friend struct IntHashTableTestAccess;

    explicit IntHashTable(HashSeed seed)
        : m_seed(seed)
    { }

    // Marks an unused slot. The key of that value is an ordinary key too: it is kept aside, in
    // a slot of its own outside the array.
    static constexpr int kUnused = INT_MIN;
    static constexpr std::size_t kNoSlot = std::size_t(-1);
    static constexpr std::size_t kSpareSlot = std::size_t(-2);

    // Keys and values in arrays of their own: a probe reads the keys alone (4 bytes a slot, so
    // a large table's keys stay in the cache far longer than slots of key and value would), and
    // a slot costs 4 bytes plus the value, with no padding between them.
    using Keys = std::vector<int>;
    using Values = std::vector<std::conditional_t<kIsSet, NoValue, Value>>;

    static bool fits(std::size_t keys, std::size_t slotCount) { return keys * 5 <= slotCount * 4; }

    static std::size_t home(int key, std::size_t slotCount, HashSeed seed)
    {
        const std::uint64_t h = mix64(std::uint64_t(std::uint32_t(key)) ^ seed);
        return std::size_t(((h >> 32) * slotCount) >> 32);
    }

    // The slot of probe i + 1 of a sequence, from that of probe i (the home is probe 0): the
    // i-th probe is i(i+1)/2 slots past home. The step is at most kMaxProbes (that one follows
    // the last probe and is never read), and no capacity is below kMaxProbes, so one subtraction
    // wraps it.
    static std::size_t nextProbe(std::size_t slot, std::size_t i, std::size_t slotCount)
    {
        slot += i + 1;
        return slot >= slotCount ? slot - slotCount : slot;
    }

    // The first slot of key's probe sequence in keys, under seed, that is unused or holds key
    // with a slot that match accepts; kNoSlot when kMaxProbes probes find neither, or there are
    // no slots. Every probe of the table is made here.
    template<typename Match>
    static std::size_t search(const Keys &keys, HashSeed seed, int key, Match &&match)
    {
        if (keys.empty())
            return kNoSlot;
        std::size_t slot = home(key, keys.size(), seed);
        for (std::size_t i = 0; i < kMaxProbes; slot = nextProbe(slot, i++, keys.size())) {
            TARN_COUNT_WORK(probes, 1);
            const int k = keys[slot];
            if (k == key ? match(slot) : k == kUnused)
                return slot;
        }
        return kNoSlot;
    }

    // The slot found for key or, once the table has room for one more key, the free one it
    // takes: grown, or rehashed after an overflow, and searched again.
    Prepared prepare(int key, bool unique)
    {
        if (key == kUnused)
            return Prepared(key, kSpareSlot, unique && m_hasSpareKey);
        auto accept = [unique](std::size_t) { return unique; };
        // Test builds may take the insertion for an overflow (TableWork::crowded).
        bool forced = TARN_OVERFLOW_FORCED(m_inSlots, capacity());
        for (;;) {
            const std::size_t slot = search(m_keys, m_seed, key, accept);
            if (slot != kNoSlot && m_keys[slot] == key)
                return Prepared(key, slot, true);
            if (!fits(m_inSlots + 1, capacity()))
                rehash(grown(capacity()), m_seed);
            else if (slot == kNoSlot || std::exchange(forced, false))
                makeRoom();
            else
                return Prepared(key, slot, false);
        }
    }

    // After an overflow: more slots when the table is two thirds full, else a new seed.
    void makeRoom()
    {
        if (m_inSlots * 3 >= capacity() * 2) {
            rehash(grown(capacity()), m_seed);
        } else {
            TARN_COUNT_WORK(reseeds, 1);
            rehash(capacity(), freshHashSeed());
        }
    }

    // Values that a rehash copies along with their keys: copying leaves the old table whole, so
    // a placement that overflows can start again. Others are moved once every key has its place.
    static constexpr bool kCopiesAlong = !kIsSet && std::is_trivially_copyable_v<Value>;

    // Moves every key into slotCount slots under seed, or under fresh seeds until they fit.
    // What can fail (the allocations) comes first; the values are copied along, or moved only
    // once every key has its place, with moves that cannot throw; the new arrays are swapped in
    // whole.
    void rehash(std::size_t slotCount, HashSeed seed)
    {
        TARN_COUNT_WORK(bytes, slotCount * (sizeof(int) + (kIsSet ? 0 : sizeof(Value))));
        Keys keys(slotCount, kUnused);
        Values values;
        std::vector<std::size_t> places;
        if constexpr (!kIsSet) {
            static_assert(std::is_nothrow_move_assignable_v<Value>, "a rehash cannot fail halfway");
            values.resize(slotCount);
            if constexpr (!kCopiesAlong)
                places.resize(m_inSlots);
        }
        while (!place(keys, values, seed, places)) {
            TARN_COUNT_WORK(reseeds, 1);
            seed = freshHashSeed();
            std::fill(keys.begin(), keys.end(), kUnused);
            // An unused slot holds a default value: findOrInsert() hands it out as new.
            if constexpr (kCopiesAlong)
                std::fill(values.begin(), values.end(), Value());
        }
        if constexpr (kCopiesAlong) {
            m_values.swap(values);
        } else if constexpr (!kIsSet) {
            std::size_t next = 0;
            for (std::size_t slot = 0; slot < m_keys.size(); ++slot) {
                if (m_keys[slot] != kUnused)
                    values[places[next++]] = std::move(m_values[slot]);
            }
            m_values.swap(values);
        }
        m_keys.swap(keys);
        m_seed = seed;
    }

    // Gives every key of the table a slot in keys under seed, in slot order, and copies its value
    // to values or notes where it goes (for a map); false when a key finds no free slot within
    // kMaxProbes.
    bool place(Keys &keys, Values &values, HashSeed seed, std::vector<std::size_t> &places) const
    {
        std::size_t next = 0;
        for (std::size_t old = 0; old < m_keys.size(); ++old) {
            const int key = m_keys[old];
            if (key == kUnused)
                continue;
            TARN_COUNT_WORK(moves, 1);
            // The keys moved are unique in their slots: only an unused slot is taken.
            const std::size_t slot = search(keys, seed, key, [](std::size_t) { return false; });
            if (slot == kNoSlot)
                return false;
            keys[slot] = key;
            if constexpr (kCopiesAlong)
                values[slot] = m_values[old];
            else if constexpr (!kIsSet)
                places[next++] = slot;
        }
        return true;
    }

    HashSeed m_seed;
    Keys m_keys;
    Values m_values;
    std::size_t m_inSlots = 0;
    bool m_hasSpareKey = false;
    std::conditional_t<kIsSet, NoValue, Value> m_spare{};
};

using IntSet = IntHashTable<NoValue>;

} // namespace TarnPrivate

#endif
