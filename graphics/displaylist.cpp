// The element format of display lists: section markers, the writer's room
// check, packed text and face tables, and the cursor every reader walks with.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/values/room.h"
#include "graphics/graphics.h"
#include "graphics/littleendian.h"

namespace {

// Integer fields are truncated toward zero, keeping the low bits as the
// engine's integer conversions do.
int32_t IntegerField(double x) { return static_cast<int32_t>(TruncateToInt64(x)); }

}  // namespace

// Writes nothing and returns false when the marker does not fit; the sum is taken in 64 bits so
// that a count near the int32 limit cannot wrap. The marker is an element with id and item -1 and
// one datum, its subplot k, which is what FindSectionInList matches against.
bool AppendSectionMarker(double* list, int32_t capacity, int32_t* used, int32_t k) {
  if (int64_t{*used} + kSectionMarkerDoubles > capacity) return false;
  double* at = list + *used;
  at[0] = CodeDouble(ElementCode::kSectionMarker);
  at[1] = -1;
  at[2] = -1;
  at[3] = 0;
  at[4] = 0;
  at[5] = 1;
  at[6] = k;
  *used += kSectionMarkerDoubles;
  return true;
}

// Returns through `position` where section n's marker starts. A negative n instead asks for the
// point just past the last marker, or 0 when there is none, and always succeeds. An unknown n
// gives `length` and false.
bool FindSectionInList(const double* list, int32_t length, int32_t n, int32_t* position) {
  ElementCursor cursor{list, length, 0};
  ListElement e{};
  if (n < 0) {
    *position = 0;
    while (NextElement(&cursor, &e)) {
      if (e.code == ElementCode::kSectionMarker) *position = cursor.position;
    }
    return true;
  }
  // Elements before the first marker make up section 0.
  bool marked = NextElement(&cursor, &e) && e.code == ElementCode::kSectionMarker;
  // An unmarked head counts as section 0 only when it holds something; an empty list has no
  // section.
  if (!marked && n == 0) {
    *position = 0;
    return length > 0;
  }
  // By the marker's subplot, not by its place: plain code may open the
  // subplots in any order.
  cursor.position = 0;
  while (NextElement(&cursor, &e)) {
    if (e.code == ElementCode::kSectionMarker && e.n >= 1 && e.data[0] == n) {
      *position = e.position;
      return true;
    }
  }
  *position = length;
  return false;
}

// `after` lies just past the last marker, so list[after - 1] is that marker's one datum, its
// subplot; 0 when the list has no marker.
double LastSectionSubplot(const double* list, int32_t length) {
  int32_t after = 0;
  (void)FindSectionInList(list, length, -1, &after);
  return after > 0 ? list[after - 1] : 0;
}

bool FindSubplotColormap(const double* list, int32_t length, double k, ListElement* map) {
  ElementCursor cursor{list, length, 0};
  ListElement e{};
  double owner = 0;
  bool found = false;
  // Colormaps before any marker belong to subplot 0. A later match overwrites an earlier one, so
  // the last colormap of subplot k wins.
  while (NextElement(&cursor, &e)) {
    if (e.code == ElementCode::kSectionMarker && e.n >= 1) {
      owner = e.data[0];
    } else if (e.code == ElementCode::kColormap && e.n >= 1 && owner == k) {
      *map = e;
      found = true;
    }
  }
  return found;
}

// Section k runs from its marker to the next marker or the list's end. The rotate moves it to the
// tail and keeps the order of the rest: with sections A, B and C, moving B gives A, C, B.
bool MoveSectionToEnd(double* list, int32_t length, int32_t k) {
  int32_t start = 0;
  if (k < 0 || !FindSectionInList(list, length, k, &start)) return false;
  // An unmarked section 0 starts at 0 without a marker, so it cannot be moved.
  if (start >= length || list[start] != CodeDouble(ElementCode::kSectionMarker)) return false;
  ElementCursor cursor{list, length, start};
  ListElement e{};
  (void)NextElement(&cursor, &e);
  int32_t end = length;
  for (;;) {
    const int32_t at = cursor.position;
    if (!NextElement(&cursor, &e)) {
      // A damaged element would leave a part of the section behind.
      if (at != length) return false;
      break;
    }
    if (e.code == ElementCode::kSectionMarker) {
      end = e.position;
      break;
    }
  }
  std::rotate(list + start, list + end, list + length);
  return true;
}

