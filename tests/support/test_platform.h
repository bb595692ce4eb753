// The test platform: a small scriptable world that stands in for Windows in host
// unit tests. Windows are handles mapped to handler functions; a send calls the
// handler synchronously, so nested messages behave as on Windows. Files are real
// files (Windows paths with backslashes map to slashes); the profile is in memory;
// message boxes, trace lines, titles, control texts and menu states are recorded. The
// panel's controls notify its dialog procedure as Windows controls do: a focus change
// raises the focus notifications of the list and edit controls, a click on a list entry
// the selection change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pellix::testing {

using Handler = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam)>;

// One message that reached a window of the world.
struct Delivery {
  WindowHandle target;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  bool copyData = false;
  std::uint32_t dwData = 0;  // copy-data only
  std::vector<char> block;   // copy-data only: the bytes sent
};

// The platform calls that can dispatch messages sent by other threads and processes while
// they wait: on Windows any message of the table can run inside them before they return.
enum class Dispatching {
  SendMessage,  // SendMessageA
  Broadcast,    // SendMessageA(HWND_BROADCAST, ...)
  CopyData,     // the copy-data send
  LibrarySend,  // the interface library's send entry
  MessageBox,   // MessageBoxA
  AboutBox,     // the modal About box
  PanelDialog,  // the panel dialog's creation
  PrintStart,   // StartDocA, StartPage
  PrintText,    // TextOutA
  PrintEnd,     // EndPage, EndDoc
};

// A control of a dialog, as GetDlgItem names it: the dialog and the control's identifier.
struct ControlKey {
  WindowHandle dialog;
  int control;
  auto operator<=>(const ControlKey&) const = default;
};

// Notification codes that the panel's controls send their dialog with WM_COMMAND.
inline constexpr std::uint16_t kLbnSelChange = 1, kLbnDblClk = 2, kLbnSetFocus = 4,
                               kLbnKillFocus = 5, kEnSetFocus = 0x100, kEnKillFocus = 0x200;

struct ProfileWrite {
  std::string path, section, key, value;
};

struct MessageBoxShown {
  WindowHandle owner;
  std::string text, title;
};

// One call of the interface library's send entry (RARAZAD32.dll ordinal 2).
struct LibrarySend {
  WindowHandle target;
  int message;
  int wParam;
  std::intptr_t lParam;
  int textFlag;
  int textLength;
  std::string text;  // the text at lParam, read during the call, when textFlag is 1
};

// The driver's file calls, as the fault injector counts them.
enum class FileCall { Open, Create, Read, Write, Seek, Flush, Replace, Close, Delete, Stream, Facts };

// The fault injector of the file calls. Each call the driver makes is numbered from 1 in
// `calls`; the call numbered `failingCall` fails (0: none does) with the cause "injected
// fault", and so does every later one while `failFromThere` is set. A failing write writes
// the first half of its bytes and reports that count when `shortWrite` is set: a disk that
// filled during the write. `fired` tells whether the fault was met.
struct FileFaults {
  int failingCall = 0;
  bool failFromThere = false;
  bool shortWrite = false;
  // Every call of these kinds fails while set, whatever its number: a disk that is full.
  std::set<FileCall> failingKinds;
  int calls = 0;
  bool fired = false;
  std::vector<FileCall> log;  // every call, in order
};

class World {
 public:
  // --- windows
  WindowHandle addWindow(Handler handler, bool topLevel = true);
  void removeWindow(WindowHandle window);
  bool exists(WindowHandle window) const { return windows_.count(window) != 0; }
  std::intptr_t deliver(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam);
  std::intptr_t deliverRecord(Delivery record);
  std::vector<Delivery> deliveries;         // every message delivered, in order
  std::vector<WindowHandle> topLevelOrder;  // z-order of the top-level windows

  // --- process frame
  bool registerClassSucceeds = true;
  bool createWindowSucceeds = true;
  bool startProgramSucceeds = true;
  std::vector<std::string> programsStarted;
  bool companionServing = false;  // a trelmo.exe holds its instance mutex
  bool consoleAvailable = true;   // a standard output or the starter's console
  std::vector<std::string> consoleWrites;
  int quitRequests = 0;
  int quitCode = 0;              // of the first quit request: what the message loop returns
  std::function<void()> onQuit;  // runs inside each quit request
  bool messageLoopRan = false;
  std::function<void()> onMessageLoop;  // runs inside runMessageLoop, before it returns

  // --- boxes, trace, titles
  std::vector<MessageBoxShown> messageBoxes;
  std::function<void(const MessageBoxShown&)> onMessageBox;  // runs while the box is "open"
  std::vector<std::string> debugLines;                       // raw debugger output
  std::map<WindowHandle, std::string> titles;
  std::vector<std::pair<int, WindowHandle>> infoHwndCalls;

  // --- interface library: every send entry call is recorded; both entries answer 0
  // unless scripted. onLibraryReceive plays the receive entry, which hands a delivery
  // to the main window procedure on the driver's thread.
  std::vector<LibrarySend> librarySends;
  std::function<std::intptr_t(const LibrarySend&)> onLibrarySend;
  std::function<std::intptr_t(WindowHandle mainWindow, std::uintptr_t wParam, std::intptr_t lParam)>
      onLibraryReceive;

  // --- windows that do not answer: a plain send to one is recorded (it would wait for
  // ever); a bounded send or a broadcast passes it by
  std::set<WindowHandle> hungWindows;
  std::vector<std::pair<WindowHandle, std::uint32_t>> boundedSends;
  std::vector<std::uint32_t> plainSendsToHungWindows;

