// The slots of the open streams behind a range of descriptors, as embedded
// data, host files and serial ports each keep them: the range is taken from
// the engine on the first open, and a descriptor is the range's start plus
// its slot's place. A slot says whether it is open with IsOpen().
#pragma once

#include <cstdint>

#include "engine/engine.h"

template <class Slot, int kSlots, int32_t kRangeSize>
class DescriptorSlots {
 public:
  // Takes the range on the first open; false when the engine has none left.
  [[nodiscard]] bool Reserve(EngineContext* ctx) {
    if (base_ < 0) base_ = AllocateDescriptorRange(ctx, kRangeSize);
    return base_ >= 0;
  }

  // The open slot of the descriptor, or null.
  Slot* Open(int32_t descriptor) {
    if (base_ < 0 || descriptor < base_ || descriptor >= base_ + kSlots) return nullptr;
    Slot* slot = &slots_[descriptor - base_];
    return slot->IsOpen() ? slot : nullptr;
  }

  // The first slot not open, or null when all are.
  Slot* Free() {
    for (Slot& s : slots_)
      if (!s.IsOpen()) return &s;
    return nullptr;
  }

  // The close hook: with kAllDescriptors every slot, answering `allAnswer`
  // (kBadFileId passes the call on to the next host's hook), else the
  // descriptor's own slot.
  template <class Close>
  [[nodiscard]] StatusCode CloseHook(int32_t descriptor, StatusCode allAnswer, Close close) {
    if (descriptor == kAllDescriptors) {
      for (Slot& s : slots_) close(&s);
      return allAnswer;
    }
    Slot* slot = Open(descriptor);
    if (slot == nullptr) return kBadFileId;
    close(slot);
    return kOk;
  }

  int32_t DescriptorOf(const Slot* slot) const { return base_ + static_cast<int32_t>(slot - slots_); }

  // Whether the descriptor lies in the range, a slot of it open or not.
  bool InRange(int32_t descriptor) const {
    return base_ >= 0 && descriptor >= base_ && descriptor < base_ + kRangeSize;
  }

  // The range goes back: the next open takes a new one.
  void ForgetRange() { base_ = -1; }

  Slot* begin() { return slots_; }
  Slot* end() { return slots_ + kSlots; }

 private:
  Slot slots_[kSlots];
  int32_t base_ = -1;
};
