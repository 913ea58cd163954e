// SPDX-License-Identifier: MIT
// Long random sequences of every operation, applied to the library and to the literal reference
// registry (tests/common/registrydriver.h); every lookup, every export and every record deletion
// must agree. Deterministic seeds, so a failure repeats.
#include "common/registrydriver.h"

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

// The driver's choices from a seeded generator. Dense runs draw from a few owners, list keys
// and EDO IDs, so that lists grow long (past the point where the registry keeps a membership
// set for them) and repeats are frequent.
class RandomSource
{
public:
    RandomSource(unsigned seed, bool dense)
        : m_rng(seed)
        , m_dense(dense)
    { }

    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }
    QString ownerID()
    {
        if (m_dense)
            return kOwnerPool[int(below(3))];
        return below(4) == 0 ? QString::number(below(400)) : kOwnerPool[int(below(unsigned(kOwnerPool.size())))];
    }
    int edoID()
    {
        if (m_dense)
            return int(below(300));
        switch (below(10)) {
        case 0:
            return std::numeric_limits<int>::min() + int(below(3));
        case 1:
            return std::numeric_limits<int>::max() - int(below(3));
        case 2:
            return int(below(5000)); // enough distinct IDs to make the reverse index grow
        default:
            return int(below(60)) - 10;
        }
    }
    int listKey() { return m_dense ? int(below(4)) : int(below(20)); }

private:
    std::mt19937 m_rng;
    bool m_dense;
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
    RandomSource source(seed, dense);
    RegistryDriver<RandomSource> driver(source, dir.filePath(QStringLiteral("export.json")));
    for (int step = 0; step < 4000; ++step)
        QVERIFY2(driver.step(), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(driver.why())));
    QVERIFY2(driver.finish(), qPrintable(driver.why()));
    RecordWatch::reset();
}

QTEST_GUILESS_MAIN(TestDifferential)
#include "tst_differential.moc"
