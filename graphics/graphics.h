// The graphics engine's public face: the keyed block store that holds the
// display lists, the element format every writer and reader of a list shares,
// and the plot styles parsed from style strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/nativeface.h"
#include "graphics/responsegenerators.h"

// A display list that cannot take an element answers kPlotOverflow (engine/enginebase.h).
constexpr StatusCode kExhaustedRsrc = 10000;  // a store cannot shrink below its used blocks

// ---------------------------------------------------------------------------
// Block store: one header double, then an area of gapless blocks. A used block
// is {length > 0, key, payload[length - 2]}; a free block starts with -size.
// The store is saved and restored as raw doubles, so it holds indices only;
// the pointers handed out are good until the next store operation or move.

// The header double, little-endian: i32 area length, u8 compacted flag (1: no
// hole between used blocks), three reserved bytes written as 0.
struct BlockStoreHeader {
  int32_t areaLength;
  uint8_t compacted;
  uint8_t reserved[3];
};
static_assert(sizeof(BlockStoreHeader) == 8);
static_assert(offsetof(BlockStoreHeader, areaLength) == 0);
static_assert(offsetof(BlockStoreHeader, compacted) == 4);
static_assert(offsetof(BlockStoreHeader, reserved) == 5);

BlockStoreHeader ReadBlockStoreHeader(const double* store);
void WriteBlockStoreHeader(double* store, const BlockStoreHeader& header);

// `store` is the first double of a buffer of m doubles; the area is m - 4 long.
void InitBlockStore(double* store, int32_t m);
[[nodiscard]] StatusCode ResizeBlockStore(double* store, int32_t m);
// The buffers may overlap. A destination smaller than the source's area takes
// the compacted blocks only, so nothing is written past its m doubles.
[[nodiscard]] StatusCode MoveBlockStore(double* source, double* destination, int32_t m);
double* CompactBlockStore(double* store);
// The doubles from the store's start that hold something: the header, the
// blocks through the last in use and the free block's length behind them.
int32_t BlockStoreDoublesHeld(const double* store);
// With no free block the capacity is -3, the total 0 and the pointer null.
void FindLargestFreeBlock(double* store, double** payload, int32_t* capacity, bool mayCompact, int32_t* total);
// Turns the free region whose payload starts at `payload` into a block of
// k + 2 doubles; k = 0 leaves it free (the key then has no block). False, and
// nothing changed, when `payload` starts no free region or k exceeds its capacity.
bool CommitBlockAt(double* store, int32_t key, double* payload, int32_t k);
bool FindBlock(double* store, int32_t key, double** payload, int32_t* length);
void FreeBlock(double* store, int32_t key);
// Prepares the key's block for appending: the first *length payload doubles are
// its old contents and up to *capacity may be written before CommitBlockAt.
// When no free block can take the old payload even after compaction, the block
// becomes a free region in place with *capacity = *length, so the first append
// finds the list full and a commit at *length restores the block as it was.
void OpenBlockForWriting(double* store, int32_t key, double** payload, int32_t* length, int32_t* capacity);
// Scratch memory: the largest free block after compaction, 0 bytes when none.
void GetLargestFreeSpace(double* store, void** pointer, int64_t* bytes);
// For a store read from a saved image into a buffer of m doubles: the area
// fits the buffer, every length is a non-zero integer, a used block holds its
// key, the walk ends exactly at the area length, keys are unique integers and
// the compacted flag is 0 or 1.
bool CheckBlockStore(const double* store, int32_t m);

// ---------------------------------------------------------------------------
// Display lists: elements of six header doubles {code, id, item, style word,
// colour, n} followed by n data doubles, back to back in one block's payload.

