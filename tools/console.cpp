// The language's console host `rvo`: one engine in one block, its output on
// stdout and stderr, libraries read through the search path, Ctrl-C as the
// break. It runs a source file, a text given with -e, or lines from stdin.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corelib/corelib.h"
#include "engine/engine.h"
#include "engine/regionroom.h"
#include "engine/searchpath.h"
#include "numeric/numeric.h"
#include "platform/readahead.h"
#include "platform/reservedblock.h"
#include "platform/serialport.h"
#include "platform/sharedlibrary.h"
#include "runtime/nativetable.h"
#include "tools/consolenatives.h"
#include "tools/sourcefile.h"

namespace {

// The block starts at 64 MiB (RVO_BLOCK_BYTES gives another start, for
// tests) and grows where it lies whenever the engine runs short of room, up
// to RVO_MAX_BYTES or else the smaller of 3/4 of the physical memory and the
// largest block the engine's 32-bit offsets address.
constexpr size_t kDefaultBlockBytes = size_t{64} << 20;
constexpr size_t kLargestEngineBlock = size_t{INT32_MAX} & ~size_t{7};
// A frame takes at least a header of 88 bytes, so no block holds more.
constexpr size_t kMaxCallDepth = kLargestEngineBlock / 88;

// The host's block; the engine's context is its start.
ReservedBlock gBlock;

// The longest source text, and no more than the block can take, as it is
// compiled there. Endless input stops here rather than filling memory.
size_t SourceLimit() { return std::min(gBlock.limit(), kMaxSourceBytes); }

void ReportCommandTooLarge() {
  std::fprintf(stderr, "rvo: standard input: command too large (a source may have %zu bytes)\n", SourceLimit());
}

constexpr int kExitError = 1;
constexpr int kExitBreak = 130;

volatile std::sig_atomic_t gBreakRequested = 0;
volatile std::sig_atomic_t gEngineRunning = 0;

// A second Ctrl-C while the engine runs and has not taken the first ends the
// process, so that code which never asks the break test cannot hold the
// console. At the prompt a Ctrl-C only waits for the next command, which
// starts without it.
void OnInterrupt(int) {
  if (gBreakRequested != 0 && gEngineRunning != 0) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  gBreakRequested = 1;
}

// The engine's break test (data: the context, or null for the host's own
// test); a break is taken once. When breaks enter the debugger the engine
// takes two reports of one break: the first marks it pending, the second,
// at the next place it can stop, stops there.
bool TakeBreak(void* data) {
  if (gBreakRequested == 0) return false;
  if (data != nullptr && gBreakRequested == 1 && GetInterruptDebug(static_cast<EngineContext*>(data))) {
    gBreakRequested = 2;
    return true;
  }
  gBreakRequested = 0;
  return true;
}

// Command lines come from standard input: through stdio when they are the
// session's own commands, byte by byte from the descriptor when a program
// runs, which reads its descriptor 0 there too and must find what follows.
bool gRawInput = false;

// Standard input as a program reads it, through a buffer. feof can only
// learn of the end by reading: what it read waits there too. The bytes taken
// are what ftell answers.
ReadAhead gInputAhead;
int64_t gInputTaken = 0;

ssize_t TakeInput(char* buffer, size_t n) {
  const ssize_t r = gInputAhead.Read(STDIN_FILENO, buffer, n);
  if (r > 0) gInputTaken += r;
  return r;
}

// One line of standard input without its end; false at the end of the input
// with nothing read. A line longer than a source may be ends there.
bool ReadInputLine(std::string* line) {
  line->clear();
  while (line->size() <= SourceLimit()) {
    int c = 0;
    if (gRawInput) {
      char byte = 0;
      c = TakeInput(&byte, 1) == 1 ? static_cast<unsigned char>(byte) : EOF;
    } else {
      c = std::getchar();
    }
    if (c == EOF) return !line->empty();
    if (c == '\n') return true;
    *line += static_cast<char>(c);
  }
  return true;
}

// Descriptor 0 over standard input, for a file or a text run: the engine
// asks for one byte at a time in line mode (style byte 0), so that it ends
// lines on LF, CR or CR LF itself. Lines typed as commands never meet it:
// there the program's input is at its end.
[[nodiscard]] StatusCode ReadStandardInput(EngineContext*, int32_t descriptor, char* buffer, int32_t capacity,
                                           int32_t* count, void*) {
  if (descriptor != kStdinDescriptor) return kBadFileId;
  *count = 0;
  if (!gRawInput) return kEof;
  if (capacity <= 0) return kOk;
  const ssize_t n = TakeInput(buffer, static_cast<size_t>(capacity));
  if (n < 0) return kIoErr;
  if (n == 0) return kEof;
  *count = static_cast<int32_t>(n);
  return kOk;
}

[[nodiscard]] StatusCode ControlStandardInput(EngineContext*, int32_t descriptor, int32_t code, int32_t* value, void*) {
  if (descriptor != kStdinDescriptor) return kBadFileId;
  switch (code) {
    case kControlEof: {
      if (!gRawInput) {
        *value = 1;
        return kOk;
      }
      const int end = gInputAhead.AtEnd(STDIN_FILENO, *value != 0);
      if (end < 0) return kIoErr;
      *value = end;
      return kOk;
    }
    case kControlTell:
      if (gInputTaken > INT32_MAX) return kIoErr;
      *value = static_cast<int32_t>(gInputTaken);
      return kOk;
    case kControlSeekStart:
    case kControlSeekCurrent:
    case kControlSeekEnd:
      return kIoErr;  // what was read is gone, what follows has not come
    case kControlFlush:
    case kControlBeforeRead:
      return kOk;
    default:
      return kNotSupported;
  }
}

// The monotonic clock of the engine: each state holds the time of its last
// reset, in wall seconds, or in process seconds when the profiler asks.
double ClockNow(void* state, int processTime, int reset) {
  const double now = processTime != 0
                         ? static_cast<double>(std::clock()) / CLOCKS_PER_SEC
                         : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  double* last = static_cast<double*>(state);
  const double elapsed = now - *last;
  if (reset != 0) *last = now;
  return elapsed;
}

// The slice measurement's state, then the profiler's.
double gClockStates[2] = {0, 0};

NativeFunctionRecord InputHook(NativeHandler handler, const char* name) {
  NativeFunctionRecord r{};
  r.handler = handler;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

const NativeFunctionRecord kStandardInputHooks[] = {
    InputHook(nullptr, "@stdin"),
    InputHook(AsNativeHandler(&ReadStandardInput), "+read"),
    InputHook(AsNativeHandler(&ControlStandardInput), "+iocontrol"),
    NativeFunctionRecord{},
};

// The console's drawnow and quit.
ConsoleHost gHost;
// The host's run, in front of the static table; its storage outlives the engine.
HostNativeRun gHostNatives;

// Sets the engine up in the block of `bytes` bytes; `extensions` loads the
// extension libraries as well.
[[nodiscard]] StatusCode StartEngine(void* block, size_t bytes, bool extensions, EngineContext** out) {
  if (StatusCode st = InitEngineContext(block, bytes, out); st != kOk) return st;
  EngineContext* ctx = *out;
  if (StatusCode st = InstallCoreLibrary(ctx, GetCoreLibraryTable()); st != kOk) return st;
  // The host's run first, the static table behind it, then what only the
  // console has. RVO_LAPACK=0 leaves the LAPACK-backed natives out, and the
  // static natives of those names answer; native numbers then differ, so
  // code compiled so must not be saved.
  const char* lapack = std::getenv("RVO_LAPACK");
  BuildHostNativeTable(ConsoleNativeSetup(&gHost, lapack == nullptr || std::strcmp(lapack, "0") != 0), &gHostNatives);
  ClearHostFileTable();
  ClearSerialPortTable();
  // RVO_SERIAL_PORTS lists the serial ports in place of the system's, paths
  // apart by ':' (tests give pseudo terminals).
  if (const char* ports = std::getenv("RVO_SERIAL_PORTS"); ports != nullptr) {
    std::vector<std::string> paths;
    for (std::string_view rest = ports; !rest.empty();) {
      const size_t colon = std::min(rest.find(':'), rest.size());
      if (colon > 0) paths.emplace_back(rest.substr(0, colon));
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    SetSerialPortList(std::move(paths));
  }
  if (StatusCode st = InstallNativeLibrary(ctx, gHostNatives.data(), false); st != kOk) return st;
  if (StatusCode st = InstallStaticNativeTable(ctx, false); st != kOk) return st;
  if (StatusCode st = InstallNativeLibrary(ctx, GetConsoleOwnNatives(), false); st != kOk) return st;
  // Extension libraries from the folder RVOExt beside the executable, before
  // any code; a file that does not load is left out.
  static const SharedLibraryService libraries{OpenSharedLibrary, FindSharedLibrarySymbol, CloseSharedLibrary,
                                              GetExecutableFolder, VisitFolderFiles};
  SetSharedLibraryService(ctx, &libraries);
  if (extensions) (void)LoadExtensionLibraries(ctx, nullptr, nullptr, false, nullptr, 0, nullptr, nullptr);
  SetTimeCallback(ctx, &ClockNow, gClockStates, sizeof(double));
  ClockNow(&gClockStates[0], 0, 1);
  ClockNow(&gClockStates[1], 1, 1);
  SetBreakPollCallback(ctx, &TakeBreak, ctx);
  // Sources, output and input are UTF-8, as the terminal's are.
  SetTextCharset(ctx, 'u');
  // Line markers give errors their location and trace; full optimisation.
  SetLineInfoFlag(ctx, 1);
  SetCodeOptions(ctx, 4, 0);
  return ResetEngineToBaseFrame(ctx);
}

int ExitStatusOf(StatusCode st) {
  if (st == kOk) return EXIT_SUCCESS;
  return st == kHalted ? kExitBreak : kExitError;
}

// A break while code runs: every thread ends and the console is back.
[[nodiscard]] StatusCode TakeBreakWhileRunning(EngineContext* ctx) {
  EndInterpreterThreads(ctx);
  (void)UnwindFrames(ctx, 0);
  (void)PrintError(ctx, kHalted, true);  // the break is the answer either way
  return kHalted;
}

// Runs the code made ready by the evaluation until the main thread has none
// left or it stops in the debugger; the engine asks the break test itself.
// Suspended code (waiting, or yielding to interpreter threads) is resumed
// every 10 ms. The first error is the result.
[[nodiscard]] StatusCode RunCode(EngineContext* ctx) {
  const auto run = GetServiceTable(ctx)->RunInterpreter;
  // A break can only enter the debugger where the engine hands control back
  // and looks at it: at every backward jump. Such returns run on at once.
  const bool polled = GetInterruptDebug(ctx);
  StatusCode st = run(ctx, polled ? 1 : 0);
  StatusCode result = st;
  for (;;) {
    if (st == kHalted || st == kDebugStop || st == kWaitingForInput) return st;
    if (!HasCodeToRun(ctx)) break;
    if (!polled || st != kSuspended || HasInterpreterThreads(ctx))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!polled && TakeBreak(nullptr)) return TakeBreakWhileRunning(ctx);
    st = run(ctx, polled ? 1 : 0);
    if (result == kOk || result == kSuspended) result = st;
  }
  return result == kSuspended ? kOk : result;
}

// One command line typed while code is stopped, evaluated in the stopped
// frame: kDebugStop while the code stays stopped, else how the code ended. The end
// of the input quits the stopped code.
[[nodiscard]] StatusCode RunDebuggerCommand(EngineContext* ctx) {
  if (isatty(STDIN_FILENO) != 0) {
    std::fputs("db>> ", stdout);
    std::fflush(stdout);
  }
  std::string line;
  // Waiting for a line is no run: a Ctrl-C there only waits with it.
  gEngineRunning = 0;
  const bool read = ReadInputLine(&line);
  gEngineRunning = 1;
  gBreakRequested = 0;
  if (!read) {
    (void)UnwindFrames(ctx, 0);
    return kOk;
  }
  if (line.size() > SourceLimit()) {
    ReportCommandTooLarge();
    return kOutOfRangeArg;
  }
  StatusCode st = EvaluateCommandLine(ctx, line.data(), static_cast<int32_t>(line.size()), true);
  if (st == kSuspended) st = RunCode(ctx);
  std::fflush(stdout);
  if (st == kDebugStop) return st;
  // A failed command leaves the stopped code as it was.
  if (st != kOk) (void)UnwindFrames(ctx, -1);
  return IsDebuggerStopped(ctx) ? kDebugStop : st;
}

// RunCode, then, while the code is stopped in the debugger, command lines
// from standard input until it resumes to its end or is quit.
[[nodiscard]] StatusCode RunReadyCode(EngineContext* ctx) {
  StatusCode st = RunCode(ctx);
  if (st == kHalted || st == kWaitingForInput || st == kDebugStop) EndInterpreterThreads(ctx);
  while (st == kDebugStop) {
    // A break leaves the pending report behind; it is spent.
    gBreakRequested = 0;
    // A break stops the code at its next line; it has to get there first.
    st = IsDebuggerStopped(ctx) ? RunDebuggerCommand(ctx) : RunCode(ctx);
    // quit typed at the debugger's prompt leaves the stopped code unfinished.
    if (gHost.QuitRequested()) {
      EndInterpreterThreads(ctx);
      (void)UnwindFrames(ctx, 0);
      return kOk;
    }
  }
  return st;
}

// Interpreter threads still alive after a command run every 10 ms while
// they exist; with untilInput only until a line of standard input waits (or
// it ends), so that the prompt stays usable. Answers the first failure.
[[nodiscard]] StatusCode ResumeThreads(EngineContext* ctx, bool untilInput) {
  StatusCode result = kOk;
  while (HasInterpreterThreads(ctx)) {
    if (untilInput) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (gInputAhead.Unread() > 0 || poll(&input, 1, 10) != 0) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (TakeBreak(nullptr)) return TakeBreakWhileRunning(ctx);
    gEngineRunning = 1;
    const StatusCode st = RunReadyCode(ctx);
    gEngineRunning = 0;
    // What the threads printed shows as they run, not at exit.
    std::fflush(stdout);
    if (st == kHalted) return st;
    if (gHost.QuitRequested()) break;
    if (result == kOk) result = st;
  }
  return result;
}

// The threads a program leaves run to their end before the host exits; their
// failure fails a program that succeeded.
int FinishThreads(EngineContext* ctx, int status) {
  if (gHost.QuitRequested()) return EXIT_SUCCESS;
  const int threads = ExitStatusOf(ResumeThreads(ctx, false));
  return status == EXIT_SUCCESS ? threads : status;
}

[[nodiscard]] StatusCode EvaluateText(EngineContext* ctx, const char* text, size_t length) {
  if (length > INT32_MAX) {
    std::fputs("rvo: the text is too long\n", stderr);
    return kOutOfRangeArg;
  }
  StatusCode st = EvaluateCommandLine(ctx, text, static_cast<int32_t>(length), true);
  if (st == kSuspended) return RunReadyCode(ctx);
  return st;
}

// Grows the block where it lies, by half or by what the failing operation
// asked for and an eighth to spare, up to the limit. A request larger than
// the limit is out of memory at once, and so is a value on the data stack
// larger than half of it: a variable keeps its own copy beside the stack's,
// so such a value could be built, at length, but never kept.
BlockGrowth GrowBlock(EngineContext* ctx, StatusCode st, int64_t asked, void*) {
  const size_t have = gBlock.bytes();
  const bool stackValue = RegionOfStatus(st) == EngineRegion::kDataStack;
  if (asked > 0 && static_cast<uint64_t>(asked) > (stackValue ? gBlock.limit() / 2 : gBlock.limit()))
    return BlockGrowth::kOutOfMemory;
  size_t want = have + have / 2;
  if (asked > 0) want = std::max(want, have + static_cast<size_t>(asked) + have / 8);
  // The growth check grows the block often: by what the step asked, what
  // the check's own moves take and a little, so that the block stays near
  // the size the program needs. A step that did not say may need far more,
  // or may fail however large the block.
  if (IsGrowthCheckOn(ctx) && asked > 0)
    want = have + static_cast<size_t>(asked) + static_cast<size_t>(GrowthCheckBytes(ctx)) + 4096;
  want = std::min(want, gBlock.limit()) & ~size_t{7};
  if (want <= have || !gBlock.GrowTo(want)) return BlockGrowth::kOutOfMemory;
  MakeContextPointersRelative(ctx);
  // The block grows where it lies, so the heap's pages move up by remapping.
  RelocateEngineContext(ctx, static_cast<int64_t>(want), st, &MoveReservedBytes);
  return BlockGrowth::kGrown;
}

// After a command that failed for room without being repeated (the failure
// came after output, or inside a nested run), the next one finds more room.
void GrowBlockAfter(StatusCode st, EngineContext* ctx) {
  if (RegionOfStatus(st) != EngineRegion::kNone) (void)GrowBlock(ctx, st, -1, nullptr);
}

// One evaluation. A Ctrl-C that came while the host was starting breaks it:
// a file or -e text started by a script may be interrupted at once.
int Evaluate(EngineContext** ctx, const char* text, size_t length) {
  gEngineRunning = 1;
  const StatusCode st = EvaluateText(*ctx, text, length);
  gEngineRunning = 0;
  std::fflush(stdout);
  GrowBlockAfter(st, *ctx);
  // A native that fails before it asks the break test leaves the Ctrl-C that
  // came meanwhile untaken: the run was broken all the same.
  if (st != kOk && gBreakRequested != 0) {
    gBreakRequested = 0;
    return kExitBreak;
  }
  return ExitStatusOf(st);
}

// A count from the environment: fallback when the variable is unset, 0 when
// it holds no number from low to high.
size_t CountFromEnvironment(const char* name, size_t fallback, size_t low, size_t high) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || !std::isdigit(static_cast<unsigned char>(*text)) || n < low || n > high)
    return 0;
  return static_cast<size_t>(n);
}

