// SPDX-License-Identifier: MIT
// Helpers shared by the test suites.
#ifndef TARN_TESTSUPPORT_H
#define TARN_TESTSUPPORT_H

#include "TarnDataService.h"

#include <QStringList>
#include <QTest>

namespace TestSupport {

// A registry of its own for one test: a copy of the process-wide one, which the suites leave
// empty. Copying is the only way besides getInstance() to obtain a registry.
inline TarnIDManager freshRegistry()
{
    return TarnIDManager(*TarnIDManager::getInstance());
}

// Applies a registration script: steps separated by ';', each one of
//   edo OWNER EDO | ent OWNER ELEMENT | rel EDO RELATED | attach ROOM ID
// where OWNER may be written '' for the empty owner ID.
inline void applyScript(TarnIDManager &registry, const QString &script)
{
    const QStringList steps = script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        const QStringList w = step.trimmed().split(QLatin1Char(' '));
        QVERIFY2(w.size() == 3, qPrintable(step));
        const QString owner = w[1] == QLatin1String("''") ? QString() : w[1];
        if (w[0] == QLatin1String("edo"))
            registry.addEdoKey(owner, w[2].toInt());
        else if (w[0] == QLatin1String("ent"))
            registry.addEntKey(owner, w[2].toInt());
        else if (w[0] == QLatin1String("rel"))
            registry.addRelationKey(w[1].toInt(), w[2].toInt());
        else if (w[0] == QLatin1String("attach"))
            registry.addAttachKey(w[1].toInt(), w[2].toInt());
        else
            QFAIL(qPrintable(QLatin1String("unknown step: ") + step));
    }
}

} // namespace TestSupport

#endif
