// SPDX-License-Identifier: MIT
// Heap accounting for the benchmarks: the benchmark binary interposes malloc and friends, so
// every allocation of the process (Qt's included) is counted.
#ifndef TARN_HEAPCOUNTER_H
#define TARN_HEAPCOUNTER_H

#include <cstddef>

namespace HeapCounter {

// Heap bytes currently allocated, with the allocator's per-block header.
std::size_t current();
// The highest value of current() since the last resetPeak().
std::size_t peak();
void resetPeak();

} // namespace HeapCounter

#endif
