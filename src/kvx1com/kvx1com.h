/* KVX1COM: the library a host program loads to drive a KVX1 board over a serial line. This is
 * the whole interface a host sees: C functions, loaded by name (dlopen/dlsym) or linked.
 *
 * Conventions shared by every function:
 * - Every integer argument is a 32-bit signed integer passed by address, also where the
 *   function only reads it. A null address reads as 0.
 * - Channels: the plain family takes a channel number, 1 or 2; the vq_ family works on channel
 *   1. Ports are numbered as "COM<n>": port n is the device named by the environment variable
 *   KVX1COM_COM<n> when it is set, else /dev/ttyS<n-1>.
 * - Results: 0 success; -255 time-out; -257 channel already open; a positive number is the
 *   errno value of the failing open, close, read or write (or, for immediate commands, the
 *   board's refusal code). Nothing throws. Only the TLX conversion shows errors of its own
 *   (format and geometry errors), through the message handler below.
 * - Strings of the plain family are counted strings (Kvx1String): a pointer to the first byte,
 *   with the length as a 32-bit unsigned integer in the four bytes before it and a NUL after the
 *   last byte; they may hold NUL bytes. They are passed as the address of the handle. Allocate
 *   and free them only with SysAllocStringByteLen and SysFreeString of this library.
 *   Ownership: an input string stays the caller's. An output string (GetOneChar, vq_GetOneChar
 *   and SendWait's third argument) is replaced: the library frees the string the handle held
 *   (which may be null) and stores a new one, which the caller frees with SysFreeString.
 * - Messages and beeps (the user-parameter listing, the conversion's errors and statistics, the
 *   library's load and unload beeps, the console's beeps and file map) go to the handler set with KVX1COM_SetMessageHandler, or to
 *   standard error without one.
 * - Threads: any thread may call any function, but channels have no lock: a host must not run
 *   two exchanges on one channel at the same time. */
#ifndef KVX1COM_KVX1COM_H_
#define KVX1COM_KVX1COM_H_

#include <stdint.h>

#if defined(__GNUC__)
#define KVX1COM_API __attribute__((visibility("default")))
#else
#define KVX1COM_API
#endif

/* Nothing the library does throws into its host. */
#ifdef __cplusplus
#define KVX1COM_NOEXCEPT noexcept
#else
#define KVX1COM_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A counted byte string: see the conventions above. */
typedef char* Kvx1String;

/* Kinds of message given to a Kvx1MessageHandler. */
enum { KVX1COM_MESSAGE_BOX = 0, KVX1COM_BEEP = 1 };

/* Receives the library's message boxes (text and caption) and beeps (both texts empty). Called
 * from any of the library's threads, the library's unloading included, so it must stay
 * callable until the library is unloaded or the handler is replaced. */
typedef void (*Kvx1MessageHandler)(const char* text, const char* caption, int kind);

/* The user parameters of the conversion, sixteen 4-byte fields. vq_Set_User_Param stores them
 * with these limits: vmax below 1 becomes 1; accmax below 10 becomes 10; a millimetres or steps
 * per revolution of 0 becomes 1. */
typedef struct Kvx1UserParams {
  float vmax;     /* feed of rapid moves, mm/min (default 3000) */
  float accmax;   /* acceleration, mm/s^2 (default 250) */
  float ss_speed; /* start/stop speed, mm/min (default 300); listed, not used by the conversion */
  float xstart, ystart, zstart;    /* machine position where a conversion begins, mm (0) */
  float xoffset, yoffset, zoffset; /* from program to machine coordinates, mm (0) */
  int32_t xmm, xps; /* X: mm per motor revolution (5), steps per revolution (1600) */
  int32_t ymm, yps; /* Y: the same (5, 1600) */
  int32_t zmm, zps; /* Z: the same (5, 1600) */
  int32_t t_broche; /* spindle spin-up time waited after every spindle start, ms (0) */
} Kvx1UserParams;

/* Progress of the streamed program, nine 32-bit fields. */
typedef struct Kvx1RunInfo {
  int32_t total_time_ms;   /* sum of the durations of all packets of the converted program */
  int32_t time_reached_ms; /* cumulative duration up to the packet the board executes now */
  int32_t time_queued_ms;  /* cumulative duration of the last packet sent minus the above */
  int32_t moves_reached;   /* move records read up to the packet executing now */
  int32_t offset_reached;  /* byte offset of the record that produced that packet */
  int32_t record_reached;  /* 1-based number of that record */
  int32_t packets_sent;    /* packets acknowledged so far */
  int32_t packets_total;   /* packets produced by the conversion */
  int32_t last_status;     /* status byte of the last exchange, or the streamer's last error */
} Kvx1RunInfo;

