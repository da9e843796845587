// Reading an application's source and building its image in a headless
// runtime, which installs the same native runs as the desktop, so that the
// restored code calls the same natives.
#include "tools/appsource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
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

// The function a line starts, or "" when it starts none.
std::string FunctionName(const std::string& line) {
  Cursor c{line};
  if (c.Name() != "function") return "";
  const size_t equals = line.find('='), paren = line.find('(');
  if (equals != std::string::npos && (paren == std::string::npos || equals < paren)) c.i = equals + 1;
  return c.Name();
}

bool IsBlankOrComment(const std::string& line) {
  Cursor c{line};
  return c.AtEnd() || line[c.i] == '%';
}

// The user-interface options a source names; each set bit turns a feature of
// the desktop off. Bits 0 and 5 gate nothing the desktop offers.
struct OptionName {
  const char* name;
  uint32_t bit;
};
constexpr OptionName kOptionNames[] = {
    {"nolayout", 1u << 1},         // the Layout menu and the figure choice
    {"nosubplotmoving", 1u << 2},  // moving and resizing subplots in select mode
    {"noselectall", 1u << 3},      // Select All
    {"noscalechange", 1u << 4},    // the scale types of Figure > Log X, Log Y, dB Y
};

// The keys a source names by word: any key, and the arrows as the view
// passes them.
struct KeyName {
  const char* name;
  int32_t code;  // -1: any key
};
constexpr KeyName kKeyNames[] = {{"any", -1}, {"up", 0xF700}, {"down", 0xF701}, {"left", 0xF702}, {"right", 0xF703}};

struct ParseState;
// Reads the rest of a line into the item: "" or what is wrong.
using LineReader = std::string (*)(Cursor& c, AppItem* item, ParseState& s);

// Where a line's item goes: the instance's own items, the figure opened
// last, the menus (after a menu title, or anywhere for Copy As and Paste
// As), the languages, or no item (the section lines, which mark the items
// between them).
enum class Place { kInstance, kFigureStart, kFigure, kMenuStart, kMenu, kEntry, kLanguage, kSection, kSectionEnd };

struct Keyword {
  const char* word;
  int32_t kind;
  LineReader read;
  Place place;
  bool plainToo;  // may stand beside plain code, which stays plain
};

std::string LineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

struct ParseState {
  std::vector<AppItem> instance, figures, menus, markers, languageInits;
  int initText = -1;  // the first init text's index in instance
  std::set<std::string> dataNames, exportNames;
  std::vector<std::pair<std::string, std::string>> languages;  // each marker's name and code
  int section = -1, sectionLine = 0;
  std::vector<int> submenus;  // the lines of the submenus open
  bool handlers = false;
};

// The whole rest of the line as the item's text, which may not be empty.
std::string ReadText(Cursor& c, AppItem* item, ParseState&) {
  item->text = c.Rest();
  c.i = c.s.size();
  return item->text.empty() ? "needs its text" : "";
}

std::string ReadBare(Cursor&, AppItem*, ParseState&) { return ""; }

std::string ReadHandlerOf(Cursor& c, AppItem* item, ParseState&) {
  item->hasHandler = true;
  return ReadHandler(c, &item->handler);
}

// An element id, when one is given, then the handler.
std::string ReadMouse(Cursor& c, AppItem* item, ParseState& s) {
  c.Skip();
  if (c.i < c.s.size() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))) {
    const std::string id = c.Operand();
    if (!ReadInteger(id, 0, INT32_MAX, &item->element))
      return "an element id is an integer from 0 to " + std::to_string(INT32_MAX) + ", read " + id;
  }
  return ReadHandlerOf(c, item, s);
}

