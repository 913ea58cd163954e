// SPDX-License-Identifier: MIT
// Owner IDs built to collide under an unkeyed word-at-a-time text hash, for the tests that show
// the library's keyed hash does not let them.
#ifndef TARN_COLLIDINGOWNERS_H
#define TARN_COLLIDINGOWNERS_H

#include <QString>

#include <vector>

// 2^blocks owner IDs of 8 * blocks UTF-16 units each. The earlier text hash mixed a 64-bit word
// (4 units) at a time with h = (h ^ word) * odd; h ^= h >> 29: a difference in bit 63 of one word
// (unit 3 ^ 0x8000) passes the multiply unchanged, and the shift copies it to bit 34, which the
// next word cancels (unit 6 ^ 0x0004, with unit 7 ^ 0x8000 cancelling bit 63 itself). Each
// block is taken either plain or with those three units flipped, so all the texts shared one
// hash whatever its seed.
inline std::vector<QString> collidingOwnerIDs(int blocks)
{
    std::vector<QString> owners;
    owners.reserve(std::size_t(1) << blocks);
    for (unsigned pick = 0; pick < (1u << blocks); ++pick) {
        QString owner;
        owner.reserve(8 * blocks);
        for (int b = 0; b < blocks; ++b) {
            QChar units[8];
            for (int u = 0; u < 8; ++u)
                units[u] = QChar(ushort('0' + (b + u) % 10));
            if (pick & (1u << b)) {
                units[3] = QChar(ushort(units[3].unicode() ^ 0x8000));
                units[6] = QChar(ushort(units[6].unicode() ^ 0x0004));
                units[7] = QChar(ushort(units[7].unicode() ^ 0x8000));
            }
            owner.append(units, 8);
        }
        owners.push_back(owner);
    }
    return owners;
}

#endif
