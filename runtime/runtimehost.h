// The runtime's face for hosts: creating the runtime and setting its hooks,
// growing its block, restoring an application's image, and the entries the
// shell's commands, views and timers call: instances, layout, display,
// menus, languages, keys, idle work and the mouse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/hostface.h"
#include "runtime/runtimebase.h"

// ---------------------------------------------------------------------------
// Creating the runtime, its regions and its settings.
[[nodiscard]] StatusCode CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t reservedWord,
                                       int32_t lineEndStyle);
[[nodiscard]] StatusCode ResetRuntimeToEmpty(RuntimeBlock* block, bool forgetFunctions);

// Setters.
void SetMemoryGrowthCallback(RuntimeBlock* block, MemoryGrowthCallback callback, void* userData);
[[nodiscard]] StatusCode InstallRuntimeNativeLibrary(RuntimeBlock* block, const NativeFunctionRecord* records);
void SetRuntimeCharset(RuntimeBlock* block, char letter);
void SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData);
void SetDrawingDevice(RuntimeBlock* block, const DrawingDevice* device);
void SetDeviceContext(RuntimeBlock* block, void* context);
void SetInputDialogCallback(RuntimeBlock* block, InputDialogCallback callback, void* userData);
void SetRunningStatusCallback(RuntimeBlock* block, RunningStatusCallback callback, void* userData);
void SetCompilerOptions(RuntimeBlock* block, int32_t optimisationLevel, uint8_t discardAssert);
void SetInstanceCallFlag(RuntimeBlock* block, int32_t instance, bool value);
bool GetInstanceCallFlag(RuntimeBlock* block, int32_t instance);
void SetDisplayFormat(RuntimeBlock* block, char format, int32_t digits, char imagUnit, bool loose, int32_t width,
                      bool flag);
void GetDisplayFormat(RuntimeBlock* block, char* format, int32_t* digits, char* imagUnit, bool* loose, int32_t* width,
                      bool* flag);
// data holds six clock states of size bytes: the engine's three, then the runtime's.
void SetTimeSource(RuntimeBlock* block, RuntimeClock clock, void* data, int32_t size);
[[nodiscard]] StatusCode SetNamedValue(RuntimeBlock* block, const char* name, int32_t value);
// Seconds on runtime clock n (0 idle, 1 running status, 2 move rate); a reset
// restarts it. 0 without a time source.
double ReadRuntimeClock(RuntimeBlock* block, int n, bool reset);

void PrepareRuntimeForMove(RuntimeBlock* block);
// The pending-call resolver: target is the address of the host's block pointer.
EngineContext* ResolvePendingCallContext(void* target);

// Gives the standard-input hook a text to answer with; the text must stay
// valid until the hook has handed out all of it.
void SetStandardInputText(RuntimeBlock* block, const char* text, int32_t length);
// Without a reader a plain-code application that reads standard input waits
// until a text is given; with one, the hook reads from it.
void SetStandardInputReader(RuntimeBlock* block, StandardInputReader reader, void* userData);

// ---------------------------------------------------------------------------
// Memory growth: the host grows the block for the runtime's regions.
// Asks the host for a larger block and gives the growth to the region that
// ran short by status; *block is refreshed in every case (the host may have
// moved it even when it refused). The region gains what the failed operation
// lacked (`lacking` bytes, or what the engine knows of its own regions) and
// at least half its size, so that a region grown step by step grows
// geometrically; a status that names no region grows every region by half.
bool ExpandRuntimeMemory(RuntimeBlock** block, StatusCode status, int64_t lacking = 0);
// The size ExpandRuntimeMemory asks the host for.
int64_t WantedRuntimeSize(RuntimeBlock* block, StatusCode status, int64_t lacking);
// newSize 0: only rebuilds the engine's pointers after a move.
bool RepartitionRuntime(RuntimeBlock* block, int64_t newSize, StatusCode status);
// For a host whose growth keeps the block where it lies: a step of the
// language, a native or a store of the runtime that runs short of room then
// grows the block and runs again by itself, so that a handler runs once per
// event; otherwise the failure ends the run and the caller runs the handler
// again from its start, doing its work twice. A step that cannot grow the
// block fails with "Out of memory". Set it after the growth callback; it
// holds until the runtime is created anew.
void SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace);

// ---------------------------------------------------------------------------
// Application images: the runtime state as the tool that built the
// application saved it, in chunks {header of 17 words; extension-name list
// length; the names; the engine state; the store; the instance records, the
// highest first; the code words; the name table; the variable store's header
// and set area through its first heap cell; its value heap}.

