// The headless host: the runtime driven without a window, drawing into an
// image surface through the screen device.
#include "tools/headlesshost.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corelib/corelib.h"
#include "graphics/device.h"
#include "graphics/drawing.h"
#include "tools/appimagewriter.h"

namespace {

// Every host alive, for the clock: the engine hands it a state alone, and a
// thread's state lies in the block, as uninitialised as the engine left it
// until its first reset; the host is the one that holds the state.
std::vector<HeadlessHost*>& LiveHosts() {
  // A function-local static, so the list exists before the first host registers in its
  // constructor; each host erases itself in its destructor, and Clock searches this list because
  // the engine hands it only a state pointer.
  static std::vector<HeadlessHost*> hosts;
  return hosts;
}

}  // namespace

StatusCode InstallHostNatives(RuntimeBlock* block, ConsoleHost* console, HostNativeRun* run) {
  // Commands need the core library's operators, as in rvo.
  if (StatusCode st = InstallCoreLibrary(RuntimeEngine(block), GetCoreLibraryTable()); st != kOk) return st;
  // The table is built into the caller's run, and the install call receives that run's data; when
  // the core library fails, nothing of the host's is built or installed.
  BuildHostNativeTable(ConsoleNativeSetup(console, true), run);
  // Prepended: the host's run in front of the static table CreateRuntime put in.
  return InstallRuntimeNativeLibrary(block, run->data());
}

HeadlessHost::HeadlessHost(int64_t bytes, int64_t maximumBytes, bool inPlace) : maximum_(maximumBytes) {
  // Registered before anything can fail, so a host whose creation stops early is still listed, and
  // the destructor's erase always finds it.
  LiveHosts().push_back(this);
  void* memory = nullptr;
  if (inPlace) {
    // Reserves address room up to the larger of the two sizes and commits only `bytes`; on failure
    // block_ stays null and Restore answers kNotEnoughMemForKV.
    if (!reserved_.Reserve(static_cast<size_t>(bytes), static_cast<size_t>(std::max(bytes, maximumBytes)))) {
      status_ = kNotEnoughMemForKV;
      return;
    }
    memory = reserved_.data();
  } else {
    // A vector of 64-bit words keeps the moving block 8-byte aligned: the default 1 MiB gives
    // 131072 words.
    memory_.resize(static_cast<size_t>(bytes / 8));
    memory = memory_.data();
  }
  // On a failed creation every later step is skipped and status_ keeps the creation's code.
  status_ = CreateRuntime(&block_, memory, bytes, 0, 1);
  if (status_ != kOk) return;
  SetMemoryGrowthCallback(block_, &Grow, this);
  if (inPlace) SetMemoryGrowthInPlace(block_, true);
  // An RVO_GROWTH_CHECK value the engine does not accept fails the host with kInitError before any
  // natives are installed.
  if (!SetGrowthCheck(RuntimeEngine(block_), std::getenv("RVO_GROWTH_CHECK"))) {
    std::fprintf(stderr, "RVO_GROWTH_CHECK must be %s\n", kGrowthCheckSettings);
    status_ = kInitError;
    return;
  }
  // status_ becomes the install's status; the charset and screen device below are set whatever it
  // is.
  status_ = InstallHostNatives(block_, &console_, &natives_);
  SetRuntimeCharset(block_, 'u');
  // No drawing context yet: SetViewSize makes one, and Draw and the mouse entries install it.
  PrepareScreenDevice(nullptr, nullptr);
  SetDrawingDevice(block_, &ScreenDrawingDevice);
}

