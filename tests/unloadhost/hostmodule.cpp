// SPDX-License-Identifier: MIT
// A host module as a plug-in of the host would be: linked against the library, loaded and
// closed at run time. The unload test drives it through these C entry points.
#include "TarnDataService.h"

extern "C" {

// Registers the records under consecutive room IDs starting at firstRoom.
__attribute__((visibility("default"))) void hostAddRooms(TarnRoomInfo **records, int count, int firstRoom)
{
    TarnIDManager *registry = TarnIDManager::getInstance();
    for (int i = 0; i < count; ++i)
        registry->addRoomInfo(firstRoom + i, records[i]);
    registry->addEdoKey(QStringLiteral("812"), 7);
}

__attribute__((visibility("default"))) int hostRoomCount()
{
    return int(TarnIDManager::getInstance()->getAllRoomInfos().size());
}

__attribute__((visibility("default"))) int hostEdoCount()
{
    return int(TarnIDManager::getInstance()->getAllEdoIDs().size());
}
}
