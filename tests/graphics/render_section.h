// One call of the renderer on a section at the start of a list, with a
// scratch area of its own: what the tests and benchmarks that draw a
// section share, so that each sets only what it varies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/renderer.h"

// Draws the section that starts at list[0] through `device` and `context`,
// with `scratchLength` doubles of zeroed scratch; `with` gives the request's
// other fields (styles, edit state, layout only). Returns whether a section
// follows; *stopped (when given) is where the walk stopped.
inline bool RenderSection(double* list, int32_t length, SubplotRecord* subplot, const DrawingDevice* device,
                          void* context, int64_t scratchLength = 1 << 16, RenderRequest with = {},
                          int32_t* stopped = nullptr) {
  std::vector<double> scratch(static_cast<size_t>(std::max<int64_t>(scratchLength, 1)), 0.0);
  int32_t position = 0;
  with.list = list;
  with.length = length;
  with.scratch = scratch.data();
  with.scratchLength = scratchLength;
  with.subplot = subplot;
  with.position = &position;
  with.device = device;
  with.context = context;
  const bool more = RenderDisplayList(with);
  if (stopped != nullptr) *stopped = position;
  return more;
}

inline bool RenderSection(std::vector<double>& list, SubplotRecord* subplot, const DrawingDevice* device, void* context,
                          int64_t scratchLength = 1 << 16, RenderRequest with = {}, int32_t* stopped = nullptr) {
  return RenderSection(list.data(), static_cast<int32_t>(list.size()), subplot, device, context, scratchLength, with,
                       stopped);
}
