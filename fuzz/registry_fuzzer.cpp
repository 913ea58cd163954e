// SPDX-License-Identifier: MIT
// Differential fuzzer: the input is read as a sequence of operations on a few registries,
// applied to the library and to a plain model written here with the standard library. Any
// difference in a lookup, in the exported bytes, or in when room records are deleted aborts.
//
// Record deletions are observed through the delete hook: deleting a tracked record logs it, and the model says which
// deletions each operation must cause. A record deleted twice or used after deletion is AddressSanitizer's.
#include "common/deletehook.h"

#include "TarnDataService.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// ---- observing record deletions -------------------------------------------------------------

constexpr int kMaxRecords = 48;
void *tracked[kMaxRecords];
int trackedCount = 0;
std::vector<void *> *deletedLog = nullptr; // allocated once, never freed by operator delete itself

bool noteDelete(void *p)
{
    for (int i = 0; i < trackedCount; ++i) {
        if (tracked[i] == p) {
            tracked[i] = tracked[--trackedCount];
            deletedLog->push_back(p);
            break;
        }
    }
    return true;
}

} // namespace

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "difference: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// ---- the model ---------------------------------------------------------------------------

using Owner = std::u16string; // compared by UTF-16 code units, as QString is

struct Model {
    std::map<Owner, std::vector<int>> edoKeys;
    std::map<int, std::vector<int>> relationKeys;
    std::map<int, std::vector<int>> attachKeys;
    std::map<Owner, int> entKeys;
    std::map<int, TarnRoomInfo *> roomInfos;
    std::vector<int> allEdoIDs;

    std::set<TarnRoomInfo *> held() const
    {
        std::set<TarnRoomInfo *> out;
        for (const auto &room : roomInfos)
            if (room.second)
                out.insert(room.second);
        return out;
    }
};

bool contains(const std::vector<int> &v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

void appendOnce(std::map<int, std::vector<int>> &m, int key, int value)
{
    std::vector<int> &list = m[key];
    if (!contains(list, value))
        list.push_back(value);
}

std::vector<int> modelEdoIDs(const Model &m, const Owner &owner)
{
    std::vector<int> result;
    const auto it = m.edoKeys.find(owner);
    if (it == m.edoKeys.end())
        return result;
    for (int e : it->second) {
        result.push_back(e);
        const auto rel = m.relationKeys.find(e);
        if (rel == m.relationKeys.end())
            continue;
        for (int r : rel->second)
            if (!contains(result, r))
                result.push_back(r);
    }
    return result;
}

Owner modelRevitID(const Model &m, int edo, bool strip)
{
    for (const auto &owner : m.edoKeys) {
        if (!contains(owner.second, edo))
            continue;
        Owner id = owner.first;
        if (strip) {
            // Every occurrence in the original text, left to right, as QString::replace does.
            const Owner pattern = u"-1_";
            Owner stripped;
            std::size_t from = 0;
            for (std::size_t at; (at = id.find(pattern, from)) != Owner::npos; from = at + pattern.size())
                stripped += id.substr(from, at - from);
            id = stripped + id.substr(from);
        }
        return id;
    }
    return Owner();
}

// QString::toInt in base 10: surrounding white space allowed, an optional sign, digits only,
// within int range; anything else is 0.
int modelToInt(const Owner &s)
{
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b]))
        ++b;
    while (e > b && space(s[e - 1]))
        --e;
    bool negative = false;
    if (b < e && (s[b] == u'+' || s[b] == u'-'))
        negative = s[b++] == u'-';
    if (b == e)
        return 0;
    long long value = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return 0;
        value = value * 10 + (s[i] - u'0');
        if (value > 2147483648LL)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return 0;
    return int(value);
}

std::string modelExport(const Model &m)
{
    std::string out = "[\n";
    bool first = true;
    for (const auto &owner : m.edoKeys) {
        const int revit = modelToInt(owner.first);
        for (int e : owner.second) {
            if (!first)
                out += ",\n";
            first = false;
            out += "    {\n        \"EDOID\": " + std::to_string(e) + ",\n        \"RevitID\": " + std::to_string(revit)
                + "\n    }";
        }
    }
    out += first ? "]\n" : "\n]\n";
    return out;
}

QString toQString(const Owner &o)
{
    return QString(reinterpret_cast<const QChar *>(o.data()), int(o.size()));
}

Owner fromQString(const QString &s)
{
    return Owner(reinterpret_cast<const char16_t *>(s.utf16()), std::size_t(s.size()));
}

template<typename T>
bool sameList(const QVector<int> &lib, const std::vector<T> &model)
{
    return std::size_t(lib.size()) == model.size() && std::equal(lib.begin(), lib.end(), model.begin());
}

