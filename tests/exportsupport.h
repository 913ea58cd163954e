// SPDX-License-Identifier: MIT
// Helpers shared by the export suites: file contents, and the bytes an export must have.
#ifndef TARN_EXPORTSUPPORT_H
#define TARN_EXPORTSUPPORT_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QStringList>
#include <QTest>
#include <QVector>

namespace ExportSupport {

using Pairs = QVector<QPair<int, int>>;

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The export is a text file: on Windows its lines end in CRLF.
inline QByteArray textFile(QByteArray bytes)
{
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

// What Qt's own indented writer gives for these (EDOID, RevitID) pairs, as a text file.
inline QByteArray qtDocument(const Pairs &pairs)
{
    QJsonArray array;
    for (const auto &p : pairs) {
        QJsonObject o;
        o.insert(QStringLiteral("RevitID"), p.second);
        o.insert(QStringLiteral("EDOID"), p.first);
        array.append(o);
    }
    return textFile(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// Everything in a folder, hidden and system entries included: the check that a failed or a
// finished export left no temporary file behind.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace ExportSupport

Q_DECLARE_METATYPE(ExportSupport::Pairs)

#endif
