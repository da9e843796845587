// What the runtime's two sides share: its status codes, the runtime block's
// header and regions, the instance records, the code items, the handlers'
// special ids and the event they are built from. Part of the runtime's face:
// a host includes runtime/runtimehost.h, a native runtime/runtimenative.h,
// and a file that does both runtime/runtime.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/breakpoll.h"
#include "engine/enginebase.h"
#include "engine/nativeface.h"
#include "graphics/device.h"
#include "graphics/graphics.h"
#include "graphics/subplot.h"
#include "runtime/variablestore.h"

// The runtime's status codes; 10000 (kExhaustedRsrc, graphics/graphics.h) and
// 10001 (kPlotOverflow, engine/enginebase.h) are named where the stores that raise
// them are. The name table and the variable store (runtime/variablestore.h)
// answer with these names as well.
constexpr StatusCode kTooSmallNameBuf = 10002;
constexpr StatusCode kNoMoreNameSlot = 10003;
constexpr StatusCode kNotEnoughMemForKV = 10004;
constexpr StatusCode kTooSmallUndoBuf = 10005;
constexpr StatusCode kNotEnoughMemForKVFile = 10006;
constexpr StatusCode kCircularMake = 10007;
constexpr StatusCode kTooManyVarInUndoBuf = 10008;
constexpr StatusCode kVarTooLargeForUndo = 10009;
constexpr StatusCode kVarNotInSet = 10010;  // varNotFound; the engine has its own kVarNotFound
constexpr StatusCode kVarDuplicate = 10011;
constexpr StatusCode kUndefElement = 10040;
constexpr StatusCode kNonexistentInstance = 10041;
constexpr StatusCode kCannotCreateFigure = 10042;
constexpr StatusCode kInvalidFigureId = 10043;
constexpr StatusCode kNonexistentUndoSet = 10044;
constexpr StatusCode kCannotUndo = 10058;
constexpr StatusCode kCannotRedo = 10059;
// Answers of the view's entries to the shell, besides kOk, kCancelled and errors.
constexpr StatusCode kNotHandled = 10200;       // the view neither captures nor repaints
constexpr StatusCode kRepaintNeeded = 10201;    // the view must repaint: the device could not draw the change
constexpr StatusCode kLanguageChanged = 10202;  // the shell reloads the title, About and Help texts
constexpr StatusCode kMoveSkipped = 10203;      // within the move interval: the view does nothing
// A failure the user must hear of: neither success, one of the view's
// answers, nor a handler that was cancelled (ended on purpose).
[[nodiscard]] constexpr bool IsFailureStatus(StatusCode st) {
  return st != kOk && st != kCancelled && (st < kNotHandled || st > kMoveSkipped);
}
// The runtime's codes and the plot stores' two lie above every code the engine raises.
[[nodiscard]] constexpr bool IsRuntimeStatus(StatusCode st) { return st >= kExhaustedRsrc; }

// The runtime's message table {code; identifier; message}, 60 entries in
// their fixed order, ended by a record with a null message.
extern const ErrorRecord kRuntimeErrorTable[61];

// ---------------------------------------------------------------------------
// The runtime block: a header of runtime state (in memory only, with native
// pointers) in a fixed reserve, then five regions in address order: 0 the
// engine context, 1 the display-list store growing up and the instance
// records stored down from the region's end, 2 the code words, 3 the name
// table, 4 the variable store.

constexpr int64_t kRuntimeHeaderBytes = 1024;
constexpr int64_t kMinRuntimeBlockBytes = 8192;
constexpr int32_t kInstanceRecordBytes = 22784;
constexpr int kMaxSubplots = 25;

struct RuntimeBlock;

// The natives' default user data: how a native of the runtime finds its block
// and the instance of the running handler.
struct CallContextRecord {
  RuntimeBlock* block;
  int32_t instance;
  uint8_t standardInput;  // 1 only while a plain-code application runs
  int32_t statusFlags;
  int32_t reserved;
};
constexpr int32_t kCallListChanged = 1;
constexpr int32_t kCallRedrawRequested = 2;
constexpr int32_t kCallCancelled = 4;

