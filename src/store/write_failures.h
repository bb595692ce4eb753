// Failed writes of the driver's files while it runs (a full disk, a file gone, a short
// write). Every failure is traced with what was written and why. Tolm hears of a burst of
// failures once, at its first failure, and again when the file takes writes again, with
// the count of writes lost in between; the panel's File list shows the same two lines.
#pragma once

#include <string>

namespace pellix {

enum class StoredFile { Primary = 0, Mirror = 1, Locks = 2 };

// `what` names the write in the trace line ("slot 12", "the lock table").
void noteWriteFailed(StoredFile file, const std::string& path, const std::string& what,
                     const std::string& reason);
void noteWriteDone(StoredFile file, const std::string& path);

}  // namespace pellix
