// SPDX-License-Identifier: MIT
// The library's one hash table: open addressing over int keys, as a map or as a set.
//
// It serves the reverse index (EDO ID -> first owner), the relation index (EDO ID -> related
// IDs) and, without values, the repeat check of the forward lookup. The rules, in one place:
//
// - Layout: parallel arrays, keys in one (a probe reads 4 bytes a slot, and nothing else),
//   values in another (none for a set). An unused slot holds INT_MIN; the key INT_MIN itself is
//   kept aside with its value, so that every int, INT_MIN and INT_MAX included, is an ordinary
//   key to the caller.
// - Hash: the key's 32 bits XORed into a 64-bit seed drawn at random once per process, then
//   SplitMix64's finaliser, so that every bit of the key and of the seed reaches every bit of
//   the hash. No list of keys fixed in advance (a hostile project file, say) can then land in
//   one probe run except by chance, and structured keys (runs of consecutive IDs, multiples of
//   a power of two) spread like random ones. A plain multiplicative hash, seeded or not, does
//   not: linear probing turns its regularities into long runs. A table can be given its own
//   seed; the tests use that to show the attack that the random seed prevents.
// - Home slot: (h * capacity) >> 32, so the capacity need not be a power of two.
// - Probing: linear, wrapping at the end. A lookup stops at the first unused slot.
// - Growth: at most 80 % of the slots are used; beyond that the table grows by half (the first
//   allocation has 64 slots, or what reserve() asked for), rehashing every key. Growing by half
//   rather than doubling keeps a large index near 12 bytes a key.
// - Nothing is ever erased: the registry never removes an entry, so there are no tombstones.
#ifndef TARN_INTHASH_P_H
#define TARN_INTHASH_P_H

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

// The value type of a set.
struct NoValue {
};

template<typename Value>
class IntHashTable
{
    static constexpr bool kIsSet = std::is_same_v<Value, NoValue>;

public:
    static constexpr std::size_t kFirstCapacity = 64;

    explicit IntHashTable(HashSeed seed = processHashSeed())
        : m_seed(seed)
    { }

    std::size_t size() const { return m_inSlots + (m_hasSpareKey ? 1 : 0); }
    std::size_t capacity() const { return m_keys.size(); }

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
        static_assert(!kIsSet, "a set has no values");
        if (key == kUnused)
            return m_hasSpareKey ? &m_spareValue : nullptr;
        const std::size_t slot = locate(key);
        return slot == kMissing ? nullptr : &m_values[slot];
    }

    bool contains(int key) const { return key == kUnused ? m_hasSpareKey : locate(key) != kMissing; }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        if (key == kUnused)
            return {&m_spareValue, claimSpare()};
        const auto [slot, inserted] = claim(key);
        return {&m_values[slot], inserted};
    }

    // Adds key; false when it was there already.
    bool insert(int key) { return key == kUnused ? claimSpare() : claim(key).second; }

    // Where a probe for key starts, and how many slotCount it reads before it finds key or an
    // unused slot (0 for the key kept aside). For the tests of the probing and hashing rules.
    std::size_t homeSlot(int key) const { return home(key, capacity()); }
    std::size_t probeLength(int key) const
    {
        if (capacity() == 0 || key == kUnused)
            return 0;
        std::size_t length = 1;
        for (std::size_t slot = homeSlot(key); m_keys[slot] != kUnused && m_keys[slot] != key; slot = next(slot))
            ++length;
        return length;
    }

private:
    // Marks an unused slot. The key of that value is an ordinary key too: it is kept aside, in
    // a slot of its own outside the arrays.
    static constexpr int kUnused = INT_MIN;
    static constexpr std::size_t kMissing = ~std::size_t(0);

    static bool fits(std::size_t keys, std::size_t slotCount) { return keys * 5 <= slotCount * 4; }

    std::size_t home(int key, std::size_t slotCount) const
    {
        std::uint64_t h = std::uint64_t(std::uint32_t(key)) ^ m_seed;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        return std::size_t(((h >> 32) * slotCount) >> 32);
    }
    std::size_t next(std::size_t slot) const { return slot + 1 == capacity() ? 0 : slot + 1; }

    std::size_t locate(int key) const
    {
        if (m_inSlots == 0)
            return kMissing;
        for (std::size_t slot = homeSlot(key);; slot = next(slot)) {
            if (m_keys[slot] == key)
                return slot;
            if (m_keys[slot] == kUnused)
                return kMissing;
        }
    }

    bool claimSpare()
    {
        const bool added = !m_hasSpareKey;
        m_hasSpareKey = true;
        return added;
    }

    std::pair<std::size_t, bool> claim(int key)
    {
        if (!fits(m_inSlots + 1, capacity()))
            rehash(capacity() < kFirstCapacity ? kFirstCapacity : capacity() + capacity() / 2);
        std::size_t slot = homeSlot(key);
        for (; m_keys[slot] != kUnused; slot = next(slot)) {
            if (m_keys[slot] == key)
                return {slot, false};
        }
        m_keys[slot] = key;
        ++m_inSlots;
        return {slot, true};
    }

    void rehash(std::size_t slotCount)
    {
        std::vector<int> keys(slotCount, kUnused);
        keys.swap(m_keys);
        ValueStore values;
        if constexpr (!kIsSet) {
            values.resize(slotCount);
            values.swap(m_values);
        }
        for (std::size_t old = 0; old < keys.size(); ++old) {
            if (keys[old] == kUnused)
                continue;
            std::size_t slot = homeSlot(keys[old]);
            while (m_keys[slot] != kUnused)
                slot = next(slot);
            m_keys[slot] = keys[old];
            if constexpr (!kIsSet)
                m_values[slot] = std::move(values[old]);
        }
    }

    struct NoValues {
    };
    using ValueStore = std::conditional_t<kIsSet, NoValues, std::vector<Value>>;
    using SpareValue = std::conditional_t<kIsSet, NoValue, Value>;

    HashSeed m_seed;
    std::vector<int> m_keys;
    ValueStore m_values;
    std::size_t m_inSlots = 0;
    bool m_hasSpareKey = false;
    SpareValue m_spareValue{};
};

using IntSet = IntHashTable<NoValue>;

} // namespace TarnPrivate

#endif