constexpr int32_t kImageHeaderWords = 17;
// Remembers the stream position in *position (flag 0) or returns to it (flag 1).
using ImagePositionCallback = void (*)(int32_t flag, int64_t* position, void* userData);
// Answers 0 once the named extension has loaded; any other status (kInitError when
// nothing loaded) fails the restore, since code compiled against the
// extension's natives would call other natives by their numbers.
using ExtensionNameCallback = StatusCode (*)(RuntimeBlock* block, const char* name, int32_t length, void* data);

// Checks structure, not meaning: compiled code and variable contents are
// trusted once the regions pass their checks. Any failure once the regions
// are being filled (kInitError) leaves the runtime empty.
[[nodiscard]] StatusCode RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read,
                                                 ImagePositionCallback position, void* userData,
                                                 ExtensionNameCallback extension, void* extensionData);

// ---------------------------------------------------------------------------
// Instances: their records, lifecycle, texts and layout.
// The instance's variable set with its six saved-state variables; nothing
// stays behind when that fails.
[[nodiscard]] StatusCode AddInstanceVariableSet(RuntimeBlock* block, int32_t instance);

// With out null, instance 0 is emptied and made again in place.
[[nodiscard]] StatusCode CreateInstance(RuntimeBlock* block, int32_t* out);
void InitDefaultInstance(RuntimeBlock* block);
void InitInstanceState(RuntimeBlock* block, int32_t instance, bool resetBox);
void DeleteInstanceRecord(RuntimeBlock* block, int32_t instance);
// The shell's reset-data command and the start of an application: the
// variables anew, then the init handlers; started only when they all succeed.
[[nodiscard]] StatusCode ResetInstance(RuntimeBlock** pp, int32_t instance);
// Nothing when the instance was not started.
[[nodiscard]] StatusCode RunTerminateHandlers(RuntimeBlock** pp, int32_t instance, InstanceRecord* record);
// Compiles an instance's init text as the function "_d_" of library 0 and
// runs it once, dropping it after: its outputs are the instance's variables
// (a variable it assigns nothing stays undefined) and the layout, applied
// through the layout natives; with an init-text handler (kind 9) they are
// that handler's inputs instead. kExhaustedRsrc when the generated source does not
// fit the free room, kVarNotInSet for a variable without a name.
[[nodiscard]] StatusCode RunInitText(RuntimeBlock** pp, int32_t instance, const char* text, int32_t length);
[[nodiscard]] StatusCode CompileInitFunction(RuntimeBlock* block, int32_t instance, int32_t library, const char* name,
                                             const char* text, int32_t length);
// 0 when no function of the name exists; drop removes it after its run.
[[nodiscard]] StatusCode RunInitFunction(RuntimeBlock** pp, int32_t instance, const char* name, bool drop);
// Terminate handlers, code block, record; the terminate handlers' status.
[[nodiscard]] StatusCode DeleteInstance(RuntimeBlock** pp, int32_t instance);
// Copies count records from below oldEnd to below newEnd, the highest first.
void MoveInstanceRecords(uint8_t* newEnd, uint8_t* oldEnd, int32_t count);

// Texts: kind letter 't' title, 'v' version, 'h' help. The UTF-8 results lie
// in the engine's free data space, good until the next engine operation.
[[nodiscard]] StatusCode PushInstanceText(RuntimeBlock* block, int32_t instance, char kind, bool variableOnly);
[[nodiscard]] StatusCode SetInstanceText(RuntimeBlock* block, int32_t instance, char kind, const char* text,
                                         int32_t length);
[[nodiscard]] StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length);
// format: 'n' raw, 'r' RTF, 'h' HTML, else plain text.
[[nodiscard]] StatusCode GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                                const char** text, int32_t* length);
[[nodiscard]] StatusCode GetInstanceHelpText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                             const char** text, int32_t* length);

// Layout.
void ApplyLayoutToSubplots(InstanceRecord* record);
// Moves every subplot of a free layout from the box oldBox (x0, x1, y0, y1)
// into the record's box by its springs; yUp measures vertically from y1.
void ResizeFreeLayout(InstanceRecord* record, const double oldBox[4], bool yUp);
// Sets the view area and runs the resize handlers of a started instance;
// the area stays set when one of them fails, and its failure is the answer.
[[nodiscard]] StatusCode SetInstanceViewArea(RuntimeBlock** block, int32_t instance, double x0, double x1, double y0,
                                             double y1);

// ---------------------------------------------------------------------------
// Figures, layout, selection, subplot state and display.

