// tolm-sim.exe as a separate process under Wine. This test process plays the driver of
// device 905: a top-level "Pellix" window titled "ID_905 - TXRX - V1.0.0.1" that records
// what reaches it. tolm-sim's output goes to a file that the tests read line by line.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "envelope.h"
#include "messaging/messages.h"
#include "output.h"

using namespace companion_test;
using namespace pellix::tools;

namespace {

// Runs tolm-sim.exe as a child process and checks what it prints, how it exits and which messages
// it sends. driverProc records what reaches the driver window in the FakeDriver that `driver`
// points to, and the tests compare that record and the output file with what they expect. Since
// driverProc runs on the test's own thread, a test must pump or send messages while tolm-sim waits
// for the driver. When tolm-sim plays Tolm, start() waits for its ready line before a test sends
// anything; as a client it ends on its own, and the test waits for that.
constexpr int kDevice = 905;

// --- The driver this process plays ----------------------------------------------------------

struct FakeDriver {
  HWND window = nullptr;
  HWND tolm = nullptr;                          // from MSG_TOLM_HERE
  std::vector<Envelope> requests;               // envelopes received
  ReplyStore replies;                           // replies to our envelopes
  std::vector<std::pair<UINT, LPARAM>> direct;  // 2723 and 2175 with (wParam << 16 | lParam)
  bool answers = true;                          // false: takes envelopes without a reply
};

// A window procedure gets no pointer to the test, so it finds the running fixture's record through
// this; SetUp sets it and TearDown clears it.
FakeDriver* driver = nullptr;

// Serves every window of class "Pellix" in this process, so the second window of
// RefusesASecondRegistrationOfARegisteredDevice records into the same FakeDriver.
LRESULT CALLBACK driverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MSG_TOLM_HERE:
      driver->tolm = reinterpret_cast<HWND>(wParam);
      return 0;
    case WM_COPYDATA:
      if (!driver->answers) {
        // Plays a driver that takes the envelope but sends no reply envelope: the 1 says that it
        // was received, and tolm-sim is then expected to report "no reply".
        driver->requests.push_back(unpackEnvelope(*reinterpret_cast<COPYDATASTRUCT*>(lParam)));
        return 1;
      }
      // The lambda's 1 and the block it changed go back as the reply; tolm-sim prints them as
      // reply=1 "done".
      return receiveCopyData(window, wParam, lParam, driver->replies, [](HWND, Envelope& request) {
        // The request is copied before its block is overwritten, so the tests see the text as it
        // arrived.
        driver->requests.push_back(request);
        // The handling's answer, written over the text as the driver writes a slot read's;
        // the block's tail, with the request's token, goes back as it came.
        std::fill_n(request.block.begin(), PROVEN_TEXT_MAX + 1, '\0');
        // Copies four characters without a terminator; the zeros filled in above end the text.
        std::copy_n("done", 4, request.block.begin());
        return 1;
      });
    case MSG_REVERTIVE_RANGE:
    case MSG_CLOSE_DRIVER:
      // Packs both numbers into one, with the low 16 bits of lParam at the bottom: range 1 to 10
      // gives 1 << 16 | 10 = 65546.
      driver->direct.emplace_back(message, static_cast<LPARAM>(wParam << 16 | (lParam & 0xFFFF)));
      // Differs from the 0 and 1 that the other cases return, so "-> 7" in the output shows that
      // the driver's own result was printed.
      return 7;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Gives each test its own driver window and output file, and a tolm-sim in sim_, which TearDown
// ends if the test did not.
class TolmSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // A process can register a window class name once, while SetUp runs for each test, so a static
    // keeps the first result.
    static bool registered = [] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = driverProc;
      windowClass.hInstance = GetModuleHandleA(nullptr);
      windowClass.lpszClassName = "Pellix";
      return RegisterClassA(&windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    // Set before the window is created, because CreateWindowExA already calls driverProc.
    driver = &driver_;
    driver_.window = CreateWindowExA(0, "Pellix", "ID_905 - TXRX - V1.0.0.1", WS_OVERLAPPED, 0, 0,
                                     0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(driver_.window, nullptr);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // GetTempPathA's result ends with a backslash, so the name follows directly.
    output_ = std::string(folder) + uniqueTitle("tolm-sim") + ".log";
  }
  // The order matters: tolm-sim is asked to close and given time to end while this thread pumps,
  // with terminate() as the last resort. Only then go the driver window it may be talking to and
  // the files it may hold open.
  void TearDown() override {
    // Null for a client and after a test that saw tolm-sim end, as there is no window to close
    // then.
    if (simWindow_ != nullptr) PostMessageA(simWindow_, WM_CLOSE, 0, 0);
    sim_.waitForExitPumping();
    sim_.terminate();
    DestroyWindow(driver_.window);
    driver = nullptr;
    DeleteFileA(output_.c_str());
    for (const std::string& file : files_) DeleteFileA(file.c_str());
  }

  // Starts tolm-sim and, when it plays Tolm, waits for its "ready wnd=0x..." line.
  void start(const std::string& arguments, bool tolm = true) {
    ASSERT_TRUE(sim_.start("tolm-sim.exe", arguments, output_));
    if (!tolm) return;
    ASSERT_TRUE(waitForLine("ready wnd=")) << "tolm-sim did not start";
    std::string ready = findLine("ready wnd=");
    // 10 is the length of "ready wnd="; strtoull accepts the 0x prefix in base 16 and stops at the
    // blank before "reference=".
    simWindow_ = reinterpret_cast<HWND>(std::strtoull(ready.c_str() + 10, nullptr, 16));
    ASSERT_TRUE(IsWindow(simWindow_));
  }
  // Returns the first line with the prefix, or an empty string. The file is read anew on each call
  // because tolm-sim may still be writing to it.
  std::string findLine(const std::string& prefix) {
    for (const std::string& line : readLines(output_))
      if (line.rfind(prefix, 0) == 0) return line;
    return {};
  }
  bool waitForLine(const std::string& prefix) {
    return pumpUntil([&] { return !findLine(prefix).empty(); });
  }
  // SMTO_NORMAL lets this thread handle messages sent to it while it waits, so tolm-sim can reach
  // driverProc before its own answer returns.
  LRESULT send(UINT message, WPARAM wParam, LPARAM lParam, HWND target = nullptr) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(target != nullptr ? target : simWindow_, message, wParam, lParam,
                        SMTO_NORMAL, WAIT_LIMIT_MS, &result);
    return static_cast<LRESULT>(result);
  }
  LRESULT registerDriver() {
    // 905 is 0x389, so with bit 0x8000 set lParam is 0x8389, which the register lines show beside
    // device=905.
    return send(MSG_TOLM_REGISTER, reinterpret_cast<WPARAM>(driver_.window), kDevice | 0x8000);
  }
  std::string windowHex(HWND window) { return windowText(window); }
  // A file beside the output, removed after the test; written with `text` unless null.
  std::string scratchFile(const char* suffix, const char* text = nullptr) {
    // Noted for TearDown even when nothing is written here, since tolm-sim itself creates a
    // --record file under such a name.
    files_.push_back(output_ + suffix);
    if (text != nullptr) std::ofstream(files_.back()) << text;  // text mode: CR LF line ends
    return files_.back();
  }
  // Also fails the test if an envelope was not a command text, so a test that sends other kinds
  // compares `requests` directly.
  std::vector<std::string> commandsReceived() const {
    std::vector<std::string> texts;
    for (const Envelope& request : driver_.requests) {
      EXPECT_EQ(request.message, MSG_COMMAND_TEXT);
      texts.push_back(request.text());
    }
    return texts;
  }

