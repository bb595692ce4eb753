// Configuration and file locations: the system root from CC_ROOT and CC_SYSTEM, the
// INI and data path rules, and the reading and completing of DEV_NNN.INI.
//
// With CC_ROOT=C:\cc and CC_SYSTEM=studio1, device 7:
//   system root  C:\cc\studio1\ (with its closing backslash)
//   INI file     C:\cc\studio1\config\system\dev_007.ini   (name lower-cased)
//   data files   C:\cc\studio1\data\DEV_007.DAT and DEV_007.LCK
// Without CC_ROOT the INI file lies directly in the system root, its name unchanged.
#pragma once

#include <string>

namespace pellix {

// What stands in the system root for a variable that is not set: the current
// folder, so such a driver keeps its files below its working directory.
inline constexpr const char* UNSET_VARIABLE_TEXT = ".";

std::string systemRoot();
std::string configFilePath(const std::string& name);
std::string dataFilePath(const std::string& name);

// At start-up, before any setting is used: reads every key of DEV_NNN.INI, writes back the
// default of each missing one, and fills the configuration fields of DriverState.
void loadConfiguration();

}  // namespace pellix