// A byte count from the environment, in whole cells.
size_t BytesFromEnvironment(const char* name, size_t fallback, size_t low, size_t high) {
  return CountFromEnvironment(name, fallback, low, high) & ~size_t{7};
}

// What a command read line by line leaves open at the end of a line: a line
// that ends in "...", a bracket, or a block (if, for, while, switch, repeat,
// try, function) not yet closed. The lines are read one at a time, so a long
// command is scanned once. Strings and comments end with their line; a quote
// after a value is a transpose.
class OpenConstructs {
 public:
  bool Open() const { return continued_ || brackets_ > 0 || blocks_ > 0; }

  void ReadLine(std::string_view line) {
    if (lines_++ > 0) {
      if (!continued_) statementStart_ = brackets_ == 0;
      continued_ = false;
    }
    char previous = 0;  // the last significant character
    for (size_t p = 0; p < line.size();) {
      const char c = line[p];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
        continue;
      }
      if (c == '%' || c == '#') return;  // a comment to the line's end
      if (line.compare(p, 3, "...") == 0) {
        continued_ = true;
        return;
      }
      const bool value = std::isalnum(static_cast<unsigned char>(previous)) || previous == '_' || previous == ')' ||
                         previous == ']' || previous == '}' || previous == '\'' || previous == '.';
      if (c == '"' || (c == '\'' && !value)) {
        // A string ends at its unpaired quote or, unclosed, at the line's end.
        for (++p; p < line.size(); ++p) {
          if (line[p] != c) continue;
          if (p + 1 < line.size() && line[p + 1] == c) {
            ++p;
            continue;
          }
          break;
        }
        if (p < line.size() && line[p] == c) ++p;
        previous = c;
        statementStart_ = false;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t end = p;
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        const std::string_view word = line.substr(p, end - p);
        if (statementStart_ && brackets_ == 0) {
          if (word == "if" || word == "for" || word == "while" || word == "switch" || word == "repeat" ||
              word == "try" || word == "function")
            ++blocks_;
          else if ((word == "end" || word == "until" || word == "endfunction") && blocks_ > 0)
            --blocks_;
        }
        statementStart_ = false;
        previous = line[end - 1];
        p = end;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++brackets_;
      if ((c == ')' || c == ']' || c == '}') && brackets_ > 0) --brackets_;
      if ((c == ',' || c == ';') && brackets_ == 0) statementStart_ = true;
      previous = c;
      ++p;
    }
  }

