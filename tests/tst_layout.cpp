// SPDX-License-Identifier: MIT
// The registry's class layout is part of the interface: hosts allocate registries by value
// (on their stack, inside their own objects) with the size of the documented six members.
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <new>
#include <type_traits>

namespace {

// The documented layout: what a host compiled against it takes TarnIDManager to be.
struct DocumentedLayout {
    QMap<QString, QVector<int>> edoKeys;
    QMap<int, QVector<int>> relationKeys;
    QMap<int, QVector<int>> attachKeys;
    QMap<QString, int> entKeys;
    QMap<int, TarnRoomInfo *> roomInfos;
    QVector<int> allEdoIDs;
};

static_assert(sizeof(TarnIDManager) == sizeof(DocumentedLayout), "TarnIDManager must hold the six members only");
static_assert(alignof(TarnIDManager) == alignof(DocumentedLayout), "TarnIDManager must align as its six members");
static_assert(!std::is_polymorphic_v<TarnIDManager>, "TarnIDManager has no virtual operations");
static_assert(std::is_copy_constructible_v<TarnIDManager> && std::is_copy_assignable_v<TarnIDManager>);
static_assert(!std::is_default_constructible_v<TarnIDManager>, "getInstance() is the only way to a new registry");

// Storage of exactly the documented size on the heap, as a host's own object would provide:
// AddressSanitizer reports any write past its end.
struct HostSlot {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[sizeof(DocumentedLayout)]};
    TarnIDManager *construct(const TarnIDManager &from) { return new (bytes.get()) TarnIDManager(from); }
};

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void registryInHostStorage();
    void registryAtTheAddressOfADestroyedOne();
};

void TestLayout::registryInHostStorage()
{
    HostSlot slot;
    TarnIDManager *r = slot.construct(*TarnIDManager::getInstance());
    TestSupport::applyScript(*r, QStringLiteral("edo 812 7; edo 812 9; rel 7 15; ent 812 3; attach 3 40"));
    r->addRoomInfo(3, new TarnRoomInfo{3, 1, QStringLiteral("Hall")});
    QCOMPARE(r->getEdoIDsbyOwnerID(QStringLiteral("812")), (QVector<int>{7, 15, 9}));
    QCOMPARE(r->getEdoRevitIDbyEdoID(9, false), QStringLiteral("812"));

    // Copied out of host storage, and assigned back into it.
    TarnIDManager copy(*r);
    copy.addEdoKey(QStringLiteral("900"), 1);
    *r = copy;
    QCOMPARE(r->getEdoRevitIDbyEdoID(1, false), QStringLiteral("900"));
    QCOMPARE(r->getRoomInfoByID(3)->name, QStringLiteral("Hall"));

    QTemporaryDir dir;
    QVERIFY(r->saveToJson(dir.filePath(QStringLiteral("out.json"))));
    r->~TarnIDManager();
    QCOMPARE(copy.getEdoIDsbyOwnerID(QStringLiteral("812")), (QVector<int>{7, 15, 9}));
}

void TestLayout::registryAtTheAddressOfADestroyedOne()
{
    // What the library keeps beside a registry is found by its address: a new registry in the
    // same storage must answer with its own data, never with what the old one left there.
    HostSlot slot;
    TarnIDManager *first = slot.construct(*TarnIDManager::getInstance());
    first->addEdoKey(QStringLiteral("first"), 5);
    first->addRelationKey(5, 6);
    QCOMPARE(first->getEdoRevitIDbyEdoID(5, false), QStringLiteral("first"));
    QCOMPARE(first->getEdoIDsbyOwnerID(QStringLiteral("first")), (QVector<int>{5, 6}));
    first->~TarnIDManager();

    TarnIDManager *second = slot.construct(*TarnIDManager::getInstance());
    QCOMPARE(static_cast<void *>(second), static_cast<void *>(first));
    QCOMPARE(second->getEdoRevitIDbyEdoID(5, false), QString());
    second->addEdoKey(QStringLiteral("second"), 5);
    QCOMPARE(second->getEdoRevitIDbyEdoID(5, false), QStringLiteral("second"));
    QCOMPARE(second->getEdoIDsbyOwnerID(QStringLiteral("second")), (QVector<int>{5}));
    second->~TarnIDManager();
}

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
