// The renderer's three-dimensional elements: curves, 3-D lines, texts at a
// point and polygon sets go to the section's depth list as pixel primitives,
// and come back from it, farthest first, to be shaded and drawn.
#pragma once

#include <cstdint>

#include "graphics/depthsort.h"
#include "graphics/device.h"
#include "graphics/graphics.h"

// The user words of a primitive are list positions: the element's, the
// current material's (kNoMaterial before the first) and an index within the element.
constexpr uint32_t kNoMaterial = 0xFFFFFFFFu;

// Each answers how many of the element's primitives the list had no room
// for (all of a polygon set's when the scratch has none for its pixel
// coordinates): what did not fit is not drawn, and the caller tells its own
// caller how much more room the section wants.

// Curves (kCurve, kParamCurve, kCurve3): runs of finite points become segments (line kinds) or points.
int64_t AddCurveToDepthList(const SubplotRecord* r, const ListElement& e, const PlotStyle& style, uint32_t material,
                            DepthSortList* list);
// Point texts (kPointText, kPointText3): the point, with no material.
int64_t AddPointTextToDepthList(const SubplotRecord* r, const ListElement& e, DepthSortList* list);
// kPolygonSet: faces split into triangles in pixel space. `scratch` holds the
// pixel coordinates of the vertices (3 nv doubles, more for concave faces).
int64_t AddPolygonSetToDepthList(const SubplotRecord* r, const ListElement& e, uint32_t material, double* scratch,
                                 int64_t scratchLength, DepthSortList* list);
// kLine3: the line where the two planes meet, across the subplot's limits
// of the axis it runs most along; false when the planes give no line.
bool Line3DEnds(const SubplotRecord* r, const ListElement& e, double* x, double* y, double* z);
int64_t AddLine3DToDepthList(const SubplotRecord* r, const ListElement& e, uint32_t material, DepthSortList* list);

// `map` is {red[k], green[k], blue[k]}; `lights` holds lightCount direction
// and colour sextets, or is null. `room` (roomBytes) is memory free for the
// sort's index while it runs (SortAndEmitDepthList); `stop` its break poll.
void DrawDepthSortedPrimitives(DepthSortList* list, const double* displayList, int32_t length,
                               const DrawingDevice* device, void* context, const double* map, int32_t mapCount,
                               const double* lights, int32_t lightCount, void* room, int64_t roomBytes,
                               BreakPoll* stop);
