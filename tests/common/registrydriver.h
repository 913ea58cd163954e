// SPDX-License-Identifier: MIT
// The random-operation driver of the differential test and of the fuzzer: it applies
// operations to a few registries and to the literal reference registry alike, and checks every
// lookup, every export and every record deletion against the reference. Its choices come from
// a Source, which the differential test draws from a seeded generator and the fuzzer from its
// input bytes:
//   unsigned below(unsigned n)   a number in [0, n), n > 0
//   int edoID()                  an EDO, element, room or attachment ID
//   int listKey()                a key of a relation or attachment list (few of them make
//                                long lists)
//   QString ownerID()            an owner ID
// Records are made and watched through RecordWatch; call RecordWatch::reset() after finish().
#ifndef TARN_REGISTRYDRIVER_H
#define TARN_REGISTRYDRIVER_H

#include "common/idorders.h"
#include "common/literalregistry.h"
#include "recordwatch.h"

#include "TarnDataService.h"

#include <QFile>
#include <QSet>

#include <memory>
#include <vector>

template<typename Source>
class RegistryDriver
{
public:
    RegistryDriver(Source &source, const QString &exportPath)
        : m_source(source)
        , m_exportPath(exportPath)
    {
        for (int i = 0; i < kRegistries; ++i) {
            m_library.push_back(fresh());
            m_reference.emplace_back();
        }
    }

    // One operation on one registry; false at the first difference, which why() names.
    bool step()
    {
        const int i = int(m_source.below(kRegistries));
        TarnIDManager &lib = *m_library[std::size_t(i)];
        LiteralRegistry &ref = m_reference[std::size_t(i)];
        switch (m_source.below(12)) {
        case 0:
        case 1:
        case 2: {
            const QString owner = m_source.ownerID();
            const int e = m_source.edoID();
            lib.addEdoKey(owner, e);
            ref.addEdoKey(owner, e);
            return true;
        }
        case 3: {
            const int a = m_source.listKey(), b = m_source.edoID();
            lib.addRelationKey(a, b);
            ref.addRelationKey(a, b);
            return true;
        }
        case 4: {
            const QString owner = m_source.ownerID();
            const int element = m_source.edoID();
            lib.addEntKey(owner, element);
            ref.addEntKey(owner, element);
            return true;
        }
        case 5: {
            const int room = m_source.listKey(), attach = m_source.edoID();
            lib.addAttachKey(room, attach);
            ref.addAttachKey(room, attach);
            return true;
        }
        case 6: {
            const int room = m_source.edoID();
            TarnRoomInfo *record = pickRecord();
            return expectingDeletions([&] {
                lib.addRoomInfo(room, record);
                ref.addRoomInfo(room, record);
            });
        }
        case 7: {
            const std::size_t j = m_source.below(kRegistries);
            if (m_source.below(2)) {
                return expectingDeletions([&] {
                    *m_library[std::size_t(i)] = *m_library[j];
                    m_reference[std::size_t(i)] = m_reference[j];
                });
            }
            return expectingDeletions([&] {
                m_library[std::size_t(i)] = std::make_unique<TarnIDManager>(*m_library[j]);
                m_reference[std::size_t(i)] = m_reference[j];
            });
        }
        case 8:
            if (m_source.below(4) != 0)
                return compareLookups(lib, ref);
            return expectingDeletions([&] {
                m_library[std::size_t(i)] = fresh();
                m_reference[std::size_t(i)] = LiteralRegistry();
            });
        case 9:
            return m_source.below(8) == 0 ? compareExport(lib, ref) : compareLookups(lib, ref);
        case 10: {
            // A run of EDO IDs for one owner in one of the shared layouts (tests/common/idorders.h),
            // scaled and moved to start at an ID of the source's, some related onward: long owner
            // lists and long forward results, and enough distinct IDs to grow the indexes.
            const QString owner = m_source.ownerID();
            const int first = m_source.edoID();
            const int count = int(m_source.below(96));
            const unsigned stride = m_source.below(4) + 1;
            const unsigned relatedEvery = m_source.below(4) + 1;
            const IdOrders::Layout layout = IdOrders::kLayouts[m_source.below(IdOrders::kLayoutCount)].layout;
            const std::vector<int> run = IdOrders::ids(layout, count, m_source.below(256));
            for (int k = 0; k < count; ++k) {
                const int e = int(unsigned(first) + unsigned(run[std::size_t(k)]) * stride);
                lib.addEdoKey(owner, e);
                ref.addEdoKey(owner, e);
                if (unsigned(k) % relatedEvery == 0) {
                    const int related = int(unsigned(e) + unsigned(count));
                    lib.addRelationKey(e, related);
                    ref.addRelationKey(e, related);
                }
            }
            return true;
        }
        default:
            return compareLookups(lib, ref);
        }
    }

