// SPDX-License-Identifier: MIT
// Reading and checking a registration script, and applying it to a registry.
#include "registrationscript.h"

#include "TarnDataService.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

struct Form {
    const char *keyword;
    int minFields; // words after the keyword
    bool restIsText;
    const char *expected;
};

const Form kForms[] = {
    {"edo", 2, false, "edo OWNER EDO_ID"},
    {"relation", 2, false, "relation EDO_ID RELATED_EDO_ID"},
    {"element", 2, false, "element OWNER ELEMENT_ID"},
    {"attach", 2, false, "attach ROOM_ID ITEM_ID"},
    {"room", 3, true, "room ROOM_ID LEVEL_ID NAME"},
};

} // namespace

void Registrations::applyTo(TarnIDManager &registry) const
{
    for (const auto &call : calls)
        call(registry);
}

QString Registrations::summary() const
{
    return QStringLiteral("%1 owner-EDO pairs, %2 relations, %3 element IDs, %4 room records, %5 attachments")
        .arg(pairs)
        .arg(relations)
        .arg(elements)
        .arg(rooms)
        .arg(attachments);
}

Registrations readRegistrationScript(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot read the registration script: %2").arg(path, file.errorString());
        return {};
    }
    QTextStream in(&file);
    Registrations r;
    const QRegularExpression space(QStringLiteral("\\s+"));
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        ++lineNumber;
        QString line = raw;
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        auto fail = [&](const QString &what) {
            *error =
                QStringLiteral("%1:%2: %3 (the line reads \"%4\")").arg(path).arg(lineNumber).arg(what, raw.trimmed());
            return Registrations();
        };

        const QStringList words = line.split(space);
        const Form *form = nullptr;
        for (const Form &f : kForms) {
            if (words.first() == QLatin1String(f.keyword))
                form = &f;
        }
        if (!form)
            return fail(
                QStringLiteral("unknown registration \"%1\"; expected one of edo, relation, element, attach, room")
                    .arg(words.first()));
        const int fields = int(words.size()) - 1;
        if (fields < form->minFields || (!form->restIsText && fields > form->minFields))
            return fail(QStringLiteral("expected \"%1\"").arg(QLatin1String(form->expected)));

        // The integer fields: both words after the keyword, except an owner.
        const bool ownerFirst = words[0] == QLatin1String("edo") || words[0] == QLatin1String("element");
        int a = 0, b = 0;
        if ((!ownerFirst && !toInt(words[1], &a)) || !toInt(words[2], &b))
            return fail(QStringLiteral("expected \"%1\" with integer IDs").arg(QLatin1String(form->expected)));

        const QString owner = words[1];
        if (words[0] == QLatin1String("edo")) {
            r.calls.append([owner, b](TarnIDManager &m) { m.addEdoKey(owner, b); });
            if (!r.owners.contains(owner))
                r.owners << owner;
            r.edoIDs << b;
            ++r.pairs;
        } else if (words[0] == QLatin1String("element")) {
            r.calls.append([owner, b](TarnIDManager &m) { m.addEntKey(owner, b); });
            if (!r.owners.contains(owner))
                r.owners << owner;
            ++r.elements;
        } else if (words[0] == QLatin1String("relation")) {
            r.calls.append([a, b](TarnIDManager &m) { m.addRelationKey(a, b); });
            r.edoIDs << a << b;
            ++r.relations;
        } else if (words[0] == QLatin1String("attach")) {
            r.calls.append([a, b](TarnIDManager &m) { m.addAttachKey(a, b); });
            ++r.attachments;
        } else {
            const QString name = words.mid(3).join(QLatin1Char(' '));
            r.calls.append([a, b, name](TarnIDManager &m) {
                auto *info = new TarnRoomInfo{a, b, name};
                m.addRoomInfo(a, info);
                if (m.getRoomInfoByID(a) != info)
                    delete info; // the room already had a record: this one stays ours
            });
            ++r.rooms;
        }
    }
    if (in.status() != QTextStream::Ok) {
        *error = QStringLiteral("%1: read error").arg(path);
        return {};
    }
    r.lineCount = lineNumber;
    return r;
}
