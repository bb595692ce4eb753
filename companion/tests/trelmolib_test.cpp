// trelmolib.dll and trelmo.exe across processes: entries set here are seen by
// companion-peer.exe and the other way round, a busy or spoiled table never holds a caller
// up, and trelmo.exe runs once, keeps the table alive and ends on WM_CLOSE.
//
// The library is loaded only while a test needs it (by name, which also checks that its
// exports are undecorated), so that between tests this process does not hold the table.
#include "trelmolib.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "info_table.h"
#include "peer_messages.h"

using namespace companion_test;

namespace {

// Device numbers of these tests, far from any a driver in the same prefix may use.
constexpr int kDevice = 9001;
constexpr int kOtherDevice = 9002;

std::string hex(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  return text;
}

// GetProcAddress's result as the function type F (through the generic function type,
// which the compiler accepts without a warning).
template <class F>
F procedure(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

class Trelmolib : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryA("trelmolib.dll");
    ASSERT_NE(dll_, nullptr);
    set_ = procedure<decltype(set_)>(dll_, "setInfoHwnd");
    get_ = procedure<decltype(get_)>(dll_, "getInfoHwnd");
    ASSERT_NE(set_, nullptr);
    ASSERT_NE(get_, nullptr);
    window_ = makeWindow();
    otherWindow_ = makeWindow();
  }
  void TearDown() override {
    if (set_ != nullptr) set_(kDevice, nullptr), set_(kOtherDevice, nullptr);
    DestroyWindow(window_);
    DestroyWindow(otherWindow_);
    if (dll_ != nullptr) FreeLibrary(dll_);
  }
  static HWND makeWindow() {
    return CreateWindowExA(0, "STATIC", "trelmolib-test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  }
  // Waits, bounded, until getInfoHwnd(device) is `window` (a holder sets its entry just after
  // its window appears).
  bool waitForEntry(int device, HWND window, DWORD limitMs = WAIT_LIMIT_MS) {
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
      if (get_(device) == window) return true;
      Sleep(20);
    }
    return get_(device) == window;
  }

  HMODULE dll_ = nullptr;
  void(__cdecl* set_)(int, HWND) = nullptr;
  HWND(__cdecl* get_)(int) = nullptr;
  HWND window_ = nullptr;
  HWND otherWindow_ = nullptr;
};

TEST_F(Trelmolib, SetReplaceAndClearPerDevice) {
  EXPECT_EQ(get_(kDevice), nullptr);
  set_(kDevice, window_);
  set_(kOtherDevice, otherWindow_);
  EXPECT_EQ(get_(kDevice), window_);
  set_(kDevice, otherWindow_);
  EXPECT_EQ(get_(kDevice), otherWindow_);
  set_(kDevice, nullptr);
  EXPECT_EQ(get_(kDevice), nullptr);
  EXPECT_EQ(get_(kOtherDevice), otherWindow_);
}

TEST_F(Trelmolib, AnotherProcessSeesSetAndClear) {
  set_(kDevice, window_);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9001 " + hex(window_)), 0u);
  set_(kDevice, nullptr);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9001 0"), 0u);
}

TEST_F(Trelmolib, EntryOfAnotherProcessGoesWithItsWindow) {
  std::string title = uniqueTitle("trelmo-holder");
  ChildProcess holder;
  ASSERT_TRUE(holder.start("companion-peer.exe", "hold 9001 " + title));
  HWND held = waitForWindow(PEER_WINDOW_CLASS, title);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(waitForEntry(kDevice, held));

  PostMessageA(held, WM_CLOSE, 0, 0);
  ASSERT_EQ(holder.waitForExit(), 0u);
  EXPECT_EQ(get_(kDevice), nullptr) << "the entry of a vanished window was returned";
}

// Holds the table's lock on a thread of its own until released.
class LockHolder {
 public:
  LockHolder()
      : release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        taken_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] {
      HANDLE lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, TRELMO_TABLE_LOCK_NAME);
      if (lock != nullptr && WaitForSingleObject(lock, WAIT_LIMIT_MS) == WAIT_OBJECT_0) {
        SetEvent(taken_);
        WaitForSingleObject(release_, WAIT_LIMIT_MS);
        ReleaseMutex(lock);
      }
      if (lock != nullptr) CloseHandle(lock);
      SetEvent(taken_);
    });
    WaitForSingleObject(taken_, WAIT_LIMIT_MS);
  }
  ~LockHolder() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
    CloseHandle(taken_);
  }

 private:
  HANDLE release_;
  HANDLE taken_;
  std::thread thread_;
};

