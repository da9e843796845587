// The function store through a stub code generator and stub source readers:
// declarations, compilation on demand and in the pending pass, text typed at
// the command line, and growing, compacting and resetting the code area with
// every code position held by frames and threads following the moved code.
#include "engine/functionstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corelib/corelib.h"
#include "engine/bytecode.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values/valuestack.h"
#include "tests/engine/stack_fixture.h"

namespace {

// What the stubs answer and what they saw.
struct Stubs {
  // Number of marker words the stub compiler writes after its header; HoldsItsCode checks exactly
  // this many, so a test must not change it between compiling and checking.
  int32_t codeWords = 6;
  // Status the stub compiler returns before writing anything, so a non-kOk answer leaves the
  // output area untouched and lets a test see how the store maps and reports the failure.
  StatusCode answer = kOk;
  // Run after the stub has written its output and set the used count, to act as a compiler that
  // interns names or declares functions in mid-compilation.
  void (*afterWriting)(EngineContext*) = nullptr;
  int calls = 0;
  std::string text;
  bool stop = false;
  int32_t line = 0, entry = 0, library = 0;
  // Set when the text the compiler received lies wholly inside the used part of the descriptor
  // stack or of the data stack.
  bool textReserved = false;
  const char* textAddress = nullptr;
  // Source text StubFetch hands out, keyed by the function's name without library or qualifier; a
  // missing key makes the fetch fail.
  std::map<std::string, std::string> sources;
  int loads = 0;
  bool loadCommandLine = false, loadHeaderRequired = false;
  StatusCode loadAnswer = kOk;
};
// One shared instance, reset to its defaults by Fresh before every test and before every case that
// calls Fresh.
Stubs stubs;

constexpr int16_t kVariables = 2;
// Words the stub compiler emits: four header words, the variable names at two bytes per word, then
// the markers; with the default six markers this is 10 + kVariables * kVariableNameBytes / 2.
int32_t GeneratedWords() { return 4 + kVariables * kVariableNameBytes / 2 + stubs.codeWords; }
// Rounds GeneratedWords up to a multiple of four, because the store places each function on a
// four-word grid; 21 becomes 24 and 24 stays 24.
int32_t TakenWords() { return (GeneratedWords() + 3) & ~3; }
// A word unique to one entry and marker index, so code that moved can be matched to its entry;
// entry 3 with k = 2 gives 3002.
int16_t Marker(int32_t entry, int k) { return static_cast<int16_t>(1000 * entry + k); }

// True when the n bytes starting at p lie wholly inside the bytes bytes starting at base.
bool InsideStack(const char* p, int64_t n, const void* base, int64_t bytes) {
  const char* b = static_cast<const char*>(base);
  return p >= b && p + n <= b + bytes;
}

// A header of two named variables and no inputs, then code words that carry
// the entry index, so that moved code can be recognised.
[[nodiscard]] StatusCode StubCompile(EngineContext* ctx, int32_t library, const char* text, int32_t length, bool stop,
                                     int16_t* output, int32_t room, int32_t* used, int32_t entry, int32_t firstLine) {
  // Records every argument before any failure path, so tests can inspect what the store passed
  // even when compilation is made to fail.
  ++stubs.calls;
  stubs.text.assign(text, length);
  stubs.textAddress = text;
  stubs.stop = stop;
  stubs.line = firstLine;
  stubs.entry = entry;
  stubs.library = library;
  // A fetched text must sit in reserved stack space, out of the compiler's scratch.
  stubs.textReserved = InsideStack(text, length, ctx->descBase, 4 * int64_t{ctx->descLength}) ||
                       InsideStack(text, length, ctx->dataBase, 8 * int64_t{ctx->dataTop});
  // Fails before checking room or writing, so a forced failure is independent of how much code
  // space is left.
  if (stubs.answer != kOk) return stubs.answer;
  // Refuses any room smaller than the full output, and so produces the same overflow a real
  // compiler would give when the store offers too little space.
  if (GeneratedWords() > room) return kCodeOverflow;
  // Word 0 stays zero here; the store itself sets kHeaderSandboxed for sandboxed entries, which
  // SandboxedEntryMarksItsHeader relies on.
  output[0] = 0;
  output[1] = kVariables;
  output[2] = 0;
  output[3] = 0;
  // Fills the name bytes with 'v', so every variable name is nonempty and HoldsItsCode can find
  // the markers at a fixed offset.
  std::memset(output + 4, 'v', kVariables * kVariableNameBytes);
  for (int k = 0; k < stubs.codeWords; ++k) output[4 + kVariables * kVariableNameBytes / 2 + k] = Marker(entry, k);
  *used = GeneratedWords();
  // Called only after a successful write, so anything it interns or declares happens while the
  // output sits in the free code space.
  if (stubs.afterWriting) stubs.afterWriting(ctx);
  return kOk;
}

// Looks the source up by the entry's name and copies it into the store's buffer, failing when the
// name has no source or when the source is longer than the buffer.
[[nodiscard]] StatusCode StubFetch(EngineContext* ctx, int32_t entry, char* buffer, int32_t size, int32_t* length,
                                   int32_t* firstLine) {
  const char* name = nullptr;
  int n = 0;
  GetFunctionNameByIndex(ctx, entry, &name, &n);
  const auto it = stubs.sources.find(std::string(name, n));
  if (it == stubs.sources.end()) return kSrcNotFound;
  if (static_cast<int32_t>(it->second.size()) > size) return kDataStackFull;
  std::memcpy(buffer, it->second.data(), it->second.size());
  *length = static_cast<int32_t>(it->second.size());
  *firstLine = 7;
  return kOk;
}

// Blocks are lines "function NAME" or "function CLASS::NAME"; lines
// "private" and "public" set the private flag.
[[nodiscard]] StatusCode StubScan(EngineContext*, const char* text, int32_t length, int32_t* position, int32_t* line,
                                  const char** name, int32_t* nameLength, const char** qualifier,
                                  int32_t* qualifierLength, bool* isPrivate, bool, bool) {
  const std::string_view all(text, length);
  size_t at = 0;
  // Moving one line past the last match keeps the same block from being found again.
  if (*position >= 0) {
    at = all.find('\n', *position);
    if (at == std::string_view::npos) return kEof;
    ++at;
    ++*line;
  }
  // Private and public lines are remembered across the blocks of one text, because the flag is
  // written through the caller's pointer and never cleared here.
  while (at < all.size()) {
    size_t eol = all.find('\n', at);
    if (eol == std::string_view::npos) eol = all.size();
    const std::string_view l = all.substr(at, eol - at);
    if (l == "private") *isPrivate = true;
    if (l == "public") *isPrivate = false;
    if (l.starts_with("function ")) {
      std::string_view n = l.substr(9);
      *qualifier = nullptr;
      *qualifierLength = 0;
      // Only the first "::" splits: the part before it becomes the qualifier and the rest the
      // name.
      if (const size_t colons = n.find("::"); colons != std::string_view::npos) {
        *qualifier = n.data();
        *qualifierLength = static_cast<int32_t>(colons);
        n = n.substr(colons + 2);
      }
      *name = n.data();
      *nameLength = static_cast<int32_t>(n.size());
      *position = static_cast<int32_t>(at);
      return kOk;
    }
    at = eol + 1;
    ++*line;
  }
  return kEof;
}

// Counts calls and records the command-line and header flags; the store's handling of a failed
// load is driven by loadAnswer.
[[nodiscard]] StatusCode StubLoad(EngineContext*, int32_t, const char*, int32_t, const char*, int32_t, bool commandLine,
                                  bool headerRequired) {
  ++stubs.loads;
  stubs.loadCommandLine = commandLine;
  stubs.loadHeaderRequired = headerRequired;
  return stubs.loadAnswer;
}

class FunctionStore : public StackFixture {
 protected:
  // Messages are enabled so that GetLastErrorText returns the texts the error tests compare.
  FunctionStore() : StackFixture({.messages = true}) {}

