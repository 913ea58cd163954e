// SPDX-License-Identifier: MIT
// Benchmarks of the registry against the literal algorithms and against a registry on QHash
// (what a host team would write by hand), in one run. Every benchmark times the library (the
// figure Google Benchmark reports), then its peers on the same data, and reports the per-call
// figures and their ratios as counters:
//   lib_us / lit_us / qh_us   microseconds per call (per registration, lookup or export)
//   lib_per_lit, lib_per_qh   lib_us / lit_us and lib_us / qh_us
//   B_per_owner, qh_B_per_owner, lit_B_per_owner
//                             heap bytes per owner held by a registry (registration only)
//   peak_MB                   extra heap during one export, on top of the registry
// Run with --smoke for a quick pass over small sizes only.
#include "benchsupport.h"
#include "common/literalregistry.h"
#include "heapcounter.h"
#include "qhashregistry.h"

#include "TarnDataService.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

namespace {

using namespace BenchSupport;

// The library's figures are those of its process-wide registry, the hot path; the Copy
// benchmarks compare a copy's.
using Library = ProcessWide<TarnIDManager>;

// The library and its two peers, all holding n owners with edoPerOwner EDO IDs each
// (consecutive IDs from 0). The literal registry is filled only where its quadratic
// registration still finishes in seconds.
struct Peers {
    Library libRegistry;
    TarnIDManager &lib = *libRegistry;
    QHashRegistry qh;
    LiteralRegistry lit;
    std::vector<QString> owners;
    bool hasLiteral;

    Peers(int n, int edoPerOwner, Order order, bool withLiteral = true)
        : owners(ownerIDs(n, order))
        , hasLiteral(withLiteral)
    {
        qh.reserve(n);
        int edo = 0;
        for (const QString &owner : owners) {
            for (int k = 0; k < edoPerOwner; ++k, ++edo) {
                lib.addEdoKey(owner, edo);
                qh.addEdoKey(owner, edo);
                if (withLiteral)
                    lit.addEdoKey(owner, edo);
            }
        }
    }
};

// Seconds per call of each peer; 0 for a peer that was not timed.
struct Figures {
    double lib = 0;
    double qh = 0;
    double lit = 0;
};

void report(benchmark::State &state, const Figures &f)
{
    state.counters["lib_us"] = f.lib * 1e6;
    if (f.qh > 0) {
        state.counters["qh_us"] = f.qh * 1e6;
        state.counters["lib_per_qh"] = f.lib / f.qh;
    }
    if (f.lit > 0) {
        state.counters["lit_us"] = f.lit * 1e6;
        state.counters["lib_per_lit"] = f.lib / f.lit;
    }
}

// Times `batch` calls per iteration and tells Google Benchmark; returns seconds per call.
template<typename F>
double timeBatches(benchmark::State &state, int batch, F &&call)
{
    double total = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i)
            call(i);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.SetItemsProcessed(state.iterations() * batch);
    return total / double(state.iterations() * batch);
}

// Queries cycle through this many random keys: enough that at 10^6 entries they miss the cache
// as a host's lookups would.
constexpr int kQueries = 1 << 18;

// Seconds per registration (the median of three rounds, the loop alone) and heap bytes per
// owner of filling a fresh registry, made (and reserved, where the peer allows it) by make(),
// with n owners, one EDO ID each.
template<typename Make>
std::pair<double, double> fill(const std::vector<QString> &owners, Make &&make)
{
    const int n = int(owners.size());
    const int rounds = smoke ? 1 : 3;
    std::vector<double> times;
    double bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t before = HeapCounter::current();
        auto r = make();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i)
            r->addEdoKey(owners[std::size_t(i)], i);
        times.push_back(secondsSince(start) / n);
        bytes = double(HeapCounter::current() - before) / n;
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], bytes};
}