TEST_F(Trelmolib, BusyTableSkipsSetsButStillAnswers) {
  set_(kOtherDevice, otherWindow_);
  {
    LockHolder busy;
    set_(kDevice, window_);  // returns after the bounded wait, without storing
    EXPECT_EQ(get_(kOtherDevice), otherWindow_);
  }
  EXPECT_EQ(get_(kDevice), nullptr);
  set_(kDevice, window_);
  EXPECT_EQ(get_(kDevice), window_);
}

// A writable view of the table, as any process may open it.
struct RawTable {
  RawTable() {
    mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, TRELMO_TABLE_NAME);
    if (mapping != nullptr)
      table =
          static_cast<InfoTable*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(InfoTable)));
  }
  ~RawTable() {
    if (table != nullptr) UnmapViewOfFile(table);
    if (mapping != nullptr) CloseHandle(mapping);
  }
  // The entry of `device` among the first `count` entries, or null.
  InfoTableEntry* entryOf(int device) const {
    for (uint32_t i = 0; i < table->count && i < TRELMO_TABLE_CAPACITY; ++i)
      if (table->entries[i].device == device) return &table->entries[i];
    return nullptr;
  }
  HANDLE mapping = nullptr;
  InfoTable* table = nullptr;
};

// The table's lock, as any process may open it.
HANDLE openLock() {
  return OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, TRELMO_TABLE_LOCK_NAME);
}