// A label in double quotes, then the handler. An empty Paste As label makes
// the entry an alternative of the Paste As entry before it.
std::string ReadEntry(Cursor& c, AppItem* item, ParseState& s) {
  if (!c.Take('"')) return "an item's label stands in double quotes";
  const size_t close = c.s.find('"', c.i);
  if (close == std::string::npos) return "the label's closing '\"'";
  item->text = c.s.substr(c.i, close - c.i);
  c.i = close + 1;
  if (item->kind == kItemPasteAs && item->text.empty() && (s.menus.empty() || s.menus.back().kind != kItemPasteAs))
    return "a Paste As entry without a label is an alternative of the Paste As entry before it: none stands there";
  return ReadHandlerOf(c, item, s);
}

// The UTF-8 bytes of one character at the cursor; "" when there is none.
std::string TakeCharacter(Cursor& c) {
  if (c.i >= c.s.size()) return "";
  const auto lead = static_cast<unsigned char>(c.s[c.i]);
  const size_t n = lead < 0x80             ? 1
                   : (lead & 0xE0) == 0xC0 ? 2
                   : (lead & 0xF0) == 0xE0 ? 3
                   : (lead & 0xF8) == 0xF0 ? 4
                                           : 1;
  const std::string bytes = c.s.substr(c.i, n);
  c.i += bytes.size();
  return bytes;
}

// The 16-bit character the UTF-8 text decodes to, as the runtime decodes a
// key item's text; -1 when it is not exactly one such character.
int32_t DecodeKey(const std::string& text) {
  if (text.empty() || text.size() > 3) return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t need = b[0] < 0x80 ? 1 : (b[0] & 0xE0) == 0xC0 ? 2 : (b[0] & 0xF0) == 0xE0 ? 3 : 0;
  if (need != text.size()) return -1;
  int32_t code = need == 1 ? b[0] : need == 2 ? b[0] & 0x1F : b[0] & 0x0F;
  for (size_t k = 1; k < need; ++k) {
    if ((b[k] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (b[k] & 0x3F);
  }
  if ((need == 2 && code < 0x80) || (need == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))) return -1;
  return code;
}

std::string EncodeKey(int32_t code) {
  return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
          static_cast<char>(0x80 | (code & 0x3F))};
}

// "c" (one character in double quotes), or a key's name; then the handler.
std::string ReadKey(Cursor& c, AppItem* item, ParseState& s) {
  if (c.Take('"')) {
    const size_t start = c.i;
    item->text = TakeCharacter(c);
    if (item->text.empty() || !c.Take('"') || DecodeKey(item->text) < 0) {
      const size_t close = c.s.find('"', start);
      return "a key is one character of 16 bits in double quotes, read '\"" +
             c.s.substr(start, close == std::string::npos ? std::string::npos : close - start + 1) + "'";
    }
  } else {
    const std::string name = c.Name();
    const KeyName* key = nullptr;
    for (const KeyName& k : kKeyNames)
      if (name == k.name) key = &k;
    if (key == nullptr) return "a key is \"c\" (one character), any, up, down, left or right, read '" + name + "'";
    if (key->code >= 0) item->text = EncodeKey(key->code);
  }
  return ReadHandlerOf(c, item, s);
}

// {a, b}: the variables whose definition runs the handler, when given; then
// the handler.
std::string ReadAfterDisplay(Cursor& c, AppItem* item, ParseState& s) {
  if (c.Take('{')) {
    while (!c.Take('}')) {
      const std::string name = c.Name();
      if (name.empty()) return "the variables that run the handler are names in braces: {a, b}";
      item->watched.push_back(name);
      (void)c.Take(',');
      if (c.AtEnd()) return "'}' after the variables";
    }
    if (item->watched.empty()) return "'{}' names no variable: leave the braces out to run the handler always";
  }
  return ReadHandlerOf(c, item, s);
}

std::string OptionNames() {
  std::string names;
  for (const OptionName& o : kOptionNames) names += std::string(names.empty() ? "" : ", ") + o.name;
  return names;
}

