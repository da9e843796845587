// The application's own menus: the scan of an instance's menu items that the
// shell builds its menus from, the enabled and checked states that the
// application's _menuFlags gives them, the menu, Paste As and Copy As
// commands, and the choice of language. Like every walk over the code words,
// these never trust an item's length beyond the used words.
#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr int32_t kStateSlots = 64;
constexpr char kMenuFlagsName[] = "_menuFlags";

StatusCode PopValues(EngineContext* ctx, int n) { return DropArgsUnderResults(ctx, 0, n); }

bool Fits(const int32_t* w, int32_t used, int32_t p) {
  if (p < 0 || p + 2 > used) return false;
  const int32_t length = w[p + 1];
  return length >= 2 && length <= used - p;
}

// The instance's code: its head and the words in use.
struct Code {
  RuntimeBlock* block;
  const int32_t* w;
  int32_t used;
  int32_t head;
  int32_t language;

  bool Fits(int32_t p) const { return ::Fits(w, used, p); }
  int32_t Next(int32_t p) const { return p + w[p + 1]; }
  // The first item of the instance after its head.
  int32_t First() const { return Next(head); }
  // True while p is an item of this instance's block.
  bool Inside(int32_t p) const { return Fits(p) && w[p] != kItemHead; }
};

StatusCode OpenCode(RuntimeBlock* block, int32_t instance, Code* c) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return kNonexistentInstance;
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  *c = Code{block, RuntimeCodeWords(block), block->codeWordsUsed, head, r != nullptr ? r->language : -2};
  return kOk;
}

// The menu scan's language visibility: unlike the item searches, a section
// end shows the items again.
void ApplyMenuGuard(const Code& c, int32_t p, bool* visible) {
  ApplyLanguageGuard(c.w, p, c.head, c.language, true, visible);
}

bool IsGuard(int32_t kind) { return kind == kItemLanguage || kind == kItemSectionBegin || kind == kItemSectionEnd; }

// A T payload at word p + 2: {byte length; bytes}.
bool TextLabel(const Code& c, int32_t p, const char** text, int32_t* length) {
  const int32_t words = c.w[p + 1];
  if (words < 3) return false;
  const int32_t n = c.w[p + 2];
  if (n < 0 || n > (words - 3) * int64_t{4}) return false;
  *text = reinterpret_cast<const char*>(c.w + p + 3);
  *length = n;
  return true;
}

// The N payload of an entry (at p + 2, or p + 4 behind the Paste As link
// words) and the position of the handler payload behind it; false for an
// item whose name does not fit.
bool EntryLabel(const Code& c, int32_t p, const char** text, int32_t* length, int32_t* handler) {
  const int32_t at = p + (c.w[p] == kItemPasteAs ? 4 : 2);
  const int32_t words = c.w[p + 1];
  if (at - p + 1 > words) return false;
  const int32_t n = c.w[at];
  if (n < 0 || int64_t{at - p} + 1 + n / 4 + 1 > words) return false;
  *text = reinterpret_cast<const char*>(c.w + at + 1);
  *length = n;
  if (handler != nullptr) *handler = at + 1 + n / 4 + 1;
  return true;
}

// Any item's label for the scan: entries by name, titles, submenus, figures
// and markers by text; other items have none.
void Label(const Code& c, int32_t p, const char** text, int32_t* length) {
  *text = "";
  *length = 0;
  switch (c.w[p]) {
    case kItemMenuItem:
    case kItemPasteAs:
    case kItemCopyAs:
      if (!EntryLabel(c, p, text, length, nullptr)) *length = 0;
      break;
    case kItemMenuTitle:
    case kItemSubmenuBegin:
    case kItemFigure:
    case kItemLanguage:
      if (!TextLabel(c, p, text, length)) *length = 0;
      break;
    default:
      break;
  }
}

bool IsAlternative(const Code& c, int32_t p) {
  const char* text = nullptr;
  int32_t length = 0;
  return c.w[p] == kItemPasteAs && EntryLabel(c, p, &text, &length, nullptr) && length == 0;
}

