// SPDX-License-Identifier: MIT
// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012): the keyed hash of
// the owner IDs' index.
//
// Owner IDs come from the host's project files, so the table keyed by their hash must not let
// anyone choose texts that collide. SipHash is a pseudorandom function of its 128-bit key: without
// the key (drawn at random once per process) no set of texts collides more often than random
// ones would. C compression rounds per 8-byte word and D finalization rounds; SipHash-2-4 is the
// paper's, SipHash-1-3 the faster variant that Rust's and Python's tables use (Qt 6's seeded
// qHash uses SipHash-1-2, or an AES-based hash where the processor has one). The tests check
// both against the paper's test vectors.
#ifndef TARN_SIPHASH_P_H
#define TARN_SIPHASH_P_H

#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace TarnPrivate {

struct SipKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

template<int C, int D>
std::uint64_t sipHash(const SipKey &key, const void *data, std::size_t length) noexcept
{
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
    std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
    std::uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    auto rounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            v0 += v1;
            v1 = rotl(v1, 13);
            v1 ^= v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = rotl(v1, 17);
            v1 ^= v2;
            v2 = rotl(v2, 32);
        }
    };
    auto compress = [&](std::uint64_t m) {
        v3 ^= m;
        rounds(C);
        v0 ^= m;
    };

    const auto *p = static_cast<const unsigned char *>(data);
    const unsigned char *const whole = p + (length & ~std::size_t(7));
    for (; p != whole; p += 8)
        compress(qFromLittleEndian<quint64>(p));
    // The last word: the bytes left over, the length's low byte on top. Read as at most three
    // loads rather than byte by byte: a text of UTF-16 units leaves 0, 2, 4 or 6 bytes.
    std::uint64_t last = std::uint64_t(length) << 56;
    const std::size_t left = length & 7;
    std::size_t at = 0;
    if ((left & 4) != 0) {
        last |= qFromLittleEndian<quint32>(p);
        at = 4;
    }
    if ((left & 2) != 0) {
        last |= std::uint64_t(qFromLittleEndian<quint16>(p + at)) << (8 * at);
        at += 2;
    }
    if ((left & 1) != 0)
        last |= std::uint64_t(p[at]) << (8 * at);
    compress(last);

    v2 ^= 0xff;
    rounds(D);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace TarnPrivate

#endif
