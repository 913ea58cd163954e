// SPDX-License-Identifier: MIT
// The owner-EDO export. The bytes are those of QJsonDocument's indented writer for an array of
// {"EDOID": e, "RevitID": owner.toInt()} objects, produced straight from the registry in
// fixed-size chunks, so that exporting a large registry needs no whole-document copy.
#include "TarnDataService.h"

#include "exportfile_p.h"

#include <QIODevice>

#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// QString::toInt in base 10, with a direct path for the common case of plain ASCII digits
// (optionally signed), which gives exactly what toInt gives; anything else is left to toInt.
int revitIDOf(const QString &owner)
{
    const QChar *c = owner.constData();
    const int n = int(owner.size());
    int i = 0;
    bool negative = false;
    if (n > 0 && (c[0] == QLatin1Char('+') || c[0] == QLatin1Char('-'))) {
        negative = c[0] == QLatin1Char('-');
        i = 1;
    }
    if (n - i >= 1 && n - i <= 10) {
        long long value = 0;
        for (; i < n; ++i) {
            const char16_t u = c[i].unicode();
            if (u < u'0' || u > u'9')
                return owner.toInt();
            value = value * 10 + (u - u'0');
        }
        if (negative)
            value = -value;
        return value >= INT_MIN && value <= INT_MAX ? int(value) : 0;
    }
    return owner.toInt();
}

class PairWriter
{
public:
    explicit PairWriter(QIODevice &file)
        : m_file(file)
        , m_buffer(new char[kChunk + kMaxPair])
    { }

    // Starts the pairs of one owner: its "RevitID" and the end of its objects are the same for
    // every pair, so they are formatted once.
    void owner(int revitID)
    {
        char *p = m_tail;
        p = put(p, ",\n        \"RevitID\": ");
        p = number(p, revitID);
        p = put(p, "\n    }");
        m_tailLength = std::size_t(p - m_tail);
    }

    void pair(int edoID)
    {
        char *p = m_buffer.get() + m_length;
        p = put(p, m_pairs++ == 0 ? "[\n    {\n        \"EDOID\": " : ",\n    {\n        \"EDOID\": ");
        p = number(p, edoID);
        std::memcpy(p, m_tail, m_tailLength);
        m_length = std::size_t(p + m_tailLength - m_buffer.get());
        if (m_length >= kChunk)
            flush();
    }

    // Closes the array and hands the rest to the file; false when any write failed.
    bool finish()
    {
        char *p = m_buffer.get() + m_length;
        p = m_pairs > 0 ? put(p, "\n]\n") : put(p, "[\n]\n");
        m_length = std::size_t(p - m_buffer.get());
        flush();
        return m_ok;
    }

private:
    static constexpr std::size_t kChunk = std::size_t(128) * 1024;
    static constexpr std::size_t kMaxPair = 128; // the longest pair, with room to spare

    template<std::size_t N>
    static char *put(char *p, const char (&text)[N])
    {
        std::memcpy(p, text, N - 1);
        return p + N - 1;
    }
    static char *number(char *p, int value) { return std::to_chars(p, p + 11, value).ptr; }

    void flush()
    {
        if (m_ok && m_length > 0)
            m_ok = m_file.write(m_buffer.get(), qint64(m_length)) == qint64(m_length);
        m_length = 0;
    }

    QIODevice &m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_length = 0;
    char m_tail[64] = {};
    std::size_t m_tailLength = 0;
    qint64 m_pairs = 0;
    bool m_ok = true;
};

} // namespace

bool TarnIDManager::saveToJson(QString filePath) const
{
    return TarnPrivate::writeExportFile(filePath, [this](QIODevice &file) {
        PairWriter writer(file);
        for (auto owner = edoKeys.constBegin(); owner != edoKeys.constEnd(); ++owner) {
            writer.owner(revitIDOf(owner.key()));
            for (int edoID : owner.value())
                writer.pair(edoID);
        }
        return writer.finish();
    });
}
