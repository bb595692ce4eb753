// System tests of the driver against hostile messages from another process: every number of
// its message table and random ones with absurd parameters, envelopes of every awkward size,
// number blocks that are not hex, texts without NUL, over-long commands, fields and NS
// requests, peer slot words outside the slots, strangers attaching. Throughout, the driver
// answers every message, Tolm gets exact revertives, and no slot changes that was not
// legitimately written (both data files are compared slot by slot and keep their size).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

constexpr int CANARY_SLOT = 4000;
constexpr LRESULT REFERENCE = 4;  // the fake Tolm's answer to 2119
constexpr std::chrono::milliseconds RANGE_LIMIT{120000};

std::string slotName(int slot) {
  char text[16];
  std::snprintf(text, sizeof text, "orig-%04d", slot);
  return text;
}

std::string revertive(int slot, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "IR 007 %03d '", slot);
  return head + text.substr(0, 255) + "'";
}

// The driver of device 7 with every slot of its primary file holding a text of its own
// ("orig-0001"...) and an empty secondary file, so that a change anywhere shows.
class ReliabilityHostile : public DriverTest {
 protected:
  void SetUp() override {
    mirror = joinPath(root.path(), "mirror");
    createFolder(mirror);
    prepareIni({{"Device", "SecondaryDATFilePath", mirror}});
    std::vector<std::string> texts;
    for (int slot = 1; slot <= SLOTS; ++slot) texts.push_back(slotName(slot));
    writeFileBytes(root.datPath(DEVICE), slotImage(texts));
    primary = texts;
    secondary.assign(SLOTS, "");
    startDriver();
    ASSERT_TRUE(waitForStartupDone());
    window = waitForDriverWindow(driver->processId());
    ASSERT_TRUE(window);
  }

  // A slot that the test wrote legitimately: both files must hold it (cut at 255).
  void written(int slot, const std::string& text) {
    primary[slot - 1] = secondary[slot - 1] = text.substr(0, 255);
  }

  std::vector<TolmMessage> revertives() const { return envelopesOf(*tolm, MSG_REVERTIVE); }

  // The driver still serves: a new text written to the canary slot in an envelope is
  // answered with 1 and its exact revertive is the last one Tolm got.
  void expectServing(const std::string& after) {
    const std::string text = "canary-" + std::to_string(++canaries);
    const auto reply = envelopes.sendText(window, MSG_COMMAND_TEXT, 0,
                                          "IW 7 '" + text + "' " + std::to_string(CANARY_SLOT));
    ASSERT_TRUE(reply) << "no reply to a write after " << after;
    EXPECT_EQ(reply->result, 1u) << after;
    const auto all = revertives();
    ASSERT_FALSE(all.empty()) << after;
    EXPECT_EQ(all.back().text, revertive(CANARY_SLOT, text)) << "after " << after;
    EXPECT_EQ(all.back().envelopeWParam, 0u) << after;
    written(CANARY_SLOT, text);
  }

  // Undoes what another process may legitimately do with plain messages: a Tolm window of
  // its own, a mode, an attached peer.
  void restoreLinks() {
    sendBounded(window, MSG_TOLM_HERE, reinterpret_cast<WPARAM>(tolm->window()), 0);
    sendBounded(window, MSG_PEER_DETACH, 0, DEVICE);
    sendBounded(window, MSG_CONTROL_DETACH, 0, DEVICE);
    sendBounded(window, MSG_SET_MODE, MODE_TXRX, 0);
  }

  static void expectSlots(const std::string& path, const std::vector<std::string>& expected) {
    const auto image = readFileBytes(path);
    ASSERT_TRUE(image) << path;
    EXPECT_EQ(image->size(), SLOT_FILE_BYTES) << path;
    const auto texts = slotTexts(*image);
    std::string differences;
    int count = 0;
    for (int slot = 1; slot <= SLOTS; ++slot) {
      if (texts[slot - 1] == expected[slot - 1]) continue;
      if (++count <= 5)
        differences += "\n  slot " + std::to_string(slot) + ": \"" + texts[slot - 1].substr(0, 40) +
                       "\", expected \"" + expected[slot - 1].substr(0, 40) + "\"";
    }
    EXPECT_EQ(count, 0) << path << " differs in " << count << " slots:" << differences;
  }

