// SPDX-License-Identifier: MIT
// What the white-box tests may see of the record ledger: a record's holds, and the table's size.
// Test builds only: recordledger.cpp defines them there.
#ifndef TARN_RECORDLEDGER_TEST_P_H
#define TARN_RECORDLEDGER_TEST_P_H

#include "registrystate_test_p.h"

struct TarnRoomInfo;

namespace TarnPrivate {
namespace RecordLedger {

// The holds counted on record; 0 for a record the ledger does not know.
std::size_t holdsOf(TarnRoomInfo *record);
// The ledger's entries, one per record held, and its buckets; none without a table.
TableShape tableShape();

} // namespace RecordLedger
} // namespace TarnPrivate

#endif
