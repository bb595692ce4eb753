// The seam between the driver logic and the operating system.
//
// Everything the logic needs from Windows is declared here, in the logic's own
// terms: handles are integers, texts are std::string or NUL-terminated char arrays.
// Two implementations exist and are chosen at link time: platform/win32/ (the real
// one, the only driver code that includes <windows.h>) and tests/support/ (a small
// scriptable world for host unit tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

using WindowHandle = std::uintptr_t;   // HWND
using FileHandle = std::intptr_t;      // HFILE of the _l* file functions
constexpr FileHandle FILE_ERROR = -1;  // HFILE_ERROR: failed, or not open

// A received WM_COPYDATA block, unpacked from its COPYDATASTRUCT.
struct CopyData {
  std::uint32_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

namespace platform {

// --- Process and main window -----------------------------------------------------
// Registers the class "Pellix" with a white brush. Its icon ("IDicon"), its arrow cursor and
// the window's menu ("Menu") come at the first show (placeMainWindowOverPanel).
bool registerMainWindowClass(std::uintptr_t instance);
// Creates the hidden 646 x 480 main window; WM_CREATE reaches mainWindowProc inside.
WindowHandle createMainWindow(std::uintptr_t instance);
// GetMessageA / TranslateMessage / DispatchMessageA until the quit request; its exit code.
int runMessageLoop();
void postQuit(int exitCode);
// WinExec(commandLine, SW_HIDE) > 32.
bool startProgramHidden(const char* commandLine);
// Writes the text to the standard output when the process has one (a redirection), else
// to the console of the process that started it. False when there is neither.
bool writeToConsole(const std::string& text);

// --- Messages ---------------------------------------------------------------------
// SendMessageA: synchronous; 0 when the target does not exist.
std::intptr_t sendMessage(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam);
// SendMessageTimeoutA(HWND_BROADCAST, ..., SMTO_ABORTIFHUNG, timeoutMs): each window gets
// at most timeoutMs to answer, and a window that looks hung none. As on Windows, only
// messages below WM_USER and registered ones (0xC000 and up) are delivered; others are
// silently not sent.
void broadcastMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                      unsigned timeoutMs);
// SendMessageTimeoutA(target, ..., SMTO_ABORTIFHUNG, timeoutMs), for windows the driver does
// not know: the answer, or nothing when the window did not answer in time or is gone.
std::optional<std::intptr_t> sendMessageBounded(WindowHandle target, std::uint32_t message,
                                                std::uintptr_t wParam, std::intptr_t lParam,
                                                unsigned timeoutMs);
// A snapshot of the top-level windows (EnumWindows), in z-order.
std::vector<WindowHandle> topLevelWindows();
// SendMessageA(target, WM_COPYDATA, sender, COPYDATASTRUCT{dwData, size, data}).
std::intptr_t sendCopyData(WindowHandle target, WindowHandle sender, std::uint32_t dwData,
                           const void* data, std::uint32_t size);
// The COPYDATASTRUCT that a WM_COPYDATA's lParam points at.
CopyData unpackCopyData(std::intptr_t lParam);
bool isWindow(WindowHandle window);
std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
void setWindowTitle(WindowHandle window, const std::string& title);
// A modal MessageBoxA owned by `owner`, with one OK button. Returns when closed.
void messageBox(WindowHandle owner, const std::string& text, const std::string& title);

// --- Companion and interface libraries --------------------------------------------
void setInfoHwnd(int device, WindowHandle window);  // trelmolib.dll
// Whether trelmo.exe's window exists: one serves, so that starting another would only see
// it end. An instance that is ending has no window any more, although it still owns its
// instance mutex: the one started then takes over once it has gone.
bool companionServes();
// RARAZAD32.dll ordinal 2 (send entry) and ordinal 1 (receive entry). The library is
// loaded at the first call; when it cannot be, each call fails as a failed call of the
// library does (0), and the debugger output says why, once.
std::intptr_t librarySend(WindowHandle target, int message, int wParam, std::intptr_t lParam,
                          int textFlag, int textLength);
std::intptr_t libraryReceive(WindowHandle mainWindow, std::uintptr_t wParam, std::intptr_t lParam);
// Loads the library if it has not been tried yet; whether its entries are there. False also
// while the library is being loaded (a call from its own start-up code).
bool libraryLoaded();

// --- Diagnostics ------------------------------------------------------------------
void debugOutput(const char* text);  // OutputDebugStringA

// --- Random bytes -----------------------------------------------------------------
// Fills `bytes` from the system's random source (RtlGenRandom), which no other program can
// guess; false when it failed.
bool randomBytes(void* bytes, std::size_t count);

// --- Environment and profile (INI) files ------------------------------------------
std::optional<std::string> environmentVariable(const char* name);
// GetPrivateProfileStringA with a buffer of `room` bytes: at most room - 1 characters.
std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& fallback, int room, const std::string& path);
// One key of a profile (INI) file, as written back.
struct ProfileKey {
  std::string section, key, value;
};
// Sets each key in the INI file at `path` (adding the missing ones, replacing the values of
// those there), in one whole replacement of the file (replaceFileContents): the file holds its
// old text or the whole new one, never a cut one. An INI that is missing is made. False, the
// file as it was and lastFileError() telling why, when it could not be done.
bool writeProfileKeys(const std::string& path, const std::vector<ProfileKey>& keys);

