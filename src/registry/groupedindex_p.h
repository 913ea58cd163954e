// SPDX-License-Identifier: MIT
// The reverse index: int keys to values, the keys of a dense group in an array of 64 values,
// every other key in the library's hash table.
//
// A host numbers its EDO IDs densely, in whatever order it registers them. A hash table keyed by
// the ID spends a key and a spare share of slots on every ID, and a lookup computes a hash, reads
// the key's slot, then its value, before the owner's text: about a hundred instructions, which
// keeps the processor from starting the next lookups' cache misses while this one's wait. A plain
// array indexed by the ID reads one value, at a third of the time. Here the keys are split into
// groups of 64 consecutive IDs (a key's upper 26 bits name its group, read as unsigned):
//
// - A group with fewer than kDenseFrom keys keeps them in the sparse table (IntHashTable keyed by
//   the key), and a count of them.
// - The insertion that brings a group to kDenseFrom keys gives it a block of 64 values, one for
//   each key of the group, and moves its keys' values there (their keys stay in the sparse table,
//   with empty values, and are not asked again, until the table is rebuilt without them once
//   they outnumber its live keys). From then on the group's keys are stored in the block, with
//   a bitmap of those present after the values. Blocks are never moved: they are handed out in
//   order from pages that double up to 4096 blocks (about 2 MiB with 8-byte values), and freed
//   with the index.
// - What each group has (its count, or the address of its block) is in the window for the groups
//   from 0 up to a power of two of at least an eighth of the keys stored (so IDs below eight
//   times the number of keys, in any order), one word a group; for every other group in two hash
//   tables (counts, and block numbers by group; the latter asked only while some group beyond
//   the window has a block). A lookup of a key of a dense group in the window reads the window's
//   word, then the block's bitmap and the value, both at known places in the block, so that
//   their cache misses overlap: a dozen instructions, no hash, and no load that waits on another
//   but the block's.
// - The window doubles when the keys outgrow it, and takes over what the tables knew of the
//   groups it now covers (their entries stay behind, and are not asked again).
//
// Cost, for any sequence of keys:
// - A lookup: a read of the window, or (beyond it, while blocks lie there) a lookup in the block
//   table; then a read of the block, or a lookup in the sparse table. Each lookup in a table is
//   bounded by its rules (inthash_p.h).
// - Rebuilding the sparse table without the keys left behind reads every slot and inserts each
//   live key anew; it happens when the keys left behind outnumber the live ones (and are at
//   least kRebuildFrom), so each key left behind pays for at most two of those steps.
// - An insertion: prepareFor() makes the same reads, finds the branch the insertion takes and
//   makes room in the tables that branch touches; insertPrepared() then stores in the block or
//   in the slots prepared (the sparse table, and the counts table outside the window), and
//   reads no table but, once per group, the sparse one: kDenseFrom - 1 values moved and at most
//   64 lookups in the sparse table for the group's keys (up to the last of them), which is
//   64 / kDenseFrom lookups and one move for each of the insertions that made the group dense.
//   A doubling of the window copies it and looks up each new group in the two tables once:
//   since the window doubles only when the keys have, that is a constant number of steps per
//   insertion, amortized.
// - Memory: a key of a sparse group costs a slot of the sparse table and its group's share of a
//   count; a dense group costs a block (64 values, at least kDenseFrom of them used) and the slots
//   its first keys left in the sparse table until its rebuild; the window 8 bytes a group (on
//   64-bit systems), for at most a quarter as many groups as keys: at most 2 bytes a key, and
//   8 KiB at least once it is made. Dense IDs take 9 to 11 bytes each with 8-byte values,
//   against 19 in the table alone; the worst case, kDenseFrom keys in each group, about 40.
// Test builds count the values moved and the window's entries copied with the table's work
// (tableWork()).
#ifndef TARN_GROUPEDINDEX_P_H
#define TARN_GROUPEDINDEX_P_H

#include "inthash_p.h"

#include <QtAlgorithms>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace TarnPrivate {

template<typename Value>
class GroupedIndex
{
    struct Block;

public:
    static constexpr int kGroupBits = 6;
    static constexpr unsigned kGroupSize = 1u << kGroupBits;
    // The keys a group gathers in the sparse table before it gets a block: a block then holds at
    // least a quarter of its values.
    static constexpr unsigned kDenseFrom = 16;
    // The window's first size, in groups (IDs 0 to 65535), and its largest (every group).
    static constexpr std::size_t kFirstWindow = 1024;
    static constexpr std::size_t kLargestWindow = std::size_t(1) << (32 - kGroupBits);
    // The fewest keys left behind in the sparse table that a rebuild removes.
    static constexpr std::size_t kRebuildFrom = 4096;

