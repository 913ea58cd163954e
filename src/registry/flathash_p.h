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

// A set of ints for one lookup's repeat check: open addressing, sized up front.
class IntSet
{
public:
    explicit IntSet(std::size_t expected)
        : m_keys(expected * 2 + 16)
        , m_used(m_keys.size())
    {
    }
    // Inserts key; false when it was there already.
    bool insert(int key)
    {
        if ((m_size + 1) * 2 > m_keys.size())
            rehash(m_keys.size() * 2);
        return insertNew(key);
    }
    bool contains(int key) const
    {
        for (std::size_t slot = bucketOf(key, m_keys.size()); m_used[slot]; slot = slot + 1 == m_keys.size() ? 0 : slot + 1) {
            if (m_keys[slot] == key)
                return true;
        }
        return false;
    }

private:
    bool insertNew(int key)
    {
        std::size_t slot = bucketOf(key, m_keys.size());
        for (; m_used[slot]; slot = slot + 1 == m_keys.size() ? 0 : slot + 1) {
            if (m_keys[slot] == key)
                return false;
        }
        m_keys[slot] = key;
        m_used[slot] = 1;
        ++m_size;
        return true;
    }
    void rehash(std::size_t buckets)
    {
        std::vector<int> keys(buckets);
        std::vector<unsigned char> used(buckets);
        keys.swap(m_keys);
        used.swap(m_used);
        m_size = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (used[i])
                insertNew(keys[i]);
        }
    }

    std::vector<int> m_keys;
    std::vector<unsigned char> m_used;
    std::size_t m_size = 0;
};

} // namespace TarnPrivate

#endif
