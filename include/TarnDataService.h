// SPDX-License-Identifier: MIT
/*!
    \file TarnDataService.h
    \brief TarnDataService: a process-wide registry of identifier correspondences for a host
           application, and a slot for the host's current project.
    \since 1.0
*/
#ifndef TARNDATASERVICE_H
#define TARNDATASERVICE_H

#include <QMap>
#include <QString>
#include <QVector>

#include "tarndataservice_export.h"

/*!
    \class ILumProject
    \brief The host application's project interface.

    The library knows this type by name only: it stores and returns pointers to it through
    setProject() and getProject(), and never calls through or deletes one. Its operations are the
    host's own.

    \since 1.0
*/
class ILumProject;

/*!
    \brief A room record, filled by the host and handed to a registry by pointer.

    Create each record with plain \c new. Once TarnIDManager::addRoomInfo() accepts it, the
    library owns it and deletes it with plain \c delete; the library never reads or writes its
    members.

    \since 1.0
*/
struct TarnRoomInfo {
    int roomID = -1;  //!< The room's ID, as the host numbers it.
    int levelID = -1; //!< The ID of the level (storey) the room is on.
    QString name;     //!< The room's name.
};

/*!
    \brief The process-wide registry of owner, EDO, element and room correspondences.

    One registry per load of the library, reached through getInstance(). Owners are identified
    by text (the owner element's Revit ID), EDO IDs, element IDs, room IDs and attachment IDs by
    \c int. Registration only ever adds: there is no removal. Owner IDs are compared as
    QString values (UTF-16 code units, case-sensitive: "10" sorts before "9"); lists keep
    registration order.

    <b>Data model.</b> The class holds exactly these six data members, in this order, and
    nothing else, so that hosts may allocate copies by value with the size of that layout; the
    library keeps its indexes outside the object.

    | Member | Type | Holds |
    |---|---|---|
    | \c edoKeys | <tt>QMap<QString, QVector<int>></tt> | owner ID to its EDO IDs |
    | \c relationKeys | <tt>QMap<int, QVector<int>></tt> | EDO ID to its related EDO IDs |
    | \c attachKeys | <tt>QMap<int, QVector<int>></tt> | room ID to its attachment IDs |
    | \c entKeys | <tt>QMap<QString, int></tt> | owner ID to its element ID |
    | \c roomInfos | <tt>QMap<int, TarnRoomInfo *></tt> | room ID to its room record |
    | \c allEdoIDs | <tt>QVector<int></tt> | every EDO ID registered, in call order |

    <b>Threading.</b> Only the first call of getInstance() is safe against concurrent callers:
    exactly one registry is constructed and every caller receives it. Any number of threads may
    call the const operations of one registry (the lookups, the getAll... calls and saveToJson())
    at once, while no thread changes that registry, assigns to it, or makes or destroys a copy
    of it. A call that changes a registry needs it to itself: the host makes such calls from one
    thread at a time, with no reader of that registry meanwhile. Distinct registries, the
    process-wide one and copies, may be used and destroyed on different threads at once.
    setProject() and getProject() take no lock: the host orders its calls of them. Returned
    containers are independent values and may be used on any thread.

    <b>Room records.</b> A record accepted by addRoomInfo() belongs to the registry. Copies of
    a registry share its records; each accepted record is deleted exactly once, when the last
    registry that holds it is destroyed or drops it by being copy-assigned over. A record that
    addRoomInfo() refuses stays the caller's, unless a registry already holds that very record
    (under the same or another room): then it is the registry's, and deleting it would leave a
    dangling pointer. Pointers handed out by getRoomInfoByID() and getAllRoomInfos() stay
    valid until the record is deleted.

    \since 1.0
*/
class TARNDATASERVICE_EXPORT TarnIDManager
{
public:
    /*!
        \brief The registry of this load of the library.

        Created on the first call, safe against concurrent first calls; every later call
        returns the same pointer. The registry is destroyed, and the records it holds deleted,
        when the library is unloaded or the process ends; a call after that (from a static
        destructor of the host or of another library, say) returns null.

        \return The process-wide registry, owned by the library: never delete it. Null once it
                has been destroyed.
        \since 1.0
    */
    static TarnIDManager *getInstance();

    /*!
        \brief Makes a copy of \a other.

        The copy shares the containers of \a other until either side changes, and from then on
        is independent. It shares the room records too (see the class description).

        \param other The registry to copy.
        \since 1.0
    */
    TarnIDManager(const TarnIDManager &other);

    /*!
        \brief Makes this registry a copy of \a other.

        Records that this registry held and \a other does not are deleted unless another
        registry still holds them. Assigning a registry to itself changes nothing.

        \param other The registry to copy.
        \return This registry.
        \since 1.0
    */
    TarnIDManager &operator=(const TarnIDManager &other);

    /*!
        \brief Destroys the registry, deleting each record that no other registry holds.
        \since 1.0
    */
    ~TarnIDManager();

    /*!
        \brief Registers \a edoID for \a ownerID.

        The owner's list keeps each EDO ID once, in first-registration order; getAllEdoIDs()
        records every call, repeats included.

        \param ownerID The owner element's ID; any text, the empty one included.
        \param edoID The EDO ID.
        \since 1.0
    */
    void addEdoKey(QString ownerID, int edoID);

