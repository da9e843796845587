// The renderer: the walk that draws one section of a display list through a
// drawing device, the tick choice of linear and logarithmic axes, the frame,
// grid and labels of 2-D subplots, and legends. Nothing here allocates; pixel
// coordinates live in the scratch area that the caller lends.
#pragma once

#include <cstdint>

#include "engine/breakpoll.h"
#include "graphics/device.h"
#include "graphics/graphics.h"

// ---------------------------------------------------------------------------
// Tick choice. Every sequence is first, first + step, ...; all values are in
// displayed units (data value * the axis's scale factor).

struct TickChoice {
  double firstMinor;
  double minorStep;
  double firstMajor;
  double majorStep;
  double firstLabel;
  double labelStep;
};

// The least span an axis from lo to hi is given: `fraction` of the unit, or
// of the bounds' size where that is smaller, so that data in picoseconds
// fill their axis and have ticks as data in seconds do; never below 1e-300,
// whose steps and scales would leave the doubles of full precision.
double LeastAxisSpan(double lo, double hi, double fraction);

// False for a NaN span, a span below LeastAxisSpan(lo, hi, 1e-8) or an
// infinite bound; any finite span above that has ticks. The label pair is
// only computed when `labels` is set.
bool ChooseAxisTicks(double lo, double hi, double labelLimit, double minTickSpacing, double minLabelSpacing,
                     TickChoice* choice, bool labels = true);

// What ChooseMeasuredAxisTicks needs to measure labels that stand side by
// side: the device and its context, |pixels per displayed unit| along the
// axis, the width of a digit (the least gap between neighbours), the
// precision the labels are written with and the most labels a walk draws.
struct LabelMeasure {
  const DrawingDevice* device;
  void* context;
  double pixelsPerUnit;
  double digit;
  int precision;
  int64_t marks;
};

// ChooseAxisTicks with labels that stand side by side, whose least label
// spacing grows until the label step holds the widest label as the device
// measures it and a digit's width more: finer steps take more digits, so a
// step chosen for the fewest digits alone could set its labels edge to edge.
bool ChooseMeasuredAxisTicks(double lo, double hi, double labelLimit, double minTickSpacing, double minLabelSpacing,
                             const LabelMeasure& measure, TickChoice* choice);

// Multipliers of a decade value; a negative entry -r multiplies the decade by
// r and starts the list again.
using LogTickPattern = const double*;

struct LogTickChoice {
  double firstDecade;
  LogTickPattern minor;
  LogTickPattern major;
  LogTickPattern label;
};

// f and g are the smallest ratios between neighbouring ticks and labels. A
// bound that is not positive and finite is refused: false, with the pattern of
// one tick per decade.
bool ChooseLogAxisTicks(double lo, double hi, double labelLimit, double f, double g, LogTickChoice* choice);

// ---------------------------------------------------------------------------
// Decorations of 2-D subplots, drawn in the frame or grid style.

void DrawSubplotGridLines(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context);
void DrawPolarAxes(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context);
void DrawSubplotFrame(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context);
// Widens the left margin where a numeric label of the y axis or the y axis
// name, as the frame would write them with the device's font, would reach
// past the subplot's left edge (a long number, a long name, a large font).
void FitLeftMarginToYLabels(SubplotRecord* r, const DrawingDevice* device, void* context);
// Widens the right margin where the last numeric label of the x axis, centred
// on its tick, would reach past the subplot's right edge.
void FitRightMarginToXLabels(SubplotRecord* r, const DrawingDevice* device, void* context);
// Widens the bottom margin for the x axis name, a line below the numeric
// labels, and the top margin for the y axis name above the plot rectangle,
// where either would reach past the subplot's edge.
void FitMarginsToAxisNames(SubplotRecord* r, const DrawingDevice* device, void* context);
void DrawDataCircle(const SubplotRecord* r, double cx, double cy, double radius, const PlotStyle* style,
                    const DrawingDevice* device, void* context);
void DrawLineAcross(const SubplotRecord* r, double a, double b, double c, const PlotStyle* style,
                    const DrawingDevice* device, void* context);
void DrawHorizontalLineAt(const SubplotRecord* r, double y, const PlotStyle* style, const DrawingDevice* device,
                          void* context);
void DrawVerticalLineAt(const SubplotRecord* r, double x, const PlotStyle* style, const DrawingDevice* device,
                        void* context);