/* ---- Counted strings ---- */

/* A new string of `length` bytes copied from `bytes` (zero bytes when `bytes` is null). Null
 * when memory runs out. */
KVX1COM_API Kvx1String SysAllocStringByteLen(const char* bytes,
                                             unsigned int length) KVX1COM_NOEXCEPT;
/* Frees a string of this library; null is allowed. */
KVX1COM_API void SysFreeString(Kvx1String text) KVX1COM_NOEXCEPT;
/* The string's length in bytes; 0 for null. */
KVX1COM_API unsigned int SysStringByteLen(Kvx1String text) KVX1COM_NOEXCEPT;

/* ---- Library ---- */

/* The load and unload entry, called by the library itself: with reason 1 when it is loaded
 * (every setting back to its default, both channels closed) and 0 when it is unloaded (the
 * console closed, the streaming stopped, both channels closed). Reasons 2 and 3 do nothing.
 * Returns 1 for reasons 0 to 3, else 0 (also for a null reason). `instance` is the module's
 * base address, `reserved` is unused. */
KVX1COM_API int32_t LIBMAIN(void* instance, const int32_t* reason,
                            void* reserved) KVX1COM_NOEXCEPT;

/* Sets the handler of messages and beeps; null restores the default (standard error). */
KVX1COM_API void KVX1COM_SetMessageHandler(Kvx1MessageHandler handler) KVX1COM_NOEXCEPT;

/* ---- Plain family ---- */

/* Opens port `port` on `channel` at `baud` bit/s (any rate from 1 up: one without a termios
 * constant goes through the kernel's arbitrary-rate setting), 8 data bits, no parity, 1 stop
 * bit, no flow control. 0; -257 when the channel is already open; an errno value when the port
 * cannot be opened or set (the channel stays closed). Another channel number: 0, nothing
 * opened. The port number is remembered in every case. */
KVX1COM_API int32_t InitCom(const int32_t* channel, const int32_t* port,
                            const int32_t* baud) KVX1COM_NOEXCEPT;
/* Stops the streaming, then closes the channel. 0 (also for a channel that is not open or
 * another channel number) or the errno value of the close, after which the channel is closed
 * all the same. */
KVX1COM_API int32_t KillCom(const int32_t* channel) KVX1COM_NOEXCEPT;
/* Reads one waiting byte into *text (replaced, see ownership): 0; 1 when none was waiting
 * (*text empty), also for another channel number; or the errno value of the read. */
KVX1COM_API int32_t GetOneChar(const int32_t* channel, Kvx1String* text) KVX1COM_NOEXCEPT;
/* Sends the whole string *text. 0, or the errno value of the write (EBADF: channel not open).
 * Another channel number: 0, nothing sent. */
KVX1COM_API int32_t WriteOneChar(const int32_t* channel,
                                 const Kvx1String* text) KVX1COM_NOEXCEPT;
/* The monitor's exchange: sends *text and collects what the board answers until the text
 * *reply held on entry arrives or the time-out passes (time-out factor x 10 ms). Trailing
 * blanks of both texts are ignored; nothing is appended to the sent text (put the carriage
 * return into it); an empty expected text matches the first byte received. *reply is replaced
 * by everything received, also on time-out. 0 when the expected text arrived, -255 on
 * time-out (also for another channel number, after the time-out, with nothing sent). */
KVX1COM_API int32_t SendWait(const int32_t* channel, const Kvx1String* text,
                             Kvx1String* reply) KVX1COM_NOEXCEPT;
/* The factor of SendWait's time-out, which is factor x 1000 / 100 ms: 100 (the default) gives
 * 1000 ms, 500 gives 5000 ms. */
KVX1COM_API void SetTimeOutFactor(const int32_t* factor) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t GetTimeOutFactor(void) KVX1COM_NOEXCEPT;
/* Milliseconds of the last timed exchange, from its start to its end. */
KVX1COM_API int32_t GetLastProcessTime(void) KVX1COM_NOEXCEPT;
/* Milliseconds the last SendWait waited after sending. */
KVX1COM_API int32_t GetLastDialogTime(void) KVX1COM_NOEXCEPT;

