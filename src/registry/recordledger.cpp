// SPDX-License-Identifier: MIT
// The room-record ledger: counts holds per record and deletes a record with its last hold.
#include "recordledger_p.h"

#include "processlock_p.h"

#include "TarnDataService.h"

#include <unordered_map>

namespace TarnPrivate {
namespace RecordLedger {
namespace {

using Holds = std::unordered_map<TarnRoomInfo *, std::size_t>;
// Made with the first hold, freed with the last (see the header). Under the process-wide lock.
Holds *holds = nullptr;

Holds &table()
{
    if (!holds)
        holds = new Holds;
    return *holds;
}

void freeIfEmpty() noexcept
{
    if (holds && holds->empty()) {
        delete holds;
        holds = nullptr;
    }
}

// Drops one hold; keeps the entry at zero so that releaseAll() can find what to delete.
void drop(TarnRoomInfo *record) noexcept
{
    if (!record || !holds)
        return;
    const auto it = holds->find(record);
    if (it != holds->end() && it->second > 0)
        --it->second;
}

// Removes the entries that drop() left at zero; with remove, deletes their records too.
template<typename Rooms>
void eraseUnheld(const Rooms &rooms, bool remove) noexcept
{
    if (!holds)
        return;
    for (TarnRoomInfo *record : rooms) {
        if (!record)
            continue;
        const auto it = holds->find(record);
        if (it == holds->end() || it->second != 0)
            continue;
        holds->erase(it);
        if (remove)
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
    try {
        ++table()[record];
    } catch (...) {
        freeIfEmpty();
        throw;
    }
}

void unretain(TarnRoomInfo *record) noexcept
{
    if (!record)
        return;
    const auto guard = lockProcessState();
    drop(record);
    eraseUnheld(std::initializer_list<TarnRoomInfo *>{record}, false);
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
    for (TarnRoomInfo *record : rooms)
        drop(record);
    eraseUnheld(rooms, true);
}

} // namespace RecordLedger
} // namespace TarnPrivate