// ---------------------------------------------------------------------------
// Control-design grids in 2-D subplots, drawn in the element's style. Full
// adds the damping, frequency, M and N families to the basic lines; a and b
// (or count) divide the damping ratios 0..1 and the frequencies.

void DrawZPlaneGrid(const SubplotRecord* r, int32_t a, int32_t b, const PlotStyle* style, bool full,
                    const DrawingDevice* device, void* context);
void DrawSPlaneGrid(const SubplotRecord* r, int32_t a, int32_t count, const PlotStyle* style, bool full,
                    const DrawingDevice* device, void* context);
void DrawHallGrid(const SubplotRecord* r, const PlotStyle* style, bool full, const DrawingDevice* device,
                  void* context);
void DrawNicholsGrid(const SubplotRecord* r, const PlotStyle* style, bool full, const DrawingDevice* device,
                     void* context);
// omega T in radians.
void DrawZPlaneFrequencyCurve(const SubplotRecord* r, double omega, const PlotStyle* style, const DrawingDevice* device,
                              void* context);
void DrawZPlaneDampingCurve(const SubplotRecord* r, double zeta, const PlotStyle* style, const DrawingDevice* device,
                            void* context);
void DrawSPlaneFrequencyCircle(const SubplotRecord* r, double omega, const PlotStyle* style,
                               const DrawingDevice* device, void* context);
void DrawSPlaneDampingRays(const SubplotRecord* r, double zeta, const PlotStyle* style, const DrawingDevice* device,
                           void* context);
// The closed-loop magnitude m on phase (radians) and magnitude axes, once per
// period of 2 pi in view (at most five).
void DrawNicholsContour(const SubplotRecord* r, double m, const PlotStyle* style, const DrawingDevice* device,
                        void* context);

// The gain map of a code-46 element's data: one image row per pixel row,
// each pixel coloured by the gain measure at its point of the plane. Needs
// 2n doubles plus three planes of one byte per column in `scratch`: when
// they do not fit nothing is drawn and the answer is the doubles it needs,
// else 0 (also when the element's counts overrun its length).
int64_t DrawGainMap(const SubplotRecord* r, const double* data, int32_t length, double* scratch, int64_t scratchLength,
                    const DrawingDevice* device, void* context);
// K at s = x + j y for the polynomial p (n + 1 coefficients, highest first)
// and the n x n weight matrix q (row by row); scratch holds 2n doubles.
double EvaluateGainMap(const double* p, const double* q, int32_t n, double x, double y, double* scratch);

// ---------------------------------------------------------------------------
// The box of a 3-D subplot: its three back faces with grid lines and tick
// marks, and the labels beside its outer edges.

struct BoxGeometry3D {
  double lo[3], hi[3];
  double corner[3];                 // the vertex farthest from the viewer
  double opposite[3];               // the other limit of each axis
  double outlineX[7], outlineY[7];  // the back faces' outline in pixels, never NaN
  double scale[3];                  // pixels per data unit along each axis at the corner; NaN when unknown
  double perPixel[3];               // data units per pixel, known where subnormal spans overflow the scale
};

BoxGeometry3D ComputeAxisBox3D(const SubplotRecord* r);
void DrawAxisBox3D(const SubplotRecord* r, const PlotStyle* frameStyle, const PlotStyle* gridStyle,
                   const PlotStyle* fillStyle, const DrawingDevice* device, void* context);
void DrawAxisLabels3D(const SubplotRecord* r, const PlotStyle* frameStyle, const PlotStyle* gridStyle,
                      const DrawingDevice* device, void* context);

// ---------------------------------------------------------------------------
// Legends: a box in one corner of the plot rectangle, one line per entry.

struct LegendLayout {
  double centreX;
  double centreY;
  double halfWidth;
  double halfHeight;
  double sampleX;  // centre of the entries' samples
  double firstLineY;
  double lineStep;  // signed: the direction of the next line in pixels
  double sampleSize;
};

void ComputeLegendLayout(const SubplotRecord* r, int32_t n, int32_t textLength, const uint8_t* text, bool frame,
                         const DrawingDevice* device, void* context, LegendLayout* layout);
bool PointInLegend(const SubplotRecord* r, int32_t n, int32_t textLength, const uint8_t* text, double x, double y,
                   bool frame, const DrawingDevice* device, void* context);
