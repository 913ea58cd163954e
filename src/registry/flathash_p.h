// Small open-addressing helpers for int keys, shared by the registry's reverse index and the
// repeat check of its forward lookup.
#ifndef TARN_FLATHASH_P_H
#define TARN_FLATHASH_P_H

#include <cstdint>
#include <vector>

namespace TarnPrivate {

// Maps a 32-bit key onto [0, buckets): a multiplicative hash, then a multiply-shift range
// reduction, so the table size need not be a power of two.
inline std::size_t bucketOf(int key, std::size_t buckets)
{
    const std::uint32_t h = std::uint32_t((std::uint64_t(std::uint32_t(key)) * 0x9E3779B97F4A7C15ull) >> 32);
    return std::size_t((std::uint64_t(h) * buckets) >> 32);
}

// A set of ints for one lookup's repeat check: open addressing over a table of keys alone, one
// key value standing for an empty slot (that value itself is kept in a flag). Filled to at most
// three quarters, to keep the table small enough to stay in cache.
class IntSet
{
public:
    explicit IntSet(std::size_t expected)
        : m_keys(expected + expected / 3 + 16, kEmpty)
    {
    }
    // Inserts key; false when it was there already.
    bool insert(int key)
    {
        if (key == kEmpty) {
            const bool added = !m_hasEmptyKey;
            m_hasEmptyKey = true;
            return added;
        }
        if ((m_size + 1) * 4 > m_keys.size() * 3)
            rehash();
        return insertNew(key);
    }

private:
    static constexpr int kEmpty = INT32_MIN;

    std::size_t home(int key) const { return bucketOf(key, m_keys.size()); }
    bool insertNew(int key)
    {
        std::size_t slot = home(key);
        for (; m_keys[slot] != kEmpty; slot = slot + 1 == m_keys.size() ? 0 : slot + 1) {
            if (m_keys[slot] == key)
                return false;
        }
        m_keys[slot] = key;
        ++m_size;
        return true;
    }
    void rehash()
    {
        std::vector<int> keys(m_keys.size() * 2, kEmpty);
        keys.swap(m_keys);
        m_size = 0;
        for (int key : keys) {
            if (key != kEmpty)
                insertNew(key);
        }
    }

    std::vector<int> m_keys;
    std::size_t m_size = 0;
    bool m_hasEmptyKey = false;
};

} // namespace TarnPrivate

#endif
