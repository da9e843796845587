// The host's run of native records, shared by every host (the desktop shell,
// the console host and whatever saves or loads application images): console
// hooks, redraw and quit, host files, dialogs, timing, debugger, threads, the
// LAPACK-backed natives, URL launching and serial ports. Compiled code calls
// natives by number, so the run's order is part of every compiled application.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/engine.h"
#include "engine/searchpath.h"

// 80 records, the end record not counted.
constexpr int kHostNativeRecordCount = 80;
// The "!lapack" run: its header and its twenty natives.
constexpr int kHostLapackFirst = 45;
constexpr int kHostLapackRecords = 21;

class DialogBackend;

using HostNativeRun = std::array<NativeFunctionRecord, kHostNativeRecordCount + 1>;

// What a host does for the natives that reach its windows. The object is the
// user data of "drawnow" and "quit", so it lives as long as the engine.
class NativeHost {
 public:
  virtual ~NativeHost() = default;
  // Redraws at once.
  virtual void DrawNow() = 0;
  // Asks the host to end once the running code has handed control back: the
  // calling code goes on until it ends or yields.
  virtual void Quit() = 0;
};

// The three leading console hooks; lineEnd is the "+write" hook's style byte
// (1 LF, 2 CR LF).
struct ConsoleHooks {
  WriteHook write;
  uint8_t lineEnd;
  BufferingHook buffering;
  ControlHook control;
};

struct HostNativeSetup {
  ConsoleHooks console;
  FileReader readSource;  // "+readlib"'s reader of library files
  NativeHost* application;
  // Without it the "!lapack" run is left out and the records after it move up.
  bool lapack = true;
  // The file dialogs of "getfile" and "putfile"; without them both answer
  // "Not supported".
  DialogBackend* dialogs = nullptr;
};

// Writes the run: kHostNativeRecordCount records (less the "!lapack" run when
// it is left out) and the end record; what is left of *out is end records.
void BuildHostNativeTable(const HostNativeSetup& setup, HostNativeRun* out);

// The desktop's console hooks: the language's standard output and error and
// the quiet descriptor 3 are accepted and vanish; kBadFileId for every other
// descriptor, so that it reaches the file, serial and runtime hooks.
[[nodiscard]] StatusCode AcceptConsoleOutput(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                             void* userData);
[[nodiscard]] StatusCode AcceptConsoleOutput(EngineContext* ctx, int32_t descriptor, int32_t on, void* userData);
// Descriptors 1 and 2 only.
[[nodiscard]] StatusCode AcceptConsoleControl(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value,
                                              void* userData);
// The desktop's console hooks as a ConsoleHooks, CR LF line ends.
ConsoleHooks DesktopConsoleHooks();

// A "+write" hook that owns no descriptor.
[[nodiscard]] StatusCode RejectDescriptor(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                          void* userData);

// Host files: "fopen" and its four hooks, which answer only for their own
// descriptors. The table of 32 files is the process's.
[[nodiscard]] StatusCode HostFileOpenNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ReadHostFile(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity,
                                      int32_t* count, void* userData);
[[nodiscard]] StatusCode WriteHostFile(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                       void* userData);
// Descriptor -1 closes every host file and answers kBadFileId, so that the request
// also reaches the hooks after this one.
[[nodiscard]] StatusCode CloseHostFile(EngineContext* ctx, int32_t descriptor, void* userData);
[[nodiscard]] StatusCode ControlHostFile(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value,
                                         void* userData);
// Text-mode reading of host files and serial ports alike: the bytes from
// `from` to `end` of buffer, just read, with each CR and CR LF made one LF, in
// place (the write position never passes the read position). *lastWasCR
// carries a CR across reads; the answer is the new end.
int32_t MakeLineEndsLf(char* buffer, int32_t from, int32_t end, bool* lastWasCR);
// Start-up: no file open, no descriptor range taken (a new engine numbers
// descriptors afresh). Exit: every file still open is closed.
void ClearHostFileTable();
void CloseAllHostFiles();
// Library files read from the file system, whole or not at all: "+readlib"'s
// reader in the console host and the desktop alike.
[[nodiscard]] StatusCode ReadSourceFile(const char* candidate, bool untrusted, char* buffer, int32_t size,
                                        int32_t* length);

// "launchurl"(url): addresses of the known schemes go to the launcher;
// anything else launches nothing and answers false.
[[nodiscard]] StatusCode LaunchUrlNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The launcher takes a NUL-terminated UTF-8 address and tells whether the
// system took it; the default hands it to the desktop's default handler.
using UrlLauncher = bool (*)(const char* url);
// Returns the launcher it replaces; null restores the default.
UrlLauncher SetUrlLauncher(UrlLauncher launcher);
// Hands an address of any scheme to the current launcher: for the shell's
// own addresses, which need no check.
bool LaunchUrl(const char* url);

// Serial ports: names are the paths of the port list; descriptors come from
// a range of 512 taken at the first open, one for each of 16 slots. Opening
// errors are raised with their identifiers ("serial:device", ...); transfers
// answer kIoErr, kTimeout (nothing arrived in the time-out) or kHalted (the
// break key).
[[nodiscard]] StatusCode SerialDevOpenNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SerialDevSetNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SerialDevNameNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode FlushDeviceNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CloseDeviceNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ReadSerialPort(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity,
                                        int32_t* count, void* userData);
[[nodiscard]] StatusCode WriteSerialPort(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                         void* userData);
// Descriptor -1 closes every port and answers kBadFileId, so that the request also
// reaches the hooks after this one.
[[nodiscard]] StatusCode CloseSerialPort(EngineContext* ctx, int32_t descriptor, void* userData);
[[nodiscard]] StatusCode ControlSerialPort(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value,
                                           void* userData);
// The abort test of a transfer; the context is the engine's.
bool IsSerialBreakRequested(void* context);
// Start-up: no port open, no descriptor range taken.
void ClearSerialPortTable();

// What "serialdevopen" opens with; option letters change it from left to
// right: "T" and digits the time-out in ms, "b" and digits the speed (digit
// runs saturate), "h" handshake, "s1", "s1.5", "s2" stop bits, "t" text mode.
struct SerialOpenOptions {
  int32_t speed = 19200;
  int stopBits10 = 20;
  bool handshake = false;
  bool textMode = false;
  int32_t timeoutMs = 1000;
  int32_t delayUs = 0;
};
SerialOpenOptions ParseSerialOptionLetters(std::string_view letters);
