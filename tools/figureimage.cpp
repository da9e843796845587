// The image of a script as a plain-code application.
#include "tools/figureimage.h"

#include <climits>
#include <cstring>

#include "tools/appimagewriter.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"

namespace {

// The block the image is written from, before the script's words are added.
constexpr int64_t kWriterStartBytes = int64_t{1} << 20;

}  // namespace

// The writer's block is made with room for the script's words behind it, and
// the code region takes all of that room, as a growth for code gives it.
bool WritePlainCodeImage(const std::string& source, std::vector<std::vector<uint8_t>>* chunks) {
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
  if (codeBytes > b->regionSize[kCodeWordsRegion]) {
    PrepareRuntimeForMove(b);
    (void)RepartitionRuntime(b, bytes, kNotEnoughMemForKVFile);
  }
  if (codeBytes > b->regionSize[kCodeWordsRegion]) return false;
  std::memcpy(RuntimeCodeWords(b), w.data(), static_cast<size_t>(codeBytes));
  b->codeWordsUsed = static_cast<int32_t>(w.size());
  if (ResetVariableSetHistory(RuntimeVariableStore(b), 0) != kOk) return false;
  *chunks = WriteApplicationImageChunks(b);
  return true;
}