// The element codes and the data each one carries; the one table writers and
// readers share. x, y, z are data coordinates, [n] is n doubles, arrays follow
// one another (all x, then all y). "text" is {L, bytes packed 8 a double}.
// "Laid out" doubles are written as 0; the renderer fills them with the
// control's pixel layout, which the hit test and the drag code read.
enum class ElementCode : int32_t {
  kCurve = 1,          // {n, x[n], y[n]}; non-finite points split the line
  kParamCurve = 2,     // {n, x[n], y[n], p[n]}: a curve whose points carry a frequency p
  kUnused3 = 3,        // no writer; readers skip it
  kLine = 4,           // {a, b, c}: the line a*x + b*y = c
  kCircles = 5,        // {n, x[n], y[n], r[n]}
  kEllipses = 6,       // {n, x[n], y[n], rx[n], ry[n]}; drawn, written by nothing
  kBars = 7,           // {flags, width, n, pos[n], value[n], base[n] when flags & 2}; flags & 1 horizontal
  kPolylines = 8,      // {c1, x[c1], y[c1], c2, x[c2], y[c2], ..., negative count}
  kImage = 9,          // {flags, rows, cols, x, y, w, h, bytes of one or (flags & 1) three planes}
  kPcolor = 10,        // {flags, m, n, [x], [y], C[m*n]}: x when flags & 3, y when flags & 12
  kColormap = 11,      // {n, red[n], green[n], blue[n]}, components 0..1; one per subplot
  kActiveRegion = 12,  // {n, x[n], y[n]}: a polygon the hit test reports, not drawn
  kCurve3 = 13,        // {n, x[n], y[n], z[n]}
  kLine3 = 14,         // {a1, b1, c1, d1, a2, b2, c2, d2}: the meet of two planes
  kPolygonSet = 15,    // {flags, v, nv, x[nv], y[nv], z[nv], colours, [zmin, zmax], nf, face table}
  kMaterial = 16,      // {five material values} for the 3-D elements that follow
  kLights = 17,        // {direction x, y, z, red, green, blue} per light; the section's last counts
  kSensor3 = 18,       // {kind 'p' or 's', role, 6 plane or 3 sphere values}; not drawn
  // Response records, not drawn: the system behind the curves that follow
  // with the same id and item. TF = {p, q, num[p + 1], den[q + 1]} with p, q
  // the degrees; SS = {n, outputs, A[n*n], B[n*inputs], C[outputs*n],
  // D[outputs*inputs]}; a leading Ts is the sampling time.
  kBodeMagTf = 19,     // TF
  kBodePhaseTf = 20,   // TF
  kNyquistTf = 21,     // TF
  kNicholsTf = 22,     // TF
  kDBodeMagTf = 23,    // {Ts, TF}
  kDBodePhaseTf = 24,  // {Ts, TF}
  kDNyquistTf = 25,    // TF
  kDNicholsTf = 26,    // TF
  kBodeMagSs = 27,     // SS
  kBodePhaseSs = 28,   // SS
  kDBodeMagSs = 29,    // {Ts, SS}
  kDBodePhaseSs = 30,  // {Ts, SS}
  kSigmaSs = 31,       // {n, outputs, inputs, A, B, C, D}
  kDSigmaSs = 32,      // {Ts, n, outputs, inputs, A, B, C, D}
  kImpulseTf = 33,     // TF
  kStepTf = 34,        // TF
  kDImpulseTf = 35,    // {Ts, TF}
  kDStepTf = 36,       // {Ts, TF}
  kImpulseSs = 37,     // SS
  kStepSs = 38,        // SS
  kDImpulseSs = 39,    // {Ts, SS}
  kDStepSs = 40,       // {Ts, SS}
  kInitialSs = 41,     // {n, outputs, A[n*n], C[outputs*n], x0[n]}
  kDInitialSs = 42,    // {Ts, n, outputs, A[n*n], C[outputs*n], x0[n]}
  kRealRoots = 43,     // {degree, coefficients[degree + 1]}: one row of plotroots
  kComplexRoots = 44,  // {degree, re[degree + 1], im[degree + 1]}
  kRootLocusTf = 45,   // TF
  kGainMap = 46,       // {n, P[n + 1], Q[n*n] row by row, k, thresholds[k], k colours as R, G, B bytes packed}
  kZGrid = 47,         // no data, as the three grids after it
  kSGrid = 48,
  kHallGrid = 49,
  kNicholsGrid = 50,
  kZGridFrequency = 51,  // {w*T}: one z-plane natural-frequency curve
  kZGridDamping = 52,    // {zeta}
  kSGridFrequency = 53,  // {w}: one s-plane natural-frequency circle
  kSGridDamping = 54,    // {zeta}: the damping rays
  kColumnText = 55,      // {text}: a line of the control column; tabs and line breaks allowed
  kPointText = 56,       // {x, y, 0, align, text}; align 1 left, 2 right, 4 top, 8 bottom, 0 centred
  kPointText3 = 57,      // {x, y, z, align, text}
  kLegend = 58,          // {0, k lines, L, k pairs (style word, colour), text bytes}
  kSlider = 59,          // {min, max, tab column, 4 laid out, k, values[k], colours[k], text}
  kLogSlider = 60,       // as kSlider, on a logarithmic track
  kPushButton = 61,      // {0, 3 laid out (columns of the row, top, bottom), text}
  kCheckBox = 62,        // {value, 3 laid out, text}
  kRadioButton = 63,     // {value, 3 laid out, text}
  kPopupMenu = 64,       // {selected, open item or -1, m, L, item bytes, 4 laid out, label, items NUL-ended}
  kTextField = 65,       // {4 laid out, tab column, value, bytes + 17, label, NUL, formatted value, NULs}
  kTabStops = 66,        // {f, widths[f] laid out, text}: the fields separated by tabs
  kVertControls = 67,    // {flag}: nonzero lays the controls out vertically
  kFont = 68,            // {size, flags (1 bold, 2 italic, 4 underline, 128 outline), name NUL-ended}
  kDefaultFont = 69,     // no data: back to the default font
  kSectionMarker = 70,   // {subplot index}: starts the elements of one subplot
};
constexpr ElementCode kFirstElementCode = ElementCode::kCurve;
constexpr ElementCode kLastElementCode = ElementCode::kSectionMarker;

