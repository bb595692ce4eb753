// Command lines and output files of child processes (see command_line.h).
#include "harness/command_line.h"

namespace pellix::systest {

std::string quoteArgument(const std::string& argument) {
  // An empty argument needs its quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  // Backslashes are held back until the next character is known: n before a quote become 2n + 1, n
  // at the end 2n, as the closing quote follows. `C:\a b\` becomes `"C:\a b\\"`.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Returns INVALID_HANDLE_VALUE on failure; the caller closes the handle.
HANDLE createInheritableOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace pellix::systest
