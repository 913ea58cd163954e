// SPDX-License-Identifier: MIT
// Registration and lookups at 10^6 owners, measured the way a host makes them, against what a
// host team would otherwise use, for every order in which IDs may arrive. One benchmark is one
// peer, one order and one size, and is meant to run alone in its process
// (scripts/bench-lookups.sh runs each in turn, rounds interleaved), so that no peer inherits
// another's heap or caches.
//
// The workload: n owners "N".."2N-1" (N = n), one EDO ID each, each owner string made right
// before it is registered (as a host reading its model does). The EDO IDs arrive ascending
// (0, 1, 2, ...), descending, shuffled, in blocks of 1000 consecutive IDs taken in random order,
// from two interleaved ranges (0, n/2, 1, n/2+1, ...) or strided (0, 16, 32, ...); the owners in
// ascending string order or shuffled. Then 10^6 lookups at EDO IDs, and 10^6 at owners, drawn
// uniformly at random from all registered. Counters: register_ns per registration, reverse_ns
// and owner_ns per lookup, B_per_owner (heap bytes the structure holds per owner).
//
// Peers: the library's process-wide registry and a copy of it; the QHash registry a host would
// write (QHash<QString, QVector<int>> and QHash<int, QString>, reserve(n), the reverse lookup
// answering the stored string through constFind); Abseil's flat_hash_map for the same two maps;
// both of these again behind a lookup that takes the owner ID by value, as the library's
// documented signature does (qhash-byvalue, abseil-byvalue: the copy of the argument is then
// the caller's work, as it is for the library); and the floor, a dense array of owners indexed
// by EDO ID (reverse lookup only).
#include "benchsupport.h"
#include "common/collidingowners.h"
#include "common/idorders.h"
#include "heapcounter.h"

#include "TarnDataService.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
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

// The peers' owner lookup, either as it is written (a reference to the caller's string) or
// behind a call that takes the owner ID by value, as the library's exported one does.
#define TARN_BY_VALUE_LOOKUP                                                                                           \
    QVector<int> edoIDsOf(const QString &owner) const override                                                         \
    {                                                                                                                  \
        return m_byValue ? lookupCopy(owner) : lookup(owner);                                                          \
    }                                                                                                                  \
    Q_NEVER_INLINE QVector<int> lookupCopy(QString owner) const                                                        \
    {                                                                                                                  \
        return lookup(owner);                                                                                          \
    }                                                                                                                  \
    bool m_byValue = false;

class QHashPeer : public Peer
{
public:
    explicit QHashPeer(bool byValue) { m_byValue = byValue; }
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
    TARN_BY_VALUE_LOOKUP

private:
    QVector<int> lookup(const QString &owner) const
    {
        const auto it = m_owners.constFind(owner);
        return it == m_owners.constEnd() ? QVector<int>() : *it;
    }

    QHash<QString, QVector<int>> m_owners;
    QHash<int, QString> m_reverse;
};

class AbseilPeer : public Peer
{
public:
    explicit AbseilPeer(bool byValue) { m_byValue = byValue; }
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
    TARN_BY_VALUE_LOOKUP

private:
    QVector<int> lookup(const QString &owner) const
    {
        const auto it = m_owners.find(owner);
        return it == m_owners.end() ? QVector<int>() : it->second;
    }

    absl::flat_hash_map<QString, QVector<int>, QStringHash> m_owners;
    absl::flat_hash_map<int, QString> m_reverse;
};

