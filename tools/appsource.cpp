// The source reader of tools/appsource.h: the "%!" lines read and checked
// against the runtime's rules, the functions cut from the text.
#include "tools/appsource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "runtime/runtimehost.h"
#include "tools/sourcefile.h"

namespace {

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
  if (!ReadInteger(operand, kLowestConstantInput, kHighestConstantInput, &value))
    return "a constant input lies between " + std::to_string(kLowestConstantInput) + " and " +
           std::to_string(kHighestConstantInput) + ", read " + operand;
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

// The text's lines without their ends.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, next = 0; at < text.size(); at = next) {
    const size_t end = AppLineEnd(text, at, &next);
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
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

// "c" (one character in double quotes), or a key's name; then the handler.
std::string ReadKey(Cursor& c, AppItem* item, ParseState& s) {
  if (c.Take('"')) {
    // The character (a '"' too) is the text the runtime reads as one: of
    // UTF-8's forms, at most one length does.
    const size_t start = c.i;
    for (size_t n = 1; n <= 4 && item->text.empty() && start + n <= c.s.size(); ++n)
      if (DecodeKeyText(c.s.data() + start, static_cast<int32_t>(n)) >= 0) item->text = c.s.substr(start, n);
    c.i = start + item->text.size();
    if (item->text.empty() || !c.Take('"')) {
      const size_t close = c.s.find('"', start);
      return "a key is one character of 16 bits in double quotes, read '\"" +
             c.s.substr(start, close == std::string::npos ? std::string::npos : close - start + 1) + "'";
    }
  } else {
    const std::string name = c.Name();
    if (const int32_t arrow = ArrowKeyByName(name.c_str()); arrow != 0) {
      char text[3];
      item->text.assign(text, static_cast<size_t>(EncodeKeyText(arrow, text)));
    } else if (name != "any") {
      return "a key is \"c\" (one character), any, up, down, left or right, read '" + name + "'";
    }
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

// The export's name, then the handler.
std::string ReadExport(Cursor& c, AppItem* item, ParseState& s) {
  c.Skip();
  const size_t start = c.i;
  while (c.i < c.s.size() && !std::isspace(static_cast<unsigned char>(c.s[c.i])) && c.s[c.i] != '[') ++c.i;
  item->text = c.s.substr(start, c.i - start);
  if (!IsAppIdentifier(item->text))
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

bool IsSpecialName(const std::string& name) { return FindHandlerValue(name.c_str()) >= 0; }

// What is wrong with a variable's name, or "": a name the runtime's name
// table keeps whole, neither a keyword nor one of the file's functions.
std::string CheckVariableName(const std::string& name, const std::set<std::string>& functions) {
  // Names starting with '_' are the runtime's: a misspelt handler value would
  // otherwise pass as a variable nothing ever sets.
  if (name[0] == '_') return "'" + name + "' is no handler value, and a variable's name starts with a letter";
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

const char* KeywordOf(int32_t kind) {
  for (const Keyword& k : kKeywords)
    if (k.kind == kind) return k.word;
  return "?";
}

// What is wrong with the handler values a line names, or "": each means
// something where it stands.
std::string CheckHandlerValues(const AppItem& item) {
  for (const bool output : {false, true})
    for (const std::string& name : output ? item.handler.outputs : item.handler.inputs)
      if (const int32_t id = FindHandlerValue(name.c_str()); id >= 0 && !HandlerValueApplies(item.kind, id, output))
        return "'" + name + "' means nothing as " + (output ? "an output" : "an input") + " of '" +
               KeywordOf(item.kind) + "'";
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
    const auto wrong = [&](const std::string& what) { return AppLineError(item.line, what); };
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
    if (std::string bad = CheckHandlerValues(item); !bad.empty()) return wrong(bad);
  }
  return "";
}

// A key line's key as the line spells it.
std::string KeyLine(const AppItem& item) {
  if (item.text.empty()) return "key any";
  const int32_t key = DecodeKeyText(item.text.data(), static_cast<int32_t>(item.text.size()));
  if (const char* arrow = ArrowKeyName(key); arrow != nullptr) return std::string("key ") + arrow;
  return "key \"" + item.text + "\"";
}

// What is wrong with two lines of which the runtime would take only one, or
// "": two for one key, two idle or init-text handlers, two titles, versions
// or help texts; in one figure, two handlers of one event and element.
std::string CheckConflicts(const std::vector<AppItem>& items) {
  std::map<std::string, int> first;  // what a line sets: where it is set first
  int figure = 0;
  for (const AppItem& item : items) {
    std::string what, place;
    if (item.kind == kItemFigure) ++figure;
    if (item.kind == kItemKey) {
      what = KeyLine(item);
    } else if (item.kind == kItemIdle || item.kind == kItemInitTextHandler || item.kind == kItemTitle ||
               item.kind == kItemVersion || item.kind == kItemHelp) {
      what = KeywordOf(item.kind);
    } else if (IsFigureHandlerItem(item.kind)) {
      what = std::string(KeywordOf(item.kind)) + (item.element >= 0 ? " " + std::to_string(item.element) : "");
      place = " in this figure";
    }
    if (what.empty()) continue;
    const auto [at, added] = first.emplace(what + "#" + (place.empty() ? "" : std::to_string(figure)), item.line);
    if (!added)
      return AppLineError(item.line, "a second '" + what + "' line" + place + " (the first is line " +
                                         std::to_string(at->second) + "): only one would run");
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
  const std::vector<std::string> lines = SplitLines(text);
  for (int number = 1; number <= static_cast<int>(lines.size()); ++number) {
    const std::string& line = lines[static_cast<size_t>(number - 1)];
    Cursor c{line};
    c.Skip();
    if (line.compare(c.i, 2, kAppDirective) != 0) continue;
    c.i += 2;
    const std::string word = c.Name();
    const Keyword* k = nullptr;
    for (const Keyword& candidate : kKeywords)
      if (word == candidate.word) k = &candidate;
    if (k == nullptr) return (*error = AppLineError(number, "unknown line '%! " + word + "'"), false);
    AppItem item;
    item.kind = k->kind;
    item.line = number;
    std::string wrong = k->read(c, &item, s);
    if (wrong.rfind("needs ", 0) == 0) wrong = "'" + word + "' " + wrong;
    if (wrong.empty() && !item.hasHandler && !c.AtEnd())
      wrong = "nothing after '" + word + "', read '" + c.Rest() + "'";
    if (wrong.empty()) wrong = PlaceItem(*k, item, s);
    if (!wrong.empty()) return (*error = AppLineError(number, wrong), false);
    s.handlers = s.handlers || !k->plainToo;
  }
  if (s.section >= 0)
    return (*error = AppLineError(s.sectionLine, "a '%! section' without its '%! endsection'"), false);
  if (!s.submenus.empty())
    return (*error = AppLineError(s.submenus.back(), "a '%! submenu' without its '%! endsubmenu'"), false);
  app->plainCode = !s.handlers;
  app->items = s.instance;
  for (const std::vector<AppItem>* group : {&s.figures, &s.menus, &s.markers, &s.languageInits})
    app->items.insert(app->items.end(), group->begin(), group->end());
  if (const std::string wrong = CheckConflicts(app->items); !wrong.empty()) return (*error = wrong, false);
  if (app->plainCode) {
    if (std::all_of(lines.begin(), lines.end(), IsBlankOrComment))
      return (*error = "neither code nor handler lines: the program would run nothing", false);
    return true;
  }

  // Functions run from the line that starts them to the next such line.
  for (int number = 1; number <= static_cast<int>(lines.size()); ++number) {
    const std::string& line = lines[static_cast<size_t>(number - 1)];
    if (const std::string f = FunctionName(line); !f.empty()) {
      app->functions.push_back({f, "", number});
    } else if (app->functions.empty() && !IsBlankOrComment(line)) {
      *error = AppLineError(number, "an application with handlers is made of functions: this line lies outside them");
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
      *error = AppLineError(item.line, "no data file '" + item.text + "' beside the source");
      return false;
    }
    if (std::string why; !ReadSourceFile(path, kMaxSourceBytes, &item.data, &why)) {
      *error = AppLineError(item.line, why);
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

std::string AppLineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

bool ReadConstantInput(const std::string& operand, int32_t* value) {
  return IsConstant(operand) && ReadInteger(operand, kLowestConstantInput, kHighestConstantInput, value);
}

bool IsAppIdentifier(const std::string& name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

size_t AppLineEnd(const std::string& text, size_t at, size_t* next) {
  const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
  *next = end + (end == text.size() ? 0 : text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  return end;
}
