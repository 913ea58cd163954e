// SPDX-License-Identifier: MIT
// Fuzzer of the hash table and of the reverse index's grouped layout: the input picks a seed and a
// sequence of insertions and lookups on a set, a map and a grouped index, chosen against their
// own rules when the input likes (the seed is known to it, so it can aim keys at one home slot;
// it can fill one group of 64 keys, or go far beyond the window), or taken from the ID layouts
// the tests and benchmarks use (common/idorders.h). Every answer is checked against
// the standard library's containers, and the work the tables count (slots read, keys moved,
// rehashes under a new seed) against the bounds the design notes promise.
#include "common/idorders.h"
#include "fuzzinput.h"
#include "registry/groupedindex_test_p.h"
#include "registry/inthash_test_p.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using TarnPrivate::IntHashTable;
using TarnPrivate::IntSet;
using Access = TarnPrivate::IntHashTableTestAccess;
using Layout = TarnPrivate::GroupedIndexTestAccess;

[[noreturn]] void fail(const char *what, unsigned long long a, unsigned long long b)
{
    std::fprintf(stderr, "table fuzzer: %s (%llu against %llu)\n", what, a, b);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const TarnPrivate::HashSeed seed = (std::uint64_t(in.word()) << 32) | in.word();
    IntSet set = Access::withSeed<TarnPrivate::NoValue>(seed);
    IntHashTable<int> map = Access::withSeed<int>(seed);
    std::unordered_set<int> setModel;
    std::unordered_map<int, int> mapModel;
    TarnPrivate::GroupedIndex<int> grouped;
    std::map<int, int> groupedModel;

    auto &work = TarnPrivate::tableWork();
    const std::uint64_t probes0 = work.probes, moves0 = work.moves, reseeds0 = work.reseeds;
    std::uint64_t operations = 0, insertions = 0, groupedOperations = 0;
    int last = 0;
    std::vector<int> layout;
    std::size_t inLayout = 0;
    while (!in.done()) {
        const unsigned op = in.byte();
        // The key: a new word, the last key plus a small step (runs), a key whose home slot in
        // the set, at its present size, is slot 0 (aimed at one probe sequence), or the next of
        // a run of one of the shared layouts, which the input picks with its length and seed
        // once the last run is spent.
        int key;
        switch (op >> 6) {
        case 0:
            key = int(in.word());
            break;
        case 1:
            // A step from the last key, or a key of its group of 64.
            key = (op & 4) != 0 ? int(unsigned(last) + in.byte() - 128u)
                                : int((unsigned(last) & ~63u) | (in.byte() & 63u));
            break;
        case 2: {
            key = int(in.word());
            for (int tries = 0; tries < 4096 && set.capacity() && Access::homeSlot(set, key) != 0; ++tries)
                key = int(unsigned(key) + 1u);
            break;
        }
        default:
            if (inLayout == layout.size()) {
                const IdOrders::Layout chosen = IdOrders::kLayouts[in.below(IdOrders::kLayoutCount)].layout;
                const int length = 1 + int(in.byte()) * 8;
                layout = IdOrders::ids(chosen, length, in.byte());
                inLayout = 0;
            }
            // Mixed may give fewer IDs than asked for, but never none.
            key = layout.empty() ? 0 : layout[inLayout++];
            break;
        }
        last = key;
        ++operations;
        if ((op & 8) != 0) {
            ++groupedOperations;
            const int *value = grouped.find(key);
            const auto model = groupedModel.find(key);
            if ((value == nullptr) != (model == groupedModel.end()) || (value && *value != model->second))
                fail("grouped lookup", unsigned(key), 0);
            if ((op & 16) != 0 && !value) {
                ++insertions;
                grouped.insertPrepared(grouped.prepareFor(key), int(operations));
                groupedModel.emplace(key, int(operations));
            }
            continue;
        }
        switch (op & 3) {
        case 0:
            ++insertions;
            if (set.insert(key) != setModel.insert(key).second)
                fail("set insertion", unsigned(key), 0);
            break;
        case 1:
            if (set.contains(key) != (setModel.count(key) == 1))
                fail("set lookup", unsigned(key), 0);
            break;
        case 2: {
            ++insertions;
            // Now and then another key prepared first, and its slot not taken: a preparation
            // changes no key.
            if ((op & 32) != 0)
                static_cast<void>(map.prepareFor(int(unsigned(key) + 1u)));
            const auto [value, inserted] = map.findOrInsert(key);
            const auto [model, modelInserted] = mapModel.try_emplace(key, int(operations));
            if (inserted != modelInserted)
                fail("map insertion", unsigned(key), 0);
            if (inserted)
                *value = int(operations);
            if (*value != model->second)
                fail("map value", unsigned(*value), unsigned(model->second));
            break;
        }
        default: {
            const int *value = map.find(key);
            const auto model = mapModel.find(key);
            if ((value == nullptr) != (model == mapModel.end()) || (value && *value != model->second))
                fail("map lookup", unsigned(key), 0);
            break;
        }
        }
    }
    if (set.size() != setModel.size() || map.size() != mapModel.size() || grouped.size() != groupedModel.size())
        fail("sizes", set.size(), setModel.size());
    for (const auto &[k, v] : groupedModel) {
        const int *value = grouped.find(k);
        if (!value || *value != v)
            fail("a grouped key lost", unsigned(k), 0);
    }
    for (int k : setModel) {
        if (!set.contains(k))
            fail("a key lost", unsigned(k), 0);
    }

    // The bounds of the design notes: a lookup or insertion reads at most kMaxProbes slots, and
    // rehashes read at most that many per key moved; growth moves O(1) keys per insertion; and
    // a reseed needs a full probe sequence at low load, which keys aimed under one seed give
    // once, not again under the next. A grouped index's lookup or insertion is at most eight
    // lookups in its tables; a block costs 64 more and moves at most 15 values, which the
    // rebuilds of the sparse table read and insert at most twice more each; the window's growth
    // looks up two tables for each group it takes in, and copies what it covered.
    const std::uint64_t probes = work.probes - probes0, moves = work.moves - moves0;
    const std::uint64_t reseeds = work.reseeds - reseeds0;
    const std::uint64_t blocks = Layout::of(grouped).denseGroups, window = Layout::of(grouped).windowGroups;
    constexpr std::uint64_t kMax = IntSet::kMaxProbes;
    const std::uint64_t lookups = 2 * operations + 8 * groupedOperations + (64 + 4 * 15) * blocks + 2 * window;
    if (probes > kMax * (lookups + moves))
        fail("slots read", probes, kMax * (lookups + moves));
    if (moves > 6 * insertions + 64 + 15 * blocks + 2 * window)
        fail("keys moved", moves, 6 * insertions + 64 + 15 * blocks + 2 * window);
    if (reseeds > 2 + insertions / 256)
        fail("reseeds", reseeds, 2 + insertions / 256);
    return 0;
}