// The code as the list stores it: a double holding the integer.
constexpr double CodeDouble(ElementCode code) { return static_cast<int32_t>(code); }
// The controls whose layout the renderer writes back, sliders to text fields.
constexpr bool IsControl(ElementCode c) { return c >= ElementCode::kSlider && c <= ElementCode::kTextField; }

constexpr int32_t kElementHeaderDoubles = 6;
constexpr int32_t kSectionMarkerDoubles = kElementHeaderDoubles + 1;

// The list being written: in memory only (the runtime keeps its offset).
// The engine whose step writes it, if any, is asked at the list's test of
// room (BeginListAppend), where the growth check's injection may fail it.
struct DisplayListWriter {
  double* data;
  int32_t capacity;
  int32_t used;
  EngineContext* ctx = nullptr;
};

// Appends {kSectionMarker, -1, -1, 0, 0, 1, k} when the seven doubles fit.
bool AppendSectionMarker(double* list, int32_t capacity, int32_t* used, int32_t k);
// Where section n (the marker of subplot n) begins (n >= 0; leading unmarked
// elements are section 0) or, for n < 0, the position after the last marker
// (0 without one). False when section n does not begin inside the list.
bool FindSectionInList(const double* list, int32_t length, int32_t n, int32_t* position);
// Moves the section of subplot k, marker and elements, behind all the others,
// so that what is appended next joins it: a subplot drawn in again keeps one
// section. False (the list unchanged) when there is no such marked section.
bool MoveSectionToEnd(double* list, int32_t length, int32_t k);

