// Hit tests and drags on arbitrary display lists in a runtime's store: the
// first bytes choose the subplot's mapping, the pointer and the drag moves,
// the rest make the list's doubles. Nothing may read or write outside the
// list or the scratch, and every walk must end.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/recording_device.h"
#include "tests/support/section_marker.h"

namespace {

double Take(const uint8_t* data, size_t at) {
  double v;
  std::memcpy(&v, data + at, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 16;
  if (size < kHead) return 0;
  constexpr int64_t kBytes = int64_t{1} << 19;
  static std::vector<double> memory(kBytes / 8);
  RuntimeBlock* block = nullptr;
  if (CreateRuntime(&block, memory.data(), kBytes, 0, 1) != kOk) return 0;
  int32_t instance = 0;
  if (CreateInstance(block, &instance) != kOk) return 0;
  InstanceRecord* record = FindInstanceRecord(block, instance);
  SubplotRecord* sp = &record->subplots[0];
  InitSubplotRecord(sp);
  SetSubplotPixelRect(sp, 0, 100 + data[0], 0, 80 + data[1]);
  for (int i = 0; i < 4; ++i) sp->plotRect[i] = sp->subplotRect[i];
  sp->metricsStale = 0;
  sp->scaleFlags = data[2] & kScaleNonlinear;
  sp->plotOptions = int32_t(kDefaultPlotOptions ^ (uint32_t(data[3]) * 0x2345));
  sp->minimum[0] = sp->minimum[1] = sp->minimum[2] = -1 - data[4];
  sp->maximum[0] = sp->maximum[1] = sp->maximum[2] = 1 + data[5];
  sp->mode[0] = sp->mode[1] = sp->mode[2] = kAxisSet;
  if ((data[6] & 1) != 0) {
    SetSubplot3D(sp, true);
    SetProjection(sp, (data[6] & 2) != 0);
    ComputeView3D(sp);
  } else {
    ComputePixelMapping(sp, false, 0.04);
  }
  sp->hasScale = (data[6] & 4) != 0 ? 0 : 1;
  record->idleState = data[6] >> 6;
  const uint8_t flags = data[7];
  // Pointers over the subplot and a little beyond it, in sixty-fourths of a pixel.
  const double px = int16_t(data[8] | data[9] << 8) / 64.0, py = int16_t(data[10] | data[11] << 8) / 64.0;
  sp->pressedSliderMinimum = int8_t(data[12]);
  sp->pressedSliderMaximum = (data[13] & 0x80) != 0 ? sp->pressedSliderMinimum : int8_t(data[13]);
  const double dx = int8_t(data[14]), dy = int8_t(data[15]);

  // Most list doubles are small integers, one byte each, so that element
  // headers and counts come up often; a byte 0xFF is followed by a raw double.
  std::vector<double> list = SectionMarker();
  for (size_t i = kHead; i < size;) {
    if (data[i] == 0xFF && i + 1 + sizeof(double) <= size) {
      list.push_back(Take(data, i + 1));
      i += 1 + sizeof(double);
    } else {
      list.push_back(double(int8_t(data[i])));
      ++i;
    }
  }
  double* store = RuntimeBlockStore(block);
  double* payload = nullptr;
  int32_t length = 0, capacity = 0;
  OpenBlockForWriting(store, instance, &payload, &length, &capacity);
  const int32_t n = int32_t(std::min<size_t>(list.size(), size_t(capacity)));
  if (n < 1) return 0;
  std::memcpy(payload, list.data(), size_t(n) * sizeof(double));
  if (!CommitBlockAt(store, instance, payload, n)) return 0;

  DrawingDevice device = RecordingDevice();
  Recording rec;
  EventRecord ev{};
  (void)HitTestSubplot(block, instance, 0, sp, px, py, 20, flags & 1, (flags >> 1) & 1, &ev, &device, &rec);
  // Drags of whatever was hit, and of an id and item the input names.
  uint8_t crossed = 0;
  for (int k = 0; k < 3; ++k) {
    rec.calls.clear();
    DragElementToMouse(block, instance, 0, sp, px + k * dx, py + k * dy, (flags >> 2) & 1, &ev, &crossed, &device,
                       &rec);
  }
  ev.element = flags >> 4;
  ev.item = (flags >> 3) & 1;
  DragElementToMouse(block, instance, 0, sp, px + dx, py - dy, (flags >> 2) & 1, &ev, &crossed,
                     (flags & 0x80) != 0 ? nullptr : &device, &rec);
  return 0;
}
