// SPDX-License-Identifier: MIT
// tarn-host: a small host program that drives the registry from a registration script, prints
// what the registry then answers, and writes the owner-EDO export.
#include "hostplatform.h"
#include "registrationscript.h"

#include "TarnDataService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// main() puts the shown form of the default export path in place of the %1 through QString::arg(),
// so a further percent sign followed by a digit in this text would be taken as another
// placeholder.
const char kUsage[] = R"(Registers everything SCRIPT lists with the process-wide TarnDataService registry, prints what
the registry then answers, and writes the owner-EDO pairs as JSON to EXPORT (default:
%1).

SCRIPT is plain text, one registration a line; '#' starts a comment, blank lines are ignored:
  edo OWNER EDO            owner element OWNER (its Revit ID) has EDO ID EDO
  relation EDO RELATED     asking for EDO's owner's EDO IDs also brings RELATED
  element OWNER ELEMENT    OWNER's element ID
  attach ROOM ITEM         item ITEM is attached to room ROOM
  room ROOM LEVEL NAME...  the record of room ROOM: its level and name (the rest of the line)
IDs are integers; OWNER is any text without spaces; the script is UTF-8. A malformed line is
reported with its file and line number, and nothing is registered or written. SCRIPT may be -
(standard input), a FIFO or a process substitution. The export is written before the report,
and never onto the script itself.

Exit status: 0 on success, 1 when the export or the report could not be written, 2 on a bad
script or usage.)";

// Keeps the order and the repeats of the IDs: 7, 3, 7 gives "7, 3, 7". An empty list gives
// "(none)", so a report line never ends in nothing.
QString joined(const QVector<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral(", "));
}

// Escapes nothing itself, so callers pass text through printable() first. The quotes count towards
// a field width set by the caller.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Only reads the registry, and expects script.applyTo() to have run on it. The script supplies the
// owners and EDO IDs to ask about, the registry the answers and the rooms. A field width stays set
// on the stream until changed, so each padded column is followed by a reset to 0; without it the
// next literal would be padded too. Longer text is not cut, it pushes the rest of its line to the
// right.
void report(QTextStream &out, const TarnIDManager &registry, const Registrations &script)
{
    out << "Owners, their element IDs and EDO IDs (related IDs included):\n";
    for (const QString &owner : script.owners) {
        // A result of -1 is shown as "-", which covers owners that only edo lines name.
        const int element = registry.getElementIDbyOwnerID(owner);
        out << "  " << qSetFieldWidth(10) << Qt::left << printable(owner) << qSetFieldWidth(0) << " element "
            << qSetFieldWidth(6) << (element == -1 ? QStringLiteral("-") : QString::number(element))
            << qSetFieldWidth(0) << " EDO " << joined(registry.getEdoIDsbyOwnerID(owner)) << '\n';
    }

    out << "\nOwner of each EDO ID (as registered, and with its \"-1_\" occurrences removed):\n";
    // A sorted copy, since the script's list is in line order with repeats: "edo A 7" then
    // "relation 7 3" give 7, 7, 3, which become 3, 7.
    QVector<int> edoIDs = script.edoIDs;
    std::sort(edoIDs.begin(), edoIDs.end());
    edoIDs.erase(std::unique(edoIDs.begin(), edoIDs.end()), edoIDs.end());
    QVector<int> unowned;
    for (int edo : std::as_const(edoIDs)) {
        // The parser takes no empty owner, so an empty answer can stand for "no owner"; such IDs
        // are gathered for the one line after the loop.
        const QString owner = registry.getEdoRevitIDbyEdoID(edo, false);
        if (owner.isEmpty()) {
            unowned << edo;
            continue;
        }
        out << "  EDO " << qSetFieldWidth(6) << Qt::left << edo << qSetFieldWidth(0) << " -> " << qSetFieldWidth(12)
            << quoted(printable(owner)) << qSetFieldWidth(0) << " stripped "
            << quoted(printable(registry.getEdoRevitIDbyEdoID(edo, true))) << '\n';
    }
    out << "  EDO IDs that only a relation names have no owner (the empty string): " << joined(unowned) << '\n';

    out << "\nRooms:\n";
    const QMap<int, TarnRoomInfo *> rooms = registry.getAllRoomInfos();
    const QMap<int, QVector<int>> attachments = registry.getAllRoomAttachsInfos();
    // A room may have a record, attachments or both, so the keys of both maps are joined. Room 5
    // with both comes up twice, and std::unique drops only neighbours, hence the sort first.
    QList<int> roomIDs = rooms.keys() + attachments.keys();
    std::sort(roomIDs.begin(), roomIDs.end());
    roomIDs.erase(std::unique(roomIDs.begin(), roomIDs.end()), roomIDs.end());
    for (int room : std::as_const(roomIDs)) {
        // Null for a room that only attach lines name.
        const TarnRoomInfo *info = registry.getRoomInfoByID(room);
        out << "  room " << qSetFieldWidth(5) << Qt::left << room << qSetFieldWidth(0);
        if (info)
            out << " level " << info->levelID << "  " << qSetFieldWidth(18) << quoted(printable(info->name))
                << qSetFieldWidth(0);
        else
            out << " (no record)" << QString(17, QLatin1Char(' '));
        // For a two-digit level and a quoted name of up to 18 characters, both branches have
        // written 29 characters (7 + 2 + 2 + 18, and 12 + 17), so this column lines up.
        out << " attached: " << joined(registry.getAttachsByRoomID(room)) << '\n';
    }
    out << "\nEvery EDO ID registered, in call order: " << joined(registry.getAllEdoIDs()) << '\n';
}