// The writer protocol: `doubles` is exactly what the plot call appends. An
// empty list first gets the marker of subplot 0 (*started tells the caller to
// reset the subplot's automatic limits); kPlotOverflow when the whole does not fit,
// with nothing written. This is the list's test of room (HasStoreRoom).
[[nodiscard]] StatusCode BeginListAppend(DisplayListWriter* list, int32_t doubles, bool* started);

struct ElementHeader {
  ElementCode code;
  double id;  // the plot call's id argument as given; -1 for none
  int32_t item;
  int32_t styleWord;
  int32_t colour;  // red * 65536 + green * 256 + blue
  int32_t n;
};
// Writes the header at the end of the list, counts its n data doubles as used
// and returns where they go, for the caller to fill; null, with nothing
// written, when the element does not fit. A body writes its elements into
// the room it asked for first, so this is no test of room the injection asks.
double* AppendElement(DisplayListWriter* list, const ElementHeader& header);

// Text: {L, bytes packed 8 per double, byte 0 in the lowest-addressed byte}.
// The bytes after the text in its last double are written as 0.
constexpr int32_t TextDoubles(int32_t bytes) { return 1 + (bytes + 7) / 8; }
void PackText(double* at, const uint8_t* bytes, int32_t length);

// Face tables: 0-based 32-bit vertex indices, two per double in memory order,
// in floor(count / 2) + 1 doubles.
constexpr int64_t FaceTableDoubles(int64_t count) { return count / 2 + 1; }
void StoreFaceIndex(double* table, int64_t i, int32_t vertex);
int32_t LoadFaceIndex(const double* table, int64_t i);

// One element as the cursor yields it; `data` points at its n data doubles.
struct ListElement {
  int32_t position;  // index of the element's code double in the list
  ElementCode code;
  double id;
  int32_t item;
  int32_t styleWord;
  int32_t colour;
  int32_t n;
  const double* data;
};

// The one way to walk a list. A malformed element (n negative or not an
// integer, an end beyond the length, a code outside the table) ends the walk, so no
// reader ever looks past the length.
struct ElementCursor {
  const double* list;
  int32_t length;
  int32_t position;
};
bool NextElement(ElementCursor* cursor, ListElement* element);

// A subplot's sections are those its markers open; elements before the first
// marker are subplot 0's. The subplot the list's last section belongs to (the
// one a plot call writes to): 0 without a marker.
double LastSectionSubplot(const double* list, int32_t length);
// The last colormap element with a count in subplot k's sections: the map
// that subplot is drawn with, wherever in its sections it was set. False
// without one.
bool FindSubplotColormap(const double* list, int32_t length, double k, ListElement* map);

// The text that starts at data double `offset` of an element: false when its
// length is negative, not an integer or runs past the element's data.
bool ElementText(const ListElement& element, int32_t offset, const uint8_t** bytes, int32_t* length);

// ---------------------------------------------------------------------------
// Plot styles.

// Stored as 8 bytes: little-endian i32 style word, then red, green, blue and
// one byte without meaning in a list. Handed to a device's polyline
// operation, that byte says how the call's points belong to one line.
struct PlotStyle {
  int32_t word;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t pieces;  // kPiece bits for the polyline operation; in a list, a byte without meaning
};
static_assert(sizeof(PlotStyle) == 8);
static_assert(offsetof(PlotStyle, word) == 0);
static_assert(offsetof(PlotStyle, red) == 4);
static_assert(offsetof(PlotStyle, green) == 5);
static_assert(offsetof(PlotStyle, blue) == 6);

// Style word bits.
constexpr int32_t kStyleColourIndex = 0x7;
constexpr int32_t kStyleFigureDefault = 0x8;
constexpr int32_t kStyleThick = 0x10;
constexpr int32_t kStyleFilled = 0x20;
constexpr int32_t kStyleKind = 0x3C0;
constexpr int32_t kStyleKindShift = 6;
constexpr int32_t kStyleStairs = 0x800;
constexpr int32_t kStyleArrowFirst = 0x1000;
constexpr int32_t kStyleArrowLast = 0x2000;