  void SetUp() override {
    Fresh();
    // The previous seams are kept, and TearDown puts them back, so the stubs never outlive this
    // fixture.
    previous = SetFunctionStoreSeams({StubCompile, StubFetch, StubScan, StubLoad});
  }
  // Clears the stack, the engine and the stubs together; loops that run several cases call it so
  // each case starts from an empty store.
  void Fresh() {
    Reset();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    stubs = Stubs{};
  }
  void TearDown() override { SetFunctionStoreSeams(previous); }

  // Declares an unqualified name and returns its entry, or -1 when the declaration fails; the
  // final zero argument is passed where QualifiedNamesAndMovesBetweenLibraries passes the library
  // a name moves from.
  int32_t Declare(const char* name, int32_t library = 0, bool isPrivate = false, bool sandboxed = false) {
    int32_t entry = -1;
    EXPECT_EQ(DeclareFunction(ctx, name, static_cast<int>(std::strlen(name)), nullptr, 0, library, isPrivate, sandboxed,
                              0, &entry),
              kOk)
        << name;
    return entry;
  }

  int32_t Compiled(const char* name, int32_t library = 0) {
    const int32_t entry = Declare(name, library);
    const std::string source = std::string("function ") + name;
    EXPECT_EQ(CompileStoredFunction(ctx, entry, source.data(), static_cast<int32_t>(source.size()), false, 1), kOk)
        << name;
    return entry;
  }

  // Positions seen in these tests: -1 for declared and waiting for the pending pass, 0 for
  // uncompiled and not waiting, and above zero the word offset of the code in the code area.
  int32_t Position(int32_t entry) { return StoreEntry(ctx, entry)->position; }

  // The stub's header and the entry's own markers at the entry's position.
  bool HoldsItsCode(int32_t entry) {
    const int32_t at = Position(entry);
    // Nonpositive positions hold no code, so they never count as holding the entry's code.
    if (at <= 0) return false;
    const int16_t* w = ctx->codeBase + at;
    if (w[1] != kVariables) return false;
    for (int k = 0; k < stubs.codeWords; ++k)
      if (w[4 + kVariables * kVariableNameBytes / 2 + k] != Marker(entry, k)) return false;
    return true;
  }

  std::string Name(int32_t entry) {
    const char* text = nullptr;
    int n = 0;
    GetFunctionNameByIndex(ctx, entry, &text, &n);
    return std::string(text, n);
  }

  std::string CurrentErrorText(StatusCode code) {
    char text[200];
    int64_t n = 0;
    GetLastErrorText(ctx, code, true, text, sizeof text, &n);
    return std::string(text, n);
  }

  // A frame without variables on top of the current one.
  CallFrame* PushFrame(int32_t library = 0) {
    const int32_t at = ctx->descLength;
    CallFrame* f = FrameAt(ctx, at);
    std::memset(f, 0, sizeof *f);
    f->link = at - ctx->frameIndex;
    f->library = library;
    f->line = -1;
    f->function = -1;
    ctx->frameIndex = at;
    ctx->descLength = at + kFrameHeaderWords;
    return f;
  }

  // A thread record in the heap with a descriptor stack holding one frame.
  ThreadRecord* AddThread(int32_t* index, ThreadRecord* into = nullptr) {
    // A small private stack for the thread: 64 int32 words, allocated as kStackWords / 2 cells
    // after the record.
    constexpr int32_t kStackWords = 64;
    const int32_t cells = sizeof(ThreadRecord) / sizeof(Cell) + kStackWords / 2;
    int32_t h = 0;
    EXPECT_EQ(AllocateHeapBlock(ctx, cells, &h), kOk);
    // With into given, the record is written there, for example into the main thread record, and
    // is not linked into the thread list; the heap block then serves only as the stack.
    ThreadRecord* r = into ? into : reinterpret_cast<ThreadRecord*>(ctx->heapBase + h);
    std::memset(r, 0, sizeof *r);
    int32_t* stack = reinterpret_cast<int32_t*>(ctx->heapBase + h + sizeof(ThreadRecord) / sizeof(Cell));
    std::memset(stack, 0, kStackWords * sizeof(int32_t));
    // descBase is a byte offset from the context, not a pointer, and ThreadFrame relies on this to
    // find the stack.
    r->descBase = static_cast<int32_t>(reinterpret_cast<char*>(stack) - reinterpret_cast<char*>(ctx));
    r->descCapacity = kStackWords;
    r->descLength = kFrameHeaderWords;
    r->frameIndex = 0;
    if (!into) {
      r->next = ctx->threadListHead;
      ctx->threadListHead = h;
    }
    *index = h;
    return r;
  }
  // The thread's single frame sits at the start of its stack, because frameIndex is 0.
  static CallFrame* ThreadFrame(EngineContext* ctx, ThreadRecord* r) {
    return reinterpret_cast<CallFrame*>(reinterpret_cast<char*>(ctx) + r->descBase);
  }

  // Declares a0, a1 and so on until the table is full, so the next function declaration has to
  // grow the table and a library declaration fails.
  void FillTable() {
    for (int k = 0; ctx->entriesInUse < ctx->entryCapacity; ++k) Declare(("a" + std::to_string(k)).c_str());
  }

