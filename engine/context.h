// The EngineContext header that begins the host's block, and the fixed-layout
// records it embeds. Internal to the engine: no folder above the engine
// includes this header; it comes only with the value stack's inline helpers
// (engine/values/valuestack.h), and natives reach the rest through calls.
#pragma once

#include <cstddef>

#include "engine/breakpoll.h"
#include "engine/engine.h"

// Where the next code word is: a space and a byte offset from that space's
// base, so a position survives a move of the block.
enum CodeSpace : uint32_t {
  kNoCode = 0,
  kCodeArea = 1,
  kDataStackCode = 3,
  kHeapCode = 4,
};

struct ProgramCounter {
  uint32_t space;
  uint8_t safe;  // may run in a nested RunInterpreter
  uint8_t pad[3];
  int32_t offset;
};
static_assert(sizeof(ProgramCounter) == 12);

struct RandomGeneratorState {
  uint32_t a;
  uint32_t b;
};

// The failing operation's name with its NUL: "class::method" at its longest,
// two 32-byte names and "::", fits whole.
constexpr int kFailingNameBytes = 68;

// Saved with the engine state and copied on every thread switch: fixed
// 192-byte layout of forty-eight 32-bit words, stack bases as offsets from
// the context.
struct ThreadRecord {
  int32_t descBase;  // 0
  int32_t descCapacity;
  int32_t descLength;
  int32_t frameIndex;
  int32_t dataBase;  // 4
  int32_t dataCapacity;
  int32_t dataTop;
  RandomGeneratorState uniform;  // 7
  RandomGeneratorState normal;   // 9
  uint32_t pcSpace;              // 11
  int32_t pcSafe;
  int32_t pcOffset;
  int32_t errorCode;  // 14
  int32_t errorFunction;
  int32_t errorPosition;
  char failingName[kFailingNameBytes];  // 17
  int32_t next;                         // 34: heap index of the next thread, 0 ends the list
  int32_t id;
  double sliceUsed;           // 36
  double totalTime;           // 38
  int32_t schedulingCounter;  // 40
  int32_t priority;           // 1..41
  int32_t clockState;         // offset from the context start
  int32_t reserved;
  double wakeTime;   // 44: -1 when awake
  double lastSleep;  // 46
};
static_assert(sizeof(ThreadRecord) == 192);
static_assert(offsetof(ThreadRecord, uniform) == 7 * 4);
static_assert(offsetof(ThreadRecord, pcSpace) == 11 * 4);
static_assert(offsetof(ThreadRecord, failingName) == 17 * 4);
static_assert(offsetof(ThreadRecord, next) == 34 * 4);
static_assert(offsetof(ThreadRecord, sliceUsed) == 36 * 4);
static_assert(offsetof(ThreadRecord, schedulingCounter) == 40 * 4);
static_assert(offsetof(ThreadRecord, wakeTime) == 44 * 4);

struct DisplayFormatSettings {
  int32_t digits;
  uint8_t format;    // format letter
  uint8_t imagUnit;  // 'i' or 'j'
  uint8_t loose;
  uint8_t pad;
  int32_t hostWords[2];
};

// One installed library: its run of records.
struct LibraryListEntry {
  const NativeFunctionRecord* first;
  int32_t count;
  uint8_t flag;  // kept for the host, consulted nowhere
  uint8_t pad[3];
};
static_assert(sizeof(LibraryListEntry) == 16);

// A named integer the host defines for natives; the name is the caller's.
struct NamedItem {
  const char* name;
  int32_t value;
  int32_t pad;
};
static_assert(sizeof(NamedItem) == 16);

using ClockCallback = double (*)(void* state, int processTime, int reset);
using SliceTestCallback = bool (*)(intptr_t arg);
// Charset callbacks: the leading bytes to skip; one character decoded at
// *position (always consuming a byte) into out, the answer its 16-bit units
// (0 to 2: a character beyond U+FFFF is a surrogate pair); the character at
// units[0] (count units available) encoded at *position, the answer the units
// it took, 0 when it did not fit.
using CharsetBomTest = int (*)(const char* text, int length);
using CharsetDecoder = int (*)(const char* text, uint16_t* out, int* position, int length);
using CharsetEncoder = int (*)(const uint16_t* units, int64_t count, char* buffer, int* position, int size);

// The UTF-8 decoder in the charset callbacks' form.
int Utf8Decode(const char* text, uint16_t* out, int* position, int length);