// The kind field (kStyleKind): line patterns, nothing drawn, or a marker. The
// marker shapes are the drawing device's.
enum StyleKindCode : int32_t {
  kLineSolid = 0,
  kLineDash = 1,
  kLineDot = 2,
  kLineDashDot = 3,
  kLinePlain = 4,  // solid, as kLineSolid
  kNoLineNoMarker = 5,
  kMarkerPoint = 6,
  kMarkerCircle = 7,
  kMarkerCross = 8,
  kMarkerPlus = 9,
  kMarkerStar = 10,
  kMarkerTriangleUp = 11,
  kMarkerTriangleDown = 12,
  kMarkerSquare = 13,
  kMarkerDiamond = 14,
  kStyleKindUnset = 15,  // no style character writes it; drawn as nothing
};
constexpr int32_t StyleKind(int32_t word) { return (word & kStyleKind) >> kStyleKindShift; }
constexpr int32_t StyleKindBits(int32_t kind) { return kind << kStyleKindShift; }
constexpr bool IsLineKind(int32_t kind) { return kind >= kLineSolid && kind <= kLinePlain; }
constexpr bool IsMarkerKind(int32_t kind) { return kind >= kMarkerPoint && kind <= kMarkerDiamond; }

// A line longer than the renderer's scratch reaches the polyline operation
// in pieces that share their end points. kPieceContinues: the call's first
// point is the last of the call before, and the line drawn there goes on
// through it; kPieceGoesOn: the line goes on in the next call. The device
// draws the pieces as it draws the whole line in one call (the joins, the
// dash pattern, a filled outline, each marker once), so the picture does not
// depend on the room the renderer had. kPieceAfterGap: the call is the line
// before going on after missing points, not joined to it; a device may draw
// the runs of such a line together, as it would the line without its gaps.
constexpr uint8_t kPieceContinues = 0x1;
constexpr uint8_t kPieceGoesOn = 0x2;
constexpr uint8_t kPieceAfterGap = 0x4;

PlotStyle LoadPlotStyle(const uint8_t* bytes);
void StorePlotStyle(uint8_t* bytes, const PlotStyle& style);
// The colour field of a display-list element.
constexpr int32_t PlotStyleColour(const PlotStyle& s) { return s.red * 65536 + s.green * 256 + s.blue; }
// The header of a display-list element whose place and data length the caller found
// itself, as the response generators do once their data is computed.
inline void WriteElementHeader(double* at, ElementCode code, double id, double item, const PlotStyle& style, double n) {
  at[0] = CodeDouble(code);
  at[1] = id;
  at[2] = item;
  at[3] = style.word;
  at[4] = PlotStyleColour(style);
  at[5] = n;
}

// index -1 only counts the styles into *count; index k >= 0 applies style k
// to *style. 0 or kUnknownOpt; the record may be partly changed on kUnknownOpt.
[[nodiscard]] StatusCode ParseStyleString(const char* text, int32_t length, int32_t index, int32_t* count,
                                          PlotStyle* style);
[[nodiscard]] StatusCode CountPlotStyles(const char* text, int32_t length, int32_t* count);
// The style of curve `curve`, cycling through the styles; `defaultColour` is
// three bytes red, green, blue or null for black.
[[nodiscard]] StatusCode PickPlotStyle(const char* text, int32_t length, int32_t curve, int32_t defaultWord,
                                       const uint8_t* defaultColour, PlotStyle* style);

// ---------------------------------------------------------------------------
// The subplot model: record, pixel mapping, zoom and pan, 3-D view.
#include "graphics/subplot.h"

// ---------------------------------------------------------------------------
// Plot bodies of curves, lines, circles, active regions and bars. Each reads
// its nargin arguments from the value stack, appends its elements to the list
// (payload, capacity, used count) and extends the subplot's automatic limits;
// on success its arguments are gone. Room is checked before anything is
// written (kPlotOverflow); an empty list first gets the marker of subplot 0 and the
// subplot's automatic limits are reset.