  void expectFilesIntact() {
    expectSlots(root.datPath(DEVICE), primary);
    expectSlots(joinPath(mirror, "DEV_007.DAT"), secondary);
    EXPECT_EQ(contentSummary(root.lckPath(DEVICE)), "4096 zero bytes");
  }

  std::string mirror;
  std::vector<std::string> primary, secondary;
  RawEnvelopes envelopes;
  HWND window = nullptr;
  int canaries = 0;
};

// Every number of the driver's table but the closing ones (16, 2175) and WM_CREATE (1): Wine
// packs the CREATESTRUCT of a cross-process WM_CREATE in the sender, so only the system can
// send it. WM_COPYDATA (74) goes as real envelopes in the tests below for the same reason.
const std::vector<UINT> TABLE = {2,    273,  2032, 2074, 2119, 2120, 2121, 2123,  2179,  2180,
                                 2181, 2189, 2190, 2723, 2724, 2725, 2726, 2727,  2731,  2732,
                                 2733, 2777, 2778, 49154, 49164, 49165, 49238};

TEST_F(ReliabilityHostile, PlainMessagesAreAnsweredAndChangeNoSlot) {
  std::vector<UINT> numbers = TABLE;
  std::mt19937 random(20240611);
  while (numbers.size() < TABLE.size() + 40) {
    const UINT number = std::uniform_int_distribution<UINT>(WM_USER, 0xFFFF)(random);
    if (number != MSG_CLOSE_DRIVER &&
        std::find(numbers.begin(), numbers.end(), number) == numbers.end())
      numbers.push_back(number);
  }
  // What a plain message answers whatever its parameters; a text message's pointer is never used.
  const std::map<UINT, LRESULT> usual = {
      {MSG_COMMAND_TEXT, 1},     {MSG_NS_REQUEST, 0}, {MSG_NS_REQUEST_RELAY, 0},
      {MSG_NS_REPLY, 0},         {MSG_SLOT_WRITE, 0}, {MSG_SLOT_READ, 0},
      {MSG_SLOT_WRITE_SILENT, 0}, {MSG_EXECUTE_COMMAND, 0}, {MSG_SLOT_READ_IN_RANGE, 0},
      {MSG_LIBRARY_DELIVERY, 0}, {MSG_GET_REFERENCE, REFERENCE}};
  const std::vector<WPARAM> wParams = {0, 0xFFFFFFFF, 0x8000, 0x7FFF};
  const std::vector<LPARAM> lParams = {0, 1, -1, 0x7FFF0000};

  const std::size_t rangeRevertivesBefore = revertives().size();
  for (UINT number : numbers) {
    for (WPARAM wParam : wParams) {
      for (LPARAM lParam : lParams) {
        // WM_COMMAND's 901 and 991 (exit, About box) are not among these wParams.
        // 2723 (0, -1) asks for all 4096 revertives: a longer, still bounded, wait.
        const auto answer = sendBounded(window, number, wParam, lParam,
                                        number == MSG_REVERTIVE_RANGE ? RANGE_LIMIT : WAIT_LIMIT);
        ASSERT_TRUE(answer) << "no answer to " << number << " wParam 0x" << std::hex << wParam
                            << " lParam 0x" << lParam;
        if (usual.count(number)) {
          EXPECT_EQ(*answer, usual.at(number)) << number << " wParam 0x" << std::hex << wParam
                                               << " lParam 0x" << lParam;
        }
      }
    }
    restoreLinks();
    expectServing("message " + std::to_string(number));
    if (HasFatalFailure()) return;
  }
  // 2723 with wParam 0 and lParam -1 asked for slots 0..0xFFFF: clamped to 1..4096, and each
  // of those revertives carries the slot's unchanged text.
  std::map<std::string, int> seen;
  const auto all = revertives();
  for (std::size_t i = rangeRevertivesBefore; i < all.size(); ++i) ++seen[all[i].text];
  for (int slot = 1; slot <= SLOTS; ++slot) {
    if (slot == CANARY_SLOT) continue;
    EXPECT_GE(seen[revertive(slot, slotName(slot))], 1) << "no revertive of slot " << slot;
  }
  for (const auto& [text, count] : seen)
    EXPECT_TRUE(text.rfind("IR 007 ", 0) == 0) << "a stray revertive \"" << text << "\"";
  expectFilesIntact();
}