// addEdoKey for n owners with one EDO ID each, into an empty registry.
void Registration(benchmark::State &state, Order order)
{
    const int n = int(state.range(0));
    const std::vector<QString> owners = ownerIDs(n, order);
    double libTotal = 0;
    double libBytes = 0;
    for (auto _ : state) {
        Library library;
        TarnIDManager &r = *library;
        const std::size_t before = HeapCounter::current();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i)
            r.addEdoKey(owners[std::size_t(i)], i);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        libTotal += elapsed;
        libBytes = double(HeapCounter::current() - before);
    }
    Figures f;
    f.lib = libTotal / double(state.iterations()) / n;
    const auto [qh, qhBytes] = fill(owners, [&] {
        auto r = std::make_unique<QHashRegistry>();
        r->reserve(n);
        return r;
    });
    const auto [lit, litBytes] = fill(owners, [] { return std::make_unique<LiteralRegistry>(); });
    f.qh = qh;
    f.lit = lit;
    report(state, f);
    // The floor that the documented layout sets: inserting into edoKeys' own type, nothing else.
    struct BareMap {
        QMap<QString, QVector<int>> map;
        void addEdoKey(const QString &owner, int edo) { map.insert(owner, QVector<int>{edo}); }
    };
    state.counters["map_us"] = fill(owners, [] { return std::make_unique<BareMap>(); }).first * 1e6;
    state.counters["B_per_owner"] = libBytes / n;
    state.counters["qh_B_per_owner"] = qhBytes;
    state.counters["lit_B_per_owner"] = litBytes;
    state.counters["mem_per_qh"] = libBytes / n / qhBytes;
    state.SetComplexityN(n);
}

// getEdoRevitIDbyEdoID over n owners with one EDO ID each, for random EDO IDs.
void ReverseLookup(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Peers peers(n, 1, Order::Ascending);
    const std::vector<int> queries = sample(kQueries, n, 7);
    Figures f;
    f.lib = timeBatches(state, 256, [&, next = std::size_t(0)](int) mutable {
        benchmark::DoNotOptimize(peers.lib.getEdoRevitIDbyEdoID(queries[next++ & (kQueries - 1)], false));
    });
    std::size_t next = 0;
    f.qh = secondsPerCall(
        [&] { benchmark::DoNotOptimize(peers.qh.getEdoRevitIDbyEdoID(queries[next++ & (kQueries - 1)], false)); }, 1000,
        0.2);
    f.lit = secondsPerCall(
        [&] { benchmark::DoNotOptimize(peers.lit.getEdoRevitIDbyEdoID(queries[next++ & (kQueries - 1)], false)); }, 3,
        0.3);
    report(state, f);
    state.SetComplexityN(n);
}

// getEdoIDsbyOwnerID over n owners with one EDO ID each and no relations, for random owners.
void OwnerLookup(benchmark::State &state, Order order)
{
    const int n = int(state.range(0));
    const Peers peers(n, 1, order);
    std::vector<QString> queries;
    for (int i : sample(kQueries, n, 13))
        queries.push_back(peers.owners[std::size_t(i)]);
    Figures f;
    f.lib = timeBatches(state, 256, [&, next = std::size_t(0)](int) mutable {
        benchmark::DoNotOptimize(peers.lib.getEdoIDsbyOwnerID(queries[next++ & (kQueries - 1)]));
    });
    std::size_t next = 0;
    f.qh = secondsPerCall(
        [&] { benchmark::DoNotOptimize(peers.qh.getEdoIDsbyOwnerID(queries[next++ & (kQueries - 1)])); }, 1000, 0.2);
    f.lit = secondsPerCall(
        [&] { benchmark::DoNotOptimize(peers.lit.getEdoIDsbyOwnerID(queries[next++ & (kQueries - 1)])); }, 1000, 0.2);
    report(state, f);
    state.SetComplexityN(n);
}

