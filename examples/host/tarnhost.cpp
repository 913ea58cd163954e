// SPDX-License-Identifier: MIT
// tarn-host: a small host program that drives the registry from a registration script, prints
// what the registry then answers, and writes the owner-EDO export.
#include "registrationscript.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

namespace {

const char kUsage[] = R"(Usage: tarn-host SCRIPT [EXPORT]

Registers everything SCRIPT lists with the process-wide TarnDataService registry, prints what
the registry then answers, and writes the owner-EDO pairs as JSON to EXPORT (default:
%1).

SCRIPT is plain text, one registration a line; '#' starts a comment, blank lines are ignored:
  edo OWNER EDO            owner element OWNER (its Revit ID) has EDO ID EDO
  relation EDO RELATED     asking for EDO's owner's EDO IDs also brings RELATED
  element OWNER ELEMENT    OWNER's element ID
  attach ROOM ITEM         item ITEM is attached to room ROOM
  room ROOM LEVEL NAME...  the record of room ROOM: its level and name (the rest of the line)
IDs are integers; OWNER is any text without spaces. A malformed line is reported with its file
and line number, and nothing is registered or written.

Exit status: 0 on success, 1 when the export could not be written, 2 on a bad script or usage.
)";

QString joined(const QVector<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral(", "));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

void report(QTextStream &out, const TarnIDManager &registry, const Registrations &script)
{
    out << "Owners, their element IDs and EDO IDs (related IDs included):\n";
    for (const QString &owner : script.owners) {
        const int element = registry.getElementIDbyOwnerID(owner);
        out << "  " << qSetFieldWidth(10) << Qt::left << owner << qSetFieldWidth(0) << " element " << qSetFieldWidth(6)
            << (element == -1 ? QStringLiteral("-") : QString::number(element)) << qSetFieldWidth(0) << " EDO "
            << joined(registry.getEdoIDsbyOwnerID(owner)) << '\n';
    }

    out << "\nOwner of each EDO ID (as registered, and with every \"-1_\" removed):\n";
    QVector<int> edoIDs = script.edoIDs;
    std::sort(edoIDs.begin(), edoIDs.end());
    edoIDs.erase(std::unique(edoIDs.begin(), edoIDs.end()), edoIDs.end());
    QVector<int> unowned;
    for (int edo : std::as_const(edoIDs)) {
        const QString owner = registry.getEdoRevitIDbyEdoID(edo, false);
        if (owner.isEmpty()) {
            unowned << edo;
            continue;
        }
        out << "  EDO " << qSetFieldWidth(6) << Qt::left << edo << qSetFieldWidth(0) << " -> " << qSetFieldWidth(12)
            << quoted(owner) << qSetFieldWidth(0) << " stripped " << quoted(registry.getEdoRevitIDbyEdoID(edo, true))
            << '\n';
    }
    out << "  EDO IDs that only a relation names have no owner (the empty string): " << joined(unowned) << '\n';

    out << "\nRooms:\n";
    const QMap<int, TarnRoomInfo *> rooms = registry.getAllRoomInfos();
    const QMap<int, QVector<int>> attachments = registry.getAllRoomAttachsInfos();
    QList<int> roomIDs = rooms.keys() + attachments.keys();
    std::sort(roomIDs.begin(), roomIDs.end());
    roomIDs.erase(std::unique(roomIDs.begin(), roomIDs.end()), roomIDs.end());
    for (int room : std::as_const(roomIDs)) {
        const TarnRoomInfo *info = registry.getRoomInfoByID(room);
        out << "  room " << qSetFieldWidth(5) << Qt::left << room << qSetFieldWidth(0);
        if (info)
            out << " level " << info->levelID << "  " << qSetFieldWidth(18) << quoted(info->name) << qSetFieldWidth(0);
        else
            out << " (no record)" << QString(17, QLatin1Char(' '));
        out << " attached: " << joined(registry.getAttachsByRoomID(room)) << '\n';
    }
    out << "\nEvery EDO ID registered, in call order: " << joined(registry.getAllEdoIDs()) << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString defaultExport = QStringLiteral(TARN_HOST_DEFAULT_EXPORT);

    QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << QString::fromUtf8(kUsage).arg(defaultExport);
        return 0;
    }
    if (args.isEmpty() || args.size() > 2) {
        err << "tarn-host: expected a registration script and an optional export path (see --help)\n";
        return 2;
    }
    const QString scriptPath = args.at(0);
    const QString exportPath = args.size() > 1 ? args.at(1) : defaultExport;

    // The whole script is read and checked before anything is registered.
    QString error;
    const Registrations script = readRegistrationScript(scriptPath, &error);
    if (!error.isEmpty()) {
        err << "tarn-host: " << error << '\n';
        return 2;
    }

    TarnIDManager *registry = TarnIDManager::getInstance();
    script.applyTo(*registry);
    out << "Read " << script.lineCount << " lines of " << scriptPath << ": " << script.summary() << "\n\n";
    report(out, *registry, script);

    out << '\n';
    if (!registry->saveToJson(exportPath)) {
        out.flush();
        err << "tarn-host: could not write the export to " << exportPath << "; nothing was written\n";
        return 1;
    }
    out << "Wrote the owner-EDO export to " << QFileInfo(exportPath).absoluteFilePath() << '\n';
    return 0;
}