    GroupedIndex() = default;
    GroupedIndex(const GroupedIndex &other)
        : m_sparse(other.m_sparse)
        , m_counts(other.m_counts)
        , m_dense(other.m_dense)
        , m_window(other.m_window)
        , m_windowGroups(other.m_windowGroups)
        , m_pages(other.m_pages)
        , m_blocks(other.m_blocks)
        , m_blocksBeyond(other.m_blocksBeyond)
        , m_size(other.m_size)
        , m_leftBehind(other.m_leftBehind)
    {
        // The window holds the addresses of the other's blocks: those of the copies replace them.
        for (std::uint32_t number = 0; number < m_blocks; ++number) {
            Block *block = blockAt(number);
            if (block->group < m_window.size())
                m_window[block->group] = addressOf(block);
        }
    }
    GroupedIndex(GroupedIndex &&) noexcept = default;
    GroupedIndex &operator=(const GroupedIndex &other) { return *this = GroupedIndex(other); }
    GroupedIndex &operator=(GroupedIndex &&) noexcept = default;

    // The value stored for key, or null.
    const Value *find(int key) const
    {
        const Value *found = nullptr;
        if (findQuickly(key, found))
            return found;
        // A group beyond the window, with blocks there.
        const std::uint32_t *number = m_dense.find(int(groupOf(key)));
        return number ? valueIn(*blockAt(*number), key) : m_sparse.find(key);
    }
    Value *find(int key) { return const_cast<Value *>(std::as_const(*this).find(key)); }

    // Answers find(key) into found, and true, unless key's group lies beyond the window while
    // some group there has a block. Inline, with no call: the reverse lookup's usual path is this
    // and a string copy, and it stays short enough for the processor to overlap the cache misses
    // of several lookups.
    Q_ALWAYS_INLINE bool findQuickly(int key, const Value *&found) const
    {
        const std::uint32_t group = groupOf(key);
        std::uintptr_t entry;
        if (group < m_windowGroups)
            entry = m_window[group];
        else if (m_blocksBeyond == 0)
            entry = kCounted; // only the sparse table can hold the key
        else
            return false;
        if ((entry & kCounted) != 0) {
            found = m_sparse.find(key);
            return true;
        }
        found = valueIn(*blockIn(entry), key);
        return true;
    }

    std::size_t size() const { return m_size; }

    // What the insertion of a key will do, as prepareFor() found it, and the slots it takes in
    // the tables it touches: a store in the group's block (block); an insertion in the sparse
    // table (sparse), the group counted in the window or, beyond it, the counts table (count); or
    // the group's block made, its number stored beyond the window in the dense table (dense).
    // Taken by insertPrepared(); valid until the index next changes.
    class Prepared
    {
        friend class GroupedIndex;
        explicit Prepared(int key, Block *block = nullptr)
            : key(key)
            , block(block)
        { }
        int key;
        Block *block;
        std::optional<typename IntHashTable<Value>::Prepared> sparse;
        std::optional<typename IntHashTable<std::uint8_t>::Prepared> count;
        std::optional<typename IntHashTable<std::uint32_t>::Prepared> dense;
    };

    // Makes room for key, which is not present: everything the insertion can fail at (a larger
    // window, a rebuilt sparse table, room in the tables, a page of blocks) is done here, and
    // none of it holds anything new.
    [[nodiscard]] Prepared prepareFor(int key)
    {
        growWindow(m_size + 1);
        if (m_leftBehind >= kRebuildFrom && m_leftBehind > m_sparse.size() - m_leftBehind)
            rebuildSparse();
        const std::uint32_t group = groupOf(key);
        const bool inWindow = group < m_window.size();
        unsigned count;
        if (inWindow) {
            const std::uintptr_t entry = m_window[group];
            if ((entry & kCounted) == 0)
                return Prepared(key, blockIn(entry));
            count = unsigned(entry >> 1);
        } else {
            if (const std::uint32_t *number = m_dense.find(int(group)))
                return Prepared(key, blockAt(*number));
            const std::uint8_t *found = m_counts.find(int(group));
            count = found ? *found : 0;
        }
        Prepared prepared(key);
        if (count + 1 < kDenseFrom) {
            if (!inWindow)
                prepared.count = m_counts.prepareFor(int(group));
            prepared.sparse = m_sparse.prepareFor(key);
            return prepared;
        }
        if (!inWindow)
            prepared.dense = m_dense.prepareFor(int(group));
        if (m_blocks == capacityInBlocks()) {
            const std::size_t blocks = blocksInPage(m_pages.size());
            TARN_COUNT_WORK(bytes, blocks * sizeof(Block));
            // A failure leaves the pages as they were (the vector's strong guarantee); the pages
            // it moves when it grows, geometrically, are counted with the work.
            TARN_COUNT_WORK(moves, m_pages.size() == m_pages.capacity() ? m_pages.size() : 0);
            m_pages.emplace_back(blocks);
        }
        return prepared;
    }

