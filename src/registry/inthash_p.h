// SPDX-License-Identifier: MIT
// The library's one hash table: open addressing over int keys, as a map or as a set.
//
// It serves the reverse index (EDO ID -> first owner) for the IDs outside its run
// (runindex_p.h), the relation index (EDO ID -> related IDs), the owner index (hash of an owner
// ID -> its entry in edoKeys), the membership sets of long lists and, without values, the repeat
// check of the forward lookup. The rules, in one place:
//
// - Layout: one array of slots. A map's slot holds the key and its value side by side, so that
//   a lookup that finds its key at once reads one cache line; a set's slot is the key alone.
//   The reverse index's strings and the owner index's entries are stored 4-byte aligned (Packed,
//   registrystate_p.h), so a slot whose value is one pointer takes 12 bytes instead of 16.
//   An unused slot holds INT_MIN; the key INT_MIN itself is kept aside with its value, so that
//   every int, INT_MIN and INT_MAX included, is an ordinary key to the caller.
// - Hash: the key's 32 bits XORed into a 64-bit seed drawn at random once per process, then
//   SplitMix64's finaliser, so that every bit of the key and of the seed reaches every bit of
//   the hash. No list of keys fixed in advance (a hostile project file, say) can then land in
//   one probe run except by chance, and structured keys (runs of consecutive IDs, multiples of
//   a power of two) spread like random ones. A plain multiplicative hash, seeded or not, does
//   not: linear probing turns its regularities into long runs. The tests can give a table a
//   seed of their own (inthash_test_p.h), to show the attack that the random seed prevents.
// - Home slot: (h * capacity) >> 32, so the capacity need not be a power of two.
// - Probing: linear, wrapping at the end. A lookup stops at the first unused slot.
// - Keys are unique, except through insertAnother(): a table keyed by the hash of something
//   else (an owner ID's hash) holds one slot per thing, and findMatching() walks the slots of
//   one key until the caller's test accepts a value.
// - Growth: at most 80 % of the slots are used; beyond that the table grows by half (the first
//   allocation has 64 slots, or what reserve() asked for), rehashing every key. Growing by half
//   rather than doubling keeps a large index near its used size.
// - Storage: the slot array comes from tablememory_p.h, on huge pages where it is large and
//   the system allows them.
// - Nothing is ever erased: the registry never removes an entry, so there are no tombstones.
#ifndef TARN_INTHASH_P_H
#define TARN_INTHASH_P_H

#include "tablememory_p.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace TarnPrivate {

// The process's hash seed, drawn at random on first use.
using HashSeed = std::uint64_t;
HashSeed processHashSeed();

// SplitMix64's finaliser: every bit of the input reaches every bit of the result. The one
// mixing step of the library's hashing.
constexpr std::uint64_t mix64(std::uint64_t h)
{
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The seed of hashText(), derived from the process's seed when the library is loaded.
extern const HashSeed textHashSeed;

// A seeded hash of n UTF-16 code units, for tables keyed by text; never INT_MIN, since such a
// table (see insertAnother()) keeps that key in one slot aside. Four code units a step: XOR,
// multiply, shift, so that owner IDs of a few digits cost a few cycles, then a finaliser that
// lets every bit of the text and of the seed reach the result (mix64()). A collision of two texts
// depends on the seed, so none can be chosen in advance.
inline int hashText(const void *units, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(units);
    std::uint64_t h = textHashSeed ^ (std::uint64_t(n) * 0x9E3779B97F4A7C15ull);
    for (; n >= 4; p += 8, n -= 4) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    if (n > 0) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t unit;
            std::memcpy(&unit, p + 2 * i, sizeof unit);
            word |= std::uint64_t(unit) << (16 * i);
        }
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    }
    const int result = int(std::uint32_t(mix64(h) >> 32));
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
    static constexpr std::size_t kFirstCapacity = 64;

    IntHashTable()
        : m_seed(processHashSeed())
    { }

    std::size_t size() const { return m_inSlots + (m_hasSpareKey ? 1 : 0); }
    std::size_t capacity() const { return m_slots.size(); }

    // Makes room for n keys without further growth.
    void reserve(std::size_t n)
    {
        std::size_t slotCount = capacity() < kFirstCapacity ? kFirstCapacity : capacity();
        while (!fits(n, slotCount))
            slotCount += slotCount / 2;
        if (slotCount > capacity())
            rehash(slotCount);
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
            return m_hasSpareKey && match(m_spare.value) ? &m_spare.value : nullptr;
        if (m_inSlots == 0)
            return nullptr;
        for (std::size_t slot = homeSlot(key);; slot = next(slot)) {
            const Slot &s = m_slots[slot];
            if (s.key == key && match(s.value))
                return &s.value;
            if (s.key == kUnused)
                return nullptr;
        }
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
        if (m_inSlots == 0)
            return false;
        for (std::size_t slot = homeSlot(key);; slot = next(slot)) {
            if (keyOf(m_slots[slot]) == key)
                return true;
            if (keyOf(m_slots[slot]) == kUnused)
                return false;
        }
    }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        if (key == kUnused)
            return {&m_spare.value, claimSpare()};
        const auto [slot, inserted] = claim(key, true);
        return {&m_slots[slot].value, inserted};
    }

    // A new slot for key, whether or not the key is there already (see findMatching()). The key
    // INT_MIN has only its one slot aside: tables keyed by a hash never use it.
    Value *insertAnother(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        if (key == kUnused) {
            claimSpare();
            return &m_spare.value;
        }
        return &m_slots[claim(key, false).first].value;
    }

    // Adds key; false when it was there already.
    bool insert(int key) { return key == kUnused ? claimSpare() : claim(key, true).second; }

