// A small drawing layer over Cairo and Pango: the context state, pens,
// brushes, lines, polygons, ellipses, text, clips, blits and the inverting
// focus rectangle that the drawing device needs, with pixel rules exact
// enough that tests can probe single pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

struct RgbColour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  bool operator==(const RgbColour&) const = default;
};

// Valid UTF-8 is copied; a surrogate pair written as two 3-byte halves
// becomes one 4-byte sequence; any other byte that starts no valid sequence
// is dropped on its own, so the text after it survives.
std::string NormaliseUtf8(const uint8_t* bytes, size_t length);

struct DrawPoint {
  int32_t x;
  int32_t y;
  bool operator==(const DrawPoint&) const = default;
};

// Coordinates beyond this many pixels from the origin are cut there before
// they are drawn, so that no conversion to an integer can overflow.
inline constexpr double kFarPixel = 1e6;

struct PointRun;

enum class PenDash : uint8_t { kSolid, kDash, kDot, kDashDot };

struct Pen {
  int32_t width = 1;
  PenDash dash = PenDash::kSolid;
  RgbColour colour = {0, 0, 0};
};

struct Brush {
  bool solid = false;  // false: the null brush, nothing is filled
  RgbColour colour = {0, 0, 0};
};

// A font by description; a family that is not installed falls back through
// fontconfig to the nearest one.
struct FontSpec {
  std::string family = "Liberation Sans";
  double pixels = 13;  // character height in pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// Drawing on a cairo_t in integer pixel coordinates, y down. Lines, fills
// and outlines are drawn without antialiasing unless the context is smooth;
// a line covers the pixels from its first point up to, not including, its
// last one.
class DrawingContext {
 public:
  // Takes a reference on the surface and draws on a context of its own.
  explicit DrawingContext(cairo_surface_t* surface);
  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  cairo_t* cairo() const { return cr_; }

  // Save also keeps the font and the text colour; Restore without a Save
  // does nothing.
  void Save();
  void Restore();
  // Intersects the clip with the rectangle; right and bottom are exclusive.
  void ClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

  void SetPen(const Pen& pen) { pen_ = pen; }
  void SetBrush(const Brush& brush) { brush_ = brush; }
  // The surface's pixels per screen pixel: 1 on the screen, more on paper,
  // where a shape sized in screen pixels would shrink to a speck.
  void SetUnitScale(double scale) { unitScale_ = scale > 0 ? scale : 1; }
  double unitScale() const { return unitScale_; }
  // Until EndScale, drawing at the unit scale about the centre of the pixel
  // at (x, y), where a shape of screen pixels is drawn at 1.
  void BeginUnitScaleAbout(int32_t x, int32_t y);
  void EndUnitScale();
  const Pen& pen() const { return pen_; }
  const Brush& brush() const { return brush_; }
  // Smooth drawing antialiases slanted lines, polygons with a slanted edge
  // and ellipses, for a window. Shapes of horizontal and vertical edges only
  // (frames, ticks, bars, square markers) keep the exact pixels, so they stay
  // crisp, as does a straight 1-pixel line's width. Off by default: pictures
  // written to files keep the exact pixel rules.
  void SetSmooth(bool on) { smooth_ = on; }
  bool smooth() const { return smooth_; }
  // A long open solid line is stroked through only the points that decide
  // its pixels, a few per pixel column: the same pixels (antialiased, the same
  // to a trace) at the cost of the pixels rather than of the points. Off
  // strokes every point; on by default.
  void SetDenseReduction(bool on) { reduce_ = on; }

  // Connected segments with the pen.
  void Polyline(const DrawPoint* points, size_t count);
  // The same for a line given point by point with the pen set at BeginLine,
  // drawn at EndLine: a long solid one keeps only the points that decide its
  // pixels as they come, so it costs no copy of its points. BreakLine leaves
  // a gap: the points after it start a new run of the line, not joined to
  // those before. The runs of a long solid line are drawn as the line
  // without its gaps would be, through one mask where it takes one, so gaps
  // cost no more than the points they remove.
  void BeginLine();
  void AddLinePoint(DrawPoint point);
  void BreakLine();
  void EndLine();
  bool lineOpen() const { return line_.open; }
  // Whether the line is open with a run that ends at `point`.
  bool LineReaches(DrawPoint point) const { return line_.open && line_.runStarted && line_.back == point; }

