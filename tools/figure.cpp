// rvo-figure SCRIPT OUT.png: runs a source file as a plain-code application,
// written into an application image and restored by the headless host as a
// shell would restore it, then draws it once at 640 x 480 into a PNG. Output
// and exit status are those of rvo; after an error the PNG shows what was
// drawn before it. The block starts as rvo's does (RVO_BLOCK_BYTES) and grows
// where it lies, so a step short of room runs again by itself.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/appimagewriter.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"
#include "tools/sourcefile.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int64_t kFigureBlockBytes = int64_t{64} << 20;
constexpr int64_t kFigureMaximumBytes = int64_t{1} << 30;
constexpr int64_t kFigureMinimumBytes = 65536;
// The block the image is written from, before the script's words are added.
constexpr int64_t kWriterStartBytes = int64_t{1} << 20;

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

// The image of an application whose one instance is the script as plain code.
// The writer's block is made with room for the script's words behind it, and
// the code region takes all of that room, as a growth for code gives it.
bool WriteScriptImage(const std::string& source, std::vector<std::vector<uint8_t>>* chunks) {
  CodeItemBuilder code;
  code.Head(0, 0, "figure");
  code.Text(kItemPlainCode, source);
  const std::vector<int32_t>& w = code.Words();
  const int64_t codeBytes = 4 * static_cast<int64_t>(w.size());
  // Regions are cut in steps of 2 KiB: the spare step keeps the rounding from
  // taking any of the words' room.
  const int64_t bytes = kWriterStartBytes + codeBytes + 4096;
  if (bytes > INT32_MAX) return false;
  std::vector<uint64_t> memory(static_cast<size_t>(bytes + 7) / 8);
  RuntimeBlock* b = nullptr;
  if (CreateRuntime(&b, memory.data(), kWriterStartBytes, 0, 1) != kOk) return false;
  ConsoleHost console;
  HostNativeRun run;
  if (InstallHostNatives(b, &console, &run) != kOk) return false;
  if (codeBytes > b->regionSize[2]) {
    PrepareRuntimeForMove(b);
    (void)RepartitionRuntime(b, bytes, kNotEnoughMemForKVFile);
  }
  if (codeBytes > b->regionSize[2]) return false;
  std::memcpy(RuntimeCodeWords(b), w.data(), static_cast<size_t>(codeBytes));
  b->codeWordsUsed = static_cast<int32_t>(w.size());
  if (ResetVariableSetHistory(RuntimeVariableStore(b), 0) != kOk) return false;
  *chunks = WriteApplicationImageChunks(b);
  return true;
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
  if (source.starts_with("\xEF\xBB\xBF")) source.erase(0, 3);

  std::vector<std::vector<uint8_t>> chunks;
  if (!WriteScriptImage(source, &chunks)) {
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
  host.SetViewSize(0, kWidth, kHeight);
  StatusCode st = host.Update(0);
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
  if (drawn != kOk) std::fprintf(stderr, "rvo-figure: %s\n", FormatRuntimeErrorText(host.block(), drawn));
  if (!host.WritePng(argv[2])) {
    std::fprintf(stderr, "rvo-figure: cannot write %s\n", argv[2]);
    return kExitError;
  }
  return st == kOk && drawn == kOk ? EXIT_SUCCESS : kExitError;
}
