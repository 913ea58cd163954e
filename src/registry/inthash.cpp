// SPDX-License-Identifier: MIT
// The hash tables' seeds and the text hash's key, drawn at random once per process.
#include "inthash_p.h"

#include <atomic>
#include <chrono>
#include <random>

namespace TarnPrivate {
namespace {

// 64 random bits. The address of a static and the clock vary from run to run too (ASLR), so
// the result stays unpredictable even where the random device cannot be opened.
std::uint64_t randomWord()
{
    static const char anchor = 0;
    static std::atomic<std::uint64_t> calls{0};
    std::uint64_t word = (std::uint64_t(reinterpret_cast<std::uintptr_t>(&anchor)) * 0x9E3779B97F4A7C15ull)
        ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())
        ^ mix64(calls.fetch_add(1, std::memory_order_relaxed));
    try {
        std::random_device device;
        const std::uint64_t high = device();
        word ^= (high << 32) ^ device();
    } catch (...) {
        // No random device: the fallback stands.
    }
    return mix64(word);
}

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

const SipKey &textHashKey()
{
    // Drawn on first use, like the seed: nothing of the library runs when it is loaded (on
    // Windows, under the loader lock) but its entry point.
    static const SipKey key = {randomWord(), randomWord()};
    return key;
}

} // namespace TarnPrivate