HeadlessHost::~HeadlessHost() {
  std::erase(LiveHosts(), this);
  // The context was made over the surface, so it is deleted before the surface is destroyed.
  delete drawing_;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

bool HeadlessHost::Grow(RuntimeBlock** block, int64_t* size, void* self) {
  auto* host = static_cast<HeadlessHost*>(self);
  // The mode is read back from the reservation, which holds memory only when the constructor took
  // the in-place branch.
  const bool inPlace = host->reserved_.data() != nullptr;
  const int64_t have =
      inPlace ? static_cast<int64_t>(host->reserved_.bytes()) : 8 * static_cast<int64_t>(host->memory_.size());
  // At or past the limit the growth is refused and the runtime keeps the step's shortage as its
  // error.
  if (have >= host->maximum_) return false;
  // What the runtime asks for, up to the limit; never less than the block.
  // A block that moves grows by half again at least, as it always did: a
  // step repeated after the move may need room beyond what the first try
  // lacked, and a copy per small growth would cost more than the room.
  int64_t asked = *size;
  // Example: a moving 8 MiB block asked for 9 MiB grows to 12 MiB; a block in place takes only
  // what is asked.
  if (!inPlace) asked = std::max(asked, have * 3 / 2);
  // Clamped to the maximum, rounded down to a multiple of 8 and never below the present size: an
  // ask of 0x7E8005 bytes becomes 0x7E8000.
  const int64_t want = std::max(std::min(host->maximum_, asked) & ~int64_t{7}, have);
  if (inPlace) {
    // In place the block's address does not change, so *block is left as it is.
    if (!host->reserved_.GrowTo(static_cast<size_t>(want))) return false;
    *size = want;
    ++host->grows_;
    return true;
  }
  // The runtime block lies at the start of the memory it was created in, so after the copy and
  // swap it is found at the new vector's start; the old words are freed when `bigger` goes out of
  // scope.
  std::vector<uint64_t> bigger(static_cast<size_t>((want + 7) / 8));
  std::memcpy(bigger.data(), host->memory_.data(), static_cast<size_t>(have));
  host->memory_.swap(bigger);
  *block = reinterpret_cast<RuntimeBlock*>(host->memory_.data());
  *size = want;
  ++host->grows_;
  return true;
}

// The engine's clock states lie either in clocks_, given to SetTimeSource, or inside the block for
// its threads, so both ranges are searched.
bool HeadlessHost::Holds(const void* address) const {
  const auto* p = static_cast<const uint8_t*>(address);
  const auto within = [p](const void* start, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(start);
    // A half-open range; a null start, as with no reservation or an empty vector, holds nothing.
    return b != nullptr && p >= b && p < b + bytes;
  };
  if (within(clocks_, sizeof clocks_)) return true;
  if (reserved_.data() != nullptr) return within(reserved_.data(), reserved_.bytes());
  return within(memory_.data(), 8 * memory_.size());
}

// The state is a double holding the fake time of its last reset; processTime is ignored, so both
// clocks read the same fake time.
double HeadlessHost::Clock(void* state, int, int reset) {
  const std::vector<HeadlessHost*>& hosts = LiveHosts();
  const auto owner = std::find_if(hosts.begin(), hosts.end(), [state](HeadlessHost* h) { return h->Holds(state); });
  // Only the host's own engine calls its clock, with a state the host holds.
  if (owner == hosts.end()) return 0;
  auto* start = static_cast<double*>(state);
  // A reset stores the time now, so that call answers 0; after Advance(0.02) the same state
  // answers 0.02.
  if (reset) *start = (*owner)->now_;
  return (*owner)->now_ - *start;
}

bool HeadlessHost::BreakTest(void* self) {
  auto* host = static_cast<HeadlessHost*>(self);
  // Each call counts: with BreakAfter(3), calls one and two answer false, and the third and every
  // later one true.
  ++host->breakTests_;
  return host->breakAfter_ >= 0 && host->breakTests_ >= host->breakAfter_;
}

namespace {

// The runtime's standard-input hook hands out whole lines: one line a call,
// its LF included, from what has been read of the process's input.
int32_t ReadProcessInput(char* buffer, int32_t capacity, void* data) {
  // The host's pendingInput_, as UseProcessConsole passes it, so input read past one line survives
  // to the next call.
  auto* pending = static_cast<std::string*>(data);
  // A prompt written before the read is seen before the program waits.
  std::fflush(stdout);
  // A line already buffered is handed out without reading again.
  size_t end = pending->find('\n');
  while (end == std::string::npos) {
    char chunk[65536];
    // Reads 64 KiB at a time, retrying on EINTR; at end of input an unterminated rest is handed
    // out whole, and 0 comes back once nothing is left.
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    const size_t from = pending->size();
    pending->append(chunk, static_cast<size_t>(n));
    // Only the appended part is searched, as the earlier part held no LF.
    end = pending->find('\n', from);
  }
  const size_t line = end == std::string::npos ? pending->size() : end + 1;
  // A line longer than capacity is split over calls: a 250-byte line with capacity 100 comes back
  // as 100, 100 and 50 bytes.
  const auto n = static_cast<int32_t>(std::min(line, static_cast<size_t>(capacity)));
  std::memcpy(buffer, pending->data(), static_cast<size_t>(n));
  pending->erase(0, static_cast<size_t>(n));
  return n;
}

int NoDialog(const char*, int32_t, const char*, int32_t, char*, int32_t, int32_t*, int32_t, void*) {
  return kNoDialogShown;
}

}  // namespace

void HeadlessHost::UseProcessConsole() {
  SetStandardInputReader(block_, &ReadProcessInput, &pendingInput_);
  SetInputDialogCallback(block_, &NoDialog, nullptr);
}

void HeadlessHost::QueueDialogAnswer(const DialogAnswer& answer) {
  // The callback is installed only with the first answer; UseProcessConsole installs NoDialog
  // through the same setter, so which callback is in place depends on which of the two was called
  // last.
  if (dialogAnswers_.empty()) SetInputDialogCallback(block_, &Dialog, this);
  dialogAnswers_.push_back(answer);
}

int HeadlessHost::Dialog(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength, char* edit,
                         int32_t editSize, int32_t* editLength, int32_t flag, void* self) {
  auto* host = static_cast<HeadlessHost*>(self);
  DialogShown shown;
  // Negative lengths are taken as 0.
  if (title != nullptr) shown.title.assign(title, static_cast<size_t>(std::max(titleLength, 0)));
  if (prompt != nullptr) shown.prompt.assign(prompt, static_cast<size_t>(std::max(promptLength, 0)));
  shown.edit = edit != nullptr;
  if (edit != nullptr && editLength != nullptr) shown.text.assign(edit, static_cast<size_t>(std::max(*editLength, 0)));
  shown.flag = flag;
  // The idle state comes from the instance set by WatchIdleOf (0 by default); without a record for
  // it the state stays 0.
  if (const InstanceRecord* r = FindInstanceRecord(host->block_, host->dialogInstance_); r != nullptr)
    shown.idleState = r->idleState;
  host->dialogsShown_.push_back(shown);
  // The dialog is recorded before it is answered, so one shown after the answers run out is kept
  // too, and it is cancelled by answering 0.
  if (host->nextDialogAnswer_ >= host->dialogAnswers_.size()) return 0;
  const DialogAnswer& a = host->dialogAnswers_[host->nextDialogAnswer_++];
  if (!a.confirm) return 0;
  if (edit != nullptr && editSize > 0 && editLength != nullptr) {
    // One byte is kept for the terminating NUL: an editSize of 8 with "abcdefghij" gives "abcdefg"
    // and a length of 7.
    const auto n = static_cast<int32_t>(std::min<size_t>(a.text.size(), static_cast<size_t>(editSize - 1)));
    std::memcpy(edit, a.text.data(), static_cast<size_t>(n));
    edit[n] = 0;
    *editLength = n;
  }
  return 1;
}

StatusCode HeadlessHost::Install() {
  // Restore and SetViewSize run this because restoring takes block_'s address and can change it,
  // and a new view replaces drawing_.
  SetTimeSource(block_, &Clock, clocks_, sizeof(double));
  SetBreakCheckCallback(block_, &BreakTest, this);
  SetDeviceContext(block_, drawing_);
  return kOk;
}

// The named extension from the host's folder, with the shell's install
// argument; kInitError when nothing of that name loads.
StatusCode HeadlessHost::LoadNamedExtension(RuntimeBlock* block, const char* name, int32_t length, void* host) {
  const std::string& folder = static_cast<HeadlessHost*>(host)->extensionFolder_;
  int loaded = 0;
  (void)LoadExtensionLibraries(
      RuntimeEngine(block), reinterpret_cast<void*>(intptr_t{97}), folder.c_str(), false, name, length,
      [](const char*, void* count) { ++*static_cast<int*>(count); }, &loaded);
  // kOk only when the loader announced at least one library of that name through the counting
  // callback.
  return loaded > 0 ? kOk : kInitError;
}

StatusCode HeadlessHost::Restore(const std::vector<std::vector<uint8_t>>& chunks) {
  if (status_ != kOk) return status_;
  ImageChunks image{chunks, 0};
  const StatusCode st =
      RestoreApplicationImage(&block_, &ReadImageChunk, &SeekImageChunk, &image,
                              extensionFolder_.empty() ? nullptr : &HeadlessHost::LoadNamedExtension, this);
  (void)Install();
  return st;
}

StatusCode HeadlessHost::SetViewSize(int32_t instance, int width, int height) {
  delete drawing_;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
  // RGB24 has no alpha, so the surface is painted white with a short-lived Cairo context before
  // drawing starts.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  drawing_ = new DrawingContext(surface_);
  (void)Install();
  // By the block's address, since the resize handler can grow the block and move it.
  return SetInstanceViewArea(&block_, instance, 0, width, 0, height);
}

StatusCode HeadlessHost::Draw(int32_t instance) {
  // Before any SetViewSize there is nothing to draw into; WritePng then reports that the view has
  // no size.
  if (drawing_ == nullptr) return kOk;
  PrepareScreenDevice(nullptr, drawing_);
  SetDeviceContext(block_, drawing_);
  // A block that grows in place grew for a full depth list as it was drawn;
  // one that moves grows here and the instance is drawn again.
  StatusCode st = DrawInstance(block_, instance);
  // Each overflow grows the block and draws again, with the context installed anew since the block
  // may have moved; once growth is refused at the maximum, kPlotOverflow is returned.
  while (st == kPlotOverflow && ExpandRuntimeMemory(&block_, kPlotOverflow)) {
    SetDeviceContext(block_, drawing_);
    st = DrawInstance(block_, instance);
  }
  // Flushed so the pixels are complete before WritePng reads the surface.
  cairo_surface_flush(surface_);
  return st;
}

void HeadlessHost::PrepareMouse() {
  // The device is installed even without a view, so events before SetViewSize reach the screen
  // device without a context.
  SetDrawingDevice(block_, &ScreenDrawingDevice);
  if (drawing_ == nullptr) return;
  PrepareScreenDevice(nullptr, drawing_);
  SetDeviceContext(block_, drawing_);
}

namespace {

// Runs a mouse entry that answers a status text, and keeps the text.
template <typename Call>
StatusCode KeepStatusText(std::string* kept, Call call) {
  char text[256];
  int32_t length = 0;
  // The length starts at 0, so a call that sets none leaves the kept text empty.
  const StatusCode st = call(text, static_cast<int32_t>(sizeof text), &length);
  kept->assign(text, static_cast<size_t>(length));
  return st;
}

}  // namespace

StatusCode HeadlessHost::MouseDown(int32_t instance, double x, double y, bool shift) {
  PrepareMouse();
  // Down, up, the context click and the cursor query leave statusText_ as it was; only drag, over
  // and scroll replace it.
  return HandleMouseDown(&block_, instance, x, y, shift ? 1 : 0);
}

StatusCode HeadlessHost::MouseDrag(int32_t instance, double x, double y, bool shift) {
  PrepareMouse();
  return KeepStatusText(&statusText_, [&](char* text, int32_t size, int32_t* length) {
    return HandleMouseDrag(&block_, instance, x, y, shift ? 1 : 0, text, size, length);
  });
}

StatusCode HeadlessHost::MouseUp(int32_t instance, bool shift) {
  PrepareMouse();
  return HandleMouseUp(&block_, instance, shift ? 1 : 0);
}

StatusCode HeadlessHost::MouseOver(int32_t instance, double x, double y, bool shift) {
  PrepareMouse();
  return KeepStatusText(&statusText_, [&](char* text, int32_t size, int32_t* length) {
    return HandleMouseOver(&block_, instance, x, y, shift ? 1 : 0, text, size, length);
  });
}

StatusCode HeadlessHost::MouseScroll(int32_t instance, double x, double y, double notches, bool shift) {
  PrepareMouse();
  return KeepStatusText(&statusText_, [&](char* text, int32_t size, int32_t* length) {
    return HandleMouseScroll(&block_, instance, x, y, 0, notches, shift ? 1 : 0, text, size, length);
  });
}

void HeadlessHost::ContextClick(int32_t instance, double x, double y) {
  PrepareMouse();
  HandleContextClick(&block_, instance, x, y);
}

int32_t HeadlessHost::CursorAt(int32_t instance, double x, double y, bool shift) {
  PrepareMouse();
  return GetCursorKindAt(&block_, instance, x, y, shift ? 1 : 0);
}

bool HeadlessHost::WritePng(const std::string& file, std::string* why) const {
  std::string reason;
  if (surface_ == nullptr) {
    reason = "nothing was drawn: the view has no size";
  } else if (cairo_status_t st = cairo_surface_status(surface_); st != CAIRO_STATUS_SUCCESS) {
    reason = std::string("the picture could not be drawn: ") + cairo_status_to_string(st);
  } else if (FILE* out = std::fopen(file.c_str(), "wb"); out == nullptr) {
    reason = "cannot write " + file + ": " + std::strerror(errno);
  } else {
    // A captureless lambda converts to Cairo's plain write function; the stream pointer comes back
    // as its closure argument.
    auto put = [](void* f, const unsigned char* data, unsigned int length) {
      return std::fwrite(data, 1, length, static_cast<FILE*>(f)) == length ? CAIRO_STATUS_SUCCESS
                                                                           : CAIRO_STATUS_WRITE_ERROR;
    };
    const bool written = cairo_surface_write_to_png_stream(surface_, put, out) == CAIRO_STATUS_SUCCESS;
    // errno is saved before fclose can overwrite it.
    const int error = errno;
    // A failure at close counts as well, since buffered bytes are written out there.
    if (std::fclose(out) != 0 || !written) reason = "cannot write " + file + ": " + std::strerror(error);
  }
  if (why != nullptr) *why = reason;
  return reason.empty();
}

int32_t HeadlessHost::ClipboardKey() const {
  if (clipboard_.empty()) return 0;
  // The 32-bit FNV-1a offset basis and prime, folded over the text's bytes.
  uint32_t h = 2166136261u;  // FNV-1a
  for (char ch : clipboard_) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
  // 0 stands for no text.
  return h == 0 ? 1 : static_cast<int32_t>(h);
}

std::vector<HeadlessHost::MenuEntry> HeadlessHost::BuildMenus(int32_t instance) {
  std::vector<MenuEntry> menus;
  // Cleared first: numbers handed out by an earlier build stop meaning anything, so RunMenuCommand
  // accepts only this build's.
  commands_.clear();
  figureCommands_.clear();
  const int32_t key = ClipboardKey();
  const auto state = [&](int32_t position) {
    return GetMenuItemState(block_, instance, position, key, clipboard_.data(),
                            static_cast<int32_t>(clipboard_.size()));
  };
  const auto command = [&](char menu, int32_t position) {
    // At most 800 numbers, 11200 to 11999; an entry past them gets 0 and no command.
    if (kFirstAppCommand + static_cast<int32_t>(commands_.size()) > kLastAppCommand) return 0;
    commands_.emplace_back(menu, position);
    return kFirstAppCommand + static_cast<int32_t>(commands_.size()) - 1;
  };
  // The application's items, with 'm' for menu items and a letter of their
  // own for the other requests.
  for (const auto& [menu, request] : {std::pair{'m', 'm'}, std::pair{'i', 'i'}, std::pair{'c', 'c'}}) {
    const bool all = menu == 'm';
    // Position -1 starts the enumeration, which moves the position on each call; any status but
    // kOk ends the pass.
    for (int32_t position = -1;;) {
      const char* text = nullptr;
      int32_t length = 0;
      uint8_t submenu = 0, title = 0;
      if (EnumerateMenuEntries(block_, instance, request, &position, &text, &length, all ? &submenu : nullptr,
                               all ? &title : nullptr) != kOk)
        break;
      MenuEntry e{menu, 0, position, std::string(text, static_cast<size_t>(length)), title != 0, submenu != 0, 0};
      // Titles, submenu markers and entries with empty text get neither a command nor a state.
      if (!e.title && !e.submenu && !e.text.empty()) {
        e.command = command(menu, position);
        e.state = state(position);
      }
      menus.push_back(e);
    }
  }
  for (int32_t position = -1;;) {
    const char *name = nullptr, *code = nullptr;
    int32_t nameLength = 0, codeLength = 0;
    if (EnumerateLanguages(block_, instance, &position, &name, &nameLength, &code, &codeLength) != kOk) break;
    menus.push_back(MenuEntry{'l', command('l', position), position, std::string(name, static_cast<size_t>(nameLength)),
                              false, false, state(position)});
  }
  // The Remove entry comes first among the figure entries, at position -1.
  menus.push_back(
      MenuEntry{'f', kRemoveFigureCommand, -1, "&Remove", false, false, GetFigureChoiceState(block_, instance, -1)});
  // At most 256 choices; the third gets command 12003, which RunMenuCommand maps back to
  // figureCommands_[2].
  for (int32_t position = -1; static_cast<int32_t>(figureCommands_.size()) < kMaxFigureChoices;) {
    const char* text = nullptr;
    int32_t length = 0;
    if (EnumerateMenuEntries(block_, instance, 'f', &position, &text, &length, nullptr, nullptr) != kOk) break;
    figureCommands_.push_back(position);
    menus.push_back(MenuEntry{'f', kRemoveFigureCommand + static_cast<int32_t>(figureCommands_.size()), position,
                              std::string(text, static_cast<size_t>(length)), false, false,
                              GetFigureChoiceState(block_, instance, position)});
  }
  return menus;
}

StatusCode HeadlessHost::RunMenuCommand(int32_t instance, int32_t command) {
  if (command == kRemoveFigureCommand) return SetSelectedSubplotFigure(&block_, instance, -1);
  if (command > kRemoveFigureCommand && command - kRemoveFigureCommand <= static_cast<int32_t>(figureCommands_.size()))
    return SetSelectedSubplotFigure(&block_, instance, figureCommands_[command - kRemoveFigureCommand - 1]);
  const int32_t index = command - kFirstAppCommand;
  // A number outside the last build's range, or below kFirstAppCommand, is kUndefElement.
  if (index < 0 || index >= static_cast<int32_t>(commands_.size())) return kUndefElement;
  const auto [menu, position] = commands_[index];
  switch (menu) {
    case 'm':
      return RunMenuItemHandler(&block_, instance, position);
    case 'i':
      return RunPasteAsHandler(&block_, instance, position, clipboard_.data(), static_cast<int32_t>(clipboard_.size()));
    case 'c': {
      const char* text = nullptr;
      int32_t length = 0;
      const StatusCode st = RunCopyAsHandler(&block_, instance, position, &text, &length);
      // The clipboard changes only when Copy As succeeds.
      if (st == kOk) clipboard_.assign(text, static_cast<size_t>(length));
      return st;
    }
    default:
      // Only language entries reach here, as 'l'.
      return SelectLanguage(&block_, instance, position);
  }
}

StatusCode HeadlessHost::IdleTick(int32_t instance) {
  // The clock moves first, so fifty ticks advance it by one second before the handler decides
  // whether it is due.
  Advance(kIdlePeriod);
  return RunIdleHandlerOnTimer(&block_, instance);
}

StatusCode HeadlessHost::RunFigureCommand(int32_t instance, int32_t command) {
  // Options toggled by one bit, and the grid levels under their own mask.
  struct OptionCommand {
    int32_t command;
    int32_t mask;
    int32_t level;  // 0: invert the mask's bit
  };
  // The grid levels share one mask, so setting a level replaces the other level bits.
  constexpr int32_t kLevels = kOptionGridBasic | kOptionGridFull;
  static constexpr OptionCommand kOptions[] = {
      {10050, kOptionFrame, 0},          {10051, kOptionMargin, 0},         {10052, kOptionLabel, 0},
      {10053, kOptionLegend, 0},         {10060, kLevels, kOptionGridNone}, {10061, kLevels, kOptionGridBasic},
      {10062, kLevels, kOptionGridFull}, {10070, kOptionGridX, 0},          {10071, kOptionGridY, 0},
      {10072, kOptionGridZ, 0},
  };
  for (const OptionCommand& o : kOptions) {
    if (o.command != command) continue;
    int32_t common = 0;
    GetSelectedPlotOptions(block_, instance, &common, nullptr, nullptr);
    // A toggle flips its bit in what the selection has in common: with the frame shown, 10050
    // hides it; a grid command sets its level instead.
    return SetSelectedPlotOptionsGrowing(&block_, instance, o.mask, o.level != 0 ? o.level : common ^ o.mask);
  }
  static constexpr int32_t kScaleBits[] = {kScaleLogX, kScaleLogY, kScaleDecibelY};
  if (command >= 10031 && command <= 10033) {
    int32_t common = 0;
    GetSelectedScaleFlags(block_, instance, &common, nullptr, nullptr);
    // 10031 to 10033 index kScaleBits: 10032 flips kScaleLogY, within the axis-type mask.
    return SetSelectedScaleFlags(&block_, instance, kScaleAxisTypes, common ^ kScaleBits[command - 10031]);
  }
  if (command >= 10040 && command <= 10043) {
    bool f[8] = {};
    // Only the flags at 0, 2, 4 and 6 are read here; each command sets the opposite of the current
    // one.
    GetSelected3DViewFlags(block_, instance, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
    switch (command) {
      case 10040:
        return SetSelectedPerspective(&block_, instance, !f[6]);
      case 10041:
        return SetSelectedAutoViewTarget(&block_, instance, !f[0]);
      case 10042:
        return SetSelectedAutoViewPoint(&block_, instance, !f[2]);
      default:
        return SetSelectedAutoUpVector(&block_, instance, !f[4]);
    }
  }
  if (command == 10030) return ToggleSelectedScaleLock(&block_, instance);
  return kUndefElement;
}
