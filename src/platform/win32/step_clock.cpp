// The step marks of pellix_steps.exe (step_clock.h); empty in pellix.exe.
#include "platform/win32/step_clock.h"

#ifdef PELLIX_STEP_CLOCK
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellix::win32 {

namespace {
struct Mark {
  LONGLONG counter;
  // Kept as a pointer, not copied, so the name must outlive writeSteps; string literals do.
  const char* name;
};
Mark g_marks[32];
int g_count = 0;
}  // namespace

void markStep(const char* name) {
  // Once 32 marks are held, later ones are dropped and the earliest stay.
  if (g_count == static_cast<int>(sizeof g_marks / sizeof g_marks[0])) return;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  g_marks[g_count++] = {now.QuadPart, name};
}

void writeSteps() {
  const char* path = std::getenv("PELLIX_STEP_FILE");
  if (path == nullptr || g_count == 0) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (int i = 0; i < g_count; ++i)
    std::fprintf(file, "%lld %s\n", static_cast<long long>(g_marks[i].counter), g_marks[i].name);
  std::fclose(file);
  // Reached only after the file was opened, so a failed open keeps the marks.
  g_count = 0;
}

bool stepUndone(const char* saving) {
  const char* undo = std::getenv("PELLIX_STEP_UNDO");
  if (undo == nullptr) return false;
  // Commas at both ends make only whole names match: "held list,no activation" becomes ",held
  // list,no activation,", where ",held list," is found but ",held," is not.
  const std::string list = std::string(",") + undo + ",";
  return list.find(std::string(",") + saving + ",") != std::string::npos;
}

}  // namespace pellix::win32
#endif
