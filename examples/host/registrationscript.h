// SPDX-License-Identifier: MIT
// Reading a host registration script (see tarn-host --help for its format).
#ifndef TARN_REGISTRATIONSCRIPT_H
#define TARN_REGISTRATIONSCRIPT_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class TarnIDManager;

struct Registrations {
    // Every registration of the script, in order, as calls on a registry.
    QVector<std::function<void(TarnIDManager &)>> calls;
    QStringList owners;  // owners named by edo or element lines, first mention first
    QVector<int> edoIDs; // every EDO ID named by edo or relation lines
    int lineCount = 0;
    int pairs = 0, relations = 0, elements = 0, attachments = 0, rooms = 0;

    void applyTo(TarnIDManager &registry) const;
    QString summary() const;
};

// Reads and checks the whole script. On the first malformed line, or when the file cannot be
// read, returns nothing and sets *error to a message naming the file and line.
Registrations readRegistrationScript(const QString &path, QString *error);

#endif