// getEdoIDsbyOwnerID for one owner with k EDO IDs; with relations, each has one related ID.
void ForwardLookup(benchmark::State &state, bool relations)
{
    const int k = int(state.range(0));
    const QString owner = QStringLiteral("812");
    Library library;
    TarnIDManager &lib = *library;
    QHashRegistry qh;
    for (int e = 0; e < k; ++e) {
        lib.addEdoKey(owner, e);
        qh.addEdoKey(owner, e);
        if (relations) {
            lib.addRelationKey(e, k + e);
            qh.addRelationKey(e, k + e);
        }
    }
    Figures f;
    // Short results are timed in batches, so that the clock is not timed with them.
    f.lib =
        timeBatches(state, k < 10000 ? 256 : 1, [&](int) { benchmark::DoNotOptimize(lib.getEdoIDsbyOwnerID(owner)); });
    f.qh = secondsPerCall([&] { benchmark::DoNotOptimize(qh.getEdoIDsbyOwnerID(owner)); }, 3, 0.3);

    // The literal registry is quadratic twice over: its addEdoKey scans the owner's whole list,
    // and its repeat check of related IDs the whole result. Past these sizes it takes minutes.
    if (k <= (relations ? 16000 : 100000)) {
        LiteralRegistry lit;
        for (int e = 0; e < k; ++e) {
            lit.addEdoKey(owner, e);
            if (relations)
                lit.addRelationKey(e, k + e);
        }
        f.lit = secondsPerCall([&] { benchmark::DoNotOptimize(lit.getEdoIDsbyOwnerID(owner)); }, 3, 0.3);
    }
    report(state, f);
    state.SetComplexityN(k);
}

// n registrations into one list: attachments of one room, relations of one EDO ID, or EDO IDs
// of a second owner that a first owner holds already (so that each repeat check must look at
// the second owner's own list). Per call, the time should not grow with n.
enum class LongList { Attachments, Relations, SharedOwner };