[[nodiscard]] StatusCode ResolveFigureHandlers(RuntimeBlock* block, int32_t instance, int32_t figure, int32_t element,
                                               FigureHandlers* handlers);
bool FigureHasMouseHandlers(RuntimeBlock* block, int32_t instance, int32_t figure);
[[nodiscard]] StatusCode SetSubplotFigure(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column,
                                          int32_t figure, bool force);
void ClearAllSubplotFigures(RuntimeBlock* block, int32_t instance);
int32_t GetSubplotFigure(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column);
// False when the subplot shows no figure with a draw handler.
bool GetSubplotFigureTitle(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column, const char** text,
                           int32_t* length);

// The layout: a grid of rows x columns, or a free layout (columns 1) whose
// subplots keep their own rectangles and follow the box by their springs.
// Rows or columns below 1 count as 1; a shape beyond the instance's maximum
// loses rows while rows >= columns, then columns.
[[nodiscard]] StatusCode SetGridShape(RuntimeBlock* block, int32_t instance, int32_t rows, int32_t columns);
// The layout command: an undo state, the new shape, the display rebuilt.
[[nodiscard]] StatusCode SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns);
// fixedSize: subplots keep their size and their distance from the left and
// top edges; otherwise everything scales with the box. A grow-and-retry
// status leaves everything as it was: grow the block and call again.
[[nodiscard]] StatusCode SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize);
bool QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed, bool* allRelative);
// kind 1 to 9; 0 for any other kind and without the instance.
uint8_t IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind);
bool CanChangeLayout(RuntimeBlock* block, int32_t instance);
void GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns);
// The union of the subplots' outer rectangles; outs may be null.
void GetLayoutBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0, double* y1);
void InvalidateSubplotScales(RuntimeBlock* block, int32_t instance);
// Free layouts only. Removing every subplot leaves one, empty.
void RemoveSelectedSubplots(RuntimeBlock* block, int32_t instance);
// Free layouts only: the selected subplots move to the highest indices, in
// their order, so they are drawn last and hit first; tracked follows its record.
void BringSelectedSubplotsToFront(RuntimeBlock* block, int32_t instance, int32_t* tracked);
// The figure-choice command; figure -1 removes.
[[nodiscard]] StatusCode SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure);

// Selection marks. A device with an inverting focus rectangle draws and
// erases them in place; without one the view must repaint (kRepaintNeeded).
void DrawFocusFrame(double x0, double x1, double y0, double y1, bool on, const DrawingDevice* device, void* context);
void DrawSubplotSelectionMark(RuntimeBlock* block, int32_t instance, int32_t index, bool on);
// The same mark on a device other than the block's, as a section drawing uses.
void DrawSubplotSelectionMarkOn(RuntimeBlock* block, int32_t instance, int32_t index, bool on,
                                const DrawingDevice* device, void* context);
[[nodiscard]] StatusCode SetSelectionMask(RuntimeBlock* block, int32_t instance, uint32_t mask, bool draw);
// 0 without drawing when the instance's options forbid selecting.
[[nodiscard]] StatusCode SelectAllSubplots(RuntimeBlock* block, int32_t instance, bool select);

// The subplot state variables _pl and _3d of the current state. A value
// that does not describe a layout of at most the instance's subplots (R and
// C whole and at least 1, 2 + e R C values with e 6 or 10, camera rows of 17
// numbers naming subplots that exist) is left alone, and so is the layout.
// A variable that cannot be written keeps its value; the first failure is
// returned, a grow-and-retry status when the block ran short.
StatusCode StoreSubplotStateVariables(RuntimeBlock* block, int32_t instance);
// A subplot's option word of _pl (kState*, runtime/runtimebase.h), unselected.
int32_t SubplotStateFlags(const SubplotRecord* s);
// The plot options that word carries: the bits of kStatePlotOptions.
int32_t PlotOptionsFromStateFlags(uint32_t word);
// The scale flags it carries; a word with both a logarithmic and a dB y
// axis reads as logarithmic.
int32_t ScaleFlagsFromStateFlags(uint32_t word);
constexpr int32_t kStatePlotOptions = kOptionGridXY | kOptionGridLevels | kOptionFrame | kOptionLabel | kOptionLegend |
                                      kOptionLegendCorner | kOptionMargin;
