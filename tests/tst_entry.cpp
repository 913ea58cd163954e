// SPDX-License-Identifier: MIT
// The library entry point and the platform layer that stands in for the Windows loader. This
// binary links the library's objects, so that the layer's record of what the entry asked for
// is visible; its load ran the entry point just as loading the library does.
#include "module/libraryentry_p.h"
#include "module/platformlayer_p.h"
#include "registry/registrystate_test_p.h"

#include <QTest>

using TarnPrivate::EntryReason;
Q_DECLARE_METATYPE(TarnPrivate::EntryReason)

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void loadRanProcessAttachOnly();
    void notifications_data();
    void notifications();
};

void TestEntry::loadRanProcessAttachOnly()
{
    QCOMPARE(TarnPrivate::threadNotificationRequests(), 1);
    QVERIFY(TarnPrivate::lastThreadNotificationModule() != nullptr);
    QCOMPARE(TarnPrivate::registriesCreated(), 0);
}

void TestEntry::notifications_data()
{
    QTest::addColumn<EntryReason>("reason");
    QTest::addColumn<int>("switchRequests");
    QTest::newRow("process attach turns off thread notifications") << EntryReason::ProcessAttach << 1;
    QTest::newRow("process detach") << EntryReason::ProcessDetach << 0;
    QTest::newRow("thread attach") << EntryReason::ThreadAttach << 0;
    QTest::newRow("thread detach") << EntryReason::ThreadDetach << 0;
}

void TestEntry::notifications()
{
    QFETCH(EntryReason, reason);
    QFETCH(int, switchRequests);

    int module = 0;
    const int before = TarnPrivate::threadNotificationRequests();
    QVERIFY(TarnPrivate::libraryEntry(&module, reason));
    QCOMPARE(TarnPrivate::threadNotificationRequests() - before, switchRequests);
    if (switchRequests)
        QCOMPARE(TarnPrivate::lastThreadNotificationModule(), static_cast<void *>(&module));
    QCOMPARE(TarnPrivate::registriesCreated(), 0);
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