StatusCode BeginListAppend(DisplayListWriter* list, int32_t doubles, bool* started) {
  bool empty = list->used == 0;
  // The first append to an empty list also reserves a marker for subplot 0, so that every list
  // starts marked.
  int64_t needed = int64_t{doubles} + (empty ? kSectionMarkerDoubles : 0);
  if (!HasStoreRoom(list->ctx, int64_t{list->used} + needed, list->capacity)) return kPlotOverflow;
  if (empty) AppendSectionMarker(list->data, list->capacity, &list->used, 0);
  if (started) *started = empty;
  return kOk;
}

double* AppendElement(DisplayListWriter* list, const ElementHeader& header) {
  // On success `used` already counts the n data doubles; the caller fills them through the
  // returned pointer, which points just past the header.
  if (header.n < 0 || int64_t{list->used} + kElementHeaderDoubles + header.n > list->capacity) return nullptr;
  double* at = list->data + list->used;
  at[0] = CodeDouble(header.code);
  at[1] = header.id;
  at[2] = header.item;
  at[3] = header.styleWord;
  at[4] = header.colour;
  at[5] = header.n;
  list->used += kElementHeaderDoubles + header.n;
  return at + kElementHeaderDoubles;
}

void PackText(double* at, const uint8_t* bytes, int32_t length) {
  at[0] = length;
  // After the length double, the bytes are packed eight to a double; ElementText reads them back
  // by the same rule.
  int32_t words = TextDoubles(length) - 1;
  if (words <= 0) return;
  // Zeroed first: the tail of the last double is then the same in every save.
  std::memset(at + 1, 0, sizeof(double) * words);
  std::memcpy(at + 1, bytes, length);
}

void StoreFaceIndex(double* table, int64_t i, int32_t vertex) {
  // Two 32-bit indices share each double, in little-endian byte order, so index 3 fills bytes 12
  // to 15, the second half of table[1].
  StoreLe32(reinterpret_cast<uint8_t*>(table) + 4 * i, static_cast<uint32_t>(vertex));
}

int32_t LoadFaceIndex(const double* table, int64_t i) {
  return static_cast<int32_t>(LoadLe32(reinterpret_cast<const uint8_t*>(table) + 4 * i));
}

bool NextElement(ElementCursor* cursor, ListElement* element) {
  int32_t pos = cursor->position;
  int32_t length = cursor->length;
  if (pos < 0 || pos >= length || length - pos < kElementHeaderDoubles) {
    // Once the cursor is sent to the end, every later call fails too, so a reader stops at the
    // first damaged element.
    cursor->position = length;
    return false;
  }
  const double* h = cursor->list + pos;
  double code = h[0];
  double n = h[5];
  // Compared as doubles, so NaN and huge values fail before any conversion.
  bool wellFormed = code >= CodeDouble(kFirstElementCode) && code < CodeDouble(kLastElementCode) + 1 && n >= 0 &&
                    n == std::trunc(n) && n <= length - pos - kElementHeaderDoubles;
  if (!wellFormed) {
    cursor->position = length;
    return false;
  }
  element->position = pos;
  element->code = static_cast<ElementCode>(static_cast<int32_t>(code));
  element->id = h[1];
  element->item = IntegerField(h[2]);
  element->styleWord = IntegerField(h[3]);
  element->colour = IntegerField(h[4]);
  element->n = static_cast<int32_t>(n);
  element->data = h + kElementHeaderDoubles;
  cursor->position = pos + kElementHeaderDoubles + element->n;
  return true;
}

bool ElementText(const ListElement& element, int32_t offset, const uint8_t** bytes, int32_t* length) {
  if (offset < 0 || offset >= element.n) return false;
  double l = element.data[offset];
  // Each data double after the length double holds 8 bytes: with n 4 and offset 1 there are 16
  // bytes of room, so a length of 17 is refused. A NaN length fails the !(l >= 0) test.
  double room = 8.0 * (element.n - offset - 1);
  if (!(l >= 0) || l != std::trunc(l) || l > room) return false;
  *length = static_cast<int32_t>(l);
  *bytes = reinterpret_cast<const uint8_t*>(element.data + offset + 1);
  return true;
}