// Whether the entry's handler takes or gives _param.
bool UsesParam(const Code& c, int32_t p) {
  const char* text = nullptr;
  int32_t length = 0;
  int32_t h = 0;
  if (!EntryLabel(c, p, &text, &length, &h)) return false;
  const int32_t end = c.Next(p);
  if (h + 3 > end) return false;
  const int64_t ids = int64_t{c.w[h + 1]} + c.w[h + 2];
  if (c.w[h + 1] < 0 || c.w[h + 2] < 0 || h + 3 + ids > end) return false;
  for (int64_t k = 0; k < ids; ++k)
    if (c.w[h + 3 + k] == kSpecialParam) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The scan.

struct Request {
  int32_t kind;
  bool firstOfAny;  // 'i': an entry needs a label, except the first of a scan
  bool submenus;
  bool titles;
};

Request ReadRequest(char letter, const uint8_t* submenu, const uint8_t* title) {
  Request r{kItemCopyAs, false, submenu != nullptr, title != nullptr};
  switch (letter) {
    case 'm':
      r.kind = kItemMenuItem;
      break;
    case 'f':
      r.kind = kItemFigure;
      break;
    case 'i':
      r.kind = kItemPasteAs;
      r.firstOfAny = true;
      break;
    case 'I':
      r.kind = kItemPasteAs;
      break;
    default:
      break;
  }
  return r;
}

// Items that show as a separator for this request.
bool IsSeparatorLike(const Request& q, int32_t kind) {
  return kind == kItemSeparator || (!q.submenus && (kind == kItemSubmenuBegin || kind == kItemSubmenuEnd)) ||
         (!q.titles && kind == kItemMenuTitle);
}

// Whether a visible item of the requested kind comes after p before the
// scan's end. inSubmenu: only up to the end of the submenu that begins at p.
// Otherwise a separator needs an item of its own menu: a title (when titles
// show) or the end of the submenu it sits in ends the search.
bool KindFollows(const Code& c, const Request& q, int32_t p, bool visible, bool inSubmenu) {
  int32_t depth = 0;
  for (p = c.Next(p); c.Inside(p); p = c.Next(p)) {
    const int32_t k = c.w[p];
    if (k == kItemMenusEnd) return false;
    ApplyMenuGuard(c, p, &visible);
    if (k == kItemSubmenuBegin && (inSubmenu || q.submenus)) {
      ++depth;
    } else if (k == kItemSubmenuEnd && (inSubmenu || q.submenus)) {
      if (depth == 0) return false;
      --depth;
    } else if (k == kItemMenuTitle && q.titles && !inSubmenu) {
      return false;
    } else if (visible && k == q.kind) {
      return true;
    }
  }
  return false;
}

// The item after the end of the submenu that begins at p, nested ones
// counted, with the visibility carried over its contents.
int32_t SkipSubmenu(const Code& c, int32_t p, bool* visible) {
  int32_t depth = 0;
  for (p = c.Next(p); c.Inside(p); p = c.Next(p)) {
    const int32_t k = c.w[p];
    if (k == kItemMenusEnd) return p;
    ApplyMenuGuard(c, p, visible);
    if (k == kItemSubmenuBegin) ++depth;
    if (k == kItemSubmenuEnd && depth-- == 0) return c.Next(p);
  }
  return p;
}

// ---------------------------------------------------------------------------
// States.

enum StateKind : int { kMenuItemStates, kPasteAsStates, kCopyAsStates };

int StateKindOf(int32_t itemKind) {
  return itemKind == kItemMenuItem ? kMenuItemStates : itemKind == kItemPasteAs ? kPasteAsStates : kCopyAsStates;
}

// The state slot of the entry at p: its index among the items of its kind in
// code order; for Paste As among the entries with a label, an alternative
// sharing its entry's slot. -1 for an alternative before any entry.
int32_t StateSlot(const Code& c, int32_t p) {
  const int32_t kind = c.w[p];
  int32_t index = -1;
  for (int32_t q = c.First(); c.Inside(q) && q <= p; q = c.Next(q)) {
    if (c.w[q] != kind) continue;
    if (kind != kItemPasteAs || !IsAlternative(c, q)) ++index;
  }
  return index;
}

// Reads the logical array at the position into the flags; false when it
// does not convert. Two values a slot for menu items.
bool ReadFlags(EngineContext* ctx, int position, const uint8_t** flags, int64_t* count) {
  if (ConvertArgToLogical(ctx, position) != kOk) return false;
  void* data = nullptr;
  if (GetIntegerArrayArg(ctx, position, nullptr, nullptr, count, nullptr, nullptr, &data) != kOk) return false;
  *flags = static_cast<const uint8_t*>(data);
  return true;
}

// Stores one result of _menuFlags into the cache; items using _param get
// nothing without a single selected subplot.
void StoreStates(const Code& c, InstanceRecord* r, int kind, const uint8_t* flags, int64_t count, bool single) {
  uint8_t* states = r->menuStates[kind];
  std::memset(states, 0, kStateSlots);
  const int32_t itemKind = kind == kMenuItemStates  ? kItemMenuItem
                           : kind == kPasteAsStates ? kItemPasteAs
                                                    : kItemCopyAs;
  int64_t item = 0;   // index among every item of the kind: the flags' order
  int32_t slot = -1;  // the state slot
  for (int32_t p = c.First(); c.Inside(p); p = c.Next(p)) {
    if (c.w[p] != itemKind) continue;
    const int64_t k = item++;
    if (itemKind != kItemPasteAs || !IsAlternative(c, p)) ++slot;
    if (slot < 0 || slot >= kStateSlots) continue;
    if (!single && UsesParam(c, p)) continue;
    uint8_t state = 0;
    if (kind == kMenuItemStates) {
      // Pairs (enabled, checked), an n x 2 array read row by row.
      if (2 * k < count && flags[2 * k] != 0) state |= kMenuEnabled;
      if (2 * k + 1 < count && flags[2 * k + 1] != 0) state |= kMenuChecked;
    } else if (k < count && flags[k] != 0) {
      state = kMenuEnabled;
    }
    states[slot] |= state;
  }
}

// Calls _menuFlags and fills the cache; false when the call failed.
bool RefreshMenuStates(RuntimeBlock* block, int32_t instance, int32_t key, const char* clipboard, int32_t length) {
  if (CallMenuFlags(block, instance, clipboard, length) != kOk) return false;
  EngineContext* ctx = RuntimeEngine(block);
  Code c{};
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || OpenCode(block, instance, &c) != kOk) {
    (void)PopValues(ctx, 3);
    return false;
  }
  const bool single = GetSingleSelectedSubplot(block, instance) >= 0;
  bool all = true;
  // The first result lies on top.
  for (int kind = kMenuItemStates; kind <= kCopyAsStates && all; ++kind) {
    const uint8_t* flags = nullptr;
    int64_t count = 0;
    all = ReadFlags(ctx, kind, &flags, &count);
    if (all) StoreStates(c, r, kind, flags, count, single);
  }
  (void)PopValues(ctx, 3);
  if (all) {
    r->menuStale = 0;
    r->menuKey = key;
  }
  return true;
}

