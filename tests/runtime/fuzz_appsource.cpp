// Fuzz target of korvatil-attach's reader: any bytes, read as an
// application's source, are refused with a line's message (or, holding no
// code and no handler line, as a program that would run nothing) or built into an
// image (every function compiled, plain code compiled, in either form of the
// functions) that a fresh host restores. Nothing of the application runs, so
// no fuzzed program can loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/appsource.h"
#include "tools/headlesshost.h"

namespace {

// The desktop's least first block, whose name table the images fit.
constexpr int64_t kHostBytes = 0x7E8000;

#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "appsource_fuzz: check at line %d failed\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  AppSource app;
  std::string error;
  if (!ParseAppSource(text, "fuzz", &app, &error)) {
    Check(error.rfind("line ", 0) == 0 || error.find("would run nothing") != std::string::npos);
    return 0;
  }
  Check(error.empty());
  std::vector<std::vector<uint8_t>> chunks;
  const AppFunctions form = size % 2 == 0 ? AppFunctions::kCompiled : AppFunctions::kLibrarySource;
  if (!BuildAppImage(app, &chunks, &error, form)) {
    Check(!error.empty());
    return 0;
  }
  HeadlessHost host(kHostBytes);
  Check(host.Restore(chunks) == kOk);
  return 0;
}