// The floor of a reverse lookup: one load from a dense array, then the string's.
class FloorPeer : public Peer
{
public:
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

const char *const kPeers[] = {"process", "copy", "qhash", "qhash-byvalue", "abseil", "abseil-byvalue", "floor"};

std::unique_ptr<Peer> make(int peer)
{
    switch (peer) {
    case 0:
    case 1:
        return std::make_unique<LibraryPeer>(peer == 1);
    case 2:
    case 3:
        return std::make_unique<QHashPeer>(peer == 3);
    case 4:
    case 5:
        return std::make_unique<AbseilPeer>(peer == 5);
    default:
        return std::make_unique<FloorPeer>();
    }
}

// The orders in which EDO IDs arrive, from the list the tests and the fuzzers share
// (tests/common/idorders.h); the benchmarks' names and the scripts use their names.
constexpr IdOrders::Layout kEdoOrders[] = {IdOrders::Layout::Ascending, IdOrders::Layout::Descending,
    IdOrders::Layout::Shuffled, IdOrders::Layout::Blocks, IdOrders::Layout::Interleaved, IdOrders::Layout::Strided};

std::string edoOrderName(int order)
{
    return IdOrders::described(kEdoOrders[order]).name;
}

// The ID registered at each step.
std::vector<int> edoOrder(int order, int n)
{
    return IdOrders::ids(kEdoOrders[order], n);
}

// The orders in which owners arrive: the owner number (its string is n + number) at each step.
const char *const kOwnerOrders[] = {"owners-ascending", "owners-shuffled"};

std::vector<int> ownerOrder(int order, int n)
{
    std::vector<int> owners(static_cast<std::size_t>(n));
    std::iota(owners.begin(), owners.end(), 0);
    if (order == 1)
        std::shuffle(owners.begin(), owners.end(), std::mt19937(6));
    return owners;
}

void HostLookups(benchmark::State &state, int peerKind, int edoKind, int ownerKind)
{
    const int n = int(state.range(0));
    const std::vector<int> edoIDs = edoOrder(edoKind, n);
    const std::vector<int> ownerNumbers = ownerOrder(ownerKind, n);
    const bool floor = peerKind == 6;

    const std::size_t heapBefore = HeapCounter::current();
    std::unique_ptr<Peer> peer = make(peerKind);
    peer->reserve(n);
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < std::size_t(n); ++i)
        peer->add(QString::number(n + ownerNumbers[i]), edoIDs[i]);
    const double registerSeconds = secondsSince(start);
    peer->ready();
    const double bytes = double(HeapCounter::current() - heapBefore) / n;

    const int lookups = smoke ? 1000 : kLookups;
    std::vector<int> edoProbes;
    edoProbes.reserve(std::size_t(lookups));
    for (int i : sample(lookups, n, 7))
        edoProbes.push_back(edoIDs[std::size_t(i)]);
    std::vector<QString> ownerProbes;
    ownerProbes.reserve(std::size_t(lookups));
    for (int i : sample(lookups, n, 8))
        ownerProbes.push_back(QString::number(n + i));

    double reverseSeconds = 0, ownerSeconds = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        for (int edo : edoProbes)
            benchmark::DoNotOptimize(peer->ownerOf(edo));
        reverseSeconds = secondsSince(t);
        t = Clock::now();
        if (!floor) {
            for (const QString &owner : ownerProbes)
                benchmark::DoNotOptimize(peer->edoIDsOf(owner));
        }
        ownerSeconds = secondsSince(t);
        state.SetIterationTime(reverseSeconds + ownerSeconds);
    }
    // Every answer is right, or the figures mean nothing.
    const std::size_t half = std::size_t(n / 2);
    const QString halfOwner = QString::number(n + ownerNumbers[half]);
    if (peer->ownerOf(edoIDs[half]) != halfOwner || (!floor && peer->edoIDsOf(halfOwner) != QVector<int>{edoIDs[half]}))
        state.SkipWithError("wrong answer");
    state.counters["reverse_ns"] = reverseSeconds * 1e9 / lookups;
    state.counters["owner_ns"] = floor ? 0 : ownerSeconds * 1e9 / lookups;
    state.counters["register_ns"] = registerSeconds * 1e9 / n;
    state.counters["B_per_owner"] = bytes;
}

