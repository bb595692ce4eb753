// PanelTest: a driver system test that works on the operator panel. It starts the driver,
// finds its main window and waits until the panel is made and initialised; it can send
// commands to the driver in copy-data envelopes, as another program of the control
// system would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_test.h"
#include "envelope_client.h"
#include "panel_windows.h"
#include "resources/resource_ids.h"

namespace pellix::systest {

class PanelTest : public DriverTest {
 protected:
  // Starts the driver; fatal failure when its main window or panel does not appear.
  void startWithPanel() {
    startDriver();
    window = waitForDriverWindow(driver->processId());
    ASSERT_TRUE(window) << "no window of class Pellix";
    panel = waitForPanel(window);
    ASSERT_TRUE(panel) << "no initialised panel in the main window";
  }

  // A command text (2189) in an envelope; whether the driver answered it with 1.
  bool sendCommand(const std::string& text) {
    const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0, text);
    return reply && reply->result == 1;
  }

  std::string text(int id) const { return controlText(panel, id).value_or("<unreadable>"); }

  // The texts of the revertives that Tolm received, in order.
  std::vector<std::string> revertiveTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : envelopesOf(*tolm, MSG_REVERTIVE)) texts.push_back(m.text);
    return texts;
  }

  HWND window = nullptr;
  HWND panel = nullptr;
  EnvelopeClient client;
};

}  // namespace pellix::systest
