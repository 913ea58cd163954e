// The owner-EDO export. The bytes are those of QJsonDocument's indented writer for an array of
// {"EDOID": e, "RevitID": owner.toInt()} objects, produced straight from the registry in
// fixed-size chunks, so that exporting a large registry needs no whole-document copy.
#include "TarnDataService.h"

#include <QByteArray>
#include <QSaveFile>

#include <charconv>

namespace {

class PairWriter
{
public:
    explicit PairWriter(QSaveFile &file)
        : m_file(file)
    {
        m_buffer.reserve(kChunk + 128);
        m_buffer.append("[\n");
    }

    void pair(int edoID, int revitID)
    {
        if (m_pairs++ > 0)
            m_buffer.append(",\n");
        m_buffer.append("    {\n        \"EDOID\": ");
        appendNumber(edoID);
        m_buffer.append(",\n        \"RevitID\": ");
        appendNumber(revitID);
        m_buffer.append("\n    }");
        if (m_buffer.size() >= kChunk)
            flush();
    }

    // Closes the array and hands the rest to the file; false when any write failed.
    bool finish()
    {
        m_buffer.append(m_pairs > 0 ? "\n]\n" : "]\n");
        flush();
        return m_ok;
    }

private:
    static constexpr int kChunk = 64 * 1024;

    void appendNumber(int value)
    {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_buffer.append(digits, int(end - digits));
    }

    void flush()
    {
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_file.write(m_buffer) == m_buffer.size();
        m_buffer.resize(0);
    }

    QSaveFile &m_file;
    QByteArray m_buffer;
    qint64 m_pairs = 0;
    bool m_ok = true;
};

} // namespace

bool TarnIDManager::saveToJson(QString filePath) const
{
    QSaveFile file(filePath);
    // Where the folder does not allow a temporary file but the file itself is writable, write
    // it in place rather than not at all.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;

    PairWriter writer(file);
    for (auto owner = edoKeys.constBegin(); owner != edoKeys.constEnd(); ++owner) {
        const int revitID = owner.key().toInt();
        for (int edoID : owner.value())
            writer.pair(edoID, revitID);
    }
    if (!writer.finish()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