/* The terminal console on `channel`: opened (terminal mode off) if it is not open yet. */
KVX1COM_API void show_console(const int32_t* channel) KVX1COM_NOEXCEPT;
/* Replace or extend the console's text; nothing while the console is closed. */
KVX1COM_API void console_set_text(const Kvx1String* text) KVX1COM_NOEXCEPT;
KVX1COM_API void console_add_text(const Kvx1String* text) KVX1COM_NOEXCEPT;
/* Terminal mode on (typed commands are sent, what the board sends is shown) or off. */
KVX1COM_API void go_terminal(void) KVX1COM_NOEXCEPT;
KVX1COM_API void stop_terminal(void) KVX1COM_NOEXCEPT;
/* 1 when the console is open and in terminal mode, else 0. */
KVX1COM_API int32_t is_console_running(void) KVX1COM_NOEXCEPT;

/* A file chooser the console asks for: Ctrl+S a name to save a program backup to ("Load from
 * controler", "SB Program|*.PRG|Text Files|*.TXT|All Files|*.*", "PRG", "Backup.prg"), Ctrl+L
 * an OP-code file ("Load in controler", "KVX1 OP Code|*.HEX|All Files|*.*", "HEX", no name, the
 * file must exist). Both start in the current directory. The texts are the library's, valid
 * during the call. */
typedef struct Kvx1FileChooser {
  int32_t save;                  /* 1: a name to write to (no read-only box); 0: a file to read */
  const char* title;
  const char* filter;            /* "description|patterns" pairs joined by "|" */
  const char* default_extension; /* without the dot, added to a name typed without one */
  const char* default_name;      /* proposed name; "" for none */
  int32_t must_exist;            /* 1: only an existing file may be chosen */
} Kvx1FileChooser;

/* The console has no window of its own on this platform: by default its text, caption and
 * status lines go to "kvx1console.log" in the log folder, its beeps and messages to the message
 * handler, and its file choosers choose nothing. A host with a window draws it instead: it
 * installs a view (the library keeps a copy of the record; a null function is skipped; null
 * restores the default) and feeds the operator's keys to the console's key filter. The view's
 * functions are called from the console's threads and the host's. The text is a terminal's: the
 * board's bytes and the characters the host feeds (Ctrl keys aside) are added to it as bytes,
 * Enter as a carriage return and Backspace as byte 8, so the host's window shows typed
 * characters through add_text and does not echo them itself.
 * The choosers write a NUL-terminated path of at most `size` bytes and return 1 when one was
 * chosen: `choose_file_with` gets what the chooser asks for; without it, `choose_file` is called
 * with `save` alone.
 *
 * Compatibility: the record ended at show_message in its first form. KVX1COM_SetConsoleView
 * reads that first form only (hosts built before keep working); KVX1COM_SetConsoleViewSized
 * reads the first `*size` bytes (pass sizeof(Kvx1ConsoleView)), so fields added at the end
 * later are read only from hosts that know them. */
typedef struct Kvx1ConsoleView {
  void* context;
  void (*set_text)(void* context, const char* text, int32_t length);
  void (*add_text)(void* context, const char* text, int32_t length);
  void (*set_status)(void* context, const char* text);
  void (*set_caption)(void* context, const char* text);
  void (*beep)(void* context);
  int32_t (*choose_file)(void* context, int32_t save, char* path, int32_t size);
  void (*show_message)(void* context, const char* text, const char* caption);
  /* Read by KVX1COM_SetConsoleViewSized only. */
  int32_t (*choose_file_with)(void* context, const Kvx1FileChooser* chooser, char* path,
                              int32_t size);
} Kvx1ConsoleView;
KVX1COM_API void KVX1COM_SetConsoleView(const Kvx1ConsoleView* view) KVX1COM_NOEXCEPT;
KVX1COM_API void KVX1COM_SetConsoleViewSized(const Kvx1ConsoleView* view,
                                             const int32_t* size) KVX1COM_NOEXCEPT;
/* A key pressed in the console: 1 for F1 (clear), 12 for F12 (send the last command again). */
KVX1COM_API void KVX1COM_ConsoleKey(const int32_t* key) KVX1COM_NOEXCEPT;
/* A character typed in the console (13 Enter, 8 Backspace); `ctrl` not 0 with Ctrl held
 * (Ctrl+S 19, Ctrl+L 12, Ctrl+T 20). */
