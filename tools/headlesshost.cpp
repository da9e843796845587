// The headless host: the runtime driven without a window, drawing into an
// image surface through the screen device.
#include "tools/headlesshost.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "corelib/corelib.h"
#include "graphics/device.h"
#include "platform/drawing.h"
#include "tools/appimagewriter.h"

StatusCode InstallHostNatives(RuntimeBlock* block, ConsoleHost* console, HostNativeRun* run) {
  // Commands need the core library's operators, as in rvo.
  if (StatusCode st = InstallCoreLibrary(RuntimeEngine(block), GetCoreLibraryTable()); st != kOk) return st;
  BuildHostNativeTable(ConsoleNativeSetup(console, true), run);
  // Prepended: the host's run in front of the static table CreateRuntime put in.
  return InstallRuntimeNativeLibrary(block, run->data());
}

HeadlessHost::HeadlessHost(int64_t bytes, int64_t maximumBytes)
    : memory_(static_cast<size_t>(bytes / 8)), maximum_(maximumBytes) {
  for (ClockState& c : clocks_) c.host = this;
  status_ = CreateRuntime(&block_, memory_.data(), bytes, 0, 1);
  if (status_ != kOk) return;
  SetMemoryGrowthCallback(block_, &Grow, this);
  status_ = InstallHostNatives(block_, &console_, &natives_);
  SetRuntimeCharset(block_, 'u');
  PrepareScreenDevice(nullptr, nullptr);
  SetDrawingDevice(block_, &ScreenDrawingDevice);
}

HeadlessHost::~HeadlessHost() {
  delete drawing_;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

bool HeadlessHost::Grow(RuntimeBlock** block, int64_t* size, void* self) {
  auto* host = static_cast<HeadlessHost*>(self);
  const int64_t have = 8 * static_cast<int64_t>(host->memory_.size());
  if (have >= host->maximum_) return false;
  const int64_t want = std::min(host->maximum_, std::max(*size, have) * 3 / 2);
  std::vector<uint64_t> bigger(static_cast<size_t>((want + 7) / 8));
  std::memcpy(bigger.data(), host->memory_.data(), static_cast<size_t>(have));
  host->memory_.swap(bigger);
  *block = reinterpret_cast<RuntimeBlock*>(host->memory_.data());
  *size = want;
  ++host->grows_;
  return true;
}

double HeadlessHost::Clock(void* state, int, int reset) {
  auto* c = static_cast<ClockState*>(state);
  if (reset) c->start = c->host->now_;
  return c->host->now_ - c->start;
}

bool HeadlessHost::BreakTest(void* self) {
  auto* host = static_cast<HeadlessHost*>(self);
  ++host->breakTests_;
  return host->breakAfter_ >= 0 && host->breakTests_ >= host->breakAfter_;
}

StatusCode HeadlessHost::Install() {
  SetTimeSource(block_, &Clock, clocks_, sizeof(ClockState));
  SetBreakCheckCallback(block_, &BreakTest, this);
  SetDeviceContext(block_, drawing_);
  return kOk;
}

StatusCode HeadlessHost::Restore(const std::vector<std::vector<uint8_t>>& chunks) {
  if (status_ != kOk) return status_;
  ImageChunks image{chunks, 0};
  const StatusCode st = RestoreApplicationImage(&block_, &ReadImageChunk, &SeekImageChunk, &image, nullptr, nullptr);
  (void)Install();
  return st;
}

void HeadlessHost::SetViewSize(int32_t instance, int width, int height) {
  delete drawing_;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  drawing_ = new DrawingContext(surface_);
  (void)Install();
  (void)SetInstanceViewArea(&block_, instance, 0, width, 0, height);
}

void HeadlessHost::Draw(int32_t instance) {
  if (drawing_ == nullptr) return;
  PrepareScreenDevice(nullptr, drawing_);
  SetDeviceContext(block_, drawing_);
  DrawInstance(block_, instance);
  cairo_surface_flush(surface_);
}

bool HeadlessHost::WritePng(const std::string& file) const {
  return surface_ != nullptr && cairo_surface_write_to_png(surface_, file.c_str()) == CAIRO_STATUS_SUCCESS;
}