// A _3d row: the subplot index in row[0], then its sixteen view numbers;
// reading a row recomputes the view.
void WriteSubplotCameraRow(const SubplotRecord* s, double* row);
void ReadSubplotCameraRow(SubplotRecord* s, const double* row);
// The store above, the block grown and the store repeated while it runs short.
[[nodiscard]] StatusCode RecordSubplotState(RuntimeBlock** pp, int32_t instance);
[[nodiscard]] StatusCode RestoreSubplotStateFromVariables(RuntimeBlock* block, int32_t instance);
// kRepaintNeeded after a step (the view repaints), 0 when there was nothing to
// step to; the failure of a draw handler run on the values stepped to.
[[nodiscard]] StatusCode UndoInstanceChange(RuntimeBlock** pp, int32_t instance);
[[nodiscard]] StatusCode RedoInstanceChange(RuntimeBlock** pp, int32_t instance);
// True when an earlier / later state exists to step to; false without the
// instance or its variable set.
bool CanUndoInstanceChange(RuntimeBlock* block, int32_t instance);
bool CanRedoInstanceChange(RuntimeBlock* block, int32_t instance);

// Display recomputation. A rebuild that runs out of room grows the block and
// starts again; kPlotOverflow comes back only when the block cannot grow.
[[nodiscard]] StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance);
// The rebuild during a drag: no after-display handlers, no plain code.
[[nodiscard]] StatusCode RedrawSubplotsFast(RuntimeBlock** pp, int32_t instance);
[[nodiscard]] StatusCode RunAfterDisplayHandlers(RuntimeBlock** pp, int32_t instance);
[[nodiscard]] StatusCode RunPlainCode(RuntimeBlock** pp, int32_t instance);
bool InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance);
// Paints the instance through the block's device: its background, then each
// section until one cannot be drawn. A 3-D section whose depth list was full
// left primitives out: a block that grows in place grows and the instance is
// painted again over it; kPlotOverflow when the block cannot grow, with what fitted
// painted, as for a full display list. kSuspended when the break test stopped the
// painting, with what was drawn by then.
StatusCode DrawInstance(RuntimeBlock* block, int32_t instance);
// The single selected subplot's rectangle; without one the free layout's
// bounds or the layout box.
void GetSelectionBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0, double* y1);
// The clipboard copy: the single selected subplot drawn alone into the
// rectangle, then the layout and the list put back. The draw handler's
// failure, or kExhaustedRsrc when its section marker does not fit, is returned: the
// copy was not drawn. Without a single selected subplot with a draw handler
// the whole instance is drawn.
[[nodiscard]] StatusCode DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                             double y1);
int32_t GetSingleSelectedSubplot(RuntimeBlock* block, int32_t instance);

// Section drawing. The position comes in at a section marker and goes out
// at the next one or the list's end; false when nothing was drawn there.
// The list being written is drawn when the instance has no committed one.
// *leftOut: the primitives a 3-D section's depth list had no room for
// (RenderDisplayList), or for a 2-D element that found too little scratch
// to draw at all, the depth items whose room (kDepthItemBytes of graphics/depthsort.h each, twice,
// as the depth list has half the scratch) would hold what it lacked. *stopped: the break test answered during the
// drawing, which then ended early. deferShort: a 3-D section short of room is not sorted and drawn, for a caller that
// grows and draws it again.
bool DrawSubplotSection(RuntimeBlock* block, int32_t instance, int32_t* position, bool layoutOnly,
                        const DrawingDevice* device, void* context, int64_t* leftOut = nullptr, bool* stopped = nullptr,
                        bool deferShort = false);
// Fills the rectangle with the background; nothing without a fill operation.
void ClearDeviceRect(double x0, double x1, double y0, double y1, const DrawingDevice* device, void* context);
// Memory the renderer and dialogs may use until the next store operation:
// while a list is open, only the room behind its written part.
void GetRuntimeScratchMemory(RuntimeBlock* block, void** pointer, int64_t* bytes);

// Display lists of instances.
bool FindSectionMarker(RuntimeBlock* block, int32_t instance, int32_t n, int32_t* position);
void FreeInstanceDisplayList(RuntimeBlock* block, int32_t instance);

// ---------------------------------------------------------------------------
// Handler calls, make handlers and what a failure says.
// The handler's text buffer (_xdata, _xdatatype) and message buffer (_msg).
struct HandlerTexts {
  int32_t link = -1;
  char* text = nullptr;
  int32_t textSize = 0;  // 0: an input text only, never written
  int32_t* textLength = nullptr;
  // The text is the runtime's scratch memory (GetRuntimeScratchMemory),
  // empty at the call: taken anew before the outputs are written, since a
  // growth under the running handler moves it.
  bool inScratch = false;
  char* message = nullptr;
  int32_t messageSize = 0;
  int32_t* messageLength = nullptr;  // null: the message ends with a NUL
};

