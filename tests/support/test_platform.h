// The test platform: a small scriptable world that stands in for Windows in host
// unit tests. Windows are handles mapped to handler functions; a send calls the
// handler synchronously, so nested messages behave as on Windows. Files are real
// files (Windows paths with backslashes map to slashes); the profile is in memory;
// message boxes, trace lines, titles, panel texts and menu states are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

struct ProfileWrite {
  std::string path, section, key, value;
};

struct MessageBoxShown {
  WindowHandle owner;
  std::string text, title;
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
  std::vector<Delivery> deliveries;        // every message delivered, in order
  std::vector<WindowHandle> topLevelOrder;  // z-order of the top-level windows

  // --- process frame
  bool registerClassSucceeds = true;
  bool createWindowSucceeds = true;
  bool startProgramSucceeds = true;
  std::vector<std::string> programsStarted;
  int quitRequests = 0;
  bool messageLoopRan = false;
  std::function<void()> onMessageLoop;  // runs inside runMessageLoop, before it returns

  // --- boxes, trace, titles
  std::vector<MessageBoxShown> messageBoxes;
  std::function<void(const MessageBoxShown&)> onMessageBox;  // runs while the box is "open"
  std::vector<std::string> debugLines;  // raw debugger output
  std::map<WindowHandle, std::string> titles;
  std::vector<std::pair<int, WindowHandle>> infoHwndCalls;

  // --- environment and profile
  std::map<std::string, std::string> environment;
  std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>>
      profiles;  // path -> section -> keys in order
  std::vector<ProfileWrite> profileWrites;
  std::optional<std::string> profileValue(const std::string& path, const std::string& section,
                                          const std::string& key) const;

  // --- menu and panel
  std::map<int, bool> menuChecked, menuEnabled;
  int menuBarDrawn = 0;
  bool panelCreationSucceeds = false;
  WindowHandle panelWindow = 0;
  std::map<int, std::string> controlTexts;
  std::map<int, bool> controlEnabled;
  std::vector<std::pair<int, std::string>> controlTextHistory;

 private:
  std::map<WindowHandle, Handler> windows_;
  WindowHandle next_ = 0x100;
};

World& world();
// A fresh world and a zero DriverState.
void resetWorld();

// Host path of a Windows-style path used by the driver (backslashes become slashes).
std::string hostPath(const std::string& windowsPath);

}  // namespace pellix::testing