    // Stores value for the key prepared, in what prepareFor() made ready: no allocation. A block
    // made here looks up its group's other keys in the sparse table (at most 64 lookups, as the
    // cost model above says); nothing else searches a table.
    void insertPrepared(const Prepared &prepared, Value value) noexcept
    {
        static_assert(std::is_nothrow_move_assignable_v<Value>, "an insertion cannot fail halfway");
        const int key = prepared.key;
        const std::uint32_t group = groupOf(key);
        ++m_size;
        if (prepared.block) {
            store(*prepared.block, key, std::move(value));
        } else if (prepared.sparse) {
            *m_sparse.insertPrepared(*prepared.sparse) = std::move(value);
            if (prepared.count)
                ++*m_counts.insertPrepared(*prepared.count);
            else
                m_window[group] = countEntry(unsigned(m_window[group] >> 1) + 1);
        } else {
            Block &block = makeBlock(group, key, std::move(value));
            if (prepared.dense) {
                *m_dense.insertPrepared(*prepared.dense) = m_blocks - 1;
                ++m_blocksBeyond;
            } else {
                m_window[group] = addressOf(&block);
            }
        }
    }

private:
    friend struct GroupedIndexTestAccess;

    // A dense group's keys: the value of each, which are present, and the group. The values come
    // first, so that a key's is found at its offset from the block's address.
    struct Block {
        Value values[kGroupSize]{};
        std::uint64_t present = 0;
        std::uint32_t group = 0;
    };
    using Page = std::vector<Block>;
    using Window = std::vector<std::uintptr_t>;

    // A key's group (its upper 26 bits, read as unsigned) and its place in the group.
    static std::uint32_t groupOf(int key) { return std::uint32_t(key) >> kGroupBits; }
    static std::size_t offsetOf(int key) { return std::size_t(std::uint32_t(key) & (kGroupSize - 1)); }

    // A window entry: the group's count of keys (0 for a group without any), shifted left and
    // with this bit set; or the address of its block (aligned, so that the bit is clear). An
    // entry that is not a count is never null, so a lookup tests one bit before it reads the
    // block.
    static constexpr std::uintptr_t kCounted = 1;
    static_assert(alignof(Block) > 1, "a block's address leaves the count's bit clear");
    static std::uintptr_t countEntry(unsigned count) { return (std::uintptr_t(count) << 1) | kCounted; }
    static std::uintptr_t addressOf(const Block *block) { return reinterpret_cast<std::uintptr_t>(block); }
    // The block of an entry that is not a count.
    static Block *blockIn(std::uintptr_t entry)
    {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the word is a block's address, made by addressOf()
        return reinterpret_cast<Block *>(entry);
    }
    static constexpr int kLargestPageBits = 12;
    static constexpr std::uint32_t kDoubling = (std::uint32_t(1) << kLargestPageBits) - 1;

    // Page p holds 2^p blocks up to 4096, then 4096 each.
    static std::uint32_t blocksInPage(std::size_t page)
    {
        return std::uint32_t(1) << (page < kLargestPageBits ? page : kLargestPageBits);
    }
    std::uint32_t capacityInBlocks() const
    {
        const std::size_t pages = m_pages.size();
        return pages <= kLargestPageBits ? (std::uint32_t(1) << pages) - 1
                                         : kDoubling + std::uint32_t(pages - kLargestPageBits) * (kDoubling + 1);
    }
    // Block number, in the pages.
    Block *blockAt(std::uint32_t number) { return const_cast<Block *>(std::as_const(*this).blockAt(number)); }
    const Block *blockAt(std::uint32_t number) const
    {
        std::size_t page;
        std::uint32_t inPage;
        if (number < kDoubling) {
            page = std::size_t(31 - qCountLeadingZeroBits(number + 1));
            inPage = number + 1 - (std::uint32_t(1) << page);
        } else {
            page = kLargestPageBits + (number - kDoubling) / (kDoubling + 1);
            inPage = (number - kDoubling) % (kDoubling + 1);
        }
        return m_pages[page].data() + inPage;
    }