// --- Slot data files and the lock file -------------------------------------------
// Each call reports its failure (FILE_ERROR, false or -1); lastFileError() then tells why.
// The driver's files are opened and created by these calls only: an open never creates, and
// a creation never touches an existing file, so no start can empty or shorten one.
struct FileError {
  bool missing = false;  // the file, or a folder on its path, does not exist
  std::string reason;    // the system's words for the cause
};
FileError lastFileError();
// Opens an existing file for reading and writing, shared for reading and writing.
FileHandle openFileReadWrite(const std::string& path);
// Opens an existing file for reading only, shared for reading, writing and deleting.
FileHandle openFileRead(const std::string& path);
// Creates a file that does not exist (CREATE_NEW), open for reading and writing as above.
// FILE_ERROR when the name exists already: the file there is left as it is.
FileHandle createNewFile(const std::string& path);
bool closeFile(FileHandle file);
bool seekFile(FileHandle file, std::int32_t offset);
// The bytes read or written (fewer than count: the end of the file, a full disk), or -1.
int readFile(FileHandle file, void* buffer, int count);
int writeFile(FileHandle file, const void* buffer, int count);
// Writes what the system holds of the file through to the disk.
bool flushFile(FileHandle file);
// Deletes the file at `path`, by its own handle, only when it is a plain file that has that
// one name (no link at the name, no second name): never a file that a link there leads to.
// With an `identity` (OpenFileFacts), only when the file there is that one.
bool deletePlainFile(const std::string& path, const std::string& identity = "");
// Waits, handling no message: between the looks of a start at a file that is gone a moment.
void pause(unsigned milliseconds);

// --- Files that another program can change under the driver ----------------------
// Every guard on such a file is made on the open handle that will be written, so that no
// link or rename between a check and the write can send the write elsewhere.
//
// What the system says of an open file, asked on its handle.
struct OpenFileFacts {
  std::string identity;   // its volume and its index there; "" when the system did not say
  std::string finalPath;  // the full path the system gives the open file, every link followed
  unsigned links = 0;     // its names (hard links)
  bool link = false;      // a symbolic link or another reparse point, opened as itself
  bool folder = false;
};
// False when the system could not tell.
bool openFileFacts(FileHandle file, OpenFileFacts& facts);
// The identity of the file or folder at `path`, as OpenFileFacts gives it; "" when missing.
std::string fileIdentity(const std::string& path);
// Opens the file at `path` for writing, shared for reading and writing, creating it when
// missing (`created` then tells so). It is never truncated here, and a symbolic link at its
// last name is opened as itself, not followed (where the system allows it).
FileHandle openFileForWriting(const std::string& path, bool& created);
// Cuts the open file to nothing / puts its file pointer at its end.
bool truncateFile(FileHandle file);
bool seekFileEnd(FileHandle file);
// Deletes the open file itself, by its handle (the file this handle has open, whatever name
// now leads to it). Only for a file the driver made; the handle stays to be closed.
bool deleteOpenFile(FileHandle file);
// The line end of the system's text files ("\r\n" on Windows).
const char* textLineEnd();