// Text helpers.
bool EqualsIgnoringAsciiCase(const char* a, int32_t an, const char* b, int32_t bn) {
  if (an != bn) return false;
  for (int32_t k = 0; k < an; ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void SplitLanguageLabel(const char* text, int32_t length, const char** name, int32_t* nameLength, const char** code,
                        int32_t* codeLength) {
  const auto* semicolon = static_cast<const char*>(std::memchr(text, ';', static_cast<size_t>(length)));
  *name = text;
  if (semicolon == nullptr) {
    *nameLength = length;
    *code = text;
    *codeLength = length;
    return;
  }
  *nameLength = static_cast<int32_t>(semicolon - text);
  *code = semicolon + 1;
  *codeLength = length - *nameLength - 1;
}

// The marker at the offset from the head, or -1.
int32_t MarkerAt(const Code& c, int32_t marker) {
  for (int32_t p = c.First(); c.Inside(p); p = c.Next(p))
    if (p - c.head == marker) return c.w[p] == kItemLanguage ? p : -1;
  return -1;
}

// The entry at the offset from the head when it is an item of the instance, or -1.
int32_t ItemAt(const Code& c, int32_t position) {
  for (int32_t p = c.First(); c.Inside(p); p = c.Next(p))
    if (p - c.head == position) return p;
  return -1;
}

// The link line, second line of a pasted text: "%KV link ## **" with two
// decimal digits at each "##" and "**".
bool ReadLinkLine(const char* text, int32_t length, int32_t* source, int32_t* link) {
  int32_t k = 0;
  while (k < length && text[k] != '\r' && text[k] != '\n') ++k;
  while (k < length && (text[k] == '\r' || text[k] == '\n')) ++k;
  static constexpr char kPattern[] = "%KV link ## **";
  constexpr int32_t kPatternLength = sizeof kPattern - 1;
  if (length - k < kPatternLength) return false;
  int32_t numbers[2] = {0, 0};
  for (int32_t j = 0; j < kPatternLength; ++j) {
    const char want = kPattern[j];
    const char have = text[k + j];
    if (want == '#' || want == '*') {
      if (have < '0' || have > '9') return false;
      int32_t& n = numbers[want == '#' ? 0 : 1];
      n = 10 * n + (have - '0');
    } else if (have != want) {
      return false;
    }
  }
  *source = numbers[0];
  *link = numbers[1];
  return true;
}

// After a successful command: the display rebuilt, its after-display
// handlers run, the view to repaint.
StatusCode FinishCommand(RuntimeBlock** pp, int32_t instance) {
  if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
  return kRepaintNeeded;
}

// A handler that cancelled itself reports kCancelled like one cancelled from outside.
StatusCode CallEntryHandler(RuntimeBlock** pp, int32_t instance, int32_t payload, int32_t eventKind, bool retry,
                            HandlerTexts* texts) {
  (*pp)->callContext.statusFlags = 0;
  StatusCode st = CallApplicationHandler(pp, instance,
                                         {.payload = payload,
                                          .eventKind = eventKind,
                                          .subplot = GetSingleSelectedSubplot(*pp, instance),
                                          .retry = retry,
                                          .texts = texts});
  if (st == kOk && ((*pp)->callContext.statusFlags & kCallCancelled) != 0) st = kCancelled;
  return st;
}

}  // namespace

// ---------------------------------------------------------------------------

StatusCode EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request, int32_t* position,
                                const char** text, int32_t* length, uint8_t* submenu, uint8_t* title) {
  Code c{};
  if (StatusCode st = OpenCode(block, instance, &c); st != kOk) return st;
  if (submenu != nullptr) *submenu = 0;
  if (title != nullptr) *title = 0;
  const Request q = ReadRequest(request, submenu, title);
  const bool started = *position == -1;
  bool visible = true;
  // Whether the last entry returned opened a menu or was a separator: a
  // separator never follows either.
  bool afterSeparator = true;
  int32_t p = c.First();
  if (!started) {
    if (*position < 0 || *position >= c.used) return kUndefElement;
    const int32_t at = c.head + *position;
    if (at != c.head) {
      int32_t k = c.First();
      for (; c.Inside(k) && k < at; k = c.Next(k)) ApplyMenuGuard(c, k, &visible);
      if (k != at || !c.Inside(at)) return kUndefElement;
      ApplyMenuGuard(c, at, &visible);
      const int32_t kind = c.w[at];
      afterSeparator = IsSeparatorLike(q, kind) || kind == kItemMenuTitle || kind == kItemSubmenuBegin;
      p = c.Next(at);
    }
  }
  bool titleSeen = false;
  for (int32_t next = 0; c.Inside(p); p = next) {
    next = c.Next(p);
    const int32_t k = c.w[p];
    if (k == kItemMenusEnd) break;
    ApplyMenuGuard(c, p, &visible);
    if (IsGuard(k) || !visible) continue;
    const auto entry = [&](bool isSubmenu, bool isTitle, bool withText) {
      *position = p - c.head;
      if (withText) {
        Label(c, p, text, length);
      } else {
        *text = "";
        *length = 0;
      }
      if (isSubmenu && submenu != nullptr) *submenu = 1;
      if (isTitle && title != nullptr) *title = 1;
      return kOk;
    };
    // Menu items before the first title get a menu of their own.
    if (q.kind == kItemMenuItem && q.titles && started && !titleSeen &&
        (k == kItemMenuItem || k == kItemSubmenuBegin)) {
      *position = 0;
      *text = "Settings";
      *length = 8;
      *title = 1;
      return kOk;
    }
    if (k == q.kind) {
      const char* label = nullptr;
      int32_t n = 0;
      Label(c, p, &label, &n);
      if (q.firstOfAny && n == 0 && !started) continue;
      return entry(false, false, true);
    }
    if (k == kItemMenuTitle) titleSeen = true;
    if (k == kItemMenuTitle && q.titles) return entry(false, true, true);
    if (k == kItemSubmenuBegin && q.submenus) {
      if (KindFollows(c, q, p, visible, true)) return entry(true, false, true);
      // A submenu without such an item goes with everything in it.
      next = SkipSubmenu(c, p, &visible);
      continue;
    }
    if (k == kItemSubmenuEnd && q.submenus) return entry(true, false, false);
    if (IsSeparatorLike(q, k) && !afterSeparator && KindFollows(c, q, p, visible, false))
      return entry(false, false, false);
  }
  return kUndefElement;
}