using RuntimeClock = double (*)(void* state, int processTime, int reset);
// The host's growth of the block: *size comes as the size the runtime asks
// for and goes back as the block's new size, at least that asked for but at
// the host's limit; false, and nothing changed, when the host cannot grow
// the block at all.
using MemoryGrowthCallback = bool (*)(RuntimeBlock** block, int64_t* size, void* userData);
// Answers 1 when the user confirmed, 0 when the user cancelled, and
// kNoDialogShown when the host has no way to show one (a host without a
// display): the dialog native then answers as cancelled where its outputs
// can say so, and fails with kNotSupported where a cancel would stop the
// code without a word.
using InputDialogCallback = int (*)(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength,
                                    char* edit, int32_t editSize, int32_t* editLength, int32_t flag, void* userData);
constexpr int kNoDialogShown = -1;
// A host's own standard input, asked when the runtime holds no input text:
// the bytes stored (at most capacity), 0 at the end of the input, -1 after a
// read error. It may block, as a console's read does.
using StandardInputReader = int32_t (*)(char* buffer, int32_t capacity, void* userData);
using RunningStatusCallback = void (*)(int32_t state, double seconds, void* userData);
using PostHandlerCallback = void (*)(RuntimeBlock* block, int32_t instance, void* userData);

// The current event, from which the handler calls build their special inputs.
struct EventRecord {
  int32_t subplot;
  int32_t kind;  // the handler kind being called, 0 outside calls
  double pressPixel[2];
  double x, y;        // the pointer at the hit, in data coordinates
  double x0, y0, z0;  // the hit element's point
  double dragPixel[2];
  double x1, y1, z1;  // the pointer during a drag, or a control's new value
  double dx, dy;
  // What the handler's _q input gives: a parametric curve's parameter at the
  // hit vertex, a root locus's gain ratio during a drag, or a pair (with
  // kEventQPair): a plane sensor's (s, t) or a sphere sensor's azimuth and
  // elevation.
  double parameters[2];
  int32_t element;
  int32_t item;
  int32_t index;
  uint32_t flags;
};
// The event's flags: which of its fields are available, and what the hit or
// the drag found. The record lives in the runtime block, which images save,
// so a bit keeps its value for good.
enum : uint32_t {
  kEventX = 0x1,
  kEventX0 = 0x2,
  kEventX1 = 0x4,
  kEventY = 0x8,
  kEventY0 = 0x10,
  kEventY1 = 0x20,
  kEventZ0 = 0x40,
  kEventZ1 = 0x80,
  kEventQ = 0x100,
  kEventQPair = 0x200,
  kEventShift = 0x400,
  kEventElement = 0x800,
  kEventItem = 0x1000,
  kEventIndex = 0x2000,
  kEventDelta = 0x4000,
  kEventControlMoved = 0x8000,  // the drag changed a control's element itself
  kEventLegend = 0x10000,       // the legend was hit: no other bit is set
};

// The option word of _pl, one per subplot: the scale flags and plot options
// in a layout of its own, kept in saved variables and images, so a bit keeps
// its value for good. The scale lies in the bits of its numeric form
// (kScaleForm*); frame, label and margin are kept inverted, so that 0 means
// the defaults.
constexpr uint32_t kStateLogX = kScaleFormLogX;
constexpr uint32_t kStateGridX = 0x20;
constexpr uint32_t kStateLogY = kScaleFormLogY;
constexpr uint32_t kStateDecibelY = kScaleFormDecibelY;
constexpr uint32_t kStateGridY = 0x800;
constexpr uint32_t kStateEqual = kScaleFormEqual;
constexpr uint32_t kStateGridBasic = 0x2000;  // the grid level: full or basic as the options have it, none otherwise
constexpr uint32_t kStateGridFull = 0x4000;
constexpr uint32_t kStateNoFrame = 0x8000;
constexpr uint32_t kStateNoLabel = 0x10000;
constexpr uint32_t kStateSelected = 0x20000;
constexpr uint32_t kStateLegend = 0x40000;
constexpr uint32_t kStateNoMargin = 0x80000;
constexpr uint32_t kStateLegendLeft = 0x100000;
constexpr uint32_t kStateLegendLower = 0x200000;
// A draw handler's grid and scale commands set what nobody chose yet; the
// user's choices, and the state's, stand over them. A word without these
// bits (one stored before they were kept) counts as chosen.
constexpr uint32_t kStateOptionsUnchosen = 0x400000;
constexpr uint32_t kStateScaleUnchosen = 0x800000;
static_assert(kStateLogX == 0x1 && kStateLogY == 0x40 && kStateDecibelY == 0x80 && kStateEqual == 0x1000);

