// The files a command that names a file to write (the log command) may not write: opened
// afresh for a log line, a data file would be emptied, and a lock or INI file that lost its
// lines would change that device's next start.
#pragma once

#include <string>

#include "platform/platform.h"

namespace pellix {

// Whether `path` is one of the driver's own files, however it is spelled.
bool isOwnFile(const std::string& path);
// Whether `path` is out of the log command's reach: one of the driver's own files; any
// device's data, mirror, lock or INI file (DEV_nnn.DAT, DEV_nnn.LCK, dev_nnn.ini in any
// case, wherever it lies); or any file inside the system's data folder, its config folder
// or the mirror folder. Each however it is spelled, and through a link to it. A file with
// more than one name (a hard link) is refused too: it may be any of these.
bool isProtectedFile(const std::string& path);
// The same guard on a file already open for writing, from what the system says of it on its
// handle: what counts is the file that will be written, whatever name led to it. Refused too:
// a file whose identity or final path is not known, a link opened as itself, a folder, a file
// with more than one name.
bool isProtectedOpenFile(const platform::OpenFileFacts& facts);

}  // namespace pellix