 private:
  int brackets_ = 0, blocks_ = 0, lines_ = 0;
  bool statementStart_ = true, continued_ = false;
};

int RunLines(EngineContext** ctx) {
  const bool prompt = isatty(STDIN_FILENO) != 0;
  const size_t limit = SourceLimit();
  int status = EXIT_SUCCESS;
  bool first = true;
  std::string command;
  for (;;) {
    if (ResumeThreads(*ctx, true) == kHalted) status = kExitBreak;
    if (gHost.QuitRequested()) return EXIT_SUCCESS;
    if (prompt) {
      std::fputs(">> ", stdout);
      std::fflush(stdout);
    }
    // A command spans the lines that continue it; the end of the input ends it.
    command.clear();
    OpenConstructs open;
    int c = 0;
    do {
      if (!command.empty()) command += '\n';
      const size_t from = command.size();
      while ((c = std::getchar()) != EOF && c != '\n' && command.size() <= limit) command += static_cast<char>(c);
      open.ReadLine(std::string_view(command).substr(from));
    } while (c != EOF && command.size() <= limit && open.Open());
    if (command.size() > limit) {
      ReportCommandTooLarge();
      return kExitError;
    }
    if (c == EOF && command.empty()) break;
    const size_t mark = first ? SourceByteOrderMark(command) : 0;
    first = false;
    gBreakRequested = 0;  // a Ctrl-C at the prompt only waits for this command
    status = Evaluate(ctx, command.data() + mark, command.size() - mark);
    // quit ends the session once its command has returned, whatever followed it.
    if (gHost.QuitRequested()) return EXIT_SUCCESS;
    if (c == EOF) break;
  }
  return FinishThreads(*ctx, status);
}