// One handler call: the payload it runs, the event it answers and how.
struct HandlerCall {
  int32_t payload = -1;
  // The item kind whose event the call answers (kItemDraw, kItemKey, ...).
  int32_t eventKind = 0;
  // The subplot the handler draws or answers for; -1 for the instance.
  int32_t subplot = -1;
  // Inputs (and in a nested call outputs) in the state before the current one.
  bool back = false;
  // Grow the block and run again on a grow-and-retry status.
  bool retry = true;
  // Inside another handler call: no busy flag, no status reports, no make
  // handlers.
  bool nested = false;
  // The mouse's special inputs are the event's; without it they are empty.
  bool eventData = false;
  int32_t key = 0;  // _key
  int32_t fd = 1;   // _fd
  HandlerTexts* texts = nullptr;
};

// kCancelled when another top-level call runs.
[[nodiscard]] StatusCode CallApplicationHandler(RuntimeBlock** pp, int32_t instance, const HandlerCall& call);
// Grows the block for work to run again. The open display list is committed
// first and reopened after, so that it reaches the new room, which the growth
// adds behind the store's last block.
bool GrowForRetry(RuntimeBlock** pp, StatusCode status, int64_t lacking = 0);

// Make handlers: variables whose values a make handler computes on demand.
[[nodiscard]] StatusCode RunPendingMakeHandlers(RuntimeBlock** pp, int32_t instance, int32_t payload, bool back,
                                                bool retry);
// payload -1: every variable of the set. True when something was marked.
bool MarkVariablesToMake(RuntimeBlock* block, int32_t instance, int32_t payload, bool back);
void UndefineDependents(RuntimeBlock* block, int32_t instance, int32_t payload);

// The words a room failure's text ends with, so that the user learns what is
// short and what sets the limit, the limit's name first, since a status bar
// may show no more of a long text: ": out of memory, <limiter> limits the
// block to N bytes (<where>)", without "out of memory, " for kOutOfMem, whose
// text says so. Written into `note` (at most size bytes, always terminated);
// empty for any other status or a limit of 0. The length.
int32_t FormatMemoryLimitNote(char* note, int32_t size, StatusCode status, int64_t limitBytes, const char* limiter,
                              const char* where);
// Lets the interpreter threads and posted calls run on.
[[nodiscard]] StatusCode RunInterpreterSlice(RuntimeBlock* block);

// ---------------------------------------------------------------------------
// Application menus. Positions are word offsets from the instance's head;
// texts point into the code words (UTF-8, not NUL-terminated).
// request: 'm' menu items, 'f' figures, 'i' Paste As entries, 'I' every
// Paste As item, any other letter Copy As entries. *position -1 starts a
// scan; each entry found moves it on. A null submenu (title) flag asks for
// no submenus (titles): their items then read as separators. kUndefElement at
// the end, kNonexistentInstance without the instance.
[[nodiscard]] StatusCode EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request, int32_t* position,
                                              const char** text, int32_t* length, uint8_t* submenu, uint8_t* title);
// The states come from the application's _menuFlags, cached until a
// variable changes or the key (a hash of the clipboard's text) does.
uint8_t GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key, const char* clipboard,
                         int32_t length);
// 0 with _menuFlags' three results on the stack (menu flags on top), or an
// error (kUndefFun when the application has no _menuFlags).
[[nodiscard]] StatusCode CallMenuFlags(RuntimeBlock* block, int32_t instance, const char* clipboard, int32_t length);
// kRepaintNeeded after the handler and the display; 0 when it was cancelled.
[[nodiscard]] StatusCode RunMenuItemHandler(RuntimeBlock** pp, int32_t instance, int32_t position);
// length -1: text is NUL-terminated. kUndefElement when no handler of the entry is enabled.
[[nodiscard]] StatusCode RunPasteAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char* text,
                                           int32_t length);
// The text lies in the runtime's scratch memory, good until the next store operation.
[[nodiscard]] StatusCode RunCopyAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char** text,
                                          int32_t* length);

// Languages. A marker's label is "name;code", or one text for both.
[[nodiscard]] StatusCode EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position, const char** name,
                                            int32_t* nameLength, const char** code, int32_t* codeLength);
// A negative position gives empty texts.
[[nodiscard]] StatusCode GetLanguageLabel(RuntimeBlock* block, int32_t instance, int32_t marker, const char** name,
                                          int32_t* nameLength, const char** code, int32_t* codeLength);
[[nodiscard]] StatusCode GetCurrentLanguage(RuntimeBlock* block, int32_t instance, int32_t* marker, const char** name,
                                            int32_t* nameLength, const char** code, int32_t* codeLength);
