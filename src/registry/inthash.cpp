// SPDX-License-Identifier: MIT
// The hash tables' seeds and the text hash's key, drawn at random once per process.
#include "inthash_p.h"

#include "module/randomword_p.h"

#include <atomic>

namespace TarnPrivate {
namespace {

// The process's seed once drawn, zero before: published by one compare-and-swap rather than a
// function-local static, whose guard a fork() on another thread could leave in progress.
std::atomic<HashSeed> processSeed{0};

// How many seeds freshHashSeed() has handed out.
std::atomic<std::uint64_t> reseeds{0};

} // namespace

HashSeed processHashSeed()
{
    HashSeed seed = processSeed.load(std::memory_order_acquire);
    if (Q_LIKELY(seed != 0))
        return seed;
    // Threads that race here each draw; the first to publish wins, and all use its seed.
    HashSeed drawn;
    do
        drawn = randomWord();
    while (drawn == 0);
    return processSeed.compare_exchange_strong(seed, drawn, std::memory_order_acq_rel) ? drawn : seed;
}

HashSeed freshHashSeed() noexcept
{
    // The process's secret seed, stepped: as unpredictable as the seed itself, and drawn without
    // a system call in the middle of a rehash.
    const std::uint64_t n = reseeds.fetch_add(1, std::memory_order_relaxed) + 1;
    return mix64(processHashSeed() + n * 0x9E3779B97F4A7C15ull);
}

// Zero until drawn, and constant-initialized: nothing of the library runs when it is loaded (on
// Windows, under the loader lock) but its entry point.
SipKey textHashKeyValue = {0, 0};
std::atomic<bool> textHashKeyDrawn{false};

void drawTextHashKey() noexcept
{
    // Called under the process lock, by the one construction of the process-wide registry.
    if (textHashKeyDrawn.load(std::memory_order_relaxed))
        return;
    textHashKeyValue = {randomWord(), randomWord()};
    textHashKeyDrawn.store(true, std::memory_order_release);
}

} // namespace TarnPrivate