    /*!
        \brief Sets the element ID of \a ownerID; a later call overwrites an earlier one.
        \param ownerID The owner element's ID.
        \param elementID The element ID.
        \since 1.0
    */
    void addEntKey(QString ownerID, int elementID);

    /*!
        \brief Relates \a relatedEdoID to \a edoID, in that direction only, each pair once.
        \param edoID The EDO ID under which the relation is stored.
        \param relatedEdoID The related EDO ID.
        \since 1.0
    */
    void addRelationKey(int edoID, int relatedEdoID);

    /*!
        \brief Every EDO ID ever passed to addEdoKey(), in call order, repeats included.
        \return The list; empty when nothing was registered.
        \since 1.0
    */
    QVector<int> getAllEdoIDs() const;

    /*!
        \brief The EDO IDs of \a ownerID with their related IDs.

        The owner's EDO IDs in registration order, each followed by its related IDs (one level
        deep; a related ID already in the result is skipped, the owner's own IDs never are).

        \param ownerID The owner element's ID.
        \return The list; empty for an owner without EDO IDs.
        \since 1.0
    */
    QVector<int> getEdoIDsbyOwnerID(QString ownerID) const;

    /*!
        \brief The owner of \a edoID.

        \param edoID The EDO ID.
        \param stripPrefix Whether to remove the occurrences of "-1_" from the result, in one
               left-to-right pass as QString::replace() makes it: an occurrence that the
               removal itself forms stays ("-1-1__" gives "-1_").
        \return The smallest owner ID (in QString order) whose list holds \a edoID; an empty,
                non-null string when no owner holds it.
        \since 1.0
    */
    QString getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const;

    /*!
        \brief The element ID of \a ownerID.
        \param ownerID The owner element's ID.
        \return The element ID last registered, or -1 when none was.
        \since 1.0
    */
    int getElementIDbyOwnerID(QString ownerID) const;

    /*!
        \brief Attaches \a attachID to \a roomID, each pair once, in registration order.
        \param roomID The room ID.
        \param attachID The ID of the attached item.
        \since 1.0
    */
    void addAttachKey(int roomID, int attachID);

    /*!
        \brief Stores \a roomInfo under \a roomID and takes it over.

        When \a roomID already has a record (even a null one), nothing changes: the record
        stored first stays, and \a roomInfo remains the caller's, unless this registry already
        holds it under another room. A null pointer is stored as null and never deleted.

        \param roomID The room ID.
        \param roomInfo A record created with plain \c new, or null.
        \since 1.0
    */
    void addRoomInfo(int roomID, TarnRoomInfo *roomInfo);

    /*!
        \brief The attachment IDs of \a roomID, in registration order.
        \param roomID The room ID.
        \return The list; empty for a room without attachments.
        \since 1.0
    */
    QVector<int> getAttachsByRoomID(int roomID) const;

    /*!
        \brief Every room's attachment list.
        \return The lists by ascending room ID; empty when there are none.
        \since 1.0
    */
    QMap<int, QVector<int>> getAllRoomAttachsInfos() const;

    /*!
        \brief Every stored room record.
        \return The record pointers by ascending room ID; empty when there are none. The
                records stay owned by the registry.
        \since 1.0
    */
    QMap<int, TarnRoomInfo *> getAllRoomInfos() const;

    /*!
        \brief The record of \a roomID.
        \param roomID The room ID.
        \return The stored record, owned by the registry (never delete it), or null when none
                is stored.
        \since 1.0
    */
    TarnRoomInfo *getRoomInfoByID(int roomID) const;

    /*!
        \brief Writes every owner-EDO pair to \a filePath as an indented JSON array.

        One object per pair, \c "EDOID" before \c "RevitID", owners in QString order, each
        owner's EDO IDs in registration order, in the bytes of Qt's indented JSON writer;
        \c "RevitID" is the owner ID through QString::toInt(), so text that is not a base-10
        \c int gives 0.

        A regular file is replaced completely or not at all (a temporary file beside it, renamed
        over it), keeping its permission bits and, where the process may set them, its owner and
        group (on Windows, its attributes, ACLs and streams). A file the caller may not write is
        refused. A symbolic link is followed to its target, which is created when it is not
        there yet; a link loop fails. An existing FIFO, character device or socket is written
        through, never replaced. On Windows a name that Windows would refuse or could not reach
        again (a device name, a stream, a forbidden character; a trailing space or dot in the
        extended-length form) fails; in an ordinary path Windows' own rules apply first.

        \param filePath The file to write.
        \return \c true when the whole file was written; \c false otherwise, in which case any
                earlier regular file at \a filePath is left as it was and no temporary file is
                left behind (\c errno on POSIX systems, \c GetLastError() on Windows, then says
                why).
        \since 1.0
    */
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

/*!
    \brief Stores the host's current project, replacing the previous one.
    \param project The project, or null to clear the slot. The library never calls through or
           deletes it.
    \since 1.0
*/
TARNDATASERVICE_EXPORT void setProject(ILumProject *project);

/*!
    \brief The project last given to setProject().
    \return The project, or null before the first setProject() call.
    \since 1.0
*/
TARNDATASERVICE_EXPORT ILumProject *getProject();

#endif // TARNDATASERVICE_H