// The lock can be taken at once and was not left by a process that died holding it.
bool lockIsFree() {
  HANDLE lock = openLock();
  if (lock == nullptr) return false;
  const DWORD waited = WaitForSingleObject(lock, 1000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(lock);
  CloseHandle(lock);
  return waited == WAIT_OBJECT_0;
}

// Puts the table back as it was (other processes' entries) when the test spoiled it.
class SavedTable {
 public:
  explicit SavedTable(const RawTable& raw) : raw_(raw), saved_(*raw.table) {}
  ~SavedTable() {
    HANDLE lock = openLock();
    const bool locked =
        lock != nullptr && WaitForSingleObject(lock, WAIT_LIMIT_MS) == WAIT_OBJECT_0;
    *raw_.table = saved_;
    if (locked) ReleaseMutex(lock);
    if (lock != nullptr) CloseHandle(lock);
  }

 private:
  const RawTable& raw_;
  InfoTable saved_;
};

// Ends a trelmo.exe that some earlier run left, so that this test starts the one instance.
void closeRunningTrelmo() {
  HWND running = FindWindowA(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  if (running == nullptr) return;
  PostMessageA(running, WM_CLOSE, 0, 0);
  waitUntilGone(running);
  Sleep(200);  // its instance mutex goes with the process, just after the window
}

// The one trelmo.exe, started for a test and closed after it.
class RunningTrelmo {
 public:
  RunningTrelmo() {
    closeRunningTrelmo();
    if (process_.start("trelmo.exe", ""))
      window_ = waitForWindow(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  }
  ~RunningTrelmo() {
    if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
    process_.waitForExit();
  }
  HWND window() const { return window_; }
  // One purge now, as its timer makes it; false when trelmo.exe did not answer.
  bool purge() const {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(window_, WM_TIMER, 1, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored) != 0;
  }

 private:
  ChildProcess process_;
  HWND window_ = nullptr;
};

TEST_F(Trelmolib, SpoiledTableIsNotTrustedAndIsRepaired) {
  set_(kDevice, window_);
  RawTable raw;
  ASSERT_NE(raw.table, nullptr);
  InfoTable saved = *raw.table;   // other processes' entries, put back at the end
  raw.table->count = 0x7FFFFFFF;  // would send a lookup far past the mapping
  EXPECT_EQ(get_(kDevice), nullptr);
  raw.table->count = saved.count;
  raw.table->magic = 0;
  EXPECT_EQ(get_(kDevice), nullptr);
  set_(kDevice, window_);  // the next writer starts a fresh table
  EXPECT_EQ(raw.table->magic, TRELMO_TABLE_MAGIC);
  EXPECT_EQ(get_(kDevice), window_);

  HANDLE lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, TRELMO_TABLE_LOCK_NAME);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(WaitForSingleObject(lock, WAIT_LIMIT_MS), WAIT_OBJECT_0);
  *raw.table = saved;
  ReleaseMutex(lock);
  CloseHandle(lock);
}

TEST_F(Trelmolib, LookupNeedsTheWindowsOwnerInTheEntry) {
  set_(kDevice, window_);
  RawTable raw;
  ASSERT_NE(raw.table, nullptr);
  InfoTableEntry* entry = raw.entryOf(kDevice);
  ASSERT_NE(entry, nullptr);
  const uint32_t owner = entry->processId;
  EXPECT_EQ(owner, GetCurrentProcessId());
  entry->processId = owner + 4;  // another process's claim on our window
  EXPECT_EQ(get_(kDevice), nullptr);
  entry->processId = owner;
  EXPECT_EQ(get_(kDevice), window_);
}

TEST_F(Trelmolib, SecondHolderNeitherTakesNorClearsTheEntry) {
  // Two processes serve the same device, one after the other, as two drivers would.
  const std::string firstTitle = uniqueTitle("trelmo-first");
  const std::string secondTitle = uniqueTitle("trelmo-second");
  ChildProcess first;
  ChildProcess second;
  ASSERT_TRUE(first.start("companion-peer.exe", "serve 9001 " + firstTitle));
  HWND held = waitForWindow(PEER_WINDOW_CLASS, firstTitle);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(waitForEntry(kDevice, held));

  ASSERT_TRUE(second.start("companion-peer.exe", "serve 9001 " + secondTitle));
  HWND intruder = waitForWindow(PEER_WINDOW_CLASS, secondTitle);
  ASSERT_NE(intruder, nullptr);
  EXPECT_FALSE(waitForEntry(kDevice, intruder, 500)) << "the second holder took the entry";
  // Another process's clear does not reach it either.
  EXPECT_EQ(runToEnd("companion-peer.exe", "set 9001 0"), 0u);
  PostMessageA(intruder, WM_CLOSE, 0, 0);
  EXPECT_EQ(second.waitForExit(), 0u);
  EXPECT_EQ(get_(kDevice), held) << "the second holder's end cleared the first one's entry";

  PostMessageA(held, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.waitForExit(), 0u);
  EXPECT_EQ(get_(kDevice), nullptr);
}

TEST_F(Trelmolib, PurgeKeepsTheEntriesOfRunningProcesses) {
  const std::string title = uniqueTitle("trelmo-holder");
  ChildProcess holder;
  ASSERT_TRUE(holder.start("companion-peer.exe", "hold 9001 " + title));
  HWND held = waitForWindow(PEER_WINDOW_CLASS, title);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(waitForEntry(kDevice, held));
  RunningTrelmo trelmo;
  ASSERT_TRUE(trelmo.window());

  // Someone blanks the holder's window in its entry: the purge must not take the entry.
  RawTable raw;
  ASSERT_NE(raw.table, nullptr);
  InfoTableEntry* entry = raw.entryOf(kDevice);
  ASSERT_NE(entry, nullptr);
  const uint64_t window = entry->window;
  entry->window = 0;
  EXPECT_TRUE(trelmo.purge());
  entry = raw.entryOf(kDevice);
  ASSERT_NE(entry, nullptr) << "the purge removed the entry of a running process";
  entry->window = window;
  EXPECT_EQ(get_(kDevice), held);

  // Once the process has ended, its entry goes with the next purge.
  PostMessageA(held, WM_CLOSE, 0, 0);
  ASSERT_EQ(holder.waitForExit(), 0u);
  EXPECT_TRUE(trelmo.purge());
  EXPECT_EQ(raw.entryOf(kDevice), nullptr);
}

// Another process fills the table with dead windows and then flips `count` between full and
// empty, without the lock, while a process sets, looks up and clears its entry over and over
// and trelmo.exe purges: nobody crashes, and the lock is free afterwards.
TEST_F(Trelmolib, RacingWriterBreaksNoCallerAndLeavesTheLockFree) {
  RawTable raw;
  ASSERT_NE(raw.table, nullptr);
  SavedTable saved(raw);
  std::vector<uint64_t> dead;
  for (int i = 0; i < 8; ++i) {
    HWND gone = makeWindow();
    dead.push_back(static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(gone)))));
    DestroyWindow(gone);
  }
  for (uint32_t i = 0; i < TRELMO_TABLE_CAPACITY; ++i)
    raw.table->entries[i] = {static_cast<int32_t>(20000 + i), 0x7FFFFFF0u, dead[i % dead.size()]};
  raw.table->count = TRELMO_TABLE_CAPACITY;
  RunningTrelmo trelmo;
  ASSERT_TRUE(trelmo.window());

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    volatile uint32_t* count = &raw.table->count;
    for (uint32_t round = 0; !stop; ++round) {
      *count = round % 2 == 0 ? TRELMO_TABLE_CAPACITY : 0;
      if (round % 64 == 0) *count = 0xFFFFFFFFu;
    }
  });
  ChildProcess churn;
  const bool started = churn.start("companion-peer.exe", "churn 9001 300");
  for (int i = 0; i < 40; ++i) trelmo.purge();
  const std::optional<DWORD> churned = started ? churn.waitForExit() : std::nullopt;
  stop = true;
  writer.join();

  ASSERT_TRUE(started);
  EXPECT_EQ(churned, 0u) << "the process that used the table did not end well";
  EXPECT_TRUE(IsWindow(trelmo.window())) << "trelmo.exe died";
  EXPECT_TRUE(trelmo.purge()) << "trelmo.exe does not answer";
  EXPECT_TRUE(lockIsFree());
}