// Standard input of a plain-code application: 0 idle, 1 waiting, 2 text available.
enum : int32_t { kInputIdle = 0, kInputWaiting = 1, kInputAvailable = 2 };

// The display list being drawn into: its key (-1 none), its payload's offset
// in the store and its capacity, in doubles, and the doubles used.
struct CurrentListRecord {
  int32_t key;
  int32_t offset;
  int32_t capacity;
  int32_t used;
};
static_assert(sizeof(CurrentListRecord) == 4 * sizeof(int32_t));

// The five regions behind the header, in their order in the block: the
// engine's context and its own regions (engine/regionroom.h), the store of
// display lists and values with the instance records at its end, the
// application's code words, the name table and the variable store.
enum RuntimeRegionIndex : int {
  kEngineRegion,
  kStoreRegion,
  kCodeWordsRegion,
  kNameTableRegion,
  kVariableStoreRegion,
  kRuntimeRegionCount,
};

struct RuntimeBlock {
  int32_t regionSize[kRuntimeRegionCount];
  int32_t codeWordsUsed;
  uint8_t busy;
  int32_t reservedWord;
  int32_t lineEndStyle;  // 0 CR, 1 LF, 2 CR LF
  int32_t instanceCount;
  int32_t nextInstanceId;
  int32_t savedCurrentInstance;
  CurrentListRecord currentList;
  int32_t currentSubplot;
  CallContextRecord callContext;
  int32_t layoutWord;
  BreakPollCallback breakTest;
  void* breakTestData;
  const DrawingDevice* device;
  void* deviceContext;
  int32_t reservedWords[3];
  InputDialogCallback inputDialog;
  void* inputDialogData;
  RunningStatusCallback runningStatus;
  void* runningStatusData;
  double nextStatusTime;
  double minimumMoveInterval;
  double nextMoveInterval;
  MemoryGrowthCallback memoryGrowth;
  void* memoryGrowthData;
  RuntimeClock clock;
  uint8_t* clockStates;  // the runtime's three, each clockStateSize bytes
  int32_t clockStateSize;
  uint8_t defaultSandbox;
  int32_t mouseMode;
  PlotStyle defaultStyles[2];
  uint8_t highlight;
  int32_t manipulatedSubplot;
  uint8_t elementCursor;
  int32_t lastHandlerSubplot;
  EventRecord event;
  uint8_t outlinesShown;
  double outlineOffset[2];
  // The zoom gesture's rubber band, between the anchor and the moving point
  // in the manipulated subplot's pixels; the group's subplots show it too.
  double anchor[2];
  double movingPoint[2];
  uint32_t groupMask;
  uint8_t rubberBandShown;
  PostHandlerCallback postHandler;
  void* postHandlerData;
  // The standard-input text stays the supplier's until it has been read.
  const char* inputText;
  int32_t inputLength;
  int32_t inputRead;
  int32_t inputState;
  StandardInputReader inputReader;
  void* inputReaderData;
  int32_t resizeCorner;  // select mode: 0 a move, 1..4 the corner handle grabbed
  int32_t targetCell;    // select mode: the grid cell the moved subplots reached, -1 none
  uint8_t growsInPlace;  // the host's growth keeps the block where it lies
};
static_assert(sizeof(RuntimeBlock) <= kRuntimeHeaderBytes, "the header outgrew its reserve");
static_assert(kRuntimeHeaderBytes % 8 == 0, "the regions behind the header hold doubles");

