// SPDX-License-Identifier: MIT
// Process-wide reference counts of the room records held by registries.
//
// A record is counted once for every room slot of every registry that stores it, and deleted
// when its count drops to zero: when the last registry holding it is destroyed, or drops it by
// being copy-assigned over. The counts derive from each registry's roomInfos alone, so a
// registry keeps no bookkeeping of its own. Copies of a registry are independent objects that
// the host may use on different threads, so the ledger works under the process-wide lock. Its
// table is made with the first hold and freed with the last, so that it outlives every
// registry whatever the order of static destruction.
//
// A record's first hold may throw (allocation); it then adds none. The holds a copy takes on
// records a registry holds already, and dropping holds, never throw and never allocate, so
// that a copy and a destructor can take and drop them.
#ifndef TARN_RECORDLEDGER_P_H
#define TARN_RECORDLEDGER_P_H

#include <QMap>

struct TarnRoomInfo;

namespace TarnPrivate {
namespace RecordLedger {

// Adds a hold on a record just stored in one room slot (null is ignored).
void retain(TarnRoomInfo *record);
// Adds a hold on every non-null record of rooms (a living registry's), once per room slot.
// Each of them is held by that registry already, so it has its count in the table: this only
// counts up, and allocates nothing.
void retainHeld(const QMap<int, TarnRoomInfo *> &rooms) noexcept;
// Drops the holds of retainHeld(rooms) and deletes the records that nobody holds any more, in
// ascending order of the first room each is stored under.
void releaseAll(const QMap<int, TarnRoomInfo *> &rooms) noexcept;

} // namespace RecordLedger
} // namespace TarnPrivate

#endif
