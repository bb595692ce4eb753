// The host implementation of the platform seam, backed by the scriptable World.
#include "test_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "driver/driver_state.h"
#include "messaging/main_window.h"
#include "messaging/messages.h"
#include "resources/resource_ids.h"
#include "ui/panel.h"

namespace pellix::testing {

// Plays the window system inside one process: the driver's platform calls land in a single shared
// World, which records them and answers from flags and hooks that a test sets beforehand. A send
// runs on the caller's stack through deliver and deliverRecord into the target's handler, so
// nested sends finish innermost first. The deliveries under way form a stack, which
// defaultWindowProc consults to tell genuine messages from made-up ones. Simulated clicks and
// focus moves take the same path and end in panelDialogProcedure. Because the World outlives a
// test, resetWorld has to run between tests that must not see each other's state.
World& world() {
  static World instance;
  return instance;
}

// Assigns into the existing object, so references to the World stay valid while windows, hooks and
// logs go and handles start again at 0x100. Hooks such as onMessageLoop run in place from the
// World, so a reset inside one would destroy the function being executed.
void resetWorld() {
  world() = World{};
  state() = DriverState{};
}

// Only the separators change. A drive letter stays as ordinary text, so C:\a\b becomes C:/a/b,
// which a POSIX host takes as a path relative to the working directory.
std::string hostPath(const std::string& windowsPath) {
  std::string path = windowsPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

WindowHandle World::addWindow(Handler handler, bool topLevel) {
  WindowHandle handle = next_;
  // The first two handles are 0x100 and 0x104. A removed window's handle is not handed out again,
  // so a stale one finds no handler instead of reaching a newer window.
  next_ += 4;
  windows_[handle] = std::move(handler);
  if (topLevel) topLevelOrder.push_back(handle);
  return handle;
}

void World::removeWindow(WindowHandle window) {
  windows_.erase(window);
  topLevelOrder.erase(std::remove(topLevelOrder.begin(), topLevelOrder.end(), window),
                      topLevelOrder.end());
}

std::intptr_t World::deliver(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  return deliverRecord({target, message, wParam, lParam, false, 0, {}});
}

std::intptr_t World::deliverRecord(Delivery record) {
  auto it = windows_.find(record.target);
  // A message to an unknown window answers 0 and leaves no entry in deliveries.
  if (it == windows_.end()) return 0;
  Handler handler = it->second;  // the handler may remove its own window
  const auto message = record.message;
  const auto wParam = record.wParam;
  const auto lParam = record.lParam;
  // enterLibraryReceive noted the stack depth at entry, so only a delivery started at exactly that
  // depth is the library's own. With one message under way the noted depth is 1: the library's
  // delivery starts at depth 1 and is marked, while a send from its handler starts at depth 2 and
  // counts as plain.
  const bool byLibrary =
      !libraryDeliveries_.empty() && libraryDeliveries_.back() == inFlight_.size();
  inFlight_.push_back({record.target, message, wParam, lParam, byLibrary});
  // Logged before the handler runs, so an outer message comes before the ones its handler sends.
  deliveries.push_back(std::move(record));
  const std::intptr_t answer = handler(message, wParam, lParam);
  inFlight_.pop_back();
  return answer;
}

bool World::deliveringPlainly(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) const {
  if (inFlight_.empty()) return false;
  // Only the innermost delivery counts. Once a nested send has returned and been popped, the outer
  // message matches again, provided its handler passes the arguments on unchanged.
  const InFlight& d = inFlight_.back();
  return !d.byLibrary && d.target == window && d.message == message && d.wParam == wParam &&
         d.lParam == lParam;
}

namespace {

constexpr std::uint32_t kWmMove = 0x0003;  // the dialog procedure's, not a driver message

// The panel's dialog procedure, as the Win32 one hands the messages on.
std::intptr_t panelDialogProcedure(std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
  switch (message) {
    case MSG_WM_COMMAND:
      // The low word is the control's identifier. The notification code in the high word is
      // dropped here, so a focus change and a selection change of one list look alike to
      // panelCommand.
      panelCommand(static_cast<int>(wParam & 0xFFFFu));
      return 1;
    case kWmMove:
      panelMoved();
      return 1;
    case MSG_WM_SYSCOMMAND:
      panelSysCommand(wParam, lParam);
      return 1;
    default:
      return 0;
  }
}

// The focus notifications of a panel control (set, kill), as its class sends them: list
// boxes with LBS_NOTIFY and edit controls do; the push buttons (no BS_NOTIFY) and the
// static fields send none.
std::optional<std::pair<std::uint16_t, std::uint16_t>> focusNotifications(int controlId) {
  switch (controlId) {
    case IDC_SLOT_LIST:
    case IDC_FILE_LIST:
    case IDC_PRINTER_LIST:
      return std::pair{kLbnSetFocus, kLbnKillFocus};
    case IDC_SLOT_TEXT:
      return std::pair{kEnSetFocus, kEnKillFocus};
    default:
      return std::nullopt;
  }
}

}  // namespace

WindowHandle World::addPanelWindow() {
  // Not top-level, so broadcasts and topLevelWindows pass the panel by.
  panelWindow = addWindow(panelDialogProcedure, false);
  return panelWindow;
}

// The code goes in the high word and the identifier in the low one: control 1203 with code 4 gives
// 0x404B3. Without a panel the target is 0, no handler is found and the answer is 0.
std::intptr_t World::notifyPanel(int controlId, std::uint16_t code) {
  // lParam would be the control's window; nothing of the driver reads it.
  const std::uintptr_t wParam =
      (std::uintptr_t{code} << 16) | static_cast<std::uint16_t>(controlId);
  return deliver(panelWindow, MSG_WM_COMMAND, wParam, 0);
}

void World::moveFocus(WindowHandle dialog, int controlId) {
  if (focusedControl == controlId) return;
  const int previous = focusedControl;
  // Updated before the notifications go out, so code they trigger already sees the new focus, and
  // a nested move to the same control returns at once.
  focusedControl = controlId;
  if (dialog != panelWindow) return;
  if (const auto codes = focusNotifications(previous)) notifyPanel(previous, codes->second);
  if (const auto codes = focusNotifications(controlId)) notifyPanel(controlId, codes->first);
}

void World::clickListEntry(int listId, int index) {
  moveFocus(panelWindow, listId);
  // Stored before the notification, so that the selection handler can read the new index.
  listSelections[listId] = index;
  notifyPanel(listId, kLbnSelChange);
}

void World::clickButton(int buttonId) {
  moveFocus(panelWindow, buttonId);
  notifyPanel(buttonId, 0);  // BN_CLICKED
}

// The path is compared as the driver spelled it, without hostPath, and names must match exactly,
// case included. An empty result means that the file, section or key is absent, which differs from
// a key with an empty value.
std::optional<std::string> World::profileValue(const std::string& path, const std::string& section,
                                               const std::string& key) const {
  auto file = profiles.find(path);
  if (file == profiles.end()) return std::nullopt;
  auto sec = file->second.find(section);
  if (sec == file->second.end()) return std::nullopt;
  for (const auto& [k, v] : sec->second)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace pellix::testing

namespace pellix::platform {

using testing::Delivery;
using testing::world;

namespace {
constexpr std::uint32_t kWmUser = 0x400;
constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
}  // namespace

bool registerMainWindowClass(std::uintptr_t) { return world().registerClassSucceeds; }

WindowHandle createMainWindow(std::uintptr_t) {
  if (!world().createWindowSucceeds) return 0;
  // The window procedure needs its own handle, but addWindow returns it only after taking the
  // handler. The shared cell bridges this: it must be filled before WM_CREATE is delivered, or
  // mainWindowProc would see handle 0.
  auto self = std::make_shared<WindowHandle>(0);
  WindowHandle window =
      world().addWindow([self](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
        return mainWindowProc(*self, m, w, l);
      });
  *self = window;
  world().deliver(window, 1 /* WM_CREATE */, 0, 0);
  return window;
}

int runMessageLoop() {
  world().messageLoopRan = true;
  if (world().onMessageLoop) world().onMessageLoop();
  return world().quitCode;  // the code of the first quit request, as GetMessage's WM_QUIT
}

void postQuit(int exitCode) {
  if (world().quitRequests == 0) world().quitCode = exitCode;
  ++world().quitRequests;
  if (world().onQuit) world().onQuit();
}

bool startProgramHidden(const char* commandLine) {
  world().programsStarted.emplace_back(commandLine);
  return world().startProgramSucceeds;
}

bool writeToConsole(const std::string& text) {
  if (!world().consoleAvailable) return false;
  world().consoleWrites.push_back(text);
  return true;
}

bool companionServes() { return world().companionServing; }

std::intptr_t sendMessage(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  if (!target) return 0;
  if (world().hungWindows.count(target)) {
    world().plainSendsToHungWindows.push_back(message);  // it would wait for ever
    return 0;
  }
  world().dispatching(testing::Dispatching::SendMessage);
  const std::intptr_t answer = world().deliver(target, message, wParam, lParam);
  world().dispatching(testing::Dispatching::SendMessage);
  return answer;
}

void broadcastMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                      unsigned timeoutMs) {
  // As on Windows: private messages (WM_USER .. 0xBFFF) are not broadcast at all.
  if (message >= kWmUser && message < kFirstRegisteredMessage) return;
  world().dispatching(testing::Dispatching::Broadcast);
  // Walks a copy, since a handler may add or remove windows. One removed meanwhile is skipped by
  // the existence check in sendMessageBounded, and one added meanwhile does not get this
  // broadcast.
  for (WindowHandle window : std::vector<WindowHandle>(world().topLevelOrder))
    sendMessageBounded(window, message, wParam, lParam, timeoutMs);
  world().dispatching(testing::Dispatching::Broadcast);
}

std::optional<std::intptr_t> sendMessageBounded(WindowHandle target, std::uint32_t message,
                                                std::uintptr_t wParam, std::intptr_t lParam,
                                                unsigned) {
  // The attempt is logged even when the target is gone or hung. Those cases return no value at
  // once, whatever the timeout, so a caller can tell them from a real answer of 0.
  world().boundedSends.emplace_back(target, message);
  if (!world().exists(target) || world().hungWindows.count(target)) return std::nullopt;
  world().dispatching(testing::Dispatching::SendMessage);
  const std::intptr_t answer = world().deliver(target, message, wParam, lParam);
  world().dispatching(testing::Dispatching::SendMessage);
  return answer;
}

std::vector<WindowHandle> topLevelWindows() { return world().topLevelOrder; }

namespace {
struct HostCopyData {  // laid out like COPYDATASTRUCT
  std::uintptr_t dwData;
  std::uint32_t cbData;
  const void* lpData;
};
}  // namespace

std::intptr_t sendCopyData(WindowHandle target, WindowHandle sender, std::uint32_t dwData,
                           const void* data, std::uint32_t size) {
  if (!target) return 0;
  // The receiver gets its own copy of the block, as the system makes one.
  const char* bytes = static_cast<const char*>(data);
  Delivery record{target, 74, sender, 0, true, dwData, std::vector<char>(bytes, bytes + size)};
  // The log keeps its own block, so a receiver that changes the bytes does not alter what
  // deliveries shows.
  std::vector<char> copy = record.block;
  HostCopyData cds{dwData, size, copy.data()};
  // Points to a local, so the lParam is good only until this call returns. A test that looks at
  // the log later must read block instead.
  record.lParam = reinterpret_cast<std::intptr_t>(&cds);
  world().dispatching(testing::Dispatching::CopyData);
  const std::intptr_t answer = world().deliverRecord(std::move(record));
  world().dispatching(testing::Dispatching::CopyData);
  return answer;
}

CopyData unpackCopyData(std::intptr_t lParam) {
  // Valid only for an lParam made by sendCopyData, and only while that send is still running.
  const auto* cds = reinterpret_cast<const HostCopyData*>(lParam);
  return {static_cast<std::uint32_t>(cds->dwData), cds->cbData, cds->lpData};
}

bool isWindow(WindowHandle window) { return window && world().exists(window); }

std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  if (!world().deliveringPlainly(window, message, wParam, lParam)) {
    std::fprintf(stderr,
                 "test platform: message %u (wParam 0x%jx, lParam 0x%jx) reached the default "
                 "handling, but the platform is not delivering it: its lParam is a block of the "
                 "driver's or a sender's number\n",
                 message, static_cast<std::uintmax_t>(wParam), static_cast<std::uintmax_t>(lParam));
    std::abort();
  }
  world().defaultProcCalls.push_back({window, message, wParam, lParam, false, 0, {}});
  return world().defaultProcResult;
}

void setWindowTitle(WindowHandle window, const std::string& title) {
  world().titles[window] = title;
}

void messageBox(WindowHandle owner, const std::string& text, const std::string& title) {
  world().messageBoxes.push_back({owner, text, title});
  // The hook gets a reference into messageBoxes. Another box opened inside it can move the
  // entries, so the hook must take what it needs first.
  if (world().onMessageBox) world().onMessageBox(world().messageBoxes.back());
  world().dispatching(testing::Dispatching::MessageBox);
}

void setInfoHwnd(int device, WindowHandle window) {
  world().infoHwndCalls.emplace_back(device, window);
}

std::intptr_t librarySend(WindowHandle target, int message, int wParam, std::intptr_t lParam,
                          int textFlag, int textLength) {
  testing::LibrarySend call{target, message, wParam, lParam, textFlag, textLength, {}};
  // Copied now because the caller's buffer need not outlive the call. The text is read up to its
  // NUL; textLength is recorded but does not limit it.
  if (textFlag == 1 && lParam) call.text = reinterpret_cast<const char*>(lParam);
  world().librarySends.push_back(call);
  world().dispatching(testing::Dispatching::LibrarySend);
  const std::intptr_t answer = world().onLibrarySend ? world().onLibrarySend(call) : 0;
  world().dispatching(testing::Dispatching::LibrarySend);
  return answer;
}

std::intptr_t libraryReceive(WindowHandle mainWindow, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!world().onLibraryReceive) return 0;
  // Must enclose the hook exactly, because the depth noted here is what marks the hook's delivery
  // as the library's.
  world().enterLibraryReceive();
  const std::intptr_t answer = world().onLibraryReceive(mainWindow, wParam, lParam);
  world().leaveLibraryReceive();
  return answer;
}

bool libraryLoaded() { return true; }

void debugOutput(const char* text) { world().debugLines.emplace_back(text); }

// Distinct bytes at every call (a counter), so that each token differs from the last.
bool randomBytes(void* bytes, std::size_t count) {
  // Lives outside the World, so resetWorld does not restart the sequence, though each run of the
  // program repeats it. The top byte is used because the low bits of such a generator repeat after
  // short periods.
  static std::uint32_t next = 0x9E3779B9u;
  auto* out = static_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    next = next * 1664525u + 1013904223u;
    out[i] = static_cast<unsigned char>(next >> 24);
  }
  return true;
}

