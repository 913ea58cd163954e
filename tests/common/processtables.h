// SPDX-License-Identifier: MIT
// The allocation sweep's view of the two process-wide tables that are standard containers, the
// side table of registry indexes and the record ledger: their size and buckets, a record's holds,
// and the side table rehashed to its fewest buckets. Every use here takes the process lock, as the
// library's own do.
#ifndef TARN_PROCESSTABLES_H
#define TARN_PROCESSTABLES_H

#include "registry/processlock_p.h"
#include "registry/registrystate_p.h"

#include <cstddef>
#include <unordered_map>

struct TarnRoomInfo;

namespace TarnPrivate {

// The tables, defined in registrystate.cpp and recordledger.cpp; read under the lock.
namespace SideTable {
extern std::unordered_map<const TarnIDManager *, RegistryIndexes> *entries;
}
namespace RecordLedger {
extern std::unordered_map<TarnRoomInfo *, std::size_t> *holds;
}

// A table's entries and buckets; both 0 while the table is not made.
struct TableShape {
    std::size_t entries = 0;
    std::size_t buckets = 0;
};

template<typename Table>
TableShape shapeOf(const Table *table)
{
    return table ? TableShape{table->size(), table->bucket_count()} : TableShape{};
}

namespace SideTable {
inline TableShape tableShape()
{
    const auto guard = lockProcessState();
    return shapeOf(entries);
}

// Rehashing moves no node, so the entries that the cache and the process-wide registry point at
// stay where they are.
inline void shrinkTable()
{
    const auto guard = lockProcessState();
    if (entries)
        entries->rehash(0);
}
} // namespace SideTable

namespace RecordLedger {
inline TableShape tableShape()
{
    const auto guard = lockProcessState();
    return shapeOf(holds);
}

// The holds counted on record; 0 for a record the ledger does not know.
inline std::size_t holdsOf(TarnRoomInfo *record)
{
    const auto guard = lockProcessState();
    if (!holds)
        return 0;
    const auto it = holds->find(record);
    return it == holds->end() ? 0 : it->second;
}
} // namespace RecordLedger

} // namespace TarnPrivate

#endif
