// trelmolib.dll and trelmo.exe across processes: entries set here are seen by
// companion-peer.exe and the other way round, a busy or spoiled table never holds a caller
// up, and trelmo.exe runs once, keeps the table alive and ends on WM_CLOSE.
//
// The library is loaded only while a test needs it (by name, which also checks that its
// exports are undecorated), so that between tests this process does not hold the table.
#include "trelmolib.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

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
  // The window appears before setInfoHwnd runs: wait, bounded, for the entry.
  for (int i = 0; i < 500 && get_(kDevice) != held; ++i) Sleep(20);
  EXPECT_EQ(get_(kDevice), held);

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
  HANDLE mapping = nullptr;
  InfoTable* table = nullptr;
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

// --- trelmo.exe -----------------------------------------------------------------------------

// Ends a trelmo.exe that some earlier run left, so that this test starts the one instance.
void closeRunningTrelmo() {
  HWND running = FindWindowA(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  if (running == nullptr) return;
  PostMessageA(running, WM_CLOSE, 0, 0);
  waitUntilGone(running);
  Sleep(200);  // its instance mutex goes with the process, just after the window
}

TEST(Trelmo, RunsOnceKeepsEntriesAndEndsOnClose) {
  closeRunningTrelmo();
  ChildProcess first;
  ASSERT_TRUE(first.start("trelmo.exe", ""));
  HWND window = waitForWindow(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE);
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(runToEnd("trelmo.exe", ""), 0u) << "a second instance did not end at once";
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
  EXPECT_EQ(runToEnd("companion-peer.exe", "set 9003 0"), 0u);
  DestroyWindow(own);

  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.waitForExit(), 0u);
}

}  // namespace
