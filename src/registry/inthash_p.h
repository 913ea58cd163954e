// SPDX-License-Identifier: MIT
// The library's one hash table: open addressing over int keys, as a map or as a set.
//
// It serves the reverse index (EDO ID -> first owner), the relation index (EDO ID -> related
// IDs) and, without values, the repeat check of the forward lookup. The rules, in one place:
//
// - Layout: parallel arrays. Keys in one (a probe reads 4 bytes a slot), values in another
//   (none for a set), and one bit per slot that says whether it is used. There is no reserved
//   key value: every int, INT_MIN and INT_MAX included, is an ordinary key.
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

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_keys.size(); }

    // Makes room for n keys without further growth.
    void reserve(std::size_t n)
    {
        std::size_t slots = capacity() < kFirstCapacity ? kFirstCapacity : capacity();
        while (!fits(n, slots))
            slots += slots / 2;
        if (slots > capacity())
            rehash(slots);
    }

    // The value stored for key, or null.
    const Value *find(int key) const
    {
        static_assert(!kIsSet, "a set has no values");
        const std::size_t slot = locate(key);
        return slot == kMissing ? nullptr : &m_values[slot];
    }

    bool contains(int key) const { return locate(key) != kMissing; }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        static_assert(!kIsSet, "a set has no values");
        const auto [slot, inserted] = claim(key);
        return {&m_values[slot], inserted};
    }

    // Adds key; false when it was there already.
    bool insert(int key) { return claim(key).second; }

    // Where a probe for key starts, and how many slots it reads before it finds key or an
    // unused slot. For the tests of the probing and hashing rules.
    std::size_t homeSlot(int key) const { return home(key, capacity()); }
    std::size_t probeLength(int key) const
    {
        if (capacity() == 0)
            return 0;
        std::size_t length = 1;
        for (std::size_t slot = homeSlot(key); isUsed(slot) && m_keys[slot] != key; slot = next(slot))
            ++length;
        return length;
    }

private:
    static constexpr std::size_t kMissing = ~std::size_t(0);

    static bool fits(std::size_t keys, std::size_t slots) { return keys * 5 <= slots * 4; }

    std::size_t home(int key, std::size_t slots) const
    {
        std::uint64_t h = std::uint64_t(std::uint32_t(key)) ^ m_seed;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        return std::size_t(((h >> 32) * slots) >> 32);
    }
    std::size_t next(std::size_t slot) const { return slot + 1 == capacity() ? 0 : slot + 1; }
    bool isUsed(std::size_t slot) const { return (m_used[slot >> 6] >> (slot & 63)) & 1u; }

    std::size_t locate(int key) const
    {
        if (m_size == 0)
            return kMissing;
        for (std::size_t slot = homeSlot(key);; slot = next(slot)) {
            if (!isUsed(slot))
                return kMissing;
            if (m_keys[slot] == key)
                return slot;
        }
    }

    std::pair<std::size_t, bool> claim(int key)
    {
        if (!fits(m_size + 1, capacity()))
            rehash(capacity() < kFirstCapacity ? kFirstCapacity : capacity() + capacity() / 2);
        std::size_t slot = homeSlot(key);
        for (; isUsed(slot); slot = next(slot)) {
            if (m_keys[slot] == key)
                return {slot, false};
        }
        m_keys[slot] = key;
        m_used[slot >> 6] |= std::uint64_t(1) << (slot & 63);
        ++m_size;
        return {slot, true};
    }

    void rehash(std::size_t slots)
    {
        std::vector<int> keys(slots);
        std::vector<std::uint64_t> used((slots + 63) / 64);
        keys.swap(m_keys);
        used.swap(m_used);
        ValueStore values;
        if constexpr (!kIsSet) {
            values.resize(slots);
            values.swap(m_values);
        }
        for (std::size_t old = 0; old < keys.size(); ++old) {
            if (!((used[old >> 6] >> (old & 63)) & 1u))
                continue;
            std::size_t slot = homeSlot(keys[old]);
            while (isUsed(slot))
                slot = next(slot);
            m_keys[slot] = keys[old];
            m_used[slot >> 6] |= std::uint64_t(1) << (slot & 63);
            if constexpr (!kIsSet)
                m_values[slot] = std::move(values[old]);
        }
    }

    struct NoValues {
    };
    using ValueStore = std::conditional_t<kIsSet, NoValues, std::vector<Value>>;

    HashSeed m_seed;
    std::vector<int> m_keys;
    ValueStore m_values;
    std::vector<std::uint64_t> m_used;
    std::size_t m_size = 0;
};

using IntSet = IntHashTable<NoValue>;

} // namespace TarnPrivate

#endif