  // Makes exactly `words` code words free by raising the code end.
  void LeaveFreeCodeWords(int32_t words) {
    // Raising codeTop by the surplus shrinks free space to exactly words; a negative surplus would
    // lower codeTop instead.
    ctx->codeTop += FreeCodeWords(ctx) - words;
    ASSERT_EQ(FreeCodeWords(ctx), words);
  }

  FunctionStoreSeams previous{};
};

// ---------------------------------------------------------------------------
// Declarations

TEST_F(FunctionStore, SameNameInTwoLibrariesAndARepeatedDeclaration) {
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "tools", -1, true, &lib), kOk);
  // Declared sandboxed in the base library 0, so the name field holds only flag bits.
  const int32_t base = Declare("f", 0, false, true);
  const int32_t other = Declare("f", lib);
  EXPECT_NE(base, other);
  // A newly declared function waits for the pending pass, shown by position -1.
  EXPECT_EQ(StoreEntry(ctx, base)->position, -1);
  // The name field holds the library index, with flag bits above it.
  EXPECT_EQ(StoreEntry(ctx, other)->name, lib);

  // Again in the same library: only the private bit follows the flag; the sandbox bit stays.
  const int32_t count = ctx->entriesInUse;
  // Redeclaring in the same library returns the existing entry without adding one.
  EXPECT_EQ(Declare("f", 0, true), base);
  EXPECT_EQ(static_cast<uint32_t>(StoreEntry(ctx, base)->name), kLibrarySandboxed | kLibraryPrivate);
  EXPECT_EQ(Declare("f", 0, false), base);
  EXPECT_EQ(static_cast<uint32_t>(StoreEntry(ctx, base)->name), kLibrarySandboxed);
  EXPECT_EQ(ctx->entriesInUse, count);
  EXPECT_EQ(Name(base), "f");
}

TEST_F(FunctionStore, QualifiedNamesAndMovesBetweenLibraries) {
  int32_t a = -1, b = -1, plain = -1, method = -1, moved = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "a", -1, true, &a), kOk);
  ASSERT_EQ(DeclareLibrary(ctx, "b", -1, true, &b), kOk);
  ASSERT_EQ(DeclareFunction(ctx, "g", 1, nullptr, 0, a, false, false, 0, &plain), kOk);
  ASSERT_EQ(DeclareFunction(ctx, "g", 1, "C", 1, a, false, false, 0, &method), kOk);
  EXPECT_NE(plain, method);
  // A qualified declaration is a separate entry from an unqualified one of the same name, and its
  // qualifier field holds the interned qualifier's symbol.
  EXPECT_EQ(SymbolLength(ctx, StoreEntry(ctx, method)->qualifier), 1);
  EXPECT_EQ(StoreEntry(ctx, plain)->qualifier, 0);

  // A private declaration does not move; a public one moves with the new sandbox bit.
  int32_t separate = -1;
  // Private, in b, coming from a: a new entry is made and the plain g in a is left alone.
  ASSERT_EQ(DeclareFunction(ctx, "g", 1, nullptr, 0, b, true, false, a, &separate), kOk);
  EXPECT_NE(separate, plain);
  // Public, into library 0, coming from a: the existing C::g entry is reused and its name field is
  // rewritten to library 0 with the new sandbox bit.
  ASSERT_EQ(DeclareFunction(ctx, "g", 1, "C", 1, 0, false, true, a, &moved), kOk);
  EXPECT_EQ(moved, method);
  EXPECT_EQ(static_cast<uint32_t>(StoreEntry(ctx, method)->name), kLibrarySandboxed);
}

TEST_F(FunctionStore, DeclarationErrors) {
  const std::string long33(33, 'x');
  const std::string long32(32, 'y');
  struct Case {
    const char* name;
    int nameLength;
    const char* qualifier;
    int32_t library;
    StatusCode want;
  };
  // Names may have up to 32 characters; 33 fails for the name and for the qualifier, an empty name
  // is kNullName, and library 99 is no declared entry, so kBadArg.
  const Case kCases[] = {
      {"", 0, nullptr, 0, kNullName},
      {long33.c_str(), 33, nullptr, 0, kNameTooLong},
      {"f", 1, long33.c_str(), 0, kNameTooLong},
      {"f", 1, nullptr, 99, kBadArg},
      {long32.c_str(), 32, nullptr, 0, kOk},
  };
  for (const Case& c : kCases) {
    int32_t entry = -1;
    const int ql = c.qualifier ? static_cast<int>(std::strlen(c.qualifier)) : 0;
    EXPECT_EQ(DeclareFunction(ctx, c.name, c.nameLength, c.qualifier, ql, c.library, false, false, 0, &entry), c.want)
        << c.nameLength << " " << ql;
  }
  // A function entry is no library to declare into.
  int32_t entry = -1;
  const int32_t f = Declare("f");
  // An index that is a function entry and not a library is refused like an unknown library.
  EXPECT_EQ(DeclareFunction(ctx, "h", 1, nullptr, 0, f, false, false, 0, &entry), kBadArg);
}

TEST_F(FunctionStore, Libraries) {
  int32_t first = -1, again = -1, unread = -1;
  // The name is cut at the dot, and the read flag set to true gives position 0 rather than -1.
  ASSERT_EQ(DeclareLibrary(ctx, "stats.rvl", -1, true, &first), kOk);
  EXPECT_EQ(Name(first), "stats");
  EXPECT_EQ(StoreEntry(ctx, first)->position, 0);
  // Only the first five characters count, so this finds the earlier "stats" and returns its entry.
  ASSERT_EQ(DeclareLibrary(ctx, "statsXYZ", 5, false, &again), kOk);
  EXPECT_EQ(again, first);
  ASSERT_EQ(DeclareLibrary(ctx, "plot", -1, false, &unread), kOk);
  EXPECT_EQ(StoreEntry(ctx, unread)->position, -1);
  EXPECT_EQ(FindLibraryEntry(ctx, StoreEntry(ctx, unread)->name), unread);
  EXPECT_EQ(FindLibraryEntry(ctx, FindSymbol(ctx, "stats", 5)), first);
  // A symbol that names no library gives -1.
  EXPECT_EQ(FindLibraryEntry(ctx, -1000), -1);
  EXPECT_EQ(DeclareLibrary(ctx, "+x", -1, false, &unread), kNullName);

  // A full table gives kTooManyUserFun at once: libraries never grow it.
  FillTable();
  const int32_t capacity = ctx->entryCapacity;
  int32_t entry = -1;
  EXPECT_EQ(DeclareLibrary(ctx, "more", -1, false, &entry), kTooManyUserFun);
  EXPECT_EQ(ctx->entryCapacity, capacity);
}