// plot ([x,] y [, style [, id]]) and, with threeD, plot3 (x, y, z [, style [, id]]).
[[nodiscard]] StatusCode AppendCurveElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD,
                                             double* list, int32_t capacity, int32_t* used);
// area ([x,] y [, base] [, style [, id]]).
[[nodiscard]] StatusCode AppendAreaElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                            int32_t capacity, int32_t* used);
// polar (theta, rho [, style [, id]]).
[[nodiscard]] StatusCode AppendPolarElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                             int32_t capacity, int32_t* used);
// fplot (function [, range] [, style [, id [, extra arguments...]]]): asks the
// machine to call the function and returns; it is called again with nargin =
// ~(number of results) until the curve is done. The samples wait in the
// list's free room, so nothing else may append to the list meanwhile.
[[nodiscard]] StatusCode AppendFunctionPlotElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                                   int32_t capacity, int32_t* used);
// The most list room an fplot call takes behind the used count, its samples
// included: it steps by at least a thousandth of its range from one end to
// the other (with a point to spare for rounding), each point an x and a y
// half the free room apart, behind a section marker and the element header.
constexpr int32_t kFunctionPlotMostDoubles = kSectionMarkerDoubles + kElementHeaderDoubles + 2 + 2 * 1003;
// line (coefficients, constants [, style [, id]]) and, with threeD, line3.
[[nodiscard]] StatusCode AppendLineElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD,
                                            double* list, int32_t capacity, int32_t* used);
// circle (x, y, r [, style [, id]]).
[[nodiscard]] StatusCode AppendCircleElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                              int32_t capacity, int32_t* used);
// activeregion (xv, yv, id) or (x0, x1, y0, y1, id).
[[nodiscard]] StatusCode AppendActiveRegionElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                                    int32_t capacity, int32_t* used);
// bar and, with horizontal, barh ([x,] y [, width] [, kind [, style [, id]]]).
[[nodiscard]] StatusCode AppendBarElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool horizontal,
                                           double* list, int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Polygon sets for the 3-D renderer, with the same protocol: one element of
// vertices, colours and faces; the subplot becomes 3-D.

// plotpoly (x, y, z [, colour], faces [, flags [, style [, id]]]): faces an
// index matrix of 1-based vertices, one face a row, or "strip" or "fan".
[[nodiscard]] StatusCode AppendPolygonMeshElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                                  int32_t capacity, int32_t* used);
// mesh and, with surface, surf ([x, y,] z [, colour] [, flags [, style [, id]]]):
// one quadrilateral per grid cell; a z of one row or column appends nothing.
[[nodiscard]] StatusCode AppendSurfaceElement(EngineContext* ctx, int nargin, SubplotRecord* sp, bool surface,
                                              double* list, int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Field plots, with the same protocol.

// image (data [, position] [, options [, id]]) or (red, green, blue, ...):
// data a double, single, uint8 or logical matrix, or an m x n x 3 array.
[[nodiscard]] StatusCode AppendImageElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                            int32_t capacity, int32_t* used);
// pcolor (C [, style [, id]]) or (x, y, C [, style [, id]]).
[[nodiscard]] StatusCode AppendPcolorElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                             int32_t capacity, int32_t* used);
// colormap (map) replaces the colormaps of the subplot written to (the map
// stays as the result when nargout > 0); colormap () pushes that subplot's
// map, or [] without one.
[[nodiscard]] StatusCode AppendColormapElement(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp,
                                               double* list, int32_t capacity, int32_t* used);
// quiver (U, V [, scale]), (U, V, scale, style) or (x, y, U, V [, scale [, style]]).
[[nodiscard]] StatusCode AppendQuiverElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                              int32_t capacity, int32_t* used);
// contour and, with threeD, contour3 (z [, limits [, levels [, style]]]).
[[nodiscard]] StatusCode AppendContourElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD,
                                               double* list, int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Texts, fonts and the control column's layout elements, with the same