// The same lookups with every peer in one process, on one set of owner strings: the peers are
// registered side by side, then their lookups alternate, and every peer meets the same placement
// and the same moments, so that only the index differs. The runs above give each peer a process
// of its own, which this VM places well or badly as a whole (docs/performance.md). Its speed also
// changes from one second to the next, by as much as the peers differ: with whole passes in a
// fixed order, the peer that ran first took its fastest pass before slow spells that the later
// ones could not escape. So the probes are cut into chunks, each run for every peer in one of the
// orders of a Williams design (over a round each peer takes every place twice, and follows every
// other peer immediately twice), the orders moving on by one chunk each round; a peer's figure
// adds up its fastest time for each chunk. The copy is a peer like the others, looked up through
// the same code as the process-wide registry. Each row needs a process of its own: the
// process-wide registry keeps what earlier rows registered. Counters: <peer>_reverse_ns and
// <peer>_owner_ns.
void Together(benchmark::State &state, int edoKind)
{
    const int n = int(state.range(0));
    const std::vector<int> edoIDs = edoOrder(edoKind, n);
    std::vector<std::unique_ptr<Peer>> peers;
    const int kinds[] = {0, 2, 3, 6}; // process, qhash, qhash-byvalue, floor
    for (int kind : kinds) {
        peers.push_back(make(kind));
        peers.back()->reserve(n);
    }
    for (int i = 0; i < n; ++i) {
        const QString owner = QString::number(n + i);
        for (auto &peer : peers)
            peer->add(owner, edoIDs[std::size_t(i)]);
    }
    for (auto &peer : peers)
        peer->ready();
    // The copy: of the process-wide registry, made once it is complete.
    const std::unique_ptr<Peer> copy = make(1);
    copy->ready();
    // The peers by index: those registered, then the copy.
    const auto peerAt = [&](int p) -> const Peer * { return p < 4 ? peers[std::size_t(p)].get() : copy.get(); };

    const int lookups = smoke ? 1000 : kLookups;
    std::vector<int> edoProbes;
    for (int i : sample(lookups, n, 7))
        edoProbes.push_back(edoIDs[std::size_t(i)]);
    std::vector<QString> ownerProbes;
    for (int i : sample(lookups, n, 8))
        ownerProbes.push_back(QString::number(n + i));

    const char *const names[] = {"process", "qhash", "qhash-byvalue", "floor", "copy"};
    const int rounds = smoke ? 1 : 5;
    // The orders of the chunks: a Williams design for five peers, the rows 0 1 4 2 3 + k (mod 5)
    // and each of them reversed.
    std::vector<std::array<int, 5>> orders;
    for (int shift = 0; shift < 5; ++shift) {
        std::array<int, 5> order = {0, 1, 4, 2, 3};
        for (int &p : order)
            p = (p + shift) % 5;
        orders.push_back(order);
        std::reverse(order.begin(), order.end());
        orders.push_back(order);
    }
    const int kChunks = int(orders.size());
    // The fastest time of each chunk of probes, by peer.
    std::vector<std::vector<double>> reverseChunk(5, std::vector<double>(kChunks, 1e300));
    std::vector<std::vector<double>> ownerChunk = reverseChunk;
    std::vector<double> reverse(5), owner(5);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int chunk = 0; chunk < kChunks; ++chunk) {
                const std::size_t from = std::size_t(lookups) * std::size_t(chunk) / kChunks;
                const std::size_t to = std::size_t(lookups) * std::size_t(chunk + 1) / kChunks;
                for (int p : orders[std::size_t((chunk + round) % kChunks)]) {
                    const Peer *peer = peerAt(p);
                    Clock::time_point t = Clock::now();
                    for (std::size_t i = from; i < to; ++i)
                        benchmark::DoNotOptimize(peer->ownerOf(edoProbes[i]));
                    double &fastestReverse = reverseChunk[std::size_t(p)][std::size_t(chunk)];
                    fastestReverse = std::min(fastestReverse, secondsSince(t));
                    if (p == 3)
                        continue;
                    t = Clock::now();
                    for (std::size_t i = from; i < to; ++i)
                        benchmark::DoNotOptimize(peer->edoIDsOf(ownerProbes[i]));
                    double &fastestOwner = ownerChunk[std::size_t(p)][std::size_t(chunk)];
                    fastestOwner = std::min(fastestOwner, secondsSince(t));
                }
            }
        }
        for (std::size_t p = 0; p < 5; ++p) {
            reverse[p] = std::accumulate(reverseChunk[p].begin(), reverseChunk[p].end(), 0.0);
            owner[p] = std::accumulate(ownerChunk[p].begin(), ownerChunk[p].end(), 0.0);
        }
        state.SetIterationTime(reverse[0] + owner[0]);
    }
    const QString half = QString::number(n + n / 2);
    const int halfEdo = edoIDs[std::size_t(n / 2)];
    for (int p = 0; p < 5; ++p) {
        const Peer *peer = peerAt(p);
        if (peer->ownerOf(halfEdo) != half || (p != 3 && peer->edoIDsOf(half) != QVector<int>{halfEdo})) {
            state.SkipWithError((std::string("wrong answer from ") + names[p]).c_str());
            break;
        }
    }
    for (int p = 0; p < 5; ++p) {
        state.counters[std::string(names[p]) + "_reverse_ns"] = reverse[std::size_t(p)] * 1e9 / lookups;
        if (p != 3)
            state.counters[std::string(names[p]) + "_owner_ns"] = owner[std::size_t(p)] * 1e9 / lookups;
    }
}

