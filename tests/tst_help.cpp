// SPDX-License-Identifier: MIT
// The built .qch as Qt Creator and Qt Assistant use it: every public name of the header (its
// classes, their public members, the free functions) resolves by help identifier (F1) and by
// index keyword to a page of the file, and the performance page's picture is inside it.
#include <QFile>
#include <QHelpEngineCore>
#include <QHelpLink>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString withoutComments(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    text.remove(QRegularExpression(QStringLiteral("//[^\\n]*")));
    return text;
}

// The help identifiers of the header's public names, as Qt Creator asks for them: "Class",
// "Class::member", a free function by its name.
QStringList publicNames(const QString &header)
{
    QStringList names;
    const QString text = withoutComments(header);
    const QRegularExpression type(
        QStringLiteral("\\b(class|struct)\\s+(?:TARNDATASERVICE_EXPORT\\s+)?(\\w+)\\s*([;{])"));
    const QRegularExpression function(QStringLiteral("(~?\\w+|operator=)\\s*\\([^;{}]*\\)[^;{}]*;"));
    const QRegularExpression field(QStringLiteral("(\\w+)\\s*(?:=[^;]*)?;"));
    int outside = 0;
    for (auto it = type.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        names << name;
        // The text between the types belongs to no class: its declarations are free functions.
        for (auto f = function.globalMatch(text.mid(outside, m.capturedStart() - outside)); f.hasNext();)
            names << f.next().captured(1);
        if (m.captured(3) == QLatin1String(";")) {
            outside = m.capturedEnd();
            continue;
        }
        const int end = text.indexOf(QLatin1String("\n};"), m.capturedEnd());
        QString body = text.mid(m.capturedEnd(), end - m.capturedEnd());
        body = body.left(body.indexOf(QRegularExpression(QStringLiteral("\\b(private|protected)\\s*:"))));
        body.remove(QRegularExpression(QStringLiteral("\\bpublic\\s*:")));
        const bool isClass = m.captured(1) == QLatin1String("class");
        for (auto f = (isClass ? function : field).globalMatch(body); f.hasNext();)
            names << name + QStringLiteral("::") + f.next().captured(1);
        outside = end + 3;
    }
    for (auto f = function.globalMatch(text.mid(outside)); f.hasNext();)
        names << f.next().captured(1);
    names.removeDuplicates();
    return names;
}

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identifiers_data();
    void identifiers();
    void keywords_data();
    void keywords();
    void picture();

private:
    QTemporaryDir m_dir;
    QHelpEngineCore *m_engine = nullptr;
    QStringList m_names;
};

void TestHelp::initTestCase()
{
    QFile header(QStringLiteral(TARN_HEADER));
    QVERIFY(header.open(QIODevice::ReadOnly));
    m_names = publicNames(QString::fromUtf8(header.readAll()));
    // The scan must see the whole interface, not a part of it.
    for (const char *expected : {"TarnIDManager", "TarnRoomInfo", "ILumProject", "TarnIDManager::getInstance",
             "TarnIDManager::addEdoKey", "TarnIDManager::saveToJson", "TarnIDManager::~TarnIDManager",
             "TarnRoomInfo::name", "setProject", "getProject"})
        QVERIFY2(m_names.contains(QLatin1String(expected)), expected);
    QVERIFY(!m_names.contains(QStringLiteral("TarnIDManager::edoKeys"))); // private

    m_engine = new QHelpEngineCore(m_dir.filePath(QStringLiteral("help.qhc")), this);
    QVERIFY(m_engine->setupData());
    QVERIFY2(m_engine->registerDocumentation(QStringLiteral(TARN_QCH)), qPrintable(m_engine->error()));
}

void TestHelp::identifiers_data()
{
    QTest::addColumn<QString>("identifier");
    for (const QString &name : std::as_const(m_names))
        QTest::newRow(qPrintable(name)) << name;
}

void TestHelp::identifiers()
{
    QFETCH(QString, identifier);
    const QList<QHelpLink> links = m_engine->documentsForIdentifier(identifier);
    QVERIFY2(!links.isEmpty(), "no page for this help identifier");
    for (const QHelpLink &link : links) {
        const QByteArray page = m_engine->fileData(link.url);
        QVERIFY2(!page.isEmpty(), qPrintable(link.url.toString()));
        if (link.url.hasFragment())
            QVERIFY2(page.contains("id=\"" + link.url.fragment().toUtf8() + '"'), qPrintable(link.url.toString()));
    }
}

void TestHelp::keywords_data()
{
    QTest::addColumn<QString>("keyword");
    for (const QString &name : std::as_const(m_names))
        QTest::newRow(qPrintable(name)) << name.section(QStringLiteral("::"), -1);
}

void TestHelp::keywords()
{
    QFETCH(QString, keyword);
    QVERIFY2(!m_engine->documentsForKeyword(keyword).isEmpty(), "not in the index");
}

void TestHelp::picture()
{
    const QString ns = QHelpEngineCore::namespaceName(QStringLiteral(TARN_QCH));
    const QList<QUrl> files = m_engine->files(ns, QString(), QStringLiteral("png"));
    QVERIFY(std::any_of(files.cbegin(), files.cend(),
        [](const QUrl &u) { return u.path().endsWith(QLatin1String("/bench-scaling.png")); }));
    const QByteArray page =
        m_engine->fileData(QUrl(QStringLiteral("qthelp://%1/TarnDataService/md_docs_performance.html").arg(ns)));
    QVERIFY(page.contains("bench-scaling.png"));
}

QTEST_GUILESS_MAIN(TestHelp)
#include "tst_help.moc"
