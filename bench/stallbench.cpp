// SPDX-License-Identifier: MIT
// How long the library's process-wide lock holds up a thread: one thread makes and destroys
// copies of a small registry, one copy after another, while another thread destroys a copy that
// shares a million owners and room records with its source (the destruction drops a hold on each
// record under the lock). Each round starts both threads together; the figures are the medians
// of the rounds.
//   max_stall_us   the longest single copy-and-destroy of the first thread while the other ran
//   waiter_cpu_ms  the processor time the first thread used in that while
//   holder_ms      how long the destruction took
#include "benchsupport.h"

#include "TarnDataService.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

using namespace BenchSupport;

namespace {

double threadCpuSeconds()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
#else
    return 0;
#endif
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void CopyStallWhileDestroying(benchmark::State &state)
{
    const int owners = int(state.range(0));
    const int rounds = smoke ? 1 : 5;
    TarnIDManager source(*TarnIDManager::getInstance());
    for (int i = 0; i < owners; ++i) {
        source.addEdoKey(QString::number(owners + i), i);
        source.addRoomInfo(i, new TarnRoomInfo{i, 1, QStringLiteral("Room")});
    }
    TarnIDManager small(*TarnIDManager::getInstance());
    small.addEdoKey(QStringLiteral("812"), 7);

    std::vector<double> stalls, waiterCpu, holder;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto doomed = std::make_unique<TarnIDManager>(source);
            std::atomic<int> phase{0}; // 1: both ready, 2: the destruction is done
            double held = 0;
            std::thread destroyer([&] {
                while (phase.load() != 1) { }
                const auto start = Clock::now();
                doomed.reset();
                held = secondsSince(start);
                phase.store(2);
            });
            double longest = 0;
            const double cpuStart = threadCpuSeconds();
            phase.store(1);
            while (phase.load() != 2) {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(TarnIDManager(small));
                longest = std::max(longest, secondsSince(start));
            }
            const double cpu = threadCpuSeconds() - cpuStart;
            destroyer.join();
            stalls.push_back(longest * 1e6);
            waiterCpu.push_back(cpu * 1e3);
            holder.push_back(held * 1e3);
        }
        state.SetIterationTime(median(holder) / 1e3);
    }
    state.counters["max_stall_us"] = median(stalls);
    state.counters["waiter_cpu_ms"] = median(waiterCpu);
    state.counters["holder_ms"] = median(holder);
}

} // namespace

void BenchSupport::registerStallBenchmarks()
{
    benchmark::RegisterBenchmark("Lock/CopyStallWhileDestroying", CopyStallWhileDestroying)
        ->Arg(smoke ? 10000 : 1000000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}
