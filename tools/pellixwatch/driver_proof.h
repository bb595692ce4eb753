// Proof that a process is one of this watch's drivers: its image is pellix.exe in the watch's
// own folder, the program the watch starts. A window of the driver's class and title proves
// nothing, as any program can make one; the watch adopts, probes and ends only proven
// processes.
#pragma once

#include <windows.h>

#include <string>

namespace pellix::tools {

// The full path of this watch's pellix.exe (beside pellixwatch.exe).
std::wstring ownDriverImage();
// The process (opened with PROCESS_QUERY_LIMITED_INFORMATION or more) runs `image`; the
// paths are compared without regard to case, as Windows names files. `seen` gets the
// process's image path, or stays empty when it cannot be read.
bool runsImage(HANDLE process, const std::wstring& image, std::wstring& seen);
// A wide text as UTF-8, for the log.
std::string utf8(const std::wstring& text);

}  // namespace pellix::tools