// A plain message's lParam is never an address in the driver, even when it names real memory
// there: planted texts that would write slot 77, set Rx only or reach Tolm stay unused, and a
// planted read buffer is not written.
TEST_F(ReliabilityHostile, PlainMessagePointersIntoTheDriverAreNeverUsed) {
  RemoteMemory command(driver->processHandle(), "IW 7 'planted' 77");
  RemoteMemory text(driver->processHandle(), "planted");
  RemoteMemory ns(driver->processHandle(), "NS 7 4 TXRX=1 planted");
  RemoteMemory buffer(driver->processHandle(), "untouched");
  ASSERT_TRUE(command.ok() && text.ok() && ns.ok() && buffer.ok());
  const struct {
    UINT message;
    WPARAM wParam;
    const RemoteMemory& memory;
  } cases[] = {{MSG_COMMAND_TEXT, 0, command},      {MSG_EXECUTE_COMMAND, 0, command},
               {MSG_SLOT_WRITE, 77, text},           {MSG_SLOT_WRITE_SILENT, 77, text},
               {MSG_NS_REQUEST, 0, ns},              {MSG_NS_REQUEST_RELAY, 0, ns},
               {MSG_NS_REPLY, 0, text},              {MSG_SLOT_READ, 1, buffer},
               {MSG_SLOT_READ_IN_RANGE, 1, buffer}};
  for (const auto& c : cases) {
    const auto answer =
        sendBounded(window, c.message, c.wParam, static_cast<LPARAM>(c.memory.address()));
    EXPECT_TRUE(answer) << c.message;
  }
  EXPECT_EQ(buffer.read(10), std::string("untouched\0", 10));
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);
  EXPECT_TRUE(envelopesOf(*tolm, MSG_NS_REPLY).empty());
  EXPECT_TRUE(revertives().empty()) << describe(revertives());
  expectServing("planted pointers");
  expectFilesIntact();
}

// A command envelope of every awkward size. Its bytes are a write of slot `slot` followed by
// 'Z's and no NUL; the driver reads at most 513 bytes, ends the text at 512 and the command at
// 511 characters. A block of 16 bytes is a number, and not a hex one: nothing is written.
TEST_F(ReliabilityHostile, CommandEnvelopesOfEverySizeAreCutNeverOverrun) {
  const struct {
    std::size_t bytes;
    int slot;
    bool writes;
  } cases[] = {{0, 3100, false},    {1, 3101, false},    {15, 315, true},   {16, 316, false},
               {17, 317, true},     {512, 3512, true},   {513, 3513, true}, {514, 3514, true},
               {100000, 3100, true}};
  for (const auto& c : cases) {
    const std::string text = std::string("t").append(std::to_string(c.bytes));
    std::string bytes = "IW 7 '" + text + "' " + std::to_string(c.slot) + " ";
    bytes.resize(c.bytes, 'Z');
    std::optional<RawReply> reply;
    ASSERT_TRUE(envelopes.send(window, MSG_COMMAND_TEXT, 0, bytes, reply)) << c.bytes << " bytes";
    ASSERT_TRUE(reply) << "no reply envelope to " << c.bytes << " bytes";
    EXPECT_EQ(reply->result, 1u) << c.bytes << " bytes";
    if (c.writes) {
      written(c.slot, text);
      ASSERT_FALSE(revertives().empty());
      EXPECT_EQ(revertives().back().text, revertive(c.slot, text)) << c.bytes << " bytes";
    }
  }
  // WM_COPYDATA inside an envelope would be the sender's bytes taken for a COPYDATASTRUCT, and a
  // library delivery inside one names no mapping: both are refused.
  const std::size_t before = revertives().size();
  auto reply = envelopes.sendText(window, MSG_WM_COPYDATA, 0, std::string(512, '\x7F'));
  ASSERT_TRUE(reply);
  reply = envelopes.sendText(window, MSG_LIBRARY_DELIVERY, 0xFFFF, "IW 7 'library' 3200");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0u);
  EXPECT_EQ(revertives().size(), before);
  expectServing("envelopes of every size");
  expectFilesIntact();
}

