// Images and pcolor grids. An image is sampled row by row into three byte
// rows in scratch and handed to the device's image operation; a pcolor grid
// is filled cell by cell with the colour of its corners' mean and outlined
// or marked in its own style. Only the part inside the plot rectangle is
// ever computed, so a deeply zoomed image costs what a plain one does.
#include "graphics/fieldrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int64_t Count(double v, int64_t limit) {
  if (!(v >= 0) || v != std::trunc(v) || v > double(limit)) return -1;
  return int64_t(v);
}

struct Planes {
  const uint8_t* bytes;
  int64_t rows, cols;
  int planes;
  uint8_t At(int p, int64_t i, int64_t j) const {
    i = std::clamp<int64_t>(i, 0, rows - 1);
    j = std::clamp<int64_t>(j, 0, cols - 1);
    return bytes[(p * rows + i) * cols + j];
  }
};

// A sample position along one axis of `source` values for output k of
// `out`: the index and the fraction toward the next.
void Position(double k, double out, int64_t source, int64_t* i, double* f) {
  if (source < 2 || out < 2) {
    *i = 0;
    *f = 0;
    return;
  }
  const double s = k * double(source - 1) / (out - 1);
  *i = int64_t(std::floor(s));
  *f = s - double(*i);
  if (*i >= source - 1) {
    *i = source - 2;
    *f = 1;
  }
}

void CubicWeights(double t, double w[4]) {
  w[0] = t * (t * (1 - t / 2) - 0.5);
  w[1] = t * t * (1.5 * t - 2.5) + 1;
  w[2] = t * (t * (2 - 1.5 * t) + 0.5);
  w[3] = t * t * (t / 2 - 0.5);
}

uint8_t Sample(const Planes& p, int plane, int mode, int64_t i, double f, int64_t j, double g) {
  if (mode == 1) {
    const double a = p.At(plane, i, j) * (1 - f) + p.At(plane, i + 1, j) * f;
    const double b = p.At(plane, i, j + 1) * (1 - f) + p.At(plane, i + 1, j + 1) * f;
    return uint8_t(std::clamp(g * b + (1 - g) * a, 0.0, 255.0));
  }
  double wr[4], wc[4];
  CubicWeights(f, wr);
  CubicWeights(g, wc);
  double sum = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) sum += wr[a] * wc[b] * p.At(plane, i - 1 + a, j - 1 + b);
  return uint8_t(std::clamp(sum, 0.0, 255.0));
}

}  // namespace

