// Record files and their time stamps (see record.h).
#include "record.h"

#include <cstdio>

#include "output.h"

namespace pellix::tools {
namespace {

HANDLE g_record = INVALID_HANDLE_VALUE;
std::string g_recordPath;
unsigned long long g_lines = 0;   // lines given to the record so far
unsigned long long g_lostAt = 0;  // the first line that could not be written; 0: none
DWORD g_cause = 0;

// The characters of a time stamp: '9' where a digit goes, else the separator itself.
constexpr char STAMP_SHAPE[] = "9999-99-99 99:99:99.999";
static_assert(sizeof STAMP_SHAPE - 1 == TIME_STAMP_LENGTH);

unsigned digitsAt(std::string_view text, size_t at, size_t count) {
  unsigned value = 0;
  for (size_t i = at; i < at + count; ++i)
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return value;
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
  constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : DAYS[month - 1];
}

}  // namespace

bool startRecord(const std::string& path) {
  stopRecord();
  g_record = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  g_recordPath = path;
  g_lines = g_lostAt = 0;
  g_cause = 0;
  return g_record != INVALID_HANDLE_VALUE;
}

std::string stopRecord() {
  if (g_record == INVALID_HANDLE_VALUE) return "";
  const HANDLE record = g_record;
  g_record = INVALID_HANDLE_VALUE;
  // The close, checked: what the system could not write out shows here.
  if (!CloseHandle(record) && g_lostAt == 0) {
    g_lostAt = g_lines;
    g_cause = GetLastError();
  }
  if (g_lostAt == 0) return "";
  return "the record file '" + g_recordPath + "' is incomplete: it holds " +
         std::to_string(g_lostAt - 1) + " of the " + std::to_string(g_lines) +
         " lines; from line " + std::to_string(g_lostAt) + " on they could not be written (" +
         systemReason(g_cause) + ")";
}

void recordLine(std::string_view line) {
  if (g_record == INVALID_HANDLE_VALUE) return;
  ++g_lines;
  if (g_lostAt != 0) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::string stamped = formatTimeStamp(now);
  stamped += ' ';
  stamped += line;
  stamped += '\n';
  DWORD written = 0;
  SetLastError(NO_ERROR);
  if (WriteFile(g_record, stamped.data(), static_cast<DWORD>(stamped.size()), &written, nullptr) &&
      written == stamped.size())
    return;
  g_cause = GetLastError() != NO_ERROR ? GetLastError() : ERROR_DISK_FULL;
  g_lostAt = g_lines;
  // The part of the line that went in is taken back: the record ends at a whole line.
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(written);
  if (written > 0 && SetFilePointerEx(g_record, back, nullptr, FILE_CURRENT)) SetEndOfFile(g_record);
}

std::string formatTimeStamp(const SYSTEMTIME& time) {
  char text[TIME_STAMP_LENGTH + 8];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", time.wYear % 10000u,
                time.wMonth % 100u, time.wDay % 100u, time.wHour % 100u, time.wMinute % 100u,
                time.wSecond % 100u, time.wMilliseconds % 1000u);
  return text;
}

bool parseTimeStamp(std::string_view text, ULONGLONG& milliseconds) {
  if (text.size() != TIME_STAMP_LENGTH) return false;
  for (size_t i = 0; i < TIME_STAMP_LENGTH; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (STAMP_SHAPE[i] == '9' ? !digit : text[i] != STAMP_SHAPE[i]) return false;
  }
  SYSTEMTIME time{};
  unsigned year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  unsigned hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
  unsigned second = digitsAt(text, 17, 2);
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  time.wMilliseconds = static_cast<WORD>(digitsAt(text, 20, 3));
  // Taken as if it were UTC: a plain count of the local clock, with no zone applied.
  FILETIME counted;
  if (!SystemTimeToFileTime(&time, &counted)) return false;
  ULARGE_INTEGER value;
  value.LowPart = counted.dwLowDateTime;
  value.HighPart = counted.dwHighDateTime;
  milliseconds = value.QuadPart / 10000;
  return true;
}

}  // namespace pellix::tools
