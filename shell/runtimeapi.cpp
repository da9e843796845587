// The runtime's entry points as the shell calls them, forwarded unchanged.
#include "shell/runtimeapi.h"

// Each forwarder names its target with :: so the call reaches the runtime's free function rather
// than this member of the same name, which would only call itself.
StatusCode LinkedRuntime::CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t word1, int32_t word2) {
  return ::CreateRuntime(out, memory, size, word1, word2);
}

void LinkedRuntime::SetMemoryGrowthCallback(RuntimeBlock* block, MemoryGrowthCallback callback, void* userData) {
  ::SetMemoryGrowthCallback(block, callback, userData);
}

void LinkedRuntime::SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace) {
  ::SetMemoryGrowthInPlace(block, inPlace);
}

void LinkedRuntime::SetInputDialogCallback(RuntimeBlock* block, InputDialogCallback callback, void* userData) {
  ::SetInputDialogCallback(block, callback, userData);
}

void LinkedRuntime::SetRunningStatusCallback(RuntimeBlock* block, RunningStatusCallback callback, void* userData) {
  ::SetRunningStatusCallback(block, callback, userData);
}

// The block is passed by address, so whatever the runtime stores through it reaches the caller's
// pointer.
StatusCode LinkedRuntime::RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read,
                                                  ImagePositionCallback position, void* stream,
                                                  ExtensionNameCallback extension, void* extensionData) {
  return ::RestoreApplicationImage(block, read, position, stream, extension, extensionData);
}

StatusCode LinkedRuntime::GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) {
  return ::GetInstanceTitle(block, instance, text, length);
}

// Unlike the other forwarders, this one calls no function of its own name: it takes the engine out
// of the block and calls the extension loader with it.
StatusCode LinkedRuntime::LoadRuntimeExtensions(RuntimeBlock* block, int32_t installArgument, const char* folder,
                                                bool singleFile, const char* filter, int32_t filterLength,
                                                ExtensionReportFn report, void* reportData) {
  // The install argument is a word the extensions receive as their pointer.
  void* argument = reinterpret_cast<void*>(static_cast<intptr_t>(installArgument));
  // The cast above widens through intptr_t, so a negative argument is sign-extended: -1 arrives as
  // a pointer with every bit set, and 5 arrives as the address 5.
  return LoadExtensionLibraries(RuntimeEngine(block), argument, folder, singleFile, filter, filterLength, report,
                                reportData);
}

StatusCode LinkedRuntime::InstallRuntimeNativeLibrary(RuntimeBlock* block, const NativeFunctionRecord* records) {
  return ::InstallRuntimeNativeLibrary(block, records);
}

// The runtime's status comes back unchanged, as with the other forwarders that return one.
StatusCode LinkedRuntime::RunInterpreterSlice(RuntimeBlock* block) { return ::RunInterpreterSlice(block); }