// A null function marks a queued call of language code; the argument is then
// its call block.
struct PendingCall {
  PendingCallFunction function;
  void* argument;
};
constexpr int kPendingCallQueue = 16;

// A user function that a name resolved to from a library, valid while the
// store's generation is the one it was found in.
struct ResolutionCacheSlot {
  int32_t name;
  int32_t library;  // with bit 30 while private functions are ignored
  uint32_t generation;
  int32_t entry;  // -1: no user function of that name
};
constexpr int kResolutionCacheSlots = 16;

// The first native record of a name (and native class) and the builtin of
// that name, as a call through a function value found them, while the library
// list is the one they were found in: cellfun would otherwise search every
// record on every call.
struct NameResolutionSlot {
  uint64_t generation;  // the registry's; 0 empty
  int32_t objectClass;
  int32_t length;
  char name[32];
  int32_t native;  // its number over all libraries; -1 none, -2 not looked for yet
  int32_t builtinKnown;
  const void* builtin;  // a BuiltinRecord, null none
};
constexpr int kNameResolutionSlots = 8;

// The item of a list or row of cells that a loop over it (for v = c) reached
// at its last step, so that the next step resumes there: the loop's value is
// known by its places on the stacks and its cells, which no other value has
// while the loop runs, and every step writes it. Forgotten whenever the
// stacks are replaced (ForgetScopeFrame).
struct LoopWalk {
  int32_t at;    // descriptor word of the loop's value, -1 none
  int64_t data;  // its first data cell
  int32_t cells;
  int32_t step;   // the step that reached the item
  int64_t steps;  // the loop's count of steps
  int64_t item;   // as in an ElementWalk
  int64_t offset;
};

// What the machine keeps of the stacks before an instruction runs through a
// handler, so that an instruction short of room is repeated on its inputs as
// they came, whatever it pushed, popped or relabelled before the shortage
// (engine/repeat.cpp). An instruction of more inputs than the context holds
// keeps their descriptors in a heap block of its own for as long as it runs.
constexpr int kKeptArguments = 16;
struct KeptStacks {
  int32_t descLength;
  int32_t dataTop;
  int32_t frameIndex;
  int32_t thread;
  int32_t count;  // input descriptors kept, -1 when nothing is kept
  int32_t spill;  // heap block of the descriptors when count > kKeptArguments, 0 none
  uint64_t hash;  // under the injection: of the inputs' data cells
  ValueDescriptor arguments[kKeptArguments];
};

// The growth check's failures for room, injected into the room checks of an
// instruction the machine may repeat (SetGrowthCheck's "inject").
struct RoomFailureInjection {
  uint8_t on;
  uint8_t armed;      // a repeatable instruction runs: its checks count
  uint8_t injected;   // the last failure for room was injected, not real
  uint8_t repeating;  // the next run repeats the instruction whose failure was injected
  int32_t nesting;    // nested runs under the armed instruction: their checks do not count
  int32_t assured;    // calls in room their caller checked (InCheckedRoom): theirs do not either
  int32_t checks;     // room checks of this run of the instruction
  int32_t failAt;     // the check that fails, 0 none
  uint64_t effects;   // side effects when armed: after output a failure would not be repeated
  uint64_t random;    // the seeded choice's state, 0: each check in turn
};

struct EngineContext {
  ServiceTable services;  // must stay first: extensions find it at offset 0

  // descriptor stack: 32-bit words; values take three, frames more
  int32_t* descBase;
  int32_t descCapacity;
  int32_t descLength;
  int32_t frameIndex;

  // data stack: 8-byte cells
  Cell* dataBase;
  int32_t dataCapacity;
  int32_t dataTop;

  // variable heap
  Cell* heapBase;
  int32_t heapSize;
  int32_t heapFirstFree;  // a block boundary with every block before it in use: allocation starts there
  // What the last walks learnt beyond the first-free bound: every free block
  // from the bound up to `end` (a block boundary) is smaller than `below`
  // cells and has no free neighbour after it, so a walk for `below` cells or
  // more would pass them all without merging or taking one, and starts at
  // `end`. Without it, the many small free blocks an unwinding leaves between
  // blocks still in use are walked again for every new frame of the next
  // deep recursion. end 0: nothing known. Header only, never saved.
  struct {
    int32_t end;
    int32_t below;
  } heapPassed;
  uint64_t heapBlocksWalked;  // blocks the allocation walks looked at, for the tests of their cost

