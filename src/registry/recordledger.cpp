// SPDX-License-Identifier: MIT
// The room-record ledger: counts holds per record and deletes a record with its last hold.
#include "recordledger_p.h"

#include "processlock_p.h"

#include "TarnDataService.h"

#include <unordered_map>

namespace TarnPrivate {
namespace RecordLedger {

using Holds = std::unordered_map<TarnRoomInfo *, std::size_t>;
// Made with the first hold, freed with the last (see the header). Under the process-wide lock.
// Not in the anonymous namespace: the allocation sweep reads it (tests/common/processtables.h).
Holds *holds = nullptr;

namespace {

void freeIfEmpty() noexcept
{
    if (holds && holds->empty()) {
        delete holds;
        holds = nullptr;
    }
}

// Deletes the records of rooms whose holds are all dropped, and removes their entries. With the
// table made.
void deleteUnheld(const QMap<int, TarnRoomInfo *> &rooms) noexcept
{
    for (TarnRoomInfo *record : rooms) {
        const auto it = holds->find(record);
        if (it == holds->end() || it->second != 0)
            continue;
        holds->erase(it);
        delete record;
    }
    freeIfEmpty();
}

} // namespace

void retain(TarnRoomInfo *record)
{
    if (!record)
        return;
    const auto guard = lockProcessState();
    if (!holds)
        holds = new Holds;
    try {
        ++(*holds)[record];
    } catch (...) {
        freeIfEmpty();
        throw;
    }
}

void retainHeld(const QMap<int, TarnRoomInfo *> &rooms) noexcept
{
    if (rooms.isEmpty())
        return;
    const auto guard = lockProcessState();
    for (TarnRoomInfo *record : rooms) {
        if (!record)
            continue;
        const auto it = holds ? holds->find(record) : Holds::iterator();
        Q_ASSERT(holds && it != holds->end());
        if (holds && it != holds->end())
            ++it->second;
    }
}

void releaseAll(const QMap<int, TarnRoomInfo *> &rooms) noexcept
{
    if (rooms.isEmpty())
        return;
    // Two passes, so that nothing is allocated: first every hold is dropped, then, in room
    // order, each record left at zero is deleted, once however many rooms it is stored under.
    // A record's destructor frees a QString and nothing else, so it runs under the lock.
    const auto guard = lockProcessState();
    if (!holds)
        return;
    // A hold dropped to zero keeps its entry, so that deleteUnheld() finds what to delete. A
    // null record has none.
    for (TarnRoomInfo *record : rooms) {
        const auto it = holds->find(record);
        if (it != holds->end() && it->second > 0)
            --it->second;
    }
    deleteUnheld(rooms);
}

} // namespace RecordLedger
} // namespace TarnPrivate
