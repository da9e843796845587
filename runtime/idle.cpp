// Idle work and the end of a text-field edit: the instance's idle handler
// run when its due time has come, at the pace the handler asks for, and a
// numeric text field's typed value delivered to the figure's drag handler.
#include <cstring>

#include "engine/values/textformat.h"
#include "runtime/controlfields.h"
#include "runtime/runtime.h"

namespace {

constexpr int32_t kIdleOn = 2;
constexpr int32_t kIdleModeDefault = 0;
constexpr int32_t kIdleModeRate = 1;
constexpr int32_t kIdleModeAmount = 2;
constexpr double kDefaultIdleInterval = 0.1;  // seconds between runs unless the handler asks otherwise

// The pause after a run that gives idle work the share `amount` of the time:
// a run of d seconds is followed by d (1 - a) / a seconds of other work. A
// share outside [0.01, 1], or not a number, is taken at the nearer bound so
// that idle work neither stops nor runs back to back past the whole time.
double PauseForShare(double duration, double amount) {
  const double a = amount >= 0.01 ? (amount <= 1.0 ? amount : 1.0) : 0.01;
  return duration > 0 ? duration * (1.0 - a) / a : 0.0;
}

// The edited field's text: the formatted value behind the label's NUL, up to
// the next NUL or the element's end. False when the element is no text field.
bool EditedFieldText(const double* list, int32_t length, int32_t position, ListElement* e, const char** text,
                     int32_t* n) {
  if (position < 0 || position >= length) return false;
  ElementCursor cursor{list, length, position};
  if (!NextElement(&cursor, e) || e->position != position || e->code != ElementCode::kTextField || e->n < 8)
    return false;
  const auto* bytes = reinterpret_cast<const char*>(e->data + 7);
  const int64_t room = 8 * int64_t{e->n - 7};
  const void* labelEnd = std::memchr(bytes, 0, static_cast<size_t>(room));
  if (labelEnd == nullptr) return false;
  const int64_t at = static_cast<const char*>(labelEnd) - bytes + 1;
  const void* valueEnd = std::memchr(bytes + at, 0, static_cast<size_t>(room - at));
  *text = bytes + at;
  *n = static_cast<int32_t>(valueEnd != nullptr ? static_cast<const char*>(valueEnd) - *text : room - at);
  return true;
}

// The whole text must be one number: "1-2" is no number rather than 1.
bool ParseWholeNumber(const char* text, int32_t n, double* value) {
  int position = 0;
  if (!ParseRealNumber(text, n, &position, value)) return false;
  while (position < n && (text[position] == ' ' || text[position] == '\t')) ++position;
  return position == n;
}

}  // namespace

StatusCode RunIdleHandlerIfDue(RuntimeBlock** pp, int32_t instance, bool recompute) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  // A handler that is running (a modal dialog's loop) would refuse the call,
  // and a refusal must not read as the idle handler's failure.
  if ((*pp)->busy) return kOk;
  const double now = ReadRuntimeClock(*pp, 0, false);
  if (r->nextIdleTime > 0 && now > 0 && now < r->nextIdleTime) return kOk;
  if (r->idleAllowed == 0 || r->idleState != kIdleOn) return kOk;
  int32_t head = 0;
  int32_t p = -1;
  if (FindInstanceCodeBlock(*pp, instance, &head) != kOk || FindNextCodeItem(*pp, instance, &p, kItemIdle) != kOk)
    return kOk;

  r->idleMode = kIdleModeDefault;
  const StatusCode st = CallApplicationHandler(pp, instance, {.payload = p + 2 - head, .eventKind = kItemIdle});
  RuntimeBlock* b = *pp;
  r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  // The handler's _idlerate or _idleamount lies in the next idle time field.
  if (r->idleMode == kIdleModeRate) {
    r->nextIdleTime = now + r->nextIdleTime;
  } else if (r->idleMode == kIdleModeAmount) {
    const double end = ReadRuntimeClock(b, 0, false);
    r->nextIdleTime = end + PauseForShare(end - now, r->nextIdleTime);
  } else {
    r->nextIdleTime = now + kDefaultIdleInterval;
  }
  r->lastIdleTime = now;

  if (st == kRepaintNeeded) return st;
  if (st != kOk) {
    r->idleState = 0;
    return st == kCancelled ? kOk : st;
  }
  if (!recompute) return kOk;
  const bool cancelled = (b->callContext.statusFlags & kCallCancelled) != 0;
  const bool nothingShown = r->rows == 1 && r->columns == 1 && r->subplots[0].figureShown < 0;
  if (cancelled || nothingShown) return kOk;
  if (RedrawSubplotsFast(pp, instance) != kOk) {
    if (InstanceRecord* again = FindInstanceRecord(*pp, instance); again != nullptr) again->idleState = 0;
  }
  return kRepaintNeeded;
}

StatusCode FinishTextFieldEdit(RuntimeBlock** pp, int32_t instance) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(b), instance, &list, &length)) return kOk;
  const int32_t k = r->editSubplot;
  if (k < 0 || k >= SubplotCount(r)) return kOk;
  const int32_t drag = r->subplots[k].handlerSlots[kSlotMouseDrag];
  if (drag < 0) return kOk;
  ListElement e{};
  const char* text = nullptr;
  int32_t n = 0;
  double value = 0;
  if (!EditedFieldText(list, length, r->editElement, &e, &text, &n) || !ParseWholeNumber(text, n, &value)) return kOk;

  EventRecord& event = b->event;
  event.flags = kEventElement | kEventItem | kEventX1;
  event.element = WholeId(e.id);
  event.item = e.item;
  event.x1 = value;
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
  // As every drag handler, it reads the state before its own.
  const StatusCode st = CallApplicationHandler(
      pp, instance, {.payload = drag, .eventKind = kItemMouseDrag, .subplot = k, .back = true, .eventData = true});
  if (st != kOk) {
    (void)DropLastVariableState(RuntimeVariableStore(*pp), instance);
    return st;
  }
  return kRepaintNeeded;
}