  // code area: entry table, compiled code growing up, symbols growing down
  int16_t* codeBase;
  int32_t codeSize;       // 16-bit words
  int32_t entryCapacity;  // function-store entries
  int32_t entriesInUse;
  int32_t codeTop;        // words from the area start
  int32_t symbolBytes;    // size of the symbol area, negated
  int32_t compileOutput;  // word where a compilation is writing code, 0 when none

  // the core library's builtins and display; null until the host installs them
  const CoreLibraryTable* core;

  // native registry
  LibraryListEntry* libraries;
  int32_t libraryCount;
  // The library list's generation, unique in the process, 0 without a
  // library: it names the list to the hook index. Header only, never saved.
  uint64_t registryGeneration;
  int32_t runningNativeClass;
  void* nativeUserData;

  // named items
  NamedItem* namedItems;
  int32_t namedItemCount;

  // clock
  ClockCallback clock;
  void* clockData;
  int32_t clockStateSize;

  // pending calls
  PendingCallResolver pendingResolver;
  void* pendingTarget;
  PendingCall pendingCalls[kPendingCallQueue];
  int32_t pendingCount;

  // threads
  ThreadRecord mainThread;
  int32_t currentThread;   // heap index, 0 the main thread
  int32_t threadListHead;  // heap index, 0 when there are none
  int32_t nextThreadId;
  double mainSliceUsed;
  double timeSlice;  // seconds
  SliceTestCallback sliceTest;
  intptr_t sliceArg;       // without a callback: the switch-request flag
  int32_t semaphoreTable;  // heap index, -1 none
  int32_t semaphoreCapacity;
  int32_t lastSemaphoreId;

  // random generators
  RandomGeneratorState uniformRandom;
  RandomGeneratorState normalRandom;

  // execution
  ProgramCounter pc;
  uint8_t running;

  // error state
  int32_t errorCode;
  int32_t errorFunction;
  int32_t errorPosition;
  char failingName[kFailingNameBytes];
  int32_t lastErrorRecord;     // heap index, -1 none
  int32_t currentErrorRecord;  // heap index, -1 none

  // compiler settings
  uint8_t lineInfo;
  int32_t optimisationLevel;
  uint8_t discardAssert;
  uint8_t ignorePrivate;

  // Calls in a loop would search the function store every time: what a name
  // resolved to is remembered until the store or a use list changes.
  uint32_t storeGeneration;
  ResolutionCacheSlot resolutionCache[kResolutionCacheSlots];
  NameResolutionSlot nameResolutions[kNameResolutionSlots];  // header only, never saved
  LoopWalk loopWalk;                                         // header only, never saved

  // break polling
  BreakPollCallback breakPoll;
  void* breakPollData;

  // how extension libraries are opened; null: none can be
  const SharedLibraryService* sharedLibraries;

  // growth under a running command
  BlockGrowthCallback blockGrowth;
  void* blockGrowthData;
  // The host's exchange of touched pages for untouched ones (SetPageExchange).
  PageExchange pageExchange;
  int64_t roomAsked;     // bytes the last operation short of room asked for, -1 unknown
  int32_t roomRegion;    // a status naming the region a compilation short of room ran out of, 0 unknown
  uint64_t sideEffects;  // counts what an instruction cannot do twice: stream traffic, native re-entries
  uint8_t breakPending;  // with breaks entering the debugger: a report is waiting for its second
  // The growth check (SetGrowthCheck): the random choice's state, 0 off;
  // the cells of the reserve that lies below the data stack at one growth
  // and above it at the next, so that the data stack moves every time
  // (growthCheckGapBelow says where it lies now); whether every place that
  // may grow the block grows it.
  uint64_t growthCheck;
  int32_t growthCheckGap;
  uint8_t growthCheckGapBelow;
  uint8_t growthCheckEvery;
  RoomFailureInjection injection;
  // The stacks before the running instruction. Header only, never saved.
  KeptStacks kept;

  // charsets; all null means plain 8-bit text
  CharsetBomTest charsetBom;
  CharsetDecoder charsetDecode;
  CharsetEncoder charsetEncode;

  DisplayFormatSettings display;

  // descriptors
  int32_t nextDescriptor;
  int32_t redirect[2];      // where descriptors 1 and 2 go
  uint8_t redirectCopy[2];  // also write to the original
  uint8_t* memoryBuffer;    // behind descriptor 5
  int32_t memoryCapacity;
  int32_t* memoryPosition;
  // Descriptors whose last line-mode read ended on a CR, oldest first: an LF
  // read next on one of them completes that line end. Header only, never saved.
  int32_t crPending[16];
  int32_t crPendingCount;

