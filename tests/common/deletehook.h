// SPDX-License-Identifier: MIT
// Linking deletehook.cpp replaces every form of the global operator new and delete of a binary
// with plain malloc and free, and lets the binary watch deletions: the library's `delete`
// resolves to these as well, so each record it deletes passes through the handler.
#ifndef TARN_DELETEHOOK_H
#define TARN_DELETEHOOK_H

namespace DeleteHook {

// Called for every non-null pointer that operator delete receives. Returning false keeps the
// block allocated (the handler takes it over); true frees it. Must not allocate.
using Handler = bool (*)(void *);
void setHandler(Handler handler);

} // namespace DeleteHook

#endif
