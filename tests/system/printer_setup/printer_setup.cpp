// pellix_printer_setup.exe: gives a Wine prefix a PostScript printer whose pages land in
// a Unix file, and makes it the default printer, so that the driver's printing reaches a
// real printer device in the system tests. Run once per prefix (a ctest fixture); running
// it again changes nothing but the spool file.
//
// Usage: pellix_printer_setup [UNIX_FILE]
//   UNIX_FILE  where printed pages go (default: pellix-printer.ps in the Windows temp
//              folder, as a Unix path)
//
// How (Wine 8, no CUPS needed):
// 1. a small generic PPD is written into the printer driver folder, and the driver
//    "Wine PostScript Driver" (wineps.drv) is added with it as its data file;
// 2. the printer "Pellix Test Printer" is added on the port LPT1:;
// 3. HKCU\Software\Wine\Printing\Spooler "LPT1:" names the Unix file that a finished
//    job is written to. The port FILE: is not used: StartDoc would then open an
//    invisible "print to file" dialog and wait for ever.
// 4. the printer becomes the default printer.
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>

#include "spool_port.h"

namespace {

using pellix::printer_setup::PORT_NAME;
using pellix::printer_setup::writeSpoolTarget;

constexpr char PRINTER_NAME[] = "Pellix Test Printer";
constexpr char DRIVER_NAME[] = "Wine PostScript Driver";
constexpr char PPD_NAME[] = "pellix-generic.ppd";

// A generic grayscale PostScript printer with A4 paper and the standard fonts.
constexpr char GENERIC_PPD[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"PELLIX.PPD\"\n"
    "*Manufacturer: \"Pellix\"\n"
    "*Product: \"(Pellix Test Printer)\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*ModelName: \"Pellix Test Printer\"\n"
    "*ShortNickName: \"Pellix Test Printer\"\n"
    "*NickName: \"Pellix Test Printer\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*TTRasterizer: Type42\n"
    "*DefaultResolution: 300dpi\n"
    "*OpenUI *PageSize/Page Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"18 18 577 824\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n"
    "*DefaultFont: Courier\n"
    "*Font Courier: Standard \"(002.004S)\" Standard ROM\n"
    "*Font Courier-Bold: Standard \"(002.004S)\" Standard ROM\n"
    "*Font Helvetica: Standard \"(001.006S)\" Standard ROM\n"
    "*Font Helvetica-Bold: Standard \"(001.007S)\" Standard ROM\n"
    "*Font Times-Roman: Standard \"(001.007S)\" Standard ROM\n"
    "*Font Times-Bold: Standard \"(001.007S)\" Standard ROM\n";

int fail(const char* what) {
  std::fprintf(stderr, "pellix_printer_setup: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

// Wine's own export that turns a Windows path into the Unix one; empty outside Wine.
std::string unixPath(const std::string& windowsPath) {
  using Convert = char*(CDECL*)(const WCHAR*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  WCHAR wide[MAX_PATH * 2] = {};
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH * 2);
  char* converted = convert(wide);
  if (!converted) return {};
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::string defaultSpoolFile() {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(sizeof temp, temp);
  return unixPath(std::string(temp) + "pellix-printer.ps");
}

bool writePpd(std::string& path) {
  char folder[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder),
                                  sizeof folder, &needed))
    return false;
  CreateDirectoryA(folder, nullptr);
  path = std::string(folder) + "\\" + PPD_NAME;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fputs(GENERIC_PPD, file) >= 0;
  return std::fclose(file) == 0 && written;
}

bool addDriver(const std::string& ppdPath) {
  std::string driverFile = "wineps.drv";
  std::string dataType = "RAW";
  DRIVER_INFO_3A driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<char*>(DRIVER_NAME);
  driver.pDriverPath = driverFile.data();
  driver.pConfigFile = driverFile.data();
  driver.pDataFile = const_cast<char*>(ppdPath.c_str());
  driver.pDefaultDataType = dataType.data();
  if (AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                          APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY))
    return true;
  return GetLastError() == ERROR_PRINTER_DRIVER_ALREADY_INSTALLED;
}

bool printerExists() {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<char*>(PRINTER_NAME), &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

bool addPrinter() {
  std::string processor = "WinPrint";
  std::string dataType = "RAW";
  PRINTER_INFO_2A info{};
  info.pPrinterName = const_cast<char*>(PRINTER_NAME);
  info.pPortName = const_cast<char*>(PORT_NAME);
  info.pDriverName = const_cast<char*>(DRIVER_NAME);
  info.pPrintProcessor = processor.data();
  info.pDatatype = dataType.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE printer = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (!printer) return false;
  ClosePrinter(printer);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string spoolFile = argc > 1 ? argv[1] : defaultSpoolFile();
  if (spoolFile.empty() || spoolFile[0] != '/') {
    std::fprintf(stderr, "pellix_printer_setup: the spool file must be a Unix path\n");
    return 2;
  }
  std::string ppdPath;
  if (!writePpd(ppdPath)) return fail("writing the PPD");
  if (!addDriver(ppdPath)) return fail("AddPrinterDriverExA");
  if (!printerExists() && !addPrinter()) return fail("AddPrinterA");
  if (!writeSpoolTarget(spoolFile)) return fail("setting the spool file");
  if (!SetDefaultPrinterA(PRINTER_NAME)) return fail("SetDefaultPrinterA");
  std::printf("printer \"%s\" on %s -> %s (default)\n", PRINTER_NAME, PORT_NAME, spoolFile.c_str());
  return 0;
}
