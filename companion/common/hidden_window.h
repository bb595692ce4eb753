/* The hidden window of a companion program (trelmo.exe, the companion tests' peer process,
 * the test desktop's keeper): its class and window, its default handling and its message
 * loop. Header only, C and C++. */
#ifndef COMPANION_HIDDEN_WINDOW_H
#define COMPANION_HIDDEN_WINDOW_H

#include <windows.h>

/* What a companion window does with the messages it does not handle itself: WM_CLOSE
 * destroys the window, and its WM_DESTROY ends the message loop; every other message goes
 * to DefWindowProcA. */
static inline LRESULT CALLBACK companionDefaultWindowProc(HWND window, UINT message, WPARAM wParam,
                                                          LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

/* Registers the class `className` with `procedure` and makes a window of it, titled `title`
 * (NULL: no title): top-level (no parent, not message-only, so that broadcasts and window
 * enumeration find it) and never shown. NULL when either step fails. */
static inline HWND companionHiddenWindow(HINSTANCE instance, const char *className,
                                         const char *title, WNDPROC procedure) {
  WNDCLASSA windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className;
  if (!RegisterClassA(&windowClass)) return NULL;
  return CreateWindowExA(0, className, title, WS_OVERLAPPED, 0, 0, 0, 0, NULL, NULL, instance,
                         NULL);
}

/* The thread's message loop, until WM_QUIT (or an error). */
static inline void companionMessageLoop(void) {
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

#endif