    static void store(Block &block, int key, Value value) noexcept
    {
        const std::size_t offset = offsetOf(key);
        block.present |= std::uint64_t(1) << offset;
        block.values[offset] = std::move(value);
    }

    // Gives group the next block, with the values of its keys so far and key's. After
    // prepareFor().
    Block &makeBlock(std::uint32_t group, int key, Value value) noexcept
    {
        Block &block = *blockAt(m_blocks++);
        block.group = group;
        // The group's kDenseFrom - 1 keys so far are in the sparse table: the search stops once
        // it has them all.
        const std::uint32_t first = group << kGroupBits;
        unsigned moved = 0;
        for (unsigned offset = 0; offset < kGroupSize && moved < kDenseFrom - 1; ++offset) {
            if (Value *sparse = m_sparse.find(int(first | offset))) {
                TARN_COUNT_WORK(moves, 1);
                ++moved;
                block.values[offset] = std::exchange(*sparse, Value());
                block.present |= std::uint64_t(1) << offset;
            }
        }
        m_leftBehind += moved;
        store(block, key, std::move(value));
        return block;
    }

    // The value of key in its group's block, or null.
    static const Value *valueIn(const Block &block, int key)
    {
        const std::size_t offset = offsetOf(key);
        return ((block.present >> offset) & 1) != 0 ? &block.values[offset] : nullptr;
    }

    // Makes the window cover an eighth of keys groups, or more, if it does not.
    void growWindow(std::size_t keys)
    {
        std::size_t groups = m_window.empty() ? kFirstWindow : m_window.size();
        while (groups * 8 < keys && groups < kLargestWindow)
            groups *= 2;
        if (groups <= m_window.size())
            return;
        TARN_COUNT_WORK(bytes, groups * sizeof(std::uintptr_t));
        TARN_COUNT_WORK(moves, m_window.size());
        Window grown(groups, countEntry(0));
        std::copy(m_window.begin(), m_window.end(), grown.begin());
        std::uint32_t blocksTaken = 0;
        if (m_counts.size() != 0) {
            for (std::size_t group = m_window.size(); group < groups; ++group) {
                if (const std::uint32_t *number = m_dense.find(int(group))) {
                    grown[group] = addressOf(blockAt(*number));
                    ++blocksTaken;
                } else if (const std::uint8_t *count = m_counts.find(int(group))) {
                    grown[group] = countEntry(*count);
                }
            }
        }
        m_window.swap(grown);
        m_windowGroups = std::uint32_t(groups);
        m_blocksBeyond -= blocksTaken;
    }

    // Whether key's group has a block.
    bool inBlock(int key) const
    {
        const std::uint32_t group = groupOf(key);
        if (group < m_window.size())
            return (m_window[group] & kCounted) == 0;
        return m_dense.find(int(group)) != nullptr;
    }

    // The sparse table without the keys whose groups have blocks. Made whole before it replaces
    // the table, so a failure leaves the table as it was.
    void rebuildSparse()
    {
        // Room for as many keys as the table will hold at the next rebuild, at the least: it
        // need not grow again on the way there.
        TARN_COUNT_WORK(rebuilds, 1);
        IntHashTable<Value> live;
        live.reserve(std::max(m_sparse.size() - m_leftBehind, kRebuildFrom));
        m_sparse.forEach([&](int key, const Value &value) {
            TARN_COUNT_WORK(probes, 1);
            if (!inBlock(key))
                *live.findOrInsert(key).first = value;
        });
        m_sparse = std::move(live);
        m_leftBehind = 0;
    }

    IntHashTable<Value> m_sparse;
    // Outside the window: the count of a group's keys, and a dense group's block number.
    IntHashTable<std::uint8_t> m_counts;
    IntHashTable<std::uint32_t> m_dense;
    Window m_window;
    // The window's size, where a lookup reads it in one load.
    std::uint32_t m_windowGroups = 0;
    std::vector<Page> m_pages;
    // The blocks given out, from the first page's first, and how many of them are of groups
    // beyond the window.
    std::uint32_t m_blocks = 0;
    std::uint32_t m_blocksBeyond = 0;
    std::size_t m_size = 0;
    // Keys of the sparse table whose groups have since got blocks.
    std::size_t m_leftBehind = 0;
};

} // namespace TarnPrivate

#endif
