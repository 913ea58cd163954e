// SPDX-License-Identifier: MIT
// Differential fuzzer: the input is read as a sequence of operations on a few registries, which
// the driver shared with the differential test (tests/common/registrydriver.h) applies to the
// library and to the literal reference registry. Any difference in a lookup, in the exported
// bytes, or in when room records are deleted aborts. A record deleted twice or used after
// deletion is AddressSanitizer's.
#include "common/registrydriver.h"
#include "fuzzinput.h"

#include <QDir>
#include <QString>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// ---- the input ----------------------------------------------------------------------------

class Input : public FuzzInput
{
public:
    using FuzzInput::FuzzInput;
    int edoID() { return id(); }
    int listKey() { return id(); }
    QString ownerID()
    {
        static const char16_t *const tokens[] = {u"", u"0", u"1", u"9", u"10", u"-", u"1_", u"-1_", u"_", u"a", u"B",
            u" ", u"+", u"\u00e9", u"2147483648", u"7", u"2147483647", u"-2147483648", u"12"};
        const unsigned parts = below(4);
        std::u16string out;
        for (unsigned i = 0; i < parts; ++i)
            out += tokens[below(sizeof tokens / sizeof *tokens)];
        return QString(reinterpret_cast<const QChar *>(out.data()), int(out.size()));
    }

private:
    int id()
    {
        const unsigned kind = byte();
        if (kind < 200)
            return int(kind % 24) - 4;
        if (kind < 230)
            return int(std::int16_t(byte() | byte() << 8));
        const int extreme[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, -1};
        return extreme[kind % 6];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A memory-backed folder where there is one: the export syncs the file it commits.
    static const QString path =
        QDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
            .filePath(QStringLiteral("tarn-fuzz-%1.json").arg(getpid()));
    Input in(data, size);
    {
        RegistryDriver<Input> driver(in, path);
        for (int steps = 0; !in.done() && steps < 400; ++steps) {
            if (!driver.step()) {
                std::fprintf(stderr, "difference: %s\n", qPrintable(driver.why()));
                std::abort();
            }
        }
        if (!driver.finish()) {
            std::fprintf(stderr, "difference: %s\n", qPrintable(driver.why()));
            std::abort();
        }
    }
    RecordWatch::reset();
    return 0;
}
