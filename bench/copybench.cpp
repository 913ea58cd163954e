// SPDX-License-Identifier: MIT
// The registry's hot paths on a copy beside the process-wide registry: a copy finds its indexes
// in the side table under its lock, the process-wide registry without one. Each figure is the
// median of five rounds, the two taking turns within each round so that they share the
// machine's noise.
//   sgl / copy    nanoseconds per call (bytes per owner for B_*)
//   copy_ratio = copy / sgl
#include "benchsupport.h"
#include "heapcounter.h"

#include "TarnDataService.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

using namespace BenchSupport;

namespace {

constexpr int kRounds = 5;

// Runs work on the process-wide registry or on a copy of it, both empty at the start; the
// process-wide one is emptied again afterwards, for the benchmarks that copy it.
template<typename Manager, typename Work>
double onRegistry(bool processWide, Work &&work)
{
    Manager &instance = emptiedInstance<Manager>();
    if (!processWide) {
        Manager copy(instance);
        return work(copy);
    }
    const double result = work(instance);
    emptiedInstance<Manager>();
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of work (a callable taking a registry, returning a figure) for the process-wide
// registry and for a copy of it, in that order.
template<typename Work>
std::array<double, 2> bothWays(Work &&work)
{
    std::array<std::vector<double>, 2> figures;
    for (int round = 0; round < kRounds; ++round) {
        figures[0].push_back(onRegistry<TarnIDManager>(true, work));
        figures[1].push_back(onRegistry<TarnIDManager>(false, work));
    }
    return {median(figures[0]), median(figures[1])};
}

void report(benchmark::State &state, const std::array<double, 2> &f, const char *prefix, double scale)
{
    const std::string p(prefix);
    state.counters[p + "sgl"] = f[0] * scale;
    state.counters[p + "copy"] = f[1] * scale;
    state.counters[p + "copy_ratio"] = f[1] / f[0];
}

// One iteration that runs every round; Google Benchmark's time is the process-wide figure.
template<typename Body>
void once(benchmark::State &state, Body &&body)
{
    for (auto _ : state) {
        const std::array<double, 2> f = body();
        state.SetIterationTime(f[0]);
        report(state, f, "", 1e9);
    }
}

int owners()
{
    return smoke ? 10000 : 1000000;
}

// addEdoKey for n owners (ascending) with one EDO ID each, into an empty registry; and the heap
// bytes per owner that the registry then holds.
void AddEdoKey(benchmark::State &state)
{
    const int n = owners();
    const std::vector<QString> ids = ownerIDs(n, Order::Ascending);
    std::array<double, 2> bytes{};
    int slot = 0;
    once(state, [&] {
        return bothWays([&](auto &r) {
            const std::size_t before = HeapCounter::current();
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < n; ++i)
                r.addEdoKey(ids[std::size_t(i)], i);
            const double perCall = secondsSince(start) / n;
            bytes[std::size_t(slot++ % 2)] = double(HeapCounter::current() - before) / n;
            return perCall;
        });
    });
    report(state, bytes, "B_", 1);
}

// getEdoRevitIDbyEdoID over n owners with two EDO IDs each, for random EDO IDs.
void ReverseLookup(benchmark::State &state)
{
    const int n = owners();
    const std::vector<QString> ids = ownerIDs(n, Order::Ascending);
    const std::vector<int> queries = sample(4096, 2 * n, 7);
    once(state, [&] {
        return bothWays([&](auto &r) {
            for (int i = 0; i < n; ++i) {
                r.addEdoKey(ids[std::size_t(i)], 2 * i);
                r.addEdoKey(ids[std::size_t(i)], 2 * i + 1);
            }
            std::size_t next = 0;
            return secondsPerCall(
                [&] { benchmark::DoNotOptimize(r.getEdoRevitIDbyEdoID(queries[next++ & 4095], false)); }, 4096, 0.1);
        });
    });
}

// getEdoIDsbyOwnerID for one owner with 1,000 EDO IDs, each with one related ID or none.
void ForwardLookup(benchmark::State &state, bool relations)
{
    const QString owner = QStringLiteral("812");
    once(state, [&] {
        return bothWays([&](auto &r) {
            for (int e = 0; e < 1000; ++e) {
                r.addEdoKey(owner, e);
                if (relations)
                    r.addRelationKey(e, 1000 + e);
            }
            return secondsPerCall([&] { benchmark::DoNotOptimize(r.getEdoIDsbyOwnerID(owner)); }, 100, 0.1);
        });
    });
}

// Copy construction and destruction of a registry of n owners and 1,000 room records.
void CopyConstruction(benchmark::State &state)
{
    const int n = owners();
    const std::vector<QString> ids = ownerIDs(n, Order::Ascending);
    once(state, [&] {
        return bothWays([&](auto &r) {
            using Manager = std::remove_reference_t<decltype(r)>;
            using Record = std::remove_pointer_t<decltype(r.getRoomInfoByID(0))>;
            for (int i = 0; i < n; ++i)
                r.addEdoKey(ids[std::size_t(i)], i);
            for (int room = 0; room < 1000; ++room)
                r.addRoomInfo(room, new Record{room, 1, QStringLiteral("Room")});
            return secondsPerCall([&] { benchmark::DoNotOptimize(Manager(r)); }, 100, 0.1);
        });
    });
}

} // namespace

void BenchSupport::registerCopyBenchmarks()
{
    auto each = [](benchmark::internal::Benchmark *b) {
        b->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
    };
    each(benchmark::RegisterBenchmark("Copy/addEdoKey/1e6", AddEdoKey));
    each(benchmark::RegisterBenchmark("Copy/ReverseLookup/1e6", ReverseLookup));
    each(benchmark::RegisterBenchmark("Copy/ForwardLookup/relations/1000", ForwardLookup, true));
    each(benchmark::RegisterBenchmark("Copy/ForwardLookup/plain/1000", ForwardLookup, false));
    each(benchmark::RegisterBenchmark("Copy/CopyConstruction/1e6", CopyConstruction));
}
