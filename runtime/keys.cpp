// The keyboard: a key goes to the text field being edited, else to the
// application's key handlers, else to the system's own shortcuts (figure
// choice, undo and redo, mouse modes, grids, scales, rows and columns, the
// scale lock).
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr int32_t kMaxGrid = 4;                                         // the keys add rows and columns up to this many
constexpr const char* kArrowNames[] = {"up", "down", "left", "right"};  // from kKeyUp on

// A key item's text, packed little-endian in one word, as its character.
int32_t KeyItemCharacter(int32_t length, int32_t word) {
  if (length < 1 || length > 4) return -1;
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(static_cast<uint32_t>(word) >> (8 * i));
  return DecodeKeyText(b, length);
}

// The handler payload for the key, as a word offset from the head: the first
// item whose text is the key, else the last item for any key; -1 for none.
// *any tells whether the instance has key items at all.
int32_t FindKeyHandler(RuntimeBlock* block, int32_t instance, int32_t head, int32_t key, bool* any) {
  int32_t fallback = -1;
  *any = false;
  for (int32_t p = -1; FindNextCodeItem(block, instance, &p, kItemKey) == kOk;) {
    const int32_t* w = RuntimeCodeWords(block);
    // {length; text word; function; n in; n out; ids}: shorter is damaged.
    if (w[p + 1] < 7) continue;
    *any = true;
    const int32_t length = w[p + 2];
    if (length == 0) {
      fallback = p + 4 - head;
    } else if (KeyItemCharacter(length, w[p + 3]) == key) {
      return p + 4 - head;
    }
  }
  return fallback;
}

StatusCode Repaint(StatusCode st) { return st != kOk ? st : kRepaintNeeded; }

// The next (or previous) figure for the single selected subplot; 0 when
// there is none to step to.
StatusCode StepFigure(RuntimeBlock** pp, int32_t instance, bool forward) {
  const int32_t k = GetSingleSelectedSubplot(*pp, instance);
  if (k < 0) return kOk;
  const int32_t shown = FindInstanceRecord(*pp, instance)->subplots[k].figureShown;
  int32_t first = -1, last = -1, before = -1, after = -1;
  bool seen = false;
  for (int32_t p = -1;;) {
    const char* text = nullptr;
    int32_t length = 0;
    if (EnumerateMenuEntries(*pp, instance, 'f', &p, &text, &length, nullptr, nullptr) != kOk) break;
    if (first < 0) first = p;
    last = p;
    if (p == shown) {
      seen = true;
    } else if (!seen) {
      before = p;
    } else if (after < 0) {
      after = p;
    }
  }
  int32_t figure = -1;
  if (shown < 0) {
    figure = forward ? first : last;
  } else if (!seen) {
    return kOk;
  } else if (forward) {
    figure = after >= 0 ? after : first;
  } else {
    figure = before >= 0 ? before : last;
  }
  if (figure < 0) return kOk;
  // The figure choice rebuilds the display itself.
  return Repaint(SetSelectedSubplotFigure(pp, instance, figure));
}

// A grid key: the grid one row or column larger or smaller, within 1 to 4;
// at a limit the grid is set to its own shape.
StatusCode StepGrid(RuntimeBlock** pp, int32_t instance, int32_t dRows, int32_t dColumns) {
  int32_t rows = 1, columns = 1;
  GetSubplotGrid(*pp, instance, &rows, &columns);
  if ((dRows < 0 && rows > 1) || (dRows > 0 && rows < kMaxGrid)) rows += dRows;
  if ((dColumns < 0 && columns > 1) || (dColumns > 0 && columns < kMaxGrid)) columns += dColumns;
  if (StatusCode st = SetSubplotGrid(pp, instance, rows, columns); st != kOk) return st;
  return kRepaintNeeded;
}

// A grid level: `level` unless the options already have it, then none.
StatusCode ToggleGridLevel(RuntimeBlock** pp, int32_t instance, int32_t level) {
  int32_t common = 0;
  GetSelectedPlotOptions(*pp, instance, &common, nullptr, nullptr);
  if (StatusCode st = SetSelectedPlotOptionsGrowing(pp, instance, kOptionGridLevels,
                                                    (common & level) != 0 ? kOptionGridNone : level);
      st != kOk)
    return st;
  return kRepaintNeeded;
}

StatusCode ToggleScaleBit(RuntimeBlock** pp, int32_t instance, int32_t bit) {
  int32_t common = 0;
  GetSelectedScaleFlags(*pp, instance, &common, nullptr, nullptr);
  if (StatusCode st = SetSelectedScaleFlags(pp, instance, kScaleAxisTypes, common ^ bit); st != kOk) return st;
  return kRepaintNeeded;
}

}  // namespace

