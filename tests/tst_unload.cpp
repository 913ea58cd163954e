// SPDX-License-Identifier: MIT
// The library really unloads: closing its last user runs the registry's destruction, which
// deletes each accepted record once, and a second load starts from an empty registry. This
// binary does not link the library; it reaches it only through the dlopen'ed host module.
#include "recordwatch.h"

#include "TarnDataService.h"

#include <QTest>

#include <dlfcn.h>

using RecordWatch::deleted;
using RecordWatch::watchedRecord;

namespace {

using AddRooms = void (*)(TarnRoomInfo **, int, int);
using Count = int (*)();

bool libraryLoaded()
{
    void *handle = dlopen(TARN_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

template<typename Fn>
Fn symbol(void *module, const char *name)
{
    return reinterpret_cast<Fn>(dlsym(module, name));
}

} // namespace

class TestUnload : public QObject
{
    Q_OBJECT
private slots:
    void closingTheLastUserDeletesRecords();
    void cleanupTestCase() { RecordWatch::reset(); }
};

void TestUnload::closingTheLastUserDeletesRecords()
{
    QVERIFY(!libraryLoaded());
    void *host = dlopen(TARN_UNLOAD_HOST, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(host, dlerror());
    QVERIFY(libraryLoaded());
    auto addRooms = symbol<AddRooms>(host, "hostAddRooms");
    auto roomCount = symbol<Count>(host, "hostRoomCount");
    QVERIFY(addRooms && roomCount);

    TarnRoomInfo *twice = watchedRecord(1);
    TarnRoomInfo *single = watchedRecord(4);
    TarnRoomInfo *refused = watchedRecord(1);
    TarnRoomInfo *first[] = {twice, twice, nullptr, single};
    addRooms(first, 4, 1);
    TarnRoomInfo *second[] = {refused};
    addRooms(second, 1, 1);
    QCOMPARE(roomCount(), 4);
    QCOMPARE(deleted(twice), 0);
    QCOMPARE(deleted(single), 0);

    QCOMPARE(dlclose(host), 0);
    QVERIFY2(!libraryLoaded(), "the library must leave memory with its last user");
    QCOMPARE(deleted(twice), 1);
    QCOMPARE(deleted(single), 1);
    QCOMPARE(deleted(refused), 0);

    host = dlopen(TARN_UNLOAD_HOST, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(host, dlerror());
    QCOMPARE(symbol<Count>(host, "hostRoomCount")(), 0);
    QCOMPARE(symbol<Count>(host, "hostEdoCount")(), 0);
    QCOMPARE(dlclose(host), 0);
    QVERIFY(!libraryLoaded());
}

QTEST_GUILESS_MAIN(TestUnload)
#include "tst_unload.moc"
