// peer-sim's command line: the role it plays, the transport, its answers and its limits.
#pragma once

#include <string>

namespace pellix::tools {

enum class Role { Driver, Control };
enum class Transport { CopyData, Library };

struct Options {
  int device = -1;
  Role role = Role::Driver;
  Transport transport = Transport::CopyData;  // the external driver's; a control always copy-data
  int writeAnswer = 1;                        // to MSG_PEER_WRITE (2728)
  int txrxAnswer = 1;                         // to MSG_GO_TXRX (2180)
  int askExternalAnswer = 1;                  // to MSG_ASK_EXTERNAL (2179)
  int askInternalAnswer = 0;                  // to MSG_ASK_INTERNAL (2181)
  bool writeBack = false;         // a taken write goes back to the driver as MSG_SLOT_WRITE (2726)
  bool nsReply = false;           // answer every relayed NS request (2121) with nsReplyText
  std::string nsReplyText;        // sent to the driver as MSG_NS_REPLY (2123)
  bool nsReplyInside = false;     // send it inside the handling of the 2121, not afterwards
  bool execute = false;           // control: hand each intercepted command back as 2777
  // --write-back and --execute sent from inside the handling that asked for them (over
  // copy-data), not queued until it has returned; --send-after queues them
  bool sendInside = true;
  int writeInside = 0;            // slot writes sent from inside received revertives (2722)
  unsigned detachAfterMs = 0;     // 0: stay attached
  unsigned writeDelayMs = 0;      // a slow external driver: the wait before answering a write
  unsigned timeoutSeconds = 600;  // always bounded
  unsigned waitDriverSeconds = 10;  // how long to look for the driver's window
  bool showVersion = false;         // --version
  std::string recordPath;           // every printed line also goes here, time-stamped
};

extern const char* const USAGE;

// False with `error` set on a bad command line; false with `error` empty for --help.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace pellix::tools
