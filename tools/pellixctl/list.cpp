// pellixctl list: every driver of this desktop, one line each (or one JSON array), from
// what each driver answers and its panel shows. Lines look like
//   device=5 title="ID_005 - TXRX - V1.0.0.1" mode=txrx driver=internal control=internal
//   rx=3 tx=12 pid=288 window=0x10052 table=ok
// (one line), then its state: serving (it answered as registered with Tolm), not-registered
// (it answered 0), not-responding (it did not answer within LIST_SEND_TIMEOUT_MS), or
// error-box (its process shows an error box, whose text follows as box="..."). A driver that
// does not answer shows "?" (null in JSON) where it should have. Every driver is asked at
// once, each from a thread of its own, so that hung drivers hold the list for one wait in
// all, not one each. --expect 1-16 adds a line for each expected device that no driver serves
// (state=missing), and exits 1 when any expected device is not serving, or when Tolm is
// absent or does not answer: a fleet that Tolm cannot reach serves no one.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "commands.h"
#include "driver_census.h"
#include "driver_command.h"
#include "driver_link.h"
#include "messaging/messages.h"
#include "output.h"
#include "resources/resource_ids.h"
#include "tolm_window.h"

namespace pellix::tools {
namespace {

// Each question to a driver gives up after this long (at once for a driver that Windows
// already counts as hung), so that hung drivers hold the list for about this long in all.
constexpr UINT LIST_SEND_TIMEOUT_MS = 1500;
constexpr char ERROR_BOX_TITLE[] = "! Error !";

struct Row {
  DriverSeen seen;
  std::string title;
  std::optional<std::string> mode, driverState, controlState, rx, tx;
  const char* state = "serving";
  std::optional<std::string> box;  // the text of an error box its process shows
};

struct BoxSearch {
  DWORD processId;
  std::optional<std::string> text;
};

BOOL CALLBACK boxText(HWND child, LPARAM lParam) {
  char className[16] = {};
  char text[1024] = {};
  GetClassNameA(child, className, sizeof className);
  // The box's message is its static control that holds text (the icon's holds none).
  if (_stricmp(className, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0) {
    reinterpret_cast<BoxSearch*>(lParam)->text = text;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK findBox(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BoxSearch*>(lParam);
  char className[16] = {}, title[32] = {};
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != search->processId || GetClassNameA(window, className, sizeof className) == 0 ||
      std::strcmp(className, "#32770") != 0)
    return TRUE;
  GetWindowTextA(window, title, sizeof title);
  if (std::strcmp(title, ERROR_BOX_TITLE) != 0) return TRUE;
  EnumChildWindows(window, boxText, lParam);
  if (!search->text) search->text = "";
  return FALSE;
}

// The text of the error box ("! Error !") that the process shows, if any: a driver whose
// start failed waits there for a person.
std::optional<std::string> errorBoxOf(DWORD processId) {
  BoxSearch search{processId, std::nullopt};
  if (processId != 0) EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
  return search.text;
}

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
  Row row;
  row.seen = seen;
  row.box = errorBoxOf(seen.processId);
  if (row.box) row.state = "error-box";
  if (!seen.alive) return row;
  char title[128] = {};
  GetWindowTextA(seen.window, title, sizeof title);
  row.title = title;
  DWORD_PTR mode = 0;
  if (!SendMessageTimeoutA(seen.window, MSG_GET_MODE, 0, 0, SMTO_ABORTIFHUNG, LIST_SEND_TIMEOUT_MS,
                           &mode)) {
    // Its panel would not answer either: each question would be one more wait.
    if (!row.box) row.state = "not-responding";
    return row;
  }
  row.mode = modeName(static_cast<LRESULT>(mode));
  // 0: not registered with Tolm (a start under way, or a window that only poses as a driver).
  if (mode == 0 && !row.box) row.state = "not-registered";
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
  const std::string box = r.box ? " box=" + quoted(*r.box) : "";
  if (!r.seen.alive)
    return "device=" + std::to_string(r.seen.device) + " window=" + windowText(r.seen.window) +
           " pid=" + std::to_string(r.seen.processId) +
           " table=stale (the device table names a window that is gone)" +
           (r.box ? std::string(" state=error-box") + box : "") + "\n";
  return "device=" + std::to_string(r.seen.device) + " title=" + quoted(r.title) +
         " mode=" + field(r.mode) + " driver=" + field(r.driverState) +
         " control=" + field(r.controlState) + " rx=" + field(r.rx) + " tx=" + field(r.tx) +
         " pid=" + std::to_string(r.seen.processId) + " window=" + windowText(r.seen.window) +
         " table=" + r.seen.table + " state=" + r.state + box + "\n";
}

std::string jsonObject(const Row& r) {
  return "{\"device\":" + std::to_string(r.seen.device) +
         ",\"title\":" + (r.seen.alive ? jsonText(r.title) : "null") +
         ",\"mode\":" + jsonValue(r.mode) + ",\"driver\":" + jsonValue(r.driverState) +
         ",\"control\":" + jsonValue(r.controlState) + ",\"rx\":" + jsonValue(r.rx, true) +
         ",\"tx\":" + jsonValue(r.tx, true) + ",\"pid\":" + std::to_string(r.seen.processId) +
         ",\"window\":\"" + windowText(r.seen.window) + "\",\"table\":\"" + r.seen.table +
         "\",\"state\":\"" + r.state + "\",\"box\":" + jsonValue(r.box) + "}";
}

// "1-16,20": the devices; nothing for anything else.
std::optional<std::set<int>> expectedDevices(const std::string& list) {
  std::set<int> devices;
  const std::string all = list + ",";
  for (size_t start = 0, comma; (comma = all.find(',', start)) != std::string::npos;
       start = comma + 1) {
    const std::string part = all.substr(start, comma - start);
    const size_t dash = part.find('-');
    const auto from = parseNumber(part.substr(0, dash), 0, INT_MAX);
    const auto to =
        dash == std::string::npos ? from : parseNumber(part.substr(dash + 1), 0, INT_MAX);
    if (!from || !to || *to < *from || *to - *from > 9999) return std::nullopt;
    for (long dev = *from; dev <= *to; ++dev) devices.insert(static_cast<int>(dev));
  }
  return devices;
}

// Every driver's row, each asked from a thread of its own.
std::vector<Row> probeAll(const std::vector<DriverSeen>& drivers) {
  std::vector<Row> rows(drivers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < drivers.size(); ++i)
    threads.emplace_back([&rows, &drivers, i] { rows[i] = rowOf(drivers[i]); });
  for (std::thread& thread : threads) thread.join();
  return rows;
}

// "absent", "not-answering" or nothing when Tolm is here and answers.
std::optional<std::string> tolmTrouble() {
  HWND tolm = locateTolm(LIST_SEND_TIMEOUT_MS);
  if (tolm == nullptr) return "absent";
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(tolm, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, LIST_SEND_TIMEOUT_MS, &answer))
    return "not-answering";
  return std::nullopt;
}

}  // namespace

int runList(const Invocation& in) {
  std::optional<std::set<int>> expected;
  if (in.has("--expect") && !(expected = expectedDevices(in.options.at("--expect"))))
    return usageError("list", "--expect takes devices and ranges such as 1-16,20, not '" +
                                  in.options.at("--expect") + "'");
  std::vector<DriverSeen> drivers;
  // A table entry whose window is gone is no driver, unless its process shows an error box.
  for (const DriverSeen& seen : findAllDrivers())
    if (seen.alive || errorBoxOf(seen.processId)) drivers.push_back(seen);
  const std::vector<Row> rows = probeAll(drivers);
  std::vector<int> missing;
  std::string unserved;  // "5 (error-box), 9 (not-responding)"
  std::optional<std::string> tolm;
  if (expected) {
    tolm = tolmTrouble();
    for (int dev : *expected) {
      bool seen = false;
      for (const Row& row : rows) {
        if (row.seen.device != dev) continue;
        seen = true;
        if (std::strcmp(row.state, "serving") != 0 || !row.seen.alive)
          unserved += (unserved.empty() ? "" : ", ") + std::to_string(dev) + " (" +
                      (row.seen.alive ? row.state : "stale") + ")";
      }
      if (!seen) missing.push_back(dev);
    }
  }
  std::string out;
  if (in.has("--json")) {
    out = "[";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n " : "") + jsonObject(rows[i]);
    for (int dev : missing)
      out += std::string(out.size() > 1 ? ",\n " : "") + "{\"device\":" + std::to_string(dev) +
             ",\"state\":\"missing\"}";
    out += "]\n";
  } else if (rows.empty() && missing.empty()) {
    out = "no Pellix driver runs on this desktop\n";
  } else {
    for (const Row& row : rows) out += textLine(row);
    for (int dev : missing) out += "device=" + std::to_string(dev) + " state=missing\n";
  }
  writeOut(out);
  if (tolm) return failure("no expected device is served: Tolm is " + *tolm);
  // Named here as well as in the list: the list may have had nowhere to go.
  if (missing.empty() && unserved.empty()) return EXIT_OK;
  std::string names;
  for (int dev : missing) names += (names.empty() ? "" : ", ") + std::to_string(dev);
  return failure("not every expected device is served:" +
                 (names.empty() ? "" : " missing " + names + (unserved.empty() ? "" : ";")) +
                 (unserved.empty() ? "" : " not serving " + unserved));
}

}  // namespace pellix::tools
