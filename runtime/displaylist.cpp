// The display list being written: the instance's block of the display-list
// store, described by the header's current list while the draw handlers
// append to it.
#include "runtime/runtime.h"

namespace {

// Keeps the list as an offset into the store rather than a pointer, and CurrentListPayload adds it
// back to the store's current address. No block, or a negative capacity, leaves the list closed
// with key -1.
void DescribeList(RuntimeBlock* b, int32_t key, const double* payload, int32_t length, int32_t capacity) {
  double* store = RuntimeBlockStore(b);
  b->currentList.key = payload != nullptr && capacity >= 0 ? key : -1;
  b->currentList.offset = payload != nullptr ? static_cast<int32_t>(payload - store) : 0;
  b->currentList.capacity = capacity >= 0 ? capacity : 0;
  b->currentList.used = length;
}

}  // namespace

void OpenDisplayList(RuntimeBlock* block, int32_t instance, bool fresh) {
  double* store = RuntimeBlockStore(block);
  double* payload = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  // The old block is freed before the search so that its room counts as free; the new list starts
  // empty, with length 0.
  if (fresh) {
    FreeBlock(store, instance);
    FindLargestFreeBlock(store, &payload, &capacity, true, nullptr);
  } else {
    // Reopens the instance's block so that appends go after its existing length.
    OpenBlockForWriting(store, instance, &payload, &length, &capacity);
  }
  DescribeList(block, instance, payload, length, capacity);
  // With -1, CurrentHandlerSubplot answers null until SetCurrentSubplot names a subplot.
  block->currentSubplot = -1;
}

void SetCurrentSubplot(RuntimeBlock* block, int32_t index) { block->currentSubplot = index; }

double* CurrentListPayload(RuntimeBlock* block, int32_t* capacity) {
  *capacity = block->currentList.key >= 0 ? block->currentList.capacity : 0;
  return RuntimeBlockStore(block) + block->currentList.offset;
}

SubplotRecord* CurrentHandlerSubplot(const CallContextRecord* call) {
  if (call == nullptr || call->block == nullptr) return nullptr;
  const int32_t index = call->block->currentSubplot;
  if (index < 0 || index >= kMaxSubplots) return nullptr;
  InstanceRecord* r = FindInstanceRecord(call->block, call->instance);
  return r != nullptr ? &r->subplots[index] : nullptr;
}

void CloseDisplayList(RuntimeBlock* block) {
  const int32_t key = block->currentList.key;
  // An empty list is not committed. The key is reset either way, so a second close does nothing.
  if (key >= 0 && block->currentList.used > 0) {
    double* store = RuntimeBlockStore(block);
    (void)CommitBlockAt(store, key, store + block->currentList.offset, block->currentList.used);
  }
  block->currentList.key = -1;
  block->currentList.used = 0;
}
