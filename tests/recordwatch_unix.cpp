// SPDX-License-Identifier: MIT
// Counting the deletions of watched room records through the delete hook.
#include "recordwatch.h"

#include "common/deletehook.h"

#include "TarnDataService.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr int kMaxWatched = 64;
void *watched[kMaxWatched];
std::atomic<int> deletions[kMaxWatched];
std::atomic<int> ranks[kMaxWatched];
std::atomic<int> deletionsSoFar{0};
std::atomic<int> watchedCount{0};

int watchIndex(const void *p)
{
    const int count = watchedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (watched[i] == p)
            return i;
    }
    return -1;
}

// Counts the deletion of a watched record and keeps its block; frees everything else.
bool onDelete(void *p)
{
    const int i = watchIndex(p);
    if (i < 0)
        return true;
    if (deletions[i].fetch_add(1) == 0)
        ranks[i].store(deletionsSoFar.fetch_add(1) + 1);
    return false;
}

} // namespace

namespace RecordWatch {

TarnRoomInfo *watchedRecord(int roomID)
{
    const int count = watchedCount.load();
    if (count == kMaxWatched)
        std::abort();
    DeleteHook::setHandler(onDelete);
    auto *record = new TarnRoomInfo{roomID, 1, QStringLiteral("Room %1").arg(roomID)};
    watched[count] = record;
    deletions[count].store(0);
    ranks[count].store(0);
    watchedCount.store(count + 1, std::memory_order_release);
    return record;
}

int deleted(const TarnRoomInfo *record)
{
    const int i = watchIndex(record);
    return i >= 0 ? deletions[i].load() : -1;
}

int deletionRank(const TarnRoomInfo *record)
{
    const int i = watchIndex(record);
    return i >= 0 ? ranks[i].load() : -1;
}

void reset()
{
    const int count = watchedCount.exchange(0); // stop watching first: the deletes below are ordinary
    deletionsSoFar.store(0);
    for (int i = 0; i < count; ++i) {
        if (deletions[i].load() == 0)
            delete static_cast<TarnRoomInfo *>(watched[i]);
        else
            std::free(watched[i]);
        watched[i] = nullptr;
    }
}

} // namespace RecordWatch