void DrawImageElement(const FieldView& v, const ListElement& e) {
  if (v.device->image == nullptr || e.n < 7) return;
  const double* d = e.data;
  const int32_t flags = std::isfinite(d[0]) ? int32_t(std::fmod(std::trunc(d[0]), 16.0)) : 0;
  const int planes = (flags & 1) != 0 ? 3 : 1;
  const int64_t room = 8 * (int64_t{e.n} - 7);
  const int64_t rows = Count(d[1], room), cols = Count(d[2], room);
  if (rows < 1 || cols < 1 || rows > room / planes / cols) return;
  const Planes src{reinterpret_cast<const uint8_t*>(d + 7), rows, cols, planes};
  const int mode = (flags >> 2) & 3;

  const SubplotRecord* r = v.r;
  double x = 0, y = 0, w = 0, h = 0;
  DataToPixel(r, &d[3], &d[4], nullptr, 1, &x, &y, nullptr);
  DataToPixelPerAxis(r, &d[5], &d[6], nullptr, 1, &w, &h);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  // A reversed x axis gives a negative width: the image keeps its columns'
  // order and covers the same pixels.
  if (w < 0) {
    x += w;
    w = -w;
  }
  const double left = std::min(r->plotRect[0], r->plotRect[1]), right = std::max(r->plotRect[0], r->plotRect[1]);
  const double top = std::min(r->plotRect[2], r->plotRect[3]), bottom = std::max(r->plotRect[2], r->plotRect[3]);
  if (x > right || x + w < left || std::max(y, y + h) < top || std::min(y, y + h) > bottom) return;
  double sx = 1, sy = 1;
  if (v.device->pixelScale != nullptr) v.device->pixelScale(&sx, &sy, v.context);
  if (!(sx > 0) || !(sy > 0)) return;

  // Output size in device pixels, kept in double: a zoomed image can be far
  // wider than any integer, and only the part inside the rectangle is drawn.
  double W = std::trunc(w / sx), V = std::trunc(std::fabs(h) / sy);
  if ((flags & 2) != 0) {
    if (double(cols) < W) {
      const double zoomed = std::floor(W / double(cols)) * double(cols);
      x += (W - zoomed) / 2 * sx;
      W = zoomed;
    }
    if (double(rows) < V) {
      const double zoomed = std::floor(V / double(rows)) * double(rows);
      y += (h >= 0 ? 1 : -1) * (V - zoomed) / 2 * sy;
      V = zoomed;
    }
  }
  if (W < 1 || V < 1) return;
  // Visible output columns [c0, c1) and rows.
  const double c0 = std::max(0.0, std::floor((left - x) / sx));
  const double c1 = std::min(W, std::trunc((right - x) / sx) + 1);
  if (!(c1 > c0)) return;
  // Far out the difference of two huge positions is coarse: never more
  // columns than the rectangle holds.
  const int64_t width = int64_t(std::min(c1 - c0, std::ceil((right - left) / sx) + 2));
  // Three planes of a row; short of them the image is not drawn and the
  // section asks for more.
  if ((3 * width) / 8 >= v.scratchLength) {
    *v.wanted = std::max(*v.wanted, (3 * width) / 8 + 1);
    return;
  }
  auto* red = reinterpret_cast<uint8_t*>(v.scratch);
  uint8_t* green = red + width;
  uint8_t* blue = green + width;
  // The colormap's table is the walk's own: taken from the scratch, a
  // scratch with room for the rows but not for it drew the image grey.
  uint8_t table[768];
  const bool mapped = planes == 1 && v.mapEntries >= 1;
  if (mapped) {
    for (int i = 0; i < 256; ++i)
      ColormapLookup(i / 255.0, v.map, v.mapEntries, &table[i], &table[256 + i], &table[512 + i]);
  }
  const bool grey = planes == 1 && !mapped;

  // The first row is the image's top: at y + h, moving toward y.
  double yr = y + h;
  if (yr - 1e-6 - std::floor(yr - 1e-6) > 0.999998) yr += 2e-6;
  if (sy == std::trunc(sy)) yr = std::round(yr);
  const double dir = h >= 0 ? -1 : 1;
  // The rows inside the rectangle only: from the first whose pixel lies
  // inside, counted as whole offsets so that the walk ends however far the
  // image reaches.
  const double toEdge = dir > 0 ? (top - yr) / sy : (yr - bottom) / sy;
  const double firstRow = std::max(0.0, std::ceil(toEdge));
  if (!(V > firstRow)) return;
  const int64_t rowCount = int64_t(std::min(V - firstRow, std::ceil((bottom - top) / sy) + 2));
  auto inside = [&](double rr) {
    const double py = yr + dir * rr * sy;
    return py >= top && py <= bottom;
  };
  auto fill = [&](double outRow) {
    int64_t i = 0, jn = 0;
    double f = 0, g = 0;
    if (mode == 1 || mode == 3) Position(outRow, V, rows, &i, &f);
    const int64_t si = int64_t(std::floor(outRow * double(rows) / V));
    for (int64_t c = 0; c < width; ++c) {
      const double oc = c0 + double(c);
      for (int p = 0; p < planes; ++p) {
        uint8_t b;
        if (mode == 1 || mode == 3) {
          Position(oc, W, cols, &jn, &g);
          b = Sample(src, p, mode, i, f, jn, g);
        } else {
          b = src.At(p, si, int64_t(std::floor(oc * double(cols) / W)));
        }
        (p == 0 ? red : p == 1 ? green : blue)[c] = b;
      }
      if (mapped) {
        const uint8_t level = red[c];
        green[c] = table[256 + level];
        blue[c] = table[512 + level];
        red[c] = table[level];
      }
    }
  };
  const int32_t columns = int32_t(width);
  const double px = x + c0 * sx;
  for (int64_t q = 0; q < rowCount;) {
    const double row = firstRow + double(q);
    if (!inside(row)) break;
    int64_t k = 1;
    if (mode != 1 && mode != 3) {
      const int64_t si = int64_t(std::floor(row * double(rows) / V));
      while (q + k < rowCount && inside(row + double(k)) &&
             int64_t(std::floor((row + double(k)) * double(rows) / V)) == si)
        ++k;
    }
    fill(row);
    const double py = yr + dir * row * sy;
    const double callY = dir > 0 ? py : py - double(k - 1) * sy;
    v.device->image(px, callY, columns, 1, 1, int32_t(k), red, grey ? nullptr : green, grey ? nullptr : blue,
                    v.context);
    q += k;
  }
}