std::optional<std::string> environmentVariable(const char* name) {
  auto it = world().environment.find(name);
  if (it == world().environment.end()) return std::nullopt;
  return it->second;
}

std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& fallback, int room, const std::string& path) {
  std::string value = world().profileValue(path, section, key).value_or(fallback);
  // The room includes the terminating NUL: with room 5, abcdef is cut to abcd. The fallback is cut
  // the same way. Zero or less must leave here, before room - 1 is used as a length.
  if (room <= 0) return {};
  if (value.size() > static_cast<std::size_t>(room - 1)) value.resize(room - 1);
  return value;
}


bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path hostA = testing::hostPath(a), hostB = testing::hostPath(b);
  // When both files exist the file system decides, so links to one file count as the same.
  // Otherwise there is nothing to compare but the resolved names.
  if (fs::exists(hostA, error) && fs::exists(hostB, error))
    return fs::equivalent(hostA, hostB, error);
  return fs::weakly_canonical(hostA, error) == fs::weakly_canonical(hostB, error);
}

std::string resolvedPath(const std::string& path) {
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(testing::hostPath(path), error);
  // Falls back to the plain host path when resolving fails, so the caller still gets a usable
  // name.
  return error ? testing::hostPath(path) : resolved.string();
}

bool hasOtherNames(const std::string& path) {
  std::error_code error;
  const auto links = std::filesystem::hard_link_count(testing::hostPath(path), error);
  return !error && links > 1;
}

