// SPDX-License-Identifier: MIT
// The typical run: register two EDO IDs and a relation for owner "812", look them up both
// ways, export. Exits non-zero on the first wrong answer.
#include <TarnDataService.h>

#include <QFile>

#include <cstdio>

namespace {
int failures = 0;
void expect(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: wrong answer: %s\n", what);
        ++failures;
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer EXPORT_PATH\n");
        return 2;
    }
    TarnIDManager *registry = TarnIDManager::getInstance();
    expect(registry == TarnIDManager::getInstance(), "one instance");
    registry->addEdoKey(QStringLiteral("812"), 7);
    registry->addEdoKey(QStringLiteral("812"), 9);
    registry->addRelationKey(7, 15);

    expect(registry->getEdoIDsbyOwnerID(QStringLiteral("812")) == QVector<int>({7, 15, 9}), "EDO IDs of 812");
    expect(registry->getEdoRevitIDbyEdoID(9, false) == QStringLiteral("812"), "owner of 9");
    expect(registry->getEdoRevitIDbyEdoID(15, false).isEmpty(), "owner of 15");

    const QString path = QString::fromLocal8Bit(argv[1]);
    expect(registry->saveToJson(path), "export written");
    QFile file(path);
    expect(file.open(QIODevice::ReadOnly), "export readable");
    QByteArray expected("[\n    {\n        \"EDOID\": 7,\n        \"RevitID\": 812\n    },\n"
                        "    {\n        \"EDOID\": 9,\n        \"RevitID\": 812\n    }\n]\n");
#ifdef _WIN32
    expected.replace("\n", "\r\n"); // a text file, with the platform's line ends
#endif
    expect(file.readAll() == expected, "export bytes");
    if (failures == 0)
        std::printf("consumer: typical run as expected\n");
    return failures == 0 ? 0 : 1;
}