TEST_F(FunctionStore, CurrentLibraryIsTheInnermostFrames) {
  // Zero comes from the base frame's library field here and, in the last check below, from the
  // fallback when no frame is current.
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), 0);  // the base frame
  PushFrame(3);
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), 3);
  ctx->frameIndex = -1;
  EXPECT_EQ(GetCurrentLibraryIndex(ctx), 0);
}

// ---------------------------------------------------------------------------
// Growth of the table

TEST_F(FunctionStore, GrowthMovesCodeAndEveryPosition) {
  const int32_t f = Compiled("f");
  const int32_t g = Compiled("g");
  int32_t lib = -1, variable = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "lib", -1, true, &lib), kOk);
  // The position of a library or base entry is treated as a code position and must move with the
  // code.
  StoreEntry(ctx, lib)->position = Position(g);    // stands for a use list in the code
  StoreEntry(ctx, 0)->position = Position(g) + 2;  // the base library's use list
  ASSERT_EQ(DeclareLibrary(ctx, "v", -1, true, &variable), kOk);
  *StoreEntry(ctx, variable) = FunctionStoreEntry{kEntryVariable, StoreEntry(ctx, variable)->name, 77, -1};

  // Positions held in g's code: a frame of the running thread, a thread that
  // waits, and the main thread while another thread runs.
  const int32_t gByte = 2 * Position(g);
  CallFrame* frame = PushFrame();
  frame->callerSpace = kCodeArea;
  frame->callerOffset = gByte + 40;
  frame->catchSpace = kCodeArea;
  frame->catchOffset = gByte + 42;
  frame->suspendSpace = kCodeArea;
  frame->suspendOffset = gByte + 44;
  frame->nameTable = Position(g) + 4;
  int32_t waiting = 0, running = 0, mainStack = 0;
  ThreadRecord* w = AddThread(&waiting);
  w->pcSpace = kCodeArea;
  w->pcOffset = gByte + 46;
  ThreadFrame(ctx, w)->callerSpace = kCodeArea;
  ThreadFrame(ctx, w)->callerOffset = gByte + 48;
  ThreadRecord* r = AddThread(&running);
  r->pcSpace = kCodeArea;
  // The running thread's saved offset is not moved, as its live position is the context's pc.
  r->pcOffset = gByte + 50;  // stale while it runs: the context holds its registers
  ctx->currentThread = running;
  AddThread(&mainStack, &ctx->mainThread);
  ctx->mainThread.pcSpace = kCodeArea;
  ctx->mainThread.pcOffset = gByte + 52;
  ThreadFrame(ctx, &ctx->mainThread)->nameTable = Position(g) + 6;

  FillTable();
  const int32_t free = FreeCodeWords(ctx), symbolWords = -ctx->symbolBytes / 2;
  const int32_t capacity = ctx->entryCapacity, codeTop = ctx->codeTop, fAt = Position(f), gAt = Position(g);
  // Growth adds max((free - 1) / 256, 2) entries at 8 code words each; with 1000 free words that
  // is 3 entries and 24 words, with 300 it is 2 entries and 16.
  const int32_t added = std::max((free - 1) / 256, 2), delta = 8 * added;

  const int32_t next = Declare("next");
  EXPECT_EQ(next, capacity);
  EXPECT_EQ(ctx->entryCapacity, capacity + added);
  EXPECT_EQ(ctx->codeTop, codeTop + delta);
  // The words interned for the new name "next" come out of the same free space, on top of the
  // words the new entries take.
  EXPECT_EQ(FreeCodeWords(ctx), free - delta - (-ctx->symbolBytes / 2 - symbolWords));
  EXPECT_EQ(Position(f), fAt + delta);
  EXPECT_EQ(Position(g), gAt + delta);
  EXPECT_TRUE(HoldsItsCode(f));
  EXPECT_TRUE(HoldsItsCode(g));
  EXPECT_EQ(StoreEntry(ctx, lib)->position, gAt + delta);
  EXPECT_EQ(StoreEntry(ctx, 0)->position, gAt + delta + 2);
  EXPECT_EQ(StoreEntry(ctx, variable)->position, 77);
  for (int32_t i = 1; i < ctx->entriesInUse; ++i) EXPECT_FALSE(Name(i).empty()) << i;
  EXPECT_EQ(Name(next), "next");
  EXPECT_EQ(Name(f), "f");

  const int32_t shifted = 2 * (gAt + delta);
  EXPECT_EQ(frame->callerOffset, shifted + 40);
  EXPECT_EQ(frame->catchOffset, shifted + 42);
  EXPECT_EQ(frame->suspendOffset, shifted + 44);
  EXPECT_EQ(frame->nameTable, gAt + delta + 4);
  EXPECT_EQ(w->pcOffset, shifted + 46);
  EXPECT_EQ(ThreadFrame(ctx, w)->callerOffset, shifted + 48);
  // Unchanged, since it belongs to the thread that is current.
  EXPECT_EQ(r->pcOffset, gByte + 50);
  EXPECT_EQ(ctx->mainThread.pcOffset, shifted + 52);
  EXPECT_EQ(ThreadFrame(ctx, &ctx->mainThread)->nameTable, gAt + delta + 6);
}

TEST_F(FunctionStore, NoGrowthWhileCodeRuns) {
  const int32_t f = Compiled("f");
  FillTable();
  // A pc in the code area means code is running, and then the table is not grown and the code is
  // not moved.
  ctx->pc.space = kCodeArea;
  ctx->pc.offset = 2 * Position(f) + 10;
  const int32_t capacity = ctx->entryCapacity, at = Position(f);
  int32_t entry = -1;
  EXPECT_EQ(DeclareFunction(ctx, "late", 4, nullptr, 0, 0, false, false, 0, &entry), kTooManyUserFun);
  EXPECT_EQ(ctx->entryCapacity, capacity);
  EXPECT_EQ(Position(f), at);
  EXPECT_TRUE(HoldsItsCode(f));
}

TEST_F(FunctionStore, GrowthNeedsMoreThanSeventeenFreeWords) {
  FillTable();
  SymbolId id = 0;
  // Interned before any case, so that declaring "zz" takes no free words and only the growth
  // decides the outcome.
  ASSERT_EQ(InternSymbol(ctx, "zz", 2, 32, &id), kOk);
  struct Case {
    int32_t free;
    StatusCode want;
    int32_t added;
  };
  // With 17 free words growth is refused; with 18, (18 - 1) / 256 is 0, so the minimum of two
  // entries, taking 16 words, is added.
  for (const Case& c : {Case{17, kTooManyUserFun, 0}, Case{18, kOk, 2}}) {
    const int32_t capacity = ctx->entryCapacity, count = ctx->entriesInUse;
    LeaveFreeCodeWords(c.free);
    int32_t entry = -1;
    EXPECT_EQ(DeclareFunction(ctx, "zz", 2, nullptr, 0, 0, false, false, 0, &entry), c.want) << c.free;
    EXPECT_EQ(ctx->entryCapacity, capacity + c.added) << c.free;
    EXPECT_EQ(ctx->entriesInUse, count + (c.want == kOk ? 1 : 0)) << c.free;
  }
}

