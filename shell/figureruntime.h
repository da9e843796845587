// The runtime's entry points behind the document, its figure commands and
// the application's menus, with the runtime's own arguments (one of the
// shell's four seams: shell/runtimeapi.h). Entry points
// that may move the block take the address of the host's block pointer.
// LinkedFigureRuntime forwards to runtime/; tests put a fake that keeps a
// small model of the selected subplots in its place.
#pragma once

#include <cstdint>

#include "runtime/runtimehost.h"

// The 3-D camera switches of the selected subplots: each is set when any
// selected subplot has it, and mixed when they disagree.
struct View3DFlags {
  // Filled from the runtime's first two answers. Both stay false whenever GetSelected3DViewFlags
  // returns false.
  bool target = false, targetMixed = false;
  // Filled from the runtime's third and fourth answers, in the same order as the target pair.
  bool viewPoint = false, viewPointMixed = false;
  // Filled from the runtime's fifth and sixth answers.
  bool upVector = false, upVectorMixed = false;
  // The last pair. SetSelectedPerspective is the setter that changes the switch reported here.
  bool perspective = false, perspectiveMixed = false;
};

// Every member is pure virtual, so each implementation must answer all of them. A caller that
// keeps the block across a call taking pp must reload it afterwards, because the call may have
// moved it.
class FigureRuntime {
 public:
  // The destructor is virtual so that deleting an implementation through a FigureRuntime pointer
  // runs the implementation's own destructor.
  virtual ~FigureRuntime() = default;

