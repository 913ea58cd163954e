// SPDX-License-Identifier: MIT
// Helpers shared by the benchmark programs: timing cheap calls, and the data they run on.
#ifndef TARN_BENCHSUPPORT_H
#define TARN_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

// Set by --smoke: a quick pass over small sizes only.
inline bool smoke = false;

// Google Benchmark's start, with --smoke taken from the arguments first.
inline void initialize(int argc, char **argv)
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
}

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per call of f, over at least minCalls calls and about minSeconds. The clock is read
// once per batch, and batches grow while they are short, so that a cheap call is not timed
// together with the clock.
template<typename F>
double secondsPerCall(F &&f, int minCalls, double minSeconds)
{
    if (smoke)
        minSeconds = std::min(minSeconds, 0.01);
    long long calls = 0;
    long long batch = 1;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (long long i = 0; i < batch; ++i)
            f();
        calls += batch;
        elapsed = secondsSince(start);
        if (elapsed < minSeconds / 100)
            batch *= 2;
    } while (calls < minCalls || elapsed < minSeconds);
    return elapsed / double(calls);
}

// How the owners arrive: in ascending element-ID order, as a host walking its model registers
// them, or shuffled, the worst case for the maps' memory locality.
enum class Order { Ascending, Shuffled };

// n distinct owner IDs shaped like Revit element IDs, in the given registration order.
inline std::vector<QString> ownerIDs(int n, Order order)
{
    std::vector<QString> owners;
    owners.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        owners.push_back(QString::number(300000 + i));
    if (order == Order::Shuffled)
        std::shuffle(owners.begin(), owners.end(), std::mt19937(42));
    return owners;
}

// n values drawn from [0, from).
inline std::vector<int> sample(int n, int from, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, from - 1);
    std::vector<int> out(static_cast<std::size_t>(n));
    for (int &v : out)
        v = pick(rng);
    return out;
}

// The process-wide registry of Manager, emptied by assigning to it a copy taken while it was
// empty (on the first call, before anything is registered).
template<typename Manager>
Manager &emptiedInstance()
{
    static const Manager empty(*Manager::getInstance());
    Manager *instance = Manager::getInstance();
    *instance = empty;
    return *instance;
}

// The process-wide registry, empty, for the length of one benchmark: the hot path that the
// figures are about. Emptied again at the end, for the benchmarks that follow.
template<typename Manager>
class ProcessWide
{
public:
    ProcessWide()
        : m_registry(emptiedInstance<Manager>())
    { }
    ~ProcessWide() { emptiedInstance<Manager>(); }
    ProcessWide(const ProcessWide &) = delete;
    ProcessWide &operator=(const ProcessWide &) = delete;

    Manager &operator*() const { return m_registry; }
    Manager *operator->() const { return &m_registry; }

private:
    Manager &m_registry;
};

// The registry's hot paths on a copy beside the process-wide registry (copybench.cpp).
void registerCopyBenchmarks();
// How long the process-wide lock holds up a thread making copies (stallbench.cpp).
void registerStallBenchmarks();

} // namespace BenchSupport

#endif