// ---- the input ----------------------------------------------------------------------------

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }
    bool done() const { return m_pos >= m_size; }
    unsigned byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    unsigned below(unsigned n) { return byte() % n; }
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
    Owner owner()
    {
        static const char16_t *const tokens[] = {u"", u"0", u"1", u"9", u"10", u"-", u"1_", u"-1_", u"_", u"a", u"B",
            u" ", u"+", u"\u00e9", u"2147483648", u"7", u"2147483647", u"-2147483648", u"12"};
        const unsigned parts = below(4);
        Owner out;
        for (unsigned i = 0; i < parts; ++i)
            out += tokens[below(sizeof tokens / sizeof *tokens)];
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// ---- one run --------------------------------------------------------------------------------

constexpr int kRegistries = 3;

struct Run {
    std::unique_ptr<TarnIDManager> lib[kRegistries];
    Model model[kRegistries];
    std::vector<TarnRoomInfo *> live; // records that exist: held by a registry, or still ours

    Run()
    {
        for (auto &r : lib)
            r = std::make_unique<TarnIDManager>(*TarnIDManager::getInstance());
    }

    bool heldAnywhere(TarnRoomInfo *rec) const
    {
        for (const Model &m : model)
            if (m.held().count(rec))
                return true;
        return false;
    }

    // Runs op, which changes the library and the model alike, and checks that the library
    // deleted exactly the records that no registry of the model holds any more.
    template<typename Op>
    void expectingDeletions(Op op)
    {
        std::set<TarnRoomInfo *> before;
        for (const Model &m : model)
            for (TarnRoomInfo *r : m.held())
                before.insert(r);
        deletedLog->clear();
        op();
        std::set<TarnRoomInfo *> expected;
        for (TarnRoomInfo *r : before)
            if (!heldAnywhere(r))
                expected.insert(r);
        const std::set<void *> actual(deletedLog->begin(), deletedLog->end());
        check(actual.size() == deletedLog->size(), "a record was deleted twice");
        check(actual == std::set<void *>(expected.begin(), expected.end()), "record deletions");
        for (TarnRoomInfo *r : expected)
            live.erase(std::find(live.begin(), live.end(), r));
    }

    TarnRoomInfo *pickRecord(Input &in)
    {
        const unsigned kind = in.below(4);
        if (kind == 0)
            return nullptr;
        if (kind == 1 && !live.empty())
            return live[in.below(unsigned(live.size()))];
        if (trackedCount >= kMaxRecords)
            return nullptr;
        auto *record = new TarnRoomInfo{int(in.below(50)), 0, QStringLiteral("room")};
        tracked[trackedCount++] = record;
        live.push_back(record);
        return record;
    }

    void compareLookups(int i, Input &in)
    {
        const TarnIDManager &l = *lib[i];
        const Model &m = model[i];
        const Owner owner = in.owner();
        const QString qOwner = toQString(owner);
        check(sameList(l.getEdoIDsbyOwnerID(qOwner), modelEdoIDs(m, owner)), "getEdoIDsbyOwnerID");
        const int edo = in.id();
        const bool strip = in.below(2);
        const QString revit = l.getEdoRevitIDbyEdoID(edo, strip);
        check(!revit.isNull(), "getEdoRevitIDbyEdoID gave a null string");
        check(fromQString(revit) == modelRevitID(m, edo, strip), "getEdoRevitIDbyEdoID");
        const auto ent = m.entKeys.find(owner);
        check(l.getElementIDbyOwnerID(qOwner) == (ent == m.entKeys.end() ? -1 : ent->second), "getElementIDbyOwnerID");
        check(sameList(l.getAllEdoIDs(), m.allEdoIDs), "getAllEdoIDs");

        const int room = in.id();
        const auto attach = m.attachKeys.find(room);
        check(sameList(l.getAttachsByRoomID(room), attach == m.attachKeys.end() ? std::vector<int>() : attach->second),
            "getAttachsByRoomID");
        const auto info = m.roomInfos.find(room);
        check(l.getRoomInfoByID(room) == (info == m.roomInfos.end() ? nullptr : info->second), "getRoomInfoByID");

        const QMap<int, QVector<int>> allAttachs = l.getAllRoomAttachsInfos();
        check(std::size_t(allAttachs.size()) == m.attachKeys.size(), "getAllRoomAttachsInfos size");
        auto mi = m.attachKeys.begin();
        for (auto it = allAttachs.begin(); it != allAttachs.end(); ++it, ++mi)
            check(it.key() == mi->first && sameList(it.value(), mi->second), "getAllRoomAttachsInfos");
        const QMap<int, TarnRoomInfo *> allRooms = l.getAllRoomInfos();
        check(std::size_t(allRooms.size()) == m.roomInfos.size(), "getAllRoomInfos size");
        auto ri = m.roomInfos.begin();
        for (auto it = allRooms.begin(); it != allRooms.end(); ++it, ++ri)
            check(it.key() == ri->first && it.value() == ri->second, "getAllRoomInfos");
    }

    void compareExport(int i)
    {
        // A memory-backed folder where there is one: the export syncs the file it commits.
        static const QString folder =
            QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString path = QDir(folder).filePath(QStringLiteral("tarn-fuzz-%1.json").arg(getpid()));
        check(lib[i]->saveToJson(path), "saveToJson failed");
        QFile f(path);
        check(f.open(QIODevice::ReadOnly), "export unreadable");
        const QByteArray bytes = f.readAll();
        f.close();
        QFile::remove(path);
        const std::string expected = modelExport(model[i]);
        check(bytes == QByteArray(expected.data(), int(expected.size())), "exported bytes");
    }

    void step(Input &in)
    {
        const int i = int(in.below(kRegistries));
        TarnIDManager &l = *lib[i];
        Model &m = model[i];
        switch (in.below(12)) {
        case 0:
        case 1: {
            const Owner owner = in.owner();
            const int edo = in.id();
            l.addEdoKey(toQString(owner), edo);
            std::vector<int> &list = m.edoKeys[owner];
            if (!contains(list, edo))
                list.push_back(edo);
            m.allEdoIDs.push_back(edo);
            break;
        }
        case 2: {
            const Owner owner = in.owner();
            const int element = in.id();
            l.addEntKey(toQString(owner), element);
            m.entKeys[owner] = element;
            break;
        }
        case 3: {
            const int a = in.id(), b = in.id();
            l.addRelationKey(a, b);
            appendOnce(m.relationKeys, a, b);
            break;
        }
        case 4: {
            const int room = in.id(), attach = in.id();
            l.addAttachKey(room, attach);
            appendOnce(m.attachKeys, room, attach);
            break;
        }
        case 5: {
            const int room = in.id();
            TarnRoomInfo *record = pickRecord(in);
            expectingDeletions([&] {
                l.addRoomInfo(room, record);
                m.roomInfos.emplace(room, record);
            });
            break;
        }
        case 6: {
            const int j = int(in.below(kRegistries));
            expectingDeletions([&] {
                lib[i] = std::make_unique<TarnIDManager>(*lib[j]);
                model[i] = model[j];
            });
            break;
        }
        case 7: {
            const int j = int(in.below(kRegistries));
            expectingDeletions([&] {
                *lib[i] = *lib[j];
                model[i] = model[j];
            });
            break;
        }
        case 8:
            expectingDeletions([&] {
                lib[i] = std::make_unique<TarnIDManager>(*TarnIDManager::getInstance());
                model[i] = Model();
            });
            break;
        case 9:
            compareExport(i);
            break;
        case 10: {
            // A run of consecutive EDO IDs for one owner, some related onward: long owner lists
            // and long forward results, and enough distinct IDs to grow the indexes.
            const Owner owner = in.owner();
            const int first = in.id();
            const int count = int(in.below(96));
            const int stride = int(in.below(4)) + 1;
            const unsigned relatedEvery = in.below(4) + 1;
            for (int k = 0; k < count; ++k) {
                const int edo = int(unsigned(first) + unsigned(k) * unsigned(stride));
                l.addEdoKey(toQString(owner), edo);
                std::vector<int> &list = m.edoKeys[owner];
                if (!contains(list, edo))
                    list.push_back(edo);
                m.allEdoIDs.push_back(edo);
                if (unsigned(k) % relatedEvery == 0) {
                    const int related = int(unsigned(edo) + unsigned(count));
                    l.addRelationKey(edo, related);
                    appendOnce(m.relationKeys, edo, related);
                }
            }
            break;
        }
        default:
            compareLookups(i, in);
        }
    }

    void finish()
    {
        for (int i = 0; i < kRegistries; ++i) {
            compareExport(i);
            expectingDeletions([&] {
                lib[i].reset();
                model[i] = Model();
            });
        }
        // What is left was never accepted by any registry: still ours.
        for (TarnRoomInfo *r : live)
            delete r;
        live.clear();
        trackedCount = 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!deletedLog) {
        deletedLog = new std::vector<void *>();
        DeleteHook::setHandler(noteDelete);
    }
    deletedLog->reserve(kMaxRecords * 4);
    Input in(data, size);
    Run run;
    for (int steps = 0; !in.done() && steps < 400; ++steps)
        run.step(in);
    run.finish();
    return 0;
}