  // The instance and its texts.
  virtual bool InstanceExists(RuntimeBlock* block, int32_t instance) = 0;
  // True when at least one figure item exists; no count is given.
  virtual bool InstanceHasFigures(RuntimeBlock* block, int32_t instance) = 0;
  // A read-only question on the plain block; the caller decides what to redraw.
  virtual bool InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance) = 0;
  // May move the block, so it takes pp; the status is the runtime's own.
  virtual StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) = 0;
  virtual StatusCode ResetInstance(RuntimeBlock** pp, int32_t instance) = 0;
  virtual StatusCode DeleteInstance(RuntimeBlock** pp, int32_t instance) = 0;
  // The title comes back as a pointer and a byte length, both written by the runtime.
  virtual StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) = 0;
  // format 'n': the marked-up text as the application wrote it.
  virtual StatusCode GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                            const char** text, int32_t* length) = 0;
  // format and fontSize are passed through in the same way as for the version text.
  virtual StatusCode GetInstanceHelpText(RuntimeBlock* block, int32_t instance, char format, int fontSize,
                                         const char** text, int32_t* length) = 0;
  // A static text, good until the next call.
  virtual const char* FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) = 0;
  // A reduced form: the linked runtime also reports a width and a flag, which this signature
  // leaves out.
  virtual void GetDisplayFormat(RuntimeBlock* block, char* format, int32_t* digits, char* imagUnit, bool* loose) = 0;

  // Runtime-wide and per-instance switches.
  virtual StatusCode SetMouseMode(RuntimeBlock** pp, int32_t mode) = 0;
  // Runtime-wide: the mode is read from the block, with no instance.
  virtual int32_t GetMouseMode(RuntimeBlock* block) = 0;
  // No status is returned, so the caller has no way to learn of a failure; GetInstanceCallFlag
  // reads the value back.
  virtual void SetInstanceCallFlag(RuntimeBlock* block, int32_t instance, bool value) = 0;
  virtual bool GetInstanceCallFlag(RuntimeBlock* block, int32_t instance) = 0;
  // Only says whether a handler exists; IsIdleProcessingOn tells whether processing is switched
  // on.
  virtual bool InstanceHasIdleHandler(RuntimeBlock* block, int32_t instance) = 0;
  virtual bool IsIdleProcessingOn(RuntimeBlock* block, int32_t instance) = 0;
  // Takes the plain block and returns nothing, unlike the selected-subplot setters.
  virtual void SetIdleProcessing(RuntimeBlock* block, int32_t instance, bool on) = 0;

  // The selected subplots. Bits: log x 1, log y 2, dB y 0x10 for scales;
  // the plot-option bits of graphics/subplot.h for options.
  virtual StatusCode ToggleSelectedScaleLock(RuntimeBlock** pp, int32_t instance) = 0;
  // Takes the plain block, so this check leaves the block where it is.
  virtual bool CanLockSelectedScale(RuntimeBlock* block, int32_t instance) = 0;
  // The return value is the lock; mixed is an out flag written beside it.
  virtual bool GetSelectedScaleLock(RuntimeBlock* block, int32_t instance, bool* mixed) = 0;
  // common, allowed and differing are three masks in the scale bits above. For example, a mask
  // holding only the log y bit reads 2, and one holding log x and dB y reads 0x11.
  virtual void GetSelectedScaleFlags(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* allowed,
                                     int32_t* differing) = 0;
  // mask and value use the same scale bits; a mask of 0x10 names only the dB y bit.
  virtual StatusCode SetSelectedScaleFlags(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) = 0;
  // Laid out like the scale flags, with offered where those have allowed, but using the
  // plot-option bits.
  virtual void GetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* offered,
                                      int32_t* differing) = 0;
  // In the linked runtime, this is the only selected-subplot setter routed to a growing entry, so
  // pp may change even when the command succeeds.
  virtual StatusCode SetSelectedPlotOptions(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) = 0;
  // True when one of the selected subplots is a 3-D plot.
  virtual bool GetSelected3DViewFlags(RuntimeBlock* block, int32_t instance, View3DFlags* flags) = 0;
  // Each of these four setters changes, for the selected subplots, one switch reported in
  // View3DFlags.
  virtual StatusCode SetSelectedPerspective(RuntimeBlock** pp, int32_t instance, bool on) = 0;
  virtual StatusCode SetSelectedAutoViewTarget(RuntimeBlock** pp, int32_t instance, bool on) = 0;
  virtual StatusCode SetSelectedAutoViewPoint(RuntimeBlock** pp, int32_t instance, bool on) = 0;
  virtual StatusCode SetSelectedAutoUpVector(RuntimeBlock** pp, int32_t instance, bool on) = 0;

  // The layout.
  virtual StatusCode SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns) = 0;
  // Output only: the grid comes back through rows and columns.
  virtual void GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns) = 0;
  // Takes the plain block, unlike SetSubplotGrid, and still returns a status.
  virtual StatusCode SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize) = 0;
  // A return value plus two out flags, each written by the runtime.
  virtual bool QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed, bool* allRelative) = 0;
  // A plain-block query, separate from the UI option that allows layout changes.
  virtual bool CanChangeLayout(RuntimeBlock* block, int32_t instance) = 0;
  // kind 4: the user may choose plots and change the layout.
  virtual bool IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind) = 0;

  // The application's menus, languages, Paste As, Copy As and figures.
  virtual StatusCode EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request, int32_t* position,
                                          const char** text, int32_t* length, uint8_t* submenu, uint8_t* title) = 0;
  // Only the language's name is offered here; the linked runtime's per-language code is dropped.
  virtual StatusCode EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position, const char** name,
                                        int32_t* length) = 0;
  // The clipboard text is passed with its byte length; the answer is a raw state byte.
  virtual uint8_t GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key,
                                   const char* clipboard, int32_t length) = 0;
  // Like GetMenuItemState, this returns a raw state byte rather than a status.
  virtual uint8_t GetFigureChoiceState(RuntimeBlock* block, int32_t instance, int32_t figure) = 0;
  virtual StatusCode RunMenuItemHandler(RuntimeBlock** pp, int32_t instance, int32_t position) = 0;
  // The pasted text is read by its length; the handler may move the block, so it takes pp.
  virtual StatusCode RunPasteAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char* text,
                                       int32_t length) = 0;
  // The text lies in the runtime's memory, good until its next call.
  virtual StatusCode RunCopyAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char** text,
                                      int32_t* length) = 0;
  // May move the block, so it takes pp like the other handlers.
  virtual StatusCode SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t position) = 0;
  // Changes the figure of the selected subplot; the block may move, so it takes pp.
  virtual StatusCode SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure) = 0;
};

