// The registry's side indexes, beside its six collections: EDO ID -> the smallest owner ID
// (QString order) whose list holds it, and EDO ID -> its related IDs (a shared copy of the
// list in relationKeys). Both answer in constant time what the maps answer by a scan or a tree
// walk. Open addressing with linear probing over parallel arrays; growing by half (not doubling)
// keeps the table well filled. QSharedDataPointer gives them the same copy-on-write behaviour
// as the Qt containers beside them.
#ifndef TARN_SIDEINDEX_P_H
#define TARN_SIDEINDEX_P_H

#include "flathash_p.h"

#include <QSharedData>
#include <QString>
#include <QVector>

#include <cstdint>
#include <utility>
#include <vector>

namespace TarnPrivate {

template<typename Value>
class FlatIntMapData : public QSharedData
{
public:
    // The value stored for key, or null.
    const Value *find(int key) const
    {
        if (m_size == 0)
            return nullptr;
        for (std::size_t slot = bucketOf(key, capacity());; slot = next(slot)) {
            if (!isUsed(slot))
                return nullptr;
            if (m_keys[slot] == key)
                return &m_values[slot];
        }
    }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        if ((m_size + 1) * 5 > capacity() * 4)
            grow();
        std::size_t slot = bucketOf(key, capacity());
        for (; isUsed(slot); slot = next(slot)) {
            if (m_keys[slot] == key)
                return {&m_values[slot], false};
        }
        place(slot, key, Value());
        return {&m_values[slot], true};
    }

private:
    std::size_t capacity() const { return m_keys.size(); }
    std::size_t next(std::size_t slot) const { return slot + 1 == capacity() ? 0 : slot + 1; }
    bool isUsed(std::size_t slot) const { return (m_used[slot >> 6] >> (slot & 63)) & 1u; }
    void place(std::size_t slot, int key, Value value)
    {
        m_keys[slot] = key;
        m_values[slot] = std::move(value);
        m_used[slot >> 6] |= std::uint64_t(1) << (slot & 63);
        ++m_size;
    }
    void grow()
    {
        const std::size_t buckets = capacity() < 64 ? 64 : capacity() + capacity() / 2;
        std::vector<int> keys(buckets);
        std::vector<Value> values(buckets);
        std::vector<std::uint64_t> used((buckets + 63) / 64);
        keys.swap(m_keys);
        values.swap(m_values);
        used.swap(m_used);
        m_size = 0;
        for (std::size_t old = 0; old < keys.size(); ++old) {
            if (!((used[old >> 6] >> (old & 63)) & 1u))
                continue;
            std::size_t slot = bucketOf(keys[old], capacity());
            while (isUsed(slot))
                slot = next(slot);
            place(slot, keys[old], std::move(values[old]));
        }
    }

    // Keys apart from values: a probe reads 4 bytes a slot, and memory stays at 12 a slot.
    std::vector<int> m_keys;
    std::vector<Value> m_values;
    std::vector<std::uint64_t> m_used;
    std::size_t m_size = 0;
};

class EdoOwnerIndexData : public FlatIntMapData<QString>
{
public:
    // Records that owner holds edoID; keeps the smaller owner when edoID is already indexed.
    void offer(int edoID, const QString &owner)
    {
        const auto found = findOrInsert(edoID);
        if (found.second || owner < *found.first)
            *found.first = owner;
    }
};

class RelationIndexData : public FlatIntMapData<QVector<int>>
{
};

} // namespace TarnPrivate

#endif
