// The engine's face for hosts: bringing an engine to life in its block,
// installing libraries and hooks, the settings, running command lines and
// functions, reporting errors, moving and growing the block, saving and
// loading its state, threads and the debugger. What natives use to read
// their arguments and make their results is engine/nativeface.h. Part of the
// engine's face for library authors and hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/enginebase.h"
#include "engine/extension_abi.h"

struct CoreLibraryTable;

// ---------------------------------------------------------------------------
// Bringing a context to life.

// The smallest block InitEngineContext accepts.
constexpr size_t kMinEngineBlockBytes = 7336;

// Lays out a fresh engine in the block and stores the context pointer (the
// block's own address) in *out first. kInitError for a null block, a block
// under the minimum size or over 2 GiB, or one not aligned to 8 bytes; the
// block is then left untouched.
[[nodiscard]] StatusCode InitEngineContext(void* block, size_t bytes, EngineContext** out);

const char* GetEngineVersionText();

// Installs the core library's table (engine/nativeface.h), once after
// InitEngineContext; until then the core builtins answer kNotSupported.
// kInitError for a table of another opcode count, without its display
// functions, or with a handler for an opcode the machine runs itself.
[[nodiscard]] StatusCode InstallCoreLibrary(EngineContext* ctx, const CoreLibraryTable* table);

// ---------------------------------------------------------------------------
// Native libraries: runs of records (engine/nativeface.h) installed in
// registration order, and the host's break test.

[[nodiscard]] StatusCode InstallNativeLibrary(EngineContext* ctx, const NativeFunctionRecord* records, bool prepend);
[[nodiscard]] StatusCode SetLibraryFlagByName(EngineContext* ctx, const char* name, uint8_t flag);
void SetNativeDefaultUserData(EngineContext* ctx, void* userData);
void SetBreakPollCallback(EngineContext* ctx, bool (*callback)(void* userData), void* userData);

// Extension libraries (shared objects; their side is engine/extension_abi.h).
// They load before the first command: afterwards every load gives kInitError. A
// relative path is taken from the executable's folder; the folder "RVOExt"
// beside it when none is given. With a filter, a file is loaded only when its
// name begins with it (ASCII case ignored) followed by '.' or nothing. The
// report callback gets each loaded file's path as UTF-8.
using ExtensionReportFn = void (*)(const char* path, void* data);
// The engine opens them through the host's service, as it reads files through
// hooks; with none set, every file fails as one that does not load. The
// service must outlive the context.
struct SharedLibraryService {
  // Null when the system refuses.
  void* (*open)(const char* path);
  void* (*findSymbol)(void* library, const char* name);
  void (*close)(void* library);
  // The running executable's folder, without a trailing '/', NUL-terminated
  // in the buffer; false when it cannot be found or does not fit.
  bool (*executableFolder)(char* buffer, int size);
  // Calls visit(name, data) for the folder's files whose names end with the
  // ending, in byte order, until visit answers false; false when the folder
  // cannot be read.
  bool (*visitFolderFiles)(const char* folder, const char* ending, bool (*visit)(const char* name, void* data),
                           void* data);
};
void SetSharedLibraryService(EngineContext* ctx, const SharedLibraryService* service);
// Single file: that file's status. A folder: 0, however many files failed.
[[nodiscard]] StatusCode LoadExtensionLibraries(EngineContext* ctx, void* installArgument, const char* path,
                                                bool singleFile, const char* filter, int filterLength,
                                                ExtensionReportFn report, void* reportData);
// 0 when loaded or skipped by the filter; kInitError when the file cannot be
// loaded, has neither interface, or finds its interface's table full.
[[nodiscard]] StatusCode LoadExtensionLibrary(EngineContext* ctx, void* installArgument, const char* path,
                                              const char* filter, int filterLength, ExtensionReportFn report,
                                              void* reportData);