// Regions, as the header's sizes place them now.
uint8_t* RuntimeRegion(RuntimeBlock* block, int region);
EngineContext* RuntimeEngine(RuntimeBlock* block);
double* RuntimeBlockStore(RuntimeBlock* block);
int32_t* RuntimeCodeWords(RuntimeBlock* block);
NameTable* RuntimeNameTable(RuntimeBlock* block);
VariableStore* RuntimeVariableStore(RuntimeBlock* block);
// The store's size in doubles when n instance records sit at the region's end.
int32_t BlockStoreDoubles(const RuntimeBlock* block, int32_t records);

void InitCallContext(CallContextRecord* record, int32_t instance, RuntimeBlock* block, uint8_t standardInput);
void SetCallContextBlock(CallContextRecord* record, RuntimeBlock* block);
bool IsSelfCancelStatus(const RuntimeBlock* block, StatusCode status);

// Memory growth: the statuses after which a caller grows the block
// (ExpandRuntimeMemory, GrowInPlaceForRetry) and repeats the operation.
bool IsGrowAndRetryStatus(StatusCode status);

// The styles an instance's sections draw their frames with, in stored order.
struct InstanceFrameStyles {
  PlotStyle figure;
  PlotStyle fill;
  PlotStyle diagramGrid;  // also the style of the grids the diagram commands add
  PlotStyle grid;
  PlotStyle frame;
  PlotStyle highlightedFrame;  // while the figure has mouse handlers to show
};
static_assert(sizeof(InstanceFrameStyles) == 48);
static_assert(offsetof(InstanceFrameStyles, diagramGrid) == 16);
static_assert(offsetof(InstanceFrameStyles, highlightedFrame) == 40);

// ---------------------------------------------------------------------------
// Instance records: a stored format, record i in the 22,784 bytes that end
// 22,784 * i bytes before the end of the store region.

struct InstanceRecord {
  int32_t id;
  uint8_t started;
  uint8_t builtIn;
  uint8_t sandbox;
  uint8_t reserved7;
  int32_t idleState;
  uint8_t idleResume;
  uint8_t idleAllowed;
  uint8_t reserved14[2];
  int32_t idleMode;
  uint8_t reserved20[4];
  double nextIdleTime;
  double lastIdleTime;
  uint32_t optionBits;
  InstanceFrameStyles frameStyles;
  int32_t maxSubplots;
  int32_t rows;
  int32_t columns;
  uint32_t selection;
  uint8_t freeLayout;
  uint8_t reserved109[3];
  double box[4];  // x0, x1, y0, y1 in pixels
  int32_t pointerSubplot;
  int32_t editSubplot;
  int32_t editElement;
  int32_t editSelectionStart;
  int32_t editSelectionEnd;
  uint8_t reserved164[4];
  SubplotRecord subplots[kMaxSubplots];
  double springs[kMaxSubplots][6];  // x before, width, x after, y before, height, y after
  uint8_t needsRedraw;
  uint8_t menuStale;
  uint8_t reserved22570[2];
  int32_t menuKey;
  uint8_t menuStates[3][64];
  int32_t language;  // word offset of its marker from the head, -2 none
  int32_t currentFigure;
  uint8_t firstRun;
  uint8_t eventFlag;
  uint8_t reserved22778[6];
};