// The whole script: from standard input for "-", else from the file as named.
bool readScript(const QString &name, QByteArray *bytes, QString *error)
{
    if (name != QLatin1String("-"))
        return HostPlatform::readFile(name, bytes, error);
    // Opened on the existing stdin handle, which QFile leaves open when it is destroyed.
    QFile file;
    if (!file.open(stdin, QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so without this check a script cut short
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Writes the message as given; text from outside goes through printable() at the call.
void complain(const QString &message)
{
    HostPlatform::write(HostPlatform::Stream::Error, QStringLiteral("tarn-host: ") + message + QLatin1Char('\n'));
}

} // namespace

// Every return of 2 comes before the registry is touched or the export written. After that point a
// failure gives 1, and both the export and the report are still attempted.
int main(int argc, char **argv)
{
#ifdef SIGPIPE
    // A report piped into `head` must end in a write error, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    HostPlatform::setCommandLine(argc, argv);
    // QStringLiteral needs the macro to expand to a string literal, not to an expression.
    const QString defaultExport = QStringLiteral(TARN_HOST_DEFAULT_EXPORT);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kUsage).arg(HostPlatform::shownPath(defaultExport)));
    // An ordinary option, so that main() writes the help itself and can return 1 when that write
    // fails.
    const QCommandLineOption help(
        QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addPositionalArgument(
        QStringLiteral("SCRIPT"), QStringLiteral("The registration script; - for standard input."));
    parser.addPositionalArgument(
        QStringLiteral("EXPORT"), QStringLiteral("Where the export goes."), QStringLiteral("[EXPORT]"));
    // parse() hands errors back, where process() would print them and exit by itself.
    if (!parser.parse(app.arguments())) {
        complain(parser.errorText() + QStringLiteral(" (see --help)"));
        return 2;
    }
    // Tested before the arguments are counted, so --help works without a SCRIPT.
    if (parser.isSet(help))
        return HostPlatform::write(HostPlatform::Stream::Output, parser.helpText()) ? 0 : 1;
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.size() > 2) {
        complain(QStringLiteral("expected a registration script and an optional export path (see --help)"));
        return 2;
    }
    const QString scriptPath = args.at(0);
    // For messages only; reading still goes by scriptPath, where "-" has its meaning.
    const QString scriptName = scriptPath == QLatin1String("-") ? QStringLiteral("<stdin>") : scriptPath;
    const QString exportPath = args.size() > 1 ? args.at(1) : defaultExport;
    if (!HostPlatform::nameIsExact(exportPath)) {
        complain(QStringLiteral("the export path ") + printable(exportPath)
            + QStringLiteral(" is not valid in the file system's encoding; nothing was written"));
        return 2;
    }
    // Must precede the export, which would otherwise replace the script. Standard input has no
    // path to compare.
    if (scriptPath != QLatin1String("-") && HostPlatform::sameFile(scriptPath, exportPath)) {
        complain(QStringLiteral("the export path ") + printable(exportPath)
            + QStringLiteral(" is the registration script itself; nothing was written"));
        return 2;
    }

    // The whole script is read and checked before anything is registered.
    QByteArray bytes;
    QString error;
    if (!readScript(scriptPath, &bytes, &error)) {
        complain(printable(scriptName) + QStringLiteral(": cannot read the registration script: ") + error);
        return 2;
    }
    Registrations script = parseRegistrationScript(bytes, scriptName, &error);
    // An empty script also yields empty Registrations, so only the error text tells failure from
    // success. The parser leaves it alone on success, so it must still be empty when passed in.
    if (!error.isEmpty()) {
        complain(error);
        return 2;
    }

    TarnIDManager *registry = TarnIDManager::getInstance();
    // Sets roomsStored, which summary() needs: two room lines for one new room count as 2 rooms, 1
    // stored, and are reported as 1 refused.
    script.applyTo(*registry);
    // The export first: a report that cannot be written must not cost the export.
    HostPlatform::clearError();
    const bool exported = registry->saveToJson(exportPath);
    // Kept at once, because writing the report below may change the last error.
    const int exportError = HostPlatform::lastError();

    // The report is built in memory and goes out in a single write, so one result tells whether it
    // succeeded.
    QString text;
    QTextStream out(&text);
    out << "Read " << script.lineCount << " lines of " << printable(scriptName) << ": " << script.summary() << "\n\n";
    report(out, *registry, script);
    out << '\n';
    if (exported)
        out << "Wrote the owner-EDO export to " << printable(HostPlatform::shownPath(exportPath)) << '\n';
    out.flush();
    int status = 0;
    // No return on failure here, so that a failed export is still reported below.
    if (!HostPlatform::write(HostPlatform::Stream::Output, text)) {
        complain(QStringLiteral("could not write the report to standard output: ")
            + HostPlatform::errorText(HostPlatform::lastError()));
        status = 1;
    }
    if (!exported) {
        // An error code of 0 means the failed export left no system error to describe.
        complain(QStringLiteral("could not write the export to ") + printable(exportPath) + QStringLiteral(": ")
            + (exportError ? HostPlatform::errorText(exportError) : QStringLiteral("unknown error"))
            + QStringLiteral("; any earlier file there is unchanged"));
        status = 1;
    }
    return status;
}