StatusCode CallMenuFlags(RuntimeBlock* block, int32_t instance, const char* clipboard, int32_t length) {
  EngineContext* ctx = RuntimeEngine(block);
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  int32_t head = 0;
  if (r == nullptr || FindInstanceCodeBlock(block, instance, &head) != kOk) return kNonexistentInstance;
  const int32_t library = GetInstanceLibraryId(block, instance);
  const bool sandbox = r->sandbox != 0;
  int32_t inputs = 0, outputs = 0;
  bool varargin = false, varargout = false;
  if (ResolveFunctionName(ctx, kMenuFlagsName, nullptr, library, false, &inputs, &outputs, &varargin, &varargout) !=
      kOk) {
    // The lookup raised "undefined name"; an application without menu
    // states is not an error of the engine's.
    (void)ClearError(ctx);
    return kUndefFun;
  }
  InitCallContext(&block->callContext, instance, block, 0);
  (void)UnwindFrames(ctx, 0);
  int32_t mark = 0;
  (void)GetDescriptorStackLength(ctx, &mark);
  StatusCode st = kOk;
  int32_t pushed = 0;
  VariableStore* store = RuntimeVariableStore(block);
  for (int32_t k = 0; st == kOk; ++k) {
    int32_t id = 0;
    if (GetSetVariableId(store, instance, k, false, &id) != kOk) break;
    if (id <= kSpecialHelp) continue;
    st = PushHandlerInput(block, instance, false, id);
    // A set without states reads as empty, as for a handler.
    if (st == kNonexistentUndoSet) st = PushEmptyMatrix(ctx);
    ++pushed;
  }
  if (st == kOk) {
    st = PushXdataInput(block, kSpecialXdatatype, clipboard, length);
    ++pushed;
  }
  if (st == kOk) {
    st = PushSubplotParameter(block, instance, GetSingleSelectedSubplot(block, instance), false);
    ++pushed;
  }
  if (st == kOk) st = RunFunctionByName(ctx, kMenuFlagsName, nullptr, pushed, 3, sandbox, 0, library);
  if (st != kOk) {
    // The inputs pushed so far go too, also from an empty stack.
    (void)UnwindFrames(ctx, mark);
    DropValuesAbove(ctx, mark);
  }
  InitCallContext(&block->callContext, 0, block, 0);
  return st;
}