// Growth of the block under a running command. When an instruction or a
// command line's compilation fails for room (a status of a region, see
// RegionOfStatus, the compiler's kCompOutOfMemory to kExprTooLarge, or
// kTooManyUserFun), the engine asks the host, with the status of the region
// that ran short (StatusOfRegion: the compiler's records and
// texts lie in the data stack, its operator stack and a command line's names
// in the descriptor stack, the function table in the code area), to be given
// to RelocateEngineContext, and the bytes the operation asked for (-1 when
// unknown). A host that grew the block where it lies (the context keeps its
// address; RelocateEngineContext repartitions it) answers kGrown, and the
// operation is repeated; kOutOfMemory turns the failure into kOutOfMem naming
// the size; kDeclined leaves it as it was. Only what can be repeated safely
// is offered: nothing of a nested run, nor an instruction that wrote or read
// through a descriptor or started a thread before it failed. Threads switch between instructions
// only, so a repeated instruction runs in the thread it failed in.
enum class BlockGrowth { kDeclined, kGrown, kOutOfMemory };
// The growth check, a mode for tests (hosts read RVO_GROWTH_CHECK): growth
// happens wherever it could and moves everything, so that a place in the
// block kept across a growth fails where it is used. Every place that may
// grow the block part way through a step (RunGrowingBlock, and a runtime's
// own) grows it: with "every" each time, with a seed (a positive number)
// when a random test chooses. Every growth moves every region, the data
// stack too, and fills the room they left with a pattern (doubles read
// there are NaN, offsets far out of range); a write into the room left below
// the data stack is found at the next growth and ends the process. A host in
// this mode grows the block by little more than a step lacks. "inject",
// "inject:every" and "inject:SEED" turn it on (as "every" and a seed) and
// fail room checks besides. Null, "" or "0" turn it off; false for any other
// text.
[[nodiscard]] bool SetGrowthCheck(EngineContext* ctx, const char* setting);
// Every setting SetGrowthCheck takes, for a host's refusal of another.
constexpr char kGrowthCheckSettings[] = "0, every, a seed (a positive number), inject, inject:every or inject:SEED";
bool IsGrowthCheckOn(const EngineContext* ctx);
using BlockGrowthCallback = BlockGrowth (*)(EngineContext* ctx, StatusCode st, int64_t bytesAsked, void* userData);
void SetBlockGrowthCallback(EngineContext* ctx, BlockGrowthCallback callback, void* userData);
// A host whose block can move pages without copying them (see
// ExchangeTouchedPages in platform/reservedblock.h) gives the exchange: a
// large value stored into a heap block just taken then lands in memory the
// data stack has touched and left, where the block's own pages have never
// been touched, and each of its pages costs no first touch.
using PageExchange = void (*)(void* untouched, size_t bytes, void* room, size_t roomBytes);
void SetPageExchange(EngineContext* ctx, PageExchange exchange);
// A host's note that the block grew, a line on descriptor 2: not output of
// the instruction that grew it, which may still run again.
[[nodiscard]] StatusCode WriteGrowthNote(EngineContext* ctx, const char* text, int32_t length);
void SetLineInfoFlag(EngineContext* ctx, uint8_t flag);
void SetCodeOptions(EngineContext* ctx, int32_t optimisationLevel, uint8_t discardAssert);
// The most frames one thread's calls may nest (kDefaultCallDepthLimit in a
// fresh engine); a call beyond fails with kCallDepthExceeded, whatever room the block has, so
// that a runaway recursion stops long before the block reaches its limit.
constexpr int32_t kDefaultCallDepthLimit = 100'000;
void SetCallDepthLimit(EngineContext* ctx, int32_t frames);

// ---------------------------------------------------------------------------
// Hooks: the host's handlers, installed as native records under names that
// begin with "+" and stored in the record's handler field.

// Descriptor hooks (the descriptors: engine/enginebase.h). Each answers
// kBadFileId for a descriptor it does not own, so that the next hook of the
// name is asked.
// The style byte of a hook record (its minInputs) chooses the newline of a
// "+write" hook (1 LF, 2 CR LF, anything else CR); a "+read" hook with a style
// byte other than 0 delivers whole lines itself.
using WriteHook = StatusCode (*)(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                 void* userData);
using ReadHook = StatusCode (*)(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity, int32_t* count,
                                void* userData);
using CloseHook = StatusCode (*)(EngineContext* ctx, int32_t descriptor, void* userData);
// *value holds the request's argument on entry and receives the answer.
using ControlHook = StatusCode (*)(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value,
                                   void* userData);
using BufferingHook = StatusCode (*)(EngineContext* ctx, int32_t descriptor, int32_t on, void* userData);

// "+onabort" hooks are called as handler(context, user data).
using AbortHook = void (*)(EngineContext* ctx, void* userData);