// The runtime linked into the program.
class LinkedFigureRuntime : public FigureRuntime {
 public:
  bool InstanceExists(RuntimeBlock* block, int32_t instance) override;
  bool InstanceHasFigures(RuntimeBlock* block, int32_t instance) override;
  bool InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance) override;
  StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) override;
  StatusCode ResetInstance(RuntimeBlock** pp, int32_t instance) override;
  StatusCode DeleteInstance(RuntimeBlock** pp, int32_t instance) override;
  StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) override;
  StatusCode GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize, const char** text,
                                    int32_t* length) override;
  StatusCode GetInstanceHelpText(RuntimeBlock* block, int32_t instance, char format, int fontSize, const char** text,
                                 int32_t* length) override;
  const char* FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) override;
  // Fills only the five values asked for; the runtime's width and flag stay inside the call.
  void GetDisplayFormat(RuntimeBlock* block, char* format, int32_t* digits, char* imagUnit, bool* loose) override;
  // Answers kOk whatever the runtime did.
  StatusCode SetMouseMode(RuntimeBlock** pp, int32_t mode) override;
  int32_t GetMouseMode(RuntimeBlock* block) override;
  void SetInstanceCallFlag(RuntimeBlock* block, int32_t instance, bool value) override;
  bool GetInstanceCallFlag(RuntimeBlock* block, int32_t instance) override;
  bool InstanceHasIdleHandler(RuntimeBlock* block, int32_t instance) override;
  bool IsIdleProcessingOn(RuntimeBlock* block, int32_t instance) override;
  void SetIdleProcessing(RuntimeBlock* block, int32_t instance, bool on) override;
  StatusCode ToggleSelectedScaleLock(RuntimeBlock** pp, int32_t instance) override;
  bool CanLockSelectedScale(RuntimeBlock* block, int32_t instance) override;
  bool GetSelectedScaleLock(RuntimeBlock* block, int32_t instance, bool* mixed) override;
  void GetSelectedScaleFlags(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* allowed,
                             int32_t* differing) override;
  StatusCode SetSelectedScaleFlags(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) override;
  void GetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* offered,
                              int32_t* differing) override;
  StatusCode SetSelectedPlotOptions(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) override;
  // Copies its local result out only when the runtime answers true; otherwise it writes all-false
  // flags.
  bool GetSelected3DViewFlags(RuntimeBlock* block, int32_t instance, View3DFlags* flags) override;
  StatusCode SetSelectedPerspective(RuntimeBlock** pp, int32_t instance, bool on) override;
  StatusCode SetSelectedAutoViewTarget(RuntimeBlock** pp, int32_t instance, bool on) override;
  StatusCode SetSelectedAutoViewPoint(RuntimeBlock** pp, int32_t instance, bool on) override;
  StatusCode SetSelectedAutoUpVector(RuntimeBlock** pp, int32_t instance, bool on) override;
  StatusCode SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns) override;
  void GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns) override;
  StatusCode SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize) override;
  bool QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed, bool* allRelative) override;
  bool CanChangeLayout(RuntimeBlock* block, int32_t instance) override;
  // Turns the runtime's integer answer into a bool.
  bool IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind) override;
  StatusCode EnumerateMenuEntries(RuntimeBlock* block, int32_t instance, char request, int32_t* position,
                                  const char** text, int32_t* length, uint8_t* submenu, uint8_t* title) override;
  // Discards the code and its length that the runtime gives for each language.
  StatusCode EnumerateLanguages(RuntimeBlock* block, int32_t instance, int32_t* position, const char** name,
                                int32_t* length) override;
  uint8_t GetMenuItemState(RuntimeBlock* block, int32_t instance, int32_t position, int32_t key, const char* clipboard,
                           int32_t length) override;
  uint8_t GetFigureChoiceState(RuntimeBlock* block, int32_t instance, int32_t figure) override;
  StatusCode RunMenuItemHandler(RuntimeBlock** pp, int32_t instance, int32_t position) override;
  StatusCode RunPasteAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char* text,
                               int32_t length) override;
  StatusCode RunCopyAsHandler(RuntimeBlock** pp, int32_t instance, int32_t position, const char** text,
                              int32_t* length) override;
  StatusCode SelectLanguage(RuntimeBlock** pp, int32_t instance, int32_t position) override;
  StatusCode SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure) override;
};
