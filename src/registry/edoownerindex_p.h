// Reverse index of the registry: EDO ID -> the smallest owner ID (QString order) whose list
// holds it. Nothing is ever removed from the registry, so an entry only ever moves to a smaller
// owner. Open addressing with linear probing over parallel arrays keeps it at about 12 bytes a
// slot; QSharedDataPointer gives it the same copy-on-write behaviour as the Qt containers.
#ifndef TARN_EDOOWNERINDEX_P_H
#define TARN_EDOOWNERINDEX_P_H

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
        for (std::size_t slot = home(edoID);; slot = (slot + 1) & mask()) {
            if (!isUsed(slot))
                return nullptr;
            if (m_keys[slot] == edoID)
                return &m_owners[slot];
        }
    }

    // Records that owner holds edoID; keeps the smaller owner when edoID is already indexed.
    void offer(int edoID, const QString &owner)
    {
        if ((m_size + 1) * 5 > m_keys.size() * 4)
            grow();
        std::size_t slot = home(edoID);
        for (; isUsed(slot); slot = (slot + 1) & mask()) {
            if (m_keys[slot] == edoID) {
                if (owner < m_owners[slot])
                    m_owners[slot] = owner;
                return;
            }
        }
        place(slot, edoID, owner);
    }

private:
    std::size_t mask() const { return m_keys.size() - 1; }
    std::size_t home(int edoID) const
    {
        // Fibonacci hashing spreads consecutive IDs over the table.
        const std::uint64_t h = std::uint64_t(std::uint32_t(edoID)) * 0x9E3779B97F4A7C15ull;
        return std::size_t(h >> 32) & mask();
    }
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
        std::vector<int> keys(m_keys.empty() ? 64 : m_keys.size() * 2);
        std::vector<QString> owners(keys.size());
        std::vector<std::uint64_t> used(keys.size() / 64);
        keys.swap(m_keys);
        owners.swap(m_owners);
        used.swap(m_used);
        m_size = 0;
        for (std::size_t old = 0; old < keys.size(); ++old) {
            if (!((used[old >> 6] >> (old & 63)) & 1u))
                continue;
            std::size_t slot = home(keys[old]);
            while (isUsed(slot))
                slot = (slot + 1) & mask();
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
