// SPDX-License-Identifier: MIT
// Process-wide reference counts of the room records held by registries.
//
// A record is counted once for every room slot of every registry that stores it, and deleted
// when its count drops to zero: when the last registry holding it is destroyed, or drops it by
// being copy-assigned over. The counts derive from each registry's roomInfos alone, so a
// registry keeps no bookkeeping of its own. Copies of a registry are independent objects that
// the host may use on different threads, so the ledger takes a lock of its own.
#ifndef TARN_RECORDLEDGER_P_H
#define TARN_RECORDLEDGER_P_H

#include <QMap>

struct TarnRoomInfo;

namespace TarnPrivate {
namespace RecordLedger {

// Constructs the ledger; a registry calls this first so that the ledger outlives it.
void ensureCreated();
// Adds a hold on a record just stored in one room slot (null is ignored).
void retain(TarnRoomInfo *record);
// Adds a hold on every non-null record of rooms, once per room slot.
void retainAll(const QMap<int, TarnRoomInfo *> &rooms);
// Drops the holds of retainAll(rooms) and deletes the records that nobody holds any more, in
// ascending order of the first room each is stored under.
void releaseAll(const QMap<int, TarnRoomInfo *> &rooms);

} // namespace RecordLedger
} // namespace TarnPrivate

#endif
