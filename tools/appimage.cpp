// The image builder of tools/appsource.h: the application's functions
// compiled (or declared) and its code items written in a headless runtime,
// which installs the same native runs as the desktop, so that the restored
// code calls the same natives.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "runtime/runtimehost.h"
#include "runtime/variablestore.h"
#include "tools/appimagewriter.h"
#include "tools/appsource.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"

namespace {

// Name-table ids: the application's variables from here, its handler
// functions after them and from kFirstFunctionId at the least.
constexpr int32_t kFirstVariableId = 200;
constexpr int32_t kFirstFunctionId = 1000;
// The library the runtime's reader serves an instance's source chunks as.
constexpr const char* kSourceLibraryPrefix = "_KV_";

// The block an image is built in starts as the desktop's least first block
// (its smallest "MemMin"), whose name table the restore must find large
// enough: it grows the block for everything but the names. Its largest size:
constexpr int64_t kLeastHostBlock = 0x7E8000;
constexpr int64_t kMaxImageBytes = int64_t{256} << 20;

// Runs a step of the build until it is done or fails for another reason than
// room: a step short of room leaves everything as it was and runs again in a
// block grown for it.
template <class Step>
StatusCode WithRoom(RuntimeBlock** block, Step step) {
  StatusCode st = kOk;
  while ((st = step(*block)) != kOk && IsGrowAndRetryStatus(st) && ExpandRuntimeMemory(block, st)) {
  }
  return st;
}

// Name-table ids of the application's names: its variables from 200 in the
// order the handler lines first name them, then the functions the handlers
// call, after the variables.
class Names {
 public:
  // The tables are looked up at each use: the block moves as it grows.
  Names(RuntimeBlock** block, const AppSource& app) : block_(block) {
    std::set<std::string> variables;
    for (const AppItem& item : app.items)
      for (const std::vector<std::string>* names : {&item.handler.inputs, &item.handler.outputs})
        for (const std::string& name : *names)
          if (int32_t c = 0; !ReadConstantInput(name, &c) && FindHandlerValue(name.c_str()) < 0) variables.insert(name);
    nextFunction_ = std::max<int64_t>(kFirstFunctionId, kFirstVariableId + static_cast<int64_t>(variables.size()));
    // The table's header words: its capacity in rows, the rows in use.
    int32_t header[2] = {};
    std::memcpy(header, RuntimeNameTable(*block_), sizeof header);
    room_ = int64_t{header[0]} - header[1];
  }

  // The function's id, named at its first call.
  StatusCode Function(const std::string& name, int32_t* id) {
    if (auto it = functions_.find(name); it != functions_.end()) {
      *id = it->second;
      return kOk;
    }
    *id = static_cast<int32_t>(nextFunction_++);
    functions_[name] = *id;
    return Name(*id, name);
  }

  // A handler value, a constant (inputs only, as read) or a variable of the
  // application.
  StatusCode Operand(const std::string& operand, int32_t* id) {
    if (int32_t c = 0; ReadConstantInput(operand, &c)) {
      *id = ConstantInputId(c);
      return kOk;
    }
    if (const int32_t value = FindHandlerValue(operand.c_str()); value >= 0) {
      *id = value;
      return kOk;
    }
    if (auto it = variables_.find(operand); it != variables_.end()) {
      *id = it->second;
      return kOk;
    }
    *id = nextVariable_++;
    variables_[operand] = *id;
    if (StatusCode st = Name(*id, operand); st != kOk) return st;
    const int32_t named = *id;
    return WithRoom(block_, [&](RuntimeBlock* b) { return AddVariableToSet(RuntimeVariableStore(b), 0, named, 0); });
  }

  // Names the table took: when it is full (kNoMoreNameSlot), how many an application may have.
  int64_t named() const { return named_; }

 private:
  // The table is kept to the rows it had at the start, although the block
  // grows: a fuller one would not restore.
  StatusCode Name(int32_t id, const std::string& name) {
    if (named_ >= room_) return kNoMoreNameSlot;
    const StatusCode st = AddName(RuntimeNameTable(*block_), id, name.c_str(), 0);
    named_ += st == kOk;
    return st;
  }

