// The document's runtime entry points, forwarded to the linked runtime.
#include "shell/figureruntime.h"

// The answer rests on FindInstanceRecord alone: any record found for the number gives true, and
// nothing else about the instance is checked.
bool LinkedFigureRuntime::InstanceExists(RuntimeBlock* block, int32_t instance) {
  return FindInstanceRecord(block, instance) != nullptr;
}

bool LinkedFigureRuntime::InstanceHasFigures(RuntimeBlock* block, int32_t instance) {
  // The search cursor handed to FindNextCodeItem starts at -1, and the position it writes back is
  // never read.
  int32_t position = -1;
  // Only kOk counts, so a search that finds no figure item and a search that fails both read as no
  // figures.
  return FindNextCodeItem(block, instance, &position, kItemFigure) == kOk;
}

bool LinkedFigureRuntime::InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance) {
  // The :: prefix reaches the runtime's free function. Without it, the name would find this member
  // first and the call would recurse forever. The same holds for each forwarder below that shares
  // its name with a runtime function.
  return ::InstanceNeedsRedraw(block, instance);
}

StatusCode LinkedFigureRuntime::UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) {
  // The runtime may write a new block address through pp, so a caller must reload its block
  // pointer afterwards instead of reusing a copy taken before the call.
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
  // The title comes back as a pointer and a byte length, both filled in by the runtime. This layer
  // passes them on as they are.
  return ::GetInstanceTitle(block, instance, text, length);
}

StatusCode LinkedFigureRuntime::GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                                       const char** text, int32_t* length) {
  // format and fontSize pass through unchanged; what each format letter yields is the runtime's to
  // decide.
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
  // The runtime also reports a width and a flag that this interface does not offer. They land in
  // these locals and are dropped; the zero and false starts keep them defined even if the runtime
  // leaves them unwritten.
  int32_t width = 0;
  bool flag = false;
  ::GetDisplayFormat(block, format, digits, imagUnit, loose, &width, &flag);
}

StatusCode LinkedFigureRuntime::SetMouseMode(RuntimeBlock** pp, int32_t mode) {
  ::SetMouseMode(pp, mode);
  // Whatever the runtime call did, the answer is always kOk, so a caller cannot learn of a failure
  // from it.
  return kOk;
}

// The mouse mode is runtime-wide: unlike most queries here, no instance is passed.
int32_t LinkedFigureRuntime::GetMouseMode(RuntimeBlock* block) { return ::GetMouseMode(block); }

// No status comes back, so the caller cannot check whether the flag was taken. GetInstanceCallFlag
// reads the value back.
void LinkedFigureRuntime::SetInstanceCallFlag(RuntimeBlock* block, int32_t instance, bool value) {
  ::SetInstanceCallFlag(block, instance, value);
}

bool LinkedFigureRuntime::GetInstanceCallFlag(RuntimeBlock* block, int32_t instance) {
  return ::GetInstanceCallFlag(block, instance);
}

bool LinkedFigureRuntime::InstanceHasIdleHandler(RuntimeBlock* block, int32_t instance) {
  return ::InstanceHasIdleHandler(block, instance);
}

bool LinkedFigureRuntime::IsIdleProcessingOn(RuntimeBlock* block, int32_t instance) {
  return ::IsIdleProcessingOn(block, instance);
}

// This takes the plain block rather than its address, and no status comes back.
void LinkedFigureRuntime::SetIdleProcessing(RuntimeBlock* block, int32_t instance, bool on) {
  ::SetIdleProcessing(block, instance, on);
}

StatusCode LinkedFigureRuntime::ToggleSelectedScaleLock(RuntimeBlock** pp, int32_t instance) {
  // Each selected-subplot setter takes pp, because the block may move while the selection is
  // changed.
  return ::ToggleSelectedScaleLock(pp, instance);
}

bool LinkedFigureRuntime::CanLockSelectedScale(RuntimeBlock* block, int32_t instance) {
  return ::CanLockSelectedScale(block, instance);
}

bool LinkedFigureRuntime::GetSelectedScaleLock(RuntimeBlock* block, int32_t instance, bool* mixed) {
  return ::GetSelectedScaleLock(block, instance, mixed);
}

void LinkedFigureRuntime::GetSelectedScaleFlags(RuntimeBlock* block, int32_t instance, int32_t* common,
                                                int32_t* allowed, int32_t* differing) {
  ::GetSelectedScaleFlags(block, instance, common, allowed, differing);
}

// mask and value use the scale bits listed in the header; for example, a mask of 2 names only the
// log y bit.
StatusCode LinkedFigureRuntime::SetSelectedScaleFlags(RuntimeBlock** pp, int32_t instance, int32_t mask,
                                                      int32_t value) {
  return ::SetSelectedScaleFlags(pp, instance, mask, value);
}

