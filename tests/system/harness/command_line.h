// Building a child process's command line and its captured output file, shared by the
// harness parts that start our programs as separate processes.
#pragma once

#include <windows.h>

#include <string>

namespace pellix::systest {

// One argument as the C runtime's parser reads it back: quoted when it holds a blank, a
// tab or a quote; backslashes doubled only where they precede a quote.
std::string quoteArgument(const std::string& argument);

// A file for a child's standard output, inheritable, readable while the child writes it.
HANDLE createInheritableOutput(const std::string& path);

}  // namespace pellix::systest
