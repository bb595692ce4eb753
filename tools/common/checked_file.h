// Files that our tools write at a path another program may change under them: every guard is
// made on the handle that will be written, as it is opened. A name that another program turned
// into a link (to a device's data file, say) is never written, cut, moved or deleted through.
//
// Under Wine a symbolic link made on the Unix side is followed even when asked not to be; it
// shows as a file whose final name (every link followed) is not the name that was opened. So
// "a plain file named by its path" is checked both ways: no link opened as itself, and the
// final name is the path's own last name.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace pellix::tools {

// Whether the open file is a plain file of one name (no second hard link), that `path` itself
// names (no link at the name).
bool isPlainFileNamed(HANDLE file, const std::string& path);
// Gives the open file (opened with DELETE access) the name `path`, replacing what is there;
// the file moved is this handle's, whatever became of the name it was opened by.
bool renameOpenFile(HANDLE file, const std::string& path);
// Deletes the open file (opened with DELETE access) when its handle is closed.
bool deleteOpenFile(HANDLE file);

// Opens `path` for writing as a C stream: made when missing, else opened without being cut,
// then checked to be a plain file named by `path`; only then cut (`fresh`) or set to append.
// Nothing, with `error` saying why, when it cannot be opened or is not such a file (a file
// made here for it is then removed again).
std::FILE* openOutputFile(const std::string& path, bool fresh, std::string& error);
// Renames the plain file at `from` (checked as openOutputFile checks it) to `to`, replacing a
// file there, by its handle; false with `error` set.
bool renameOutputFile(const std::string& from, const std::string& to, std::string& error);

}  // namespace pellix::tools
