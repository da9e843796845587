// The document's runtime entry points, forwarded to the linked runtime.
#include "shell/figureruntime.h"

bool LinkedFigureRuntime::InstanceExists(RuntimeBlock* block, int32_t instance) {
  return FindInstanceRecord(block, instance) != nullptr;
}

bool LinkedFigureRuntime::InstanceHasFigures(RuntimeBlock* block, int32_t instance) {
  int32_t position = -1;
  return FindNextCodeItem(block, instance, &position, kItemFigure) == kOk;
}

bool LinkedFigureRuntime::InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance) {
  return ::InstanceNeedsRedraw(block, instance);
}

StatusCode LinkedFigureRuntime::UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) {
  return ::UpdateInstanceDisplay(pp, instance);
}

StatusCode LinkedFigureRuntime::ResetInstance(RuntimeBlock** pp, int32_t instance) {
  return ::ResetInstance(pp, instance);
}

StatusCode LinkedFigureRuntime::DeleteInstance(RuntimeBlock** pp, int32_t instance) {
  return ::DeleteInstance(pp, instance);
}

StatusCode LinkedFigureRuntime::GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text,
                                                 int32_t* length) {
  return ::GetInstanceTitle(block, instance, text, length);
}

StatusCode LinkedFigureRuntime::GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                                       const char** text, int32_t* length) {
  return ::GetInstanceVersionText(block, instance, format, fontSize, text, length);
}

StatusCode LinkedFigureRuntime::GetInstanceHelpText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                                    const char** text, int32_t* length) {
  return ::GetInstanceHelpText(block, instance, format, fontSize, text, length);
}

const char* LinkedFigureRuntime::FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) {
  return ::FormatRuntimeErrorText(block, status);
}

void LinkedFigureRuntime::GetDisplayFormat(RuntimeBlock* block, char* format, int32_t* digits, char* imagUnit,
                                           bool* loose) {
  int32_t width = 0;
  bool flag = false;
  ::GetDisplayFormat(block, format, digits, imagUnit, loose, &width, &flag);
}

StatusCode LinkedFigureRuntime::SetMouseMode(RuntimeBlock**, int32_t) { return kNotSupported; }

int32_t LinkedFigureRuntime::GetMouseMode(RuntimeBlock* block) { return block->mouseMode; }

void LinkedFigureRuntime::SetInstanceCallFlag(RuntimeBlock* block, int32_t instance, bool value) {
  ::SetInstanceCallFlag(block, instance, value);
}

bool LinkedFigureRuntime::GetInstanceCallFlag(RuntimeBlock* block, int32_t instance) {
  return ::GetInstanceCallFlag(block, instance);
}

bool LinkedFigureRuntime::InstanceHasIdleHandler(RuntimeBlock*, int32_t) { return false; }

bool LinkedFigureRuntime::IsIdleProcessingOn(RuntimeBlock*, int32_t) { return false; }

void LinkedFigureRuntime::SetIdleProcessing(RuntimeBlock*, int32_t, bool) {}

StatusCode LinkedFigureRuntime::ToggleSelectedScaleLock(RuntimeBlock**, int32_t) { return kNotSupported; }

bool LinkedFigureRuntime::CanLockSelectedScale(RuntimeBlock*, int32_t) { return false; }

bool LinkedFigureRuntime::GetSelectedScaleLock(RuntimeBlock*, int32_t, bool* mixed) {
  *mixed = false;
  return false;
}

void LinkedFigureRuntime::GetSelectedScaleFlags(RuntimeBlock*, int32_t, int32_t* common, int32_t* allowed,
                                                int32_t* differing) {
  *common = *allowed = *differing = 0;
}

StatusCode LinkedFigureRuntime::SetSelectedScaleFlags(RuntimeBlock**, int32_t, int32_t, int32_t) {
  return kNotSupported;
}

void LinkedFigureRuntime::GetSelectedPlotOptions(RuntimeBlock*, int32_t, int32_t* common, int32_t* offered,
                                                 int32_t* differing) {
  *common = *offered = *differing = 0;
}

StatusCode LinkedFigureRuntime::SetSelectedPlotOptions(RuntimeBlock*, int32_t, int32_t, int32_t) {
  return kNotSupported;
}

bool LinkedFigureRuntime::GetSelected3DViewFlags(RuntimeBlock*, int32_t, View3DFlags* flags) {
  *flags = View3DFlags{};
  return false;
}

StatusCode LinkedFigureRuntime::SetSelectedPerspective(RuntimeBlock**, int32_t, bool) { return kNotSupported; }

StatusCode LinkedFigureRuntime::SetSelectedAutoViewTarget(RuntimeBlock**, int32_t, bool) { return kNotSupported; }

StatusCode LinkedFigureRuntime::SetSelectedAutoViewPoint(RuntimeBlock**, int32_t, bool) { return kNotSupported; }

StatusCode LinkedFigureRuntime::SetSelectedAutoUpVector(RuntimeBlock**, int32_t, bool) { return kNotSupported; }

StatusCode LinkedFigureRuntime::SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns) {
  return ::SetSubplotGrid(pp, instance, rows, columns);
}

void LinkedFigureRuntime::GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns) {
  ::GetSubplotGrid(block, instance, rows, columns);
}

StatusCode LinkedFigureRuntime::SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize) {
  return ::SetFreeLayout(block, instance, fixedSize);
}

bool LinkedFigureRuntime::QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed,
                                              bool* allRelative) {
  return ::QueryFreeLayoutMode(block, instance, allFixed, allRelative);
}

bool LinkedFigureRuntime::CanChangeLayout(RuntimeBlock* block, int32_t instance) {
  return ::CanChangeLayout(block, instance);
}

bool LinkedFigureRuntime::IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind) {
  return ::IsUserInterfaceOptionEnabled(block, instance, kind) != 0;
}

StatusCode LinkedFigureRuntime::EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request,
                                                     int32_t* position, const char** text, int32_t* length,
                                                     uint8_t* submenu, uint8_t* title) {
  return ::EnumerateMenuEntries(block, instance, request, position, text, length, submenu, title);
}

StatusCode LinkedFigureRuntime::EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position,
                                                   const char** name, int32_t* length) {
  const char* code = nullptr;
  int32_t codeLength = 0;
  return ::EnumerateLanguages(block, instance, position, name, length, &code, &codeLength);
}

uint8_t LinkedFigureRuntime::GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key,
                                              const char* clipboard, int32_t length) {
  return ::GetMenuItemState(block, instance, position, key, clipboard, length);
}

uint8_t LinkedFigureRuntime::GetFigureChoiceState(RuntimeBlock* block, int32_t instance, int32_t figure) {
  return ::GetFigureChoiceState(block, instance, figure);
}

StatusCode LinkedFigureRuntime::RunMenuItemHandler(RuntimeBlock** pp, int32_t instance, int32_t position) {
  return ::RunMenuItemHandler(pp, instance, position);
}

StatusCode LinkedFigureRuntime::RunPasteAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position,
                                                  const char* text, int32_t length) {
  return ::RunPasteAsHandler(pp, instance, position, text, length);
}

StatusCode LinkedFigureRuntime::RunCopyAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position,
                                                 const char** text, int32_t* length) {
  return ::RunCopyAsHandler(pp, instance, position, text, length);
}

StatusCode LinkedFigureRuntime::SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t position) {
  return ::SelectLanguage(pp, instance, position);
}

StatusCode LinkedFigureRuntime::SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure) {
  return ::SetSelectedSubplotFigure(pp, instance, figure);
}
