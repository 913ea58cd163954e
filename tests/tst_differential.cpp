// SPDX-License-Identifier: MIT
// Long random sequences of every operation, applied to the library and to the literal reference
// registry; every lookup and every export must agree. Deterministic seeds, so a failure repeats.
#include "common/literalregistry.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Owner IDs that exercise ordering, "-1_" removal and the number conversion of the export.
const QStringList kOwnerPool = {QString(), QStringLiteral("0"), QStringLiteral("9"), QStringLiteral("10"),
    QStringLiteral("812"), QStringLiteral("-1_345"), QStringLiteral("12-1_3-1_"), QStringLiteral("-1_"),
    QStringLiteral("abc"), QStringLiteral("Abc"), QStringLiteral("2147483647"), QStringLiteral("2147483648"),
    QStringLiteral("-2147483648"), QStringLiteral(" 7"), QStringLiteral("\u00e9t\u00e9"), QStringLiteral("+12"),
    QStringLiteral("007"), QStringLiteral("-0"), QStringLiteral("000000000012"), QStringLiteral("-"),
    QStringLiteral("+"), QStringLiteral("1 "), QStringLiteral("\u0663"), QStringLiteral("9999999999"),
    QStringLiteral("-2147483649"), QStringLiteral("00000000012"), QStringLiteral("18446744073709551617"),
    QStringLiteral("-0000000000000000007")};

class Runner
{
public:
    // Dense runs draw from a few owners, rooms and EDO IDs, so that lists grow long (past the
    // point where the registry keeps a membership set for them) and repeats are frequent.
    Runner(unsigned seed, bool dense)
        : m_rng(seed)
        , m_dense(dense)
    {
        for (int i = 0; i < 3; ++i) {
            m_library.push_back(std::make_unique<TarnIDManager>(TestSupport::freshRegistry()));
            m_reference.emplace_back();
        }
    }