// 0 when already current, kLanguageChanged changed (the language's init handlers ran).
[[nodiscard]] StatusCode SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t marker);
// By name or code, ignoring ASCII case; no handler runs. kUndefElement for no such language.
[[nodiscard]] StatusCode SelectLanguageByName(RuntimeBlock* block, int32_t instance, const char* text, int32_t length);
uint8_t GetFigureChoiceState(RuntimeBlock* block, int32_t instance, int32_t figure);

// ---------------------------------------------------------------------------
// Commands on the selected subplots, from the Figure menu and the built-in
// keys: the only subplot of a 1 x 1 layout, else the selected ones; without
// any the queries report nothing and the commands do nothing. The commands
// open an undo state that records the subplots and rebuild the display; they
// answer 0 or the first failure. Outs may be null.

// allowed: log x, log y and dB y where a 2-D subplot has a mapping.
void GetSelectedScaleFlags(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* allowed,
                           int32_t* differing);
[[nodiscard]] StatusCode SetSelectedScaleFlags(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value);
// defaults: the union of the options that apply to the targets.
void GetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* defaults,
                            int32_t* differing);
// The shell repaints: the display is not rebuilt. A grow-and-retry status
// leaves everything as it was: grow the block and call again.
[[nodiscard]] StatusCode SetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t mask, int32_t value);
// The options command run again in a grown block while it runs short.
[[nodiscard]] StatusCode SetSelectedPlotOptionsGrowing(RuntimeBlock** pp, int32_t instance, int32_t mask,
                                                       int32_t value);
// Over the targets with a mapping that show a figure (any, in plain code).
bool GetSelectedScaleLock(RuntimeBlock* block, int32_t instance, bool* mixed);
bool CanLockSelectedScale(RuntimeBlock* block, int32_t instance);
[[nodiscard]] StatusCode ToggleSelectedScaleLock(RuntimeBlock** pp, int32_t instance);
// Over the 3-D targets; false without one.
bool GetSelected3DViewFlags(RuntimeBlock* block, int32_t instance, bool* autoTarget, bool* targetDiffers,
                            bool* autoPosition, bool* positionDiffers, bool* autoUp, bool* upDiffers, bool* perspective,
                            bool* perspectiveDiffers);
[[nodiscard]] StatusCode SetSelectedPerspective(RuntimeBlock** pp, int32_t instance, bool on);
[[nodiscard]] StatusCode SetSelectedAutoViewTarget(RuntimeBlock** pp, int32_t instance, bool on);
[[nodiscard]] StatusCode SetSelectedAutoViewPoint(RuntimeBlock** pp, int32_t instance, bool on);
[[nodiscard]] StatusCode SetSelectedAutoUpVector(RuntimeBlock** pp, int32_t instance, bool on);

// ---------------------------------------------------------------------------
// The keyboard. Keys are 16-bit characters; the arrows come as the codes
// below, which no typed character takes.
enum ArrowKey : int32_t { kKeyUp = 0xF700, kKeyDown = 0xF701, kKeyLeft = 0xF702, kKeyRight = 0xF703 };
// "up", "down", "left" or "right", as key lines and the _key value name the
// arrows; null for any other key.
const char* ArrowKeyName(int32_t key);
// The arrow of that name; 0 for any other name.
int32_t ArrowKeyByName(const char* name);
// The 16-bit character a key item's UTF-8 text names; -1 when the text is
// not exactly one such character (four-byte forms lie beyond 16 bits).
int32_t DecodeKeyText(const char* utf8, int32_t length);
// The key's UTF-8 text as a key item holds it, into out: its length, 1 to 3.
int32_t EncodeKeyText(int32_t key, char out[3]);

// The text field being edited takes every key; else the first key handler
// for the key or the last for any key, in an undo state that its failure
// drops (kCancelled reads as 0); else the built-in shortcuts. kRepaintNeeded: repaint.
// The status buffer, emptied first, receives the key handler's _msg as the
// mouse entries' buffers receive their handlers' (with a length pointer, no
// terminator); none given, the message is dropped.
[[nodiscard]] StatusCode HandleKeyInput(RuntimeBlock** pp, int32_t instance, int32_t key, char* status = nullptr,
                                        int32_t size = 0, int32_t* length = nullptr);
