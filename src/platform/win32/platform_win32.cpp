// The Windows implementation of the platform seam (platform/platform.h).
#include <windows.h>
// After windows.h: RtlGenRandom (advapi32's SystemFunction036).
#include <ntsecapi.h>

#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "trelmolib.h"
#include "platform/platform.h"
#include "platform/win32/step_clock.h"
#include "platform/win32/win32_procs.h"

namespace pellix::platform {

namespace {
HWND hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
HINSTANCE moduleOf(std::uintptr_t instance) { return reinterpret_cast<HINSTANCE>(instance); }
HINSTANCE g_instance = nullptr;
// The main window's menu: loaded with the window, attached to it at its first show.
HMENU g_menu = nullptr;
HMENU menuOf(HWND mainWindow) {
  HMENU attached = GetMenu(mainWindow);
  return attached ? attached : g_menu;
}
}  // namespace

bool registerMainWindowClass(std::uintptr_t instance) {
  WNDCLASSA windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = win32::mainWndProc;
  windowClass.hInstance = moduleOf(instance);
  // The icon, the cursor and the menu bar come with the first show (placeMainWindowOverPanel):
  // loading the icon is the first image load of the process, which also sets up the visual
  // themes, and laying out a menu bar is its first use of fonts. Nothing needs them while the
  // window is hidden, before Tolm knows the device.
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = "Pellix";
  const bool registered = RegisterClassA(&windowClass) != 0;
  PELLIX_STEP("window class");
  return registered;
}

WindowHandle createMainWindow(std::uintptr_t instance) {
  g_instance = moduleOf(instance);
  g_menu = LoadMenuA(g_instance, "Menu");
  HWND window = CreateWindowExA(0, "Pellix", nullptr, WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                                0, 0, 646, 480, nullptr, nullptr, g_instance, nullptr);
  PELLIX_STEP("main window");
  return reinterpret_cast<WindowHandle>(window);
}

int runMessageLoop() {
  PELLIX_STEP("companion");
  PELLIX_STEPS_WRITE();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

void postQuit(int exitCode) { PostQuitMessage(exitCode); }

// As WinExec(commandLine, SW_HIDE), but the program inherits none of the driver's
// handles, its standard ones included, and no console: a helper that outlives the driver
// (trelmo.exe) must not hold the driver's output open, or whoever reads that output waits
// for the helper too.
bool startProgramHidden(const char* commandLine) {
  std::string line = commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

std::intptr_t sendMessage(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  if (!target) return 0;
  return SendMessageA(hwnd(target), message, wParam, lParam);
}

void broadcastMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                      unsigned timeoutMs) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(HWND_BROADCAST, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMs,
                      &answer);
}

std::optional<std::intptr_t> sendMessageBounded(WindowHandle target, std::uint32_t message,
                                                std::uintptr_t wParam, std::intptr_t lParam,
                                                unsigned timeoutMs) {
  DWORD_PTR answer = 0;
  if (!target || !SendMessageTimeoutA(hwnd(target), message, wParam, lParam, SMTO_ABORTIFHUNG,
                                      timeoutMs, &answer))
    return std::nullopt;
  return static_cast<std::intptr_t>(answer);
}

namespace {
// EnumWindows wants a stdcall function, which a lambda cannot convert to on i686.
BOOL CALLBACK collectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(
      reinterpret_cast<WindowHandle>(window));
  return TRUE;
}
}  // namespace

std::vector<WindowHandle> topLevelWindows() {
  std::vector<WindowHandle> windows;
  EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::intptr_t sendCopyData(WindowHandle target, WindowHandle sender, std::uint32_t dwData,
                           const void* data, std::uint32_t size) {
  if (!target) return 0;
  COPYDATASTRUCT block{dwData, size, const_cast<void*>(data)};
  return SendMessageA(hwnd(target), WM_COPYDATA, sender, reinterpret_cast<LPARAM>(&block));
}

CopyData unpackCopyData(std::intptr_t lParam) {
  const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!block) return {};
  return {static_cast<std::uint32_t>(block->dwData), block->cbData, block->lpData};
}

bool isWindow(WindowHandle window) { return window && IsWindow(hwnd(window)); }

std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  return DefWindowProcA(hwnd(window), message, wParam, lParam);
}

void setWindowTitle(WindowHandle window, const std::string& title) {
  SetWindowTextA(hwnd(window), title.c_str());
}

void messageBox(WindowHandle owner, const std::string& text, const std::string& title) {
  MessageBoxA(hwnd(owner), text.c_str(), title.c_str(), MB_OK);
}

void setInfoHwnd(int device, WindowHandle window) { ::setInfoHwnd(device, hwnd(window)); }

void debugOutput(const char* text) { OutputDebugStringA(text); }

bool randomBytes(void* bytes, std::size_t count) {
  return RtlGenRandom(bytes, static_cast<ULONG>(count)) != FALSE;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& fallback, int room, const std::string& path) {
  if (room <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(room), '\0');
  GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                           static_cast<DWORD>(room), path.c_str());
  buffer.back() = '\0';
  return buffer.data();
}


