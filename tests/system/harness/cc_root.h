// A throw-away CC_ROOT folder for one test, and helpers to prepare and read the
// driver's files in it (INI text, slot data, lock table).
//
// Layout the driver uses under the root, for system "studio1" and device 7:
//   <root>\studio1\config\system\dev_007.ini
//   <root>\studio1\data\DEV_007.DAT   (4096 slots of 256 bytes)
//   <root>\studio1\data\DEV_007.LCK   (one byte per slot)
// The driver creates no folders; createStandardFolders() makes the two above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix::systest {

using Bytes = std::vector<std::uint8_t>;

class CcRoot {
 public:
  // Makes a new empty folder under `parent`, or under the Windows temp folder when it is "".
  explicit CcRoot(std::string system = "studio1", const std::string& parent = "");
  // Removes the folder and everything in it.
  ~CcRoot();
  CcRoot(const CcRoot&) = delete;
  CcRoot& operator=(const CcRoot&) = delete;

  const std::string& path() const { return root_; }  // no trailing backslash
  const std::string& system() const { return system_; }
  std::string configDir() const;  // <root>\<system>\config\system
  std::string dataDir() const;    // <root>\<system>\data
  std::string iniPath(int device) const;
  std::string datPath(int device) const;
  std::string lckPath(int device) const;

  void createStandardFolders() const;

 private:
  std::string root_;
  std::string system_;
};

// "<folder>\<name>".
std::string joinPath(const std::string& folder, const std::string& name);
void createFolder(const std::string& path);
// The whole file, or nothing when it cannot be opened. Opened with full sharing, so
// that files the driver holds open can be read.
std::optional<Bytes> readFileBytes(const std::string& path);
std::optional<std::string> readFileText(const std::string& path);
// The lines of a text file, each without its LF or CR LF; empty when the file cannot be read.
std::vector<std::string> readFileLines(const std::string& path);
void writeFileBytes(const std::string& path, const Bytes& bytes);
// A short account of a file for assertions: "missing", "4096 zero bytes" or
// "4096 bytes, the first non-zero at 17".
std::string contentSummary(const std::string& path);
// The names in a folder (without "." and ".."), sorted, with their case as on disk.
std::vector<std::string> folderEntries(const std::string& path);

// WritePrivateProfileStringA, the way the driver's own profile writes go.
void writeProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);
// The non-empty lines of an INI text split at CRLF. A bare LF stays inside a line,
// so a file written without CR shows up as one long line.
std::vector<std::string> iniLines(const std::string& text);

}  // namespace pellix::systest
