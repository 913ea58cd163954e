// SPDX-License-Identifier: MIT
// Reading a host registration script (see tarn-host --help for its format).
#ifndef TARN_REGISTRATIONSCRIPT_H
#define TARN_REGISTRATIONSCRIPT_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class TarnIDManager;

struct Registrations {
    // Every registration of the script, in order, as calls on a registry; each returns the
    // number of room records the registry took (0 or 1).
    QVector<std::function<int(TarnIDManager &)>> calls;
    QStringList owners;        // owners named by edo or element lines, first mention first
    QSet<QString> ownersNamed; // the same owners, for the repeat check
    QVector<int> edoIDs;       // every EDO ID named by edo or relation lines
    int lineCount = 0;
    int pairs = 0, relations = 0, elements = 0, attachments = 0, rooms = 0;
    int roomsStored = 0; // set by applyTo(): the records the registry took

    void applyTo(TarnIDManager &registry);
    QString summary() const;
};

// Text of the script (its file name, a line) as it may be shown in a message: at most 200
// characters, control characters escaped.
QString printable(const QString &text);

// Reads and checks the whole script from its bytes. On the first malformed line (invalid UTF-8
// included) returns nothing and sets *error to a message naming the source and line.
Registrations parseRegistrationScript(const QByteArray &bytes, const QString &source, QString *error);

#endif