    // Compares every registry whole and its export, then destroys them all: each record
    // deleted once when its last holder goes, and none that no registry ever accepted.
    bool finish()
    {
        for (int i = 0; i < kRegistries; ++i) {
            if (!compareWhole(*m_library[std::size_t(i)], m_reference[std::size_t(i)])
                || !compareExport(*m_library[std::size_t(i)], m_reference[std::size_t(i)]))
                return false;
        }
        for (int i = 0; i < kRegistries; ++i) {
            if (!expectingDeletions([&] {
                    m_library[std::size_t(i)].reset();
                    m_reference[std::size_t(i)] = LiteralRegistry();
                }))
                return false;
        }
        for (TarnRoomInfo *record : std::as_const(m_records)) {
            if (RecordWatch::deleted(record) != (m_accepted.contains(record) ? 1 : 0))
                return differs("a record never accepted was deleted, or an accepted one not once");
        }
        return true;
    }

    const QString &why() const { return m_why; }

private:
    static constexpr int kRegistries = 3;
    // RecordWatch watches this many records at most between resets.
    static constexpr int kMaxRecords = 48;

    static std::unique_ptr<TarnIDManager> fresh()
    {
        return std::make_unique<TarnIDManager>(*TarnIDManager::getInstance());
    }

    bool differs(const QString &what)
    {
        m_why = what;
        return false;
    }

    // A new record, null, or one that a registry holds already.
    TarnRoomInfo *pickRecord()
    {
        const unsigned kind = m_source.below(4);
        if (kind == 0)
            return nullptr;
        // One that still exists: held by a registry, or refused and still the caller's.
        if (kind == 1 && !m_records.isEmpty())
            return m_records[int(m_source.below(unsigned(m_records.size())))];
        if (m_made == kMaxRecords)
            return nullptr;
        ++m_made;
        TarnRoomInfo *record = RecordWatch::watchedRecord(int(m_source.below(100)));
        m_records.append(record);
        return record;
    }

    QSet<TarnRoomInfo *> held() const
    {
        QSet<TarnRoomInfo *> out;
        for (const LiteralRegistry &ref : m_reference) {
            for (TarnRoomInfo *record : ref.roomInfos) {
                if (record)
                    out.insert(record);
            }
        }
        return out;
    }

    // Runs op, which changes the library and the reference alike; the library must have deleted
    // exactly the records that no registry of the reference holds any more, each once, and no
    // other.
    template<typename Op>
    bool expectingDeletions(Op op)
    {
        op();
        const QSet<TarnRoomInfo *> after = held();
        m_accepted += after;
        QVector<TarnRoomInfo *> alive;
        for (TarnRoomInfo *record : std::as_const(m_records)) {
            const int expected = m_accepted.contains(record) && !after.contains(record) ? 1 : 0;
            if (RecordWatch::deleted(record) != expected)
                return differs(QStringLiteral("record deletions: a record deleted %1 times where %2 was due")
                                   .arg(RecordWatch::deleted(record))
                                   .arg(expected));
            // A deleted record is checked no more: where the watch cannot keep its memory (on
            // Windows) a new record may get its address.
            if (expected == 1)
                m_accepted.remove(record);
            else
                alive.append(record);
        }
        m_records = alive;
        return true;
    }

