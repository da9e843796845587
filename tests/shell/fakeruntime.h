// A runtime that plays scripted results and logs every call the shell makes,
// one line per call, so tests can read event -> calls -> reaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/runtimeapi.h"

// Each override appends one line to calls before doing anything else, so a test can compare the
// whole call sequence. Callbacks handed in are kept in the public fields below, so the test can
// invoke them later.
class FakeRuntime final : public RuntimeInterface {
 public:
  // Scripted answers.
  StatusCode createStatus = 0;
  // RestoreApplicationImage returns this only after every extension name was accepted and every
  // chunk was read.
  StatusCode restoreStatus = 0;
  // Each name is passed in turn to the extension callback. The first nonzero status it returns
  // ends the restore with that status, before any chunk is read.
  std::vector<std::string> extensionNames;  // announced during a restore
  std::vector<std::string> loadable;        // the extensions a load reports
  // Each size makes a zero-filled buffer for one read call. A read returning false ends the
  // restore with kEof, and the chunks already read are kept.
  std::vector<int32_t> chunkSizes;          // read during a restore, in order
  std::string title = "Title";
  StatusCode titleStatus = 0;

  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> chunksRead;
  MemoryGrowthCallback growth = nullptr;
  void* growthData = nullptr;
  InputDialogCallback dialog = nullptr;
  void* dialogData = nullptr;
  RunningStatusCallback status = nullptr;
  void* statusData = nullptr;

  // A zero createStatus hands back the caller's memory as the block. Any other status hands back
  // null, which the view tests use to start without a runtime.
  StatusCode CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t word1, int32_t word2) override {
    calls.push_back("CreateRuntime " + std::to_string(size) + " " + std::to_string(word1) + " " +
                    std::to_string(word2));
    *out = createStatus == 0 ? static_cast<RuntimeBlock*>(memory) : nullptr;
    return createStatus;
  }
  void SetMemoryGrowthCallback(RuntimeBlock*, MemoryGrowthCallback callback, void* userData) override {
    calls.push_back("SetMemoryGrowthCallback");
    growth = callback;
    growthData = userData;
  }
  void SetMemoryGrowthInPlace(RuntimeBlock*, bool inPlace) override {
    calls.push_back(std::string("SetMemoryGrowthInPlace ") + (inPlace ? "1" : "0"));
  }
  void SetInputDialogCallback(RuntimeBlock*, InputDialogCallback callback, void* userData) override {
    calls.push_back("SetInputDialogCallback");
    dialog = callback;
    dialogData = userData;
  }
  void SetRunningStatusCallback(RuntimeBlock*, RunningStatusCallback callback, void* userData) override {
    calls.push_back("SetRunningStatusCallback");
    status = callback;
    statusData = userData;
  }
  StatusCode RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read, ImagePositionCallback position,
                                     void* stream, ExtensionNameCallback extension, void* extensionData) override {
    calls.push_back("RestoreApplicationImage");
    for (const std::string& name : extensionNames)
      if (StatusCode st = extension(*block, name.data(), static_cast<int32_t>(name.size()), extensionData); st != 0)
        return st;
    int64_t mark = 0;
    // The position callback is asked once, at offset 0, and only when there are chunks to read.
    // The mark it writes is not used afterwards.
    if (!chunkSizes.empty()) position(0, &mark, stream);
    for (int32_t n : chunkSizes) {
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      if (!read(bytes.data(), n, stream)) return kEof;
      chunksRead.push_back(bytes);
    }
    return restoreStatus;
  }
  // The text points into title and stays valid only while title is unchanged. The length does not
  // count a terminator.
  StatusCode GetInstanceTitle(RuntimeBlock*, int32_t instance, const char** text, int32_t* length) override {
    calls.push_back("GetInstanceTitle " + std::to_string(instance));
    *text = title.data();
    *length = static_cast<int32_t>(title.size());
    return titleStatus;
  }
  StatusCode LoadRuntimeExtensions(RuntimeBlock*, int32_t installArgument, const char* folder, bool singleFile,
                                   const char* filter, int32_t filterLength, ExtensionReportFn report,
                                   void* reportData) override {
    // The filter is built from its explicit length, so it need not end in a NUL.
    const std::string name(filter, static_cast<size_t>(filterLength));
    calls.push_back("LoadRuntimeExtensions " + std::to_string(installArgument) + " " + folder + " " +
                    (singleFile ? "1 " : "0 ") + name);
    // Each loadable entry equal to the filter is reported as folder/name.so, so a duplicate entry
    // is reported twice. The path is a temporary that lives only until report returns.
    for (const std::string& l : loadable)
      if (l == name && report != nullptr) report((std::string(folder) + "/" + name + ".so").c_str(), reportData);
    return 0;
  }
  StatusCode InstallRuntimeNativeLibrary(RuntimeBlock*, const NativeFunctionRecord* records) override {
    // Counts records up to the first one whose name starts with a NUL, so the list must end with
    // such a record. The log line names the first record and the count.
    int n = 0;
    while (records[n].name[0] != 0) ++n;
    calls.push_back("InstallRuntimeNativeLibrary " + std::string(records[0].name) + " " + std::to_string(n));
    return 0;
  }
  StatusCode RunInterpreterSlice(RuntimeBlock*) override {
    calls.push_back("RunInterpreterSlice");
    return 0;
  }
};
