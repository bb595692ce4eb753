// Message numbers of the control system's window-message protocol.
// They are fixed decimal constants shared with Tolm, the peers and the interface
// library; none is registered at run time, not even those at 49153 and above.
// This header is plain C so that the companion programs and tools can share it.
#ifndef PELLIX_MESSAGES_H
#define PELLIX_MESSAGES_H

/* Standard window messages that the driver handles or sends by number. */
#define MSG_WM_CREATE 1u
#define MSG_WM_DESTROY 2u
#define MSG_WM_CLOSE 16u
#define MSG_WM_COPYDATA 74u
#define MSG_WM_COMMAND 273u
#define MSG_WM_SYSCOMMAND 274u

/* Tolm link. */
#define MSG_LOCATE_TOLM_FALLBACK 2031u /* to every top-level window: wParam our window, lParam 0 \
                                        */
#define MSG_TOLM_HERE 2032u            /* Tolm -> driver: wParam Tolm's window */
#define MSG_LIBRARY_DELIVERY 2074u     /* interface library delivery, handed to its receive entry */
#define MSG_GET_REFERENCE 2119u        /* answer: Tolm's reference (both directions) */
#define MSG_NS_REQUEST 2120u           /* lParam: NS request text */
#define MSG_NS_REQUEST_RELAY 2121u     /* lParam: NS request text, relayed to an external driver */
#define MSG_NS_REPLY 2123u             /* lParam: NS reply text, to Tolm */
#define MSG_CLOSE_DRIVER 2175u  /* close request; also sent to the external driver at shutdown */
#define MSG_ASK_EXTERNAL 2179u  /* lParam device: is the device driven externally? */
#define MSG_GO_TXRX 2180u       /* lParam device: order to transmit and receive */
#define MSG_ASK_INTERNAL 2181u  /* lParam device: is the device driven internally? */
#define MSG_TOLM_REGISTER 2184u /* wParam our window, lParam device | 0x8000; answer 0 = accepted \
                                 */
#define MSG_TOLM_DEREGISTER 2186u  /* wParam our window, lParam 0 */
#define MSG_REVERTIVE 2187u        /* wParam tag, lParam "IR ddd sss 'text'" */
#define MSG_QUERY_REVERTIVE 2188u  /* as MSG_REVERTIVE; bit 15 of the tag on the last slot */
#define MSG_COMMAND_TEXT 2189u     /* lParam: command text; answer 1 */
#define MSG_GO_RX_ONLY 2190u       /* order to receive only */
#define MSG_TOLM_STATUS_TEXT 2191u /* wParam 0, lParam status text */
#define MSG_TOLM_SET_MODE 2215u    /* wParam mode, lParam device */

/* Revertive ranges and the peers. */
#define MSG_PEER_SLOT 2722u       /* wParam device, lParam "slot,text" */
#define MSG_REVERTIVE_RANGE 2723u /* wParam first slot, lParam last slot in the low 16 bits */
#define MSG_PEER_ATTACH 2724u     /* wParam peer window, lParam device in bits 0-14; copy-data */
#define MSG_PEER_DETACH 2725u     /* lParam device */
#define MSG_SLOT_WRITE 2726u      /* wParam slot word, lParam text; with revertive */
#define MSG_SLOT_READ 2727u       /* wParam slot, lParam 257-byte buffer */
#define MSG_PEER_WRITE 2728u      /* driver -> external driver: wParam slot, lParam text */
#define MSG_PEER_ATTACHED 2729u   /* driver -> external driver: wParam our window, lParam device */
#define MSG_PEER_COMMAND_ECHO 2730u  /* driver -> external driver: lParam command text */
#define MSG_SLOT_WRITE_SILENT 2731u  /* wParam slot word, lParam text; no revertive */
#define MSG_GET_MODE 2732u           /* answer: mode */
#define MSG_SET_MODE 2733u           /* wParam mode; answer: the stored mode */
#define MSG_CONTROL_COMMAND 2776u    /* driver -> external control: lParam command text */
#define MSG_EXECUTE_COMMAND 2777u    /* lParam command text; answer 0 */
#define MSG_SLOT_READ_IN_RANGE 2778u /* wParam slot, lParam 257-byte buffer; slots 1-4096 only */
#define MSG_CONTROL_ATTACHED \
  2042u                          /* driver -> external control: wParam our window, lParam device */
#define MSG_COPYDATA_REPLY 2984u /* reply envelope: low 16 bits of dwData carry the result */

#define MSG_LOCATE_TOLM 49153u         /* broadcast: wParam our window, lParam 4 */
#define MSG_PEER_ATTACH_LIBRARY 49154u /* as MSG_PEER_ATTACH, library transport */
#define MSG_CONTROL_ATTACH 49164u      /* wParam peer window, lParam device (bit 14 ignored) */
#define MSG_CONTROL_DETACH 49165u      /* lParam device */
#define MSG_TOLM_RELAY 49238u          /* passed on to Tolm unchanged */

/* Tolm's answers to MSG_TOLM_REGISTER. */
#define TOLM_REGISTER_OK 0
#define TOLM_REGISTER_INVALID_ID 1
#define TOLM_REGISTER_ALREADY_REGISTERED 2
#define TOLM_REGISTER_NOT_DRIVER_MODE 3

/* In the lParam of MSG_LIBRARY_DELIVERY: set when the delivery carries a text, whose
   handling gets the address of the receiver's own copy; clear when it carries a number.
   The rest of the lParam (bits 0-29) names the delivery. */
#define LIBRARY_DELIVERY_TEXT 0x40000000u
#define LIBRARY_DELIVERY_SEQUENCE_MASK 0x3FFFFFFFu

/* Copy-data envelope sizes (the wire format). */
#define ENVELOPE_TEXT_BYTES 513u
#define ENVELOPE_NUMBER_BYTES 16u

#endif
