// Moving the pointer with a button held after a hit: the pressed element's
// new value (slider, buttons, popup rows), the point on a 3-D sensor's plane
// or sphere, the root-locus gain ratio, and the pixel helpers of gestures.
#include <algorithm>
#include <cmath>

#include "control/control.h"
#include "numeric/numeric.h"
#include "runtime/controlfields.h"
#include "runtime/runtime.h"

namespace {

bool AllFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The inverse of the view's 3 x 3 rotation part; false when it has none.
bool InvertView(const double* view, double* inv) {
  const double a = view[0], b = view[1], c = view[2];
  const double d = view[4], e = view[5], f = view[6];
  const double g = view[8], h = view[9], i = view[10];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
  const double m[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                       c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
  for (int k = 0; k < 9; ++k) inv[k] = m[k] / det;
  return true;
}

// View coordinates to data coordinates; `direction` leaves out the translation.
void ViewToData(const SubplotRecord* sp, const double* inv, const double* q, bool direction, double* out) {
  double v[3] = {q[0], q[1], q[2]};
  if (!direction) {
    v[0] -= sp->view[3];
    v[1] -= sp->view[7];
    v[2] -= sp->view[11];
  }
  for (int r = 0; r < 3; ++r) {
    const double p = inv[3 * r] * v[0] + inv[3 * r + 1] * v[1] + inv[3 * r + 2] * v[2];
    out[r] = sp->axisScale[r] != 0 ? p / sp->axisScale[r] : p;
  }
}

// The data points that project onto pixel (px, py): origin + w direction,
// running from the viewer into the scene.
bool ViewRay(const SubplotRecord* sp, double px, double py, double* origin, double* direction) {
  double inv[9];
  if (!InvertView(sp->view, inv) || sp->xScale == 0 || sp->yScale == 0) return false;
  const double A = (sp->xOffset - px) / sp->xScale, B = (sp->yOffset - py) / sp->yScale;
  // Visible points lie at negative depth, the viewer toward depth 0.
  if (sp->orthographic != 0) {
    const double w = sp->view[11];
    const double o[3] = {A * w, B * w, 0}, d[3] = {0, 0, -1};
    ViewToData(sp, inv, o, false, origin);
    ViewToData(sp, inv, d, true, direction);
  } else {
    const double o[3] = {0, 0, 0}, d[3] = {-A, -B, -1};
    ViewToData(sp, inv, o, false, origin);
    ViewToData(sp, inv, d, true, direction);
  }
  return AllFinite(origin, 3) && AllFinite(direction, 3);
}

struct Drag {
  RuntimeBlock* block;
  int32_t instance;
  SubplotRecord* sp;
  EventRecord* ev;
  double X, Y;  // the pointer in pixels, clamped
  bool shift;
  const double* tabs;
  int32_t tabCount;
  bool vertical;
};

void DragRootLocus(Drag* d, const ListElement& e) {
  if (e.n < 2) return;
  const int64_t p = Count(e.data[0], e.n), q = Count(e.data[1], e.n);
  if (p < 0 || q < 0 || 2 + p + 1 + q + 1 > e.n) return;
  const double* num = e.data + 2;
  const double* den = num + p + 1;
  double r1 = 0, i1 = 0, r0 = 0, i0 = 0;
  EvaluateTransferFunction(den, int(q), num, int(p), d->ev->x1, d->ev->y1, &r1, &i1);
  EvaluateTransferFunction(den, int(q), num, int(p), d->ev->x0, d->ev->y0, &r0, &i0);
  const double ratio = r1 / r0;
  // A picked point where the locus gain is 0 or undefined has no ratio.
  if (!std::isfinite(ratio)) return;
  d->ev->parameters[0] = ratio;
  d->ev->flags |= kEventQ;
}

void DragSensor(Drag* d, const ListElement& e) {
  if (e.n < 2) return;
  const double role = e.data[1];
  const int32_t bits = std::isfinite(role) && role >= 0 && role <= 3 ? int32_t(role) : 0;
  if ((bits & (d->shift ? 2 : 1)) == 0) return;
  if (e.data[0] == 'p' && e.n >= 8) DragPlaneSensor(d->sp, e.data + 2, e.data + 5, d->X, d->Y, d->ev);
  if (e.data[0] == 's' && e.n >= 5) DragSphereSensor(d->sp, e.data + 2, d->X, d->Y, d->ev);
}

}  // namespace

bool ClampToSubplotRect(const SubplotRecord* sp, double* x, double* y) {
  double left, right, top, bottom;
  GetSubplotPixelRect(sp, &left, &right, &top, &bottom);
  const double cx = std::clamp(*x, std::min(left, right), std::max(left, right));
  const double cy = std::clamp(*y, std::min(top, bottom), std::max(top, bottom));
  const bool moved = cx != *x || cy != *y;
  *x = cx;
  *y = cy;
  return moved;
}

void NormalizeToSubplotHalfSize(const SubplotRecord* sp, double* dx, double* dy) {
  double left, right, top, bottom;
  GetSubplotPixelRect(sp, &left, &right, &top, &bottom);
  const double h = 0.5 * std::max(std::fabs(right - left), std::fabs(bottom - top));
  // A rectangle of no size has no scale to measure by.
  if (!(h > 0) || !std::isfinite(h)) return;
  *dx /= h;
  *dy /= h;
}

bool SolvePlaneSensorSystem(const double* p0, const double* u, const double* v, const double* origin,
                            const double* direction, double* s, double* t) {
  // P0 + s u + t v = origin + w direction, for s, t and w.
  double a[9] = {u[0], v[0], -direction[0], u[1], v[1], -direction[1], u[2], v[2], -direction[2]};
  // Rounding can leave a plane along the ray with a tiny pivot instead of a
  // zero one: measure the system's volume against its columns' lengths.
  const double det =
      a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
  const double scale =
      std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) *
      std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  if (!(std::fabs(det) > 1e-12 * scale)) return false;
  double b[3] = {origin[0] - p0[0], origin[1] - p0[1], origin[2] - p0[2]};
  int32_t perm[3];
  SolveRealLinearSystem(a, b, 3, 1, perm, false, nullptr);  // 3 x 3: nothing to break
  // The solver does not report a singular system (a plane along the ray);
  // its infinities and NaNs do.
  if (!AllFinite(b, 3)) return false;
  *s = b[0];
  *t = b[1];
  return true;
}

