// SPDX-License-Identifier: MIT
// A host program whose registries outlive the library's statics: its global objects are
// constructed before the first getInstance() and so destroyed after everything the library
// made. The last of them to go reports on standard output whether every record was deleted
// exactly once; in the late-call mode another first says what getInstance() answers then.
#include "recordwatch.h"

#include "TarnDataService.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kRecords = 3;
TarnRoomInfo *records[kRecords];

// Constructed first, destroyed last: by then every registry is gone.
struct Report {
    ~Report()
    {
        bool once = true;
        for (TarnRoomInfo *record : records)
            once = once && RecordWatch::deleted(record) == 1;
        const char *text = once ? "records deleted once each\n" : "records not deleted exactly once\n";
        (void)!write(STDOUT_FILENO, text, std::strlen(text));
    }
} report;

// Destroyed after the library's own statics too, in the late-call mode: what getInstance()
// answers then.
// A copy used then too: its reverse lookup must not reach for the process-wide registry's indexes.
bool callLate = false;
struct LateCaller {
    std::optional<TarnIDManager> copy;
    ~LateCaller()
    {
        if (!callLate)
            return;
        const char *text = TarnIDManager::getInstance() ? "getInstance at exit: the destroyed registry\n"
                                                        : "getInstance at exit: null\n";
        (void)!write(STDOUT_FILENO, text, std::strlen(text));
        const QByteArray owner = copy->getEdoRevitIDbyEdoID(7, false).toUtf8() + "\n";
        (void)!write(STDOUT_FILENO, owner.constData(), std::size_t(owner.size()));
    }
} lateCaller;

std::unique_ptr<TarnIDManager> hostPointer;
std::optional<TarnIDManager> hostOptional;

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (int i = 0; i < kRecords; ++i)
        records[i] = RecordWatch::watchedRecord(i + 1);
    TarnIDManager *processWide = TarnIDManager::getInstance();
    TarnIDManager *registry = nullptr;
    if (mode == QLatin1String("global-pointer")) {
        hostPointer = std::make_unique<TarnIDManager>(*processWide);
        registry = hostPointer.get();
    } else if (mode == QLatin1String("global-optional")) {
        hostOptional.emplace(*processWide);
        registry = &*hostOptional;
    } else if (mode == QLatin1String("late-call")) {
        callLate = true;
        lateCaller.copy.emplace(*processWide);
        lateCaller.copy->addEdoKey(QStringLiteral("812"), 7);
        hostPointer = std::make_unique<TarnIDManager>(*processWide);
        registry = hostPointer.get();
    } else if (mode == QLatin1String("shared-records")) {
        // The process-wide registry holds them all; the host's copy shares them and goes last.
        for (int i = 0; i < kRecords; ++i)
            processWide->addRoomInfo(i + 1, records[i]);
        hostPointer = std::make_unique<TarnIDManager>(*processWide);
        hostPointer->addEdoKey(QStringLiteral("812"), 7);
        return 0;
    } else {
        return 2;
    }
    registry->addEdoKey(QStringLiteral("812"), 7);
    for (int i = 0; i < kRecords; ++i)
        registry->addRoomInfo(i + 1, records[i]);
    return 0;
}
