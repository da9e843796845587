// Walks over the code items of the code-words region: instance blocks, the language
// guards that make items active or not, and the removal of a block. A walk
// never trusts an item's length: it stops at one shorter than two words or
// one that ends past the used words.
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr int kMaxNameCompare = 32;

// An item is readable when its two leading words (kind and length) lie below `used` and its length
// covers at least those two words without running past `used`. For example, with used = 10 and p =
// 6, a length of 4 fits exactly and a length of 5 does not.
bool ItemFits(const int32_t* w, int32_t used, int32_t p) {
  if (p < 0 || p + 2 > used) return false;
  const int32_t length = w[p + 1];
  return length >= 2 && length <= used - p;
}

// Passes false for sectionEndShows, so in these walks a section end turns items after it inactive
// until the next guard turns them on again.
void ApplyGuard(const int32_t* w, int32_t p, int32_t head, int32_t language, bool* active) {
  ApplyLanguageGuard(w, p, head, language, false, active);
}

// The head name of the head item at p: its bytes within the item, up to a NUL.
void HeadName(const int32_t* w, int32_t p, const char** name, int32_t* length) {
  // The name bytes start at the item's fifth word. For example, a head item of length 6 has (6 -
  // 4) * 4 = 8 bytes of room, and a length of 4 or less gives an empty name.
  const int32_t room = (w[p + 1] - 4) * 4;
  *name = reinterpret_cast<const char*>(w + p + 4);
  *length = room > 0 ? static_cast<int32_t>(strnlen(*name, static_cast<size_t>(room))) : 0;
}

}  // namespace

// Guards set or clear *active and every other kind leaves it as it was. A language item matches by
// its word distance from the head, and a section begin matches by its payload word.
void ApplyLanguageGuard(const int32_t* w, int32_t p, int32_t head, int32_t language, bool sectionEndShows,
                        bool* active) {
  switch (w[p]) {
    case kItemLanguage:
      *active = p - head == language;
      break;
    case kItemSectionBegin:
      *active = w[p + 1] >= 3 && w[p + 2] == language;
      break;
    case kItemSectionEnd:
      *active = sectionEndShows;
      break;
    default:
      break;
  }
}

StatusCode FindInstanceCodeBlock(RuntimeBlock* block, int32_t instance, int32_t* head) {
  const int32_t* w = RuntimeCodeWords(block);
  const int32_t used = block->codeWordsUsed;
  // Items are stepped over by their stored lengths, so the walk ends at the first unreadable item
  // even when words remain before `used`.
  for (int32_t p = 0; ItemFits(w, used, p); p += w[p + 1]) {
    if (w[p] == kItemHead && w[p + 1] >= 3 && w[p + 2] == instance) {
      *head = p;
      return kOk;
    }
  }
  return kNonexistentInstance;
}

// The first call passes *position = -1. Each later call passes back the position it returned, so
// repeated calls walk one item further each time.
StatusCode FindNextCodeItem(RuntimeBlock* block, int32_t instance, int32_t* position, int32_t kind) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return kNonexistentInstance;
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  const int32_t language = r != nullptr ? r->language : -2;
  const int32_t* w = RuntimeCodeWords(block);
  const int32_t used = block->codeWordsUsed;

  bool active = true;
  if (kind == kItemLanguageInit) {
    kind = kItemInit;
    // Only init handlers behind the current language's guard.
    active = *position != -1;
  }
  int32_t p = 0;
  if (*position == -1) {
    p = head;
    if (kind != kItemHead) p += w[p + 1];
  } else {
    // A position past the used words, or one not on a readable item, ends the walk instead of
    // reading beyond the region.
    if (*position >= used || !ItemFits(w, used, *position)) return kUndefElement;
    p = *position + w[*position + 1];
  }
  for (; ItemFits(w, used, p); p += w[p + 1]) {
    const int32_t k = w[p];
    // A head item starts the next instance's block, so only a head search gets past it.
    if (k == kItemHead) {
      if (kind != kItemHead) return kUndefElement;
      *position = p;
      return kOk;
    }
    if (kind == kItemLanguage && k == kItemLanguage) {
      *position = p;
      return kOk;
    }
    // The guard is applied before the kind test, so a guard item that matches `kind` is judged by
    // the state it sets itself.
    ApplyGuard(w, p, head, language, &active);
    if (active && k == kind) {
      *position = p;
      return kOk;
    }
  }
  return kUndefElement;
}

