// Typing into a numeric text field: the formatted value inside the field's
// display-list element is the edit buffer, changed in place until Enter
// hands the number to the figure's mousedrag handler.
#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr int32_t kEditBytes = 16;  // the editor's room: 14 characters, their NUL and one spare
constexpr int32_t kMaxEditChars = 14;

bool IsNumberCharacter(int32_t key) {
  return (key >= '0' && key <= '9') || key == '-' || key == '.' || key == 'e' || key == 'E';
}

// The value area of the text-field element at `position`: the bytes behind
// the label's NUL, no further than the element's text reaches. False when
// the element there is no text field or has no room for a value.
bool FindValueArea(double* list, int32_t length, int32_t position, char** value, int32_t* room) {
  if (position < 0 || position >= length) return false;
  ElementCursor cursor{list, length, position};
  ListElement e{};
  if (!NextElement(&cursor, &e) || e.position != position || e.code != ElementCode::kTextField || e.n < 8) return false;
  char* text = reinterpret_cast<char*>(list + (e.data - list) + 7);
  int64_t end = 8 * int64_t{e.n - 7};
  // The element's own byte count, when it is sound, bounds the text further.
  const double declared = e.data[6];
  if (declared >= 0 && declared < static_cast<double>(end)) end = static_cast<int64_t>(declared);
  const void* nul = std::memchr(text, 0, static_cast<size_t>(end));
  if (nul == nullptr) return false;
  const int64_t at = static_cast<const char*>(nul) - text + 1;
  if (end - at < 1) return false;
  *value = text + at;
  *room = static_cast<int32_t>(std::min<int64_t>(end - at, kEditBytes));
  return true;
}

}  // namespace

StatusCode EditTextFieldKey(RuntimeBlock** pp, int32_t instance, int32_t key) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (r->editSubplot < 0) return kOk;
  if (key == 13 || key == 10) {
    const StatusCode st = FinishTextFieldEdit(pp, instance);
    if (InstanceRecord* now = FindInstanceRecord(*pp, instance); now != nullptr) {
      now->editSubplot = now->editElement = -1;
      now->editSelectionStart = now->editSelectionEnd = -1;
    }
    if (st != kRepaintNeeded) return st;
    // The rebuild runs the after-display handlers as well.
    if (StatusCode rebuilt = UpdateInstanceDisplay(pp, instance); rebuilt != kOk) return rebuilt;
    return kRepaintNeeded;
  }

  double* list = nullptr;
  int32_t length = 0;
  char* value = nullptr;
  int32_t room = 0;
  // A list rebuilt since the press may hold anything at the position: only a
  // text field is written into.
  if (!FindBlock(RuntimeBlockStore(*pp), instance, &list, &length) ||
      !FindValueArea(list, length, r->editElement, &value, &room))
    return kIllegal;
  // The buffer keeps a NUL behind its last character.
  char buffer[kEditBytes + 1] = {};
  std::memcpy(buffer, value, static_cast<size_t>(room));
  int32_t n = std::min(static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(room))), room - 1);
  const int32_t most = std::min(kMaxEditChars, room - 1);
  bool changed = false;
  int32_t s = std::clamp(r->editSelectionStart, 0, n);
  int32_t e = std::clamp(r->editSelectionEnd, s, n);
  const auto erase = [&](int32_t from, int32_t to) {
    std::memmove(buffer + from, buffer + to, static_cast<size_t>(n - to));
    n -= to - from;
    changed = true;
  };

  if (key == 8) {
    if (s < e) {
      erase(s, e);
    } else if (s > 0) {
      erase(s - 1, s);
      --s;
    }
    e = s;
  } else if (key == kKeyLeft) {
    if (s == e && s > 0) --s;
    e = s;
  } else if (key == kKeyRight) {
    if (s < e) {
      s = e;
    } else if (s < n) {
      e = ++s;
    }
  } else if (IsNumberCharacter(key)) {
    if (s < e) erase(s, e);
    e = s;
    if (n < most) {
      std::memmove(buffer + s + 1, buffer + s, static_cast<size_t>(n - s));
      buffer[s] = static_cast<char>(key);
      ++n;
      changed = true;
      e = ++s;
    }
  }
  if (changed) {
    std::memset(buffer + n, 0, static_cast<size_t>(room - n));
    std::memcpy(value, buffer, static_cast<size_t>(room));
  }
  r->editSelectionStart = s;
  r->editSelectionEnd = e;
  return kRepaintNeeded;
}