// kRepaintNeeded after a change, 0 when nothing needs a repaint, kUndefElement for a key
// without a command.
[[nodiscard]] StatusCode HandleBuiltinKey(RuntimeBlock** pp, int32_t instance, int32_t key);
// 0 without an edit; 12, with nothing written, when the element under edit is
// no longer a text field; Enter and line feed end the edit.
[[nodiscard]] StatusCode EditTextFieldKey(RuntimeBlock** pp, int32_t instance, int32_t key);

// Idle processing from the view's timer: 0 at once while a handler runs,
// else the idle handler when due, with the figures recomputed after it.
[[nodiscard]] StatusCode RunIdleHandlerOnTimer(RuntimeBlock** pp, int32_t instance);
// An active idle handler item in the instance's code.
bool InstanceHasIdleHandler(RuntimeBlock* block, int32_t instance);
bool IsIdleProcessingOn(RuntimeBlock* block, int32_t instance);
// Off stops it; on starts it unless it is on or suspended already.
void SetIdleProcessing(RuntimeBlock* block, int32_t instance, bool on);

// ---------------------------------------------------------------------------
// Hit testing: what lies under the pointer in one subplot, into the event
// record. Elements with an object id take part; points beat lines and
// circles, which beat areas (images, pcolor cells, active regions).

void ClearEventRecord(EventRecord* record);
void SetEventScrollDelta(double dx, double dy, EventRecord* record);
// False without the list or the subplot's section, or when a control's
// geometry stays empty after a layout; true otherwise, hit or not (the
// element bit tells). tolerance in pixels; press 1 opens popup menus and
// starts text-field edits.
bool HitTestSubplot(RuntimeBlock* block, int32_t instance, int32_t subplot, SubplotRecord* sp, double x, double y,
                    double tolerance, uint8_t shift, uint8_t press, EventRecord* event, const DrawingDevice* device,
                    void* context);
// Column k's start between start and end: fields evenly spread (at least 80
// pixels apart) without widths, k steps of one width, or the cumulative
// widths extrapolated by their last step.
double GetTabStopPosition(double start, double end, int32_t fields, const double* widths, int32_t count, int32_t k);
// The column under p, -1 left of the area.
int32_t FindTabColumn(double start, double end, int32_t fields, const double* widths, int32_t count, double p);
// rect: left, right, top, bottom; the bottom edge is outside.
bool IsPointInControlRect(const double* rect, double x, double y);
// The control helpers: with press, the hit (the record and the subplot's
// pressed-control fields); without, the drag (the record's new value).
// track: the pixel extent along (c0, c1) and across. A slider whose range or
// track has no size, or a logarithmic one reaching 0, is never hit nor dragged.
bool HitOrDragSlider(double along, double across, const double* track, double id, int32_t item, int32_t k,
                     const double* values, double minimum, double maximum, bool logarithmic, bool press,
                     EventRecord* event, SubplotRecord* sp);
// data: the element's {value, columns, top, bottom}; the button column under
// the pointer, 0 none.
int32_t HitOrDragButtonRow(double x, double y, SubplotRecord* sp, ElementCode code, double id, int32_t item,
                           const double* data, const double* tabs, int32_t tabCount, bool press, EventRecord* event);
// data: the element's data doubles; a drag moves the open menu's item. The
// item under the pointer, 0 none.
int32_t HitOrDragPopupMenu(double x, double y, SubplotRecord* sp, double id, double* data, const double* tabs,
                           int32_t tabCount, bool press, EventRecord* event);

// ---------------------------------------------------------------------------
// Dragging: the pointer's moves after a hit, into the event record. Push
// buttons and popup menus change their own elements (bit 0x8000).

void DragElementToMouse(RuntimeBlock* block, int32_t instance, int32_t subplot, SubplotRecord* sp, double x, double y,
                        uint8_t shift, EventRecord* event, uint8_t* crossed, const DrawingDevice* device,
                        void* context);
// True when a coordinate had to move into the subplot's pixel rectangle.
bool ClampToSubplotRect(const SubplotRecord* sp, double* x, double* y);
// A rectangle of no size leaves the displacement as it is.
void NormalizeToSubplotHalfSize(const SubplotRecord* sp, double* dx, double* dy);
// The view ray's point on the plane P0 + s u + t v; false, with s and t
// untouched, when the plane runs along the ray.
bool SolvePlaneSensorSystem(const double* p0, const double* u, const double* v, const double* origin,
                            const double* direction, double* s, double* t);
// The ray's first point on the sphere ahead of its origin, or its closest
// approach when it misses; relative to the centre.
bool IntersectRaySphere(const double* origin, const double* direction, const double* centre, double radius,
                        double* point);