// The subplots of the instance's layout, within the records it has.
inline int32_t SubplotCount(const InstanceRecord* r) {
  const int32_t n = r->rows * r->columns;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : n;
}
static_assert(sizeof(InstanceRecord) == kInstanceRecordBytes);
static_assert(offsetof(InstanceRecord, started) == 4);
static_assert(offsetof(InstanceRecord, sandbox) == 6);
static_assert(offsetof(InstanceRecord, idleState) == 8);
static_assert(offsetof(InstanceRecord, idleResume) == 12);
static_assert(offsetof(InstanceRecord, idleAllowed) == 13);
static_assert(offsetof(InstanceRecord, idleMode) == 16);
static_assert(offsetof(InstanceRecord, nextIdleTime) == 24);
static_assert(offsetof(InstanceRecord, lastIdleTime) == 32);
static_assert(offsetof(InstanceRecord, optionBits) == 40);
static_assert(offsetof(InstanceRecord, frameStyles) == 44);
static_assert(offsetof(InstanceRecord, maxSubplots) == 92);
static_assert(offsetof(InstanceRecord, rows) == 96);
static_assert(offsetof(InstanceRecord, columns) == 100);
static_assert(offsetof(InstanceRecord, selection) == 104);
static_assert(offsetof(InstanceRecord, freeLayout) == 108);
static_assert(offsetof(InstanceRecord, box) == 112);
static_assert(offsetof(InstanceRecord, pointerSubplot) == 144);
static_assert(offsetof(InstanceRecord, editSubplot) == 148);
static_assert(offsetof(InstanceRecord, editElement) == 152);
static_assert(offsetof(InstanceRecord, editSelectionStart) == 156);
static_assert(offsetof(InstanceRecord, editSelectionEnd) == 160);
static_assert(offsetof(InstanceRecord, subplots) == 168);
static_assert(offsetof(InstanceRecord, springs) == 21368);
static_assert(offsetof(InstanceRecord, needsRedraw) == 22568);
static_assert(offsetof(InstanceRecord, menuStale) == 22569);
static_assert(offsetof(InstanceRecord, menuKey) == 22572);
static_assert(offsetof(InstanceRecord, menuStates) == 22576);
static_assert(offsetof(InstanceRecord, language) == 22768);
static_assert(offsetof(InstanceRecord, currentFigure) == 22772);
static_assert(offsetof(InstanceRecord, firstRun) == 22776);
static_assert(offsetof(InstanceRecord, eventFlag) == 22777);

// The handler special variables {id; name}, entered into the name table at
// every reset, ended by id -1.
struct SpecialVariableRecord {
  int32_t id;
  char name[12];
};
extern const SpecialVariableRecord kSpecialVariables[47];
// The id of the handler value of that name (_x1, _msg, ...); -1 for none.
int32_t FindHandlerValue(const char* name);
// Whether the handler value means something as an input (output false) or an
// output of a handler line of that item kind: the event's values come to the
// figures' handlers, _key to a key's, _xdata into Paste As and out of Copy
// As, _msg out of the handlers whose status text the view shows; _width and
// _height come to all, _idlerate and _idleamount go out of all.
bool HandlerValueApplies(int32_t kind, int32_t id, bool output);

InstanceRecord* InstanceRecordAt(RuntimeBlock* block, int32_t index);

InstanceRecord* FindInstanceRecord(RuntimeBlock* block, int32_t instance);

// ---------------------------------------------------------------------------
// Code items in the code-words region: little-endian i32 words {kind; length in words,
// both included; payload}. Positions are word indices from the region's
// start; positions kept in records are word offsets from the instance's head.

