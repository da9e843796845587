// Drawing of images and pcolor grids for the section walk, in 2-D subplots.
#pragma once

#include "graphics/renderer.h"

struct FieldView {
  const SubplotRecord* r;
  double* scratch;
  int64_t scratchLength;  // doubles
  const double* map;      // {red[k], green[k], blue[k]}; k < 1 for none
  int32_t mapEntries;
  const DrawingDevice* device;
  void* context;
  int64_t* wanted;  // raised to the scratch (doubles) an element needed and did not find
};

void DrawImageElement(const FieldView& v, const ListElement& e);
void DrawPcolorElement(const FieldView& v, const ListElement& e, const PlotStyle& style);
