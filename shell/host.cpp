// The host object's block, its growth, and the callbacks it installs in the
// runtime.
#include "shell/host.h"

#include <algorithm>
#include <string>

#include "platform/hostprocess.h"
#include "platform/reservedblock.h"

// The default allocator hands the platform's reserve, commit and release calls to every host that
// names no allocator of its own.
const HostAllocator kAddressSpaceAllocator = {&ReserveAddressSpace, &CommitAddressSpace, &ReleaseAddressSpace};

HostObject::HostObject(RuntimeInterface& runtime, int64_t initialSize, int64_t maxSize, int32_t word1, int32_t word2,
                       const HostAllocator& allocator)
    : runtime_(runtime), allocator_(allocator), maxSize_(maxSize), word1_(word1), word2_(word2) {
  // A negative initial size becomes 0, so the loop never runs, no block is kept and
  // creationStatus_ keeps its default kNotEnoughMemForKV.
  int64_t size = std::max<int64_t>(initialSize, 0);
  while (size > 0 && block_ == nullptr) {
    // The reservation asks for at least the usable size. For example, with size 64 MB and maxSize_
    // 1 GB it reserves 1 GB with 64 MB usable; if that is refused it tries 32 MB usable next, and
    // so on until size reaches 0.
    size_t limit = static_cast<size_t>(std::max(size, maxSize_));
    // reserve may lower limit, so reserved_ keeps what was actually reserved; release and growth
    // both use it.
    block_ = allocator_.reserve(static_cast<size_t>(size), &limit);
    if (block_ == nullptr)
      size /= 2;
    else
      reserved_ = limit;
  }
  if (block_ == nullptr) return;
  blockSize_ = size;
  creationStatus_ = runtime_.CreateRuntime(&runtimeBlock_, block_, blockSize_, word1_, word2_);
  // On failure the block is given back and every field reset, so runtime() answers null and
  // RestoreImage and InstallHostNatives return creationStatus_.
  if (creationStatus_ != 0) {
    allocator_.release(block_, reserved_);
    block_ = nullptr;
    blockSize_ = 0;
    reserved_ = 0;
    runtimeBlock_ = nullptr;
    return;
  }
  // Each callback gets this as its user data, so the object must outlive the runtime and must not
  // move; copying is deleted for that reason.
  runtime_.SetMemoryGrowthCallback(runtimeBlock_, &GrowRuntimeMemory, this);
  runtime_.SetMemoryGrowthInPlace(runtimeBlock_, true);
  runtime_.SetInputDialogCallback(runtimeBlock_, &ForwardInputDialogRequest, this);
  runtime_.SetRunningStatusCallback(runtimeBlock_, &ForwardRunningStatus, this);
}

HostObject::~HostObject() {
  if (block_ != nullptr) allocator_.release(block_, reserved_);
}

bool HostObject::AskUser(const char*, int32_t, const char*, int32_t, char*, int32_t, int32_t*, int32_t) {
  return false;
}

void HostObject::SetRunningStatus(int32_t, double) {}

StatusCode HostObject::InstallHostNatives(const HostNativeSetup& setup) {
  if (block_ == nullptr) return creationStatus_;
  // The file and serial tables are emptied before the run is built, so a new runtime numbers
  // descriptors afresh.
  ClearHostFileTable();
  ClearSerialPortTable();
  BuildHostNativeTable(setup, &natives_);
  return runtime_.InstallRuntimeNativeLibrary(runtimeBlock_, natives_.data());
}

StatusCode HostObject::RestoreImage(EngineStateReader read, ImagePositionCallback seek, void* stream) {
  if (block_ == nullptr) return creationStatus_;
  // The address of runtimeBlock_ is passed so the restore can update it, and the host is the user
  // data for LoadNamedExtension.
  return runtime_.RestoreApplicationImage(&runtimeBlock_, read, seek, stream, &LoadNamedExtension, this);
}

bool GrowRuntimeMemory(RuntimeBlock** block, int64_t* size, void* data) {
  auto* host = static_cast<HostObject*>(data);
  // A system that reserved less than the maximum has set the limit lower.
  const int64_t limit = std::min(host->maxSize_, static_cast<int64_t>(host->reserved_));
  // The limit is the smaller of maxSize_ and the real reservation. Once the block has reached it,
  // the request is refused.
  if (host->blockSize_ >= limit) return false;
  // The runtime asks for what its region lacks; short of that, the limit.
  int64_t grown = std::min(*size, limit);
  // The block never shrinks under what it holds.
  grown = std::max(grown, host->blockSize_);
  // Commit runs only when the size rises; if it fails, blockSize_ and *size stay unchanged.
  if (grown > host->blockSize_ && !host->allocator_.commit(host->block_, static_cast<size_t>(grown))) return false;
  host->blockSize_ = grown;
  *block = host->runtimeBlock_;
  *size = grown;
  return true;
}

int ForwardInputDialogRequest(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength,
                              char* edit, int32_t editSize, int32_t* editLength, int32_t flag, void* host) {
  return static_cast<HostObject*>(host)->AskUser(title, titleLength, prompt, promptLength, edit, editSize, editLength,
                                                 flag)
             ? 1
             : 0;
}

void ForwardRunningStatus(int32_t state, double seconds, void* host) {
  static_cast<HostObject*>(host)->SetRunningStatus(state, seconds);
}

StatusCode LoadNamedExtension(RuntimeBlock* block, const char* name, int32_t length, void* data) {
  auto* host = static_cast<HostObject*>(data);
  // If no path comes back, nothing is tried, loaded stays 0 and the answer is kInitError.
  const std::string folder = PathBesideExecutable("KVRuntimeExt");
  int loaded = 0;
  if (!folder.empty())
    (void)host->runtimeInterface().LoadRuntimeExtensions(
        block, 97, folder.c_str(), false, name, length, [](const char*, void* count) { ++*static_cast<int*>(count); },
        &loaded);
  return loaded > 0 ? kOk : kInitError;
}

std::string HostObject::WithMemoryLimit(std::string text, StatusCode status) const {
  char note[512];
  // The note is formatted into a 512-byte buffer, and the n bytes it reports are appended to the
  // text.
  const int32_t n = FormatMemoryLimitNote(note, static_cast<int32_t>(sizeof note), status, maxSize_, limiter_.c_str(),
                                          limiterPlace_.c_str());
  text.append(note, static_cast<size_t>(n));
  return text;
}
