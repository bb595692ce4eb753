// The revertive fan-out: a slot's current text to Tolm and to the attached peers.
//
//   to Tolm:  "IR %03d %03d '%s'" (device, slot, text), MSG_REVERTIVE for kind 1 and
//             MSG_QUERY_REVERTIVE otherwise, wParam the tag (bit 15 set on the last slot
//             of a range of any kind but 1); not in receive-only mode.
//   to peers: "%d,%s" (slot, text) as MSG_PEER_SLOT, wParam the device number.
// Example: device 5, slot 12 "Studio": "IR 005 012 'Studio'" and "12,Studio".
#pragma once

namespace pellix {

// For each slot from first to last: Tolm, then the external driver, then the external
// control. Expects 1 <= first and last <= 4096; sends nothing when first > last.
void sendRevertives(int first, int last, int kind, int tag);

}  // namespace pellix
