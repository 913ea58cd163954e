// SPDX-License-Identifier: MIT
// A host module as a plug-in of the host would be: linked against the library, loaded and
// closed at run time. The unload test drives it through these C entry points.
#include "TarnDataService.h"

#ifdef _WIN32
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Registers the records under consecutive room IDs starting at firstRoom.
HOST_EXPORT void hostAddRooms(TarnRoomInfo **records, int count, int firstRoom)
{
    TarnIDManager *registry = TarnIDManager::getInstance();
    for (int i = 0; i < count; ++i)
        registry->addRoomInfo(firstRoom + i, records[i]);
    registry->addEdoKey(QStringLiteral("812"), 7);
}

HOST_EXPORT int hostRoomCount()
{
    return int(TarnIDManager::getInstance()->getAllRoomInfos().size());
}

HOST_EXPORT int hostEdoCount()
{
    return int(TarnIDManager::getInstance()->getAllEdoIDs().size());
}
}
