// SPDX-License-Identifier: MIT
// The library's one source of random words.
#include "randomword_p.h"

#include <QRandomGenerator>

namespace TarnPrivate {

std::uint64_t randomWord() noexcept
{
    return QRandomGenerator::system()->generate64();
}

} // namespace TarnPrivate