  // A shape whose points come over several calls of its device (a long line
  // or filled outline handed over in pieces) stays open under the device's
  // key for its style until KeepPiecesOpen is no longer called after a
  // piece. Every drawing operation of the context but those that add to the
  // line finishes it first, with the pen and brush it began with, so nothing
  // is drawn out of order or outside its clip. FinishPieces also draws the
  // picture of BlitRgbRow's rows so far.
  bool PiecesOpen(uint64_t key) const { return pieces_.open && pieces_.key == key; }
  void KeepPiecesOpen(uint64_t key) { pieces_.open = true, pieces_.key = key; }
  void FinishPieces();
  // Points of a filled outline in pieces, kept until the pieces finish and
  // then drawn as Polygon of doubles; the pen and brush are those set at the
  // first points.
  void AddOutlinePoints(const double* x, const double* y, size_t count);

  // Lines drawn through a mask so far, all the runs of a line with gaps as
  // one: how a test tells that a long line took the mask.
  int64_t maskedLines() const { return maskedLines_; }

  // Filled with the brush by the even-odd rule, then outlined (closed) with the pen.
  void Polygon(const DrawPoint* points, size_t count);
  // The same for points in pixels of any size: the polygon is cut edge by
  // edge at kFarPixel, so that a far vertex moves along its edges instead of
  // distorting the shape; points that are not finite are left out.
  void Polygon(const double* x, const double* y, size_t count);
  // The ellipse inscribed in the box, filled with the brush and outlined with
  // the pen, symmetric about the box's centre pixel; an empty box draws nothing.
  void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Fills the normalised rectangle, right and bottom exclusive.
  void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, RgbColour colour);

  void SetFont(const FontSpec& font) { font_ = font; }
  const FontSpec& font() const { return font_; }
  void SetTextColour(RgbColour colour) { textColour_ = colour; }
  RgbColour textColour() const { return textColour_; }
  // One paragraph of UTF-8 (normalised first) in the font and the text
  // colour, the bottom-left corner of its cell at (x, y).
  void DrawText(int32_t x, int32_t y, const uint8_t* bytes, size_t length);
  // The text's cell in pixels, measured at 96 dpi whatever the surface.
  void MeasureText(const uint8_t* bytes, size_t length, double* width, double* height) const;

  // Inverts every other pixel of the outline of the normalised rectangle
  // (right and bottom exclusive) within the clip; drawn twice it leaves the
  // pixels as they were. Only image surfaces are drawn on.
  void FocusRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

  // Copies `width` RGB pixels (three bytes each) to `rows` rows from (x, y)
  // down. Rows that go on from earlier ones, just under or over them and as
  // wide, join them as one picture until another operation finishes it (as
  // FinishPieces finishes a line), so that a picture given row by row reaches
  // a vector surface as one image.
  void BlitRgbRow(int32_t x, int32_t y, const uint8_t* rgb, int32_t width, int32_t rows);

 private:
  struct Saved {
    FontSpec font;
    RgbColour textColour;
  };
  class DecidingPoints;

  // The reduction's scratch, kept between lines: the deciding points' walk,
  // the points it kept of a line handed over whole, the bits of a mask and
  // the runs of one kind of drawing.
  struct Scratch {
    Scratch();
    ~Scratch();
    // The points of the line that decide its pixels, in kept.
    void Reduce(const DrawPoint* points, size_t count);
    std::unique_ptr<DecidingPoints> deciding;
    std::vector<DrawPoint> kept;
    std::vector<uint64_t> mask;
    std::vector<PointRun> grouped;
  };