// Owner IDs built against an unkeyed word-at-a-time text hash (all 2^15 of them shared one hash
// under the library's earlier one): registration and owner lookups of the process-wide registry,
// one EDO ID each. Meant to run alone in its process, like the rows above.
void CollidingOwners(benchmark::State &state)
{
    const std::vector<QString> owners = collidingOwnerIDs(int(state.range(0)));
    TarnIDManager *registry = TarnIDManager::getInstance();
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < owners.size(); ++i)
        registry->addEdoKey(owners[i], int(i));
    const double registerSeconds = secondsSince(start);
    double ownerSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        for (const QString &owner : owners)
            benchmark::DoNotOptimize(registry->getEdoIDsbyOwnerID(owner));
        ownerSeconds = secondsSince(t);
        state.SetIterationTime(registerSeconds + ownerSeconds);
    }
    if (registry->getEdoIDsbyOwnerID(owners[owners.size() / 2]) != QVector<int>{int(owners.size() / 2)})
        state.SkipWithError("wrong answer");
    state.counters["register_s"] = registerSeconds;
    state.counters["owner_ns"] = ownerSeconds * 1e9 / double(owners.size());
}

} // namespace

int main(int argc, char **argv)
{
    initialize(argc, argv);
    const std::vector<int64_t> sizes = smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000000, 10000000};
    for (int peer = 0; peer < int(std::size(kPeers)); ++peer) {
        for (int edo = 0; edo < int(std::size(kEdoOrders)); ++edo) {
            for (int owner = 0; owner < int(std::size(kOwnerOrders)); ++owner) {
                const std::string name =
                    std::string("HostLookups/") + kPeers[peer] + '/' + edoOrderName(edo) + '/' + kOwnerOrders[owner];
                for (int64_t n : sizes)
                    benchmark::RegisterBenchmark(name.c_str(), HostLookups, peer, edo, owner)
                        ->Arg(n)
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (int edo = 0; edo < int(std::size(kEdoOrders)); ++edo) {
        const std::string name = std::string("Together/") + edoOrderName(edo);
        benchmark::RegisterBenchmark(name.c_str(), Together, edo)
            ->Arg(smoke ? 1000 : 1000000)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("CollidingOwners", CollidingOwners)
        ->Arg(smoke ? 10 : 15)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
