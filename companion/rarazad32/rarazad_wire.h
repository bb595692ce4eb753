/* How RARAZAD32.dll packs one delivery: a named, page-file-backed file mapping that the
 * sender creates, and a MSG_LIBRARY_DELIVERY (2074) message that tells the target its name.
 *
 * Mapping name: "RARAZAD32-<key>-<sequence>", both decimal. For every send the sender draws
 * both from the system's random source (RtlGenRandom): the key 32 bits, the sequence 30, so
 * that no other program can tell a delivery's name before it exists, nor take it first.
 * Message 2074: wParam = the key, lParam = the sequence, with LIBRARY_DELIVERY_TEXT
 * (0x40000000) set when the delivery is a text. These 62 bits are all the room that the
 * message has: a 32-bit sender's wParam and lParam carry 32 bits each. The receiver rebuilds
 * the name from these two, so a 2074 whose numbers name no mapping is simply refused, and so
 * is one whose text bit disagrees with the mapping's textFlag: the receiving window takes
 * the handed-on lParam as an address of its own only when the 2074 said "text".
 *
 * Mapping content (RARAZAD_MAPPING_BYTES = 1088 bytes, little-endian, the same for 32- and
 * 64-bit processes):
 *
 *   offset size  field        written by  meaning
 *        0    4  magic        sender      0x32335A52 ("RZ32")
 *        4    4  headerBytes  sender      64
 *        8    4  textBytes    sender      1024: size of the text area at offset 64
 *       12    4  message      sender      message number to hand to the target's window
 *       16    4  wParam       sender      its wParam (zero-extended when handed on)
 *       20    4  textFlag     sender      1: lParam is the text in the text area; else number
 *       24    8  number       sender      lParam when textFlag != 1 (sign-extended)
 *       32    4  textLength   both        characters in the text area, without the NUL;
 *                                         the receiver writes the answer's length back
 *       36    4  state        both        0 = waiting, 2 = taken by the receiver, 1 = handled
 *       40    8  result       receiver    the handling's result
 *       48    8  target       sender      the window the delivery is for (HWND, sign-extended)
 *       56    4  mappingBytes sender      the size the sender gave the mapping: 1088
 *       60    4  reserved     sender      0
 *       64 1024  text         both        the text, NUL, zero fill; afterwards the answer
 *
 * Example: rarazadSend(0x000200A4, 2727, 12, (LPARAM)"", 2, 257), whose draw gave the key
 * 2749160437 and the sequence 3141592: mapping "RARAZAD32-2749160437-3141592" holds
 *   52 5A 33 32  40 00 00 00  00 04 00 00  A7 0A 00 00    magic 64 1024 2727
 *   0C 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00    wParam 12, textFlag 1, number 0
 *   00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00    textLength 0, state 0, result 0
 *   A4 00 02 00  00 00 00 00  40 04 00 00  00 00 00 00    target 0x000200A4, 1088 bytes
 *   00 ...                                                 text: empty
 * and the target gets SendMessage(2074, 2749160437, 0x402FEFD8). Its receive entry hands 2727 with
 * wParam 12 and a local buffer on; if the handling writes "Studio" and returns 1, the mapping
 * then holds textLength 6, state 1, result 1, text "Studio", and the send entry copies
 * "Studio" into the caller's 257-byte buffer (it offered it for an answer: textFlag 2) and
 * returns 1.
 *
 * The receiver treats every field as hostile. It maps a delivery only when the system says
 * that the mapping holds at least RARAZAD_MAPPING_BYTES (Windows keeps the size its creator
 * gave it; Wine rounds it up to whole pages, which are then really there) and those bytes
 * are committed, writable memory (a mapping made with pages only reserved faults at any
 * access), and hands it on only when the header states exactly that size: a smaller mapping
 * fails either way, and no byte outside the mapping is read. It copies the header before
 * checking it, bounds the text by the text area and always NUL-terminates it. It delivers
 * only messages from WM_USER up, and never 2074 itself: system messages carry pointers of
 * their own, and a nested 2074 would recurse.
 *
 * Who may hand a delivery on: Windows does not tell a window procedure which thread or
 * process sent it a message, so the receive entry cannot check that the process named in the
 * 2074 (and in the mapping's name) is the one that sent it. Any process can therefore send a
 * 2074 that names another process's pending delivery. What it cannot do is hand that
 * delivery to a window other than its target, or have it handled twice: the receive entry
 * takes a delivery only when `target` is the window it was called for, and only by turning
 * `state` from waiting to taken in one interlocked step. A delivery replayed to its own
 * target in this way reaches that target once, as its sender meant, and the sender still
 * reads the handling's result from the mapping.
 *
 * What the random name does not stop: the names of the objects of a session can be listed
 * (the object directory, as WinObj shows it), so a program that lists them while a delivery
 * waits sees its name, and can then open the mapping and write into it. A name can no
 * longer be guessed or taken in advance.
 */
#ifndef RARAZAD_WIRE_H
#define RARAZAD_WIRE_H

#include <stdint.h>

#define RARAZAD_MAGIC 0x32335A52u
#define RARAZAD_TEXT_BYTES 1024
#define RARAZAD_STATE_WAITING 0
#define RARAZAD_STATE_HANDLED 1
#define RARAZAD_NAME_FORMAT "RARAZAD32-%lu-%lu"
#define RARAZAD_NAME_BYTES 48
#define RARAZAD_STATE_TAKEN 2

typedef struct RarazadHeader {
  uint32_t magic;
  uint32_t headerBytes;
  uint32_t textBytes;
  int32_t message;
  int32_t wParam;
  int32_t textFlag;
  int64_t number;
  int32_t textLength;
  int32_t state;
  int64_t result;
  int64_t target;
  uint32_t mappingBytes;
  uint32_t reserved;
} RarazadHeader;

#define RARAZAD_MAPPING_BYTES (sizeof(RarazadHeader) + RARAZAD_TEXT_BYTES)

#endif
