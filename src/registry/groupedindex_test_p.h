// SPDX-License-Identifier: MIT
// What the reverse index's own tests may see of its layout: how many groups have a block (and
// how many of those lie beyond the window), how many groups the window covers, and how many keys
// and slots the sparse table has. Included by tests only.
#ifndef TARN_GROUPEDINDEX_TEST_P_H
#define TARN_GROUPEDINDEX_TEST_P_H

#include "groupedindex_p.h"

namespace TarnPrivate {

struct GroupedIndexTestAccess {
    template<typename Value>
    static std::size_t denseGroups(const GroupedIndex<Value> &index)
    {
        return index.m_blocks;
    }
    template<typename Value>
    static std::size_t denseGroupsBeyondWindow(const GroupedIndex<Value> &index)
    {
        return index.m_blocksBeyond;
    }
    template<typename Value>
    static std::size_t windowGroups(const GroupedIndex<Value> &index)
    {
        return index.m_window.size();
    }
    template<typename Value>
    static std::size_t sparseKeys(const GroupedIndex<Value> &index)
    {
        return index.m_sparse.size();
    }
    template<typename Value>
    static std::size_t sparseSlots(const GroupedIndex<Value> &index)
    {
        return index.m_sparse.capacity();
    }
};

} // namespace TarnPrivate

#endif
