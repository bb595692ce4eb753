// PeerTest: the frame of the system tests of the external driver and external control
// links. On top of DriverTest it sends command texts to the driver in envelopes, starts
// peer-sim.exe processes attached to the driver, and reads the operator panel's fields;
// a failed test also prints what every peer-sim printed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_test.h"
#include "envelope_client.h"
#include "peer_sim_process.h"

namespace pellix::systest {

class PeerTest : public DriverTest {
 protected:
  void TearDown() override;

  // Starts the driver and waits until start-up is done; false when it did not get there.
  bool startDriverAndPanel();
  HWND driverWindow() const { return window_; }

  // Sends `text` as `message` (MSG_COMMAND_TEXT unless named) in an envelope; the driver's
  // result from the reply envelope, or nothing when none came.
  std::optional<unsigned> sendText(const std::string& text, unsigned message = MSG_COMMAND_TEXT,
                                   unsigned wParam = 0);

  // Starts peer-sim for this test's device with `arguments` (after --device and a bounded
  // --timeout) and waits for the driver's confirmation of its attach. Null, with a test
  // failure, when it did not attach.
  PeerSimProcess* startPeer(const std::vector<std::string>& arguments);

  // The text of a field of the operator panel (a child dialog of the main window), read
  // across the process boundary with WM_GETTEXT.
  std::string panelText(int controlId) const;

  // The driver's slot record as it is on disk now.
  std::string slotFileRecordText(int slot) const;

  std::vector<std::unique_ptr<PeerSimProcess>> peers;

 private:
  HWND window_ = nullptr;
  std::unique_ptr<EnvelopeClient> client_;
};

}  // namespace pellix::systest
