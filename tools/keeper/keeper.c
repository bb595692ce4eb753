/* keeper.exe: holds Wine's desktop open for a whole test or demo run.
 *
 * Wine closes the desktop about a second after the last process that owns a window
 * exits. A program that starts in that second finds an empty desktop: FindWindow,
 * EnumWindows and broadcasts see nothing for ten seconds or more. One long-lived
 * process with one hidden top-level window closes that gap. scripts/wine-env starts it
 * and stops it (with wineserver -k).
 *
 * Usage: keeper.exe [ready-file]
 *   ready-file  a path (for example Z:\tmp\ready) that is created once the window
 *               exists, so that the starter knows the desktop is up.
 *
 * Only one keeper runs per Wine prefix: a second one finds the first one's mutex,
 * creates the ready file and exits at once. The keeper runs until its window gets
 * WM_CLOSE (or WM_QUIT), or until it is killed. Its window has the class
 * "PellixKeeper" and no title, so that nothing that looks for windows by title
 * mistakes it for a driver. It answers every other message with DefWindowProc.
 */
#include <windows.h>

#include "hidden_window.h"

#define KEEPER_CLASS "PellixKeeper"
#define KEEPER_MUTEX "Local\\PellixKeeper"

/* Creates the ready file named on the command line, if any. Surrounding blanks and
 * one pair of double quotes are dropped. */
static void signalReady(const char *commandLine) {
  char path[MAX_PATH];
  size_t length;
  HANDLE file;

  while (*commandLine == ' ' || *commandLine == '\t') commandLine++;
  if (*commandLine == '"') commandLine++;
  lstrcpynA(path, commandLine, MAX_PATH);
  length = (size_t)lstrlenA(path);
  while (length > 0 &&
         (path[length - 1] == ' ' || path[length - 1] == '\t' || path[length - 1] == '"')) {
    path[--length] = '\0';
  }
  if (length == 0) return;
  file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  HANDLE mutex;
  HWND window;

  (void)previous;
  (void)show;

  mutex = CreateMutexA(NULL, FALSE, KEEPER_MUTEX);
  if (mutex != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
    signalReady(commandLine);
    return 0;
  }

  /* Top-level (no parent, not HWND_MESSAGE) and never shown. */
  window = companionHiddenWindow(instance, KEEPER_CLASS, NULL, companionDefaultWindowProc);
  if (window == NULL) return 1;
  signalReady(commandLine);

  companionMessageLoop();
  return 0;
}