// The item's position as well, for callers that read its payload.
static StatusCode FindInstanceItemAt(RuntimeBlock* block, int32_t instance, int32_t kind, int32_t* position) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return kNonexistentInstance;
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  const int32_t language = r != nullptr ? r->language : -2;
  const int32_t* w = RuntimeCodeWords(block);
  const int32_t used = block->codeWordsUsed;
  bool active = true;
  // The search covers only the items ahead of the block's first active menu item or figure.
  // Inactive ones of those kinds are passed over like any other inactive item.
  for (int32_t p = head + w[head + 1]; ItemFits(w, used, p); p += w[p + 1]) {
    const int32_t k = w[p];
    if (k == kItemHead) break;
    ApplyGuard(w, p, head, language, &active);
    if (!active) continue;
    if (k == kItemMenuItem || k == kItemFigure) break;
    if (k == kind) {
      *position = p;
      return kOk;
    }
  }
  return kUndefElement;
}

StatusCode FindInstanceItem(RuntimeBlock* block, int32_t instance, int32_t kind, const int32_t** payload,
                            int32_t* first) {
  int32_t p = 0;
  if (StatusCode st = FindInstanceItemAt(block, instance, kind, &p); st != kOk) return st;
  const int32_t* w = RuntimeCodeWords(block);
  const int32_t length = w[p + 1];
  *payload = w + p + 3;
  *first = length >= 3 ? w[p + 2] : 0;
  // A text's byte length is read within its item.
  if ((kind == kItemTitle || kind == kItemVersion || kind == kItemHelp) &&
      (*first < 0 || *first > (length - 3) * int64_t{4}))
    return kUndefElement;
  return kOk;
}

bool IsPlainCodeInstance(RuntimeBlock* block, int32_t* instance) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, *instance, &head) != kOk) return false;
  *instance = head;
  const int32_t* w = RuntimeCodeWords(block);
  const int32_t next = head + w[head + 1];
  return ItemFits(w, block->codeWordsUsed, next) && w[next] == kItemPlainCode;
}

StatusCode RemoveInstanceCodeBlock(RuntimeBlock* block, int32_t instance) {
  int32_t head = 0;
  if (StatusCode st = FindInstanceCodeBlock(block, instance, &head); st != kOk) return st;
  int32_t end = head;
  // The block ends at the next head or, for the last block, at the used words.
  if (FindNextCodeItem(block, instance, &end, kItemHead) != kOk) end = block->codeWordsUsed;
  int32_t* w = RuntimeCodeWords(block);
  // For example, with head 10, end 25 and used 40, the 15 words from 25 move down to 10 and used
  // becomes 25. Any offsets held into later blocks are then 15 too high.
  std::memmove(w + head, w + end, sizeof(int32_t) * static_cast<size_t>(block->codeWordsUsed - end));
  block->codeWordsUsed -= end - head;
  return kOk;
}

StatusCode FindNamedFunctionItem(RuntimeBlock* block, int32_t instance, const char* name, int32_t length,
                                 int32_t* handler) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return kNonexistentInstance;
  const int32_t* w = RuntimeCodeWords(block);
  for (int32_t p = -1; FindNextCodeItem(block, instance, &p, kItemNamedFunction) == kOk;) {
    // N = {byte length b; b / 4 + 1 words of NUL-filled bytes}, then H's three counts.
    const int32_t bytes = w[p + 1] >= 3 ? w[p + 2] : -1;
    // The name words and the three counts must fit after the length word. A 5-byte name takes 2
    // words, so the item needs a length of at least 8.
    if (bytes < 0 || bytes / 4 + 1 + 3 > w[p + 1] - 3) continue;
    if (bytes != length || std::memcmp(w + p + 3, name, static_cast<size_t>(length)) != 0) continue;
    *handler = p + 3 + bytes / 4 + 1 - head;
    return kOk;
  }
  return kUndefElement;
}

int32_t GetInstanceLibraryId(RuntimeBlock* block, int32_t instance) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return 0;
  const int32_t* w = RuntimeCodeWords(block);
  // 0 is returned both for a missing instance and for a head too short to hold the id.
  return w[head + 1] >= 4 ? w[head + 3] : 0;
}

int32_t FindInstanceByName(RuntimeBlock* block, const char* name) {
  const int32_t n = static_cast<int32_t>(strnlen(name, kMaxNameCompare));
  const int32_t* w = RuntimeCodeWords(block);
  for (int32_t i = 0; i < block->instanceCount; ++i) {
    const int32_t id = InstanceRecordAt(block, i)->id;
    int32_t head = 0;
    if (FindInstanceCodeBlock(block, id, &head) != kOk) continue;
    const char* text = nullptr;
    int32_t length = 0;
    HeadName(w, head, &text, &length);
    if (length < n || std::memcmp(text, name, static_cast<size_t>(n)) != 0) continue;
    // "a" names "a" and "a.x" but not "ab".
    if (n == kMaxNameCompare || length == n || text[n] == '.') return id;
  }
  return -1;
}