// A number envelope's block is up to eight hex digits from its start; one that does not start
// with a hex digit delivers 0. 2181 answers 1 only for device 7; 2723 sends the revertives of
// slots wParam..number, clamped to the slots that exist.
TEST_F(ReliabilityHostile, NumberBlocksThatAreNotHexDeliverZero) {
  const struct {
    UINT message;
    unsigned wParam;
    std::string block;
    unsigned result;
    std::vector<int> revertiveSlots;
  } cases[] = {
      {MSG_ASK_INTERNAL, 0, "00000007", 1, {}},
      {MSG_ASK_INTERNAL, 0, "7zzzzzzz", 1, {}},
      {MSG_ASK_INTERNAL, 0, "g0000007", 0, {}},
      {MSG_ASK_INTERNAL, 0, " 0000007", 0, {}},
      {MSG_ASK_INTERNAL, 0, "-7", 0, {}},
      {MSG_ASK_INTERNAL, 0, "0000000000000007", 0, {}},  // 16 digits, no NUL: 8 are read
      {MSG_ASK_INTERNAL, 0, std::string(16, '\xFF'), 0, {}},
      {MSG_REVERTIVE_RANGE, 1, "zz", MODE_TXRX, {}},
      {MSG_REVERTIVE_RANGE, 1, "00000002", MODE_TXRX, {1, 2}},
      {MSG_REVERTIVE_RANGE, 4094, "0000ffff", MODE_TXRX, {4094, 4095, 4096}},
      {MSG_REVERTIVE_RANGE, 0, "00000001", MODE_TXRX, {1}},
      {MSG_REVERTIVE_RANGE, 0x7FFF, "ffffffff", MODE_TXRX, {}},
      {MSG_COMMAND_TEXT, 0, "IW 7 'x' 3000", 1, {}},
  };
  for (const auto& c : cases) {
    const std::size_t before = revertives().size();
    const auto reply = envelopes.sendNumber(window, c.message, c.wParam, c.block);
    ASSERT_TRUE(reply) << c.message << " \"" << c.block << "\"";
    EXPECT_EQ(reply->result, c.result) << c.message << " \"" << c.block << "\"";
    std::vector<std::string> got, expected;
    const auto all = revertives();
    for (std::size_t i = before; i < all.size(); ++i) got.push_back(all[i].text);
    for (int slot : c.revertiveSlots) expected.push_back(revertive(slot, primary[slot - 1]));
    EXPECT_EQ(got, expected) << c.message << " \"" << c.block << "\"";
  }
  expectServing("number blocks");
  expectFilesIntact();
}

