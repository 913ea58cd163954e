// SPDX-License-Identifier: MIT
// Observes the deletion of room records through the delete hook: each deletion of a watched
// record is counted, wherever it happens. A deleted watched record keeps
// its memory until reset(), so a second delete of it is counted as such even where the allocator
// would have handed the address out again.
#ifndef TARN_RECORDWATCH_H
#define TARN_RECORDWATCH_H

struct TarnRoomInfo;

namespace RecordWatch {

// A new record (created with plain new) whose deletions are counted.
TarnRoomInfo *watchedRecord(int roomID);
// How often the record was deleted; -1 for a record that is not watched.
int deleted(const TarnRoomInfo *record);
// Deletes the watched records that are still alive and frees the others; stops watching all.
void reset();

} // namespace RecordWatch

#endif
