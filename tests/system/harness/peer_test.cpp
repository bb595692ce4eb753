// PeerTest: driver start, envelopes, peer-sim processes and panel fields for the peer tests.
#include "peer_test.h"

#include <cstdio>
#include <cstring>

#include "slot_records.h"

namespace pellix::systest {

namespace {

// Returning FALSE stops the enumeration at the first dialog. Without one, the target is not
// written, so the caller must set it to null beforehand.
BOOL CALLBACK findDialog(HWND child, LPARAM found) {
  if (windowClass(child) != "#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

}  // namespace

// Peers are printed first, since clearing them deletes their output files. They stay alive through
// the base class's teardown and are ended last.
void PeerTest::TearDown() {
  if (HasFailure())
    for (const auto& peer : peers) std::printf("%s", peer->describe().c_str());
  DriverTest::TearDown();
  peers.clear();
}

bool PeerTest::startDriverAndPanel() {
  startDriver();
  if (!waitForStartupDone()) return false;
  window_ = waitForDriverWindow(driver->processId());
  // Created only here, so sendText may be called only after this function has got past start-up.
  client_ = std::make_unique<EnvelopeClient>();
  return window_ != nullptr;
}

// Keeps a missing reply apart from a reply that carries 0: the first gives nothing, the second a
// result of 0.
std::optional<unsigned> PeerTest::sendText(const std::string& text, unsigned message,
                                           unsigned wParam) {
  const auto reply = client_->sendText(window_, message, wParam, text);
  if (!reply) return std::nullopt;
  return reply->result;
}

PeerSimProcess* PeerTest::startPeer(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--device", std::to_string(DEVICE), "--timeout", "60"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto peer = std::make_unique<PeerSimProcess>(all, root.path());
  PeerSimProcess* started = peer.get();
  // The vector owns the peer from here on, and the returned pointer is good until TearDown clears
  // it. A peer that fails below stays in the vector too, so TearDown prints its lines.
  peers.push_back(std::move(peer));
  if (!started->started()) {
    ADD_FAILURE() << started->startError();
    return nullptr;
  }
  // "exit " is matched as well, so that a peer that gives up ends the wait at once instead of
  // using up the limit. waitForLine returns the last match it sees, so a peer seen to have
  // attached and already exited counts as not attached.
  const auto confirmed = started->waitForLine([](const std::string& line) {
    return line.starts_with("attached ") || line.starts_with("control-attached ") ||
           line.starts_with("exit ");
  });
  if (!confirmed || confirmed->starts_with("exit ")) {
    ADD_FAILURE() << "peer-sim did not attach\n" << started->describe();
    return nullptr;
  }
  return started;
}

std::string PeerTest::panelText(int controlId) const {
  HWND panel = nullptr;
  // The panel is searched for on each call, through all descendants of the main window, so no
  // handle is kept between calls.
  EnumChildWindows(window_, &findDialog, reinterpret_cast<LPARAM>(&panel));
  const HWND field = panel ? GetDlgItem(panel, controlId) : nullptr;
  if (!field) return "<no panel field>";
  char text[256] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(field, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_NORMAL, static_cast<UINT>(WAIT_LIMIT.count()), &length))
    return "<no answer>";
  return text;
}

// An unreadable file becomes an empty byte list, and an empty record gives "<no record>".
// Otherwise the text ends at the first null, or at the record's end when it has none.
std::string PeerTest::slotFileRecordText(int slot) const {
  const Bytes record = slotRecord(readFileBytes(root.datPath(DEVICE)).value_or(Bytes{}), slot);
  if (record.empty()) return "<no record>";
  const char* begin = reinterpret_cast<const char*>(record.data());
  return std::string(begin, strnlen(begin, record.size()));
}

}  // namespace pellix::systest