enum CodeItemKind : int32_t {
  kItemHead = 1,
  kItemTitle = 2,
  kItemVersion = 3,
  kItemHelp = 5,
  kItemOptions = 6,
  kItemInit = 7,
  kItemInitTextHandler = 9,
  kItemTerminate = 8,
  kItemLanguage = 11,
  kItemSectionBegin = 12,
  kItemSectionEnd = 13,
  kItemPasteAs = 14,
  kItemCopyAs = 15,
  kItemMake = 16,
  kItemNamedFunction = 17,
  kItemMenusEnd = 18,
  kItemMenuItem = 19,
  kItemMenuTitle = 20,
  kItemSubmenuBegin = 22,
  kItemSubmenuEnd = 23,
  kItemFigure = 24,
  kItemSeparator = 25,
  kItemMouseDown = 26,
  kItemMouseDrag = 27,
  kItemFallbackDrag = 28,  // a drag no element's handler takes
  kItemMouseUp = 29,
  kItemDoubleClick = 30,
  kItemMouseOver = 31,
  kItemMouseOut = 32,
  kItemMouseScroll = 33,
  kItemDragIn = 34,
  kItemDragOut = 35,
  kItemDraw = 36,
  kItemFigureHandler = 37,
  kItemResize = 38,
  kItemAfterDisplay = 39,
  kItemKey = 40,
  kItemIdle = 41,
  kItemEmbeddedData = 43,
  kItemLibrarySource = 44,
  kItemInitText = 45,
  kItemPlainCode = 47,
  kItemLanguageInit = 48,  // asks for the init handlers of the current language
};
// Mouse items hold {element id; handler payload}; mouseout, no element's, holds the payload alone.
constexpr bool IsMouseItem(int32_t kind) {
  return kind >= kItemMouseDown && kind <= kItemDragOut && kind != kItemMouseOut;
}
// A figure's handlers: its mouse events, mouseout, draw and the one for all events.
constexpr bool IsFigureHandlerItem(int32_t kind) {
  return IsMouseItem(kind) || kind == kItemMouseOut || kind == kItemDraw || kind == kItemFigureHandler;
}
// A handler input may be an integer constant from kLowestConstantInput to
// kHighestConstantInput. Its id lies beyond every name's: kConstantIdBase + c,
// or c - kConstantIdBase when c is negative.
constexpr int32_t kConstantIdBase = 1 << 30;
constexpr int32_t kLowestConstantInput = -kConstantIdBase;
constexpr int32_t kHighestConstantInput = kConstantIdBase - 1;
constexpr int32_t ConstantInputId(int32_t c) { return c >= 0 ? kConstantIdBase + c : c - kConstantIdBase; }

[[nodiscard]] StatusCode FindInstanceCodeBlock(RuntimeBlock* block, int32_t instance, int32_t* head);
// position -1 starts at the instance's head.
[[nodiscard]] StatusCode FindNextCodeItem(RuntimeBlock* block, int32_t instance, int32_t* position, int32_t kind);
// Language guards: whether the items after the guard item at p are active.
// A section end leaves the item searches inactive; the menu scan shows the
// items behind it again.
void ApplyLanguageGuard(const int32_t* w, int32_t p, int32_t head, int32_t language, bool sectionEndShows,
                        bool* active);
// The first active item of the kind before the first active menu item or
// figure; payload points behind the first payload word.
[[nodiscard]] StatusCode FindInstanceItem(RuntimeBlock* block, int32_t instance, int32_t kind, const int32_t** payload,
                                          int32_t* first);
// The first active named-function item (kind 17) that exports exactly the
// name; *handler gets its handler payload's offset from the head.
// kNonexistentInstance without the instance, kUndefElement when nothing exports the name.
[[nodiscard]] StatusCode FindNamedFunctionItem(RuntimeBlock* block, int32_t instance, const char* name, int32_t length,
                                               int32_t* handler);
bool IsPlainCodeInstance(RuntimeBlock* block, int32_t* instance);
[[nodiscard]] StatusCode RemoveInstanceCodeBlock(RuntimeBlock* block, int32_t instance);
int32_t GetInstanceLibraryId(RuntimeBlock* block, int32_t instance);
int32_t FindInstanceByName(RuntimeBlock* block, const char* name);

// ---------------------------------------------------------------------------
// Figures. A subplot's figure is the word offset of its figure item from the
// head, or kFigureNone, kFigureMissing ("???"), kFigureNoFigure.

constexpr int32_t kFigureNone = -3;
constexpr int32_t kFigureMissing = -2;
constexpr int32_t kFigureNoFigure = -1;
constexpr int32_t kNoHandler = -2;
enum HandlerSlot : int {
  kSlotDraw,
  kSlotMouseDown,
  kSlotMouseDrag,
  kSlotFallbackDrag,
  kSlotMouseUp,
  kSlotDoubleClick,
  kSlotMouseOver,
  kSlotMouseOut,
  kSlotMouseScroll,
  kSlotDragIn,
  kSlotDragOut,
  kHandlerSlotCount
};
struct FigureHandlers {
  int32_t slot[kHandlerSlotCount];  // word offsets of handler payloads from the head, or kNoHandler
  bool mouseOverForElement;
};

