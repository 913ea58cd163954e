// SPDX-License-Identifier: MIT
// Lookups at 10^6 and 10^7 owners, measured the way a host calls them, against what a host team
// would otherwise use. One benchmark is one peer at one size, and is meant to run alone in its
// process (scripts/bench-lookups.sh runs each in turn, rounds interleaved), so that no peer
// inherits another's heap or caches.
//
// The workload: n owners "N".."2N-1" (N = n), one EDO ID each, EDO IDs consecutive from 0, each
// owner string made right before it is registered (as a host reading its model does); then
// 10^6 lookups at EDO IDs, and 10^6 at owners, drawn uniformly at random from all registered.
// Counters: reverse_ns and owner_ns per lookup, register_ns per registration, B_per_owner (heap
// bytes the structure holds per owner).
//
// Peers: the library's process-wide registry and a copy of it; the QHash registry a host would
// write (QHash<QString, QVector<int>> and QHash<int, QString>, reserve(n), the reverse lookup
// answering the stored string through constFind); Abseil's flat_hash_map for the same two maps;
// and the floor, a dense array of owners indexed by EDO ID (reverse lookup only).
#include "benchsupport.h"
#include "heapcounter.h"

#include "TarnDataService.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>
#include <string_view>
#include <vector>

namespace {

using namespace BenchSupport;

constexpr int kLookups = 1000000;

struct QStringHash {
    std::size_t operator()(const QString &s) const
    {
        return absl::Hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(s.utf16()), std::size_t(s.size()) * 2));
    }
};

// One peer: registration of one owner with its EDO ID, and the two lookups.
class Peer
{
public:
    virtual ~Peer() = default;
    virtual void reserve(int) { }
    virtual void add(const QString &owner, int edo) = 0;
    virtual void ready() { }
    virtual QString ownerOf(int edo) const = 0;
    virtual QVector<int> edoIDsOf(const QString &owner) const = 0;
};

class LibraryPeer : public Peer
{
public:
    explicit LibraryPeer(bool copy)
        : m_copy(copy)
    { }
    void add(const QString &owner, int edo) override { TarnIDManager::getInstance()->addEdoKey(owner, edo); }
    void ready() override
    {
        m_registry = TarnIDManager::getInstance();
        if (m_copy) {
            m_copyOf = std::make_unique<TarnIDManager>(*m_registry);
            m_registry = m_copyOf.get();
        }
    }
    QString ownerOf(int edo) const override { return m_registry->getEdoRevitIDbyEdoID(edo, false); }
    QVector<int> edoIDsOf(const QString &owner) const override { return m_registry->getEdoIDsbyOwnerID(owner); }

private:
    bool m_copy;
    TarnIDManager *m_registry = nullptr;
    std::unique_ptr<TarnIDManager> m_copyOf;
};

class QHashPeer : public Peer
{
public:
    void reserve(int n) override
    {
        m_owners.reserve(n);
        m_reverse.reserve(n);
    }
    void add(const QString &owner, int edo) override
    {
        m_owners[owner].append(edo);
        if (!m_reverse.contains(edo))
            m_reverse.insert(edo, owner);
    }
    QString ownerOf(int edo) const override
    {
        const auto it = m_reverse.constFind(edo);
        return it == m_reverse.constEnd() ? QString() : *it;
    }
    QVector<int> edoIDsOf(const QString &owner) const override
    {
        const auto it = m_owners.constFind(owner);
        return it == m_owners.constEnd() ? QVector<int>() : *it;
    }

private:
    QHash<QString, QVector<int>> m_owners;
    QHash<int, QString> m_reverse;
};

class AbseilPeer : public Peer
{
public:
    void reserve(int n) override
    {
        m_owners.reserve(std::size_t(n));
        m_reverse.reserve(std::size_t(n));
    }
    void add(const QString &owner, int edo) override
    {
        m_owners[owner].append(edo);
        m_reverse.try_emplace(edo, owner);
    }
    QString ownerOf(int edo) const override
    {
        const auto it = m_reverse.find(edo);
        return it == m_reverse.end() ? QString() : it->second;
    }
    QVector<int> edoIDsOf(const QString &owner) const override
    {
        const auto it = m_owners.find(owner);
        return it == m_owners.end() ? QVector<int>() : it->second;
    }

private:
    absl::flat_hash_map<QString, QVector<int>, QStringHash> m_owners;
    absl::flat_hash_map<int, QString> m_reverse;
};