uint8_t GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key, const char* clipboard,
                         int32_t length) {
  Code c{};
  if (OpenCode(block, instance, &c) != kOk || position <= 0) return kMenuEnabled;
  const int32_t p = ItemAt(c, position);
  if (p < 0) return kMenuEnabled;
  const int32_t kind = c.w[p];
  if (kind == kItemLanguage) return position == c.language ? kMenuEnabled | kMenuChecked : kMenuEnabled;
  if (kind != kItemMenuItem && kind != kItemPasteAs && kind != kItemCopyAs) return kMenuEnabled;
  const int32_t slot = StateSlot(c, p);
  if (slot < 0 || slot >= kStateSlots) return kMenuEnabled;
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kMenuEnabled;
  if ((r->menuStale != 0 || r->menuKey != key) && !RefreshMenuStates(block, instance, key, clipboard, length))
    return kMenuEnabled;
  r = FindInstanceRecord(block, instance);
  return r->menuStates[StateKindOf(kind)][slot];
}

StatusCode RunMenuItemHandler(RuntimeBlock** pp, int32_t instance, int32_t position) {
  Code c{};
  if (StatusCode st = OpenCode(*pp, instance, &c); st != kOk) return st;
  const int32_t p = ItemAt(c, position);
  const char* label = nullptr;
  int32_t n = 0, handler = 0;
  if (p < 0 || c.w[p] != kItemMenuItem || !EntryLabel(c, p, &label, &n, &handler)) return kUndefElement;
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(*pp), instance); st != kOk) return st;
  const StatusCode st = CallEntryHandler(pp, instance, handler - c.head, kItemMenuItem, true, nullptr);
  if (st != kOk) {
    (void)DropLastVariableState(RuntimeVariableStore(*pp), instance);
    return st == kCancelled ? kOk : st;
  }
  return FinishCommand(pp, instance);
}