// One or more option names; the bits of every options line add up.
std::string ReadOptions(Cursor& c, AppItem* item, ParseState&) {
  while (!c.AtEnd()) {
    const std::string name = c.Name();
    const OptionName* option = nullptr;
    for (const OptionName& o : kOptionNames)
      if (name == o.name) option = &o;
    if (option == nullptr)
      return "an option is one of " + OptionNames() + ", read '" + (name.empty() ? c.Rest() : name) + "'";
    item->bits |= option->bit;
    (void)c.Take(',');
  }
  return item->bits == 0 ? "'options' names one or more of " + OptionNames() : "";
}

std::string ReadCode(Cursor& c, AppItem* item, ParseState&) {
  item->text = c.Rest();
  c.i = c.s.size();
  return item->text.empty() ? "needs its code" : "";
}

// A data file's name names a file beside the source: no folder, no hidden
// file, nothing a shell would read otherwise.
bool IsDataFileName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 255) return false;
  for (char c : name)
    if (!IsNameChar(c) && c != '.' && c != '-') return false;
  return true;
}

std::string ReadFile(Cursor& c, AppItem* item, ParseState& s) {
  item->text = c.Rest();
  c.i = c.s.size();
  if (!IsDataFileName(item->text))
    return "a data file is named as a file beside the source (letters, digits, '_', '.' and '-', not first '.'), "
           "read '" +
           item->text + "'";
  if (!s.dataNames.insert(item->text).second) return "the data file '" + item->text + "' is embedded already";
  return "";
}

