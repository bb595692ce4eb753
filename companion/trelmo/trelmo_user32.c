/* USER32.dll for trelmo.exe, loaded by the one instance that serves.
 *
 * Every driver start runs trelmo.exe, and every run but the first finds the instance mutex
 * taken and ends at once. Under Wine a program that imports USER32.dll takes about twice as
 * long to start as one that imports only KERNEL32.dll, and a storm of driver starts pays
 * that once per driver. So trelmo.exe does not import USER32.dll: the instance that serves
 * loads it with LoadLibraryA and fills the table below with GetProcAddress before its first
 * window call.
 *
 * The table's slots are the import slots themselves. A call to a USER32 function, declared
 * dllimport by <windows.h>, is compiled as an indirect call through the pointer __imp_NAME
 * (__imp__NAME@BYTES for 32-bit stdcall), which an import library would define and the
 * loader would fill. Here this file defines those pointers, so the same calls in trelmo.c,
 * hidden_window.h and the table code go through them, and the linker takes nothing from
 * USER32's import library. A USER32 function that is called but not listed here is
 * imported the ordinary way, and the check companion.trelmo_loads_user32_only_when_it_serves
 * fails; a slot listed with the wrong argument bytes does the same on the 32-bit build.
 *
 * (An import library made with dlltool --output-delaylib did this before, but GNU ld drops
 * its thunks from 32-bit links, leaving every slot zero.)
 */
#include "trelmo_user32.h"

/* The functions, with their stdcall argument bytes (the 32-bit symbols carry them). */
#define TRELMO_USER32_FUNCTIONS(X) \
  X(CreateWindowExA, 48)           \
  X(DefWindowProcA, 16)            \
  X(DestroyWindow, 4)              \
  X(DispatchMessageA, 4)           \
  X(GetMessageA, 16)               \
  X(GetWindowThreadProcessId, 8)   \
  X(IsWindow, 4)                   \
  X(PostQuitMessage, 4)            \
  X(RegisterClassA, 4)             \
  X(SetTimer, 16)                  \
  X(TranslateMessage, 4)

#ifdef _WIN64
#define TRELMO_IMPORT_SLOT(name, bytes) "__imp_" #name
#else
#define TRELMO_IMPORT_SLOT(name, bytes) "__imp__" #name "@" #bytes
#endif

/* Zero until trelmoLoadUser32 succeeds. */
#define TRELMO_DEFINE_SLOT(name, bytes) \
  __typeof__(&name) trelmoUser32_##name __asm__(TRELMO_IMPORT_SLOT(name, bytes)) = NULL;
TRELMO_USER32_FUNCTIONS(TRELMO_DEFINE_SLOT)

/* Binds one slot; FALSE when USER32.dll lacks the function. The cast goes through a
 * pointer to a function without a prototype, as GetProcAddress's own result type is. */
#define TRELMO_BIND_SLOT(name, bytes)                                                     \
  trelmoUser32_##name = (__typeof__(&name))(void (*)(void))GetProcAddress(user32, #name); \
  if (trelmoUser32_##name == NULL) return FALSE;

BOOL trelmoLoadUser32(void) {
  HMODULE user32 = LoadLibraryA("user32.dll");
  if (user32 == NULL) return FALSE;
  TRELMO_USER32_FUNCTIONS(TRELMO_BIND_SLOT)
  return TRUE;
}
