// Process-wide reference counts of the room records held by registries. A record is counted
// once per registry that holds it (however many room IDs it is stored under) and is deleted
// when its count drops to zero. Copies of a registry are independent objects that the host may
// use on different threads, so the ledger takes a lock of its own.
#ifndef TARN_RECORDLEDGER_P_H
#define TARN_RECORDLEDGER_P_H

#include <QSet>

#include <vector>

struct TarnRoomInfo;

namespace TarnPrivate {
namespace RecordLedger {

// Constructs the ledger; a registry calls this first so that the ledger outlives it.
void ensureCreated();
void retain(TarnRoomInfo *record);
void retainAll(const QSet<TarnRoomInfo *> &records);
// Drops one hold on each of the distinct records and deletes, in the order given, those that
// no registry holds any more.
void releaseAll(const std::vector<TarnRoomInfo *> &records);

} // namespace RecordLedger
} // namespace TarnPrivate

#endif
