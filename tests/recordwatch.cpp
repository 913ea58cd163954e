#include "recordwatch.h"

#include "TarnDataService.h"

#include <cstdlib>
#include <new>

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

void release(void *p) noexcept
{
    const int i = p ? watchIndex(p) : -1;
    if (i >= 0)
        ++deletions[i];
    else
        std::free(p);
}

} // namespace

void *operator new(std::size_t size)
{
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    release(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    release(p);
}

namespace RecordWatch {

TarnRoomInfo *watchedRecord(int roomID)
{
    if (watchedCount == kMaxWatched)
        std::abort();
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
