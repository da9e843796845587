// The control column inside the section walk: the pre-pass that counts its
// rows and columns, the handling of each text, font and control element, and
// what is drawn after the last element (the open popup menu, the scroll marks).
#pragma once

#include "graphics/renderer.h"

struct ControlColumnState {
  int32_t rows = 0;
  int32_t columns = 1;
  bool vertical = false;
  bool laidOut = false;
  double position = 0;
  double* tabs = nullptr;  // the widths of the last tab-stop element, written back by the walk
  int32_t tabCount = 0;
  int32_t popup = -1;  // list index of the deferred open popup menu
  double popupRow = 0;
  PlotStyle popupStyle{};
  double lineHeight = 0;
  double arrowSize = 0;
};

// Counts from the element after the section marker at `start`.
void CountControlColumn(const double* list, int32_t length, int32_t start, ControlColumnState* s);

// The column's elements, kColumnText to kDefaultFont: lays the element out,
// writes its geometry back into the list and, unless layoutOnly, draws it.
// `style` is the element's effective style.
void HandleControlElement(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style,
                          SubplotRecord* r, const EditState& edit, bool layoutOnly, const DrawingDevice* device,
                          void* context);

// The deferred popup menu, open on top of everything; its geometry is
// written in both modes.
void DrawDeferredPopup(ControlColumnState* s, double* list, int32_t length, SubplotRecord* r, bool layoutOnly,
                       const DrawingDevice* device, void* context);

// "..." where rows of a scrolling column are hidden.
void DrawScrollMarks(const ControlColumnState& s, const SubplotRecord* r, const DrawingDevice* device, void* context);
