// SPDX-License-Identifier: MIT
// The library's one source of random words: the hash tables' seed, the text hash's key and the
// export's temporary names all draw from it.
#ifndef TARN_RANDOMWORD_P_H
#define TARN_RANDOMWORD_P_H

#include <cstdint>

namespace TarnPrivate {

// 64 bits from the system's random source (QRandomGenerator::system()): unpredictable from
// outside, and never repeated by a forked child the way a generator's inherited state would be.
// Drawn only when first needed, never while the library is being loaded.
std::uint64_t randomWord() noexcept;

} // namespace TarnPrivate

#endif