KVX1COM_API void KVX1COM_ConsoleChar(const int32_t* code, const int32_t* ctrl) KVX1COM_NOEXCEPT;

/* ---- vq_ family: channel 1, NUL-terminated texts ---- */

/* InitCom on channel 1 at 19200 bit/s. */
KVX1COM_API int32_t vq_InitCom(const int32_t* port) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_KillCom(void) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_GetOneChar(Kvx1String* text) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_WriteOneChar(const Kvx1String* text) KVX1COM_NOEXCEPT;
/* SendWait on channel 1. `reply` is a buffer of at least 1024 bytes holding the NUL-terminated
 * expected text; it receives the received text cut to 1023 bytes, NUL-terminated. */
KVX1COM_API int32_t vq_SendWait(const char* text, char* reply) KVX1COM_NOEXCEPT;
KVX1COM_API void vq_show_console(void) KVX1COM_NOEXCEPT;
/* Debug bits: 1, 2, 4, 8 statistics and dry runs of the conversion and streaming; 16 packets
 * sent and 32 replies received echoed on the console. */
KVX1COM_API void vq_Set_Debug_Map(const int32_t* bits) KVX1COM_NOEXCEPT;
/* Stores the user parameters (with the limits of Kvx1UserParams); a `show` not 0 lists the
 * stored values in a message "User set". */
KVX1COM_API void vq_Set_User_Param(const Kvx1UserParams* params,
                                   const int32_t* show) KVX1COM_NOEXCEPT;

/* ---- TLX conversion: packet table and text dump ---- */

/* Results of the conversion beyond a packet count. */
enum {
  /* The program needs more packets than the packet table holds (255 after loading, or what
   * vq_Precomp sized it for). The conversion stops at the table's capacity and, so that a
   * program cut short is never machined, the table is left with nothing to stream: the run
   * information then has packets_total 0 and last_status KVX1COM_ERR_PACKET_TABLE_FULL.
   * vq_Precomp sizes the table for the program and never gets this result. */
  KVX1COM_ERR_PACKET_TABLE_FULL = -258,
  /* The packet table for the pre-counted program could not be allocated; the table is back at
   * its loading size, empty. */
  KVX1COM_ERR_OUT_OF_MEMORY = -259
};

/* Converts the TLX program at `data` into KVX1 packets in the packet table, from the first
 * record up to command 8, a code the library does not convert (message "Commande TLX
 * inatendue: <code>", caption "Erreur"), or, when *stop_at_tool_change is not 0, command 7,
 * each of which is the last record read. Returns the number of packets, or
 * KVX1COM_ERR_PACKET_TABLE_FULL. Arcs without end point or centre are dropped with a message
 * (caption "Do_Arc()"); the debug map adds logs and a statistics message.
 *
 * The forms without a length cannot know where the data ends: they read each record's code,
 * mask and length bytes to find where the program stops, then convert exactly those bytes.
 * The data MUST therefore hold one of the records above; a program without one is read past
 * its end. Hosts should use the N forms. */
