// DriverState: the one process-wide record of the driver, and the shared types and
// constants that every part of the logic uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace pellix {

constexpr int SLOT_COUNT = 4096;
constexpr int SLOT_RECORD_BYTES = 256;
constexpr int SLOT_READ_BYTES = 257;  // a read yields up to 256 characters and a NUL
constexpr int COMMAND_FIELD_BYTES = 260;
constexpr int COMMAND_FIELD_COUNT = 10;
constexpr int PRINT_LINES = 67;
constexpr int PRINT_LINE_BYTES = 67;
// The token that proves a reply envelope: 16 random bytes at offsets 496-511 of a text
// request's 513-byte block (messaging/transport.h).
constexpr std::size_t REPLY_TOKEN_BYTES = 16;

// Slots are numbered 1 to SLOT_COUNT.
constexpr bool isSlot(std::int64_t slot) { return slot >= 1 && slot <= SLOT_COUNT; }

// How a link carries its messages. The byte is tested as bits: the library's first, then the
// copy-data envelope's; with neither, a direct send.
enum Transport : std::uint8_t {
  TRANSPORT_DIRECT = 0,
  TRANSPORT_COPYDATA = 2,
  TRANSPORT_LIBRARY = 4,
};

// Tx/Rx modes. 3 is shown like 2; any other value is shown as an error.
constexpr int MODE_NONE = 0;
constexpr int MODE_RX_ONLY = 1;
constexpr int MODE_TXRX = 2;
constexpr int MODE_QUERY = 5;

constexpr int DRIVER_MODE_INTERNAL = 1;
constexpr int DRIVER_MODE_EXTERNAL = 2;

// A link to another process's window. Attached while `window` is not null.
struct PeerLink {
  WindowHandle window = 0;
  Transport transport = TRANSPORT_DIRECT;
};

// A message that the driver is passing on to another window (a relay), further up its
// own stack. See passOnOnce in messaging/pass_on.h.
struct PassOn {
  std::uint32_t message = 0;
  WindowHandle target = 0;
};
constexpr int PASS_ON_DEPTH = 16;

// How the message being handled reached the main window's message table.
enum class MessageOrigin {
  Platform,   // the platform's window procedure: from another thread or process
  OwnText,    // the driver's own thread, lParam the address of a text of its own
  OwnNumber,  // the driver's own thread, lParam a number
};

// The reply awaited by one envelope send: filled when a reply envelope arrives from the
// send's target while the send is under way (messaging/transport.cpp says which send a
// reply answers when several to that target are). The sends under way form a chain,
// innermost first, through `outer`.
struct PendingReply {
  WindowHandle target = 0;
  const char* request = nullptr;  // the request's block, `requestSize` bytes
  std::uint32_t requestSize = 0;
  PendingReply* outer = nullptr;
  bool received = false;
  std::int32_t result = 0;
  std::array<char, 513> text{};
  // The token in the request's tail (none: the send asked for no proof, or had no room).
  std::optional<std::array<char, REPLY_TOKEN_BYTES>> token;
  // How well the reply taken so far answers the send: 2 it carried the token back, 1 it
  // carried the request's text back, 0 neither. A later reply replaces it only when it
  // answers at least as well.
  int rank = 0;
  // Only a reply that carries the token back counts: the target proved its replies before.
  bool proofRequired = false;
};

// One field of a parsed command: its text (at most 259 characters) and atoi of it.
struct CommandField {
  std::array<char, COMMAND_FIELD_BYTES> text{};
  std::int32_t value = 0;
};

struct DriverState {
  // Process frame.
  std::int32_t deviceNumber = 0;
  WindowHandle mainWindow = 0;
  std::uintptr_t moduleInstance = 0;
  bool closing = false;
  int exitCode = 0;  // the process's, set by a start that failed for good
  int traceEnabled = 0;

  // Configuration (DEV_NNN.INI).
  std::string secondaryPath;  // at most 255 characters; "NONE" means no secondary file
  std::int32_t defaultDriverMode = 0;
  std::int32_t startupMode = 0;
  std::int32_t goRxOnlyOnExternalFail = 0;
  bool locksEnabled = false;
  // Whether CC_ROOT was set, decided at the first INI path built in the process.
  bool configLayoutDecided = false;
  bool configLayoutUnderRoot = false;

  // Slot storage.
  FileHandle primaryFile = FILE_ERROR;
  FileHandle secondaryFile = FILE_ERROR;
  std::array<std::int32_t, SLOT_COUNT> lockTable{};
  // Set once loadLockTable has filled the table; until then a save would overwrite
  // the stored locks with the empty start table, so it is skipped.
  bool lockTableLoaded = false;
  // How this start found the lock file: there already (the device has run before), or made
  // by this start's load.
  bool lockFileFound = false;
  bool lockFileMade = false;
  // Failed writes of each file (StoredFile in store/write_failures.h): whether its last write
  // failed, and the failures of the burst under way.
  struct WriteBurst {
    bool failing = false;
    int failures = 0;
  };
  std::array<WriteBurst, 3> writeBursts{};

  // Commands.
  std::array<CommandField, COMMAND_FIELD_COUNT> commandFields{};  // entry k at index k - 1
  std::int32_t rxCount = 0;
  std::int32_t txCount = 0;

  // Printer lines.
  std::array<std::array<char, PRINT_LINE_BYTES>, PRINT_LINES> printBuffer{};
  std::int32_t printLineCount = 0;
  std::uintptr_t printerDevice = 0;
  std::int32_t printLineHeight = 0;
  // Set while a page is being printed; a page that becomes due meanwhile waits for it.
  bool printing = false;
  bool pageDue = false;

  // Tolm link.
  WindowHandle tolmWindow = 0;
  std::int32_t tolmReference = 0;
  Transport tolmTransport = TRANSPORT_DIRECT;
  std::int32_t mode = MODE_NONE;

  // Peers.
  PeerLink externalDriver;
  PeerLink externalControl;

  // Operator panel.
  WindowHandle panelWindow = 0;
  std::int32_t panelSlot = 0;
  bool keyboardEnabled = false;

  // Set while MSG_LIBRARY_DELIVERY runs the library's receive entry: the first message
  // that then reaches mainWindowProc is the delivery, and takes this origin.
  std::optional<MessageOrigin> libraryDelivery;

  // Relays under way, innermost last.
  std::array<PassOn, PASS_ON_DEPTH> passOns{};
  int passOnCount = 0;

  // Last reply envelope received (process-wide), and the innermost envelope send that
  // awaits one (null when none does); the others follow it through PendingReply::outer.
  std::int32_t lastReplyResult = 0;
  std::array<char, 513> lastReplyText{};
  PendingReply* pendingReply = nullptr;
  // The last window that sent a reply carrying its request's token back: it returns the
  // whole block, so a reply from it without the token is not its own.
  WindowHandle provenReplier = 0;

  // Messages the main window is handling one inside the other, and those refused past
  // the nesting bound since the burst began (messaging/nesting.h).
  int nestingDepth = 0;
  int nestingRefused = 0;
  // A close request refused past the bound, to be made once the nesting has unwound.
  bool closeDeferred = false;
};

// The one instance. Tests reset it with `state() = DriverState{}`.
DriverState& state();

}  // namespace pellix