  // The line given point by point: its points (the deciding ones when
  // reduced), its closed runs, where its open run starts, the last point
  // given to it and the pen it began with.
  struct PointLine {
    void Begin(const Pen& with, bool reduce);
    void Add(DrawPoint point, DecidingPoints* deciding);
    // Ends the open run, if any.
    void CloseRun(DecidingPoints* deciding);
    // Closes the line; false when none was open, true when its runs are to
    // be drawn.
    bool Finish(DecidingPoints* deciding);
    std::vector<DrawPoint> points;
    std::vector<PointRun> runs;
    size_t runStart = 0;
    DrawPoint back{};
    bool open = false, runStarted = false, reduced = false;
    Pen pen;
  };

  // A shape in pieces: the key it is open under, and the points so far of a
  // filled outline, with the pen and brush set at the first of them.
  struct Pieces {
    void AddOutline(const double* x, const double* y, size_t count, const Pen& pen, const Brush& brush);
    // Closes the shape; true, with the outline moved to `into`, when it has
    // an outline to draw.
    bool Finish(Pieces* into);
    bool open = false;
    uint64_t key = 0;
    std::vector<double> x, y;
    Pen pen;
    Brush brush;
  };

  // The rows of a picture blitted so far: as one image they reach an SVG as
  // one image element, where a pattern per row, less than a unit high once
  // scaled, is drawn empty by some viewers. Pixels as Cairo's RGB24 keeps
  // them, the rows in the order given; `step` says which way they went.
  struct OpenImage {
    int32_t left = 0, width = 0;
    int64_t top = 0, bottom = 0;  // bottom exclusive
    int step = 0;                 // +1 down, -1 up, 0 one blit so far
    std::vector<uint32_t> pixels;
    int64_t rows() const { return bottom - top; }
  };
  // Draws the open pictures, if any, and closes them.
  void FinishImages();

  // The kinds of runs of a line drawn together: whole pixels (a sharp
  // 1-pixel solid pen), a sharp stroke, a smooth (antialiased) stroke.
  enum class RunKind { kPixels, kSharpStroke, kSmoothStroke };
  RunKind KindOf(const DrawPoint* points, size_t count) const;

  void SetSource(RgbColour colour);
  // Strokes the open or closed line with the pen; `decided`: the points are
  // those that decide the pixels already.
  void Outline(const DrawPoint* points, size_t count, bool closed, bool decided = false);
  // The runs of the line given point by point, its points decided.
  void OutlineRuns();
  // The runs of a solid 1-pixel line as whole pixels; `masked` gathers them
  // in one mask first, for a long line. `closed` with one run only.
  void FillPixels(const DrawPoint* points, const PointRun* runs, size_t count, bool closed, bool masked);
  // Any other line as a Cairo stroke, in bands of columns when `banded`.
  void Stroke(const DrawPoint* points, size_t count, bool closed, bool smooth, bool banded);
  template <typename Draw>
  void DrawInBands(const DrawPoint* points, size_t end, int32_t width, Draw& draw);

  // Lines of more points than this go through the reduction.
  static constexpr size_t kDenseRun = 16;
  // Points a band of a long stroke holds, about.
  static constexpr size_t kBandPoints = 64;
  // A long line whose segments cross its columns and its rows more often
  // than this on average is stroked through a mask of samples.
  static constexpr double kCrossings = 16;

  cairo_t* cr_;
  Pen pen_;
  Brush brush_;
  double unitScale_ = 1;
  bool smooth_ = false;
  bool reduce_ = true;
  Scratch scratch_;
  PointLine line_;
  Pieces pieces_;
  // Pictures open side by side never overlap, so they may be drawn in any
  // order: the halves of a map drawn outwards from an axis grow apart.
  std::vector<OpenImage> images_;
  int64_t maskedLines_ = 0;
  FontSpec font_;
  RgbColour textColour_ = {0, 0, 0};
  std::vector<Saved> saved_;
};
