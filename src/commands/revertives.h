// The revertive fan-out: a slot's current text to Tolm and to the attached peers.
//
//   to Tolm:  "IR %03d %03d '%s'" (device, slot, text), MSG_REVERTIVE for a plain revertive
//             and MSG_QUERY_REVERTIVE for a query's, wParam the tag (bit 15 set on the last
//             slot of a query's range); not in receive-only mode.
//   to peers: "%d,%s" (slot, text) as MSG_PEER_SLOT, wParam the device number.
// Example: device 5, slot 12 "Studio": "IR 005 012 'Studio'" and "12,Studio".
#pragma once

namespace pellix {

// Writes and polls (IW, IP, MSG_REVERTIVE_RANGE) send plain revertives, queries (IQ) query
// revertives. Any value but Plain is taken as a query.
enum class RevertiveKind { Plain = 1, Query = 2 };

// For each slot from first to last: Tolm, then the external driver, then the external
// control. Expects 1 <= first and last <= 4096; sends nothing when first > last.
void sendRevertives(int first, int last, RevertiveKind kind, int tag);

}  // namespace pellix
