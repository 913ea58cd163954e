// SPDX-License-Identifier: MIT
// The per-process seed of the library's hash table.
#include "inthash_p.h"

#include <chrono>
#include <random>

namespace TarnPrivate {
namespace {

HashSeed makeSeed()
{
    // The address of a static and the clock vary from run to run too (ASLR), so the seed stays
    // unpredictable even where the random device cannot be opened.
    static const char anchor = 0;
    HashSeed seed = (std::uint64_t(reinterpret_cast<std::uintptr_t>(&anchor)) * 0x9E3779B97F4A7C15ull)
        ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        const std::uint64_t high = device();
        seed ^= (high << 32) ^ device();
    } catch (...) {
        // No random device: the fallback stands.
    }
    return seed;
}

} // namespace

HashSeed processHashSeed()
{
    static const HashSeed seed = makeSeed();
    return seed;
}

const HashSeed textHashSeed = mix64(processHashSeed() ^ 0x8F1BBCDCCA62C1D6ull);

} // namespace TarnPrivate
