// SPDX-License-Identifier: MIT
// Counting the deletions of room records, wherever the library deletes them. Two forms, chosen
// in CMake: where a test binary's operator delete also receives the library's deletes (ELF), the
// delete hook counts them and keeps each watched block until reset(), so a second delete is
// counted rather than handed to the allocator; on Windows, where a DLL's deletes never reach the
// program's operator delete, each record's name shares its text with the watch, and a deletion
// shows as one reference fewer on that text.
#ifndef TARN_RECORDWATCH_H
#define TARN_RECORDWATCH_H

struct TarnRoomInfo;

namespace RecordWatch {

// A new record (created with plain new, named "Room <roomID>") whose deletions are counted.
// Not thread-safe: watch records before the threads that may delete them start.
TarnRoomInfo *watchedRecord(int roomID);
// How often the record was deleted; -1 for a record that is not watched. Deletions on any
// thread are counted.
int deleted(const TarnRoomInfo *record);
// Where the record's first deletion came among the watched records' deletions since reset()
// (1 for the first); 0 while it is alive; -1 where the platform cannot tell the order (Windows).
int deletionRank(const TarnRoomInfo *record);
// Deletes the watched records that are still alive and frees the others; stops watching all.
void reset();

} // namespace RecordWatch

#endif
