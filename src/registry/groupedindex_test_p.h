// SPDX-License-Identifier: MIT
// What the reverse index's own tests may see of its layout. Included by tests only.
#ifndef TARN_GROUPEDINDEX_TEST_P_H
#define TARN_GROUPEDINDEX_TEST_P_H

#include "groupedindex_p.h"

namespace TarnPrivate {

// How many groups have a block (and how many of those lie beyond the window), how many groups
// the window covers, and how many keys and slots the sparse table has.
struct GroupedIndexLayout {
    std::size_t denseGroups, denseGroupsBeyondWindow, windowGroups, sparseKeys, sparseSlots;
};

struct GroupedIndexTestAccess {
    template<typename Value>
    static GroupedIndexLayout of(const GroupedIndex<Value> &index)
    {
        return {index.m_blocks, index.m_blocksBeyond, index.m_window.size(), index.m_sparse.size(),
            index.m_sparse.capacity()};
    }
};

} // namespace TarnPrivate

#endif
