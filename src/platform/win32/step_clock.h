// Step timing of the start-up, for the bench only: pellix_steps.exe (bench/CMakeLists.txt)
// is pellix.exe built with PELLIX_STEP_CLOCK, and notes the performance counter at each
// step of its start; pellix.exe itself is built without it, and every mark is then nothing.
// With PELLIX_STEP_FILE set, the marks are written to that file when the message loop
// starts, one "<counter> <name>" line each; the counter is the system's, the same in every
// process, so the bench can set the marks against the moment it started the program.
//
// So that the bench can show what each saving of the start-up is worth in one run,
// pellix_steps.exe can also start as the driver did before a saving: PELLIX_STEP_UNDO names
// the savings to leave out, comma-separated (PELLIX_STEP_UNDONE("name") is then true; in
// pellix.exe it is always false).
#pragma once

#ifdef PELLIX_STEP_CLOCK
namespace pellix::win32 {
void markStep(const char* name);
void writeSteps();
bool stepUndone(const char* saving);
}  // namespace pellix::win32
#define PELLIX_STEP(name) ::pellix::win32::markStep(name)
#define PELLIX_STEPS_WRITE() ::pellix::win32::writeSteps()
#define PELLIX_STEP_UNDONE(saving) ::pellix::win32::stepUndone(saving)
#else
#define PELLIX_STEP(name) static_cast<void>(0)
#define PELLIX_STEPS_WRITE() static_cast<void>(0)
#define PELLIX_STEP_UNDONE(saving) false
#endif