namespace {
// The full path of `path` split into its folder and its last name.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
  char full[MAX_PATH * 4] = {};
  char* name = nullptr;
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, &name);
  if (length == 0 || length >= sizeof full || !name) return {path, ""};
  return {std::string(full, static_cast<std::size_t>(name - full)), name};
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  // A file's or folder's identity: its volume and its index on that volume ("" when missing).
  const std::string identityA = fileIdentity(a);
  const std::string identityB = fileIdentity(b);
  if (!identityA.empty() && !identityB.empty()) return identityA == identityB;
  if (!identityA.empty() || !identityB.empty()) return false;  // one exists, the other does not
  const auto [folderA, nameA] = folderAndName(a);
  const auto [folderB, nameB] = folderAndName(b);
  if (nameA.empty() || lstrcmpiA(nameA.c_str(), nameB.c_str()) != 0) return false;
  const std::string folderIdA = fileIdentity(folderA);
  const std::string folderIdB = fileIdentity(folderB);
  if (!folderIdA.empty() && !folderIdB.empty()) return folderIdA == folderIdB;
  return lstrcmpiA(folderA.c_str(), folderB.c_str()) == 0;
}

// The name the system gives the file at `path` once every link on the way is followed, as a
// plain drive or UNC path; nothing when it does not exist or cannot be asked.
std::optional<std::string> finalPath(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  char buffer[MAX_PATH * 4] = {};
  const DWORD length = GetFinalPathNameByHandleA(file, buffer, sizeof buffer,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (length == 0 || length >= sizeof buffer) return std::nullopt;
  std::string final(buffer, length);
  if (final.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + final.substr(8);
  if (final.rfind("\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

std::string resolvedPath(const std::string& path) {
  if (const auto final = finalPath(path)) return *final;
  const auto [folder, name] = folderAndName(path);
  const std::string full = folder + name;
  char longName[MAX_PATH * 4] = {};
  DWORD length = GetLongPathNameA(full.c_str(), longName, sizeof longName);
  if (length > 0 && length < sizeof longName) return longName;
  length = GetLongPathNameA(folder.c_str(), longName, sizeof longName);
  if (length > 0 && length < sizeof longName) {
    std::string resolved = longName;
    if (!resolved.empty() && resolved.back() != '\\') resolved += '\\';
    return resolved + name;
  }
  return full;
}

bool hasOtherNames(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known && info.nNumberOfLinks > 1;
}

void setMenuItemChecked(WindowHandle mainWindow, int itemId, bool checked) {
  CheckMenuItem(menuOf(hwnd(mainWindow)), static_cast<UINT>(itemId),
                MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void setMenuItemEnabled(WindowHandle mainWindow, int itemId, bool enabled) {
  EnableMenuItem(menuOf(hwnd(mainWindow)), static_cast<UINT>(itemId),
                 MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void drawMenuBar(WindowHandle mainWindow) { DrawMenuBar(hwnd(mainWindow)); }

WindowHandle createPanelDialog(WindowHandle mainWindow) {
  PELLIX_STEP("configuration, Tolm, files");
  HWND dialog = CreateDialogParamA(g_instance, "MAINDIALOG", hwnd(mainWindow),
                                   win32::panelDialogProc, 0);
  PELLIX_STEP("panel shown");
  // The dialog showed itself after its initialisation, when the main window was already
  // minimized.
  if (dialog) win32::panelPaintingFollowsMainWindow(hwnd(mainWindow));
  PELLIX_STEP("panel painting held");
  return reinterpret_cast<WindowHandle>(dialog);
}

void setControlText(WindowHandle dialog, int controlId, const std::string& text) {
  if (!dialog || win32::holdControlText(hwnd(dialog), controlId, text.c_str())) return;
  SetDlgItemTextA(hwnd(dialog), controlId, text.c_str());
}

void enableControl(WindowHandle dialog, int controlId, bool enabled) {
  if (!dialog) return;
  EnableWindow(GetDlgItem(hwnd(dialog), controlId), enabled ? TRUE : FALSE);
}

std::string controlText(WindowHandle dialog, int controlId, int room) {
  if (!dialog || room <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(room), '\0');
  GetDlgItemTextA(hwnd(dialog), controlId, buffer.data(), room);
  buffer.back() = '\0';
  return buffer.data();
}

void focusControl(WindowHandle dialog, int controlId) {
  if (dialog) SetFocus(GetDlgItem(hwnd(dialog), controlId));
}

// The main window takes the panel's position, and a client area the panel's size: given
// only the panel's outer size, the frame, caption and menu would hide the panel's right
// edge and its bottom rows, the slot list's scroll bar among them.
void placeMainWindowOverPanel(WindowHandle mainWindow, WindowHandle panel) {
  const HWND main = hwnd(mainWindow);
  if (!GetMenu(main) && g_menu) SetMenu(main, g_menu);
  PELLIX_STEP("menu bar");
  RECT panelRect{};
  GetWindowRect(hwnd(panel), &panelRect);
  RECT frame = panelRect;
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(main, GWL_STYLE)),
                     GetMenu(main) != nullptr,
                     static_cast<DWORD>(GetWindowLongPtrA(main, GWL_EXSTYLE)));
  SetWindowPos(main, nullptr, panelRect.left, panelRect.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  PELLIX_STEP("main window placed");
  SetClassLongPtrA(main, GCLP_HICON, reinterpret_cast<LONG_PTR>(LoadIconA(g_instance, "IDicon")));
  SetClassLongPtrA(main, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
  PELLIX_STEP("icon and cursor");
  // Minimized without being activated: a driver that starts takes the keyboard from no
  // other window, and under Wine the activation of a new window also starts the input-method
  // library's COM (ole32, combase and rpcrt4 loaded and set up) in every driver's start, for
  // a window that nobody looks at yet.
  ShowWindow(main, PELLIX_STEP_UNDONE("no activation") ? SW_SHOWMINIMIZED : SW_SHOWMINNOACTIVE);
  PELLIX_STEP("shown minimized");
}

void pinPanelToParent(WindowHandle panel) {
  if (!panel) return;
  RECT rect{};
  GetWindowRect(hwnd(panel), &rect);
  MoveWindow(hwnd(panel), 0, 0, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

namespace {
LRESULT listMessage(WindowHandle dialog, int listId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!dialog) return LB_ERR;
  return SendDlgItemMessageA(hwnd(dialog), listId, message, wParam, lParam);
}
}  // namespace

void listSetColumnWidth(WindowHandle dialog, int listId, int pixels) {
  listMessage(dialog, listId, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(pixels), 0);
}

void listAdd(WindowHandle dialog, int listId, const std::string& text) {
  listMessage(dialog, listId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void listAddAll(WindowHandle dialog, int listId, const std::vector<std::string>& texts) {
  if (!dialog) return;
  PELLIX_STEP("slot names");
  if (!PELLIX_STEP_UNDONE("held list") && win32::holdListEntries(hwnd(dialog), listId, texts)) {
    PELLIX_STEP("slot list held");
    return;
  }
  HWND list = GetDlgItem(hwnd(dialog), listId);
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size() + 1;
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_INITSTORAGE, texts.size(), static_cast<LPARAM>(bytes));
  for (const std::string& text : texts)
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  PELLIX_STEP("slot list filled");
}

void listSelect(WindowHandle dialog, int listId, int index) {
  if (dialog && win32::holdListSelection(hwnd(dialog), listId, index)) return;
  listMessage(dialog, listId, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int listSelection(WindowHandle dialog, int listId) {
  return static_cast<int>(listMessage(dialog, listId, LB_GETCURSEL, 0, 0));
}

int listCount(WindowHandle dialog, int listId) {
  LRESULT count = listMessage(dialog, listId, LB_GETCOUNT, 0, 0);
  return count < 0 ? 0 : static_cast<int>(count);
}

void listDelete(WindowHandle dialog, int listId, int index) {
  listMessage(dialog, listId, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void listReset(WindowHandle dialog, int listId) { listMessage(dialog, listId, LB_RESETCONTENT, 0, 0); }

void showAboutBox(WindowHandle mainWindow) {
  DialogBoxParamA(g_instance, "ABOUT", hwnd(mainWindow), win32::aboutDialogProc, 0);
}

namespace {
// The print spooler's library is loaded on the first print, not at start: as an import it
// (and the libraries it needs) would be mapped before the driver could register with Tolm.
bool defaultPrinterName(char* name, DWORD size) {
  using GetDefaultPrinterFn = BOOL(WINAPI*)(LPSTR, LPDWORD);
  static const GetDefaultPrinterFn getDefaultPrinter = [] {
    HMODULE spooler = LoadLibraryA("winspool.drv");
    return spooler ? reinterpret_cast<GetDefaultPrinterFn>(
                         reinterpret_cast<void*>(GetProcAddress(spooler, "GetDefaultPrinterA")))
                   : nullptr;
  }();
  return getDefaultPrinter != nullptr && getDefaultPrinter(name, &size);
}
}  // namespace

std::uintptr_t openDefaultPrinter(std::int32_t& lineHeight) {
  char name[256] = {};
  if (!defaultPrinterName(name, sizeof name)) return 0;
  HDC printer = CreateDCA("WINSPOOL", name, nullptr, nullptr);
  if (!printer) return 0;
  TEXTMETRICA metrics{};
  GetTextMetricsA(printer, &metrics);
  lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
  return reinterpret_cast<std::uintptr_t>(printer);
}

void printStartDocument(std::uintptr_t printer, const char* title) {
  DOCINFOA document{};
  document.cbSize = sizeof document;
  document.lpszDocName = title;
  HDC dc = reinterpret_cast<HDC>(printer);
  StartDocA(dc, &document);
  StartPage(dc);
}

void printText(std::uintptr_t printer, int x, int y, const char* text, int length) {
  TextOutA(reinterpret_cast<HDC>(printer), x, y, text, length);
}

void printEndDocument(std::uintptr_t printer) {
  HDC dc = reinterpret_cast<HDC>(printer);
  EndPage(dc);
  EndDoc(dc);
}

}  // namespace pellix::platform