  RuntimeBlock** block_;
  std::map<std::string, int32_t> functions_, variables_;
  int64_t nextFunction_ = kFirstFunctionId;
  int32_t nextVariable_ = kFirstVariableId;
  int64_t named_ = 0, room_ = 0;
};

std::string TooManyNames(const Names& names) {
  return "too many names: an application may have " + std::to_string(names.named()) +
         " variables and handler functions";
}

// What failed: room the block could not give, or the runtime's own message.
bool Fail(std::string* error, const std::string& what, StatusCode st, EngineContext* ctx) {
  if (IsGrowAndRetryStatus(st)) {
    *error =
        "too large: " + what + " (an application's image may take " + std::to_string(kMaxImageBytes >> 20) + " MiB)";
    return false;
  }
  char text[512];
  int64_t length = 0;
  GetLastErrorText(ctx, st, true, text, sizeof text, &length);
  *error = what + ": " + (length > 0 ? std::string(text) : "status " + std::to_string(st));
  return false;
}

// Plain code as the runtime compiles it: the handler lines, the tool's and
// no code, are cut to their "%!", so that their texts (a long title) do not
// count against what a command line may hold. Line numbers stay.
std::string PlainCodeText(const std::string& text) {
  std::string code;
  code.reserve(text.size());
  for (size_t at = 0, next = 0; at < text.size(); at = next) {
    const size_t end = AppLineEnd(text, at, &next);
    size_t first = at;
    while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (text.compare(first, 2, kAppDirective) == 0)
      code.append(text, at, first + 2 - at).append(text, end, next - end);
    else
      code.append(text, at, next - at);
  }
  return code;
}

// Plain code is compiled each time the figure is rebuilt, as the runtime
// compiles it: in an instance's context, where a name nothing defines waits
// for its run. Compiled here once in a runtime of its own (the command
// line's functions would otherwise join the image), so that an error stops
// the attach rather than meeting the user in the window.
bool CompilePlainCode(const std::string& text, std::string* error) {
  HeadlessHost check;
  if (check.status() != kOk) {
    *error = "the runtime did not start";
    return false;
  }
  RuntimeBlock* b = check.block();
  InitCallContext(&b->callContext, 0, b, 1);
  // The message is told once, by the caller: the engine's print of it goes
  // to the memory descriptor, which holds no buffer.
  (void)SetStandardRedirection(RuntimeEngine(b), 2, kMemoryDescriptor, false);
  const StatusCode st = EvaluateCommandLine(RuntimeEngine(b), text.data(), static_cast<int32_t>(text.size()), true);
  EngineContext* ctx = RuntimeEngine(check.block());
  if (st == kSuspended) {
    (void)UnwindFrames(ctx, -1);
    return true;
  }
  char message[512];
  int64_t length = 0;
  GetLastErrorText(ctx, st, false, message, sizeof message, &length);
  *error = std::string("the code does not compile: ") + message;
  return false;
}

// Every function declared before any compiles, so that one may call a
// function the file defines further down; then each compiled.
bool CompileFunctions(RuntimeBlock** pp, const AppSource& app, std::string* error) {
  std::vector<int32_t> entries;
  for (const AppFunction& f : app.functions) {
    int32_t entry = 0;
    if (StatusCode st = WithRoom(pp,
                                 [&](RuntimeBlock* b) {
                                   return DeclareFunction(RuntimeEngine(b), f.name.data(),
                                                          static_cast<int>(f.name.size()), nullptr, 0, 0, false, false,
                                                          0, &entry);
                                 });
        st != kOk)
      return Fail(error, "the function " + f.name, st, RuntimeEngine(*pp));
    entries.push_back(entry);
  }
  for (size_t k = 0; k < entries.size(); ++k) {
    const AppFunction& f = app.functions[k];
    // A compilation short of room leaves the store as it was.
    const StatusCode st = WithRoom(pp, [&](RuntimeBlock* b) {
      (void)ClearError(RuntimeEngine(b));
      return CompileStoredFunction(RuntimeEngine(b), entries[k], f.text.data(), static_cast<int32_t>(f.text.size()),
                                   false, f.firstLine);
    });
    if (st != kOk) {
      if (IsGrowAndRetryStatus(st)) return Fail(error, "the function " + f.name, st, RuntimeEngine(*pp));
      char text[512];
      int64_t length = 0;
      // Raised, the message keeps the name it is about.
      GetLastErrorText(RuntimeEngine(*pp), st, true, text, sizeof text, &length);
      *error = "function " + f.name + " (line " + std::to_string(f.firstLine) + "): " + text;
      return false;
    }
  }
  return true;
}

// The handler payload of each item with a handler, its names resolved in
// the items' order (an item's inputs before its outputs), and the ids of
// the variables an after-display item watches.
struct ResolvedItem {
  CodeItemBuilder::HandlerPayload handler;
  std::vector<int32_t> watched;
};

bool ResolveNames(RuntimeBlock** pp, Names& names, const AppSource& app, std::vector<ResolvedItem>* resolved,
                  std::string* error) {
  for (const AppItem& item : app.items) {
    ResolvedItem r;
    if (item.hasHandler) {
      const auto operand = [&](const std::string& name, std::vector<int32_t>* ids) {
        int32_t id = 0;
        if (StatusCode st = names.Operand(name, &id); st == kNoMoreNameSlot)
          return (*error = AppLineError(item.line, TooManyNames(names)), false);
        else if (st != kOk)
          return Fail(error, AppLineError(item.line, "the variable " + name), st, RuntimeEngine(*pp));
        ids->push_back(id);
        return true;
      };
      if (StatusCode st = names.Function(item.handler.function, &r.handler.function); st != kOk) {
        if (st == kNoMoreNameSlot) return (*error = AppLineError(item.line, TooManyNames(names)), false);
        return Fail(error, AppLineError(item.line, "the name " + item.handler.function), st, RuntimeEngine(*pp));
      }
      for (const std::string& name : item.watched)
        if (!operand(name, &r.watched)) return false;
      for (const std::string& name : item.handler.inputs)
        if (!operand(name, &r.handler.inputs)) return false;
      for (const std::string& name : item.handler.outputs)
        if (!operand(name, &r.handler.outputs)) return false;
    }
    resolved->push_back(std::move(r));
  }
  return true;
}

// The code items of the instance, in the image's order. Language-bound
// items stand between a section begin naming their language's marker and a
// section end: menu lines among the menus (whose scan shows the items after
// a section end again), the markers and the language init handlers behind
// the end of the menus, where no item that must stay found follows them.
// The section begins name markers that come later, so the layout is made
// twice: the first pass finds the markers' places.
struct Layout {
  CodeItemBuilder code;
  int32_t firstFigure = -1;
  std::vector<int32_t> markers;  // each marker's offset from the head
};

Layout LayOutCodeItems(const AppSource& app, const std::string& plainCode, const std::vector<ResolvedItem>& resolved,
                       bool asSource, int32_t library, const std::vector<int32_t>& markerOffsets) {
  Layout out;
  CodeItemBuilder& code = out.code;
  code.Head(0, library, app.name);
  // One chunk per function: the reader joins them in block order into the
  // file's text from the first function on, so its line numbers hold.
  if (asSource)
    for (const AppFunction& f : app.functions) code.LibrarySource(app.functions[0].firstLine, f.text);
  if (app.plainCode) code.Text(kItemPlainCode, plainCode);
  int32_t section = -1;
  const auto enter = [&](int32_t language) {
    if (language == section) return;
    if (section >= 0) code.Item(kItemSectionEnd, {});
    if (language >= 0) code.SectionBegin(markerOffsets.empty() ? 0 : markerOffsets[static_cast<size_t>(language)]);
    section = language;
  };
  bool menus = false;
  for (size_t k = 0; k < app.items.size(); ++k) {
    const AppItem& item = app.items[k];
    const CodeItemBuilder::HandlerPayload& h = resolved[k].handler;
    const bool menuItem = item.kind == kItemMenuTitle || item.kind == kItemMenuItem || item.kind == kItemSeparator ||
                          item.kind == kItemSubmenuBegin || item.kind == kItemSubmenuEnd || item.kind == kItemCopyAs ||
                          item.kind == kItemPasteAs;
    if (menus && !menuItem) {
      enter(-1);
      code.Item(kItemMenusEnd, {});
      menus = false;
    }
    menus = menus || menuItem;
    if (item.kind != kItemLanguage) enter(item.language);
    switch (item.kind) {
      case kItemEmbeddedData:
        code.EmbeddedData(item.text, item.data);
        break;
      case kItemOptions:
        code.Item(kItemOptions, {static_cast<int32_t>(item.bits)});
        break;
      case kItemSeparator:
      case kItemSubmenuEnd:
        code.Item(item.kind, {});
        break;
      case kItemLanguage:
        out.markers.push_back(code.FromHead(code.Text(kItemLanguage, item.text)));
        break;
      case kItemMenuItem:
      case kItemCopyAs:
      case kItemNamedFunction:
        code.Named(item.kind, item.text, h);
        break;
      case kItemPasteAs:
        code.PasteAs(item.text, h);
        break;
      case kItemKey:
        code.Key(item.text, h);
        break;
      case kItemAfterDisplay:
        code.AfterDisplay(resolved[k].watched, h);
        break;
      default:
        if (!item.hasHandler) {
          const int32_t at = code.Text(item.kind, item.text);
          if (item.kind == kItemFigure && out.firstFigure < 0) out.firstFigure = code.FromHead(at);
        } else if (IsMouseItem(item.kind)) {
          code.MouseHandler(item.kind, item.element, h);
        } else {
          code.Handler(item.kind, h);
        }
        break;
    }
  }
  enter(-1);
  if (menus) code.Item(kItemMenusEnd, {});
  return out;
}

// The code words into the code-words region, grown until they fit.
bool WriteCodeWords(RuntimeBlock** pp, const std::vector<int32_t>& w, std::string* error) {
  while (static_cast<int64_t>(w.size()) * 4 > (*pp)->regionSize[kCodeWordsRegion]) {
    if (!ExpandRuntimeMemory(pp, kNotEnoughMemForKVFile))
      return Fail(error, "the code items", kNotEnoughMemForKVFile, RuntimeEngine(*pp));
  }
  std::memcpy(RuntimeCodeWords(*pp), w.data(), w.size() * 4);
  (*pp)->codeWordsUsed = static_cast<int32_t>(w.size());
  return true;
}

// Reads the functions through the runtime's own reader, as the restored
// runtime reads them: every function declared, none compiled. The text is
// read whole into the free data space (and a line end may be added), so the
// block grows first until it fits.
bool ReadSourceLibrary(RuntimeBlock** pp, const AppSource& app, const std::string& libraryName, std::string* error) {
  int64_t bytes = 1;
  for (const AppFunction& f : app.functions) bytes += static_cast<int64_t>(f.text.size());
  for (;;) {
    int64_t free = 0;
    Cell* at = nullptr;
    (void)GetFreeDataSpace(RuntimeEngine(*pp), &free, &at);
    if (free >= bytes) break;
    if (!ExpandRuntimeMemory(pp, kDataStackFull))
      return Fail(error, "the library " + libraryName, kDataStackFull, RuntimeEngine(*pp));
  }
  const StatusCode st = LoadUsedLibraries(RuntimeEngine(*pp), 0, "", 0, nullptr, 1, false, true);
  if (st != kOk) return Fail(error, "the library " + libraryName, st, RuntimeEngine(*pp));
  return true;
}

// The title, version and help texts into the instance.
bool SetInstanceTexts(RuntimeBlock** pp, const AppSource& app, std::string* error) {
  for (const AppItem& item : app.items) {
    const char kind = item.kind == kItemTitle     ? 't'
                      : item.kind == kItemVersion ? 'v'
                      : item.kind == kItemHelp    ? 'h'
                                                  : 0;
    if (kind == 0) continue;
    if (StatusCode st = WithRoom(pp,
                                 [&](RuntimeBlock* b) {
                                   return SetInstanceText(b, 0, kind, item.text.data(),
                                                          static_cast<int32_t>(item.text.size()));
                                 });
        st != kOk)
      return Fail(error,
                  AppLineError(item.line, kind == 't'   ? "the title"
                                          : kind == 'v' ? "the version"
                                                        : "the help text"),
                  st, RuntimeEngine(*pp));
  }
  return true;
}

// The instance as the restore finds it: one subplot showing the first
// figure, idle processing off until the reset, the mouse in the
// application's hands.
bool SetUpInstance(RuntimeBlock* b, int32_t firstFigure, std::string* error) {
  InstanceRecord* r = InstanceRecordAt(b, 0);
  r->rows = 1;
  r->columns = 1;
  r->firstRun = 1;
  if (firstFigure >= 0) {
    if (StatusCode st = SetSubplotFigure(b, 0, 0, 0, firstFigure, true); st != kOk)
      return Fail(error, "the first figure", st, RuntimeEngine(b));
  }
  r->idleState = 0;
  r->idleMode = 0;
  r->nextIdleTime = r->lastIdleTime = -1.0;
  b->savedCurrentInstance = 0;
  b->defaultSandbox = 1;
  // The application's own mouse handlers get the mouse from the start.
  b->mouseMode = kModeManipulate;
  return true;
}

// The init text is compiled when the application starts: compiled here in
// the image itself, restored in a runtime of its own, so that an error stops
// the attach rather than leaving the window blank.
bool CompileInitText(const AppSource& app, const std::vector<std::vector<uint8_t>>& chunks, std::string* error) {
  const auto text =
      std::find_if(app.items.begin(), app.items.end(), [](const AppItem& item) { return item.kind == kItemInitText; });
  if (text == app.items.end()) return true;
  // The check's own growth is no concern of the user's.
  HeadlessHost check(kLeastHostBlock, kMaxImageBytes);
  if (check.status() == kOk) (void)SetStandardRedirection(RuntimeEngine(check.block()), 2, kMemoryDescriptor, false);
  if (check.status() != kOk || check.Restore(chunks) != kOk) {
    *error = "the runtime did not start";
    return false;
  }
  (void)SetStandardRedirection(RuntimeEngine(check.block()), 2, kMemoryDescriptor, false);
  const auto length = static_cast<int32_t>(text->text.size());
  StatusCode st = kOk;
  while (IsGrowAndRetryStatus(st = CompileInitFunction(check.block(), 0, 0, "_d_", text->text.data(), length)) &&
         ExpandRuntimeMemory(check.blockAddress(), st)) {
  }
  if (st == kOk) return true;
  char message[512];
  int64_t written = 0;
  GetLastErrorText(RuntimeEngine(check.block()), st, false, message, sizeof message, &written);
  // The message ends with the place in the generated function, "(_d_;N)":
  // told instead as the source line of the init text's line N.
  std::string what(message);
  int line = text->line;
  if (const size_t at = what.rfind(" (_d_;"); at != std::string::npos && what.back() == ')') {
    const int n = std::atoi(what.c_str() + at + 6);
    if (n >= 1 && n <= static_cast<int>(text->textLines.size())) line = text->textLines[static_cast<size_t>(n - 1)];
    what.erase(at);
  }
  *error = AppLineError(line, "the init text does not compile: " + what);
  return false;
}

}  // namespace

