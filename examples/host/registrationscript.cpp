// SPDX-License-Identifier: MIT
// Reading and checking a registration script, and applying it to a registry.
#include "registrationscript.h"

#include "TarnDataService.h"

#include <QSet>

namespace {

constexpr int kShownCharacters = 200;

bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

struct Form {
    const char *keyword;
    int fields; // words after the keyword; for a room, those before its name
    const char *expected;
};

const Form kForms[] = {
    {"edo", 2, "edo OWNER EDO_ID"},
    {"relation", 2, "relation EDO_ID RELATED_EDO_ID"},
    {"element", 2, "element OWNER ELEMENT_ID"},
    {"attach", 2, "attach ROOM_ID ITEM_ID"},
    {"room", 2, "room ROOM_ID LEVEL_ID NAME"},
};

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Splits off the next word of line from position *at; empty at the end.
QString nextWord(const QString &line, int *at)
{
    int i = *at;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    const int start = i;
    while (i < line.size() && !isSpace(line[i]))
        ++i;
    *at = i;
    return line.mid(start, i - start);
}

// Whether bytes are valid UTF-8: decoding replaces anything invalid, which then does not
// encode back to the same bytes.
bool validUtf8(const QByteArray &bytes, QString *text)
{
    *text = QString::fromUtf8(bytes);
    return text->toUtf8() == bytes;
}

} // namespace

QString printable(const QString &text)
{
    QString shown;
    int count = 0;
    for (const QChar c : text) {
        if (count == kShownCharacters) {
            shown += QStringLiteral("...");
            break;
        }
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += c;
        ++count;
    }
    return shown;
}

void Registrations::applyTo(TarnIDManager &registry)
{
    roomsStored = 0;
    for (const auto &call : std::as_const(calls))
        roomsStored += call(registry);
}

QString Registrations::summary() const
{
    QString rooms = QStringLiteral("%1 room records").arg(roomsStored);
    if (this->rooms > roomsStored)
        rooms += QStringLiteral(" (%1 refused: the room had one already)").arg(this->rooms - roomsStored);
    return QStringLiteral("%1 owner-EDO pairs, %2 relations, %3 element IDs, %4, %5 attachments")
        .arg(pairs)
        .arg(relations)
        .arg(elements)
        .arg(rooms)
        .arg(attachments);
}

Registrations parseRegistrationScript(const QByteArray &bytes, const QString &source, QString *error)
{
    Registrations r;
    QSet<QString> ownersSeen;
    int lineNumber = 0;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray rawBytes = bytes.mid(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (rawBytes.endsWith('\r'))
            rawBytes.chop(1);

        QString raw;
        auto fail = [&](const QString &what) {
            *error = QStringLiteral("%1:%2: %3").arg(printable(source)).arg(lineNumber).arg(what);
            if (!raw.isEmpty())
                *error += QStringLiteral(" (the line reads \"%1\")").arg(printable(raw.trimmed()));
            return Registrations();
        };
        if (!validUtf8(rawBytes, &raw)) {
            raw.clear();
            return fail(QStringLiteral("the line is not valid UTF-8"));
        }
        QString line = raw;
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        int at = 0;
        const QString keyword = nextWord(line, &at);
        if (keyword.isEmpty())
            continue;

        const Form *form = nullptr;
        for (const Form &f : kForms) {
            if (keyword == QLatin1String(f.keyword))
                form = &f;
        }
        if (!form)
            return fail(
                QStringLiteral("unknown registration \"%1\"; expected one of edo, relation, element, attach, room")
                    .arg(printable(keyword)));
        const QString first = nextWord(line, &at);
        const QString second = nextWord(line, &at);
        const bool isRoom = keyword == QLatin1String("room");
        // A room's name is the rest of the line, as written; other lines end after two fields.
        const QString rest = line.mid(at).trimmed();
        if (second.isEmpty() || (isRoom ? rest.isEmpty() : !rest.isEmpty()))
            return fail(QStringLiteral("expected \"%1\"").arg(QLatin1String(form->expected)));

        // The integer fields: both words after the keyword, except an owner.
        const bool ownerFirst = keyword == QLatin1String("edo") || keyword == QLatin1String("element");
        int a = 0, b = 0;
        if ((!ownerFirst && !toInt(first, &a)) || !toInt(second, &b))
            return fail(QStringLiteral("expected \"%1\" with integer IDs").arg(QLatin1String(form->expected)));

        const QString owner = first;
        if (keyword == QLatin1String("edo")) {
            r.calls.append([owner, b](TarnIDManager &m) {
                m.addEdoKey(owner, b);
                return 0;
            });
            if (!ownersSeen.contains(owner)) {
                ownersSeen.insert(owner);
                r.owners << owner;
            }
            r.edoIDs << b;
            ++r.pairs;
        } else if (keyword == QLatin1String("element")) {
            r.calls.append([owner, b](TarnIDManager &m) {
                m.addEntKey(owner, b);
                return 0;
            });
            if (!ownersSeen.contains(owner)) {
                ownersSeen.insert(owner);
                r.owners << owner;
            }
            ++r.elements;
        } else if (keyword == QLatin1String("relation")) {
            r.calls.append([a, b](TarnIDManager &m) {
                m.addRelationKey(a, b);
                return 0;
            });
            r.edoIDs << a << b;
            ++r.relations;
        } else if (keyword == QLatin1String("attach")) {
            r.calls.append([a, b](TarnIDManager &m) {
                m.addAttachKey(a, b);
                return 0;
            });
            ++r.attachments;
        } else {
            r.calls.append([a, b, rest](TarnIDManager &m) {
                auto *info = new TarnRoomInfo{a, b, rest};
                m.addRoomInfo(a, info);
                if (m.getRoomInfoByID(a) == info)
                    return 1;
                delete info; // the room already had a record: this one stays ours
                return 0;
            });
            ++r.rooms;
        }
    }
    r.lineCount = lineNumber;
    return r;
}