// Over-long commands and fields, in envelopes and through the interface library (whose text
// area holds 1023 characters): a command is cut at 511 characters, a field at 259, a stored
// text at 255, an NS reply at 383.
TEST_F(ReliabilityHostile, LongCommandsFieldsAndNsRequestsAreCut) {
  const auto command = [](char fill, int length, int slot) {
    return "IW 7 '" + std::string(length, fill) + "' " + std::to_string(slot);
  };
  const struct {
    const char* name;
    std::string text;
    bool library;
    int slot;  // the slot written, with fill * 255
    char fill;
  } writes[] = {
      {"511 characters", command('a', 499, 4001), false, 4001, 'a'},
      // The 512th character is the last digit of "4002": the cut command writes slot 400.
      {"512 characters", command('b', 500, 4002), false, 400, 'b'},
      {"5000 characters", command('c', 300, 4003) + " " + std::string(4687, 'x'), false, 4003, 'c'},
      {"5000 characters by library", command('d', 300, 4004) + " " + std::string(4687, 'x'), true,
       4004, 'd'},
      {"field of 259", command('e', 259, 4005), false, 4005, 'e'},
      {"field of 300 by library", command('f', 300, 4006), true, 4006, 'f'},
  };
  for (const auto& w : writes) {
    if (w.library) {
      std::string text = w.text;
      ASSERT_TRUE(librarySend(window, MSG_COMMAND_TEXT, 0, reinterpret_cast<LPARAM>(text.data()), 1,
                              static_cast<int>(text.size()) + 1))
          << "no RARAZAD32.dll";
    } else {
      std::string bytes = w.text + '\0';
      std::optional<RawReply> reply;
      ASSERT_TRUE(envelopes.send(window, MSG_COMMAND_TEXT, 0, bytes, reply)) << w.name;
      ASSERT_TRUE(reply) << w.name;
    }
    written(w.slot, std::string(255, w.fill));
    ASSERT_FALSE(revertives().empty()) << w.name;
    EXPECT_EQ(revertives().back().text, revertive(w.slot, std::string(255, w.fill))) << w.name;
  }

  const std::string head = "NS 007 004 'TXRX=2' ";
  const struct {
    const char* name;
    std::string request;
    bool library;
    std::string reply;
  } requests[] = {
      {"fields of 1000", "NS 7 4 TXRX=2 " + std::string(1000, 'h') + " " + std::string(1000, 'i'),
       false, head + std::string(259, 'h') + "  "},
      {"fields of 1000 by library",
       "NS 7 4 TXRX=2 " + std::string(1000, 'h') + " " + std::string(1000, 'i'), true,
       head + std::string(259, 'h') + " " + std::string(8, 'i') + " "},
      {"fields of 300 and 259", "NS 7 4 TXRX=2 " + std::string(300, 'j') + " " + std::string(259, 'k'),
       false, (head + std::string(259, 'j') + " " + std::string(197, 'k') + " ").substr(0, 383)},
  };
  for (const auto& r : requests) {
    const std::size_t before = envelopesOf(*tolm, MSG_NS_REPLY).size();
    if (r.library) {
      std::string text = r.request;
      ASSERT_TRUE(librarySend(window, MSG_NS_REQUEST, 0, reinterpret_cast<LPARAM>(text.data()), 1,
                              static_cast<int>(text.size()) + 1));
    } else {
      std::string bytes = r.request + '\0';
      std::optional<RawReply> reply;
      ASSERT_TRUE(envelopes.send(window, MSG_NS_REQUEST, 0, bytes, reply)) << r.name;
      ASSERT_TRUE(reply) << r.name;
      EXPECT_EQ(reply->result, 1u) << r.name;
    }
    const auto replies = envelopesOf(*tolm, MSG_NS_REPLY);
    ASSERT_EQ(replies.size(), before + 1) << r.name;
    EXPECT_EQ(replies.back().text, r.reply) << r.name;
  }
  expectServing("long texts");
  expectFilesIntact();
}

// Peer slot access in envelopes: a slot word is the slot in bits 0-14 and a marker in bit 15;
// a slot outside 1..4096 is refused, for writes and reads alike.
TEST_F(ReliabilityHostile, PeerSlotWordsOutsideTheSlotsAreRefused) {
  const struct {
    UINT message;
    unsigned word;
    int slot;            // written, or 0
    bool revertive;      // with a revertive, tagged with the marker
  } writes[] = {
      {MSG_SLOT_WRITE, 0, 0, false},          {MSG_SLOT_WRITE, 0x8000, 0, false},
      {MSG_SLOT_WRITE, 0x7FFF, 0, false},     {MSG_SLOT_WRITE, 4097, 0, false},
      {MSG_SLOT_WRITE, 4096, 4096, true},     {MSG_SLOT_WRITE, 0x8000 | 4095, 4095, true},
      {MSG_SLOT_WRITE_SILENT, 0x7FFF, 0, false}, {MSG_SLOT_WRITE_SILENT, 4094, 4094, false},
  };
  for (const auto& w : writes) {
    const std::string text = "peer-" + std::to_string(w.message) + "-" + std::to_string(w.word);
    const std::size_t before = revertives().size();
    ASSERT_TRUE(envelopes.sendText(window, w.message, w.word, text)) << w.message << " " << w.word;
    if (w.slot) written(w.slot, text);
    const auto all = revertives();
    ASSERT_EQ(all.size(), before + (w.revertive ? 1 : 0)) << w.message << " " << w.word;
    if (w.revertive) {
      EXPECT_EQ(all.back().text, revertive(w.slot, text));
      EXPECT_EQ(all.back().envelopeWParam, w.word & 0x8000u);
    }
  }
  for (UINT message : {MSG_SLOT_READ, MSG_SLOT_READ_IN_RANGE}) {
    for (unsigned word : {0u, 0x8000u, 0x7FFFu, 4097u, 4096u, 1u}) {
      const auto reply = envelopes.sendText(window, message, word, "keep");
      ASSERT_TRUE(reply) << message << " " << word;
      const bool inRange = word >= 1 && word <= 4096;
      EXPECT_EQ(reply->text(), inRange ? primary[word - 1] : "keep") << message << " " << word;
    }
  }
  expectServing("peer slot words");
  expectFilesIntact();
}