// The floor of a reverse lookup: one load from a dense array, then the string's.
class FloorPeer : public Peer
{
public:
    void reserve(int n) override { m_owners.reserve(n); }
    void add(const QString &owner, int edo) override
    {
        if (edo >= m_owners.size())
            m_owners.resize(edo + 1);
        m_owners[edo] = owner;
    }
    QString ownerOf(int edo) const override { return edo < m_owners.size() ? m_owners[edo] : QString(); }
    QVector<int> edoIDsOf(const QString &) const override { return {}; }

private:
    QVector<QString> m_owners;
};

enum class Kind { Process, Copy, QHash, Abseil, Floor };

std::unique_ptr<Peer> make(Kind kind)
{
    switch (kind) {
    case Kind::Process:
        return std::make_unique<LibraryPeer>(false);
    case Kind::Copy:
        return std::make_unique<LibraryPeer>(true);
    case Kind::QHash:
        return std::make_unique<QHashPeer>();
    case Kind::Abseil:
        return std::make_unique<AbseilPeer>();
    case Kind::Floor:
        break;
    }
    return std::make_unique<FloorPeer>();
}

void HostLookups(benchmark::State &state, Kind kind)
{
    const int n = int(state.range(0));
    const std::size_t heapBefore = HeapCounter::current();
    std::unique_ptr<Peer> peer = make(kind);
    peer->reserve(n);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i)
        peer->add(QString::number(n + i), i);
    const double registerSeconds = secondsSince(start);
    peer->ready();
    const double bytes = double(HeapCounter::current() - heapBefore) / n;

    const int lookups = smoke ? 1000 : kLookups;
    const std::vector<int> edoIDs = sample(lookups, n, 7);
    std::vector<QString> owners;
    owners.reserve(std::size_t(lookups));
    for (int i : sample(lookups, n, 8))
        owners.push_back(QString::number(n + i));

    double reverseSeconds = 0, ownerSeconds = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        for (int edo : edoIDs)
            benchmark::DoNotOptimize(peer->ownerOf(edo));
        reverseSeconds = secondsSince(t);
        t = Clock::now();
        if (kind != Kind::Floor) {
            for (const QString &owner : owners)
                benchmark::DoNotOptimize(peer->edoIDsOf(owner));
        }
        ownerSeconds = secondsSince(t);
        state.SetIterationTime(reverseSeconds + ownerSeconds);
    }
    // Every answer is right, or the figures mean nothing.
    if (peer->ownerOf(n / 2) != QString::number(n + n / 2)
        || (kind != Kind::Floor && peer->edoIDsOf(QString::number(n + 3)) != QVector<int>{3}))
        state.SkipWithError("wrong answer");
    state.counters["reverse_ns"] = reverseSeconds * 1e9 / lookups;
    state.counters["owner_ns"] = kind == Kind::Floor ? 0 : ownerSeconds * 1e9 / lookups;
    state.counters["register_ns"] = registerSeconds * 1e9 / n;
    state.counters["B_per_owner"] = bytes;
}

} // namespace

int main(int argc, char **argv)
{
    initialize(argc, argv);
    const std::vector<int64_t> sizes = smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000000, 10000000};
    for (auto [name, kind] : {std::make_pair("HostLookups/process", Kind::Process),
             std::make_pair("HostLookups/copy", Kind::Copy), std::make_pair("HostLookups/qhash", Kind::QHash),
             std::make_pair("HostLookups/abseil", Kind::Abseil), std::make_pair("HostLookups/floor", Kind::Floor)}) {
        for (int64_t n : sizes)
            benchmark::RegisterBenchmark(name, HostLookups, kind)
                ->Arg(n)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