  FakeDriver driver_;
  ChildProcess sim_;
  HWND simWindow_ = nullptr;
  std::string output_;
  std::vector<std::string> files_;
};

// Expects `expected` among the output's lines, in this order.
void expectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    // The search goes on from the last match, so other lines may stand between the expected ones,
    // but none of these may come before its predecessor.
    at = std::find(at, lines.end(), line);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
  }
}

// --- Playing Tolm ---------------------------------------------------------------------------

TEST_F(TolmSim, AnswersAttachAndRegistration) {
  start("");
  DWORD_PTR ignored = 0;
  // A broadcast reaches top-level windows, among them tolm-sim's hidden one, and returns after
  // they have answered or timed out.
  SendMessageTimeoutA(HWND_BROADCAST, MSG_LOCATE_TOLM, reinterpret_cast<WPARAM>(driver_.window), 4,
                      SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  // Checked with no pumping in between, so tolm-sim has to send its answer from inside its
  // handling of the broadcast.
  EXPECT_EQ(driver_.tolm, simWindow_) << "no MSG_TOLM_HERE before the broadcast returned";
  EXPECT_EQ(send(MSG_GET_REFERENCE, 0, 0), 1234);
  EXPECT_EQ(registerDriver(), TOLM_REGISTER_OK);
  std::string wnd = windowHex(driver_.window);
  expectLinesInOrder(readLines(output_),
                     {"locate wnd=" + wnd + " lparam=4 -> here", "get-reference -> 1234",
                      "register device=905 lparam=0x8389 wnd=" + wnd + " -> 0"});
}

// A second window registering a device: refused with 2 while the first is a live window
// that did not deregister, unless --allow-reregister; accepted once the first deregistered
// or its window is gone.
TEST_F(TolmSim, RefusesASecondRegistrationOfARegisteredDevice) {
  struct Case {
    const char* name;
    const char* options;
    const char* firstGoes;  // "deregisters", "window-gone" or "" (stays)
    LRESULT second;
  };
  const Case cases[] = {
      {"Refused", "", "", TOLM_REGISTER_ALREADY_REGISTERED},
      {"Allowed", "--allow-reregister", "", TOLM_REGISTER_OK},
      {"AfterDeregister", "", "deregisters", TOLM_REGISTER_OK},
      {"WindowGone", "", "window-gone", TOLM_REGISTER_OK},
  };
  // Each case gets a new tolm-sim, as the registrations live in its process and would carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.options);
    HWND first = CreateWindowExA(0, "Pellix", "ID_905 - TXRX - V1.0.0.1", WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(send(MSG_TOLM_REGISTER, reinterpret_cast<WPARAM>(first), kDevice | 0x8000),
              TOLM_REGISTER_OK);
    // A device's own window may register again; it takes a different window to be refused.
    EXPECT_EQ(send(MSG_TOLM_REGISTER, reinterpret_cast<WPARAM>(first), kDevice | 0x8000),
              TOLM_REGISTER_OK)
        << "the same window again";
    if (std::string(c.firstGoes) == "deregisters")
      send(MSG_TOLM_DEREGISTER, reinterpret_cast<WPARAM>(first), 0);
    if (std::string(c.firstGoes) == "window-gone") DestroyWindow(first);
    EXPECT_EQ(registerDriver(), c.second);
    if (c.second == TOLM_REGISTER_ALREADY_REGISTERED) {
      EXPECT_TRUE(waitForLine("register device=905 lparam=0x8389 wnd=" + windowHex(driver_.window) +
                              " -> 2 (registered by " + windowHex(first) + ")"));
    }
    DestroyWindow(first);
    PostMessageA(simWindow_, WM_CLOSE, 0, 0);
    // The process has to end before sim_ starts the one of the next case.
    EXPECT_EQ(sim_.waitForExitPumping(), 0u);
    // The window is gone, so TearDown must not post to the old handle.
    simWindow_ = nullptr;
  }
}

TEST_F(TolmSim, ReferenceAndRegisterResultAreOptions) {
  // The device is not registered yet, so without the option the answer would be 0; the 2 can only
  // come from --register-result.
  start("--reference 77 --register-result 2");
  EXPECT_EQ(send(MSG_GET_REFERENCE, 0, 0), 77);
  EXPECT_EQ(registerDriver(), TOLM_REGISTER_ALREADY_REGISTERED);
}

// One set of options, and whether Tolm should answer each of the two locate messages under it.
struct LocateCase {
  const char* name;
  const char* options;
  bool answersBroadcast;
  bool answersFallback;
};
// GoogleTest finds this overload by itself and prints the case's name in its messages instead of
// the struct's raw bytes.
void PrintTo(const LocateCase& c, std::ostream* out) { *out << c.name; }

class TolmSimLocate : public TolmSim, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(TolmSimLocate, AnswersTheLocateMessagesItShould) {
  start(GetParam().options);
  WPARAM self = reinterpret_cast<WPARAM>(driver_.window);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(HWND_BROADCAST, MSG_LOCATE_TOLM, self, 4, SMTO_NORMAL, WAIT_LIMIT_MS,
                      &ignored);
  // Compares two bools, so a case that should stay silent fails if an answer came: without one,
  // `tolm` is still null and differs from simWindow_.
  EXPECT_EQ(driver_.tolm == simWindow_, GetParam().answersBroadcast);
  // Cleared so that the answer to the fallback cannot be mistaken for the one to the broadcast.
  driver_.tolm = nullptr;
  send(MSG_LOCATE_TOLM_FALLBACK, self, 0);
  EXPECT_EQ(driver_.tolm == simWindow_, GetParam().answersFallback);
}

// The last argument makes each case's name part of its test name, so the names must be unique and
// free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Options, TolmSimLocate,
    ::testing::Values(LocateCase{"Default", "", true, true},
                      LocateCase{"FallbackOnly", "--fallback-only", false, true},
                      LocateCase{"SilentLocate", "--silent-locate", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TolmSim, AnswersEnvelopesAndPrintsWhatArrives) {
  start("");
  HWND self = driver_.window;
  // tolm-sim sends the whole block back: the reply carries our token.
  const auto text = sendRequest(simWindow_, self,
                                textEnvelope(MSG_REVERTIVE, 12, "IR 905 012 'Studio'"),
                                driver_.replies);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->proven);
  EXPECT_EQ(text->result, 1);
  EXPECT_EQ(text->text, "IR 905 012 'Studio'");
  // 2500 has no line format of its own, so it is printed as a plain envelope, and the reply gives
  // the number back as eight hex digits: 0xabcd as "0000abcd".
  const auto number =
      sendRequest(simWindow_, self, numberEnvelope(2500, 3, 0xabcd), driver_.replies);
  ASSERT_TRUE(number);
  EXPECT_EQ(number->result, 1);
  EXPECT_EQ(number->text, "0000abcd");
  // 0x800C is 32768 + 12 = 32780, as the line prints it; the quotes inside the text come out
  // escaped.
  sendEnvelope(simWindow_, self, textEnvelope(MSG_QUERY_REVERTIVE, 0x800C, "IR 905 012 \"q\""));
  sendEnvelope(simWindow_, self, textEnvelope(MSG_NS_REPLY, 0, "NS 905 1234 'TXRX=1' a b c"));
  // 0x1234 stands for an address that tolm-sim cannot read, so the line may show the pointer, but
  // nothing may read through it.
  send(MSG_TOLM_STATUS_TEXT, 0, 0x1234);
  send(MSG_TOLM_SET_MODE, 1, kDevice);
  send(2222, 5, 6);
  // WM_USER + 5 is 1024 + 5 = 1029, the number that the count at the end looks for.
  send(WM_USER + 5, 0, 0);  // not a number of the protocol: no line
  // This window did not register in this test, so no device is known for it and the line says -1.
  send(MSG_TOLM_DEREGISTER, reinterpret_cast<WPARAM>(self), 0);

  // Read without waiting, so the test needs each line to be in the file by the time its send has
  // returned.
  std::vector<std::string> lines = readLines(output_);
  expectLinesInOrder(lines, {"revertive wparam=12 \"IR 905 012 'Studio'\"",
                             "envelope msg=2500 wparam=3 number=0x0000abcd",
                             "query-revertive wparam=32780 \"IR 905 012 \\\"q\\\"\"",
                             "ns-reply wparam=0 \"NS 905 1234 'TXRX=1' a b c\"",
                             "status-text wparam=0 (pointer 0x1234)", "set-mode mode=1 device=905",
                             "unknown msg=2222 wparam=0x5 lparam=0x6",
                             "deregister wnd=" + windowHex(self) + " lparam=0 device=-1"});
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find("msg=1029") != std::string::npos; }),
      0);
}