StatusCode RunPasteAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char* text, int32_t length) {
  if (text == nullptr) length = 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  Code c{};
  if (StatusCode st = OpenCode(*pp, instance, &c); st != kOk) return st;
  int32_t chosen = ItemAt(c, position);
  if (chosen < 0 || c.w[chosen] != kItemPasteAs) return kUndefElement;
  const int32_t after = c.Next(chosen);
  if (c.Inside(after) && IsAlternative(c, after)) {
    // The entry and its alternatives: the first that _menuFlags enables.
    if (StatusCode st = CallMenuFlags(*pp, instance, text, length); st != kOk) return st;
    EngineContext* ctx = RuntimeEngine(*pp);
    const uint8_t* flags = nullptr;
    int64_t count = 0;
    if (!ReadFlags(ctx, 1, &flags, &count)) {
      (void)PopValues(ctx, 3);
      return kWrongType;
    }
    const bool single = GetSingleSelectedSubplot(*pp, instance) >= 0;
    int64_t index = 0;
    for (int32_t p = c.First(); p < chosen; p = c.Next(p)) index += c.w[p] == kItemPasteAs ? 1 : 0;
    int32_t found = -1;
    for (int32_t p = chosen; found < 0 && c.Inside(p) && c.w[p] == kItemPasteAs && (p == chosen || IsAlternative(c, p));
         p = c.Next(p), ++index)
      if (index < count && flags[index] != 0 && (single || !UsesParam(c, p))) found = p;
    (void)PopValues(ctx, 3);
    if (found < 0) return kUndefElement;
    chosen = found;
  }
  const char* label = nullptr;
  int32_t n = 0, handler = 0;
  if (!EntryLabel(c, chosen, &label, &n, &handler)) return kUndefElement;
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(*pp), instance); st != kOk) return st;
  int32_t textLength = length;
  HandlerTexts texts;
  // The pasted text is the handler's input only: with no room given, text
  // outputs are dropped instead of written into the caller's text.
  texts.text = const_cast<char*>(text);
  texts.textSize = 0;
  texts.textLength = &textLength;
  const StatusCode st = CallEntryHandler(pp, instance, handler - c.head, kItemPasteAs, true, &texts);
  if (st != kOk) {
    (void)DropLastVariableState(RuntimeVariableStore(*pp), instance);
    return st == kCancelled ? kOk : st;
  }
  int32_t source = 0, link = 0;
  if (ReadLinkLine(text, length, &source, &link)) {
    // Region 2 keeps its words in place when the block grows: only the
    // block's address changes.
    int32_t* w = RuntimeCodeWords(*pp);
    w[chosen + 2] = source;
    w[chosen + 3] = link;
  }
  return FinishCommand(pp, instance);
}