bool BuildAppImage(const AppSource& app, std::vector<std::vector<uint8_t>>* chunks, std::string* error,
                   AppFunctions functions) {
  const std::string plainCode = app.plainCode ? PlainCodeText(app.text) : "";
  if (app.plainCode && !CompilePlainCode(plainCode, error)) return false;
  HeadlessHost source(kLeastHostBlock, kMaxImageBytes);
  if (source.status() != kOk) {
    *error = "the runtime did not start";
    return false;
  }
  RuntimeBlock** pp = source.blockAddress();
  // The builder's own messages (its growth) are no concern of the user's;
  // the redirection is undone before the image is written.
  (void)SetStandardRedirection(RuntimeEngine(*pp), 2, kMemoryDescriptor, false);
  Names names(pp, app);
  const bool asSource = functions == AppFunctions::kLibrarySource && !app.functions.empty();
  if (!asSource && !CompileFunctions(pp, app, error)) return false;

  // The library is declared unread: the reader declares its functions below.
  int32_t library = 0;
  const std::string libraryName = kSourceLibraryPrefix + app.name;
  if (asSource) {
    if (!IsAppIdentifier(libraryName)) {
      *error = "the source library's name " + libraryName + " is no identifier";
      return false;
    }
    if (StatusCode st = WithRoom(
            pp,
            [&](RuntimeBlock* b) { return DeclareLibrary(RuntimeEngine(b), libraryName.data(), -1, false, &library); });
        st != kOk)
      return Fail(error, "the library " + libraryName, st, RuntimeEngine(*pp));
  }

  std::vector<ResolvedItem> resolved;
  if (!ResolveNames(pp, names, app, &resolved, error)) return false;
  Layout layout = LayOutCodeItems(app, plainCode, resolved, asSource, library, {});
  if (!layout.markers.empty()) layout = LayOutCodeItems(app, plainCode, resolved, asSource, library, layout.markers);
  if (!WriteCodeWords(pp, layout.code.Words(), error)) return false;
  if (asSource && !ReadSourceLibrary(pp, app, libraryName, error)) return false;

  if (StatusCode st = WithRoom(pp, [](RuntimeBlock* b) { return ResetVariableSetHistory(RuntimeVariableStore(b), 0); });
      st != kOk)
    return Fail(error, "the variables", st, RuntimeEngine(*pp));
  if (!SetInstanceTexts(pp, app, error) || !SetUpInstance(*pp, layout.firstFigure, error)) return false;
  (void)SetStandardRedirection(RuntimeEngine(*pp), 2, 2, false);
  *chunks = WriteApplicationImageChunks(*pp);
  return CompileInitText(app, *chunks, error);
}