bool IntersectRaySphere(const double* origin, const double* direction, const double* centre, double radius,
                        double* point) {
  const double o[3] = {origin[0] - centre[0], origin[1] - centre[1], origin[2] - centre[2]};
  const double* d = direction;
  const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (!(a > 0)) return false;
  const double b = 2 * (d[0] * o[0] + d[1] * o[1] + d[2] * o[2]);
  const double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - radius * radius;
  const double disc = b * b - 4 * a * c;
  double w;
  if (disc >= 0) {
    w = (-b - std::sqrt(disc)) / (2 * a);
    if (w < 0) w = (std::sqrt(disc) - b) / (2 * a);
  } else {
    w = -b / (2 * a);
  }
  for (int k = 0; k < 3; ++k) point[k] = o[k] + w * d[k];
  return AllFinite(point, 3);
}

void DragPlaneSensor(const SubplotRecord* sp, const double* u, const double* v, double px, double py, EventRecord* ev) {
  double origin[3], direction[3], s = 0, t = 0;
  const double p0[3] = {ev->x0, ev->y0, ev->z0};
  if (!ViewRay(sp, px, py, origin, direction)) return;
  if (!SolvePlaneSensorSystem(p0, u, v, origin, direction, &s, &t)) return;
  ev->parameters[0] = s;
  ev->parameters[1] = t;
  ev->x1 = p0[0] + s * u[0] + t * v[0];
  ev->y1 = p0[1] + s * u[1] + t * v[1];
  ev->z1 = p0[2] + s * u[2] + t * v[2];
  ev->flags |= kEventX1 | kEventY1 | kEventZ1 | kEventQ | kEventQPair;
}

void DragSphereSensor(const SubplotRecord* sp, const double* centre, double px, double py, EventRecord* ev) {
  const double r[3] = {ev->x0 - centre[0], ev->y0 - centre[1], ev->z0 - centre[2]};
  const double R = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double origin[3], direction[3], p[3];
  if (!ViewRay(sp, px, py, origin, direction)) return;
  if (sp->orthographic != 0) {
    // The orthographic ray has no viewer point: start it well before the sphere.
    const double o[3] = {origin[0] - centre[0], origin[1] - centre[1], origin[2] - centre[2]};
    const double len =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    const double back = (std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) + R + 1) / len;
    for (int k = 0; k < 3; ++k) origin[k] -= back * direction[k];
  }
  if (!IntersectRaySphere(origin, direction, centre, R, p)) return;
  const double az = std::atan2(p[1], p[0]);
  const double el = std::atan2(p[2], std::sqrt(p[0] * p[0] + p[1] * p[1]));
  ev->parameters[0] = az;
  ev->parameters[1] = el;
  ev->x1 = R * std::cos(el) * std::cos(az) + centre[0];
  ev->y1 = R * std::cos(el) * std::sin(az) + centre[1];
  ev->z1 = R * std::sin(el) + centre[2];
  ev->flags |= kEventX1 | kEventY1 | kEventZ1 | kEventQ | kEventQPair;
}

