// A figure view's window that records what the view asks of it: shows,
// later repaints, capture, cursor and menus; the status text is kept.
#pragma once

#include <string>
#include <vector>

#include "shell/figureview.h"

class FakeViewWindow final : public ViewWindow {
 public:
  int width = 200, height = 120;
  std::vector<std::string> log;
  std::string status = "unset";
  bool pointerInside = true;
  double px = 5, py = 6;
  bool shiftHeld = false;
  MenuModel shownMenu;

  void ClientSize(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  cairo_surface_t* CreateBackingSurface(int w, int h) override {
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  }
  void QueueDraw() override { log.push_back("show"); }
  void RepaintLater() override { log.push_back("later"); }
  void SetCapture(bool on) override { log.push_back(on ? "capture" : "release"); }
  void SetStatusText(std::string_view text) override { status = text; }
  void PaintStatusNow() override { log.push_back("status now"); }
  void SetCursor(int resource) override { log.push_back("cursor " + std::to_string(resource)); }
  bool PointerInView(double* x, double* y, bool* shift) override {
    *x = px, *y = py, *shift = shiftHeld;
    return pointerInside;
  }
  void ShowContextMenu(const MenuModel& menu, double, double) override {
    log.push_back("menu");
    shownMenu = menu;
  }
  // The last picture offered, and whether the clipboard takes it.
  std::string svg, png;
  bool clipboardTaken = true;
  bool PutPictureOnClipboard(std::string s, std::string p) override {
    log.push_back("picture");
    svg = std::move(s);
    png = std::move(p);
    return clipboardTaken;
  }
  // A page of pageWidth x pageHeight dots, drawn on an image surface of that
  // many pixels; the print is logged after the page.
  double pageWidth = 850, pageHeight = 1100;
  void Print(bool preview, const std::function<void(cairo_t*, double, double)>& drawPage) override {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pageWidth), static_cast<int>(pageHeight));
    cairo_t* cr = cairo_create(surface);
    drawPage(cr, pageWidth, pageHeight);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    log.push_back(preview ? "preview" : "print");
  }
};
