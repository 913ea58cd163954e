// SPDX-License-Identifier: MIT
// Reading and checking a registration script, and applying it to a registry.
#include "registrationscript.h"

#include "TarnDataService.h"

#include <QRegularExpression>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

#include <algorithm>
#include <iterator>

namespace {

constexpr int kShownCharacters = 200;

bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

void noteOwner(Registrations &r, const QString &owner)
{
    if (!r.ownersNamed.contains(owner)) {
        r.ownersNamed.insert(owner);
        r.owners << owner;
    }
}

// The forms of a line: the keyword, then two fields (the first an owner or an integer ID, the
// second an integer ID), then for a room its name, the rest of the line. Each form adds its
// call to the registrations.
struct Form {
    const char *keyword;
    const char *expected;
    bool ownerFirst;
    bool named;
    void (*add)(Registrations &r, const QString &owner, int a, int b, const QString &name);
};

const Form kForms[] = {
    {"edo", "edo OWNER EDO_ID", true, false,
        [](Registrations &r, const QString &owner, int, int edo, const QString &) {
            r.calls.append([owner, edo](TarnIDManager &m) {
                m.addEdoKey(owner, edo);
                return 0;
            });
            noteOwner(r, owner);
            r.edoIDs << edo;
            ++r.pairs;
        }},
    {"relation", "relation EDO_ID RELATED_EDO_ID", false, false,
        [](Registrations &r, const QString &, int edo, int related, const QString &) {
            r.calls.append([edo, related](TarnIDManager &m) {
                m.addRelationKey(edo, related);
                return 0;
            });
            r.edoIDs << edo << related;
            ++r.relations;
        }},
    {"element", "element OWNER ELEMENT_ID", true, false,
        [](Registrations &r, const QString &owner, int, int element, const QString &) {
            r.calls.append([owner, element](TarnIDManager &m) {
                m.addEntKey(owner, element);
                return 0;
            });
            noteOwner(r, owner);
            ++r.elements;
        }},
    {"attach", "attach ROOM_ID ITEM_ID", false, false,
        [](Registrations &r, const QString &, int room, int item, const QString &) {
            r.calls.append([room, item](TarnIDManager &m) {
                m.addAttachKey(room, item);
                return 0;
            });
            ++r.attachments;
        }},
    {"room", "room ROOM_ID LEVEL_ID NAME", false, true,
        [](Registrations &r, const QString &, int room, int level, const QString &name) {
            r.calls.append([room, level, name](TarnIDManager &m) {
                auto *info = new TarnRoomInfo{room, level, name};
                m.addRoomInfo(room, info);
                if (m.getRoomInfoByID(room) == info)
                    return 1;
                delete info; // the room already had a record: this one stays ours
                return 0;
            });
            ++r.rooms;
        }},
};

// A line's words, split at spaces and tabs: the keyword, the two fields, and what follows them.
const QRegularExpression kLine(QStringLiteral("^[ \\t]*([^ \\t]+)(?:[ \\t]+([^ \\t]+))?(?:[ \\t]+([^ \\t]+))?(.*)$"),
    QRegularExpression::DotMatchesEverythingOption);

// The line decoded from UTF-8; false when the bytes are not valid UTF-8. A byte-order mark
// that starts the line (Notepad starts its files with one) is dropped, as Qt's decoders do.
bool decodeUtf8(const QByteArray &bytes, QString *text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(bytes);
    return !decoder.hasError();
#else
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
#endif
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
    QList<QByteArray> lines = bytes.split('\n');
    // The line end of the last line ends no further line.
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        lines.removeLast();
    int lineNumber = 0;
    for (QByteArray &rawBytes : lines) {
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
        if (!decodeUtf8(rawBytes, &raw)) {
            raw.clear();
            return fail(QStringLiteral("the line is not valid UTF-8"));
        }
        const QRegularExpressionMatch words = kLine.match(raw.left(raw.indexOf(QLatin1Char('#'))));
        if (!words.hasMatch())
            continue; // blank, or a comment
        const QString keyword = words.captured(1);
        const auto form = std::find_if(
            std::begin(kForms), std::end(kForms), [&](const Form &f) { return keyword == QLatin1String(f.keyword); });
        if (form == std::end(kForms))
            return fail(
                QStringLiteral("unknown registration \"%1\"; expected one of edo, relation, element, attach, room")
                    .arg(printable(keyword)));
        const QString first = words.captured(2), second = words.captured(3);
        // A room's name is the rest of the line, as written; other lines end after two fields.
        const QString rest = words.captured(4).trimmed();
        if (second.isEmpty() || (form->named ? rest.isEmpty() : !rest.isEmpty()))
            return fail(QStringLiteral("expected \"%1\"").arg(QLatin1String(form->expected)));
        int a = 0, b = 0;
        if ((!form->ownerFirst && !toInt(first, &a)) || !toInt(second, &b))
            return fail(QStringLiteral("expected \"%1\" with integer IDs").arg(QLatin1String(form->expected)));
        form->add(r, first, a, b, rest);
    }
    r.lineCount = lineNumber;
    return r;
}
