/* trelmo.exe: keeps the device table of trelmolib.dll alive between driver runs and serves it.
 *
 * A driver starts it hidden when no trelmo window exists, and never waits for it, so it must
 * be cheap: the instance that serves owns the instance mutex for its whole life, and a second
 * instance, which finds it owned, ends without loading USER32.dll. It waits for the mutex a
 * short while first: an instance that is ending (asked to close, or killed) still owns it
 * after its window has gone, and lets go of it on its way out; the one that waited then
 * serves in its place. The one instance holds the table's mapping, has one hidden top-level
 * window (class "Trelmo"), answers TRELMO_LOOKUP from the table, drops the entries of vanished
 * windows of ended processes every few seconds, and exits on WM_CLOSE.
 */
#include <windows.h>

#include <string.h>

#include "hidden_window.h"
#include "info_table_win32.h"
#include "trelmo_user32.h"
#include "trelmolib.h"
#include "pellix_version.h"

#define PURGE_TIMER 1
#define PURGE_INTERVAL_MS 5000
/* How long a start waits for an owner of the instance mutex to let go of it. An ending
 * instance lets go within moments; one that serves never does, and the start then ends. */
#define TAKEOVER_WAIT_MS 3000

static struct { InfoTableView view; } g;

static LRESULT lookup(int device) {
  return (LRESULT)infoTableUnpackWindow(infoTableFind(&g.view.system, g.view.table, device, NULL));
}

/* A busy table is purged next time. */
static void purge(void) { infoTablePurge(&g.view.system, g.view.table); }

static LRESULT CALLBACK trelmoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TRELMO_LOOKUP:
      return lookup((int)wParam);
    case WM_TIMER:
      purge();
      return 0;
    default:
      return companionDefaultWindowProc(window, message, wParam, lParam);
  }
}

/* "--version" alone on the command line (blanks around it allowed). */
static BOOL asksForVersion(const char* commandLine) {
  static const char word[] = "--version";
  while (*commandLine == ' ' || *commandLine == '\t') ++commandLine;
  if (strncmp(commandLine, word, sizeof word - 1) != 0) return FALSE;
  for (commandLine += sizeof word - 1; *commandLine; ++commandLine)
    if (*commandLine != ' ' && *commandLine != '\t') return FALSE;
  return TRUE;
}

/* The version line goes to the standard output the starter handed over (a redirection, a
 * pipe), else to the starter's console. trelmo.exe is a window program with no console of
 * its own; every call here is KERNEL32's, so USER32.dll stays unloaded. */
static int printVersion(void) {
  static const char line[] =
      "trelmo " PELLIX_VERSION_TEXT " (build " PELLIX_BUILD_TEXT ")\r\n";
  DWORD written = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != NULL && out != INVALID_HANDLE_VALUE &&
      WriteFile(out, line, sizeof line - 1, &written, NULL) && written == sizeof line - 1)
    return 0;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return 1;
  out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, 0, NULL);
  if (out == INVALID_HANDLE_VALUE) return 1;
  const BOOL whole = WriteFile(out, line, sizeof line - 1, &written, NULL) &&
                     written == sizeof line - 1;
  CloseHandle(out);
  return whole ? 0 : 1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)previous, (void)show;
  if (commandLine != NULL && asksForVersion(commandLine)) return printVersion();
  HANDLE single = CreateMutexA(NULL, FALSE, TRELMO_INSTANCE_MUTEX);
  if (single == NULL) return 0;
  /* Another process may hold the mutex without owning it (a second instance in its short
   * life, a program that opened it): only an owner serves. An abandoned mutex is owned
   * now: its owner was killed. */
  const DWORD taken =
      WaitForSingleObject(single, GetLastError() == ERROR_ALREADY_EXISTS ? TAKEOVER_WAIT_MS : 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return 0;
  if (!infoTableOpen(&g.view)) return 1;
  /* USER32.dll is not imported (see trelmo_user32.c), so that the instances that end above
   * never load it. It is loaded here, before the first window call; when it cannot be had
   * (when Windows cannot initialise it, for want of desktop heap say), this instance ends
   * with 1 and the next start serves. */
  if (!trelmoLoadUser32()) return 1;
  HWND window =
      companionHiddenWindow(instance, TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE, trelmoWindowProc);
  if (window == NULL) return 1;
  SetTimer(window, PURGE_TIMER, PURGE_INTERVAL_MS, NULL);
  companionMessageLoop();
  /* The window has gone: a start from now on takes over, and finds the table still open. */
  ReleaseMutex(single);
  infoTableClose(&g.view);
  CloseHandle(single);
  return 0;
}
