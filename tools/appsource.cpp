// Reading an application's source and building its image in a headless
// runtime, which installs the same native runs as the desktop, so that the
// restored code calls the same natives.
#include "tools/appsource.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "runtime/runtime.h"
#include "runtime/variablestore.h"
#include "tools/appimagewriter.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"
#include "tools/sourcefile.h"

namespace {

constexpr const char* kDirective = "%!";
constexpr int32_t kFirstVariableId = 200;
constexpr int32_t kFirstFunctionId = 1000;
// The library the runtime's reader serves an instance's source chunks as.
constexpr const char* kSourceLibraryPrefix = "_KV_";

struct Keyword {
  const char* word;
  int32_t kind;
  // kCode: the rest of the line as code; kFile: a file's name; kExport: a
  // name, then a handler.
  enum Form { kText, kHandler, kMouse, kItem, kBare, kCode, kFile, kExport } form;
};
constexpr Keyword kKeywords[] = {
    {"title", kItemTitle, Keyword::kText},
    {"version", kItemVersion, Keyword::kText},
    {"help", kItemHelp, Keyword::kText},
    {"init", kItemInit, Keyword::kHandler},
    {"terminate", kItemTerminate, Keyword::kHandler},
    {"idle", kItemIdle, Keyword::kHandler},
    {"figure", kItemFigure, Keyword::kText},
    {"draw", kItemDraw, Keyword::kHandler},
    {"mousedown", kItemMouseDown, Keyword::kMouse},
    {"mousedrag", kItemMouseDown + 1, Keyword::kMouse},
    {"mouseup", kItemMouseDown + 3, Keyword::kMouse},
    {"mousedoubleclick", kItemDoubleClick, Keyword::kMouse},
    {"mouseover", kItemMouseOver, Keyword::kMouse},
    {"mouseout", kItemMouseOut, Keyword::kHandler},
    {"mousescroll", kItemMouseScroll, Keyword::kMouse},
    {"menu", kItemMenuTitle, Keyword::kText},
    {"item", kItemMenuItem, Keyword::kItem},
    {"separator", kItemSeparator, Keyword::kBare},
    {"inittext", kItemInitText, Keyword::kCode},
    {"embeddeddata", kItemEmbeddedData, Keyword::kFile},
    {"namedfunction", kItemNamedFunction, Keyword::kExport},
};

bool IsFigureItem(int32_t kind) { return kind == kItemDraw || (kind >= kItemMouseDown && kind <= kItemMouseScroll); }
bool IsMenuItem(int32_t kind) { return kind == kItemMenuItem || kind == kItemSeparator; }

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A cursor over one line's text.
struct Cursor {
  const std::string& s;
  size_t i = 0;

