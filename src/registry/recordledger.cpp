#include "recordledger_p.h"

#include "TarnDataService.h"

#include <mutex>
#include <unordered_map>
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
    Ledger &l = ledger();
    const std::lock_guard<std::mutex> guard(l.lock);
    ++l.holds[record];
}

void retainAll(const QSet<TarnRoomInfo *> &records)
{
    if (records.isEmpty())
        return;
    Ledger &l = ledger();
    const std::lock_guard<std::mutex> guard(l.lock);
    for (TarnRoomInfo *record : records)
        ++l.holds[record];
}

void releaseAll(const std::vector<TarnRoomInfo *> &records)
{
    if (records.empty())
        return;
    std::vector<TarnRoomInfo *> unheld;
    {
        Ledger &l = ledger();
        const std::lock_guard<std::mutex> guard(l.lock);
        for (TarnRoomInfo *record : records) {
            const auto it = l.holds.find(record);
            if (it == l.holds.end())
                continue;
            if (--it->second == 0) {
                l.holds.erase(it);
                unheld.push_back(record);
            }
        }
    }
    // Deleted outside the lock: a record's destructor is the host's code.
    for (TarnRoomInfo *record : unheld)
        delete record;
}

} // namespace RecordLedger
} // namespace TarnPrivate
