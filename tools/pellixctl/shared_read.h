// Reading a file that a driver keeps open, without disturbing it: every sharing mode (read,
// write and delete), so that the driver may write the file, and replace it, while we read;
// and writing a new file whole, every step checked, never through a name another program
// changed.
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
// The same, from the start of a file already open for reading (`handle`, a HANDLE), so that
// what is read is the file that was checked; `path` names it in `error`.
std::optional<std::string> readOpenFile(void* handle, const std::string& path,
                                        std::uint64_t limit, std::uint64_t& size,
                                        std::string& error);

// A new file written whole under a partial name and then given its final name, both through
// its own handle: it is made afresh (never over an existing file, nor through a link that
// another program put at the name), and what is named is the very file written, whatever
// another program did to the partial name meanwhile. A file that goes without having been
// named is deleted, by its handle.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes `path` and writes `bytes` to it, checking the write and the flush; false with `error`
  // saying why (the file made is then deleted).
  bool write(const std::string& path, const std::string& bytes, std::string& error);
  // Gives the written file the name `final`, replacing a file there.
  bool nameAs(const std::string& final, std::string& error);

 private:
  void discard();
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace pellix::tools