// ---------------------------------------------------------------------------
// Handler calls. A handler payload {function; n inputs; n outputs; output
// ids; input ids} is named by its word offset from the instance's head.

// Special variable ids of handler inputs and outputs.
enum SpecialId : int32_t {
  kSpecialZ = 2,
  kSpecialZ0 = 3,
  kSpecialZ1 = 4,
  kSpecialX = 5,
  kSpecialX0 = 6,
  kSpecialX1 = 7,
  kSpecialY = 8,
  kSpecialY0 = 9,
  kSpecialY1 = 10,
  kSpecialTheta = 11,
  kSpecialTheta0 = 12,
  kSpecialTheta1 = 13,
  kSpecialRho = 14,
  kSpecialRho0 = 15,
  kSpecialRho1 = 16,
  kSpecialP0 = 17,
  kSpecialP1 = 18,
  kSpecialKx = 19,
  kSpecialKy = 20,
  kSpecialKz = 21,
  kSpecialDx = 22,
  kSpecialDy = 23,
  kSpecialDz = 24,
  kSpecialQ = 25,
  kSpecialM = 26,
  kSpecialAction = 27,
  kSpecialId = 28,
  kSpecialNb = 29,
  kSpecialIx = 30,
  kSpecialParam = 31,
  kSpecialKey = 32,
  kSpecialFd = 33,
  kSpecialWidth = 34,
  kSpecialHeight = 35,
  kSpecialXdata = 36,
  kSpecialXdatatype = 37,
  kSpecialMsg = 38,
  kSpecialCursor = 39,
  kSpecialIdleRate = 40,
  kSpecialIdleAmount = 41,
  // The saved state, variables of every instance: _pl to _help.
  kSpecialPl = 100,
  kSpecialPpl = 101,
  kSpecial3d = 102,
  kSpecialTitle = 103,
  kSpecialVersion = 104,
  kSpecialHelp = 105,
  kSavedStateFirst = kSpecialPl,
  kSavedStateLast = kSpecialHelp,
};

// A static text of at most 255 bytes, good until the next call; the block
// may be null for statuses that are not IsRuntimeStatus.
const char* FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status);
// A failure for lack of room: the engine's out of memory, or a status of the
// grow-and-retry set that reached the caller because the block could not grow.
bool IsOutOfRoomStatus(StatusCode status);

// ---------------------------------------------------------------------------
// Application menus.

// Bits of a menu state byte.
constexpr uint8_t kMenuEnabled = 1;
constexpr uint8_t kMenuChecked = 2;

// ---------------------------------------------------------------------------
// Mouse dispatch: the view's mouse events turned into handler calls (mode 1)
// or built-in gestures (zoom, pan, camera, select). Positions are device
// pixels of the figure view; every entry finds the instance again after each
// call, since the block may move.

enum MouseMode : int32_t { kModeManipulate = 1, kModeZoom, kModeZoomX, kModePan, kModeSelect };
enum GestureKindCode : int32_t {
  kGestureManipulate = 1,
  kGestureZoom = 2,
  kGestureZoomX = 3,
  kGesturePan = 4,
  kGestureSelect = 5,
  kGestureOrbit = 8,
  kGestureDollyLateral = 11,
  kGestureDollyForward = 12,
};
// Cursor kinds of GetCursorKindAt.
enum CursorKind : int32_t {
  kCursorArrow = 0,
  kCursorElement = 1,
  kCursorZoomIn = 2,
  kCursorZoomOut = 3,
  kCursorZoomXIn = 4,
  kCursorZoomXOut = 5,
  kCursorPan = 6,
  kCursorPanX = 7,
  kCursorSelect = 8,
  kCursorOrbit = 9,
  kCursorDollyLateral = 13,
  kCursorDollyForward = 14,
  kCursorKeep = 15,  // the hit test failed: the view keeps its cursor
};