// Any process may attach a window as the external driver or control for device 7, also one
// that is none; while attached, writes and commands go to it instead. Detached again, the
// driver serves as before.
TEST_F(ReliabilityHostile, StrangersAttachedAsPeersAreDetachedAgain) {
  const HWND ours = envelopes.window();
  const HWND bogus = reinterpret_cast<HWND>(0x7FFF0000);
  const struct {
    const char* name;
    UINT attach;
    HWND peer;
    UINT detach;
  } cases[] = {{"external driver", MSG_PEER_ATTACH, ours, MSG_PEER_DETACH},
               {"external driver by library", MSG_PEER_ATTACH_LIBRARY, ours, MSG_PEER_DETACH},
               {"external control", MSG_CONTROL_ATTACH, ours, MSG_CONTROL_DETACH},
               {"no window", MSG_PEER_ATTACH, bogus, MSG_PEER_DETACH}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sendBounded(window, c.attach, reinterpret_cast<WPARAM>(c.peer), DEVICE)) << c.name;
    const std::size_t before = revertives().size();
    ASSERT_TRUE(envelopes.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'while-attached' 50"))
        << c.name;
    EXPECT_EQ(revertives().size(), before) << c.name << ": the write was not passed on";
    ASSERT_TRUE(sendBounded(window, c.detach, 0, DEVICE)) << c.name;
    sendBounded(window, MSG_SET_MODE, MODE_TXRX, 0);  // a refused forward may have set Rx only
    expectServing(std::string("detaching the ") + c.name);
    if (HasFatalFailure()) return;
  }
  expectFilesIntact();
}

// The closing message comes last: after the hostile messages the driver still deregisters once,
// saves and closes its files and ends with code 0.
TEST_F(ReliabilityHostile, ClosesCleanlyAfterwards) {
  for (UINT number : TABLE)
    for (LPARAM lParam : {LPARAM{0}, LPARAM{-1}})
      ASSERT_TRUE(sendBounded(window, number, 0xFFFFFFFF, lParam)) << number;
  restoreLinks();
  expectServing("the hostile messages");
  sendBounded(window, MSG_CLOSE_DRIVER, 0xFFFFFFFF, -1);
  EXPECT_EQ(waitForExitCode(), 0u);
  EXPECT_EQ(tolm->messages(MSG_TOLM_DEREGISTER).size(), 1u);
  expectFilesIntact();
}

// A number envelope (cbData 16) and a number delivery of the interface library (textFlag 0)
// carry a number, never an address: a number that names real memory of the driver must not make
// 2189 run a command planted there, 2726 or 2731 store a planted text, or 2727 write a slot's
// text into it.
TEST_F(ReliabilityHostile, NumberDeliveriesAreNeverAddresses) {
  RemoteMemory command(driver->processHandle(), "IW 7 'planted' 78");
  RemoteMemory text(driver->processHandle(), "planted");
  RemoteMemory buffer(driver->processHandle(), "untouched");
  ASSERT_TRUE(command.ok() && text.ok() && buffer.ok());
  EXPECT_TRUE(envelopes.sendNumber(window, MSG_COMMAND_TEXT, 0, command.hexAddress()));
  EXPECT_TRUE(envelopes.sendNumber(window, MSG_SLOT_WRITE, 79, text.hexAddress()));
  EXPECT_TRUE(envelopes.sendNumber(window, MSG_SLOT_READ, 1, buffer.hexAddress()));
  librarySend(window, MSG_SLOT_WRITE_SILENT, 80, static_cast<LPARAM>(text.address()), 0, 0);
  EXPECT_EQ(buffer.read(10), std::string("untouched\0", 10));
  expectServing("number deliveries");
  expectFilesIntact();
}

}  // namespace
}  // namespace pellix::systest
