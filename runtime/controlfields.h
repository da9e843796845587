// Fields of display-list elements as the hit test and the drag code read
// them: ids and counts stored as doubles, and the control geometry that
// stays zero until the renderer lays the section out.
#pragma once

#include <cmath>
#include <cstdint>

#include "graphics/graphics.h"

// An element id as the event record holds it: -1 for none or a negative id.
inline int32_t WholeId(double v) {
  if (!(v >= 0)) return -1;
  return v >= 2147483647.0 ? 2147483647 : int32_t(v);
}

// A count stored as a double, or -1 when it is no whole number in 0..limit.
inline int64_t Count(double v, int64_t limit) {
  if (!(v >= 0) || v > double(limit) || v != std::trunc(v)) return -1;
  return int64_t(v);
}

inline bool Empty(const double* fields, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (fields[i] != 0) return false;
  return true;
}

// The controls' geometry fields, all zero until the renderer lays them out.
inline bool ControlNeedsLayout(const ListElement& e) {
  switch (e.code) {
    case ElementCode::kSlider:
    case ElementCode::kLogSlider:
      return e.n >= 7 && Empty(e.data + 3, 4);
    case ElementCode::kPushButton:
    case ElementCode::kCheckBox:
    case ElementCode::kRadioButton:
      return e.n >= 4 && Empty(e.data + 1, 3);
    case ElementCode::kPopupMenu:
      return e.n >= 9 && Empty(e.data + 5, 4);
    case ElementCode::kTextField:
      return e.n >= 4 && Empty(e.data, 4);
    default:
      return false;
  }
}

// A tab-stop element's widths: none when its count does not fit it.
inline void ReadTabStops(const ListElement& e, const double** tabs, int32_t* count) {
  const int64_t f = e.n >= 1 ? Count(e.data[0], e.n - 1) : -1;
  *tabs = f > 0 ? e.data + 1 : nullptr;
  *count = f > 0 ? int32_t(f) : 0;
}
