// SPDX-License-Identifier: MIT
// TarnDataService: a process-wide registry of identifier correspondences for a host application.
//
// Threading: only the first call of TarnIDManager::getInstance() is safe against concurrent
// callers. Every other call on a registry, and on the project slot, takes no lock; the host
// calls them from one thread at a time. Returned containers are independent values and may be
// used on any thread.
#ifndef TARNDATASERVICE_H
#define TARNDATASERVICE_H

#include <QMap>
#include <QString>
#include <QVector>

#include "tarndataservice_export.h"

// The host's project interface. The library only stores and returns pointers to it.
class ILumProject;

// A room record, filled by the host. Create it with plain `new`; once a registry accepts it
// (see TarnIDManager::addRoomInfo), the library deletes it with plain `delete`.
struct TarnRoomInfo {
    int roomID = -1;
    int levelID = -1;
    QString name;
};

class TARNDATASERVICE_EXPORT TarnIDManager
{
public:
    // The single registry of this load of the library. Created on first call (safe against
    // concurrent first calls), destroyed when the library is unloaded or the process ends.
    // Owned by the library: never delete it.
    static TarnIDManager *getInstance();

    // Copies share the registry's containers until either side changes. Room records are
    // shared too: each accepted record is deleted exactly once, when the last registry that
    // holds it is destroyed or drops it through copy assignment.
    TarnIDManager(const TarnIDManager &other);
    TarnIDManager &operator=(const TarnIDManager &other);
    ~TarnIDManager();

    // Registers edoID for ownerID. The owner's list keeps each EDO ID once, in first
    // registration order; getAllEdoIDs() records every call, repeats included.
    void addEdoKey(QString ownerID, int edoID);
    // Sets the element ID of ownerID; a later call overwrites an earlier one.
    void addEntKey(QString ownerID, int elementID);
    // Relates relatedEdoID to edoID (one direction, each pair once).
    void addRelationKey(int edoID, int relatedEdoID);

    // Every EDO ID ever passed to addEdoKey, in call order, repeats included.
    QVector<int> getAllEdoIDs() const;
    // The owner's EDO IDs in registration order, each followed by its related IDs (one level,
    // related IDs already in the result skipped). Empty for an unknown owner.
    QVector<int> getEdoIDsbyOwnerID(QString ownerID) const;
    // The smallest owner ID (QString order) whose list holds edoID, with every "-1_" removed
    // when stripPrefix is true. An empty, non-null string when no owner holds it.
    QString getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const;
    // The owner's element ID, or -1 when none was registered.
    int getElementIDbyOwnerID(QString ownerID) const;

    // Attaches attachID to roomID (each pair once, in registration order).
    void addAttachKey(int roomID, int attachID);
    // Stores roomInfo under roomID and takes it over, unless roomID already has a record: then
    // nothing changes and roomInfo stays the caller's to delete. Null is stored as null.
    void addRoomInfo(int roomID, TarnRoomInfo *roomInfo);
    // The room's attachment IDs; empty for a room without attachments.
    QVector<int> getAttachsByRoomID(int roomID) const;
    // Every room's attachment list, by ascending room ID.
    QMap<int, QVector<int>> getAllRoomAttachsInfos() const;
    // Every stored room record, by ascending room ID. The records stay owned by the registry.
    QMap<int, TarnRoomInfo *> getAllRoomInfos() const;
    // The room's record, or null when none is stored. Owned by the registry: never delete it.
    TarnRoomInfo *getRoomInfoByID(int roomID) const;

    // Writes every owner-EDO pair as an indented JSON array. The file is replaced completely or
    // not at all: returns true when the whole file was written, false otherwise, in which case
    // any earlier file at filePath is left as it was.
    bool saveToJson(QString filePath) const;

private:
    TarnIDManager();

    // The documented layout, which hosts allocate by value: these six members in this order,
    // and no other. Whatever else the library keeps for a registry lives outside the object.
    QMap<QString, QVector<int>> edoKeys;
    QMap<int, QVector<int>> relationKeys;
    QMap<int, QVector<int>> attachKeys;
    QMap<QString, int> entKeys;
    QMap<int, TarnRoomInfo *> roomInfos;
    QVector<int> allEdoIDs;
};

// The host's current project. The library never calls through or deletes the pointer.
TARNDATASERVICE_EXPORT void setProject(ILumProject *project);
// The project last given to setProject, or null before the first call.
TARNDATASERVICE_EXPORT ILumProject *getProject();

#endif // TARNDATASERVICE_H