    bool compareLookups(const TarnIDManager &lib, const LiteralRegistry &ref)
    {
        const QString owner = m_source.ownerID();
        const int e = m_source.edoID();
        const bool strip = m_source.below(2) != 0;
        const int room = m_source.listKey();
        if (lib.getEdoIDsbyOwnerID(owner) != ref.getEdoIDsbyOwnerID(owner))
            return differs(QStringLiteral("getEdoIDsbyOwnerID"));
        const QString revit = lib.getEdoRevitIDbyEdoID(e, strip);
        if (revit.isNull() || revit != ref.getEdoRevitIDbyEdoID(e, strip))
            return differs(QStringLiteral("getEdoRevitIDbyEdoID"));
        if (lib.getElementIDbyOwnerID(owner) != ref.getElementIDbyOwnerID(owner))
            return differs(QStringLiteral("getElementIDbyOwnerID"));
        if (lib.getAttachsByRoomID(room) != ref.getAttachsByRoomID(room))
            return differs(QStringLiteral("getAttachsByRoomID"));
        if (lib.getRoomInfoByID(room) != ref.getRoomInfoByID(room))
            return differs(QStringLiteral("getRoomInfoByID"));
        if (lib.getAllEdoIDs() != ref.getAllEdoIDs())
            return differs(QStringLiteral("getAllEdoIDs"));
        if (lib.getAllRoomAttachsInfos() != ref.getAllRoomAttachsInfos())
            return differs(QStringLiteral("getAllRoomAttachsInfos"));
        if (lib.getAllRoomInfos() != ref.getAllRoomInfos())
            return differs(QStringLiteral("getAllRoomInfos"));
        return true;
    }

    bool compareWhole(const TarnIDManager &lib, const LiteralRegistry &ref)
    {
        if (lib.getAllEdoIDs() != ref.getAllEdoIDs() || lib.getAllRoomAttachsInfos() != ref.getAllRoomAttachsInfos()
            || lib.getAllRoomInfos() != ref.getAllRoomInfos())
            return differs(QStringLiteral("a whole collection"));
        for (auto it = ref.edoKeys.cbegin(); it != ref.edoKeys.cend(); ++it) {
            if (lib.getEdoIDsbyOwnerID(it.key()) != ref.getEdoIDsbyOwnerID(it.key()))
                return differs(QStringLiteral("getEdoIDsbyOwnerID of a registered owner"));
            for (int e : it.value()) {
                if (lib.getEdoRevitIDbyEdoID(e, false) != ref.getEdoRevitIDbyEdoID(e, false)
                    || lib.getEdoRevitIDbyEdoID(e, true) != ref.getEdoRevitIDbyEdoID(e, true))
                    return differs(QStringLiteral("getEdoRevitIDbyEdoID of a registered EDO ID"));
            }
        }
        return true;
    }

    bool compareExport(const TarnIDManager &lib, const LiteralRegistry &ref)
    {
        if (!lib.saveToJson(m_exportPath))
            return differs(QStringLiteral("saveToJson failed"));
        QFile file(m_exportPath);
        if (!file.open(QIODevice::ReadOnly))
            return differs(QStringLiteral("the export cannot be read"));
        QByteArray expected = ref.exportBytes();
#ifdef Q_OS_WIN
        // The export is written in text mode: the platform's line ends.
        expected.replace("\n", "\r\n");
#endif
        if (file.readAll() != expected)
            return differs(QStringLiteral("the exported bytes"));
        return true;
    }

    Source &m_source;
    QString m_exportPath;
    std::vector<std::unique_ptr<TarnIDManager>> m_library;
    std::vector<LiteralRegistry> m_reference;
    QVector<TarnRoomInfo *> m_records; // the records made and not deleted yet
    QSet<TarnRoomInfo *> m_accepted;   // those of them that a registry has held
    int m_made = 0;
    QString m_why;
};

#endif