// The picked point (x0, y0, z0) comes from the record; a ray that finds no
// point leaves it unchanged.
void DragPlaneSensor(const SubplotRecord* sp, const double* u, const double* v, double px, double py,
                     EventRecord* event);
void DragSphereSensor(const SubplotRecord* sp, const double* centre, double px, double py, EventRecord* event);

// ---------------------------------------------------------------------------
// Idle work and text fields.

// The idle handler when its time has come (always without a time source):
// 0 when nothing ran or the run needs no repaint, kRepaintNeeded after a run
// that was recomputed (recompute true), kNonexistentInstance, or the handler's
// error, which turns idle processing off (kCancelled then reads as 0). A handler that writes
// _idleamount a gets the share a, within [0.01, 1], of the time: after a run
// of d seconds the next is due d (1 - a) / a seconds later.
[[nodiscard]] StatusCode RunIdleHandlerIfDue(RuntimeBlock** pp, int32_t instance, bool recompute);
// The edited text field's value to the subplot's mousedrag handler as _x1,
// with _id and _nb, in an undo state of its own: kRepaintNeeded when the handler ran,
// 0 when there was nothing to deliver (no edit, no handler, not a number),
// or the handler's error. The edit state stays for the caller to clear.
[[nodiscard]] StatusCode FinishTextFieldEdit(RuntimeBlock** pp, int32_t instance);

// ---------------------------------------------------------------------------
// Mouse dispatch entries.

// 6 and 7 are stored as 2, 8 to 12 as 4; other values change nothing.
// Leaving mode 1 sends every instance its mouseout first.
void SetMouseMode(RuntimeBlock** pp, int32_t mode);
int32_t GetMouseMode(const RuntimeBlock* block);
bool InstanceHasFigures(RuntimeBlock* block, int32_t instance);
bool InstanceExists(RuntimeBlock* block, int32_t instance);
void SetInteractiveHighlight(RuntimeBlock* block, uint8_t on);
int32_t GetGestureKind(const RuntimeBlock* block, const SubplotRecord* sp, uint8_t shift);
// The subplot under the point, the front-most (highest index) first; outer
// rectangles (selection frames) or pixel rectangles. -1 when none.
int32_t FindSubplotAt(const InstanceRecord* r, double x, double y, bool outer);

// Status buffers receive UTF-8 without terminator when length is given,
// else terminated within size; each entry empties its buffer first.
[[nodiscard]] StatusCode HandleMouseDown(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift);
[[nodiscard]] StatusCode HandleMouseDrag(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                         char* status, int32_t size, int32_t* length);
[[nodiscard]] StatusCode HandleMouseUp(RuntimeBlock** pp, int32_t instance, uint8_t shift);
[[nodiscard]] StatusCode HandleMouseOver(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                         char* status, int32_t size, int32_t* length);
// dy: wheel notches, positive down (the shell passes -delta / 120).
[[nodiscard]] StatusCode HandleMouseScroll(RuntimeBlock** pp, int32_t instance, double x, double y, double dx,
                                           double dy, uint8_t shift, char* status, int32_t size, int32_t* length);
// Selects the subplot under the pointer before the view's context menu.
void HandleContextClick(RuntimeBlock** pp, int32_t instance, double x, double y);
// A cursor kind, or kNonexistentInstance without the instance.
int32_t GetCursorKindAt(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift);
// changed (may be null) tells, without redraw, that a recomputation is due.
[[nodiscard]] StatusCode SendMouseOut(RuntimeBlock** pp, int32_t instance, bool redraw, bool* changed);

// Select mode: the selection of a click (index -1 clears it), the resize
// handles of selected subplots in a free layout, and the subplots moved in
// a grid from the arrangement saved at the press.
void SelectSubplotByClick(RuntimeBlock* block, int32_t instance, int32_t index, uint8_t shift);
bool FindResizeHandle(const InstanceRecord* r, double x, double y, int32_t* index, int32_t* corner);
void DrawMovingSubplotOutlines(RuntimeBlock* block, int32_t instance, double dx, double dy, bool on);
[[nodiscard]] StatusCode MoveSelectedSubplotsInGrid(RuntimeBlock* block, int32_t instance, uint32_t group,
                                                    int32_t columnShift, int32_t rowShift, uint8_t shift);
// The select-mode steps of the mouse entries.
[[nodiscard]] StatusCode PressInSelectMode(RuntimeBlock** pp, int32_t instance, int32_t index, double x, double y,
                                           uint8_t shift);
[[nodiscard]] StatusCode DragInSelectMode(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift);
[[nodiscard]] StatusCode ReleaseInSelectMode(RuntimeBlock** pp, int32_t instance);