// --- trelmo.exe -----------------------------------------------------------------------------

// Someone made the table's name first, as a mapping whose page is only reserved: on Windows
// any access to it faults (Wine lets it through, but reports the page as reserved). The
// library must not use it, and callers go on without a table.
TEST(TrelmolibSquatted, TableOfReservedPagesIsNotUsed) {
  closeRunningTrelmo();
  HANDLE squat = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                    TRELMO_TABLE_BYTES, TRELMO_TABLE_NAME);
  ASSERT_NE(squat, nullptr);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(squat);
    GTEST_SKIP() << "another process holds the device table";
  }
  HWND own = CreateWindowExA(0, "STATIC", "squat-test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
  EXPECT_EQ(runToEnd("companion-peer.exe", "set 9004 " + hex(own)), 0u);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9004 0"), 0u);
  DestroyWindow(own);
  CloseHandle(squat);
}

TEST(Trelmo, RunsOnceKeepsEntriesAndEndsOnClose) {
  closeRunningTrelmo();
  ChildProcess first;
  ASSERT_TRUE(first.start("trelmo.exe", ""));
  HWND window = waitForWindow(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(runToEnd("trelmo.exe", ""), 0u) << "a second instance did not end while the first serves";
  EXPECT_TRUE(IsWindow(window));

  // Set and checked by two processes that end in between: only trelmo.exe holds the table.
  HWND own = CreateWindowExA(0, "STATIC", "trelmo-test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(runToEnd("companion-peer.exe", "set 9003 " + hex(own)), 0u);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9003 " + hex(own)), 0u);
  DWORD_PTR looked = 0;
  SendMessageTimeoutA(window, TRELMO_LOOKUP, 9003, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &looked);
  EXPECT_EQ(reinterpret_cast<HWND>(looked), own);
  // The entry is this process's: another one's clear leaves it; this process's own clears it.
  EXPECT_EQ(runToEnd("companion-peer.exe", "set 9003 0"), 0u);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9003 " + hex(own)), 0u);
  HMODULE dll = LoadLibraryA("trelmolib.dll");
  ASSERT_NE(dll, nullptr);
  procedure<void(__cdecl*)(int, HWND)>(dll, "setInfoHwnd")(9003, nullptr);
  FreeLibrary(dll);
  EXPECT_EQ(runToEnd("companion-peer.exe", "expect 9003 0"), 0u);
  DestroyWindow(own);

  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.waitForExit(), 0u);
}

// USER32.dll kept from trelmo.exe while the object lives, through Wine's per-program DLL
// overrides: as on Windows when it cannot be initialised (no desktop heap left, say).
class User32DeniedToTrelmo {
 public:
  User32DeniedToTrelmo() {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    if (RegSetValueExA(key_, "user32", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1) !=
        ERROR_SUCCESS) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }
  ~User32DeniedToTrelmo() {
    if (key_ == nullptr) return;
    RegDeleteValueA(key_, "user32");
    RegCloseKey(key_);
  }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  static constexpr const char* kKey = "Software\\Wine\\AppDefaults\\trelmo.exe\\DllOverrides";
  HKEY key_ = nullptr;
};

// trelmo.exe loads USER32.dll only when it is about to serve. When it cannot have it, it
// ends with 1, as when it cannot make its window, rather than dying at its first window
// call; and the next start serves.
TEST(Trelmo, WithoutUser32EndsWithOneAndTheNextStartServes) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
    GTEST_SKIP() << "USER32.dll can be kept from a program only under Wine";
  closeRunningTrelmo();
  {
    User32DeniedToTrelmo denied;
    ASSERT_TRUE(denied);
    EXPECT_EQ(runToEnd("trelmo.exe", ""), 1u);
  }
  EXPECT_EQ(FindWindowA(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE), nullptr);

  ChildProcess next;
  ASSERT_TRUE(next.start("trelmo.exe", ""));
  HWND window = waitForWindow(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  ASSERT_NE(window, nullptr);
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(next.waitForExit(), 0u);
}

}  // namespace
