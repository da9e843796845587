// The desktop toolkit behind a small face: the main loop, timers, the frame
// window with its menu bar, toolbar, status bar and view area, and painting
// at once while a handler keeps the loop from turning. No toolkit type
// appears here; the shell sees menus as MenuModel and commands through its
// CommandRouter.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markup/richtext.h"
#include "shell/clipboardtext.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/menumodel.h"

class ViewWindow;
class KVView;

namespace gui {

// False when there is no display to open.
bool InitToolkit();
void RunMainLoop();
// Ends RunMainLoop once the current event's handlers have returned, so a
// handler that asks to quit finishes first.
void QuitMainLoopLater();

// A repeating timer on the loop. A tick that comes late (a handler held the
// loop) runs once; the ticks it missed are not made up.
class Timer {
 public:
  Timer(unsigned milliseconds, std::function<void()> tick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  static int Fire(void* self);
  std::function<void()> tick_;
  unsigned source_ = 0;
};

// A window rectangle in screen pixels; right and bottom are exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};
// The work area of the primary monitor.
Rect PrimaryWorkArea();

struct ToolButtonSpec {
  int32_t id = 0;  // 0: a separator
  std::span<const unsigned char> png;
  bool toggle = false;
  std::string tooltip;
};

struct AcceleratorSpec {
  std::string keys;  // "<Control>1", "F1"
  int32_t id;
};

struct FrameSetup {
  std::string title;
  CommandRouter* router = nullptr;
  std::vector<ToolButtonSpec> tools;
  std::vector<AcceleratorSpec> accelerators;
  std::span<const unsigned char> iconPng;
  int statusPane1Width = 64;
  int minWidth = 320, minHeight = 240;
  // Paints the view area (origin at its top left).
  std::function<void(cairo_t* cr, int width, int height)> drawView;
  // The user asked to close: save what must be saved; the window is then
  // destroyed by its owner.
  std::function<void()> onClose;
};

class FrameWindow {
 public:
  explicit FrameWindow(FrameSetup setup);
  ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // Builds the menu bar from the model again; the model is copied.
  void SetMenu(const MenuModel& menu);
  // Before Show: the normal rectangle and the maximised state.
  void Place(const Rect& normal, bool maximized);
  // Before Show: the default size, centred in the work area.
  void PlaceDefault();
  void Show();

  // The rectangle the window has when neither maximised nor minimised.
  Rect NormalRect() const;
  bool IsMaximized() const;
  bool IsMinimized() const;

  void SetTitle(std::string_view title);
  std::string Title() const;
  // The pane shows as much of the text as fits; its tooltip holds it whole.
  void SetStatusText(int pane, std::string_view text);
  std::string StatusText(int pane) const;
  std::string StatusTooltip(int pane) const;
  // Draw the status bar or the view into the window now, without returning
  // to the loop: for a handler that holds the loop.
  void PaintStatusNow();
  void PaintViewNow();
  void PaintWindowNow();
  void InvalidateView();

  // The close a user asks for (FrameSetup::onClose), once the loop turns
  // again: the running handler finishes first.
  void CloseLater();
  // Takes the window off the screen; Show brings it back.
  void Hide();
  // Files dragged from a file manager are accepted, and nothing is done with
  // them: no drop changes what the window shows.
  void AcceptDroppedFiles();

  // Runs the update handlers of the toolbar's buttons (the loop does it
  // every 100 ms) and shows their states.
  void RefreshToolbar();

  // The X window id of the top level, for tests that drive it from outside.
  unsigned long XWindowId() const;
  // The toolkit's top level, for the windows this one owns.
  void* ToolkitWindow() const;
  // The view area's widget, for the figure view that takes its input.
  void* ViewWidget() const;
  // Opens the menu at the pointer; its items go to the router, their states
  // updated as the menu bar's are.
  void PopupMenu(const MenuModel& menu);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TextWindowSetup {
  std::string caption;
  bool readOnly = true;
  bool wordWrap = true;  // off: long lines scroll horizontally
  bool topmost = false;
  // The window goes with its owner; it never outlives it.
  FrameWindow* owner = nullptr;
};

// A top-level window showing a text in an 11-point "Arial" view, with tab
// stops every 32 pixels. Its close box only hides it.
class TextWindow {
 public:
  explicit TextWindow(TextWindowSetup setup);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  // The document's text with its character and paragraph formats.
  void ShowDocument(const RichDocument& doc);
  void ShowPlainText(std::string_view text);
  void SetCaption(std::string_view caption);
  void BringToFront();
  void Hide();
  bool IsVisible() const;

  // For tests: the shown text, the left edge of a character in the view (in
  // pixels), whether the view scrolls sideways, and the X window id.
  std::string Text() const;
  int CharacterLeft(int position) const;
  bool ScrollsHorizontally() const;
  unsigned long XWindowId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shell's dialogs: modal on the main window (the active top level), each
// in its own nested loop. Needs InitToolkit.
std::unique_ptr<DialogBackend> MakeToolkitDialogs();

// The desktop clipboard's text: written as UTF-8 text targets, read from a
// copy refreshed whenever the clipboard's owner changes. Needs InitToolkit.
std::unique_ptr<ClipboardText> MakeToolkitClipboard();
// A picture on the desktop clipboard as "image/svg+xml" and "image/png",
// served from this program while it owns the clipboard; false when the
// clipboard could not be taken. Needs InitToolkit.
bool PutPictureOnClipboard(std::string svg, std::string png);

// The frame's view area as the figure view's window: the area's presses,
// moves, wheel turns and keys go to the view that `view` answers (events are
// dropped while it answers null), and a 20 ms timer runs its idle work.
// Accelerators run before the view sees a key. Lives no longer than the frame.
std::unique_ptr<ViewWindow> MakeFigureViewWindow(FrameWindow& frame, std::function<KVView*()> view);

}  // namespace gui

#include "graphics/drawing.h"
#include "shell/aboutlayout.h"

namespace gui {

// The modal About window: the picture (a PNG file's bytes; none when empty
// or unreadable) and the texts in a 520 x 355 area, centred on the desktop.
// Its close box, Escape and any other key end it.
void RunAboutDialog(const AboutTexts& texts, std::span<const unsigned char> png);
// The same window as a splash form that returns at once: it closes itself
// after the given time, on a character key, on Escape or by its close box,
// and frees what it holds when it goes.
void ShowAboutSplash(const AboutTexts& texts, std::span<const unsigned char> png, unsigned milliseconds);
// The colour dialog opened on `current`; the drawing device's chooser.
bool ChooseColourWithDialog(RgbColour current, RgbColour* chosen, void* user);
// The font dialog opened on a face and a stored size (its magnitude in
// pixels); on OK the chosen face and its height in pixels, negative.
bool ChooseFontWithDialog(const std::string& name, int size, std::string* chosenName, int* chosenSize);
// The page setup dialog; the chosen page is kept for the next one.
void RunPageSetupDialog();
// A print of one page on the page and the settings of page setup: the print
// dialog, or with preview the toolkit's previewer. drawPage gets a context in
// printer dots at dotsPerInch and the page's drawing area in dots.
void RunPrintOperation(bool preview, double dotsPerInch,
                       const std::function<void(cairo_t* cr, double width, double height)>& drawPage);

}  // namespace gui