bool IsIdentifier(const std::string& name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// The export's name, then the handler.
std::string ReadExport(Cursor& c, AppItem* item, ParseState& s) {
  c.Skip();
  const size_t start = c.i;
  while (c.i < c.s.size() && !std::isspace(static_cast<unsigned char>(c.s[c.i])) && c.s[c.i] != '[') ++c.i;
  item->text = c.s.substr(start, c.i - start);
  if (!IsIdentifier(item->text))
    return "a named function's name is a name (a letter, then letters, digits and '_'), read '" + item->text + "'";
  if (!s.exportNames.insert(item->text).second) return "'" + item->text + "' is a named function already";
  return ReadHandlerOf(c, item, s);
}

// "Name;code" or "Name": a name not given before.
std::string ReadLanguage(Cursor& c, AppItem* item, ParseState& s) {
  if (std::string wrong = ReadText(c, item, s); !wrong.empty()) return wrong;
  const size_t semicolon = item->text.find(';');
  const std::string name = item->text.substr(0, semicolon);
  const std::string code = semicolon == std::string::npos ? name : item->text.substr(semicolon + 1);
  if (name.empty()) return "a language has a name before its ';'";
  for (const auto& [known, knownCode] : s.languages)
    if (known == name) return "the language '" + name + "' is declared already";
  s.languages.emplace_back(name, code);
  return "";
}

// The language a section is for, by its name or its code.
std::string ReadSection(Cursor& c, AppItem* item, ParseState& s) {
  if (s.section >= 0) return "a section ends ('%! endsection') before the next begins";
  if (std::string wrong = ReadText(c, item, s); !wrong.empty()) return wrong;
  for (size_t k = 0; k < s.languages.size(); ++k)
    if (item->text == s.languages[k].first || item->text == s.languages[k].second)
      item->language = static_cast<int32_t>(k);
  if (item->language < 0) return "no '%! language' line before this one names '" + item->text + "'";
  return "";
}

std::string ReadSectionEnd(Cursor&, AppItem*, ParseState& s) {
  return s.section < 0 ? "'endsection' ends a '%! section': none is open" : "";
}

constexpr Keyword kKeywords[] = {
    {"title", kItemTitle, ReadText, Place::kInstance, true},
    {"version", kItemVersion, ReadText, Place::kInstance, true},
    {"help", kItemHelp, ReadText, Place::kInstance, true},
    {"embeddeddata", kItemEmbeddedData, ReadFile, Place::kInstance, true},
    {"options", kItemOptions, ReadOptions, Place::kInstance, false},
    {"init", kItemInit, ReadHandlerOf, Place::kInstance, false},
    {"terminate", kItemTerminate, ReadHandlerOf, Place::kInstance, false},
    {"idle", kItemIdle, ReadHandlerOf, Place::kInstance, false},
    {"resize", kItemResize, ReadHandlerOf, Place::kInstance, false},
    {"make", kItemMake, ReadHandlerOf, Place::kInstance, false},
    {"afterdisplay", kItemAfterDisplay, ReadAfterDisplay, Place::kInstance, false},
    {"key", kItemKey, ReadKey, Place::kInstance, false},
    {"inittext", kItemInitText, ReadCode, Place::kInstance, false},
    {"inittexthandler", kItemInitTextHandler, ReadHandlerOf, Place::kInstance, false},
    {"namedfunction", kItemNamedFunction, ReadExport, Place::kInstance, false},
    {"figure", kItemFigure, ReadText, Place::kFigureStart, false},
    {"draw", kItemDraw, ReadHandlerOf, Place::kFigure, false},
    {"allevents", kItemFigureHandler, ReadHandlerOf, Place::kFigure, false},
    {"mousedown", kItemMouseDown, ReadMouse, Place::kFigure, false},
    {"mousedrag", kItemMouseDrag, ReadMouse, Place::kFigure, false},
    {"fallbackdrag", kItemFallbackDrag, ReadMouse, Place::kFigure, false},
    {"mouseup", kItemMouseUp, ReadMouse, Place::kFigure, false},
    {"mousedoubleclick", kItemDoubleClick, ReadMouse, Place::kFigure, false},
    {"mouseover", kItemMouseOver, ReadMouse, Place::kFigure, false},
    {"mouseout", kItemMouseOut, ReadHandlerOf, Place::kFigure, false},
    {"mousescroll", kItemMouseScroll, ReadMouse, Place::kFigure, false},
    {"dragin", kItemDragIn, ReadMouse, Place::kFigure, false},
    {"dragout", kItemDragOut, ReadMouse, Place::kFigure, false},
    {"menu", kItemMenuTitle, ReadText, Place::kMenuStart, false},
    {"item", kItemMenuItem, ReadEntry, Place::kMenu, false},
    {"separator", kItemSeparator, ReadBare, Place::kMenu, false},
    {"submenu", kItemSubmenuBegin, ReadText, Place::kMenu, false},
    {"endsubmenu", kItemSubmenuEnd, ReadBare, Place::kMenu, false},
    {"copyas", kItemCopyAs, ReadEntry, Place::kEntry, false},
    {"pasteas", kItemPasteAs, ReadEntry, Place::kEntry, false},
    {"language", kItemLanguage, ReadLanguage, Place::kLanguage, false},
    {"section", kItemSectionBegin, ReadSection, Place::kSection, false},
    {"endsection", kItemSectionEnd, ReadSectionEnd, Place::kSectionEnd, false},
};

bool IsMouseItem(int32_t kind) { return kind >= kItemMouseDown && kind <= kItemDragOut && kind != kItemMouseOut; }

bool IsSpecialName(const std::string& name) {
  for (const SpecialVariableRecord* s = kSpecialVariables; s->id != -1; ++s)
    if (name == s->name) return true;
  return false;
}

// What is wrong with a variable's name, or "": a name the runtime's name
// table keeps whole, neither a keyword nor one of the file's functions.
std::string CheckVariableName(const std::string& name, const std::set<std::string>& functions) {
  if (IsKeyword(name.data(), static_cast<int>(name.size())))
    return "'" + name + "' is a keyword: variables take other names";
  if (functions.count(name) != 0) return "'" + name + "' is a function of the file: variables take other names";
  if (name.size() > static_cast<size_t>(kNameBytes))
    return "a variable has a name of at most " + std::to_string(kNameBytes) + " characters, read '" + name + "'";
  return "";
}

// What is wrong with the names of a handler, or "": its function is the
// file's, and its variables are good names.
std::string CheckHandlerNames(const AppHandler& h, const std::set<std::string>& functions) {
  if (functions.count(h.function) == 0) return "no function '" + h.function + "' in the file";
  if (h.function.size() > static_cast<size_t>(kNameBytes))
    return "a handler's function has a name of at most " + std::to_string(kNameBytes) + " characters, read '" +
           h.function + "'";
  for (const std::vector<std::string>* names : {&h.inputs, &h.outputs})
    for (const std::string& name : *names) {
      if (IsConstant(name) || IsSpecialName(name)) continue;
      if (std::string wrong = CheckVariableName(name, functions); !wrong.empty()) return wrong;
    }
  return "";
}

// What is wrong with the lines that need more than good names, or "".
std::string CheckItems(const AppSource& app) {
  std::set<std::string> functions;
  for (const AppFunction& f : app.functions) functions.insert(f.name);
  // The application's variables: what a line other than an export names,
  // and every output (an export may keep a variable of its own).
  std::set<std::string> variables;
  bool initText = false;
  for (const AppItem& item : app.items) {
    initText = initText || item.kind == kItemInitText;
    variables.insert(item.watched.begin(), item.watched.end());
    variables.insert(item.handler.outputs.begin(), item.handler.outputs.end());
    if (item.kind != kItemNamedFunction) variables.insert(item.handler.inputs.begin(), item.handler.inputs.end());
  }
  for (const AppItem& item : app.items) {
    const auto wrong = [&](const std::string& what) { return LineError(item.line, what); };
    if (!item.hasHandler) continue;
    if (std::string bad = CheckHandlerNames(item.handler, functions); !bad.empty()) return wrong(bad);
    for (const std::string& name : item.watched) {
      if (IsSpecialName(name)) return wrong("'" + name + "' is a handler value: the braces name variables");
      if (std::string bad = CheckVariableName(name, functions); !bad.empty()) return wrong(bad);
    }
    if (item.kind == kItemNamedFunction)
      for (const std::string& name : item.handler.inputs)
        if (!IsConstant(name) && !IsSpecialName(name) && variables.count(name) == 0)
          return wrong("'" + name +
                       "' is no variable of the application (no other line names it): kvcall's own arguments follow "
                       "the inputs the line names, so leave them out of the line");
    if (item.kind == kItemInitTextHandler) {
      if (!initText) return wrong("'inittexthandler' takes what the init text computes: an '%! inittext' line");
      for (const std::string& name : item.handler.inputs)
        if (IsConstant(name) || IsSpecialName(name))
          return wrong("the init-text handler's inputs are variables the init text computes, read '" + name + "'");
    }
    if (item.kind == kItemCopyAs &&
        std::find(item.handler.outputs.begin(), item.handler.outputs.end(), "_xdata") == item.handler.outputs.end())
      return wrong("a Copy As handler gives the text as its output _xdata");
  }
  return "";
}

// Puts the item read where its place says; "" or what is wrong.
std::string PlaceItem(const Keyword& k, AppItem item, ParseState& s) {
  if (k.place == Place::kSection) {
    s.section = item.language;
    s.sectionLine = item.line;
    return "";
  }
  if (k.place == Place::kSectionEnd) {
    s.section = -1;
    return "";
  }
  const bool sectioned = s.section >= 0;
  item.language = s.section;
  switch (k.place) {
    case Place::kSection:
    case Place::kSectionEnd:
      return "";
    case Place::kLanguage:
      if (sectioned) break;
      s.markers.push_back(item);
      return "";
    case Place::kInstance:
      if (sectioned) {
        if (k.kind != kItemInit) break;
        s.languageInits.push_back(item);
        return "";
      }
      if (k.kind == kItemInitText && s.initText >= 0) {
        // The init text's lines join into one item, where the first stood.
        s.instance[static_cast<size_t>(s.initText)].text += "\n" + item.text;
        s.instance[static_cast<size_t>(s.initText)].textLines.push_back(item.line);
        return "";
      }
      if (k.kind == kItemInitText) {
        s.initText = static_cast<int>(s.instance.size());
        item.textLines.push_back(item.line);
      }
      if (k.kind == kItemOptions)
        for (AppItem& earlier : s.instance)
          if (earlier.kind == kItemOptions) {
            earlier.bits |= item.bits;
            return "";
          }
      s.instance.push_back(item);
      return "";
    case Place::kFigureStart:
    case Place::kFigure:
      if (sectioned) break;
      if (k.place == Place::kFigure && s.figures.empty())
        return "'" + std::string(k.word) + "' belongs to a figure: a '%! figure' line before it";
      s.figures.push_back(item);
      return "";
    case Place::kMenu:
      if (!std::any_of(s.menus.begin(), s.menus.end(), [](const AppItem& m) { return m.kind == kItemMenuTitle; }))
        return "'" + std::string(k.word) + "' belongs to a menu: a '%! menu' line before it";
      [[fallthrough]];
    case Place::kMenuStart:
    case Place::kEntry:
      if (k.kind == kItemSubmenuBegin) s.submenus.push_back(item.line);
      if (k.kind == kItemSubmenuEnd) {
        if (s.submenus.empty()) return "'endsubmenu' ends a '%! submenu': none is open";
        s.submenus.pop_back();
      }
      s.menus.push_back(item);
      return "";
  }
  return "'" + std::string(k.word) + "' does not stand in a language section: init handlers and menu lines do";
}

}  // namespace

