// The layout natives an application calls from its handlers: subplots reads
// and sets the grid as a text of figure titles, a tab between columns and a
// line break between rows.
#include <algorithm>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace {

// The titles of the figures the grid shows; a subplot without one leaves its
// place empty.
std::string LayoutText(RuntimeBlock* b, int32_t instance, const InstanceRecord* r) {
  std::string text;
  for (int32_t row = 0; row < r->rows; ++row) {
    if (row > 0) text += '\n';
    for (int32_t column = 0; column < r->columns; ++column) {
      if (column > 0) text += '\t';
      const char* title = nullptr;
      int32_t length = 0;
      if (GetSubplotFigureTitle(b, instance, row, column, &title, &length)) text.append(title, size_t(length));
    }
  }
  return text;
}

// Shows in each place of the text the first figure of that title ("???" when
// none has it); the grid takes the text's shape.
StatusCode SetLayoutFromText(RuntimeBlock* b, int32_t instance, const char* text, int64_t length) {
  int32_t rows = 1, columns = 1, tabs = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (text[i] == '\t') {
      columns = std::max(columns, ++tabs + 1);
    } else if (text[i] == '\n' || text[i] == '\r') {
      ++rows;
      tabs = 0;
    }
  }
  int32_t head = 0;
  if (FindInstanceCodeBlock(b, instance, &head) != kOk) return kBadContext;
  ClearAllSubplotFigures(b, instance);
  if (StatusCode st = SetGridShape(b, instance, rows, columns); st != kOk) return st;
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  int32_t row = 0, column = 0;
  for (int64_t i = 0; i < length;) {
    if (text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\t') {
        ++column;
      } else {
        ++row;
        column = 0;
      }
      ++i;
      if (row < r->rows && column < r->columns) {
        if (StatusCode st = SetSubplotFigure(b, instance, row, column, kFigureNone, false); st != kOk) return st;
      }
      continue;
    }
    int64_t end = i;
    while (end < length && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view name(text + i, size_t(end - i));
    int32_t figure = kFigureMissing, position = -1;
    const char* title = nullptr;
    int32_t titleLength = 0;
    while (EnumerateMenuEntries(b, instance, 'f', &position, &title, &titleLength, nullptr, nullptr) == kOk) {
      if (std::string_view(title, size_t(titleLength)) == name) {
        figure = position;
        break;
      }
    }
    // A shape cut down to the instance's maximum has no place for the rest.
    if (row < r->rows && column < r->columns) {
      if (StatusCode st = SetSubplotFigure(b, instance, row, column, figure, false); st != kOk) return st;
    }
    i = end;
  }
  return kOk;
}

}  // namespace

StatusCode SubplotsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  auto* call = static_cast<CallContextRecord*>(userData);
  RuntimeBlock* b = call != nullptr ? call->block : nullptr;
  const InstanceRecord* r = b != nullptr ? FindInstanceRecord(b, call->instance) : nullptr;
  if (r == nullptr) return kBadContext;
  if (nargin > 0) {
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (StatusCode st = EncodeCharArg(ctx, 0, false, &bytes, &length); st != kOk) return st;
    StatusCode st = SetLayoutFromText(b, call->instance, reinterpret_cast<const char*>(bytes), length);
    if (st == kOk) st = StoreSubplotStateVariables(b, call->instance);
    if (st != kOk) return st;
    if (StatusCode drop = DropArgsUnderResults(ctx, 0, 1); drop != kOk) return drop;
    call->statusFlags |= kCallListChanged | kCallRedrawRequested;
    if (nargout <= 0) return nargout < 0 ? PushVoidValue(ctx) : kOk;
  } else if (nargout == 0) {
    return kOk;
  }
  const std::string text = LayoutText(b, call->instance, FindInstanceRecord(b, call->instance));
  return PushStringFromCharsetText(ctx, int64_t(text.size()), text.c_str());
}