// ---------------------------------------------------------------------------
// Compilation

TEST_F(FunctionStore, CompilesOnDemandFromTheFetchedSource) {
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "lib", -1, true, &lib), kOk);
  // Private in a library, to check that the library and entry reach the compiler.
  const int32_t f = Declare("f", lib, true);
  stubs.sources["f"] = "function f\nend\nfunction g\n";
  // Ensures placement rounds up to the next multiple of four, not just onto codeTop.
  ctx->codeTop += 1;  // a use list left the code end off the 4-word grid
  const int32_t codeTop = ctx->codeTop, descLength = ctx->descLength;

  ASSERT_EQ(CompileStoredFunction(ctx, f, nullptr, 0, false, 1), kOk);
  EXPECT_EQ(stubs.text, stubs.sources["f"]);
  EXPECT_TRUE(stubs.stop);  // the library text goes on after f
  EXPECT_TRUE(stubs.textReserved);
  EXPECT_EQ(stubs.line, 7);
  EXPECT_EQ(stubs.library, lib);
  EXPECT_EQ(stubs.entry, f);
  // Stack space reserved for the fetched text is given back after compiling.
  EXPECT_EQ(ctx->descLength, descLength);
  EXPECT_EQ(Position(f), (codeTop + 3) & ~3);
  EXPECT_EQ(ctx->codeTop, Position(f) + TakenWords());
  EXPECT_TRUE(HoldsItsCode(f));
  EXPECT_EQ(ctx->errorFunction, -1);
}

TEST_F(FunctionStore, RedefinitionGivesFunAlreadyDefinedAndKeepsTheCode) {
  const int32_t f = Compiled("f");
  const int32_t at = Position(f), codeTop = ctx->codeTop;
  // Old error state is set, to show that a refused redefinition clears it.
  ctx->errorPosition = 12;
  ctx->errorFunction = 3;
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kFunAlreadyDefined);
  EXPECT_EQ(ctx->errorPosition, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(CurrentErrorText(kFunAlreadyDefined), "Attempt to redefine function 'f'");
  EXPECT_EQ(Position(f), at);
  EXPECT_EQ(ctx->codeTop, codeTop);
  EXPECT_TRUE(HoldsItsCode(f));
}

TEST_F(FunctionStore, MissingSourceGivesUndefFunOrVar) {
  // A failed fetch is reported as kUndefFunOrVar under the function's name; the entry then has
  // position 0 and the compiler is never called.
  const int32_t f = Declare("nowhere");
  EXPECT_EQ(CompileStoredFunction(ctx, f, nullptr, 0, false, 1), kUndefFunOrVar);
  EXPECT_EQ(CurrentErrorText(kUndefFunOrVar), "Undefined function or variable 'nowhere'");
  EXPECT_EQ(Position(f), 0);
  EXPECT_EQ(stubs.calls, 0);
}

TEST_F(FunctionStore, FailedCompilationLeavesTheEntryDeclared) {
  const int32_t f = Declare("f");
  const int32_t codeTop = ctx->codeTop;
  // The store reports this answer from the compiler as kSyntaxErr; the entry gets position 0, no
  // code is placed and the entry stays usable for a later compile.
  stubs.answer = 150;
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kSyntaxErr);
  EXPECT_EQ(Position(f), 0);
  EXPECT_EQ(ctx->codeTop, codeTop);
  EXPECT_EQ(ctx->errorFunction, f);  // errors of the compilation are reported in f
  stubs.answer = kOk;
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kOk);
  EXPECT_TRUE(HoldsItsCode(f));
}

TEST_F(FunctionStore, SandboxedEntryMarksItsHeader) {
  const int32_t f = Declare("f", 0, false, true);
  ASSERT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kOk);
  // The store sets the sandbox bit in the header word for a sandboxed entry; the stub wrote that
  // word as zero, as the second function shows.
  EXPECT_EQ(ctx->codeBase[Position(f)] & kHeaderSandboxed, kHeaderSandboxed);
  const int32_t g = Compiled("g");
  EXPECT_EQ(ctx->codeBase[Position(g)], 0);
}

TEST_F(FunctionStore, NamesInternedWhileCompilingNeverOverlapTheCode) {
  const int32_t f = Declare("f");
  // Room for the code plus four words, so a name interned after the compiler has written uses up
  // free space over its output.
  LeaveFreeCodeWords(TakenWords() + 4);
  const int32_t codeTop = ctx->codeTop;
  // The compiler names a field after writing; the name lands on its output.
  stubs.afterWriting = [](EngineContext* c) {
    SymbolId id = 0;
    ASSERT_EQ(InternSymbol(c, "a_long_field_name_here", 22, 32, &id), kOk);
  };
  // The store then notices that the output would overlap the interned name, refuses the placement
  // with kCodeOverflow and keeps the name intact.
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kCodeOverflow);
  EXPECT_EQ(Position(f), 0);
  EXPECT_EQ(ctx->codeTop, codeTop);
  EXPECT_EQ(std::string(SymbolText(ctx, FindSymbol(ctx, "a_long_field_name_here", 22)), 22), "a_long_field_name_here");
}

TEST_F(FunctionStore, NoRoomForCodeGivesTheCompilersOverflow) {
  const int32_t f = Declare("f");
  // One word less than the store's placement takes, so the stub gets too little room and its own
  // overflow code comes back unchanged.
  LeaveFreeCodeWords(TakenWords() - 1);
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kCodeOverflow);
  EXPECT_EQ(Position(f), 0);
}

TEST_F(FunctionStore, DeclareAndCompileForTheHost) {
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "host", -1, true, &lib), kOk);
  // A host declaration with qualifier, library, text and first line in one call; the new entry is
  // the table's last.
  ASSERT_EQ(DeclareAndCompileFunction(ctx, "_d_", "K", lib, "function _d_", 12, 3, false), kOk);
  const int32_t entry = ctx->entriesInUse - 1;
  EXPECT_EQ(Name(entry), "_d_");
  EXPECT_EQ(StoreEntry(ctx, entry)->name, lib);
  EXPECT_FALSE(stubs.stop);
  EXPECT_EQ(stubs.line, 3);
  EXPECT_TRUE(HoldsItsCode(entry));
  EXPECT_EQ(DeclareAndCompileFunction(ctx, "_d_", "K", lib, "function _d_", 12, 3, false), kFunAlreadyDefined);
  // The name is checked before compiling, so a 40-character name fails as kNameTooLong.
  EXPECT_EQ(DeclareAndCompileFunction(ctx, std::string(40, 'n').c_str(), nullptr, lib, "x", 1, 1, false), kNameTooLong);
}

