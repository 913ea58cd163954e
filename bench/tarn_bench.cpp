// SPDX-License-Identifier: MIT
// Benchmarks of the registry against the literal algorithms, in one run. Every benchmark times
// the library (the figure Google Benchmark reports) and then the literal reference registry on
// the same data, and reports both per-call figures and their ratio as counters:
//   lib_us / lit_us     microseconds per call (per registration, lookup or export)
//   speedup             lit_us / lib_us
//   B_per_owner         heap bytes per owner held by a registry (registration only)
//   peak_MB             extra heap during one export, on top of the registry
// Run with --smoke for a quick pass over small sizes only.
#include "benchsupport.h"
#include "common/literalregistry.h"
#include "heapcounter.h"

#include "TarnDataService.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace BenchSupport;

TarnIDManager freshRegistry()
{
    return TarnIDManager(*TarnIDManager::getInstance());
}

// The library and the literal reference, both holding n owners with edoPerOwner EDO IDs each
// (consecutive IDs from 0).
struct Twins {
    TarnIDManager lib = freshRegistry();
    LiteralRegistry lit;
    std::vector<QString> owners;

    Twins(int n, int edoPerOwner, Order order)
        : owners(ownerIDs(n, order))
    {
        int edo = 0;
        for (const QString &owner : owners) {
            for (int k = 0; k < edoPerOwner; ++k, ++edo) {
                lib.addEdoKey(owner, edo);
                lit.addEdoKey(owner, edo);
            }
        }
    }
};

void report(benchmark::State &state, double libSeconds, double litSeconds)
{
    state.counters["lib_us"] = libSeconds * 1e6;
    if (litSeconds > 0) {
        state.counters["lit_us"] = litSeconds * 1e6;
        state.counters["speedup"] = litSeconds / libSeconds;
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

// addEdoKey for n owners with one EDO ID each, into an empty registry.
void Registration(benchmark::State &state, Order order)
{
    const int n = int(state.range(0));
    const std::vector<QString> owners = ownerIDs(n, order);
    double libTotal = 0;
    double libBytes = 0;
    for (auto _ : state) {
        TarnIDManager r = freshRegistry();
        const std::size_t before = HeapCounter::current();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i)
            r.addEdoKey(owners[std::size_t(i)], i);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        libTotal += elapsed;
        libBytes = double(HeapCounter::current() - before);
    }
    const double lib = libTotal / double(state.iterations()) / n;

    double litBytes = 0;
    const double lit = secondsPerCall(
                           [&] {
                               LiteralRegistry r;
                               const std::size_t before = HeapCounter::current();
                               for (int i = 0; i < n; ++i)
                                   r.addEdoKey(owners[std::size_t(i)], i);
                               litBytes = double(HeapCounter::current() - before);
                           },
                           1, 0.3)
        / n;
    report(state, lib, lit);
    state.counters["B_per_owner"] = libBytes / n;
    state.counters["lit_B_per_owner"] = litBytes / n;
    state.counters["time_ratio"] = lib / lit;
    state.counters["mem_ratio"] = libBytes / litBytes;
    state.SetComplexityN(n);
}

// getEdoRevitIDbyEdoID over n owners with two EDO IDs each.
void ReverseLookup(benchmark::State &state)
{
    const int n = int(state.range(0));
    Twins twins(n, 2, Order::Ascending);
    const TarnIDManager &lib = twins.lib;
    const LiteralRegistry &lit = twins.lit;
    const std::vector<int> queries = sample(4096, 2 * n, 7);
    const double libCall = timeBatches(state, 256,
        [&](int i) { benchmark::DoNotOptimize(lib.getEdoRevitIDbyEdoID(queries[std::size_t(i) & 4095], false)); });
    std::size_t next = 0;
    const double litCall = secondsPerCall(
        [&] { benchmark::DoNotOptimize(lit.getEdoRevitIDbyEdoID(queries[next++ & 4095], false)); }, 3, 0.3);
    report(state, libCall, litCall);
    state.SetComplexityN(n);
}

// getEdoIDsbyOwnerID for one owner with k EDO IDs; with relations, each has one related ID.
void ForwardLookup(benchmark::State &state, bool relations)
{
    const int k = int(state.range(0));
    const QString owner = QStringLiteral("812");
    TarnIDManager lib = freshRegistry();
    for (int e = 0; e < k; ++e) {
        lib.addEdoKey(owner, e);
        if (relations)
            lib.addRelationKey(e, k + e);
    }
    const double libCall = timeBatches(state, 1, [&](int) { benchmark::DoNotOptimize(lib.getEdoIDsbyOwnerID(owner)); });

    // The literal registry is quadratic twice over: its addEdoKey scans the owner's whole list,
    // and its repeat check of related IDs the whole result. Past these sizes it takes minutes.
    double litCall = 0;
    if (k <= (relations ? 16000 : 100000)) {
        LiteralRegistry lit;
        for (int e = 0; e < k; ++e) {
            lit.addEdoKey(owner, e);
            if (relations)
                lit.addRelationKey(e, k + e);
        }
        litCall = secondsPerCall([&] { benchmark::DoNotOptimize(lit.getEdoIDsbyOwnerID(owner)); }, 3, 0.3);
    }
    report(state, libCall, litCall);
    state.SetComplexityN(k);
}

// n rooms with two attachments and a record each; lookups of both by room ID.
void Rooms(benchmark::State &state)
{
    const int n = int(state.range(0));
    TarnIDManager lib = freshRegistry();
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
    report(state, libCall, litCall);
    state.SetComplexityN(n);
}

// saveToJson of n owner-EDO pairs (n owners, one EDO ID each).
void Export(benchmark::State &state, Order order)
{
    const int n = int(state.range(0));
    Twins twins(n, 1, order);
    const TarnIDManager &lib = twins.lib;
    const LiteralRegistry &lit = twins.lit;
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

    report(state, libTotal / double(state.iterations()), litCall);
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
    each(RegisterBenchmark("ForwardLookup/relations", ForwardLookup, true), results)->Complexity(benchmark::oN);
    each(RegisterBenchmark("ForwardLookup/plain", ForwardLookup, false), results)->Complexity(benchmark::oN);
    each(RegisterBenchmark("Rooms", Rooms), sizes)->Complexity(benchmark::o1);
    for (auto order :
        {std::make_pair("Export/ascending", Order::Ascending), std::make_pair("Export/shuffled", Order::Shuffled)})
        each(RegisterBenchmark(order.first, Export, order.second), sizes)
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    registerAll();
#ifdef TARN_BENCH_HAVE_BASELINE
    registerLayoutBenchmarks();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
