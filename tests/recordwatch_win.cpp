// SPDX-License-Identifier: MIT
// Counting the deletions of watched room records through the reference count of their names.
#include "recordwatch.h"

#include "TarnDataService.h"

#include <cstdlib>

namespace {

constexpr int kMaxWatched = 64;
// The watch holds this many references to each record's name, so that even a record deleted
// twice leaves the text alive and the count readable.
constexpr int kHeld = 3;

struct Watch {
    TarnRoomInfo *record = nullptr;
    QString names[kHeld];
};
Watch watches[kMaxWatched];
int watchedCount = 0;

// The newest watch of p: a deleted record's memory goes back to the heap, and a record made
// later may get its address.
int watchIndex(const void *p)
{
    for (int i = watchedCount - 1; i >= 0; --i) {
        if (watches[i].record == p)
            return i;
    }
    return -1;
}

int references(QString &text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return text.data_ptr().d_ptr()->ref_.loadRelaxed();
#else
    return text.data_ptr()->ref.atomic.loadRelaxed();
#endif
}

// The watch's own references and the living record's one: each deletion took one away.
int deletions(Watch &w)
{
    return kHeld + 1 - references(w.names[0]);
}

} // namespace

namespace RecordWatch {

TarnRoomInfo *watchedRecord(int roomID)
{
    if (watchedCount == kMaxWatched)
        std::abort();
    Watch &w = watches[watchedCount++];
    w.record = new TarnRoomInfo{roomID, 1, QStringLiteral("Room %1").arg(roomID)};
    for (QString &name : w.names)
        name = w.record->name;
    return w.record;
}

int deleted(const TarnRoomInfo *record)
{
    const int i = watchIndex(record);
    return i >= 0 ? deletions(watches[i]) : -1;
}

int deletionRank(const TarnRoomInfo *)
{
    return -1;
}

void reset()
{
    for (int i = 0; i < watchedCount; ++i) {
        if (deletions(watches[i]) == 0)
            delete watches[i].record;
        watches[i] = Watch();
    }
    watchedCount = 0;
}

} // namespace RecordWatch
