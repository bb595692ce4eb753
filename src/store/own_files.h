// The driver's own files: the primary and mirror data files, the lock file and the INI
// file. A command that names a file to write (the log command) may name any file but
// these: opened afresh for a log line, the running driver's data file would be emptied.
#pragma once

#include <string>

namespace pellix {

// Whether `path` is one of the driver's own files, however it is spelled.
bool isOwnFile(const std::string& path);

}  // namespace pellix
