// rvo-figure SCRIPT OUT.png: runs a source file as a plain-code application,
// written into an application image and restored by the headless host as a
// shell would restore it, then draws it once at 640 x 480 into a PNG. Output
// and exit status are those of rvo; after an error the PNG shows what was
// drawn before it. The block starts as the desktop's at its default
// preferences (or at RVO_BLOCK_BYTES, as rvo reads it) and grows where it
// lies, so a step short of room runs again by itself.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/figureimage.h"
#include "tools/headlesshost.h"
#include "tools/sourcefile.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int64_t kFigureMinimumBytes = 65536;

// A failure for lack of room says what limits the block, as the desktop's
// names its preference: here a limit of rvo-figure's own, which no setting
// moves.
std::string RoomNote(StatusCode status) {
  char note[256];
  const int32_t n = FormatMemoryLimitNote(note, static_cast<int32_t>(sizeof note), status, kFigureMaximumBytes,
                                          "rvo-figure", "RVO_BLOCK_BYTES sets only where the block starts");
  return std::string(note, static_cast<size_t>(n));
}

// The block's first size: RVO_BLOCK_BYTES when set, as rvo reads it; 0 when
// it is not a byte count within the limits.
int64_t StartBytes() {
  const char* text = std::getenv("RVO_BLOCK_BYTES");
  if (text == nullptr || *text == 0) return kFigureBlockBytes;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || n < kFigureMinimumBytes || n > kFigureMaximumBytes) return 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: rvo-figure SCRIPT OUT.png\n", stderr);
    return kExitUsage;
  }
  // The sources rvo takes, by its reader and its limit.
  std::string source;
  if (std::string error;
      !ReadSourceFile(argv[1], std::min<size_t>(kMaxSourceBytes, kFigureMaximumBytes), &source, &error)) {
    std::fprintf(stderr, "rvo-figure: %s\n", error.c_str());
    return kExitError;
  }
  source.erase(0, SourceByteOrderMark(source));

  std::vector<std::vector<uint8_t>> chunks;
  if (!WritePlainCodeImage(source, &chunks)) {
    std::fputs("rvo-figure: the application image could not be written\n", stderr);
    return kExitError;
  }
  const int64_t start = StartBytes();
  if (start == 0) {
    std::fprintf(stderr, "rvo-figure: RVO_BLOCK_BYTES must be a byte count from %lld to %lld\n",
                 static_cast<long long>(kFigureMinimumBytes), static_cast<long long>(kFigureMaximumBytes));
    return kExitUsage;
  }
  HeadlessHost host(start, kFigureMaximumBytes, true);
  if (host.status() != kOk || host.Restore(chunks) != kOk) {
    std::fputs("rvo-figure: the application image could not be restored\n", stderr);
    return kExitError;
  }
  host.UseProcessConsole();
  // A plain-code application has no resize handler to fail; an image of
  // another kind would stop here with its handler's error printed.
  StatusCode st = host.SetViewSize(0, kFigureWidth, kFigureHeight);
  if (st == kOk) st = host.Update(0);
  // cancel stops the code without a message of the engine's: it is said here.
  if (st == kCancelled) std::fputs("rvo-figure: the script stopped at cancel\n", stderr);
  // The engine said what ran short; what limits the block is rvo-figure's to say.
  if (IsOutOfRoomStatus(st)) std::fprintf(stderr, "rvo-figure%s\n", RoomNote(st).c_str());
  // Code stopped in the debugger (dbhalt, a breakpoint) finds no command to
  // take, as rvo's finds its input at an end: the stopped code is quit.
  if (st == kDebugStop) {
    (void)UnwindFrames(RuntimeEngine(host.block()), 0);
    st = kOk;
  }
  // A 3-D figure too large for the block at its limit is drawn as far as it
  // fits, and the run fails saying so.
  const StatusCode drawn = host.Draw(0);
  std::fflush(stdout);
  if (drawn != kOk)
    std::fprintf(stderr, "rvo-figure: %s%s\n", FormatRuntimeErrorText(host.block(), drawn), RoomNote(drawn).c_str());
  if (std::string why; !host.WritePng(argv[2], &why)) {
    std::fprintf(stderr, "rvo-figure: %s\n", why.c_str());
    return kExitError;
  }
  return st == kOk && drawn == kOk ? EXIT_SUCCESS : kExitError;
}
