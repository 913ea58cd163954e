// SPDX-License-Identifier: MIT
// A plain reference registry that follows the documented algorithms step by step: linear scans
// for repeats, a walk over every owner for the reverse lookup, and the export built as a
// QJsonDocument. The differential test checks the library against it and the benchmarks use it
// as their baseline. It stores room record pointers but never deletes them.
#ifndef TARN_LITERALREGISTRY_H
#define TARN_LITERALREGISTRY_H

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <QVector>

struct TarnRoomInfo;

class LiteralRegistry
{
public:
    void addEdoKey(const QString &ownerID, int edoID)
    {
        const auto it = edoKeys.constFind(ownerID);
        if (it == edoKeys.constEnd() || !it->contains(edoID))
            edoKeys[ownerID].append(edoID);
        allEdoIDs.append(edoID);
    }
    void addEntKey(const QString &ownerID, int elementID) { entKeys[ownerID] = elementID; }
    void addRelationKey(int edoID, int relatedEdoID) { appendOnce(relationKeys, edoID, relatedEdoID); }
    void addAttachKey(int roomID, int attachID) { appendOnce(attachKeys, roomID, attachID); }
    void addRoomInfo(int roomID, TarnRoomInfo *roomInfo)
    {
        if (!roomInfos.contains(roomID))
            roomInfos.insert(roomID, roomInfo);
    }

    QVector<int> getAllEdoIDs() const { return allEdoIDs; }
    QVector<int> getEdoIDsbyOwnerID(const QString &ownerID) const
    {
        QVector<int> result;
        if (!edoKeys.contains(ownerID))
            return result;
        for (int e : edoKeys.value(ownerID)) {
            result.append(e);
            if (relationKeys.contains(e)) {
                for (int r : relationKeys.value(e)) {
                    if (!result.contains(r))
                        result.append(r);
                }
            }
        }
        return result;
    }
    QString getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const
    {
        for (auto it = edoKeys.constBegin(); it != edoKeys.constEnd(); ++it) {
            if (it.value().contains(edoID)) {
                QString owner = it.key();
                if (stripPrefix)
                    owner.replace(QStringLiteral("-1_"), QString());
                return owner;
            }
        }
        return QStringLiteral("");
    }
    int getElementIDbyOwnerID(const QString &ownerID) const { return entKeys.value(ownerID, -1); }
    QVector<int> getAttachsByRoomID(int roomID) const { return attachKeys.value(roomID); }
    QMap<int, QVector<int>> getAllRoomAttachsInfos() const { return attachKeys; }
    QMap<int, TarnRoomInfo *> getAllRoomInfos() const { return roomInfos; }
    TarnRoomInfo *getRoomInfoByID(int roomID) const { return roomInfos.value(roomID, nullptr); }

    // The export's bytes, built the documented way.
    QByteArray exportBytes() const
    {
        QJsonArray array;
        for (auto it = edoKeys.constBegin(); it != edoKeys.constEnd(); ++it) {
            for (int e : it.value()) {
                QJsonObject pair;
                pair.insert(QStringLiteral("RevitID"), it.key().toInt());
                pair.insert(QStringLiteral("EDOID"), e);
                array.append(pair);
            }
        }
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }
    // The documented export: QFile in text mode, a QTextStream, the document as a QString.
    void saveToJson(const QString &filePath) const
    {
        QFile file(filePath);
        file.open(QIODevice::WriteOnly | QIODevice::Text);
        QTextStream stream(&file);
        stream << QString::fromUtf8(exportBytes());
        stream.flush();
        file.close();
    }

    QMap<QString, QVector<int>> edoKeys;
    QMap<int, QVector<int>> relationKeys;
    QMap<int, QVector<int>> attachKeys;
    QMap<QString, int> entKeys;
    QMap<int, TarnRoomInfo *> roomInfos;
    QVector<int> allEdoIDs;

private:
    static void appendOnce(QMap<int, QVector<int>> &map, int key, int value)
    {
        const auto it = map.constFind(key);
        if (it == map.constEnd() || !it->contains(value))
            map[key].append(value);
    }
};

#endif