StatusCode RunCopyAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char** text, int32_t* length) {
  *text = "";
  *length = 0;
  for (;;) {
    Code c{};
    if (StatusCode st = OpenCode(*pp, instance, &c); st != kOk) return st;
    const int32_t p = ItemAt(c, position);
    const char* label = nullptr;
    int32_t n = 0, handler = 0;
    if (p < 0 || c.w[p] != kItemCopyAs || !EntryLabel(c, p, &label, &n, &handler)) return kUndefElement;
    void* scratch = nullptr;
    int64_t bytes = 0;
    GetRuntimeScratchMemory(*pp, &scratch, &bytes);
    int32_t written = 0;
    HandlerTexts texts;
    texts.text = static_cast<char*>(scratch);
    texts.textSize = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    texts.textLength = &written;
    texts.inScratch = true;
    // No retry inside the call: the buffer lies in the block, which a
    // growth moves. Where the block moves the handler runs again here with
    // the new scratch; where it grows in place it grew under the handler,
    // which never runs twice.
    const StatusCode st = CallEntryHandler(pp, instance, handler - c.head, kItemCopyAs, false, &texts);
    if ((*pp)->growsInPlace == 0 && IsGrowAndRetryStatus(st) && GrowForRetry(pp, st)) continue;
    if (st != kOk) return st;
    *text = texts.text != nullptr ? texts.text : "";
    *length = written;
    return kOk;
  }
}

// ---------------------------------------------------------------------------
// Languages.

StatusCode GetLanguageLabel(RuntimeBlock* block, int32_t instance, int32_t marker, const char** name,
                            int32_t* nameLength, const char** code, int32_t* codeLength) {
  *name = *code = "";
  *nameLength = *codeLength = 0;
  if (marker < 0) return kOk;
  Code c{};
  if (StatusCode st = OpenCode(block, instance, &c); st != kOk) return st;
  const int32_t p = MarkerAt(c, marker);
  const char* text = nullptr;
  int32_t length = 0;
  if (p < 0 || !TextLabel(c, p, &text, &length)) return kUndefElement;
  SplitLanguageLabel(text, length, name, nameLength, code, codeLength);
  return kOk;
}

StatusCode EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position, const char** name,
                              int32_t* nameLength, const char** code, int32_t* codeLength) {
  Code c{};
  if (StatusCode st = OpenCode(block, instance, &c); st != kOk) return st;
  if (*position < -1) return kUndefElement;
  const int32_t start = *position == -1 ? c.First() : c.head + *position + 1;
  for (int32_t p = c.First(); c.Inside(p); p = c.Next(p)) {
    if (p < start || c.w[p] != kItemLanguage) continue;
    if (GetLanguageLabel(block, instance, p - c.head, name, nameLength, code, codeLength) != kOk) continue;
    // A name given before belongs to the marker that gave it first.
    bool repeated = false;
    for (int32_t e = c.First(); !repeated && e < p; e = c.Next(e)) {
      const char *earlier = nullptr, *earlierCode = nullptr;
      int32_t earlierLength = 0, earlierCodeLength = 0;
      repeated = c.w[e] == kItemLanguage &&
                 GetLanguageLabel(block, instance, e - c.head, &earlier, &earlierLength, &earlierCode,
                                  &earlierCodeLength) == kOk &&
                 earlierLength == *nameLength && std::memcmp(earlier, *name, static_cast<size_t>(*nameLength)) == 0;
    }
    if (repeated) continue;
    *position = p - c.head;
    return kOk;
  }
  return kUndefElement;
}

