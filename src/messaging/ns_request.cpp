// NS status requests (grammar in ns_request.h).
#include "messaging/ns_request.h"

#include <algorithm>
#include <string>

#include "commands/tokenizer.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/transport.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/title.h"

namespace pellix {

namespace {

// The request is composed in a 384-byte work area: the key in its first 128 bytes,
// the value in the other 256, the reply from its start. Longer words and replies are
// cut to that room.
constexpr std::size_t kKeyRoom = 127;
constexpr std::size_t kValueRoom = 255;
constexpr std::size_t kReplyRoom = 383;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next whitespace-separated word of `text` from `p`, as "%s" would read it.
std::string nextWord(const std::string& text, std::size_t& p, std::size_t room) {
  while (p < text.size() && isBlank(text[p])) ++p;
  std::size_t start = p;
  while (p < text.size() && !isBlank(text[p])) ++p;
  return text.substr(start, std::min(p - start, room));
}

void setModeFromNs(int mode, const char* fieldText, const char* titleWord) {
  DriverState& s = state();
  platform::sendMessage(s.tolmWindow, MSG_TOLM_SET_MODE, static_cast<std::uintptr_t>(mode),
                        s.deviceNumber);
  s.mode = mode;
  platform::setControlText(s.panelWindow, IDC_INTERFACE_MODE, fieldText);
  showTitle(titleWord);
}

}  // namespace

int handleNsRequest(const char* text) {
  parseCommandFields(text, 6);
  DriverState& s = state();
  if (commandField(2).value != s.tolmReference) return 0;

  std::string setting = commandField(3).text.data();
  std::replace(setting.begin(), setting.end(), '=', ' ');
  std::size_t p = 0;
  const std::string key = toLowerAscii(nextWord(setting, p, kKeyRoom));
  const std::string value = nextWord(setting, p, kValueRoom);
  if (key != "txrx") return 0;

  // Fields 4 to 6 are read now, before the first send: a command handled while the driver
  // waits inside a send may parse over them.
  const std::string echoed = formatText("%s %s %s", commandField(4).text.data(),
                                        commandField(5).text.data(), commandField(6).text.data());
  const int wanted = parseLeadingInt(value.c_str());
  if (wanted == MODE_TXRX)
    setModeFromNs(MODE_TXRX, "TxRx", "Tx/Rx");
  else if (wanted == MODE_RX_ONLY)
    setModeFromNs(MODE_RX_ONLY, "Rx Only", "Rx Only");
  // A close handled inside the mode's send has deregistered: Tolm hears nothing more.
  if (s.closing) return 1;

  std::string reply = formatText("NS %03d %03d 'TXRX=%d' %s", s.deviceNumber, s.tolmReference,
                                 s.mode, echoed.c_str());
  if (reply.size() > kReplyRoom) reply.resize(kReplyRoom);
  sendLinkText(s.tolmWindow, MSG_NS_REPLY, 0, reply.c_str(), s.tolmTransport);
  return 1;
}

}  // namespace pellix
