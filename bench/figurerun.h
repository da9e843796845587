// What the figure benchmarks share: rvo-figure's work on a script, and the
// count that tells a picture holding its data from an empty frame.
#pragma once

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/figureimage.h"
#include "tools/headlesshost.h"

// Pixels darker than mid-grey inside a subplot's plot box, off its frame:
// the data, not the axes and their labels.
inline int InkInPlotBox(cairo_surface_t* surface, const SubplotRecord* r) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int x0 = static_cast<int>(std::min(r->plotRect[0], r->plotRect[1])) + 3;
  const int x1 = static_cast<int>(std::max(r->plotRect[0], r->plotRect[1])) - 3;
  const int y0 = static_cast<int>(std::min(r->plotRect[2], r->plotRect[3])) + 3;
  const int y1 = static_cast<int>(std::max(r->plotRect[2], r->plotRect[3])) - 3;
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, cairo_image_surface_get_height(surface)); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = std::max(x0, 0); x < std::min(x1, cairo_image_surface_get_width(surface)); ++x)
      n += (row[x] & 0xFF) < 128;
  }
  return n;
}

// rvo-figure's host on a script's image, sized as rvo-figure sizes it.
struct FigureRun {
  HeadlessHost host;
  bool ok = false;
  // startBytes: the block's first size, rvo-figure's unless told.
  explicit FigureRun(const std::string& script, int64_t startBytes = kFigureBlockBytes)
      : host(startBytes, kFigureMaximumBytes, true) {
    std::vector<std::vector<uint8_t>> chunks;
    ok = WritePlainCodeImage(script, &chunks) && host.status() == kOk && host.Restore(chunks) == kOk;
    ok = ok && host.SetViewSize(0, kFigureWidth, kFigureHeight) == kOk;
  }
  // One run of rvo-figure's work after the restore: the script, the paint
  // and the PNG.
  bool Render(const std::string& png) {
    const bool run = host.Update(0) == kOk;
    const bool drawn = host.Draw(0) == kOk;
    return run && drawn && host.WritePng(png);
  }
  const SubplotRecord* subplot() { return &FindInstanceRecord(host.block(), 0)->subplots[0]; }
};

// Times the runs of a restored figure; false, with the error reported, when
// the image did not restore. The first run, untimed, grows the block to what
// the figure needs, as a process's first run of a script does (a first paint
// larger than the block's free room is painted again after the growth), so
// the timed runs are the steady state.
inline bool TimeRenders(benchmark::State& state, FigureRun& figure, const std::string& png) {
  if (!figure.ok) {
    state.SkipWithError("the script's image was not restored");
    return false;
  }
  if (!figure.Render(png)) state.SkipWithError("the script or its paint failed");
  for (auto _ : state) {
    if (!figure.Render(png)) state.SkipWithError("the script or its paint failed");
  }
  return true;
}