  // --- file replacement: fails while set, leaving the file as it was
  bool replaceFileFails = false;

  // --- file faults (see test_files.cpp): every file call of the driver is counted
  FileFaults fileFaults;

  // --- default window procedure: every call is recorded and answered defaultProcResult.
  // Only a message that the platform is delivering to the window right now, as it was
  // delivered, may get there. One unpacked from an envelope, handed on by the library's
  // receive entry or made up by the driver carries a block of the driver's or a sender's
  // number as its lParam, which the default handling would take for an address: such a
  // call fails the run at once (it aborts, naming the message).
  std::vector<Delivery> defaultProcCalls;
  std::intptr_t defaultProcResult = 0;
  // Whether a call of the default handling with these arguments is one the platform made.
  bool deliveringPlainly(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) const;
  // The library's receive entry runs between these two: the delivery it makes is not plain.
  void enterLibraryReceive() { libraryDeliveries_.push_back(inFlight_.size()); }
  void leaveLibraryReceive() { libraryDeliveries_.pop_back(); }

  // --- environment and profile
  std::map<std::string, std::string> environment;
  std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>>
      profiles;  // path -> section -> keys in order
  std::vector<ProfileWrite> profileWrites;
  // The write-back of an INI fails while set (a full disk): nothing is written.
  bool profileWriteFails = false;
  // platform::pause calls (each a wait of the start before it looks at a file again).
  int pauses = 0;
  // Runs inside each pause: another program that puts a file back meanwhile.
  std::function<void()> onPause;
  std::optional<std::string> profileValue(const std::string& path, const std::string& section,
                                          const std::string& key) const;

  // --- menu and panel
  std::map<int, bool> menuChecked, menuEnabled;
  int menuBarDrawn = 0;
  bool panelCreationSucceeds = false;
  WindowHandle panelWindow = 0;  // made by createPanelDialog or addPanelWindow
  // A window that takes the panel's messages as the panel's dialog procedure does
  // (WM_COMMAND, WM_MOVE, WM_SYSCOMMAND), not initialised: a stand-in panel for tests that
  // start the driver without one. It becomes panelWindow.
  WindowHandle addPanelWindow();
  std::map<ControlKey, std::string> controlTexts;  // every dialog's controls
  std::map<ControlKey, bool> controlEnabled;
  // The panel's own: a control of panelWindow.
  std::string& panelText(int controlId) { return controlTexts[{panelWindow, controlId}]; }
  bool panelEnabled(int controlId) { return controlEnabled[{panelWindow, controlId}]; }
  int focusedControl = 0;  // of the panel; 0: the focus is outside it
  // As SetFocus: nothing when the control has the focus already; else, for the panel's
  // controls, the one that loses it notifies first, then the one that gains it.
  void moveFocus(WindowHandle dialog, int controlId);
  // What a panel control sends the panel's dialog procedure: WM_COMMAND with the control's
  // identifier and `code`; the panel's answer.
  std::intptr_t notifyPanel(int controlId, std::uint16_t code);
  // The operator clicks entry `index` of a panel list: the list takes the focus (with its
  // notifications, when it had not had it), selects the entry and notifies the selection
  // change.
  void clickListEntry(int listId, int index);
  // The operator clicks a push button of the panel: it takes the focus (the control that
  // had it notifies its loss), then sends BN_CLICKED.
  void clickButton(int buttonId);
  bool mainShownMinimized = false;
  int panelPinned = 0;
  std::map<int, std::vector<std::string>> lists;  // list boxes of the panel, by identifier
  std::map<int, int> listSelections;              // -1 when nothing is selected
  std::map<int, int> columnWidths;
  std::set<int> sortedLists{1203, 1204};  // the two log lists keep their lines sorted
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> sysCommands;

  // --- About box: each opening "runs" the dialog, then the hook, then closes it
  int aboutBoxesShown = 0;
  std::map<int, std::string> aboutTexts;  // the control texts of the last box, as it closed
  std::function<void()> onAboutBox;

  // --- printing: a printer exists when printerHandle is not 0
  std::uintptr_t printerHandle = 0;
  std::int32_t printerLineHeight = 50;
  struct PrintedLine {
    int x, y;
    std::string text;
  };
  std::vector<std::vector<PrintedLine>> printedPages;  // one entry per StartDoc .. EndDoc
  int printDocumentsOpen = 0;
  std::vector<std::pair<int, std::string>> controlTextHistory;

  // --- re-entry: each call named by Dispatching runs onDispatch while it waits, so that a
  // test can run other messages of the table inside it. A send runs it twice: before the
  // target takes the message and after the target answered. The hook may run the calls
  // again (nested); it bounds its own depth.
  std::function<void(Dispatching call)> onDispatch;
  void dispatching(Dispatching call) {
    if (onDispatch) onDispatch(call);
  }

 private:
  struct InFlight {
    WindowHandle target;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool byLibrary;
  };
  std::vector<InFlight> inFlight_;              // the deliveries under way, innermost last
  std::vector<std::size_t> libraryDeliveries_;  // the depth of each library receive under way
  std::map<WindowHandle, Handler> windows_;
  WindowHandle next_ = 0x100;
};

World& world();
// A fresh world and a zero DriverState.
void resetWorld();

// Host path of a Windows-style path used by the driver (backslashes become slashes).
std::string hostPath(const std::string& windowsPath);

}  // namespace pellix::testing