  // source suffixes
  const char* librarySuffix;
  const char* helpSuffix;

  // debugger
  int32_t breakpointList;  // heap index, -1 none
  int32_t breakpointCount;
  uint8_t breakpointFlag;
  int32_t profilerFunction;
  int32_t profilerHeap;
  int32_t echo;  // -1 off, -2 every function, else the echoed function's entry
  int32_t echoDescriptor;
  uint8_t breakEntersDebugger;  // a break stops in the debugger instead of halting

  // The element count of the composite last counted in a variable's block,
  // and the item of it last reached, so that a loop indexing a list neither
  // counts all of it nor walks to its item from the first on every step. It
  // holds while stamp equals valueStamp, which every change that may move or
  // rewrite it advances (ValuesChanged); a change inside one of its items
  // keeps it, moving the item reached by the cells the change added
  // (KeepCountedElements). Header only, never saved.
  // Two composites are kept, the last counted and the one before it, so
  // that c{i}{j} walks neither; of each, the item last reached and the one
  // reached before it, so that x(k) = x(1) walks to neither.
  uint64_t valueStamp;
  struct CountedComposite {
    uint64_t stamp;
    int32_t block;
    int32_t offset;  // of the composite's header in the block
    int64_t cells;
    int64_t elements;
    int64_t item;     // items counted after the first (dims excluded), of the one reached
    int64_t itemAt;   // its header's offset in the block; 0 none reached yet
    int64_t spare;    // the item reached before it, as item
    int64_t spareAt;  // as itemAt
  } counted, countedBefore;
  // Items of one composite reached by long walks, in order of their numbers,
  // so that a walk backwards (items deleted from the end) resumes close by:
  // a walk over kLadderReach items or more leaves kLadderStep - 1 rungs
  // along its way, and a later walk between two rungs finer ones. It holds
  // as the counted composites do.
  // Sixty rungs reach down to walks of 64 items from a million items.
  static constexpr int kLadderRungs = 64;
  static constexpr int64_t kLadderReach = 64;
  static constexpr int64_t kLadderStep = 16;
  struct {
    uint64_t stamp;
    int32_t block;
    int32_t offset;
    int64_t cells;
    int32_t rungs;
    int32_t item[kLadderRungs];  // a composite holds fewer than 2^31 items
    int32_t at[kLadderRungs];    // and a block fewer cells
  } ladder;
  // The gap a loop keeps in the items of a list or cell array it fills in
  // order (engine/itemgap.h), and what tells such a fill. Header only,
  // never saved.
  struct {
    uint8_t open;
    uint32_t space;  // the loop's code space
    int32_t first;   // the loop's code: byte offsets [first, end) in the space
    int32_t end;
    int32_t store;  // byte offset of the store instruction
    int32_t frame;  // ctx->frameIndex of the loop's frame
    int32_t slot;   // the array's variable, a word of the descriptor stack
    int64_t front;  // the gap's first cell in the variable's block
    int64_t back;   // the first cell of the items after it
    int64_t next;   // the element (counted as ctx->counted counts) at back
    int32_t fields;  // elements of an item: 1, or a structure array's fields
    int32_t field;   // the element of its item the store takes
    // The last store an instruction made the usual way, and the last one
    // whose loop lets others read the array.
    uint32_t lastSpace;
    int32_t lastStore;
    int32_t lastSlot;
    int64_t lastItem;
    uint32_t unfitSpace;
    int32_t unfitStore;
  } itemGap;
  // Items the walks to an item stepped over, and those an offset table or a
  // rebuilt value steps over, for the tests of their cost.
  uint64_t itemsWalked;
  // The frame SkipPlainFrames last found for a plain frame (an eval's):
  // nested evals would otherwise walk every frame between on each variable
  // access. Frames between the two are plain. It holds until a frame
  // at or below `frame` is popped (FrameIndexDropped follows it down) or the
  // stacks are replaced (ForgetScopeFrame). Header only, never saved.
  struct {
    int32_t frame;  // -1: nothing known
    int32_t scope;
  } scopeFrame;
  // Frames on the running thread's stack, -1 when not counted since the
  // stack was replaced (the next call counts them), and the most a call may
  // make. Header only, never saved.
  int32_t frameDepth;
  int32_t callDepthLimit;
  // A call's argument pushed without its cells, which are still those of a
  // variable's block: the plain frame entry lends that block to the callee's
  // slot. It lives within one CallFunction instruction, which
  // fills the cells (MaterializeHollowArgument) on every other way out.
  // Header only, never saved.
  struct {
    int32_t block;  // the variable's block, 0 when there is none
    int32_t data;   // data-stack cell where the argument's cells belong
  } hollowArgument;
  // The index values the running indexing instruction converted to int32 in
  // place, by their number from the stack's bottom, with the class and kind
  // they came with: before the instruction runs again after a shortage of
  // room they are converted back (PutIndexValuesBack). Header only, never saved.
  struct IndexConversion {
    int32_t value;
    uint32_t cls;
    int32_t subtype;
  };
  struct {
    int32_t count;
    IndexConversion at[16];
    // A reference target read through and replaced by a copy of its value:
    // its number from the stack's bottom (-1 none) and its cells.
    int32_t referenceValue;
    ValueDescriptor referenceDescriptor;
    uint64_t reference[4];
  } indexConversions;
};
static_assert(offsetof(EngineContext, services) == 0);