void DrawPcolorElement(const FieldView& v, const ListElement& e, const PlotStyle& style) {
  if (v.device->polyline == nullptr || e.n < 3) return;
  const double* d = e.data;
  const int32_t flags = std::isfinite(d[0]) ? int32_t(std::fmod(std::trunc(d[0]), 16.0)) : 0;
  const int64_t m = Count(d[1], e.n), n = Count(d[2], e.n);
  if (m < 1 || n < 1 || m * n > e.n) return;
  const bool xm = (flags & 2) != 0, ym = (flags & 8) != 0;
  const bool xv = !xm && (flags & 1) != 0, yv = !ym && (flags & 4) != 0;
  const int64_t storedX = xm ? m * n : xv ? n : 0, storedY = ym ? m * n : yv ? m : 0;
  if (3 + storedX + storedY + m * n > e.n) return;
  const double* xs = d + 3;
  const double* ys = xs + storedX;
  const double* C = ys + storedY;
  const int64_t nx = xm ? m * n : n, ny = ym ? m * n : m;
  const int32_t kind = StyleKind(style.word);
  // The pixel coordinates, and a column's points for the lines of a grid
  // whose x is a matrix: short of them nothing is drawn, and the section
  // asks for more.
  const int64_t need = nx + ny + (xm && IsLineKind(kind) ? 2 * m : 0);
  if (need > v.scratchLength) {
    *v.wanted = std::max(*v.wanted, need);
    return;
  }
  double* px = v.scratch;
  double* py = px + nx;
  for (int64_t k = 0; k < nx; ++k) px[k] = storedX > 0 ? xs[k] : double(k + 1);
  for (int64_t k = 0; k < ny; ++k) py[k] = storedY > 0 ? ys[k] : double(k + 1);
  DataToPixel(v.r, px, nullptr, nullptr, nx, px, nullptr, nullptr);
  DataToPixel(v.r, nullptr, py, nullptr, ny, nullptr, py, nullptr);
  auto X = [&](int64_t i, int64_t j) { return xm ? px[i * n + j] : px[j]; };
  auto Y = [&](int64_t i, int64_t j) { return ym ? py[i * n + j] : py[i]; };

  for (int64_t i = 0; i + 1 < m; ++i) {
    for (int64_t j = 0; j + 1 < n; ++j) {
      const double mean = (C[i * n + j] + C[i * n + j + 1] + C[(i + 1) * n + j] + C[(i + 1) * n + j + 1]) / 4;
      PlotStyle cell{kStyleFilled, 0, 0, 0, 0};
      if (v.mapEntries >= 1) {
        ColormapLookup(mean, v.map, v.mapEntries, &cell.red, &cell.green, &cell.blue);
      } else {
        // Values are expected in 0..1; others are clamped, NaN is black.
        const double level = std::trunc(mean * 255.49);
        cell.red = cell.green = cell.blue = level >= 255 ? 255 : level > 0 ? uint8_t(level) : 0;
      }
      const double qx[4] = {X(i, j), X(i, j + 1), X(i + 1, j + 1), X(i + 1, j)};
      const double qy[4] = {Y(i, j), Y(i, j + 1), Y(i + 1, j + 1), Y(i + 1, j)};
      bool finite = true;
      for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(qx[k]) && std::isfinite(qy[k]);
      if (finite) v.device->polyline(qx, qy, 4, &cell, v.context);
    }
  }

  if (kind == kNoLineNoMarker) return;
  if (!IsLineKind(kind)) {
    if (xm && ym) {
      v.device->polyline(px, py, int32_t(std::min<int64_t>(m * n, INT32_MAX)), &style, v.context);
    } else {
      for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
          const double ax = X(i, j), ay = Y(i, j);
          v.device->polyline(&ax, &ay, 1, &style, v.context);
        }
      }
    }
    return;
  }
  auto minmax = [](auto get, int64_t count, double* lo, double* hi) {
    *lo = *hi = get(0);
    for (int64_t k = 1; k < count; ++k) *lo = std::min(*lo, get(k)), *hi = std::max(*hi, get(k));
  };
  for (int64_t i = 0; i < m; ++i) {
    if (ym) {
      v.device->polyline(xm ? px + i * n : px, py + i * n, int32_t(n), &style, v.context);
    } else {
      double lx[2], ly[2] = {py[i], py[i]};
      minmax([&](int64_t j) { return X(i, j); }, n, &lx[0], &lx[1]);
      v.device->polyline(lx, ly, 2, &style, v.context);
    }
  }
  for (int64_t j = 0; j < n; ++j) {
    if (xm) {
      double* cx = py + ny;
      double* cy = cx + m;
      for (int64_t i = 0; i < m; ++i) cx[i] = X(i, j), cy[i] = Y(i, j);
      v.device->polyline(cx, cy, int32_t(m), &style, v.context);
    } else {
      double ly[2], lx[2] = {px[j], px[j]};
      minmax([&](int64_t i) { return Y(i, j); }, m, &ly[0], &ly[1]);
      v.device->polyline(lx, ly, 2, &style, v.context);
    }
  }
}
