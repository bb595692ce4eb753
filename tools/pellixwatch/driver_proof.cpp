// Proving a driver process by its image path (see driver_proof.h).
#include "driver_proof.h"

#include <vector>

namespace pellix::tools {

// Builds the path of the pellix.exe beside the running program and compares a process's image with
// it; when its own path cannot be read the result is empty, which runsImage matches with no
// process.
std::wstring ownDriverImage() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    // A length equal to the buffer's size means the path was cut off, so the buffer is doubled and
    // the call repeated.
    if (length < path.size()) break;
    path.resize(path.size() * 2);
  }
  std::wstring image = path.data();
  return image.substr(0, image.find_last_of(L'\\') + 1) + L"pellix.exe";
}

bool runsImage(HANDLE process, const std::wstring& image, std::wstring& seen) {
  seen.clear();
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return false;
  seen.assign(path.data(), length);
  // `seen` is already filled here, so a caller can name the image even when it does not match.
  return !image.empty() &&
         CompareStringOrdinal(seen.c_str(), static_cast<int>(seen.size()), image.c_str(),
                              static_cast<int>(image.size()), TRUE) == CSTR_EQUAL;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  // The first call only measures; with an explicit length, no closing zero is counted.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

}  // namespace pellix::tools
