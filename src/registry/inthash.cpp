// SPDX-License-Identifier: MIT
// The hash tables' seeds and the text hash's key, drawn at random once per process.
#include "inthash_p.h"

#include "module/randomword_p.h"

#include <atomic>

namespace TarnPrivate {
namespace {

// How many seeds freshHashSeed() has handed out.
std::atomic<std::uint64_t> reseeds{0};

} // namespace

HashSeed processHashSeed()
{
    static const HashSeed seed = randomWord();
    return seed;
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
    // A function-local static makes the one draw safe against concurrent first hashes.
    static const bool drawn = [] {
        textHashKeyValue = {randomWord(), randomWord()};
        textHashKeyDrawn.store(true, std::memory_order_release);
        return true;
    }();
    (void)drawn;
}

} // namespace TarnPrivate