void PrintUsage() { std::fputs("usage: rvo FILE | rvo -e TEXT | rvo < LINES\n", stderr); }

// The least block the engine starts in, as this host sets it up: what the
// start takes depends on the libraries installed, so it is found by starting
// the engine in trial blocks (an extension library that does not fit is left
// out at any size). 0 when not even the default block starts.
size_t LeastStartingBlock() {
  const auto starts = [](size_t bytes) {
    std::vector<uint64_t> block(bytes / sizeof(uint64_t));
    EngineContext* ctx = nullptr;
    return StartEngine(block.data(), bytes, false, &ctx) == kOk;
  };
  // Block sizes are whole cells; low does not start, high does.
  size_t low = kMinEngineBlockBytes & ~size_t{7};
  if (starts(low)) return low;
  size_t high = 2 * low;
  while (!starts(high)) {
    if (high >= kDefaultBlockBytes) return 0;
    low = high;
    high *= 2;
  }
  while (high - low > 8) {
    const size_t middle = (low + (high - low) / 2) & ~size_t{7};
    (starts(middle) ? high : low) = middle;
  }
  return high;
}

// Output kept in the buffer must reach its file: a full disk or a closed
// output fails the run.
int FlushedStatus(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  std::fputs("rvo: the output could not be written\n", stderr);
  return kExitError;
}

