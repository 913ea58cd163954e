// SPDX-License-Identifier: MIT
// The README's host program: registers an owner's EDO IDs, a relation and a room record with
// the process-wide registry, looks them up both ways and writes the owner-EDO export.
#include <TarnDataService.h>

#include <QString>
#include <QVector>

#include <cstdio>

int main(int argc, char **argv)
{
    const QString exportPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("owner-edo.json");

    TarnIDManager *ids = TarnIDManager::getInstance(); // owned by the library: never delete it
    ids->addEdoKey(QStringLiteral("812"), 7);
    ids->addEdoKey(QStringLiteral("812"), 9);
    ids->addRelationKey(7, 15);                                              // asking for 7 brings 15
    ids->addRoomInfo(101, new TarnRoomInfo{101, 1, QStringLiteral("Hall")}); // the registry owns it now

    QString edo;
    for (int id : ids->getEdoIDsbyOwnerID(QStringLiteral("812")))
        edo += QString::number(id) + QLatin1Char(' ');
    std::printf("EDO IDs of 812: %s\n", qPrintable(edo.trimmed()));                       // 7 15 9
    std::printf("owner of EDO 9: %s\n", qPrintable(ids->getEdoRevitIDbyEdoID(9, false))); // 812
    std::printf("room 101: %s\n", qPrintable(ids->getRoomInfoByID(101)->name));           // Hall

    if (!ids->saveToJson(exportPath)) {
        std::fprintf(stderr, "export to %s failed; any earlier file is untouched\n", qPrintable(exportPath));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(exportPath));
    return 0;
}