// ---------------------------------------------------------------------------
// The pending pass

TEST_F(FunctionStore, PendingPassCompilesWaitingFunctionsAndReportsMissingOnes) {
  const int32_t a = Declare("a");
  const int32_t b = Declare("b");
  const int32_t c = Declare("c");
  // Position 0 is skipped by a pass without the flag and compiled by one with it.
  StoreEntry(ctx, c)->position = 0;  // compiled on first use only
  stubs.sources = {{"a", "function a"}, {"c", "function c"}};

  // A missing source does not stop the pass: a is still compiled, and the result and error text
  // name b.
  EXPECT_EQ(CompilePendingFunctions(ctx, false), kFunNotFound);
  EXPECT_TRUE(HoldsItsCode(a));
  EXPECT_EQ(Position(b), 0);
  EXPECT_EQ(Position(c), 0);
  EXPECT_EQ(CurrentErrorText(kFunNotFound), "Can't find function definition 'b'");

  EXPECT_EQ(CompilePendingFunctions(ctx, true), kFunNotFound);
  EXPECT_TRUE(HoldsItsCode(c));
  stubs.sources["b"] = "function b";
  EXPECT_EQ(CompilePendingFunctions(ctx, true), kOk);
  EXPECT_TRUE(HoldsItsCode(b));
}

TEST_F(FunctionStore, PendingPassTakesFunctionsDeclaredWhileCompiling) {
  Declare("a");
  stubs.sources = {{"a", "function a"}, {"helper", "function helper"}};
  // Checking the symbol first declares helper once, though this hook runs again when helper itself
  // is compiled.
  stubs.afterWriting = [](EngineContext* c) {
    int32_t entry = -1;
    if (FindSymbol(c, "helper", 6) == 0) {
      ASSERT_EQ(DeclareFunction(c, "helper", 6, nullptr, 0, 0, false, false, 0, &entry), kOk);
    }
  };
  // A function declared mid-pass is compiled in the same pass.
  EXPECT_EQ(CompilePendingFunctions(ctx, false), kOk);
  EXPECT_TRUE(HoldsItsCode(ctx->entriesInUse - 1));
  EXPECT_EQ(Name(ctx->entriesInUse - 1), "helper");
}

TEST_F(FunctionStore, LargeSourcesAreReadIntoTheDataStack) {
  const int32_t a = Declare("a");
  const int32_t b = Declare("b");
  const int32_t huge = Declare("huge");
  StoreEntry(ctx, a)->position = 0;
  // Sources of 911 bytes do not fit in the descriptor space left below, so they must be read into
  // the data stack.
  stubs.sources["a"] = "function a\n" + std::string(900, '%');
  stubs.sources["b"] = "function b\n" + std::string(900, '%');
  // One byte more than the whole data stack, so this source fits in neither stack.
  stubs.sources["huge"] = std::string(8 * ctx->dataCapacity + 1, '%');
  while (4 * (ctx->descCapacity - ctx->descLength) >= 900) ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  const int32_t descLength = ctx->descLength, dataTop = ctx->dataTop;

  // On demand, and in the pending pass.
  ASSERT_EQ(CompileStoredFunction(ctx, a, nullptr, 0, false, 1), kOk);
  EXPECT_TRUE(stubs.textReserved);
  EXPECT_TRUE(InsideStack(stubs.textAddress, 1, ctx->dataBase, 8 * int64_t{ctx->dataCapacity}));
  stubs.textReserved = false;
  // In the pass, a source that fits nowhere is reported as kFunNotFound, while b is still compiled
  // from the data stack.
  EXPECT_EQ(CompilePendingFunctions(ctx, false), kFunNotFound);  // huge fits nowhere
  EXPECT_TRUE(stubs.textReserved);
  // On demand, the same source gives kDataStackFull.
  EXPECT_EQ(CompileStoredFunction(ctx, huge, nullptr, 0, false, 1), kDataStackFull);
  EXPECT_TRUE(HoldsItsCode(a));
  EXPECT_TRUE(HoldsItsCode(b));
  EXPECT_EQ(Position(huge), 0);
  // Both stacks are returned to their levels from before any compile.
  EXPECT_EQ(ctx->descLength, descLength);
  EXPECT_EQ(ctx->dataTop, dataTop);
}

TEST_F(FunctionStore, PendingPassStopsAtAHardError) {
  const int32_t a = Declare("a");
  const int32_t b = Declare("b");
  stubs.sources = {{"a", "function a"}, {"b", "function b"}};
  stubs.answer = 150;
  // A compiler failure ends the pass: one call only, a at 0 and b still waiting at -1.
  EXPECT_EQ(CompilePendingFunctions(ctx, false), kSyntaxErr);
  EXPECT_EQ(stubs.calls, 1);
  EXPECT_EQ(Position(a), 0);
  EXPECT_EQ(Position(b), -1);
}

// ---------------------------------------------------------------------------
// Discarding, dropping and resetting