// Replaces the file at `path` with `size` bytes, so that at every instant the file holds
// either its old bytes or all the new ones: they go to a temporary name beside it
// ("<path>.new", else "<path>.ne2" when another program holds the first or put something
// there), into a file made afresh there, are written through to the disk, and then that very
// file (by its handle) takes the place of `path`. What sits at a temporary name is removed
// only when it is a plain file with that one name (a save cut short left it); a link there, or
// any other thing, is never written, moved or deleted, nor is the file it leads to. False
// when any step failed; the old file is then untouched, and lastFileError() tells why.
bool replaceFileContents(const std::string& path, const void* bytes, std::size_t size);
// Whether two paths name the same file, however each is spelled (case, / or \, "..",
// short names): by the file's identity when both exist, else by the identity of their
// folders and the names in them.
bool sameFile(const std::string& a, const std::string& b);
// The full path of `path` as the system resolves it: "." and ".." taken out, short names
// and trailing dots and blanks as the file system reads them, and, for a file that exists,
// the links on its way followed to the file itself.
std::string resolvedPath(const std::string& path);
// Whether the file at `path` has more than one name (hard links); false when it is missing.
bool hasOtherNames(const std::string& path);

// --- Menu of the main window -------------------------------------------------------
void setMenuItemChecked(WindowHandle mainWindow, int itemId, bool checked);
void setMenuItemEnabled(WindowHandle mainWindow, int itemId, bool enabled);
void drawMenuBar(WindowHandle mainWindow);

// --- Operator panel ---------------------------------------------------------------
// CreateDialogParamA("MAINDIALOG") as a modeless child of the main window; the dialog's
// WM_INITDIALOG reaches panelDialogInit inside. Null when it failed.
WindowHandle createPanelDialog(WindowHandle mainWindow);
// SetDlgItemTextA; does nothing when `dialog` is null. While the panel does not paint (its
// main window minimized), a static control's text reaches the control when the panel is
// shown or the control is asked for its text (WM_GETTEXT), whichever comes first.
void setControlText(WindowHandle dialog, int controlId, const std::string& text);
// EnableWindow(GetDlgItem(dialog, controlId)); does nothing when `dialog` is null.
void enableControl(WindowHandle dialog, int controlId, bool enabled);
// GetDlgItemTextA with a buffer of `room` bytes.
std::string controlText(WindowHandle dialog, int controlId, int room);
void focusControl(WindowHandle dialog, int controlId);
// The main window's first show: it gets its menu, takes the panel's position and a client
// area of the panel's size, gets its icon and cursor, and is shown minimized.
void placeMainWindowOverPanel(WindowHandle mainWindow, WindowHandle panel);
// Moves the panel to 0,0 of its parent's client area, keeping its size (repainting).
void pinPanelToParent(WindowHandle panel);

// List boxes of the panel (LB_* messages). Each does nothing (or gives -1 / 0) when
// `dialog` is null.
void listSetColumnWidth(WindowHandle dialog, int listId, int pixels);
void listAdd(WindowHandle dialog, int listId, const std::string& text);
// listAdd for each text in turn, with the list's drawing held until the last one is in.
void listAddAll(WindowHandle dialog, int listId, const std::vector<std::string>& texts);
void listSelect(WindowHandle dialog, int listId, int index);
int listSelection(WindowHandle dialog, int listId);
int listCount(WindowHandle dialog, int listId);
void listDelete(WindowHandle dialog, int listId, int index);
void listReset(WindowHandle dialog, int listId);

// The modal About box from the template "ABOUT"; aboutBoxInit runs in its WM_INITDIALOG.
void showAboutBox(WindowHandle mainWindow);

// --- Printing ---------------------------------------------------------------------
// A device context for the default printer, and the distance between two lines of its
// font in device units. 0 when there is no printer.
std::uintptr_t openDefaultPrinter(std::int32_t& lineHeight);
void printStartDocument(std::uintptr_t printer, const char* title);  // StartDocA, StartPage
void printText(std::uintptr_t printer, int x, int y, const char* text, int length);  // TextOutA
void printEndDocument(std::uintptr_t printer);  // EndPage, EndDoc

}  // namespace platform
}  // namespace pellix
