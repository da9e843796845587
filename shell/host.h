// The host object: owns the memory block the runtime lives in, creates the
// runtime there, grows the block where it lies when the runtime asks, and
// answers the runtime's callbacks. Subclasses give the desktop's answers;
// this one's do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/runtimehost.h"
#include "shell/hostnatives.h"
#include "shell/runtimeapi.h"

// How the host gets its block, so tests can refuse a growth or watch its
// size. The address space for the largest block is reserved at once and
// made usable as the block grows, so the block never moves: a step that
// runs short of room grows it and goes on, and no handler runs again.
struct HostAllocator {
  // Reserves *limit bytes, or less when the system refuses but never fewer
  // than `bytes`, with the first `bytes` usable; null when it cannot.
  // *limit answers what was reserved.
  void* (*reserve)(size_t bytes, size_t* limit);
  // Makes the first `bytes` of the reservation usable where they lie.
  bool (*commit)(void* block, size_t bytes);
  void (*release)(void* block, size_t limit);
};
extern const HostAllocator kAddressSpaceAllocator;

class HostObject {
 public:
  // Reserves room for maxSize bytes with initialSize usable, halving the
  // first size while the system refuses it, and creates the runtime in the
  // block with the two mode words. Without a runtime the host keeps no
  // block; creationStatus says why.
  HostObject(RuntimeInterface& runtime, int64_t initialSize, int64_t maxSize, int32_t word1, int32_t word2,
             const HostAllocator& allocator = kAddressSpaceAllocator);
  virtual ~HostObject();
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  // A text-input request: caption, prompt, answer buffer (null for a plain
  // message), its capacity, the answer's length in and out, a confirmation flag.
  virtual bool AskUser(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength, char* edit,
                       int32_t editSize, int32_t* editLength, int32_t flag);
  // state 1 before a handler runs, 0 after it.
  virtual void SetRunningStatus(int32_t state, double seconds);

  // Restores the attached application through the runtime; without a
  // runtime the creation status, the stream untouched.
  [[nodiscard]] StatusCode RestoreImage(EngineStateReader read, ImagePositionCallback seek, void* stream);

  // Builds the host's native run for this host and installs it in front of
  // the runtime's static table, with an empty host-file table; without a
  // runtime the creation status. The run lives as long as the host object.
  [[nodiscard]] StatusCode InstallHostNatives(const HostNativeSetup& setup);

  RuntimeInterface& runtimeInterface() { return runtime_; }
  // Null when the runtime could not be created. The runtime's entry points
  // get runtimeAddress(), as every host gives them, though this block stays
  // where it is.
  RuntimeBlock* runtime() const { return block_ != nullptr ? runtimeBlock_ : nullptr; }
  RuntimeBlock** runtimeAddress() { return &runtimeBlock_; }
  void* block() const { return block_; }
  int64_t blockSize() const { return blockSize_; }
  int64_t maxSize() const { return maxSize_; }
  StatusCode creationStatus() const { return creationStatus_; }
  // What sets the block's limit and where, as a failure for lack of room
  // names them: the start-up gives the preference and its file.
  void SetLimitSetting(std::string limiter, std::string where) {
    limiter_ = std::move(limiter);
    limiterPlace_ = std::move(where);
  }
  // A failure's text as the runtime gave it, for lack of room followed by
  // the limit the block reached and where it is set.
  std::string WithMemoryLimit(std::string text, StatusCode status) const;

 private:
  friend bool GrowRuntimeMemory(RuntimeBlock** block, int64_t* size, void* host);
  RuntimeInterface& runtime_;
  HostAllocator allocator_;
  int64_t blockSize_ = 0;
  void* block_ = nullptr;
  size_t reserved_ = 0;
  int64_t maxSize_;
  int32_t word1_, word2_;
  StatusCode creationStatus_ = kNotEnoughMemForKV;
  RuntimeBlock* runtimeBlock_ = nullptr;
  HostNativeRun natives_{};
  std::string limiter_;
  std::string limiterPlace_;
};

// The runtime's callbacks; the user data is the host object.
bool GrowRuntimeMemory(RuntimeBlock** block, int64_t* size, void* host);
int ForwardInputDialogRequest(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength,
                              char* edit, int32_t editSize, int32_t* editLength, int32_t flag, void* host);
void ForwardRunningStatus(int32_t state, double seconds, void* host);
// Loads the named extension from "KVRuntimeExt" beside the executable;
// kInitError (with an error naming it) when nothing of that name loads.
StatusCode LoadNamedExtension(RuntimeBlock* block, const char* name, int32_t length, void* host);
