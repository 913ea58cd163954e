// SPDX-License-Identifier: MIT
// The library really unloads: closing its last user runs the registry's destruction, which
// deletes each accepted record once, and a second load starts from an empty registry. This
// binary does not link the library; it reaches it only through a host module it loads at run
// time (dlopen on ELF, LoadLibrary on Windows), as a host loads a plug-in.
#include "common/testmodule.h"
#include "recordwatch.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

using RecordWatch::deleted;
using RecordWatch::watchedRecord;

namespace {

using AddRooms = void (*)(TarnRoomInfo **, int, int);
using Count = int (*)();

const QString kLibrary = QStringLiteral(TARN_LIBRARY_FILE);

QString hostModule()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TARN_UNLOAD_HOST));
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
    QVERIFY(!TestModule::isLoaded(kLibrary));
    void *host = TestModule::open(hostModule());
    QVERIFY2(host, qPrintable(TestModule::lastError()));
    QVERIFY(TestModule::isLoaded(kLibrary));
    auto addRooms = TestModule::function<AddRooms>(host, "hostAddRooms");
    auto roomCount = TestModule::function<Count>(host, "hostRoomCount");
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

    QVERIFY(TestModule::close(host));
    QVERIFY2(!TestModule::isLoaded(kLibrary), "the library must leave memory with its last user");
    QCOMPARE(deleted(twice), 1);
    QCOMPARE(deleted(single), 1);
    QCOMPARE(deleted(refused), 0);

    host = TestModule::open(hostModule());
    QVERIFY2(host, qPrintable(TestModule::lastError()));
    QCOMPARE(TestModule::function<Count>(host, "hostRoomCount")(), 0);
    QCOMPARE(TestModule::function<Count>(host, "hostEdoCount")(), 0);
    QVERIFY(TestModule::close(host));
    QVERIFY(!TestModule::isLoaded(kLibrary));
}

QTEST_GUILESS_MAIN(TestUnload)
#include "tst_unload.moc"