// One way for tolm-sim to end on its own, with the exit code and the last line it must leave.
struct EndCase {
  const char* name;
  const char* options;
  bool deregister;
  DWORD exitCode;
  const char* lastLine;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TolmSimEnd : public TolmSim, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TolmSimEnd, EndsWhenItShould) {
  const EndCase& c = GetParam();
  start(c.options);
  if (c.deregister) {
    EXPECT_EQ(registerDriver(), 0);
    send(MSG_TOLM_DEREGISTER, reinterpret_cast<WPARAM>(driver_.window), 0);
  }
  EXPECT_EQ(sim_.waitForExitPumping(), c.exitCode);
  std::vector<std::string> lines = readLines(output_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.lastLine);
  if (c.deregister)
    expectLinesInOrder(lines,
                       {"deregister wnd=" + windowHex(driver_.window) + " lparam=0 device=905"});
  simWindow_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Options, TolmSimEnd,
    ::testing::Values(EndCase{"ExitOnDeregister", "--exit-on-deregister", true, 0,
                              "exit reason=deregistered code=0"},
                      EndCase{"Timeout", "--timeout 1", false, 3, "exit reason=timeout code=3"},
                      EndCase{"Quiet", "--quiet-ms 300", false, 0, "exit reason=quiet code=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Sending commands -----------------------------------------------------------------------

TEST_F(TolmSim, ClientRunsCommandsAgainstTheDriver) {
  // The quotes keep each text one word, so parseCommands sees four commands with 2, 2, 3 and 1
  // arguments.
  start(
      "send 905 \"IW 5 'Studio' 12\" ns 905 \"NS 905 1234 'TXRX=1' a b c\" range 905 1 10 close "
      "905",
      false);
  // Pumping is needed here: tolm-sim sends to a window of this thread and would wait in vain for
  // an answer otherwise.
  ASSERT_EQ(sim_.waitForExitPumping(), 0u);
  ASSERT_EQ(driver_.requests.size(), 2u);
  EXPECT_EQ(driver_.requests[0].message, MSG_COMMAND_TEXT);
  EXPECT_EQ(driver_.requests[0].text(), "IW 5 'Studio' 12");
  EXPECT_EQ(driver_.requests[1].message, MSG_NS_REQUEST);
  EXPECT_EQ(driver_.requests[1].text(), "NS 905 1234 'TXRX=1' a b c");
  std::vector<std::pair<UINT, LPARAM>> direct = {{MSG_REVERTIVE_RANGE, 1 << 16 | 10},
                                                 {MSG_CLOSE_DRIVER, 0}};
  EXPECT_EQ(driver_.direct, direct);
  expectLinesInOrder(readLines(output_),
                     {"send device=905 \"IW 5 'Studio' 12\" -> reply=1 \"done\"",
                      "ns device=905 \"NS 905 1234 'TXRX=1' a b c\" -> reply=1 \"done\"",
                      "range device=905 first=1 last=10 -> 7", "close device=905 -> 7"});
}

// A last command that the deadline cuts short (a sleep past it) ends with the time-out's
// code, not as done.
TEST_F(TolmSim, ClientTimesOutInItsLastCommand) {
  // pumpFor stops at the deadline, 1000 ms after the start, instead of after 3000 ms. The loop in
  // runClient is then done, and the check behind it gives the 3.
  start("--timeout 1 sleep 3000", false);
  EXPECT_EQ(sim_.waitForExitPumping(), 3u);
  const std::vector<std::string> lines = readLines(output_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit reason=timeout code=3");
}

TEST_F(TolmSim, ClientFailsWithoutDriver) {
  // Device 906 has no window, because SetUp makes one for 905.
  start("send 906 \"IW 1 'x' 1\"", false);
  EXPECT_EQ(sim_.waitForExitPumping(), 1u);
  // The output file holds both streams: first the printed line, then the reason from stderr.
  EXPECT_EQ(readLines(output_),
            (std::vector<std::string>{"error send device=906: no driver window",
                                      "tolm-sim: send device=906: no driver window"}));
}

// --serve has no time limit of its own (--timeout 0): it still runs after the time that
// --timeout 1 allows, and ends when it is closed.
TEST_F(TolmSim, ServeRunsUntilClosed) {
  // --serve alone turns the default of 600 seconds into 0, and the second spells that out. The
  // third has no commands, so it plays Tolm without --serve.
  for (const char* options : {"--serve", "--serve --timeout 0", "--timeout 0"}) {
    SCOPED_TRACE(options);
    start(options);
    // 1500 ms is past the one second of --timeout 1; no value means that the process is still
    // running.
    EXPECT_FALSE(sim_.waitForExitPumping(1500).has_value()) << "it ended on its own";
    PostMessageA(simWindow_, WM_CLOSE, 0, 0);
    EXPECT_EQ(sim_.waitForExitPumping(), 0u);
    simWindow_ = nullptr;
    EXPECT_EQ(readLines(output_).back(), "exit reason=closed code=0");
  }
}

TEST_F(TolmSim, ServeRunsCommandsOnceTheDeviceRegistered) {
  start("--serve send 905 \"IW 1 'x' 1\"");
  // The condition is never true, so this pumps for the full 300 ms and gives a command sent too
  // early the time to arrive.
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(driver_.requests.empty()) << "the command ran before the registration";
  EXPECT_EQ(registerDriver(), 0);
  ASSERT_TRUE(pumpUntil([&] { return !driver_.requests.empty(); }));
  EXPECT_EQ(driver_.requests[0].text(), "IW 1 'x' 1");
}

// --- Record and replay ----------------------------------------------------------------------

// Every line of the record file is "YYYY-MM-DD HH:MM:SS.mmm " and the line printed on stdout,
// in the same order.
void expectRecordOfOutput(const std::string& record, const std::string& output) {
  // The stamp takes 23 characters and the blank one more, hence the 24 below.
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  std::vector<std::string> printed = readLines(output);
  std::vector<std::string> recorded = readLines(record);
  ASSERT_FALSE(printed.empty());
  // Equal counts show that no line is missing from the record and that nothing old is left in it.
  ASSERT_EQ(recorded.size(), printed.size());
  for (size_t i = 0; i < recorded.size(); ++i) {
    // Guards the substr calls below and asks for at least one character behind the stamp.
    ASSERT_GT(recorded[i].size(), 24u) << recorded[i];
    EXPECT_TRUE(std::regex_match(recorded[i].substr(0, 24), stamp)) << recorded[i];
    EXPECT_EQ(recorded[i].substr(24), printed[i]);
  }
}

TEST_F(TolmSim, RecordHoldsEveryPrintedLineTimeStamped) {
  // The old content must go: a leftover line would break the equal counts in expectRecordOfOutput.
  std::string record = scratchFile(".rec", "an old capture, to be replaced\n");
  start("--record \"" + record + "\"");
  EXPECT_EQ(send(MSG_GET_REFERENCE, 0, 0), 1234);
  EXPECT_EQ(registerDriver(), TOLM_REGISTER_OK);
  sendEnvelope(simWindow_, driver_.window, textEnvelope(MSG_REVERTIVE, 12, "IR 905 012 'a\"b'"));
  PostMessageA(simWindow_, WM_CLOSE, 0, 0);
  // The files are compared after the exit, so that both hold the exit line as well.
  ASSERT_EQ(sim_.waitForExitPumping(), 0u);
  simWindow_ = nullptr;
  expectLinesInOrder(readLines(output_),
                     {"get-reference -> 1234", "revertive wparam=12 \"IR 905 012 'a\\\"b'\"",
                      "exit reason=closed code=0"});
  expectRecordOfOutput(record, output_);
}

// A capture mixing every kind of line: sent are a plain command (line 2), a stamped one (3),
// an external control's intercepted command with an escaped quote and backslash (5) and an
// external driver's echo with an escaped byte (8); the rest is skipped. Line 8 comes an hour
// after line 5, which the gap cap shortens.
constexpr const char* kCapture =
    "# a studio session, captured by peer-sim --record\n"
    "IW 905 'plain' 1\n"
    "2024-05-06 10:00:00.000 IW 905 'stamped' 2\n"
    "2024-05-06 10:00:00.010 control-attached wnd=0x10052 device=905\n"
    "2024-05-06 10:00:00.020 control-command \"IW 905 'say \\\"hi\\\" in C:\\\\x' 3\"\n"
    "2024-05-06 10:00:00.030 revertive wparam=3 \"IR 905 003 'x'\"\n"
    "\n"
    "2024-05-06 11:00:00.040 echo \"IW 905 'Caf\\xe9' 4\"\n"
    "  # an indented comment\n"
    "2024-05-06 11:00:00.050 exit reason=closed code=0\n";

const std::vector<std::string> kCaptureCommands = {"IW 905 'plain' 1", "IW 905 'stamped' 2",
                                                   "IW 905 'say \"hi\" in C:\\x' 3",
                                                   "IW 905 'Caf\xe9' 4"};

TEST_F(TolmSim, ReplaySendsTheCapturedCommandsInOrder) {
  std::string capture = scratchFile(".replay", kCapture);
  std::string record = scratchFile(".rec");
  start("--replay \"" + capture + "\" --device 905 --replay-max-gap 50 --record \"" + record + "\"",
        false);
  ASSERT_EQ(sim_.waitForExitPumping(), 0u);
  EXPECT_EQ(commandsReceived(), kCaptureCommands);
  // The numbers count every line of the capture, skipped ones too, and the texts are escaped again
  // for printing.
  EXPECT_EQ(readLines(output_),
            (std::vector<std::string>{"replay line=2 \"IW 905 'plain' 1\" -> 1",
                                      "replay line=3 \"IW 905 'stamped' 2\" -> 1",
                                      "replay line=5 \"IW 905 'say \\\"hi\\\" in C:\\\\x' 3\" -> 1",
                                      "replay line=8 \"IW 905 'Caf\\xe9' 4\" -> 1"}));
  expectRecordOfOutput(record, output_);
}

TEST_F(TolmSim, ServeReplaysOnceTheDeviceRegisteredThenRunsTheCommands) {
  std::string capture = scratchFile(".replay", kCapture);
  // --replay-fast sets the gap limit to 0, so readReplay adds no sleeps and the hour in the
  // capture is not waited for.
  start("--serve --replay-fast --replay \"" + capture + "\" --device 905 close 905");
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(driver_.requests.empty()) << "the replay ran before the registration";
  EXPECT_EQ(registerDriver(), 0);
  // close is the last command, so by the time it arrives the replayed ones must all be there.
  ASSERT_TRUE(pumpUntil([&] { return !driver_.direct.empty(); }));
  EXPECT_EQ(commandsReceived(), kCaptureCommands);
  EXPECT_EQ(driver_.direct, (std::vector<std::pair<UINT, LPARAM>>{{MSG_CLOSE_DRIVER, 0}}));
}

TEST_F(TolmSim, ReplayStopsWhenTheDriverIsMissingOrDoesNotReply) {
  std::string capture = scratchFile(".replay", "IW 905 'x' 1\nIW 905 'y' 2\n");
  {
    // A process of its own, so that sim_ stays free for the second half of the test.
    ChildProcess sim;
    ASSERT_TRUE(sim.start("tolm-sim.exe", "--replay \"" + capture + "\" --device 906", output_));
    EXPECT_EQ(sim.waitForExitPumping(), 1u);
    // One error for two commands, because runClient returns at the first that fails.
    EXPECT_EQ(readLines(output_),
              (std::vector<std::string>{"error replay device=906: no driver window",
                                        "tolm-sim: replay device=906: no driver window"}));
  }
  driver_.answers = false;
  start("--replay \"" + capture + "\" --device 905", false);
  EXPECT_EQ(sim_.waitForExitPumping(), 1u);
  // The second line does not go out, because the missing reply to the first fails the replay.
  EXPECT_EQ(commandsReceived(), std::vector<std::string>{"IW 905 'x' 1"});
  EXPECT_EQ(readLines(output_),
            (std::vector<std::string>{"replay line=1 \"IW 905 'x' 1\" -> no reply",
                                      "tolm-sim: replay device=905: no reply to line 1"}));
}

TEST_F(TolmSim, RefusesABadRecordOrReplayFileBeforeSendingAnything) {
  struct Case {
    const char* name;
    const char* capture;  // null: no replay file
    const char* arguments;
    const char* message;  // part of what tolm-sim says on stderr
    DWORD exitCode = 2;   // a bad command line; 1 for a file that cannot be written
  };
  // Every malformed capture begins with two good commands, which must not go out.
  const Case cases[] = {
      {"record in a missing folder", nullptr,
       "--record no-such-folder\\x.rec send 905 \"IW 905 'x' 1\"", "cannot write the record file",
       1},
      {"stamp without milliseconds",
       "IW 905 'a' 1\nIW 905 'b' 2\n2024-05-06 10:00:00 IW 905 'x' 1\n", "--device 905",
       "line 3: bad time stamp"},
      {"impossible date", "IW 905 'a' 1\nIW 905 'b' 2\n2024-02-30 10:00:00.000 IW 905 'x' 1\n",
       "--device 905", "line 3: bad time stamp"},
      {"unterminated quote", "IW 905 'a' 1\nIW 905 'b' 2\ncontrol-command \"IW 905 'x' 1\n",
       "--device 905", "line 3: bad quoting"},
      {"unknown escape", "IW 905 'a' 1\nIW 905 'b' 2\necho \"IW 905 '\\q' 1\"\n", "--device 905",
       "line 3: bad quoting"},
      {"text after the quote",
       "IW 905 'a' 1\nIW 905 'b' 2\n2024-05-06 10:00:00.000 echo \"IW 905 \"x\" 1\"\n",
       "--device 905", "line 3: bad quoting"},
      {"replay without device", "IW 905 'a' 1\n", "", "--replay needs --device"},
      {"device without replay", nullptr, "--device 905 send 905 \"IW 905 'x' 1\"",
       "--device goes with --replay"},
      {"missing replay file", nullptr, "--replay no-such-file.replay --device 905",
       "cannot read the replay file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string arguments = c.arguments;
    // --replay goes in front, and the arguments of a case complete it with --device; the case that
    // leaves them empty tests for just that.
    if (c.capture != nullptr)
      arguments = "--replay \"" + scratchFile(".replay", c.capture) + "\" " + arguments;
    ChildProcess sim;
    ASSERT_TRUE(sim.start("tolm-sim.exe", arguments, output_));
    EXPECT_EQ(sim.waitForExitPumping(), c.exitCode);
    // parseOptions must accept the whole replay file before run() creates a window or runs a
    // command, so the two good lines stay unsent.
    EXPECT_TRUE(driver_.requests.empty());
    std::vector<std::string> lines = readLines(output_);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
}

TEST_F(TolmSim, RefusesABadCommandLine) {
  // In order: an unknown command, a device that is no number, two arguments where range needs
  // three, a missing value, a negative one and an unknown option.
  for (const char* arguments :
       {"frobnicate 5", "send five x", "range 5 1", "--timeout", "--timeout -1", "--bogus"}) {
    ChildProcess sim;
    ASSERT_TRUE(sim.start("tolm-sim.exe", arguments, output_));
    // No pumping is needed, as the parse fails before anything is sent to a window.
    EXPECT_EQ(sim.waitForExit(), 2u) << arguments;
  }
}

TEST_F(TolmSim, VersionAndHelpExitZero) {
  for (const char* arguments : {"--help", "--version"}) {  // the output of the last
    ChildProcess sim;
    ASSERT_TRUE(sim.start("tolm-sim.exe", arguments, output_));
    EXPECT_EQ(sim.waitForExit(), 0u) << arguments;
  }
  const std::vector<std::string> lines = readLines(output_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("tolm-sim ", 0), 0u) << lines[0];
  // The dot stands for some version number; the test leaves its value open, so a new version does
  // not break it.
  EXPECT_NE(lines[0].find('.'), std::string::npos) << lines[0];
}

}  // namespace