  void Skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool AtEnd() {
    Skip();
    return i >= s.size();
  }
  bool Take(char c) {
    Skip();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::string Name() {
    Skip();
    const size_t start = i;
    if (i < s.size() && IsNameStart(s[i]))
      while (i < s.size() && IsNameChar(s[i])) ++i;
    return s.substr(start, i - start);
  }
  // A name, or a number as written (sign, digits, point, exponent and
  // letters stuck to it), for the caller to judge.
  std::string Operand() {
    Skip();
    if (i < s.size() && (s[i] == '-' || s[i] == '.' || std::isdigit(static_cast<unsigned char>(s[i])))) {
      const size_t start = i++;
      while (i < s.size() && (IsNameChar(s[i]) || s[i] == '.' ||
                              ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      return s.substr(start, i - start);
    }
    return Name();
  }
  std::string Rest() {
    Skip();
    size_t end = s.size();
    while (end > i && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(i, end - i);
  }
};

bool IsConstant(const std::string& operand) {
  return !operand.empty() &&
         (operand[0] == '-' || operand[0] == '.' || std::isdigit(static_cast<unsigned char>(operand[0])));
}

// An input id holds a constant c as 2^30 + c, or c - 2^30 when negative.
constexpr int32_t kLowestConstant = -(1 << 30), kHighestConstant = (1 << 30) - 1;

// The integer the whole text spells, within [low, high]; false otherwise.
bool ReadInteger(const std::string& text, int64_t low, int64_t high, int32_t* value) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [at, wrong] = std::from_chars(text.data(), end, v);
  if (wrong != std::errc() || at != end || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// What is wrong with a constant input as written, or "".
std::string CheckConstant(const std::string& operand) {
  bool digits = operand.size() > (operand[0] == '-' ? 1u : 0u);
  for (size_t k = operand[0] == '-' ? 1 : 0; k < operand.size(); ++k)
    digits = digits && std::isdigit(static_cast<unsigned char>(operand[k]));
  if (!digits) return "constant inputs are integers, read '" + operand + "'";
  int32_t value = 0;
  if (!ReadInteger(operand, kLowestConstant, kHighestConstant, &value))
    return "a constant input lies between " + std::to_string(kLowestConstant) + " and " +
           std::to_string(kHighestConstant) + ", read " + operand;
  return "";
}

// [a, b] = f(x, y), a = f(x), f(x) or f. Empty on success, else what is wrong.
std::string ReadHandler(Cursor& c, AppHandler* h) {
  const size_t start = c.i;
  if (c.Take('[')) {
    while (!c.Take(']')) {
      const std::string name = c.Name();
      if (name.empty()) return "an output list holds names: [a, b] = f(...)";
      h->outputs.push_back(name);
      (void)c.Take(',');
    }
    if (!c.Take('=')) return "'=' after the outputs";
    h->function = c.Name();
  } else {
    h->function = c.Name();
    if (c.Take('=')) {
      h->outputs.push_back(h->function);
      h->function = c.Name();
    }
  }
  if (h->function.empty()) {
    c.i = start;
    return "a handler: [outputs] = function(inputs), read '" + c.Rest() + "'";
  }
  if (c.Take('(')) {
    while (!c.Take(')')) {
      const std::string operand = c.Operand();
      if (operand.empty() || operand == "-") return "an input is a name or an integer";
      if (IsConstant(operand))
        if (const std::string wrong = CheckConstant(operand); !wrong.empty()) return wrong;
      h->inputs.push_back(operand);
      if (!c.Take(',') && !c.AtEnd() && c.s[c.i] != ')') return "',' between inputs";
      if (c.AtEnd()) return "')' after the inputs";
    }
  }
  if (!c.AtEnd()) return "nothing after the handler, read '" + c.Rest() + "'";
  return "";
}

std::string LineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// The function a line starts, or "" when it starts none.
std::string FunctionName(const std::string& line) {
  Cursor c{line};
  if (c.Name() != "function") return "";
  const size_t equals = line.find('='), paren = line.find('(');
  if (equals != std::string::npos && (paren == std::string::npos || equals < paren)) c.i = equals + 1;
  return c.Name();
}

// A data file's name names a file beside the source: no folder, no hidden
// file, nothing a shell would read otherwise.
bool IsDataFileName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 255) return false;
  for (char c : name)
    if (!IsNameChar(c) && c != '.' && c != '-') return false;
  return true;
}

bool IsIdentifier(const std::string& name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

bool IsSpecialName(const std::string& name) {
  for (const SpecialVariableRecord* s = kSpecialVariables; s->id != -1; ++s)
    if (name == s->name) return true;
  return false;
}

// What is wrong with the names of a handler, or "": its function is the
// file's, and its variables are names the runtime's name table keeps whole,
// neither keywords nor the file's functions.
std::string CheckHandlerNames(const AppHandler& h, const std::set<std::string>& functions) {
  if (functions.count(h.function) == 0) return "no function '" + h.function + "' in the file";
  if (h.function.size() > static_cast<size_t>(kNameBytes))
    return "a handler's function has a name of at most " + std::to_string(kNameBytes) + " characters, read '" +
           h.function + "'";
  for (const std::vector<std::string>* names : {&h.inputs, &h.outputs})
    for (const std::string& name : *names) {
      if (IsConstant(name) || IsSpecialName(name)) continue;
      if (IsKeyword(name.data(), static_cast<int>(name.size())))
        return "'" + name + "' is a keyword: variables take other names";
      if (functions.count(name) != 0) return "'" + name + "' is a function of the file: variables take other names";
      if (name.size() > static_cast<size_t>(kNameBytes))
        return "a variable has a name of at most " + std::to_string(kNameBytes) + " characters, read '" + name + "'";
    }
  return "";
}

bool IsBlankOrComment(const std::string& line) {
  Cursor c{line};
  return c.AtEnd() || line[c.i] == '%';
}

}  // namespace

bool ParseAppSource(const std::string& text, const std::string& name, AppSource* app, std::string* error) {
  *app = AppSource{};
  app->name = name;
  app->text = text;
  std::vector<AppItem> instance, figures, menus;
  std::istringstream lines(text);
  std::string line;
  bool handlers = false;
  // The init text's lines join into one item, where the first stood.
  int initText = -1;
  std::set<std::string> dataNames, exportNames;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Cursor c{line};
    c.Skip();
    if (line.compare(c.i, 2, kDirective) != 0) continue;
    c.i += 2;
    const std::string word = c.Name();
    const Keyword* k = nullptr;
    for (const Keyword& candidate : kKeywords)
      if (word == candidate.word) k = &candidate;
    if (k == nullptr) {
      *error = LineError(number, "unknown line '%! " + word + "'");
      return false;
    }
    AppItem item;
    item.kind = k->kind;
    item.line = number;
    if (k->form == Keyword::kText) {
      item.text = c.Rest();
      c.i = line.size();
      if (item.text.empty()) {
        *error = LineError(number, "'" + word + "' needs its text");
        return false;
      }
    } else if (k->form == Keyword::kItem) {
      if (!c.Take('"')) {
        *error = LineError(number, "an item's label stands in double quotes");
        return false;
      }
      const size_t close = line.find('"', c.i);
      if (close == std::string::npos) {
        *error = LineError(number, "the label's closing '\"'");
        return false;
      }
      item.text = line.substr(c.i, close - c.i);
      c.i = close + 1;
    } else if (k->form == Keyword::kCode) {
      item.text = c.Rest();
      c.i = line.size();
      if (item.text.empty()) {
        *error = LineError(number, "'" + word + "' needs its code");
        return false;
      }
    } else if (k->form == Keyword::kFile) {
      item.text = c.Rest();
      c.i = line.size();
      if (!IsDataFileName(item.text)) {
        *error = LineError(number,
                           "a data file is named as a file beside the source (letters, digits, '_', '.' and "
                           "'-', not first '.'), read '" +
                               item.text + "'");
        return false;
      }
      if (!dataNames.insert(item.text).second) {
        *error = LineError(number, "the data file '" + item.text + "' is embedded already");
        return false;
      }
    } else if (k->form == Keyword::kExport) {
      c.Skip();
      const size_t start = c.i;
      while (c.i < line.size() && !std::isspace(static_cast<unsigned char>(line[c.i])) && line[c.i] != '[') ++c.i;
      item.text = line.substr(start, c.i - start);
      if (!IsIdentifier(item.text)) {
        *error =
            LineError(number, "a named function's name is a name (a letter, then letters, digits and '_'), read '" +
                                  item.text + "'");
        return false;
      }
      if (!exportNames.insert(item.text).second) {
        *error = LineError(number, "'" + item.text + "' is a named function already");
        return false;
      }
    } else if (k->form == Keyword::kMouse) {
      c.Skip();
      if (c.i < line.size() && std::isdigit(static_cast<unsigned char>(line[c.i]))) {
        const std::string id = c.Operand();
        if (!ReadInteger(id, 0, INT32_MAX, &item.element)) {
          *error =
              LineError(number, "an element id is an integer from 0 to " + std::to_string(INT32_MAX) + ", read " + id);
          return false;
        }
      }
    }
    if (k->form == Keyword::kHandler || k->form == Keyword::kMouse || k->form == Keyword::kItem ||
        k->form == Keyword::kExport) {
      item.hasHandler = true;
      if (const std::string wrong = ReadHandler(c, &item.handler); !wrong.empty()) {
        *error = LineError(number, wrong);
        return false;
      }
      handlers = true;
    } else if (!c.AtEnd()) {
      *error = LineError(number, "nothing after '" + word + "', read '" + c.Rest() + "'");
      return false;
    }
    // Data files, as texts, may come with plain code too.
    if (k->kind == kItemFigure || k->kind == kItemMenuTitle || k->form == Keyword::kCode) handlers = true;
    if (k->form == Keyword::kCode && initText >= 0) {
      instance[static_cast<size_t>(initText)].text += "\n" + item.text;
      continue;
    }
    if (k->form == Keyword::kCode) initText = static_cast<int>(instance.size());
    if (IsFigureItem(k->kind)) {
      if (figures.empty()) {
        *error = LineError(number, "'" + word + "' belongs to a figure: a '%! figure' line before it");
        return false;
      }
      figures.push_back(item);
    } else if (IsMenuItem(k->kind)) {
      if (menus.empty()) {
        *error = LineError(number, "'" + word + "' belongs to a menu: a '%! menu' line before it");
        return false;
      }
      menus.push_back(item);
    } else {
      (k->kind == kItemFigure ? figures : k->kind == kItemMenuTitle ? menus : instance).push_back(item);
    }
  }
  app->plainCode = !handlers;
  app->items = instance;
  app->items.insert(app->items.end(), figures.begin(), figures.end());
  app->items.insert(app->items.end(), menus.begin(), menus.end());
  if (app->plainCode) return true;

  // Functions run from the line that starts them to the next such line.
  std::istringstream again(text);
  for (int number = 1; std::getline(again, line); ++number) {
    if (const std::string f = FunctionName(line); !f.empty()) {
      app->functions.push_back({f, "", number});
    } else if (app->functions.empty() && !IsBlankOrComment(line)) {
      *error = LineError(number, "an application with handlers is made of functions: this line lies outside them");
      return false;
    }
    if (!app->functions.empty()) app->functions.back().text += line + "\n";
  }
  std::set<std::string> functions;
  for (const AppFunction& f : app->functions) functions.insert(f.name);
  for (const AppItem& item : app->items) {
    if (!item.hasHandler) continue;
    if (const std::string wrong = CheckHandlerNames(item.handler, functions); !wrong.empty()) {
      *error = LineError(item.line, wrong);
      return false;
    }
  }
  return true;
}

bool ReadAppDataFiles(AppSource* app, const std::string& folder, std::string* error) {
  for (AppItem& item : app->items) {
    if (item.kind != kItemEmbeddedData) continue;
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + item.text;
    struct stat s {};
    if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
      *error = LineError(item.line, "no data file '" + item.text + "' beside the source");
      return false;
    }
    if (std::string why; !ReadSourceFile(path, kMaxSourceBytes, &item.data, &why)) {
      *error = LineError(item.line, why);
      return false;
    }
  }
  return true;
}

std::string AppTitle(const AppSource& app) {
  for (const AppItem& item : app.items)
    if (item.kind == kItemTitle) return item.text;
  return app.name;
}

namespace {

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
          if (!IsConstant(name) && !IsSpecialName(name)) variables.insert(name);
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
    if (int32_t c = 0; IsConstant(operand) && ReadInteger(operand, kLowestConstant, kHighestConstant, &c)) {
      *id = CodeItemBuilder::Constant(c);
      return kOk;
    }
    for (const SpecialVariableRecord* s = kSpecialVariables; s->id != -1; ++s)
      if (operand == s->name) {
        *id = s->id;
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

}  // namespace

bool BuildAppImage(const AppSource& app, std::vector<std::vector<uint8_t>>* chunks, std::string* error,
                   AppFunctions functions) {
  if (app.plainCode && !CompilePlainCode(app.text, error)) return false;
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

  // Every function is declared before any compiles, so that one may call a
  // function the file defines further down.
  std::vector<int32_t> entries;
  for (const AppFunction& f : app.functions) {
    if (asSource) break;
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

  // The library is declared unread: the reader declares its functions below.
  int32_t library = 0;
  const std::string libraryName = kSourceLibraryPrefix + app.name;
  if (asSource) {
    bool identifier = true;
    for (char c : libraryName) identifier = identifier && IsNameChar(c);
    if (!identifier) {
      *error = "the source library's name " + libraryName + " is no identifier";
      return false;
    }
    if (StatusCode st = WithRoom(
            pp,
            [&](RuntimeBlock* b) { return DeclareLibrary(RuntimeEngine(b), libraryName.data(), -1, false, &library); });
        st != kOk)
      return Fail(error, "the library " + libraryName, st, RuntimeEngine(*pp));
  }

  CodeItemBuilder code;
  code.Head(0, library, app.name);
  // One chunk per function: the reader joins them in block order into the
  // file's text from the first function on, so its line numbers hold.
  if (asSource)
    for (const AppFunction& f : app.functions) code.LibrarySource(app.functions[0].firstLine, f.text);
  if (app.plainCode) code.Text(kItemPlainCode, app.text);
  int32_t firstFigure = -1;
  bool menus = false;
  for (const AppItem& item : app.items) {
    if (item.kind == kItemEmbeddedData) {
      code.EmbeddedData(item.text, item.data);
      continue;
    }
    if (!item.hasHandler) {
      const int32_t at = item.kind == kItemSeparator ? code.Item(kItemSeparator, {}) : code.Text(item.kind, item.text);
      if (item.kind == kItemFigure && firstFigure < 0) firstFigure = code.FromHead(at);
      menus = menus || item.kind == kItemMenuTitle;
      continue;
    }
    CodeItemBuilder::HandlerPayload h;
    if (StatusCode st = names.Function(item.handler.function, &h.function); st != kOk) {
      if (st == kNoMoreNameSlot) return (*error = LineError(item.line, TooManyNames(names)), false);
      return Fail(error, LineError(item.line, "the name " + item.handler.function), st, RuntimeEngine(*pp));
    }
    for (int input = 1; input >= 0; --input) {
      for (const std::string& operand : input ? item.handler.inputs : item.handler.outputs) {
        int32_t id = 0;
        if (StatusCode st = names.Operand(operand, &id); st == kNoMoreNameSlot)
          return (*error = LineError(item.line, TooManyNames(names)), false);
        else if (st != kOk)
          return Fail(error, LineError(item.line, "the variable " + operand), st, RuntimeEngine(*pp));
        (input ? h.inputs : h.outputs).push_back(id);
      }
    }
    if (item.kind == kItemMenuItem || item.kind == kItemNamedFunction) {
      code.Named(item.kind, item.text, h);
    } else if (item.kind >= kItemMouseDown && item.kind <= kItemMouseScroll && item.kind != kItemMouseOut) {
      code.MouseHandler(item.kind, item.element, h);
    } else {
      code.Handler(item.kind, h);
    }
  }
  if (menus) code.Item(kItemMenusEnd, {});
  const std::vector<int32_t>& w = code.Words();
  while (static_cast<int64_t>(w.size()) * 4 > (*pp)->regionSize[2]) {
    if (!ExpandRuntimeMemory(pp, kNotEnoughMemForKVFile))
      return Fail(error, "the code items", kNotEnoughMemForKVFile, RuntimeEngine(*pp));
  }
  std::memcpy(RuntimeCodeWords(*pp), w.data(), w.size() * 4);
  (*pp)->codeWordsUsed = static_cast<int32_t>(w.size());
  if (asSource) {
    // Read through the runtime's own reader, as the restored runtime reads
    // it: every function declared, none compiled. The text is read whole
    // into the free data space (and a line end may be added), so the block
    // grows first until it fits.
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
  }

  if (StatusCode st = WithRoom(pp, [](RuntimeBlock* b) { return ResetVariableSetHistory(RuntimeVariableStore(b), 0); });
      st != kOk)
    return Fail(error, "the variables", st, RuntimeEngine(*pp));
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
                  LineError(item.line, kind == 't'   ? "the title"
                                       : kind == 'v' ? "the version"
                                                     : "the help text"),
                  st, RuntimeEngine(*pp));
  }
  RuntimeBlock* b = *pp;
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
  (void)SetStandardRedirection(RuntimeEngine(b), 2, 2, false);
  *chunks = WriteApplicationImageChunks(b);
  return true;
}
