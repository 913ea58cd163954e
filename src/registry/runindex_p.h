// SPDX-License-Identifier: MIT
// A map over int keys: one run of nearby keys in a plain array, the rest in the hash table.
//
// Hosts hand out EDO IDs in runs: consecutive, or nearly so. For such keys a hash table spends
// its slots' keys and its spare slots on what an array gets from the key itself, and spreads
// neighbours across memory; a lookup in the run is one read of an array a third the size of
// the table's slots, with no probing. The rules, in one place:
//
// - The run covers the keys base .. base + length - 1: value i is key base + i, and a bit per
//   value says whether the key is there. Every key that is not in the run is in the table
//   (inthash_p.h), so a lookup reads the run where the key falls inside it and finds the bit
//   set, and asks the table otherwise. A key may lie in the table although the run has since
//   grown over it (it arrived while the run was too short): it stays there, and lookups of it
//   go on to the table.
// - The run starts at the first key and grows only upwards, over a new key beyond its end, as
//   long as it is then no longer than kSlack plus twice the number of keys in the whole map.
//   So its memory is bounded by the number of keys whatever they are (no choice of keys in a
//   project file can make it large), and keys that are scattered simply go to the table.
//   Below the base it never grows: moving the run would cost a copy of it.
// - A run of at most kSlack keys that a new key cannot join starts again at that key, its keys
//   moving to the table: a stray first key (a root element numbered apart from the rest) then
//   does not keep the run from the keys that follow. Each key moves at most once, so scattered
//   keys cost no more than the table alone.
// - Storage grows by half, like the table's, from the same allocator (tablememory_p.h: huge
//   pages for large arrays where the system has them).
// - reserveFor(key) makes the room that findOrInsert(key) then needs, so a caller can do
//   everything that may fail before it changes anything.
// - Nothing is ever erased.
#ifndef TARN_RUNINDEX_P_H
#define TARN_RUNINDEX_P_H

#include "inthash_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace TarnPrivate {

template<typename Value>
class RunIndex
{
public:
    static constexpr std::size_t kSlack = 64;

    std::size_t size() const { return m_inRun + m_rest.size(); }
    // The keys kept in the run, its length, and the room of all storage (for the tests).
    std::size_t sizeInRun() const { return m_inRun; }
    std::size_t runLength() const { return m_values.size(); }
    std::size_t capacity() const { return m_values.capacity() + m_present.capacity() + m_rest.capacity(); }

    const Value *find(int key) const
    {
        const std::size_t i = offsetOf(key);
        if (i < m_values.size() && isSet(i))
            return &m_values[i];
        return m_rest.find(key);
    }
    Value *find(int key) { return const_cast<Value *>(std::as_const(*this).find(key)); }

    // Makes room for key, so that findOrInsert(key) allocates nothing.
    void reserveFor(int key)
    {
        switch (placeOf(key)) {
        case Place::Table:
            m_rest.reserve(m_rest.size() + 1);
            break;
        case Place::NewRun:
            m_rest.reserve(m_rest.size() + m_inRun);
            reserveRun(1);
            break;
        case Place::Run:
            reserveRun(std::max(m_values.size(), offsetOf(key) + 1));
            break;
        }
    }

    // The value stored for key, inserted default-constructed when new; the flag says which.
    // Whatever may fail comes first (nothing, after reserveFor(key)): a failure changes nothing.
    std::pair<Value *, bool> findOrInsert(int key)
    {
        if (Value *found = find(key))
            return {found, false};
        reserveFor(key);
        switch (placeOf(key)) {
        case Place::Table:
            return m_rest.findOrInsert(key);
        case Place::NewRun:
            restartAt(key);
            break;
        case Place::Run:
            break;
        }
        const std::size_t i = offsetOf(key);
        if (i >= m_values.size()) {
            // The bits first: a run is never longer than its bits cover, even if growing fails.
            m_present.resize(wordsFor(i + 1));
            m_values.resize(i + 1);
        }
        m_present[i / 64] |= std::uint64_t(1) << (i % 64);
        ++m_inRun;
        return {&m_values[i], true};
    }

private:
    static std::size_t wordsFor(std::size_t length) { return (length + 63) / 64; }

    // Where key falls in the run; past its end (as an unsigned difference) for a key below the
    // base.
    std::size_t offsetOf(int key) const { return std::size_t(std::uint32_t(key) - std::uint32_t(m_base)); }
    bool isSet(std::size_t i) const { return (m_present[i / 64] >> (i % 64)) & 1; }

    // Where a new key goes: into the run (which may grow over it), into a run started again
    // at it, or into the table.
    enum class Place { Run, NewRun, Table };
    Place placeOf(int key) const
    {
        if (m_values.empty())
            return Place::NewRun;
        const std::size_t i = offsetOf(key);
        if (i < m_values.size() || i < kSlack + 2 * (size() + 1))
            return Place::Run;
        return m_inRun <= kSlack ? Place::NewRun : Place::Table;
    }

    void reserveRun(std::size_t length)
    {
        if (length <= m_values.capacity())
            return;
        std::size_t room = m_values.capacity() < kSlack ? kSlack : m_values.capacity();
        while (room < length)
            room += room / 2;
        m_present.reserve(wordsFor(room));
        m_values.reserve(room);
    }

    // Moves the run's keys to the table (room made by reserveFor()) and starts the run at key.
    void restartAt(int key) noexcept
    {
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            if (isSet(i))
                *m_rest.findOrInsert(int(std::uint32_t(m_base) + std::uint32_t(i))).first = std::move(m_values[i]);
        }
        m_values.clear();
        m_present.clear();
        m_inRun = 0;
        m_base = key;
    }

    int m_base = 0;
    std::vector<Value, TableAllocator<Value>> m_values;
    std::vector<std::uint64_t> m_present;
    std::size_t m_inRun = 0;
    IntHashTable<Value> m_rest;
};

} // namespace TarnPrivate

#endif