void DragElementToMouse(RuntimeBlock* block, int32_t instance, int32_t subplot, SubplotRecord* sp, double x, double y,
                        uint8_t shift, EventRecord* ev, uint8_t* crossed, const DrawingDevice* device, void* context) {
  ev->flags = shift != 0 ? ev->flags | kEventShift : ev->flags & ~uint32_t{kEventShift};
  if (crossed != nullptr) *crossed = 0;
  double* store = RuntimeBlockStore(block);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(store, instance, &list, &length)) return;
  if (sp->hasScale != 0) {
    const bool moved = ClampToSubplotRect(sp, &x, &y);
    if (crossed != nullptr) *crossed = moved ? 1 : 0;
    ev->dragPixel[0] = x;
    ev->dragPixel[1] = y;
    PixelToData(sp, x, y, &ev->x1, &ev->y1);
    ev->flags |= kEventX1 | kEventY1;
  }
  int32_t marker = 0;
  if (!FindSectionInList(list, length, subplot, &marker)) return;
  Drag d{block, instance, sp, ev, x, y, shift != 0, nullptr, 0, false};
  ElementCursor cursor{list, length, marker};
  ListElement e;
  if (marker < length && list[marker] == CodeDouble(ElementCode::kSectionMarker)) (void)NextElement(&cursor, &e);
  bool laidOut = false;
  while (NextElement(&cursor, &e) && e.code != ElementCode::kSectionMarker) {
    if (e.code == ElementCode::kTabStops) {
      ReadTabStops(e, &d.tabs, &d.tabCount);
      continue;
    }
    if (e.code == ElementCode::kVertControls) {
      d.vertical = e.n >= 1 && e.data[0] != 0;
      continue;
    }
    if (ev->element < 0 || WholeId(e.id) != ev->element) continue;
    if (d.vertical && e.code >= ElementCode::kPushButton && e.code <= ElementCode::kPopupMenu) continue;
    const bool sameItem = e.item == ev->item;
    // Text fields are not dragged; a popup is dragged whatever its item.
    if (e.code != ElementCode::kTextField && (sameItem || e.code == ElementCode::kPopupMenu) && ControlNeedsLayout(e)) {
      int32_t at = marker;
      if (laidOut || list[marker] != CodeDouble(ElementCode::kSectionMarker) ||
          !DrawSubplotSection(block, instance, &at, true, device, context))
        return;
      laidOut = true;
      // The layout may have moved the list: read the element again from there.
      const int32_t position = e.position;
      if (!FindBlock(store, instance, &list, &length)) return;
      cursor = ElementCursor{list, length, position};
      if (!NextElement(&cursor, &e)) return;
      if (d.tabs != nullptr) {
        // The tab stops sit before this element in the same list.
        d.tabs = nullptr;
        d.tabCount = 0;
        ElementCursor again{list, length, marker};
        ListElement t;
        (void)NextElement(&again, &t);
        while (NextElement(&again, &t) && t.position < position)
          if (t.code == ElementCode::kTabStops) ReadTabStops(t, &d.tabs, &d.tabCount);
      }
    }
    switch (e.code) {
      case ElementCode::kSensor3:
        DragSensor(&d, e);
        break;
      case ElementCode::kRootLocusTf:
        DragRootLocus(&d, e);
        break;
      case ElementCode::kSlider:
      case ElementCode::kLogSlider: {
        if (!sameItem || e.n < 8) break;
        const double along = d.vertical ? y : x, across = d.vertical ? x : y;
        (void)HitOrDragSlider(along, across, e.data + 3, e.id, e.item, 0, nullptr, sp->pressedSliderMinimum,
                              sp->pressedSliderMaximum, e.code == ElementCode::kLogSlider, false, ev, sp);
        break;
      }
      case ElementCode::kPushButton:
      case ElementCode::kCheckBox:
      case ElementCode::kRadioButton: {
        if (!sameItem || e.n < 4 || d.vertical) break;
        const int32_t c = HitOrDragButtonRow(x, y, sp, e.code, e.id, e.item, e.data, d.tabs, d.tabCount, false, ev);
        if (e.code != ElementCode::kPushButton) break;
        list[e.position + kElementHeaderDoubles] = c;
        ev->flags |= kEventControlMoved;
        return;
      }
      case ElementCode::kPopupMenu:
        if (e.n < 9 || d.vertical) break;
        (void)HitOrDragPopupMenu(x, y, sp, e.id, list + e.position + kElementHeaderDoubles, d.tabs, d.tabCount, false,
                                 ev);
        break;
      default:
        break;
    }
  }
}
