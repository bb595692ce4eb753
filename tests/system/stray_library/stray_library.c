/* A stray RARAZAD32.dll for the interface library's system tests (interface_library_test.cpp):
 * a file of that name that exports none of the library's ordinals. With
 * STRAY_LIBRARY_SENDS_AT_LOAD="MESSAGE LPARAM" (decimal) or "MESSAGE :TEXT" (lParam the
 * address of TEXT) in the loading process's environment, its start-up code also sends MESSAGE
 * to each window of the loading thread, as a library that greets its host at load might: the
 * driver then handles a message while the library is being loaded. */
#include <stdlib.h>
#include <windows.h>

typedef struct {
  UINT message;
  LPARAM lParam;
} AtLoad;

static BOOL CALLBACK sendAtLoad(HWND window, LPARAM context) {
  const AtLoad* atLoad = (const AtLoad*)context;
  DWORD_PTR result = 0;
  OutputDebugStringA("stray RARAZAD32.dll: a message at load\n");
  SendMessageTimeoutA(window, atLoad->message, 0, atLoad->lParam, SMTO_NORMAL, 5000, &result);
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  static char setting[256] = "";
  const DWORD length =
      GetEnvironmentVariableA("STRAY_LIBRARY_SENDS_AT_LOAD", setting, sizeof setting);
  if (reason == DLL_PROCESS_ATTACH && length > 0 && length < sizeof setting) {
    char* rest = NULL;
    AtLoad atLoad;
    atLoad.message = (UINT)strtoul(setting, &rest, 10);
    while (*rest == ' ') ++rest;
    atLoad.lParam = *rest == ':' ? (LPARAM)(rest + 1) : (LPARAM)strtoul(rest, NULL, 10);
    EnumThreadWindows(GetCurrentThreadId(), sendAtLoad, (LPARAM)&atLoad);
  }
  return TRUE;
}