StatusCode GetCurrentLanguage(RuntimeBlock* block, int32_t instance, int32_t* marker, const char** name,
                              int32_t* nameLength, const char** code, int32_t* codeLength) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  *marker = r->language;
  if (GetLanguageLabel(block, instance, r->language, name, nameLength, code, codeLength) != kOk) {
    *name = *code = "";
    *nameLength = *codeLength = 0;
  }
  return kOk;
}

StatusCode SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t marker) {
  Code c{};
  if (StatusCode st = OpenCode(*pp, instance, &c); st != kOk) return st;
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (MarkerAt(c, marker) < 0) return kUndefElement;
  if (r->language == marker) return kOk;
  r->language = marker;
  r->menuStale = 1;
  bool ran = false;
  int32_t p = -1;
  while (FindNextCodeItem(*pp, instance, &p, kItemLanguageInit) == kOk) {
    int32_t head = 0;
    if (FindInstanceCodeBlock(*pp, instance, &head) != kOk) break;
    ran = true;
    const StatusCode st =
        CallApplicationHandler(pp, instance, {.payload = p + 2 - head, .eventKind = kItemLanguageInit});
    if (st != kOk) {
      // The engine printed its own errors; the runtime's are told here, so
      // that a language that did not fully switch is not silent.
      if (IsRuntimeStatus(st)) {
        EngineContext* ctx = RuntimeEngine(*pp);
        (void)WriteToDescriptor(ctx, kStderrDescriptor, FormatRuntimeErrorText(*pp, st), -1);
        (void)WriteNewlineToDescriptor(ctx, kStderrDescriptor);
      }
      break;
    }
  }
  // An instance not yet started is drawn first when it starts.
  r = FindInstanceRecord(*pp, instance);
  if (ran && r != nullptr && r->started) (void)UpdateInstanceDisplay(pp, instance);
  return kLanguageChanged;
}

StatusCode SelectLanguageByName(RuntimeBlock* block, int32_t instance, const char* text, int32_t length) {
  Code c{};
  if (StatusCode st = OpenCode(block, instance, &c); st != kOk) return st;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  for (int32_t p = c.First(); c.Inside(p); p = c.Next(p)) {
    if (c.w[p] != kItemLanguage) continue;
    const char *name = nullptr, *code = nullptr;
    int32_t nameLength = 0, codeLength = 0;
    if (GetLanguageLabel(block, instance, p - c.head, &name, &nameLength, &code, &codeLength) != kOk) continue;
    if (!EqualsIgnoringAsciiCase(name, nameLength, text, length) &&
        !EqualsIgnoringAsciiCase(code, codeLength, text, length))
      continue;
    InstanceRecord* r = FindInstanceRecord(block, instance);
    if (r == nullptr) return kNonexistentInstance;
    if (r->language == p - c.head) return kOk;
    r->language = p - c.head;
    r->menuStale = 1;
    return kLanguageChanged;
  }
  return kUndefElement;
}

uint8_t GetFigureChoiceState(RuntimeBlock* block, int32_t instance, int32_t figure) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  Code c{};
  if (r == nullptr || OpenCode(block, instance, &c) != kOk) return 0;
  const int32_t count = SubplotCount(r);
  const int32_t maximum = r->maxSubplots >= 1 && r->maxSubplots <= kMaxSubplots ? r->maxSubplots : kMaxSubplots;
  const uint32_t selected = r->selection & (count >= 32 ? ~0u : (1u << count) - 1u);
  const int32_t p = figure > 0 ? ItemAt(c, figure) : -1;
  const bool exists = p >= 0 && c.w[p] == kItemFigure;
  uint8_t state = 0;
  if (selected != 0 || (r->rows == 1 && r->columns == 1) || (r->freeLayout != 0 && count < maximum && exists))
    state |= kMenuEnabled;
  const int32_t single = GetSingleSelectedSubplot(block, instance);
  if (single >= 0 && figure >= 0 && r->subplots[single].figureShown == figure) state |= kMenuChecked;
  return state;
}
