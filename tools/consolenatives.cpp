// The console host's part of the native tables: its standard streams and the
// hooks that only the console host installs; and its reader of scripts.
#include "tools/consolenatives.h"

#include <cstdio>
#include <cstring>

namespace {

// stdout is flushed before stderr is written so that a terminal shows both in
// order.
[[nodiscard]] StatusCode WriteStandard(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  if (descriptor == kQuietDescriptor) return kOk;
  std::FILE* file = descriptor == kStdoutDescriptor || descriptor == kHelpDescriptor ? stdout
                    : descriptor == kStderrDescriptor                                ? stderr
                                                                                     : nullptr;
  if (file == nullptr) return kBadFileId;
  if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
  if (file == stderr) std::fflush(stdout);
  if (length > 0 && std::fwrite(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
    return kIoErr;
  if (file == stderr) std::fflush(stderr);
  return kOk;
}

// Buffering requests on the descriptors the console writes are accepted: the
// streams keep their own buffering.
[[nodiscard]] StatusCode BufferStandard(EngineContext*, int32_t descriptor, int32_t, void*) {
  return descriptor >= kStdoutDescriptor && descriptor <= kHelpDescriptor ? kOk : kBadFileId;
}

[[nodiscard]] StatusCode ControlStandard(EngineContext*, int32_t descriptor, int32_t code, int32_t*, void*) {
  if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return kBadFileId;
  if (code == kControlFlush && std::fflush(descriptor == kStdoutDescriptor ? stdout : stderr) != 0) return kIoErr;
  return kOk;
}

// Function sources come with the suffix ".m", dot included, and the search
// path puts a dot before every suffix: without this the candidate for f would
// be "f..m" and no function file would ever be found.
[[nodiscard]] StatusCode ReadFunctionFromSearchPath(EngineContext* ctx, const char* name, const char* suffix,
                                                    const char* hint, char* buffer, int32_t size, int32_t* length,
                                                    int32_t* firstLine, bool* untrusted, void* userData) {
  if (suffix != nullptr && suffix[0] == '.') ++suffix;
  return ReadLibraryFromSearchPath(ctx, name, suffix, hint, buffer, size, length, firstLine, untrusted, userData);
}

// The console host embeds no files: closing all is done once the hooks in
// front of this one have closed theirs, and no other descriptor is its own.
[[nodiscard]] StatusCode FinishCloseAll(EngineContext*, int32_t descriptor, void*) {
  return descriptor == kAllDescriptors ? kOk : kBadFileId;
}

NativeFunctionRecord Hook(NativeHandler handler, void* userData, const char* name) {
  NativeFunctionRecord r{};
  r.handler = handler;
  r.userData = userData;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

}  // namespace

ConsoleHooks ConsoleStandardHooks() { return {&WriteStandard, 1, &BufferStandard, &ControlStandard}; }

HostNativeSetup ConsoleNativeSetup(ConsoleHost* host, bool lapack) {
  return {ConsoleStandardHooks(), &ReadSourceFile, host, lapack};
}

const NativeFunctionRecord* GetConsoleOwnNatives() {
  static const NativeFunctionRecord kRun[] = {
      Hook(nullptr, nullptr, "@console"),
      Hook(AsNativeHandler(&ReadFunctionFromSearchPath), reinterpret_cast<void*>(&ReadSourceFile), "+readfn"),
      Hook(AsNativeHandler(&FinishCloseAll), nullptr, "+fclose"),
      NativeFunctionRecord{},
  };
  return kRun;
}
