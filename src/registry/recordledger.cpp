// SPDX-License-Identifier: MIT
// The room-record ledger: counts holds per record and deletes a record with its last hold.
#include "recordledger_p.h"

#include "TarnDataService.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace TarnPrivate {
namespace RecordLedger {
namespace {

struct Ledger {
    std::mutex lock;
    std::unordered_map<TarnRoomInfo *, std::size_t> holds;
};

Ledger &ledger()
{
    static Ledger instance;
    return instance;
}

} // namespace

void ensureCreated()
{
    ledger();
}

void retain(TarnRoomInfo *record)
{
    if (!record)
        return;
    Ledger &l = ledger();
    const std::lock_guard<std::mutex> guard(l.lock);
    ++l.holds[record];
}

void retainAll(const QMap<int, TarnRoomInfo *> &rooms)
{
    if (rooms.isEmpty())
        return;
    Ledger &l = ledger();
    const std::lock_guard<std::mutex> guard(l.lock);
    for (TarnRoomInfo *record : rooms) {
        if (record)
            ++l.holds[record];
    }
}

void releaseAll(const QMap<int, TarnRoomInfo *> &rooms)
{
    if (rooms.isEmpty())
        return;
    std::unordered_set<TarnRoomInfo *> unheld;
    {
        Ledger &l = ledger();
        const std::lock_guard<std::mutex> guard(l.lock);
        for (TarnRoomInfo *record : rooms) {
            if (!record)
                continue;
            const auto it = l.holds.find(record);
            if (it != l.holds.end() && --it->second == 0) {
                l.holds.erase(it);
                unheld.insert(record);
            }
        }
    }
    // Deleted outside the lock, since a record's destructor is the host's code; in room order,
    // each once however many rooms it is stored under.
    for (TarnRoomInfo *record : rooms) {
        if (unheld.erase(record) != 0)
            delete record;
    }
}

} // namespace RecordLedger
} // namespace TarnPrivate
