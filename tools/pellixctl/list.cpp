// pellixctl list: every driver of this desktop, one line each (or one JSON array), from
// what each driver answers and its panel shows. Lines look like
//   device=5 title="ID_005 - TXRX - V1.0.0.1" mode=txrx driver=internal control=internal
//   rx=3 tx=12 pid=288 window=0x10052 table=ok
// (one line). A driver that does not answer shows "?" (null in JSON) where it should have.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "driver_census.h"
#include "driver_command.h"
#include "driver_link.h"
#include "messaging/messages.h"
#include "output.h"
#include "resources/resource_ids.h"

namespace pellix::tools {
namespace {

// Each question to a driver gives up after this long, so that a hung driver holds the
// list for a few seconds at most.
constexpr UINT LIST_SEND_TIMEOUT_MS = 2000;

struct Row {
  DriverSeen seen;
  std::string title;
  std::optional<std::string> mode, driverState, controlState, rx, tx;
};

const char* modeName(LRESULT mode) {
  switch (mode) {
    case 0:
      return "not-registered";
    case 1:
      return "rx-only";
    case 2:
      return "txrx";
    default:
      return "unknown";
  }
}

std::optional<std::string> lowered(std::optional<std::string> text) {
  if (text)
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Row rowOf(const DriverSeen& seen) {
  Row row{seen, {}, {}, {}, {}, {}, {}};
  if (!seen.alive) return row;
  char title[128] = {};
  GetWindowTextA(seen.window, title, sizeof title);
  row.title = title;
  DWORD_PTR mode = 0;
  if (SendMessageTimeoutA(seen.window, MSG_GET_MODE, 0, 0, SMTO_NORMAL, LIST_SEND_TIMEOUT_MS,
                          &mode))
    row.mode = modeName(static_cast<LRESULT>(mode));
  row.driverState = lowered(panelTextOf(seen.window, IDC_DRIVER_STATE, LIST_SEND_TIMEOUT_MS));
  row.controlState = lowered(panelTextOf(seen.window, IDC_CONTROL_STATE, LIST_SEND_TIMEOUT_MS));
  row.rx = panelTextOf(seen.window, IDC_RX_COUNT, LIST_SEND_TIMEOUT_MS);
  row.tx = panelTextOf(seen.window, IDC_TX_COUNT, LIST_SEND_TIMEOUT_MS);
  return row;
}

// A byte past ASCII is taken as the Latin-1 character of that number: JSON is UTF-8, and a
// title or panel text is not.
std::string jsonText(const std::string& text) { return quotedWith(text, "\\u%04x"); }

std::string jsonValue(const std::optional<std::string>& text, bool number = false) {
  if (!text) return "null";
  // The panel shows counters with leading zeros ("00000012"), which a JSON number may not
  // have.
  if (number && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos)
    return text->substr(std::min(text->find_first_not_of('0'), text->size() - 1));
  return jsonText(*text);
}

std::string textLine(const Row& r) {
  const auto field = [](const std::optional<std::string>& text) { return text.value_or("?"); };
  if (!r.seen.alive)
    return "device=" + std::to_string(r.seen.device) + " window=" + windowText(r.seen.window) +
           " pid=" + std::to_string(r.seen.processId) +
           " table=stale (the device table names a window that is gone)\n";
  return "device=" + std::to_string(r.seen.device) + " title=" + quoted(r.title) +
         " mode=" + field(r.mode) + " driver=" + field(r.driverState) +
         " control=" + field(r.controlState) + " rx=" + field(r.rx) + " tx=" + field(r.tx) +
         " pid=" + std::to_string(r.seen.processId) + " window=" + windowText(r.seen.window) +
         " table=" + r.seen.table + "\n";
}

std::string jsonObject(const Row& r) {
  return "{\"device\":" + std::to_string(r.seen.device) +
         ",\"title\":" + (r.seen.alive ? jsonText(r.title) : "null") +
         ",\"mode\":" + jsonValue(r.mode) + ",\"driver\":" + jsonValue(r.driverState) +
         ",\"control\":" + jsonValue(r.controlState) + ",\"rx\":" + jsonValue(r.rx, true) +
         ",\"tx\":" + jsonValue(r.tx, true) + ",\"pid\":" + std::to_string(r.seen.processId) +
         ",\"window\":\"" + windowText(r.seen.window) + "\",\"table\":\"" + r.seen.table + "\"}";
}

}  // namespace

int runList(const Invocation& in) {
  std::vector<Row> rows;
  // A table entry whose window is gone is no driver.
  for (const DriverSeen& seen : findAllDrivers())
    if (seen.alive) rows.push_back(rowOf(seen));
  std::string out;
  if (in.has("--json")) {
    out = "[";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n " : "") + jsonObject(rows[i]);
    out += "]\n";
  } else if (rows.empty()) {
    out = "no Pellix driver runs on this desktop\n";
  } else {
    for (const Row& row : rows) out += textLine(row);
  }
  writeOut(out);
  return EXIT_OK;
}

}  // namespace pellix::tools
