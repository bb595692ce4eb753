// NS status requests from Tolm: ask for or set the Tx/Rx mode.
//
// Request: NS <device> <reference> '<key>=<value>' <a> <b> <c>
//   the reference must equal the one Tolm gave at attach; the only key is TXRX (any
//   case), and only the values 1 and 2 change the mode.
// Reply to Tolm (MSG_NS_REPLY): NS <device %03d> <reference %03d> 'TXRX=<mode>' <a> <b> <c>
// Example: with reference 1234 on device 5, "NS 5 1234 'TXRX=1' a b c" sets receive-only
// and replies "NS 005 1234 'TXRX=1' a b c".
#pragma once

namespace pellix {

// 1 when handled (a reply was sent), 0 when refused (nothing happens).
int handleNsRequest(const char* text);

}  // namespace pellix