KVX1COM_API int32_t vq_TlxRead(const uint8_t* data,
                               const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;
/* Counts the packets the program can need (same stop rules), replaces the packet table by one
 * with room for that count plus one, then converts as vq_TlxRead. */
KVX1COM_API int32_t vq_Precomp(const uint8_t* data,
                               const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;
/* Writes a text dump of the program, one line per record, to "tlxdbg.log" in the log folder
 * (same stop rules), beeps, and returns the milliseconds it took. */
KVX1COM_API int32_t vq_TlxReadDbg(const uint8_t* data,
                                  const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;

/* The same with the data's length in bytes: never a byte at or past data + *length is read. A
 * program without command 8 ends at its last byte (no message). A record cut off by the end of
 * the data ends the walk with the message "Truncated TLX record at byte <offset>" (caption
 * "Erreur"), keeping what the records before it gave; a second mask byte with bit 7 set ends
 * it likewise with "TLX axis block with too many mask fields at byte <offset>". A null `data`
 * or a length below 1 is an empty program. */
KVX1COM_API int32_t vq_TlxReadN(const uint8_t* data, const int32_t* length,
                                const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_PrecompN(const uint8_t* data, const int32_t* length,
                                const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_TlxReadDbgN(const uint8_t* data, const int32_t* length,
                                   const int32_t* stop_at_tool_change) KVX1COM_NOEXCEPT;

/* ---- Streaming, immediate commands and board queries (vq_ family, channel 1) ---- */

/* Starts streaming the packet table of the last conversion from its first packet, on a thread
 * of the library's: each packet is sent once the board has acknowledged the one before; a
 * refused or unanswered packet is sent again (200 ms later when the board's queue is full)
 * until the host stops the streaming with vq_Imm_Kill, KillCom or vq_KillCom. Nothing while
 * streaming already. With any of the debug bits 1, 2, 4, 8 nothing is sent: the streaming
 * flag is set, no thread runs (a dry run, ended by the same calls). The library's unload
 * stops the thread and waits for it. */
KVX1COM_API void vq_ThreadTlx(void) KVX1COM_NOEXCEPT;
/* The progress of the streamed program. Once every packet has been sent, the board is asked
 * (immediate command 'N') which packet it executes now. */
KVX1COM_API void vq_Get_Run_Info(Kvx1RunInfo* info) KVX1COM_NOEXCEPT;

/* Immediate commands: a short packet the board obeys at once, also while the program streams
 * (the streamer pauses between two of its packets). Results: 0; the board's refusal code (a
 * positive number); -255 when the reply is not complete 50 ms after the send; -256 when the
 * streamer did not pause within 250 ms (nothing was sent). Outputs are written only on
 * success. */
KVX1COM_API int32_t vq_Imm_Start(void) KVX1COM_NOEXCEPT;   /* 'B': start executing */
KVX1COM_API int32_t vq_Imm_Pause(void) KVX1COM_NOEXCEPT;   /* 'W': hold the motion */
KVX1COM_API int32_t vq_Imm_Move(void) KVX1COM_NOEXCEPT;    /* 'M': resume it */
/* 'K': stops the streaming (waiting until its thread has ended), then kills the motion. */
KVX1COM_API int32_t vq_Imm_Kill(void) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_Imm_Flush(void) KVX1COM_NOEXCEPT;   /* 'F': drop the queued packets */
KVX1COM_API int32_t vq_Imm_EndMM15(void) KVX1COM_NOEXCEPT; /* 'E': end of continuous mode */
/* The 24-bit input port and the 16-bit outputs. */
KVX1COM_API int32_t vq_Imm_IO(int32_t* inputs, int32_t* outputs) KVX1COM_NOEXCEPT;
/* The X, Y, Z positions in steps (24-bit values, sign-extended). */
KVX1COM_API int32_t vq_Imm_Pos(int32_t* x, int32_t* y, int32_t* z) KVX1COM_NOEXCEPT;
/* The buffer word; its most significant byte is the number of packets the board still holds
 * (the run info is updated with it). */
KVX1COM_API int32_t vq_Imm_Buffer(int32_t* value) KVX1COM_NOEXCEPT;
/* Outputs from the low 16 bits of the value: the whole port; the bits of the mask set; the
 * bits of the mask reset. */
KVX1COM_API int32_t vq_Imm_SetOutPort(const int32_t* value) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_Imm_SetOutMask(const int32_t* mask) KVX1COM_NOEXCEPT;
KVX1COM_API int32_t vq_Imm_ResetOutMask(const int32_t* mask) KVX1COM_NOEXCEPT;

/* Monitor queries, sent as text with SendWait (its time-out and its result on failure). They
 * must not be used while the program streams. */
/* The board's status word (five hexadecimal digits): 0, or -1 when the answer lacks it. */
KVX1COM_API int32_t vq_GetDynamic_Status(int32_t* status) KVX1COM_NOEXCEPT;
/* Parameter `name` of the axis `axis` ("X", "Y", "Z"; any other axis text reads the board's
 * own parameter), both NUL-terminated, any case; the value rounded to an integer. 0, or 1 when
 * the answer holds no "=". */
KVX1COM_API int32_t vq_ReadParam(const char* axis, const char* name,
                                 int32_t* value) KVX1COM_NOEXCEPT;
/* Homes the axis `axis` (NUL-terminated, sent as it is): stops the board, waits until its user
 * inputs (parameter UI) say it is at rest (0 or 2), switches the motors on, sets the axis's
 * homing parameters and starts the homing. 0, or the result of the first exchange that fails.
 * The wait for rest polls the board for at most 10 seconds and then gives up with -255, so a
 * board that never comes to rest, or stops answering, does not hold the caller longer. */
KVX1COM_API int32_t vq_SearchHome(const char* axis) KVX1COM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KVX1COM_KVX1COM_H_ */