    void run(int steps, const QString &exportPath)
    {
        for (int step = 0; step < steps; ++step) {
            const std::size_t i = pick(m_library.size());
            TarnIDManager &lib = *m_library[i];
            LiteralRegistry &ref = m_reference[i];
            switch (pick(12)) {
            case 0:
            case 1:
            case 2: {
                const QString owner = ownerID();
                const int e = edoID();
                lib.addEdoKey(owner, e);
                ref.addEdoKey(owner, e);
                break;
            }
            case 3: {
                const int a = m_dense ? int(pick(4)) : edoID(), b = edoID();
                lib.addRelationKey(a, b);
                ref.addRelationKey(a, b);
                break;
            }
            case 4: {
                const QString owner = ownerID();
                const int element = int(pick(5)) - 1;
                lib.addEntKey(owner, element);
                ref.addEntKey(owner, element);
                break;
            }
            case 5: {
                const int room = int(pick(m_dense ? 2 : 20)), attach = int(pick(m_dense ? 300 : 30));
                lib.addAttachKey(room, attach);
                ref.addAttachKey(room, attach);
                break;
            }
            case 6: {
                const int room = int(pick(20));
                TarnRoomInfo *record = roomRecord(ref);
                lib.addRoomInfo(room, record);
                ref.addRoomInfo(room, record);
                // A refused record stays ours; the registry never held it.
                if (record && lib.getRoomInfoByID(room) != record && !ref.getAllRoomInfos().values().contains(record))
                    delete record;
                break;
            }
            case 7: {
                const std::size_t j = pick(m_library.size());
                if (pick(2)) {
                    *m_library[i] = *m_library[j];
                    m_reference[i] = m_reference[j];
                } else {
                    m_library[i] = std::make_unique<TarnIDManager>(*m_library[j]);
                    m_reference[i] = m_reference[j];
                }
                break;
            }
            case 8:
                if (pick(20) == 0) {
                    QVERIFY(lib.saveToJson(exportPath));
                    QFile f(exportPath);
                    QVERIFY(f.open(QIODevice::ReadOnly));
                    QByteArray expected = ref.exportBytes();
#ifdef Q_OS_WIN
                    // The export is written in text mode: the platform's line ends.
                    expected.replace("\n", "\r\n");
#endif
                    QCOMPARE(f.readAll(), expected);
                }
                break;
            default:
                compareLookups(lib, ref);
                if (QTest::currentTestFailed())
                    return;
            }
            if (QTest::currentTestFailed())
                return;
        }
        for (std::size_t i = 0; i < m_library.size(); ++i)
            compareWhole(*m_library[i], m_reference[i]);
    }

private:
    std::size_t pick(std::size_t n)
    {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng);
    }
    QString ownerID()
    {
        if (m_dense)
            return kOwnerPool[int(pick(3))];
        return pick(4) == 0 ? QString::number(pick(400)) : kOwnerPool[int(pick(kOwnerPool.size()))];
    }
    int edoID()
    {
        if (m_dense)
            return int(pick(300));
        switch (pick(10)) {
        case 0:
            return std::numeric_limits<int>::min() + int(pick(3));
        case 1:
            return std::numeric_limits<int>::max() - int(pick(3));
        case 2:
            return int(pick(5000)); // enough distinct IDs to make the reverse index grow
        default:
            return int(pick(60)) - 10;
        }
    }
    // A new record, null, or one the same registry already holds under another room.
    TarnRoomInfo *roomRecord(const LiteralRegistry &ref)
    {
        const QList<TarnRoomInfo *> held = ref.getAllRoomInfos().values();
        switch (pick(4)) {
        case 0:
            return nullptr;
        case 1:
            if (!held.isEmpty())
                return held[int(pick(held.size()))];
            return nullptr;
        default:
            return new TarnRoomInfo{int(pick(100)), 0, QStringLiteral("room")};
        }
    }

    void compareLookups(const TarnIDManager &lib, const LiteralRegistry &ref)
    {
        const QString owner = ownerID();
        const int e = edoID();
        const bool strip = pick(2);
        const int room = int(pick(20));
        QCOMPARE(lib.getEdoIDsbyOwnerID(owner), ref.getEdoIDsbyOwnerID(owner));
        const QString revit = lib.getEdoRevitIDbyEdoID(e, strip);
        QCOMPARE(revit, ref.getEdoRevitIDbyEdoID(e, strip));
        QVERIFY(!revit.isNull());
        QCOMPARE(lib.getElementIDbyOwnerID(owner), ref.getElementIDbyOwnerID(owner));
        QCOMPARE(lib.getAttachsByRoomID(room), ref.getAttachsByRoomID(room));
        QCOMPARE(lib.getRoomInfoByID(room), ref.getRoomInfoByID(room));
    }

    void compareWhole(const TarnIDManager &lib, const LiteralRegistry &ref)
    {
        QCOMPARE(lib.getAllEdoIDs(), ref.getAllEdoIDs());
        QCOMPARE(lib.getAllRoomAttachsInfos(), ref.getAllRoomAttachsInfos());
        QCOMPARE(lib.getAllRoomInfos(), ref.getAllRoomInfos());
        for (const QString &owner : ref.edoKeys.keys()) {
            QCOMPARE(lib.getEdoIDsbyOwnerID(owner), ref.getEdoIDsbyOwnerID(owner));
            for (int e : ref.edoKeys.value(owner)) {
                QCOMPARE(lib.getEdoRevitIDbyEdoID(e, false), ref.getEdoRevitIDbyEdoID(e, false));
                QCOMPARE(lib.getEdoRevitIDbyEdoID(e, true), ref.getEdoRevitIDbyEdoID(e, true));
            }
        }
    }

    std::mt19937 m_rng;
    bool m_dense;
    std::vector<std::unique_ptr<TarnIDManager>> m_library;
    std::vector<LiteralRegistry> m_reference;
};

} // namespace

class TestDifferential : public QObject
{
    Q_OBJECT
private slots:
    void randomSequences_data();
    void randomSequences();
};

void TestDifferential::randomSequences_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<bool>("dense");
    for (unsigned seed = 1; seed <= 24; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed << false;
    for (unsigned seed = 101; seed <= 108; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("long lists, seed %1").arg(seed))) << seed << true;
}

void TestDifferential::randomSequences()
{
    QFETCH(unsigned, seed);
    QFETCH(bool, dense);
    QTemporaryDir dir;
    Runner runner(seed, dense);
    runner.run(4000, dir.filePath(QStringLiteral("export.json")));
}

QTEST_GUILESS_MAIN(TestDifferential)
#include "tst_differential.moc"