// A "+readlib" or "+readfn" source hook: 0 when it delivered the text (with
// no buffer, 0 only says it exists, *length giving the text's size),
// kFileNotFound to pass the request on, anything else an error. *firstLine gets the line
// number of the text's first line, *untrusted whether it must run sandboxed.
using SourceHook = StatusCode (*)(EngineContext* ctx, const char* name, const char* suffix, const char* hint,
                                  char* buffer, int32_t size, int32_t* length, int32_t* firstLine, bool* untrusted,
                                  void* userData);

// The handler of a "+genericFun" hook: asked whether it takes a name that
// resolves to nothing else; 0 accepts, and the hook native is then called with
// the name as its first input.
using GenericFunctionHook = StatusCode (*)(EngineContext* ctx, const char* name, int length, int reserved1,
                                           int reserved2, int reserved3, void* userData);

// ---------------------------------------------------------------------------
// Frames.

// Level 0: every frame but the base frame (and no code); -1: down to the frame
// stopped in the debugger; n > 0: every frame at position n or above, then the
// values above n. Always answers 0.
[[nodiscard]] StatusCode UnwindFrames(EngineContext* ctx, int32_t level);
// MarkReachableHeapBlocks, then the base frame, holding "ans", at position 0.
[[nodiscard]] StatusCode ResetEngineToBaseFrame(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Errors as the host shows them (raising them: engine/nativeface.h).

[[nodiscard]] StatusCode PrintError(EngineContext* ctx, StatusCode code, bool store);
// Where the current error happened: the innermost function frame and the
// position (0: that frame's line).
void SetErrorLocation(EngineContext* ctx, StatusCode code, int32_t position);
// The failing function's name as text and the failing operation's name;
// answers the error's line, 0 or less without one.
int32_t GetErrorLocationText(EngineContext* ctx, char* buffer, int size, char* name, int nameSize);
// The last error's text for the code, NUL-terminated inside size.
void GetLastErrorText(EngineContext* ctx, StatusCode code, bool raise, char* buffer, int64_t size, int64_t* length);

// ---------------------------------------------------------------------------
// Host services: the text charset, the display settings, posting pending
// calls, named items, and text encoded with line ends.

// 'u' UTF-8 with its byte-order mark; 's' or 'G' the double-byte charset; any
// other letter plain 8-bit text.
void SetTextCharset(EngineContext* ctx, char letter);

// The host word and flag are kept for the host only; the engine never reads them.
void SetEngineDisplayFormat(EngineContext* ctx, char format, int32_t digits, char imagUnit, bool loose,
                            int32_t hostWord, bool hostFlag);
// Every output may be null.
void GetEngineDisplayFormat(EngineContext* ctx, char* format, int32_t* digits, char* imagUnit, bool* loose,
                            int32_t* hostWord, bool* hostFlag);

// Pending calls run between instructions, one per outer pass of the virtual
// machine. A host callback is queued with its argument; language code is
// queued as a call block {double n; the function's CopiedValue; then its n
// arguments' CopiedValues in order}, which must stay valid until it has run.
// PendingCallAccess and its functions: engine/extension_abi.h.
void SetPendingCallResolver(EngineContext* ctx, PendingCallResolver resolver, void* target);
// False when the queue is full (nothing queued is dropped), for a null
// function or block, or when the resolver finds no context.
bool PostPendingCall(PendingCallAccess access, PendingCallFunction function, void* argument);
bool PostPendingEvent(PendingCallAccess access, void* callBlock);

// Named integers for natives (such as the host program's instance handle). The
// name is stored as the caller's pointer and must outlive the context. Defining
// unwinds every frame and takes room from the bottom of the data stack: the
// host defines its items at start-up. A value of 0 stores nothing; a name
// defined before gives kInitError; kDataStackFull when the data stack has no
// room.
[[nodiscard]] StatusCode DefineNamedItem(EngineContext* ctx, const char* name, int32_t value);

// Line-end modes of EncodeTextWithLineEnds.
enum LineEndMode : int {
  kLineEndCr = 0,
  kLineEndLf = 1,
  kLineEndCrLf = 2,
};

// Encodes 16-bit text with the charset (low bytes without one) into buffer,
// converting each LF for the mode, always NUL-terminated; false when some text
// did not fit. The text may share the buffer. *length (may be null) gets the
// bytes before the NUL.
bool EncodeTextWithLineEnds(EngineContext* ctx, int mode, const uint16_t* text, int count, char* buffer, int size,
                            int* length);

// ---------------------------------------------------------------------------
// The function store: user functions, libraries, globals and persistents by
// name, with the compiled code of the functions in the code area.

// Declares a public function of the library (qualifier "class::name" or null)
// and compiles the source as its code.
[[nodiscard]] StatusCode DeclareAndCompileFunction(EngineContext* ctx, const char* name, const char* qualifier,
                                                   int32_t library, const char* source, int32_t length,
                                                   int32_t firstLine, bool sandboxed);
// Finds or creates the entry of a function of a library (qualifier: the class
// of "class::name", length 0 for none). An existing entry only takes the
// private flag; with moveFrom (0: none) a public function of that library
// moves into this one.
[[nodiscard]] StatusCode DeclareFunction(EngineContext* ctx, const char* name, int nameLength, const char* qualifier,
                                         int qualifierLength, int32_t library, bool isPrivate, bool sandboxed,
                                         int32_t moveFrom, int32_t* entry);
// Finds or creates a library entry; the name stops at the first character
// that is not a letter, digit or "_" (length -1: NUL-terminated).
[[nodiscard]] StatusCode DeclareLibrary(EngineContext* ctx, const char* name, int length, bool alreadyRead,
                                        int32_t* entry);
// Declares the functions of the libraries the text uses, and of the libraries
// those use, reading each unread library through the source hooks into the
// free data space; they compile at their first call.
[[nodiscard]] StatusCode LoadUsedLibraries(EngineContext* ctx, int32_t library, const char* text, int32_t length,
                                           const char* hint, int32_t firstLine, bool commandLine, bool headerRequired);
// Compiles a declared function: from the given source, or fetched from its
// library when source is null; kFunAlreadyDefined when it already has code,
// kUndefFunOrVar without source.
[[nodiscard]] StatusCode CompileStoredFunction(EngineContext* ctx, int32_t entry, const char* source, int32_t length,
                                               bool furtherFunctions, int32_t firstLine);
// Removes the last entry when it is a function, with its code.
[[nodiscard]] StatusCode DropLastFunction(EngineContext* ctx);
// Forgets every function, library and variable entry and all compiled code.
[[nodiscard]] StatusCode ResetFunctionStore(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Source text.

// Whether the text is one of the language's keywords (case-sensitive), which
// no variable may be named.
bool IsKeyword(const char* text, int length);

// ---------------------------------------------------------------------------
// Running code.

// Runs the code at the program counter until it ends, fails or suspends
// (kSuspended). The host's break test is asked every few hundred passes of the
// loop; with pollAtBackwardJumps every backward jump also suspends the run
// (kSuspended, the program counter at the jump's target) once the test finds
// no break.
[[nodiscard]] StatusCode RunInterpreter(EngineContext* ctx, uint8_t pollAtBackwardJumps);
// Calls the user function `name` (a class's with a qualifier) of the library
// and runs it to its end: a host's call that needs no stepping. A failure to
// set up the call is printed on descriptor 2; the run's own failures are
// printed by the run.
[[nodiscard]] StatusCode RunFunctionByName(EngineContext* ctx, const char* name, const char* qualifier, int nargin,
                                           int nargout, bool sandboxed, uint8_t pollAtBackwardJumps,
                                           int32_t library = 0);
// The innermost frame and what it calls run in the sandbox.
void MarkFrameSandboxed(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Command lines and text compiled to run in a frame of its own.

// Compiles a command line (its function blocks into the "_cli" library, its
// statements as code on the data stack): kSuspended when the code is ready for
// RunInterpreter; any other status was already printed on descriptor 2.
[[nodiscard]] StatusCode EvaluateCommandLine(EngineContext* ctx, const char* text, int32_t length, bool ans);
// The same for a text that lies in memory the block's growth moves (an
// application's code in the runtime's block): a compilation short of room
// grows the block, and `locate` gives the text's address anew before each
// attempt.
using TextLocator = const char* (*)(void* data);
[[nodiscard]] StatusCode EvaluateCommandLine(EngineContext* ctx, TextLocator locate, void* data, int32_t length,
                                             bool ans);

// ---------------------------------------------------------------------------
// Moving and growing the block, and loading a saved engine state.

// Before the host moves or reallocates the block: every address field
// becomes an offset from the context.
void MakeContextPointersRelative(EngineContext* ctx);
// After every move, with ctx at the block's new place: the address fields are
// rebuilt; with a positive new size (bytes) the regions are repartitioned,
// the region named by choice (a failing status: its RegionOfStatus) taking
// all the growth, a choice that names no region sizing all four anew. A repartition that would shrink a region is
// skipped.
// A host whose block can move pages without copying them gives the move
// (memmove's contract, bytes moved up only: see MoveReservedBytes in
// platform/reservedblock.h); a growth of the data stack then moves the heap
// a whole number of 4 KiB pages up, and the heap goes over by that move.
using BlockMove = void (*)(void* to, const void* from, size_t bytes);
void RelocateEngineContext(EngineContext* ctx, int64_t newSize, int32_t choice, BlockMove move = nullptr);

// Delivers exactly bytes bytes into buffer, or answers false.
using EngineStateReader = bool (*)(void* buffer, int32_t bytes, void* userData);
// Reads an EngineStateImage: kEof when its header cannot be read;
// kDescStackFull, kDataStackFull, kHeapFull or kCodeOverflow when a region is
// too small (nothing changed); kInitError when a section is cut short or the
// image does not describe a sound state (the context then holds
// empty stacks, heap and store until it is reset or loaded again).
[[nodiscard]] StatusCode LoadEngineState(EngineContext* ctx, EngineStateReader read, void* userData);

// Takes count bytes of an image being written.
using StateChunkSink = void (*)(const void* bytes, int64_t count, void* data);
// Bytes of scratch WriteEngineState needs for the context as it stands.
int64_t EngineStateScratchBytes(const EngineContext* ctx);
// Hands an EngineStateImage of ctx to sink in the reads LoadEngineState makes:
// the header, then each non-empty section whole. The writer works on a copy
// in scratch (8-byte aligned, EngineStateScratchBytes long), its code
// positions counted from a table of exactly the entries in use and the main
// thread's registers in place; the context itself is left as it was.
void WriteEngineState(EngineContext* ctx, void* scratch, StateChunkSink sink, void* data);

// ---------------------------------------------------------------------------
// Interpreter threads, semaphores and timing.

// Installs the clock now(state, process-time flag, reset flag): seconds since
// the state's last reset, which the reset flag moves to now. data holds
// consecutive states of stateSize bytes, the time slice's first and the
// profiler's second; every interpreter thread keeps one more of its own.
void SetTimeCallback(EngineContext* ctx, double (*callback)(void* state, int processTime, int reset), void* data,
                     int32_t stateSize);

// Whether interpreter threads exist besides the main thread.
bool HasInterpreterThreads(const EngineContext* ctx);
// Ends every interpreter thread (the main thread keeps its state).
void EndInterpreterThreads(EngineContext* ctx);
// Whether RunInterpreter has code left to run: the main thread's or a thread's.
bool HasCodeToRun(const EngineContext* ctx);

// ---------------------------------------------------------------------------
// The debugger. Code stops at a line with kDebugStop; the host then evaluates
// command lines in the stopped frame until the code resumes, ends or is quit.

// The innermost frame holds a suspended position.
bool IsDebuggerStopped(EngineContext* ctx);
// Drops the frames above the stopped one and goes on where it stopped;
// kBadContext when nothing is stopped.
[[nodiscard]] StatusCode ResumeFromDebugger(EngineContext* ctx);
// Line 0 is the function's entry. Functions are found as seen from library.
[[nodiscard]] StatusCode AddBreakpoint(EngineContext* ctx, const char* name, int length, int32_t library, int32_t line);
// Without a name a line of 0 or more is a position in the list
// (kOutOfRangeArg beyond it) and a negative one clears all; with a name a negative line clears all
// of that function's.
[[nodiscard]] StatusCode ClearBreakpoints(EngineContext* ctx, const char* name, int length, int32_t library,
                                          int32_t line);
// Whether the break key stops in the debugger instead of halting.
void SetInterruptDebug(EngineContext* ctx, bool on);
bool GetInterruptDebug(EngineContext* ctx);
// Echo of the lines reached: of every function without a name.
[[nodiscard]] StatusCode SetEcho(EngineContext* ctx, bool on, const char* name, int length, int32_t library,
                                 int32_t descriptor);
