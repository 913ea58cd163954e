// SPDX-License-Identifier: MIT
// Counting the deletions of watched room records through the delete hook.
#include "recordwatch.h"

#include "common/deletehook.h"

#include "TarnDataService.h"

#include <cstdlib>

namespace {

constexpr int kMaxWatched = 64;
void *watched[kMaxWatched];
int deletions[kMaxWatched];
int watchedCount = 0;

int watchIndex(const void *p)
{
    for (int i = 0; i < watchedCount; ++i) {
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
    ++deletions[i];
    return false;
}

} // namespace

namespace RecordWatch {

TarnRoomInfo *watchedRecord(int roomID)
{
    if (watchedCount == kMaxWatched)
        std::abort();
    DeleteHook::setHandler(onDelete);
    auto *record = new TarnRoomInfo{roomID, 1, QStringLiteral("Room %1").arg(roomID)};
    watched[watchedCount] = record;
    deletions[watchedCount] = 0;
    ++watchedCount;
    return record;
}

int deleted(const TarnRoomInfo *record)
{
    const int i = watchIndex(record);
    return i >= 0 ? deletions[i] : -1;
}

void reset()
{
    const int count = watchedCount;
    watchedCount = 0; // stop watching first: the deletes below are ordinary ones
    for (int i = 0; i < count; ++i) {
        if (deletions[i] == 0)
            delete static_cast<TarnRoomInfo *>(watched[i]);
        else
            std::free(watched[i]);
        watched[i] = nullptr;
    }
}

} // namespace RecordWatch