// protocol as the plot bodies.

// The font structure's fields: "Font", "Size", "Bold", "Italic", "Underline",
// "Outline" (hidden) and "Color".
extern const OptionDefaultRecord kFontOptions[];
// fontset ([structure,] name, value, ...): leaves the structure.
[[nodiscard]] StatusCode FontsetBody(EngineContext* ctx, int nargin);
// Reads the colour value on top into three bytes red, green, blue and removes
// it: reals 0..1 (clamped, NaN as 0) or uint8 bytes, 0, 1 (grey) or 3 of them.
[[nodiscard]] StatusCode ReadColourArg(EngineContext* ctx, uint8_t* rgb);
// text (string [, font]), (x, y, string [, align] [, font]), (x, y, z, string [, align] [, font]).
[[nodiscard]] StatusCode AppendTextElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                           int32_t capacity, int32_t* used);
// settabs (text or widths), one argument.
[[nodiscard]] StatusCode AppendTabStopsElement(EngineContext* ctx, SubplotRecord* sp, double* list, int32_t capacity,
                                               int32_t* used);
// vertcontrols (flag), one argument; kWrongType for anything that is no flag.
[[nodiscard]] StatusCode AppendVertControlsElement(EngineContext* ctx, SubplotRecord* sp, double* list,
                                                   int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Commands that set how a subplot is shown. They run in every recomputation of
// the display; where the user chose otherwise in the shell, the user's choice
// stays (see the explicit flags of the subplot record).

// zgrid, sgrid, hgrid and ngrid ([style] or first, second [, style]): one
// element of the whole grid, or one element per value, the second argument's
// first. The value codes of a grid without values are never written; a null
// style takes light grey.
[[nodiscard]] StatusCode AppendGridElement(EngineContext* ctx, ElementCode wholeCode, ElementCode firstCode,
                                           ElementCode secondCode, int nargin, SubplotRecord* sp, double* list,
                                           int32_t capacity, int32_t* used, const PlotStyle* defaultStyle);
// scale (), scale (type [, type]), scale ([type,] limits), scale ('lock' [, limits]).
[[nodiscard]] StatusCode ApplyScaleCommand(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp, double* list,
                                           int32_t capacity, int32_t* used);
// daspect ([aspect]) and scalefactor ([factors]); without an argument they read.
[[nodiscard]] StatusCode ApplyDataAspect(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyScaleFactor(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp);
// plotoption (option), one argument.
[[nodiscard]] StatusCode ApplyPlotOption(EngineContext* ctx, SubplotRecord* sp);
// label (x [, y [, z]]) and title (text): cut at their fields' bytes.
[[nodiscard]] StatusCode ApplyAxisLabels(EngineContext* ctx, int nargin, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyTitle(EngineContext* ctx, SubplotRecord* sp);

// ---------------------------------------------------------------------------
// Scene elements, with the plot bodies' protocol.

// legend (text [, styles]): one entry per line of the text; the legend
// option becomes applicable to the subplot.
[[nodiscard]] StatusCode AppendLegendElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                             int32_t capacity, int32_t* used);
// lightangle ([azimuths [, elevations [, colours]]]), radians; without
// angles one white light of elevation 1 and azimuth 4.
[[nodiscard]] StatusCode AppendLightAngleElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                                 int32_t capacity, int32_t* used);
// material (values): 1 to 5 values, the rest 0.8, 1, 3 and 1.
[[nodiscard]] StatusCode AppendMaterialElement(EngineContext* ctx, SubplotRecord* sp, double* list, int32_t capacity,
                                               int32_t* used);
// sensor3 (kind, values, id) or (kind1, values1, kind2, values2, id): kinds
// "p..." (6 values) and "s..." (3 values).
[[nodiscard]] StatusCode AppendSensor3Element(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                              int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Camera commands on the subplot's camera. The reading forms push the
// setting when an output is asked for, or for a statement without arguments;
// a setting statement leaves the void value.

// campos ('p'), camtarget ('t') and camup (any other): a 3-element vector,
// 'auto' or 'manual' (case-sensitive), or nothing to read.
[[nodiscard]] StatusCode ApplyCameraVector(EngineContext* ctx, char which, int nargin, int nargout, SubplotRecord* sp);
// camdolly (v), campan (a, b), camorbit (a [, b]), camroll (a), camzoom (f):
// camzoom takes only finite positive factors (kBadArg otherwise).
[[nodiscard]] StatusCode ApplyCamDolly(EngineContext* ctx, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyCamPan(EngineContext* ctx, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyCamOrbit(EngineContext* ctx, int nargin, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyCamRoll(EngineContext* ctx, SubplotRecord* sp);
[[nodiscard]] StatusCode ApplyCamZoom(EngineContext* ctx, SubplotRecord* sp);
// camva ([degrees]): below 180 (kBadArg otherwise); at most 2^-26 is orthographic.
[[nodiscard]] StatusCode ApplyCamViewAngle(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp);
// camproj (['o' | 'orthographic' | 'p' | 'perspective']).
[[nodiscard]] StatusCode ApplyCamProjection(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp);

// ---------------------------------------------------------------------------
// Response plots of the control-design natives. Each body records the system
// its arguments give (the response records, which the renderer skips) and hands
// it to the generator it is given, which appends the curves behind the
// record or, with outputs, pushes the response and appends nothing. Without
// a list (outputs and no current subplot) the body works on a scratch list
// in the free data space. The style text stays on the stack, under the
// option structure, until the body ends, so no push of a generator reaches it.

// The systems a response takes: any; proper (a numerator of no higher degree
// than the denominator); strictly proper (of lower degree, and a model's D
// zero).
enum class Properness : int32_t { kAny, kProper, kStrictlyProper };

// Which forms a native takes and what it hands on; no record code where a
// form is refused.
struct ResponsePlotConfig {
  std::optional<ElementCode> tfCode;
  std::optional<ElementCode> ssCode;
  ResponseGenerator generator;
  Properness properness;
  bool singleInput;  // one column of D, one style per output; else per input
  bool discrete;
  bool samplingTime;  // a sampling-time argument follows the system
  bool frequencies;   // an explicit frequency vector may follow
  bool options;       // an option structure may follow
};

// (num, den [, Ts] | A, B, C, D [, Ts]) [, w] [, options] [, style [, id]].
[[nodiscard]] StatusCode AppendResponsePlot(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp,
                                            double* list, int32_t capacity, int32_t* used,
                                            const ResponsePlotConfig& config);
// hstep (numd, dend, T, num, den [, style [, id]]).
[[nodiscard]] StatusCode AppendHstepPlot(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                         int32_t capacity, int32_t* used, HybridStepGenerator generator);
// lsim (num, den, u, t ...) or (A, B, C, D, u, t [, x0] ...); dlsim takes Ts
// for t; then [options] [style [id]].
[[nodiscard]] StatusCode AppendLsimPlot(bool discrete, EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp,
                                        double* list, int32_t capacity, int32_t* used, LsimGenerator generator);
// initial (A, B, C, D, x0 ...) or (A, C, x0 ...); dinitial with Ts before x0;
// then [options] [style [id]].
[[nodiscard]] StatusCode AppendInitialResponsePlot(bool discrete, EngineContext* ctx, int nargin, int nargout,
                                                   SubplotRecord* sp, double* list, int32_t capacity, int32_t* used,
                                                   ResponseGenerator generator);
// plotroots (p [, style [, id]]): one polynomial per row of p.
[[nodiscard]] StatusCode AppendRootsPlot(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                         int32_t capacity, int32_t* used, RootsGenerator generator);