TEST_F(FunctionStore, DiscardMovesLaterCodeDownAndItsPositions) {
  const int32_t f = Compiled("f");
  const int32_t g = Compiled("g");
  const int32_t h = Compiled("h");
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "lib", -1, true, &lib), kOk);
  // A five-word use list after h, whose position has to move down with the code.
  StoreEntry(ctx, lib)->position = ctx->codeTop;  // a use list of 5 words after h
  ctx->codeTop += 5;
  const int32_t fAt = Position(f), gAt = Position(g), hAt = Position(h), codeTop = ctx->codeTop;
  // Words g takes, that is, the distance h and everything after it move down.
  const int32_t length = hAt - gAt;

  CallFrame* inF = PushFrame();
  inF->callerSpace = kCodeArea;
  inF->callerOffset = 2 * fAt + 20;
  CallFrame* inH = PushFrame();
  inH->callerSpace = kCodeArea;
  inH->callerOffset = 2 * hAt + 20;
  inH->nameTable = hAt + 4;
  ctx->pc.space = kCodeArea;
  // Code running below the discarded function does not move, so the discard is allowed.
  ctx->pc.offset = 2 * fAt + 30;  // running below the discarded code is fine

  ASSERT_EQ(DiscardFunctionCode(ctx, g), kOk);
  EXPECT_EQ(Position(g), 0);
  EXPECT_EQ(Position(f), fAt);
  EXPECT_EQ(Position(h), gAt);
  EXPECT_TRUE(HoldsItsCode(f));
  EXPECT_TRUE(HoldsItsCode(h));
  EXPECT_EQ(StoreEntry(ctx, lib)->position, codeTop - 5 - length);
  EXPECT_EQ(ctx->codeTop, codeTop - length);
  EXPECT_EQ(inF->callerOffset, 2 * fAt + 20);
  // Only positions at or above the removed code are lowered, by length words or 2 * length bytes.
  EXPECT_EQ(inH->callerOffset, 2 * gAt + 20);
  EXPECT_EQ(inH->nameTable, gAt + 4);
  EXPECT_EQ(ctx->pc.offset, 2 * fAt + 30);

  // Compiled again on its next call, at the code end.
  ctx->pc.space = kNoCode;
  ASSERT_EQ(CompileStoredFunction(ctx, g, "function g", 10, false, 1), kOk);
  EXPECT_EQ(Position(g) % 4, 0);
  EXPECT_TRUE(HoldsItsCode(g));
  // Only functions can be discarded; a library entry gives kBadArg.
  EXPECT_EQ(DiscardFunctionCode(ctx, lib), kBadArg);
}

TEST_F(FunctionStore, DiscardIsRefusedWhileItsCodeIsHeld) {
  struct Case {
    const char* what;
    void (*hold)(EngineContext* ctx, CallFrame* frame, ThreadRecord* thread, int32_t gByte, int32_t hByte);
  };
  // Each case holds a position in g, or runs code in h that the discard would move; each is
  // refused with the code area untouched.
  const Case kCases[] = {
      {"caller",
       [](EngineContext*, CallFrame* f, ThreadRecord*, int32_t g, int32_t) {
         f->callerSpace = kCodeArea;
         f->callerOffset = g + 8;
       }},
      {"catch",
       [](EngineContext*, CallFrame* f, ThreadRecord*, int32_t g, int32_t) {
         f->catchSpace = kCodeArea;
         f->catchOffset = g;
       }},
      {"suspension",
       [](EngineContext*, CallFrame* f, ThreadRecord*, int32_t g, int32_t) {
         f->suspendSpace = kCodeArea;
         f->suspendOffset = g + 2;
       }},
      {"name table", [](EngineContext*, CallFrame* f, ThreadRecord*, int32_t g, int32_t) { f->nameTable = g / 2 + 4; }},
      {"waiting thread",
       [](EngineContext*, CallFrame*, ThreadRecord* t, int32_t g, int32_t) {
         t->pcSpace = kCodeArea;
         t->pcOffset = g + 6;
       }},
      {"running code above",
       [](EngineContext* c, CallFrame*, ThreadRecord*, int32_t, int32_t h) {
         c->pc.space = kCodeArea;
         c->pc.offset = h + 4;
       }},
  };
  for (const Case& c : kCases) {
    // Each case starts from an empty store, with f, g and h at fresh positions.
    Fresh();
    Compiled("f");
    const int32_t g = Compiled("g");
    const int32_t h = Compiled("h");
    CallFrame* frame = PushFrame();
    int32_t index = 0;
    ThreadRecord* thread = AddThread(&index);
    c.hold(ctx, frame, thread, 2 * Position(g), 2 * Position(h));
    const int32_t codeTop = ctx->codeTop, gAt = Position(g), hAt = Position(h);

    EXPECT_EQ(DiscardFunctionCode(ctx, g), kBadContext) << c.what;
    EXPECT_EQ(ctx->codeTop, codeTop) << c.what;
    EXPECT_EQ(Position(g), gAt) << c.what;
    EXPECT_EQ(Position(h), hAt) << c.what;
    EXPECT_TRUE(HoldsItsCode(g)) << c.what;
    EXPECT_TRUE(HoldsItsCode(h)) << c.what;
  }
}

TEST_F(FunctionStore, DropAfterAFailedCompileKeepsTheCodeEnd) {
  Compiled("f");
  const int32_t count = ctx->entriesInUse, codeTop = ctx->codeTop;
  const int32_t t = Declare("temp");
  stubs.answer = 150;
  EXPECT_EQ(CompileStoredFunction(ctx, t, "function temp", 13, false, 1), kSyntaxErr);
  // Dropping an entry that has no code leaves codeTop where it is.
  ASSERT_EQ(DropLastFunction(ctx), kOk);
  EXPECT_EQ(ctx->entriesInUse, count);
  EXPECT_EQ(ctx->codeTop, codeTop);

  // Declared only: no code either.
  Declare("other");
  ASSERT_EQ(DropLastFunction(ctx), kOk);
  EXPECT_EQ(ctx->codeTop, codeTop);
  // The entry table sits in the code area's first 8 words per entry, so codeTop never falls below
  // it.
  EXPECT_GE(ctx->codeTop, 8 * ctx->entryCapacity);
}

TEST_F(FunctionStore, DropGivesBackItsCodeAndKeepsLaterCode) {
  // g is declared before temp but compiled after it, so its code lies above temp's.
  const int32_t g = Declare("g");
  const int32_t t = Compiled("temp");
  const int32_t tAt = Position(t);
  ASSERT_EQ(CompileStoredFunction(ctx, g, "function g", 10, false, 1), kOk);
  const int32_t codeTop = ctx->codeTop;

  ASSERT_EQ(DropLastFunction(ctx), kOk);
  EXPECT_EQ(ctx->entriesInUse, t);
  // Dropping temp moves g's later code down into temp's place and gives back TakenWords.
  EXPECT_EQ(Position(g), tAt);
  EXPECT_TRUE(HoldsItsCode(g));
  EXPECT_EQ(ctx->codeTop, codeTop - TakenWords());

  // The last entry a library: nothing happens.
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "lib", -1, true, &lib), kOk);
  // Dropping a last entry that is a library changes nothing.
  ASSERT_EQ(DropLastFunction(ctx), kOk);
  EXPECT_EQ(ctx->entriesInUse, lib + 1);
}

TEST_F(FunctionStore, DropIsRefusedWhileItsCodeRuns) {
  const int32_t t = Compiled("temp");
  ctx->pc.space = kCodeArea;
  ctx->pc.offset = 2 * Position(t) + 8;
  const int32_t codeTop = ctx->codeTop;
  EXPECT_EQ(DropLastFunction(ctx), kBadContext);
  EXPECT_EQ(ctx->entriesInUse, t + 1);
  EXPECT_EQ(ctx->codeTop, codeTop);
}

