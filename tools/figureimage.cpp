// The image of a script as a plain-code application.
#include "tools/figureimage.h"

#include <cstring>

#include "tools/appimagewriter.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"

bool WritePlainCodeImage(const std::string& source, std::vector<std::vector<uint8_t>>* chunks) {
  std::vector<uint64_t> memory(size_t{1} << 17);
  RuntimeBlock* b = nullptr;
  if (CreateRuntime(&b, memory.data(), 8 * static_cast<int64_t>(memory.size()), 0, 1) != kOk) return false;
  ConsoleHost console;
  HostNativeRun run;
  if (InstallHostNatives(b, &console, &run) != kOk) return false;
  CodeItemBuilder code;
  code.Head(0, 0, "figure");
  code.Text(kItemPlainCode, source);
  const std::vector<int32_t>& w = code.Words();
  if (static_cast<int64_t>(w.size()) * 4 > b->regionSize[2]) {
    // The code region grows with the source; the writer's block is sized for it.
    memory.assign(memory.size() + w.size(), 0);
    if (CreateRuntime(&b, memory.data(), 8 * static_cast<int64_t>(memory.size()), 0, 1) != kOk) return false;
    if (InstallHostNatives(b, &console, &run) != kOk) return false;
    if (static_cast<int64_t>(w.size()) * 4 > b->regionSize[2]) return false;
  }
  std::memcpy(RuntimeCodeWords(b), w.data(), w.size() * 4);
  b->codeWordsUsed = static_cast<int32_t>(w.size());
  if (ResetVariableSetHistory(RuntimeVariableStore(b), 0) != kOk) return false;
  *chunks = WriteApplicationImageChunks(b);
  return true;
}