// `styles` holds n pairs {style word, red * 65536 + green * 256 + blue}.
void DrawLegend(const SubplotRecord* r, int32_t n, int32_t textLength, const uint8_t* text, const double* styles,
                bool frame, const PlotStyle* frameStyle, const PlotStyle* fillStyle, const DrawingDevice* device,
                void* context);

// ---------------------------------------------------------------------------
// The section walk.

// `map` is {red[k], green[k], blue[k]} with components 0..1, or k < 1 for grey.
void ColormapLookup(double v, const double* map, int32_t k, uint8_t* red, uint8_t* green, uint8_t* blue);

// Character size from the device's font, then the margins from its
// parameters; clears the stale mark.
void SetupSubplotFontMetrics(SubplotRecord* r, const DrawingDevice* device, void* context);

// The text field being edited: active < 0 when none.
struct EditState {
  int32_t active;
  int32_t element;  // list index of the edited element
  int32_t selectionEnd;
  int32_t selectionStart;
};

// The quantum of a drawing's break poll: the walk tells it the points of its
// elements and pieces of its curves, the depth sort its looks. Once the poll
// answers true the walk passes over the rest of the section (the poll is
// stopped) and leaves no primitives for a depth list to want room for.
constexpr int64_t kRenderPollWork = int64_t{1} << 16;

// The styles a section's frame draws with; null ones take their defaults.
struct FrameStyleSet {
  const PlotStyle* figure = nullptr;
  const PlotStyle* fill = nullptr;
  const PlotStyle* grid = nullptr;
  const PlotStyle* diagramGrid = nullptr;  // the grids of the response diagrams
  const PlotStyle* frame = nullptr;
};

// One section of a display list to draw. *position comes in at a section
// marker and goes out where the walk stopped (the next marker or the end).
// `scratch` holds `scratchLength` doubles and keeps nothing between calls; in
// a 3-D subplot half of it holds the depth list, and *leftOut (when given)
// counts the primitives that half (or the other, for a polygon set's pixel
// coordinates) had no room for: they were not drawn, and the section wants
// drawing again with more scratch. *scratchWanted (when given) is the most
// scratch, in doubles, that an image, a pcolor grid or a gain map of a 2-D
// subplot needed and did not find: it was not drawn, and the section wants
// drawing again with that much. A line needs none: it goes through the
// scratch in pieces, with the same pixels. With deferShortDepthList such a section
// is not sorted and its depth list not drawn at all, for a caller that grows
// the scratch and draws it again: the sort of a part would be thrown away.
// Layout only sets the margins and metrics.
struct RenderRequest {
  double* list = nullptr;
  int32_t length = 0;
  double* scratch = nullptr;
  int64_t scratchLength = 0;
  SubplotRecord* subplot = nullptr;
  int32_t* position = nullptr;
  FrameStyleSet styles{};
  EditState edit{-1, 0, 0, 0};
  bool layoutOnly = false;
  const DrawingDevice* device = nullptr;
  void* context = nullptr;
  int64_t* leftOut = nullptr;
  int64_t* scratchWanted = nullptr;
  BreakPoll* breakPoll = nullptr;  // null: the section is drawn to its end
  bool deferShortDepthList = false;
};

// True when the walk stopped before the end of the list.
bool RenderDisplayList(const RenderRequest& request);

// ---------------------------------------------------------------------------
// The control column: rows of texts and controls down the plot rectangle.

// Pixel position of column k between left and right: evenly spread (at least
// 80 pixels apart) without tab stops, else at the stops' right edges.
double ControlColumnX(double left, double right, int32_t columns, const double* tabs, int32_t count, int32_t k);
// The first row's position: centred when the rows fit, else scrolled by the
// axis's pixel offset (the axis state becomes 2 and its upper limit the overflow).
void LayOutControlColumn(bool vertical, SubplotRecord* r, double lineHeight, int32_t rows, double* position);
// The closed outline (x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0).
void DrawRectangle(double x0, double x1, double y0, double y1, const PlotStyle* style, const DrawingDevice* device,
                   void* context);
// A raised or sunken box in grey pixels; a white box outlined in the style
// without the image operation.
void DrawBevelBox(double x0, double x1, double y0, double y1, const PlotStyle* style, bool sunken,
                  const SubplotRecord* r, const DrawingDevice* device, void* context);
// The text colour of a style: its colour index's, or its own colour for index 0.
RgbColour ResolveStyleColour(const PlotStyle& style);