// Forgets the index conversions noted for the running instruction's repeat.
inline void ForgetIndexConversions(EngineContext* ctx) {
  ctx->indexConversions.count = 0;
  ctx->indexConversions.referenceValue = -1;
}

// The heap was emptied or swept: a heap block kept for an instruction's
// inputs is gone with the rest.
inline void ForgetKeptStacksOfEmptiedHeap(EngineContext* ctx) {
  ctx->kept.spill = 0;
  ctx->kept.count = -1;
}

// No breakpoints, no profiled function, the echo setting unset: the
// debugger's state in a fresh engine and after the heap's reset.
inline void ClearDebuggerState(EngineContext* ctx) {
  ctx->breakpointList = -1;
  ctx->breakpointCount = 0;
  ctx->profilerFunction = -1;
  ctx->profilerHeap = -1;
  ctx->echo = -1;
  ctx->echoDescriptor = 2;
  ctx->breakEntersDebugger = 0;
}

// Every change to the function store's entries or a library's use list goes
// through here, so that no call keeps resolving to what the store held before.
inline void NoteFunctionStoreChange(EngineContext* ctx) {
  if (++ctx->storeGeneration != 0) return;
  for (ResolutionCacheSlot& s : ctx->resolutionCache) s.generation = 0;
  ctx->storeGeneration = 1;
}

// What FindScopeFrame keeps, and the count of frames: the stacks were replaced.
inline void ForgetScopeFrame(EngineContext* ctx) {
  ctx->scopeFrame = {-1, -1};
  ctx->frameDepth = -1;
  ctx->loopWalk.at = -1;
}

// Allocation walks the heap from its start again: its blocks were moved or
// rewritten as a whole.
inline void RestartHeapWalks(EngineContext* ctx) {
  ctx->heapFirstFree = 0;
  ctx->heapPassed = {0, 0};
}

// What the header takes of the block; regions start right after it.
constexpr size_t kContextHeaderBytes = (sizeof(EngineContext) + 7) & ~size_t{7};
static_assert(kContextHeaderBytes + 1024 < kMinEngineBlockBytes);

// First cell of every heap block: bits 0-29 cells after the header, bit 30 in use, bit 31 mark.
constexpr uint32_t kHeapCountMask = 0x3FFFFFFF;
constexpr uint32_t kHeapInUse = 0x40000000;
constexpr uint32_t kHeapMark = 0x80000000;

// One function-store entry takes 8 code words: four 32-bit words.
constexpr int kEntryWords = 8;
inline int32_t* FunctionEntryWords(EngineContext* ctx, int32_t entry) {
  return reinterpret_cast<int32_t*>(ctx->codeBase + kEntryWords * entry);
}

// Free code-area words between the compiled code and the symbol area. One
// word is always held back, so code and symbols never touch.
inline int32_t FreeCodeWords(const EngineContext* ctx) {
  return ctx->codeSize - ctx->codeTop - (-ctx->symbolBytes) / 2 - 1;
}

// The sizes InitEngineContext gives the regions for R bytes after the header.
// Growth to the default proportions takes the same sizes, so a grown block and
// a fresh one of its size are laid out alike.
struct RegionSizes {
  int32_t dataCells;
  int32_t heapCells;
  int32_t descWords;
  int32_t codeWords;
  int32_t entryCapacity;
};
RegionSizes PartitionRegions(int64_t regionBytes);
// The function-store entries a code area of that many words starts with.
int32_t EntryCapacityFor(int64_t codeWords);

// Writes the engine's entry points into the table at the context's start.
void FillServiceTable(EngineContext* ctx);