int Run(int argc, char** argv) {
  if (argc > 3 || (argc == 3 && std::strcmp(argv[1], "-e") != 0) || (argc == 2 && argv[1][0] == '-')) {
    PrintUsage();
    return 2;
  }
  // Installed first, so that a Ctrl-C while the host starts is kept for the run.
  std::signal(SIGINT, &OnInterrupt);
  const size_t physical = ThreeQuartersOfPhysicalMemory();
  // A size the engine does not start in is refused like any other wrong
  // count, with the least that starts named.
  const auto refuseMaxBytes = [](size_t least) {
    std::fprintf(stderr, "rvo: RVO_MAX_BYTES must be a byte count from %zu to %zu\n", least, kLargestEngineBlock);
    return 2;
  };
  const auto refuseBlockBytes = [](size_t least, size_t limit) {
    std::fprintf(stderr, "rvo: RVO_BLOCK_BYTES must be a byte count from %zu to %zu\n", least, limit);
    return 2;
  };
  const size_t limit = BytesFromEnvironment(
      "RVO_MAX_BYTES", physical > 0 ? std::min(physical, kLargestEngineBlock) : kLargestEngineBlock,
      kMinEngineBlockBytes, kLargestEngineBlock);
  if (limit == 0) return refuseMaxBytes(LeastStartingBlock());
  const size_t start =
      BytesFromEnvironment("RVO_BLOCK_BYTES", std::min(kDefaultBlockBytes, limit), kMinEngineBlockBytes, limit);
  if (start == 0) return refuseBlockBytes(LeastStartingBlock(), limit);
  // RVO_MAX_CALL_DEPTH raises (or lowers) how deep calls may nest.
  const size_t depth = CountFromEnvironment("RVO_MAX_CALL_DEPTH", kDefaultCallDepthLimit, 1, kMaxCallDepth);
  if (depth == 0) {
    std::fprintf(stderr, "rvo: RVO_MAX_CALL_DEPTH must be a number of calls from 1 to %zu\n", kMaxCallDepth);
    return 2;
  }
  // RVO_LAPACK_LIBRARY names the LAPACK library to open in place of the
  // system's (tests name one that does not open).
  if (const char* file = std::getenv("RVO_LAPACK_LIBRARY"); file != nullptr) numeric::SetLapackLibraryFile(file);
  if (!gBlock.Reserve(start, limit)) {
    std::fprintf(stderr, "rvo: cannot reserve %zu bytes of memory\n", limit);
    return kExitError;
  }
  EngineContext* ctx = nullptr;
  if (StatusCode st = StartEngine(gBlock.data(), gBlock.bytes(), true, &ctx); st != kOk) {
    // Short of room only the size was wrong: the start block, or the limit
    // it came from.
    if (RegionOfStatus(st) != EngineRegion::kNone) {
      const size_t least = LeastStartingBlock();
      if (std::getenv("RVO_BLOCK_BYTES") != nullptr && least <= limit) return refuseBlockBytes(least, limit);
      return refuseMaxBytes(least);
    }
    std::fprintf(stderr, "rvo: the engine did not start (%d)\n", st);
    return kExitError;
  }
  SetBlockGrowthCallback(ctx, &GrowBlock, nullptr);
  SetPageExchange(ctx, &ExchangeTouchedPages);
  if (!SetGrowthCheck(ctx, std::getenv("RVO_GROWTH_CHECK"))) {
    std::fprintf(stderr, "rvo: RVO_GROWTH_CHECK must be %s\n", kGrowthCheckSettings);
    return 2;
  }
  SetCallDepthLimit(ctx, static_cast<int32_t>(depth));
  if (InstallNativeLibrary(ctx, kStandardInputHooks, false) != kOk) {
    std::fputs("rvo: the engine did not start\n", stderr);
    return kExitError;
  }
  gRawInput = argc >= 2;
  if (argc == 3) {
    const int status = Evaluate(&ctx, argv[2], std::strlen(argv[2]));
    return FinishThreads(ctx, status);
  }
  if (argc == 2) {
    std::string text;
    if (std::string error; !ReadSourceFile(argv[1], SourceLimit(), &text, &error)) {
      std::fprintf(stderr, "rvo: %s\n", error.c_str());
      return kExitError;
    }
    const size_t mark = SourceByteOrderMark(text);
    const int status = Evaluate(&ctx, text.data() + mark, text.size() - mark);
    return FinishThreads(ctx, status);
  }
  return RunLines(&ctx);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    CloseAllHostFiles();
    return FlushedStatus(status);
  } catch (const std::bad_alloc&) {
    std::fputs("rvo: out of memory\n", stderr);
    return kExitError;
  }
}
