// Reading a file that a driver keeps open, without disturbing it: every sharing mode (read,
// write and delete), so that the driver may write the file, and replace it, while we read;
// and writing a file whole, every step checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellix::tools {

// The system's text for an error code, e.g. "The system cannot find the file specified.
// (error 2)".
std::string reasonOf(unsigned long code);

// The file at `path`, at most `limit` bytes of it; `size` gets its whole size. Nothing, with
// `error` saying why, when it cannot be opened or read.
std::optional<std::string> readShared(const std::string& path, std::uint64_t limit,
                                      std::uint64_t& size, std::string& error);

// Writes `bytes` as the new file `path` (an existing one is replaced), checking the write,
// the flush and the close; on failure the partial file is removed and `error` says why.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace pellix::tools