TEST_F(FunctionStore, ResetKeepsTheBaseLibraryOnly) {
  Compiled("f");
  int32_t lib = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "lib", -1, true, &lib), kOk);
  const int32_t symbols = ctx->symbolBytes;

  CallFrame* frame = PushFrame();
  frame->callerSpace = kCodeArea;
  // A frame holding a position in the code blocks the reset, which keeps all three entries: the
  // base, f and lib.
  frame->callerOffset = 2 * ctx->codeTop - 4;
  EXPECT_EQ(ResetFunctionStore(ctx), kBadContext);
  EXPECT_EQ(ctx->entriesInUse, 3);

  // Only the base frame is left, so nothing holds a code position.
  ctx->frameIndex = 0;
  ctx->descLength = kBaseFrameWords;
  ASSERT_EQ(ResetFunctionStore(ctx), kOk);
  EXPECT_EQ(ctx->entriesInUse, 1);
  // Only the entry table remains in the code area, and the base entry's words are zero.
  EXPECT_EQ(ctx->codeTop, 8 * ctx->entryCapacity);
  for (int w = 0; w < kEntryWords; ++w) EXPECT_EQ(ctx->codeBase[w], 0);
  EXPECT_EQ(ctx->symbolBytes, symbols);  // names stay interned
  EXPECT_EQ(Declare("f"), 1);
  EXPECT_EQ(Position(1), -1);
}

// ---------------------------------------------------------------------------
// Text typed at the command line

TEST_F(FunctionStore, CommandLineTextCompilesEveryBlockAndReplaces) {
  int32_t cli = -1;
  ASSERT_EQ(DeclareLibrary(ctx, "_cli", -1, true, &cli), kOk);
  const std::string text = "function f\nx = 1\nprivate\nfunction C::g\ny = 2\n";
  // The load hook runs once before compiling, with the command-line flag and, here, the header
  // flag.
  ASSERT_EQ(
      CompileTextFunctions(ctx, cli, text.data(), static_cast<int32_t>(text.size()), nullptr, 10, true, false, false),
      kOk);
  EXPECT_EQ(stubs.loads, 1);
  EXPECT_TRUE(stubs.loadCommandLine);
  EXPECT_TRUE(stubs.loadHeaderRequired);
  // The compiler receives each block from its first line to the text's end, with stop set because
  // more may follow.
  EXPECT_EQ(stubs.text, "function C::g\ny = 2\n");
  EXPECT_TRUE(stubs.stop);
  EXPECT_EQ(stubs.line, 13);

  const int32_t f = ctx->entriesInUse - 2, g = ctx->entriesInUse - 1;
  EXPECT_EQ(Name(f), "f");
  EXPECT_EQ(Name(g), "g");
  EXPECT_EQ(SymbolLength(ctx, StoreEntry(ctx, g)->qualifier), 1);
  // Functions typed at the command line are sandboxed in the given library; the private line also
  // marks g private.
  EXPECT_EQ(static_cast<uint32_t>(StoreEntry(ctx, f)->name), cli | kLibrarySandboxed);
  EXPECT_EQ(static_cast<uint32_t>(StoreEntry(ctx, g)->name), cli | kLibrarySandboxed | kLibraryPrivate);
  EXPECT_TRUE(HoldsItsCode(f));
  EXPECT_TRUE(HoldsItsCode(g));

  // Typed again: refused without the replace flag, replaced with it.
  EXPECT_EQ(
      CompileTextFunctions(ctx, cli, text.data(), static_cast<int32_t>(text.size()), nullptr, 1, false, false, true),
      kFunAlreadyDefined);
  EXPECT_FALSE(stubs.loadHeaderRequired);
  const int32_t count = ctx->entriesInUse, codeTop = ctx->codeTop;
  // With it, the old code is discarded and compiled again, with no new entries and codeTop
  // unchanged.
  ASSERT_EQ(
      CompileTextFunctions(ctx, cli, text.data(), static_cast<int32_t>(text.size()), nullptr, 1, false, true, false),
      kOk);
  EXPECT_EQ(ctx->entriesInUse, count);
  EXPECT_EQ(ctx->codeTop, codeTop);
  EXPECT_TRUE(HoldsItsCode(f));
  EXPECT_TRUE(HoldsItsCode(g));
  EXPECT_GT(Position(g), Position(f));
}

TEST_F(FunctionStore, CommandLineTextErrors) {
  const std::string longName = "function " + std::string(33, 'q') + "\n";
  // The name length is checked as each block is found, and the error text quotes the name.
  EXPECT_EQ(CompileTextFunctions(ctx, 0, longName.data(), static_cast<int32_t>(longName.size()), nullptr, 1, false,
                                 false, false),
            kNameTooLong);
  EXPECT_EQ(CurrentErrorText(kNameTooLong), "Name too long '" + std::string(33, 'q') + "'");

  // The store reports this load answer as kLibNotFound, and because loading comes first the
  // compiler is never called.
  stubs.loadAnswer = 215;
  EXPECT_EQ(CompileTextFunctions(ctx, 0, "function f\n", 11, nullptr, 1, false, false, false), kLibNotFound);
  EXPECT_EQ(stubs.calls, 0);

  // A negative length only runs the pending pass.
  stubs.loads = 0;
  const int32_t p = Declare("pending");
  stubs.sources["pending"] = "function pending";
  // A negative length skips scanning and loading and runs only the pending pass.
  EXPECT_EQ(CompileTextFunctions(ctx, 0, nullptr, -1, nullptr, 1, false, false, false), kOk);
  EXPECT_EQ(stubs.loads, 0);
  EXPECT_TRUE(HoldsItsCode(p));
}

TEST_F(FunctionStore, TheDefaultCompilerIsTheCodeGenerator) {
  // Empty seams select the built-in code generator and no fetch hook.
  SetFunctionStoreSeams({});
  const int32_t f = Declare("f");
  EXPECT_EQ(CompileStoredFunction(ctx, f, "function f", 10, false, 1), kOk);
  ASSERT_GT(Position(f), 0);
  const int16_t* code = ctx->codeBase + Position(f);
  // An empty function compiles to four zero header words and a return.
  EXPECT_EQ(std::vector<int16_t>(code, code + 5), (std::vector<int16_t>{0, 0, 0, 0, int16_t(Op::Return)}));
  const int32_t g = Declare("g");
  // Without a fetch hook, a declared function with no text cannot be compiled.
  EXPECT_EQ(CompileStoredFunction(ctx, g, nullptr, 0, false, 1), kUndefFunOrVar) << "no hook delivers its source";
  EXPECT_EQ(Position(g), 0);
}

}  // namespace
