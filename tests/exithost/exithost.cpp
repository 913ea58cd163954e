// SPDX-License-Identifier: MIT
// A host program whose registries outlive the library's statics: its global objects are
// constructed before the first getInstance() and so destroyed after everything the library
// made. The last of them to go reports on standard output whether every record was deleted
// exactly once; in the late-call mode another first says what getInstance() answers then. In the
// first-call-fails mode one allocation of the process's first getInstance() fails.
#include "common/failingalloc.h"
#include "recordwatch.h"

#include "TarnDataService.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// The nth allocation of the process's first getInstance() fails. The failure reaches the caller
// and leaves nothing allocated; the next call (the lock let go) makes the registry, which takes the
// records and deletes each once at exit, as ever. Exit 0 when that held, 3 when the call made no
// nth allocation (a sweep over n is done), 4 for a leak, 5 for a wrong answer.
int firstCallFails(long n)
{
    FailingAlloc::failAt(n);
    const long before = FailingAlloc::liveBlocks();
    TarnIDManager *first = nullptr;
    bool threw = false;
    try {
        first = TarnIDManager::getInstance();
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    const bool failed = FailingAlloc::failed();
    FailingAlloc::failAt(0);
    if (threw && FailingAlloc::liveBlocks() != before)
        return 4;
    TarnIDManager *registry = TarnIDManager::getInstance();
    if (!registry || (first && first != registry) || threw == bool(first))
        return 5;
    for (int i = 0; i < kRecords; ++i)
        registry->addRoomInfo(i + 1, records[i]);
    registry->addEdoKey(QStringLiteral("812"), 7);
    if (registry->getEdoRevitIDbyEdoID(7, false) != QLatin1String("812"))
        return 5;
    return failed ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (int i = 0; i < kRecords; ++i)
        records[i] = RecordWatch::watchedRecord(i + 1);
    if (mode == QLatin1String("first-call-fails"))
        return firstCallFails(argc > 2 ? std::atol(argv[2]) : 0);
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
