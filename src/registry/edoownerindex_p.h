// Reverse index of the registry: EDO ID -> the smallest owner ID (QString order) whose list
// holds it. Nothing is ever removed from the registry, so an entry only ever moves to a smaller
// owner. Open addressing with linear probing over parallel arrays keeps a slot at 12 bytes, and
// growing by half (not doubling) keeps the table well filled; QSharedDataPointer gives it the
// same copy-on-write behaviour as the Qt containers beside it.
#ifndef TARN_EDOOWNERINDEX_P_H
#define TARN_EDOOWNERINDEX_P_H

#include "flathash_p.h"

#include <QSharedData>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace TarnPrivate {

class EdoOwnerIndexData : public QSharedData
{
public:
    // The owner stored for edoID, or null when edoID is not indexed.
    const QString *find(int edoID) const
    {
        if (m_size == 0)
            return nullptr;
        for (std::size_t slot = bucketOf(edoID, capacity());; slot = next(slot)) {
            if (!isUsed(slot))
                return nullptr;
            if (m_keys[slot] == edoID)
                return &m_owners[slot];
        }
    }

    // Records that owner holds edoID; keeps the smaller owner when edoID is already indexed.
    void offer(int edoID, const QString &owner)
    {
        if ((m_size + 1) * 5 > capacity() * 4)
            grow();
        std::size_t slot = bucketOf(edoID, capacity());
        for (; isUsed(slot); slot = next(slot)) {
            if (m_keys[slot] == edoID) {
                if (owner < m_owners[slot])
                    m_owners[slot] = owner;
                return;
            }
        }
        place(slot, edoID, owner);
    }

private:
    std::size_t capacity() const { return m_keys.size(); }
    std::size_t next(std::size_t slot) const { return slot + 1 == capacity() ? 0 : slot + 1; }
    bool isUsed(std::size_t slot) const { return (m_used[slot >> 6] >> (slot & 63)) & 1u; }
    void place(std::size_t slot, int edoID, QString owner)
    {
        m_keys[slot] = edoID;
        m_owners[slot] = std::move(owner);
        m_used[slot >> 6] |= std::uint64_t(1) << (slot & 63);
        ++m_size;
    }
    void grow()
    {
        const std::size_t buckets = capacity() < 64 ? 64 : capacity() + capacity() / 2;
        std::vector<int> keys(buckets);
        std::vector<QString> owners(buckets);
        std::vector<std::uint64_t> used((buckets + 63) / 64);
        keys.swap(m_keys);
        owners.swap(m_owners);
        used.swap(m_used);
        m_size = 0;
        for (std::size_t old = 0; old < keys.size(); ++old) {
            if (!((used[old >> 6] >> (old & 63)) & 1u))
                continue;
            std::size_t slot = bucketOf(keys[old], capacity());
            while (isUsed(slot))
                slot = next(slot);
            place(slot, keys[old], std::move(owners[old]));
        }
    }

    std::vector<int> m_keys;
    std::vector<QString> m_owners;
    std::vector<std::uint64_t> m_used;
    std::size_t m_size = 0;
};

} // namespace TarnPrivate

#endif
