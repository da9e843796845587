// The figure view's runtime entries, forwarded to the linked runtime.
#include "shell/figureview.h"

// Only this entry and SetDeviceContext skip the runtime when the block is null. Every other entry
// passes its block or block address to the runtime's function of the same name unchecked.
void LinkedViewRuntime::SetDrawingDevice(RuntimeBlock* block, const DrawingDevice* device) {
  if (block != nullptr) ::SetDrawingDevice(block, device);
}

void LinkedViewRuntime::SetDeviceContext(RuntimeBlock* block, void* context) {
  if (block != nullptr) ::SetDeviceContext(block, context);
}

// Entries that take RuntimeBlock** pass the caller's pointer by address, so the runtime can change
// which block the caller holds. Entries that take a plain RuntimeBlock* cannot.
StatusCode LinkedViewRuntime::HandleMouseDown(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  return ::HandleMouseDown(pp, instance, x, y, shift);
}

// The status, size and length arguments are handed on unchanged. Whatever the runtime writes
// through status and length reaches the caller directly.
StatusCode LinkedViewRuntime::HandleMouseDrag(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                              char* status, int32_t size, int32_t* length) {
  return ::HandleMouseDrag(pp, instance, x, y, shift, status, size, length);
}

StatusCode LinkedViewRuntime::HandleMouseUp(RuntimeBlock** pp, int32_t instance, uint8_t shift) {
  return ::HandleMouseUp(pp, instance, shift);
}

StatusCode LinkedViewRuntime::HandleMouseOver(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                              char* status, int32_t size, int32_t* length) {
  return ::HandleMouseOver(pp, instance, x, y, shift, status, size, length);
}

// dx and dy follow the position and precede shift, matching the order of the runtime's own
// parameters.
StatusCode LinkedViewRuntime::HandleMouseScroll(RuntimeBlock** pp, int32_t instance, double x, double y, double dx,
                                                double dy, uint8_t shift, char* status, int32_t size, int32_t* length) {
  return ::HandleMouseScroll(pp, instance, x, y, dx, dy, shift, status, size, length);
}

// Unlike the other mouse entries, this one returns no status, so a caller cannot learn whether the
// click was handled.
void LinkedViewRuntime::HandleContextClick(RuntimeBlock** pp, int32_t instance, double x, double y) {
  ::HandleContextClick(pp, instance, x, y);
}

StatusCode LinkedViewRuntime::HandleKeyInput(RuntimeBlock** pp, int32_t instance, int32_t key, char* status,
                                             int32_t size, int32_t* length) {
  return ::HandleKeyInput(pp, instance, key, status, size, length);
}

// The runtime's cursor kind is returned as a bare integer, with no translation here.
int32_t LinkedViewRuntime::GetCursorKindAt(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  return ::GetCursorKindAt(pp, instance, x, y, shift);
}

StatusCode LinkedViewRuntime::RunIdleHandlerOnTimer(RuntimeBlock** pp, int32_t instance) {
  return ::RunIdleHandlerOnTimer(pp, instance);
}

// The area is given as x0, x1, y0, y1 (both x bounds first) and is forwarded in that same order.
StatusCode LinkedViewRuntime::SetInstanceViewArea(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                                  double y1) {
  return ::SetInstanceViewArea(pp, instance, x0, x1, y0, y1);
}

StatusCode LinkedViewRuntime::UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) {
  return ::UpdateInstanceDisplay(pp, instance);
}

// Drawing takes the block itself rather than its address, so the runtime cannot replace the
// caller's block while drawing.
StatusCode LinkedViewRuntime::DrawInstance(RuntimeBlock* block, int32_t instance) {
  return ::DrawInstance(block, instance);
}

// The returned text pointer comes straight from the runtime; this wrapper neither copies nor frees
// it.
const char* LinkedViewRuntime::FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) {
  return ::FormatRuntimeErrorText(block, status);
}

// The four bounds are written only through the given pointers, in x0, x1, y0, y1 order.
void LinkedViewRuntime::GetSelectionBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0,
                                           double* y1) {
  ::GetSelectionBounds(block, instance, x0, x1, y0, y1);
}

StatusCode LinkedViewRuntime::DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                                  double y1) {
  return ::DrawSelectedSubplot(pp, instance, x0, x1, y0, y1);
}

void LinkedViewRuntime::InvalidateSubplotScales(RuntimeBlock* block, int32_t instance) {
  ::InvalidateSubplotScales(block, instance);
}

// select is passed as given, so the same entry serves both selecting and deselecting every
// subplot.
StatusCode LinkedViewRuntime::SelectAllSubplots(RuntimeBlock* block, int32_t instance, bool select) {
  return ::SelectAllSubplots(block, instance, select);
}

bool LinkedViewRuntime::InstanceHasFigures(RuntimeBlock* block, int32_t instance) {
  return ::InstanceHasFigures(block, instance);
}

// Undo and redo may change the block, hence the address. The CanUndo and CanRedo queries below
// only read it.
StatusCode LinkedViewRuntime::UndoInstanceChange(RuntimeBlock** pp, int32_t instance) {
  return ::UndoInstanceChange(pp, instance);
}

StatusCode LinkedViewRuntime::RedoInstanceChange(RuntimeBlock** pp, int32_t instance) {
  return ::RedoInstanceChange(pp, instance);
}

bool LinkedViewRuntime::CanUndoInstanceChange(RuntimeBlock* block, int32_t instance) {
  return ::CanUndoInstanceChange(block, instance);
}

bool LinkedViewRuntime::CanRedoInstanceChange(RuntimeBlock* block, int32_t instance) {
  return ::CanRedoInstanceChange(block, instance);
}