const char* ArrowKeyName(int32_t key) {
  return key >= kKeyUp && key <= kKeyRight ? kArrowNames[key - kKeyUp] : nullptr;
}

int32_t ArrowKeyByName(const char* name) {
  for (int32_t k = kKeyUp; k <= kKeyRight; ++k)
    if (std::strcmp(name, kArrowNames[k - kKeyUp]) == 0) return k;
  return 0;
}

int32_t DecodeKeyText(const char* utf8, int32_t length) {
  if (length < 1) return -1;
  const auto* b = reinterpret_cast<const uint8_t*>(utf8);
  int32_t need = 0;
  int32_t c = 0;
  if (b[0] < 0x80) {
    need = 1, c = b[0];
  } else if ((b[0] & 0xE0) == 0xC0) {
    need = 2, c = b[0] & 0x1F;
  } else if ((b[0] & 0xF0) == 0xE0) {
    need = 3, c = b[0] & 0x0F;
  } else {
    return -1;
  }
  if (length != need) return -1;
  for (int i = 1; i < need; ++i) {
    if ((b[i] & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b[i] & 0x3F);
  }
  // Overlong forms and surrogates name no key.
  if ((need == 2 && c < 0x80) || (need == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))) return -1;
  return c;
}

int32_t EncodeKeyText(int32_t key, char out[3]) {
  const auto k = static_cast<uint32_t>(key) & 0xFFFF;
  if (k < 0x80) {
    out[0] = static_cast<char>(k);
    return 1;
  }
  if (k < 0x800) {
    out[0] = static_cast<char>(0xC0 | (k >> 6));
    out[1] = static_cast<char>(0x80 | (k & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (k >> 12));
  out[1] = static_cast<char>(0x80 | ((k >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (k & 0x3F));
  return 3;
}

StatusCode HandleBuiltinKey(RuntimeBlock** pp, int32_t instance, int32_t key) {
  if (FindInstanceRecord(*pp, instance) == nullptr) return kNonexistentInstance;
  switch (key) {
    case 8:
    case 127:
      return Repaint(SetSelectedSubplotFigure(pp, instance, -1));
    case '+':
      return StepFigure(pp, instance, true);
    case '-':
      return StepFigure(pp, instance, false);
    case '0':
    case 'Z':
      return RedoInstanceChange(pp, instance);
    case '9':
    case 'z':
      return UndoInstanceChange(pp, instance);
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
      SetMouseMode(pp, key - '0');
      return kOk;
    case 'g':
      return ToggleGridLevel(pp, instance, kOptionGridBasic);
    case 'G':
      return ToggleGridLevel(pp, instance, kOptionGridFull);
    case 'l':
      return ToggleScaleBit(pp, instance, kScaleLogX);
    case 'L':
      return ToggleScaleBit(pp, instance, kScaleLogY);
    case 'd':
      return ToggleScaleBit(pp, instance, kScaleDecibelY);
    case 'j':
      return StepGrid(pp, instance, -1, 0);
    case 'k':
      return StepGrid(pp, instance, 1, 0);
    case 'n':
      return StepGrid(pp, instance, 0, -1);
    case 'm':
      return StepGrid(pp, instance, 0, 1);
    case 'o':
      return Repaint(ToggleSelectedScaleLock(pp, instance));
    default:
      return kUndefElement;
  }
}

StatusCode HandleKeyInput(RuntimeBlock** pp, int32_t instance, int32_t key, char* status, int32_t size,
                          int32_t* length) {
  if (length != nullptr) {
    *length = 0;
  } else if (status != nullptr && size > 0) {
    status[0] = 0;
  }
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  int32_t head = 0;
  if (StatusCode st = FindInstanceCodeBlock(*pp, instance, &head); st != kOk) return st;
  if (r->editSubplot >= 0) return EditTextFieldKey(pp, instance, key);
  bool any = false;
  const int32_t handler = FindKeyHandler(*pp, instance, head, key, &any);
  if (handler < 0) return HandleBuiltinKey(pp, instance, key);

  if (StatusCode st = OpenVariableState(RuntimeVariableStore(*pp), instance); st != kOk) return st;
  // A key handler reports to the user through the status bar as a mouse
  // handler does: the desktop shows no console.
  HandlerTexts texts;
  texts.message = status;
  texts.messageSize = size;
  texts.messageLength = length;
  const StatusCode st =
      CallApplicationHandler(pp, instance, {.payload = handler, .eventKind = kItemKey, .key = key, .texts = &texts});
  if (st != kOk) {
    (void)DropLastVariableState(RuntimeVariableStore(*pp), instance);
    return st == kCancelled ? kOk : st;
  }
  // The rebuild runs the after-display handlers as well.
  if (StatusCode rebuilt = UpdateInstanceDisplay(pp, instance); rebuilt != kOk) return rebuilt;
  return kRepaintNeeded;
}