void LinkedFigureRuntime::GetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t* common,
                                                 int32_t* offered, int32_t* differing) {
  ::GetSelectedPlotOptions(block, instance, common, offered, differing);
}

// A block that runs short is grown and the command repeated, so the user's
// choice is not lost for want of room.
StatusCode LinkedFigureRuntime::SetSelectedPlotOptions(RuntimeBlock** pp, int32_t instance, int32_t mask,
                                                       int32_t value) {
  // Unlike SetSelectedScaleFlags, this goes to the growing variant, so pp may point at a larger
  // block when the call returns.
  return ::SetSelectedPlotOptionsGrowing(pp, instance, mask, value);
}

bool LinkedFigureRuntime::GetSelected3DViewFlags(RuntimeBlock* block, int32_t instance, View3DFlags* flags) {
  // This local is default-initialised through View3DFlags' member initialisers, so any field the
  // runtime leaves unwritten stays false.
  View3DFlags f;
  // The runtime fills eight separate booleans in field order, each switch followed by its mixed
  // flag.
  const bool any = ::GetSelected3DViewFlags(block, instance, &f.target, &f.targetMixed, &f.viewPoint, &f.viewPointMixed,
                                            &f.upVector, &f.upVectorMixed, &f.perspective, &f.perspectiveMixed);
  *flags = any ? f : View3DFlags{};
  // When the runtime answers false, the caller receives an all-false View3DFlags, never whatever
  // the runtime may have written into the local.
  return any;
}

StatusCode LinkedFigureRuntime::SetSelectedPerspective(RuntimeBlock** pp, int32_t instance, bool on) {
  return ::SetSelectedPerspective(pp, instance, on);
}

StatusCode LinkedFigureRuntime::SetSelectedAutoViewTarget(RuntimeBlock** pp, int32_t instance, bool on) {
  return ::SetSelectedAutoViewTarget(pp, instance, on);
}

StatusCode LinkedFigureRuntime::SetSelectedAutoViewPoint(RuntimeBlock** pp, int32_t instance, bool on) {
  return ::SetSelectedAutoViewPoint(pp, instance, on);
}

StatusCode LinkedFigureRuntime::SetSelectedAutoUpVector(RuntimeBlock** pp, int32_t instance, bool on) {
  return ::SetSelectedAutoUpVector(pp, instance, on);
}

StatusCode LinkedFigureRuntime::SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns) {
  // rows and columns pass through unchanged; any limit on them is applied by the runtime.
  return ::SetSubplotGrid(pp, instance, rows, columns);
}

void LinkedFigureRuntime::GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns) {
  ::GetSubplotGrid(block, instance, rows, columns);
}

StatusCode LinkedFigureRuntime::SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize) {
  // Unlike SetSubplotGrid, this layout setter takes the plain block, not its address.
  return ::SetFreeLayout(block, instance, fixedSize);
}

bool LinkedFigureRuntime::QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed,
                                              bool* allRelative) {
  // The answer and both out flags come straight from the runtime; nothing here combines them.
  return ::QueryFreeLayoutMode(block, instance, allFixed, allRelative);
}

bool LinkedFigureRuntime::CanChangeLayout(RuntimeBlock* block, int32_t instance) {
  return ::CanChangeLayout(block, instance);
}

bool LinkedFigureRuntime::IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind) {
  // The runtime answers with an integer: any nonzero value becomes true, and zero becomes false.
  return ::IsUserInterfaceOptionEnabled(block, instance, kind) != 0;
}

StatusCode LinkedFigureRuntime::EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request,
                                                     int32_t* position, const char** text, int32_t* length,
                                                     uint8_t* submenu, uint8_t* title) {
  return ::EnumerateMenuEntries(block, instance, request, position, text, length, submenu, title);
}

StatusCode LinkedFigureRuntime::EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position,
                                                   const char** name, int32_t* length) {
  // The runtime also yields each language's code and its length. The interface has no slot for
  // them, so they are caught here and discarded.
  const char* code = nullptr;
  int32_t codeLength = 0;
  return ::EnumerateLanguages(block, instance, position, name, length, &code, &codeLength);
}

uint8_t LinkedFigureRuntime::GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key,
                                              const char* clipboard, int32_t length) {
  // The clipboard text goes with its byte length, and the runtime's state byte comes back
  // unchanged.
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
  // text and length are filled in by the runtime; nothing is copied here.
  return ::RunCopyAsHandler(pp, instance, position, text, length);
}

StatusCode LinkedFigureRuntime::SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t position) {
  return ::SelectLanguage(pp, instance, position);
}

StatusCode LinkedFigureRuntime::SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure) {
  return ::SetSelectedSubplotFigure(pp, instance, figure);
}