bool ParseAppSource(const std::string& text, const std::string& name, AppSource* app, std::string* error) {
  *app = AppSource{};
  app->name = name;
  app->text = text;
  ParseState s;
  std::istringstream lines(text);
  std::string line;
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
    if (k == nullptr) return (*error = LineError(number, "unknown line '%! " + word + "'"), false);
    AppItem item;
    item.kind = k->kind;
    item.line = number;
    std::string wrong = k->read(c, &item, s);
    if (wrong.rfind("needs ", 0) == 0) wrong = "'" + word + "' " + wrong;
    if (wrong.empty() && !item.hasHandler && !c.AtEnd())
      wrong = "nothing after '" + word + "', read '" + c.Rest() + "'";
    if (wrong.empty()) wrong = PlaceItem(*k, item, s);
    if (!wrong.empty()) return (*error = LineError(number, wrong), false);
    s.handlers = s.handlers || !k->plainToo;
  }
  if (s.section >= 0) return (*error = LineError(s.sectionLine, "a '%! section' without its '%! endsection'"), false);
  if (!s.submenus.empty())
    return (*error = LineError(s.submenus.back(), "a '%! submenu' without its '%! endsubmenu'"), false);
  app->plainCode = !s.handlers;
  app->items = s.instance;
  for (const std::vector<AppItem>* group : {&s.figures, &s.menus, &s.markers, &s.languageInits})
    app->items.insert(app->items.end(), group->begin(), group->end());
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
  if (const std::string wrong = CheckItems(*app); !wrong.empty()) return (*error = wrong, false);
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

// Plain code as the runtime compiles it: the handler lines, the tool's and
// no code, are cut to their "%!", so that their texts (a long title) do not
// count against what a command line may hold. Line numbers stay.
std::string PlainCodeText(const std::string& text) {
  std::string code;
  code.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    size_t first = at;
    while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (text.compare(first, 2, kDirective) == 0)
      code.append(text, at, first + 2 - at).append(text[end - 1] == '\n' ? "\n" : "");
    else
      code.append(text, at, end - at);
    at = end;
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
          return (*error = LineError(item.line, TooManyNames(names)), false);
        else if (st != kOk)
          return Fail(error, LineError(item.line, "the variable " + name), st, RuntimeEngine(*pp));
        ids->push_back(id);
        return true;
      };
      if (StatusCode st = names.Function(item.handler.function, &r.handler.function); st != kOk) {
        if (st == kNoMoreNameSlot) return (*error = LineError(item.line, TooManyNames(names)), false);
        return Fail(error, LineError(item.line, "the name " + item.handler.function), st, RuntimeEngine(*pp));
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
                  LineError(item.line, kind == 't'   ? "the title"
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
  *error = LineError(line, "the init text does not compile: " + what);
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