void LongLists(benchmark::State &state, LongList kind)
{
    const int n = int(state.range(0));
    Figures f;
    double total = 0;
    for (auto _ : state) {
        Library library;
        TarnIDManager &lib = *library;
        if (kind == LongList::SharedOwner) {
            for (int i = 0; i < n; ++i)
                lib.addEdoKey(QStringLiteral("100"), i);
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i) {
            switch (kind) {
            case LongList::Attachments:
                lib.addAttachKey(7, i);
                break;
            case LongList::Relations:
                lib.addRelationKey(7, i);
                break;
            case LongList::SharedOwner:
                lib.addEdoKey(QStringLiteral("200"), i);
                break;
            }
        }
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    f.lib = total / double(state.iterations()) / n;
    report(state, f);
    state.SetComplexityN(n);
}

// n rooms with two attachments and a record each; lookups of both by room ID.
void Rooms(benchmark::State &state)
{
    const int n = int(state.range(0));
    Library library;
    TarnIDManager &lib = *library;
    LiteralRegistry lit;
    for (int room = 0; room < n; ++room) {
        auto *record = new TarnRoomInfo{room, room % 7, QStringLiteral("Room")};
        lib.addRoomInfo(room, record);
        lit.addRoomInfo(room, record);
        for (int a : {2 * room, 2 * room + 1}) {
            lib.addAttachKey(room, a);
            lit.addAttachKey(room, a);
        }
    }
    const std::vector<int> queries = sample(4096, n, 11);
    const double libCall = timeBatches(state, 256, [&](int i) {
        const int room = queries[std::size_t(i) & 4095];
        benchmark::DoNotOptimize(lib.getAttachsByRoomID(room));
        benchmark::DoNotOptimize(lib.getRoomInfoByID(room));
    });
    std::size_t next = 0;
    const double litCall = secondsPerCall(
        [&] {
            const int room = queries[next++ & 4095];
            benchmark::DoNotOptimize(lit.getAttachsByRoomID(room));
            benchmark::DoNotOptimize(lit.getRoomInfoByID(room));
        },
        1000, 0.2);
    report(state, Figures{libCall, 0, litCall});
    state.SetComplexityN(n);
}

// saveToJson of n owner-EDO pairs (n owners, one EDO ID each).
void Export(benchmark::State &state, Order order)
{
    const int n = int(state.range(0));
    const Peers peers(n, 1, order);
    const TarnIDManager &lib = peers.lib;
    const LiteralRegistry &lit = peers.lit;
    const QString path = QDir::temp().filePath(QStringLiteral("tarn-bench-export.json"));

    double libTotal = 0;
    std::size_t libPeak = 0;
    for (auto _ : state) {
        const std::size_t before = HeapCounter::current();
        HeapCounter::resetPeak();
        const Clock::time_point start = Clock::now();
        if (!lib.saveToJson(path))
            state.SkipWithError("export failed");
        const double elapsed = secondsSince(start);
        libPeak = std::max(libPeak, HeapCounter::peak() - before);
        state.SetIterationTime(elapsed);
        libTotal += elapsed;
    }
    const QByteArray libBytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    std::size_t litPeak = 0;
    const double litCall = secondsPerCall(
        [&] {
            const std::size_t before = HeapCounter::current();
            HeapCounter::resetPeak();
            lit.saveToJson(path);
            litPeak = std::max(litPeak, HeapCounter::peak() - before);
        },
        1, 0.3);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != libBytes)
        state.SkipWithError("the library's export differs from the literal one");
    f.close();
    QFile::remove(path);

    report(state, Figures{libTotal / double(state.iterations()), 0, litCall});
    state.counters["peak_MB"] = double(libPeak) / (1 << 20);
    state.counters["lit_peak_MB"] = double(litPeak) / (1 << 20);
    state.SetComplexityN(n);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const std::vector<int64_t> sizes =
        smoke ? std::vector<int64_t>{1000, 2000} : std::vector<int64_t>{1000, 2000, 10000, 100000, 200000, 1000000};
    const std::vector<int64_t> results =
        smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000, 4000, 16000, 64000, 256000, 1000000};
    auto each = [](benchmark::internal::Benchmark *b, const std::vector<int64_t> &args) {
        for (int64_t a : args)
            b->Arg(a);
        b->UseManualTime()->Unit(benchmark::kMicrosecond);
        if (smoke)
            b->MinTime(0.01);
        return b;
    };
    each(RegisterBenchmark("Registration/ascending", Registration, Order::Ascending), sizes)->Complexity(benchmark::oN);
    each(RegisterBenchmark("Registration/shuffled", Registration, Order::Shuffled), sizes)->Complexity(benchmark::oN);
    each(RegisterBenchmark("ReverseLookup", ReverseLookup), sizes)->Complexity(benchmark::o1);
    each(RegisterBenchmark("OwnerLookup/ascending", OwnerLookup, Order::Ascending), sizes)->Complexity(benchmark::o1);
    each(RegisterBenchmark("OwnerLookup/shuffled", OwnerLookup, Order::Shuffled), sizes)->Complexity(benchmark::o1);
    each(RegisterBenchmark("ForwardLookup/relations", ForwardLookup, true), results)->Complexity(benchmark::oN);
    each(RegisterBenchmark("ForwardLookup/plain", ForwardLookup, false), results)->Complexity(benchmark::oN);
    each(RegisterBenchmark("Rooms", Rooms), sizes)->Complexity(benchmark::o1);
    const std::vector<int64_t> lists = smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000, 200000};
    each(RegisterBenchmark("LongList/attachments", LongLists, LongList::Attachments), lists);
    each(RegisterBenchmark("LongList/relations", LongLists, LongList::Relations), lists);
    each(RegisterBenchmark("LongList/sharedOwner", LongLists, LongList::SharedOwner), lists);
    for (auto order :
        {std::make_pair("Export/ascending", Order::Ascending), std::make_pair("Export/shuffled", Order::Shuffled)})
        each(RegisterBenchmark(order.first, Export, order.second), sizes)
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
}

} // namespace

int main(int argc, char **argv)
{
    initialize(argc, argv);
    registerAll();
    registerCopyBenchmarks();
    registerStallBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