void setMenuItemChecked(WindowHandle, int itemId, bool checked) {
  world().menuChecked[itemId] = checked;
}

void setMenuItemEnabled(WindowHandle, int itemId, bool enabled) {
  world().menuEnabled[itemId] = enabled;
}

void drawMenuBar(WindowHandle) { ++world().menuBarDrawn; }

WindowHandle createPanelDialog(WindowHandle) {
  if (!world().panelCreationSucceeds) return 0;
  // Sets panelWindow before the initialisation runs, so texts set there can be read through
  // panelText. The driver receives the handle only after panelDialogInit has returned.
  const WindowHandle dialog = world().addPanelWindow();
  world().dispatching(testing::Dispatching::PanelDialog);
  panelDialogInit(dialog);  // WM_INITDIALOG arrives inside the creation
  world().dispatching(testing::Dispatching::PanelDialog);
  return dialog;
}

void setControlText(WindowHandle dialog, int controlId, const std::string& text) {
  if (!dialog) return;
  world().controlTexts[{dialog, controlId}] = text;
  // The map keeps just the latest text of a control. The history also keeps overwritten ones, in
  // order, but without the dialog they belonged to.
  world().controlTextHistory.emplace_back(controlId, text);
}

void enableControl(WindowHandle dialog, int controlId, bool enabled) {
  if (!dialog) return;
  world().controlEnabled[{dialog, controlId}] = enabled;
}

}  // namespace pellix::platform