private:
    friend struct IntHashTableTestAccess;

    explicit IntHashTable(HashSeed seed)
        : m_seed(seed)
    { }

    // Marks an unused slot. The key of that value is an ordinary key too: it is kept aside, in
    // a slot of its own outside the array.
    static constexpr int kUnused = INT_MIN;

    struct MapSlot {
        int key = kUnused;
        Value value{};
    };
    using Slot = std::conditional_t<kIsSet, int, MapSlot>;

    static int &keyOf(Slot &s)
    {
        if constexpr (kIsSet)
            return s;
        else
            return s.key;
    }
    static int keyOf(const Slot &s)
    {
        if constexpr (kIsSet)
            return s;
        else
            return s.key;
    }

    static bool fits(std::size_t keys, std::size_t slotCount) { return keys * 5 <= slotCount * 4; }

    std::size_t home(int key, std::size_t slotCount) const
    {
        const std::uint64_t h = mix64(std::uint64_t(std::uint32_t(key)) ^ m_seed);
        return std::size_t(((h >> 32) * slotCount) >> 32);
    }
    std::size_t homeSlot(int key) const { return home(key, capacity()); }
    std::size_t next(std::size_t slot) const { return slot + 1 == capacity() ? 0 : slot + 1; }

    bool claimSpare()
    {
        const bool added = !m_hasSpareKey;
        m_hasSpareKey = true;
        return added;
    }

    // The slot of key: the one it has when unique and present, else a new one.
    std::pair<std::size_t, bool> claim(int key, bool unique)
    {
        if (!fits(m_inSlots + 1, capacity()))
            rehash(capacity() < kFirstCapacity ? kFirstCapacity : capacity() + capacity() / 2);
        std::size_t slot = homeSlot(key);
        for (; keyOf(m_slots[slot]) != kUnused; slot = next(slot)) {
            if (unique && keyOf(m_slots[slot]) == key)
                return {slot, false};
        }
        keyOf(m_slots[slot]) = key;
        ++m_inSlots;
        return {slot, true};
    }

    void rehash(std::size_t slotCount)
    {
        std::vector<Slot, TableAllocator<Slot>> old(slotCount, Slot{kUnused});
        old.swap(m_slots);
        for (Slot &s : old) {
            if (keyOf(s) == kUnused)
                continue;
            std::size_t slot = homeSlot(keyOf(s));
            while (keyOf(m_slots[slot]) != kUnused)
                slot = next(slot);
            m_slots[slot] = std::move(s);
        }
    }

    struct Spare {
        std::conditional_t<kIsSet, NoValue, Value> value{};
    };

    HashSeed m_seed;
    std::vector<Slot, TableAllocator<Slot>> m_slots;
    std::size_t m_inSlots = 0;
    bool m_hasSpareKey = false;
    Spare m_spare;
};

using IntSet = IntHashTable<NoValue>;

} // namespace TarnPrivate

#endif
