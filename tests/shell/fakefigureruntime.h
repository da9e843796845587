// A runtime behind the document that keeps a small model of what the shell
// reads and writes: the selected subplots' scale and option bits (common =
// the bits all of them have, differing = the bits some have), the layout,
// the application's menu entries and texts, and scripted statuses. Every
// call that changes something is logged, one line per call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/figureruntime.h"

// Stands in for the figure runtime. Each override reads or writes plain public fields that a test
// sets beforehand and can inspect afterward, so statuses, states and texts are scripted rather
// than computed. Calls that change something append one line to calls through Log, with Hex and
// Escaped keeping numbers and texts on that line. The selected subplots are the shared model:
// getters fold them into common and differing bits or any-and-mixed flags, and setters apply a
// mask or a camera flag to each of them. Menu entries and languages are walked by a position
// cursor that the caller passes back on every call.
class FakeFigureRuntime final : public FigureRuntime {
 public:
  // One selected subplot. scale and options are bit sets that GetSelectedScaleFlags and
  // GetSelectedPlotOptions fold across every entry of selected.
  struct Subplot {
    int32_t scale = 0;
    int32_t options = 0;
    bool is3D = false;
    View3DFlags camera;  // only the flags, not the mixed ones
  };
  // An entry of the application's menus, figures, Paste As ('i') or Copy As
  // ('e') lists. Its position is its index in menuEntries.
  struct Entry {
    char request;
    std::string text;
    bool submenu = false;
    bool title = false;
  };

  // Logged calls in call order, for example "SetSubplotGrid 2 3" or "SetSelectedPerspective 1".
  std::vector<std::string> calls;

  bool exists = true, hasFigures = true, needsRedraw = false;
  StatusCode updateStatus = kRepaintNeeded, resetStatus = 0, deleteStatus = 0;
  std::string title = "Title";
  StatusCode titleStatus = 0;
  // While one of these is unset, the text getters that read it return kUndefElement for format
  // 'n'.
  std::optional<std::string> versionText, helpText;
  // The version text as the runtime converts it to plain text.
  std::optional<std::string> plainVersionText;
  // Statuses missing from this map are formatted as an empty string.
  std::map<StatusCode, std::string> errorTexts;
  char formatLetter = 'g', imagUnit = 0;
  int32_t digits = 4;
  bool loose = false;

  int32_t mouseMode = 1;
  bool callFlag = false, hasIdleHandler = true, idleOn = false;
  bool canLock = true, locked = false, lockMixed = false;

  // Starts with one default subplot: no scale or option bits, not 3D, and no camera flags.
  std::vector<Subplot> selected = {Subplot{}};
  // Handed back unchanged as the allowed and offered masks. The setters do not check values
  // against them.
  int32_t allowedScale = 0x13, offeredOptions = 0x13FFFF;

  int32_t rows = 1, columns = 1;
  bool freeLayout = false, allFixed = false, allRelative = false, canChangeLayout = true;
  bool plotsAllowed = true;

  // One list for every request letter. Positions are indices into the whole list, so the positions
  // returned for one letter can skip numbers.
  std::vector<Entry> menuEntries;
  std::vector<std::string> languages;  // positions 1000 + index
  // A position or figure that is absent from these maps reports state 1.
  std::map<int32_t, uint8_t> menuStates;
  std::map<int32_t, uint8_t> figureStates;
  StatusCode menuItemStatus = kRepaintNeeded, pasteStatus = kRepaintNeeded, copyStatus = 0,
             languageStatus = kLanguageChanged;
  std::string copyText;
  StatusCode figureStatus = 0;

  // Language positions are this base plus the index in languages, so the first language is 1000.
  static constexpr int32_t kLanguageBase = 1000;

  bool InstanceExists(RuntimeBlock*, int32_t) override { return exists; }
  bool InstanceHasFigures(RuntimeBlock*, int32_t) override { return hasFigures; }
  bool InstanceNeedsRedraw(RuntimeBlock*, int32_t) override { return needsRedraw; }
  StatusCode UpdateInstanceDisplay(RuntimeBlock**, int32_t instance) override {
    Log("UpdateInstanceDisplay " + std::to_string(instance));
    return updateStatus;
  }
  StatusCode ResetInstance(RuntimeBlock**, int32_t instance) override {
    Log("ResetInstance " + std::to_string(instance));
    return resetStatus;
  }
  StatusCode DeleteInstance(RuntimeBlock**, int32_t instance) override {
    Log("DeleteInstance " + std::to_string(instance));
    return deleteStatus;
  }
  StatusCode GetInstanceTitle(RuntimeBlock*, int32_t, const char** text, int32_t* length) override {
    *text = title.data();
    *length = static_cast<int32_t>(title.size());
    return titleStatus;
  }
  StatusCode GetInstanceVersionText(RuntimeBlock*, int32_t, char format, int, const char** text,
                                    int32_t* length) override {
    // Formats other than 'n', 'r' and 'h' are served from plainVersionText as 'n', so they succeed
    // whenever it is set. 'n' reads versionText, while 'r' and 'h' reach Text and return
    // kNotSupported.
    if (format != 'n' && format != 'r' && format != 'h') return Text(plainVersionText, 'n', text, length);
    return Text(versionText, format, text, length);
  }
  StatusCode GetInstanceHelpText(RuntimeBlock*, int32_t, char format, int, const char** text,
                                 int32_t* length) override {
    return Text(helpText, format, text, length);
  }
  const char* FormatRuntimeErrorText(RuntimeBlock*, StatusCode status) override {
    auto it = errorTexts.find(status);
    // The text is copied into formatted_ so the returned pointer stays valid until the next call.
    formatted_ = it != errorTexts.end() ? it->second : "";
    return formatted_.c_str();
  }
  void GetDisplayFormat(RuntimeBlock*, char* f, int32_t* d, char* i, bool* l) override {
    *f = formatLetter;
    *d = digits;
    *i = imagUnit;
    *l = loose;
  }

  StatusCode SetMouseMode(RuntimeBlock**, int32_t mode) override {
    Log("SetMouseMode " + std::to_string(mode));
    mouseMode = mode;
    return 0;
  }
  int32_t GetMouseMode(RuntimeBlock*) override { return mouseMode; }
  void SetInstanceCallFlag(RuntimeBlock*, int32_t, bool value) override {
    Log(std::string("SetInstanceCallFlag ") + (value ? "1" : "0"));
    callFlag = value;
  }
  bool GetInstanceCallFlag(RuntimeBlock*, int32_t) override { return callFlag; }
  bool InstanceHasIdleHandler(RuntimeBlock*, int32_t) override { return hasIdleHandler; }
  bool IsIdleProcessingOn(RuntimeBlock*, int32_t) override { return idleOn; }
  void SetIdleProcessing(RuntimeBlock*, int32_t, bool on) override {
    Log(std::string("SetIdleProcessing ") + (on ? "1" : "0"));
    idleOn = on;
  }

  StatusCode ToggleSelectedScaleLock(RuntimeBlock**, int32_t) override {
    Log("ToggleSelectedScaleLock");
    // A toggle always clears lockMixed, so afterwards every selected subplot reports the same
    // lock.
    locked = !locked;
    lockMixed = false;
    return 0;
  }
  bool CanLockSelectedScale(RuntimeBlock*, int32_t) override { return canLock; }
  bool GetSelectedScaleLock(RuntimeBlock*, int32_t, bool* mixed) override {
    *mixed = lockMixed;
    return locked;
  }
  void GetSelectedScaleFlags(RuntimeBlock*, int32_t, int32_t* common, int32_t* allowed, int32_t* differing) override {
    Common(&Subplot::scale, common, differing);
    *allowed = allowedScale;
  }
  StatusCode SetSelectedScaleFlags(RuntimeBlock**, int32_t, int32_t mask, int32_t value) override {
    Log("SetSelectedScaleFlags " + Hex(mask) + " " + Hex(value));
    // Only the bits in mask change. For example, scale 0x5 with mask 0x3 and value 0x2 gives (0x5
    // & ~0x3) | 0x2 = 0x6.
    for (Subplot& s : selected) s.scale = (s.scale & ~mask) | (value & mask);
    return 0;
  }
  void GetSelectedPlotOptions(RuntimeBlock*, int32_t, int32_t* common, int32_t* offered, int32_t* differing) override {
    Common(&Subplot::options, common, differing);
    *offered = offeredOptions;
  }
  StatusCode SetSelectedPlotOptions(RuntimeBlock**, int32_t, int32_t mask, int32_t value) override {
    // Unlike the scale log, the value is logged after masking, so bits outside mask never appear.
    Log("SetSelectedPlotOptions " + Hex(mask) + " " + Hex(value & mask));
    for (Subplot& s : selected) s.options = (s.options & ~mask) | (value & mask);
    return 0;
  }
  bool GetSelected3DViewFlags(RuntimeBlock*, int32_t, View3DFlags* flags) override {
    *flags = View3DFlags{};
    bool any3D = false;
    for (const Subplot& s : selected) any3D = any3D || s.is3D;
    // A flag is set when any selected subplot has it, and mixed when some but not all do. Two
    // subplots with perspective on and off give perspective true and mixed true. With nothing
    // selected, both stay false.
    const auto fold = [&](bool View3DFlags::*flag, bool View3DFlags::*mixed) {
      bool any = false, all = !selected.empty();
      for (const Subplot& s : selected) {
        any = any || s.camera.*flag;
        all = all && s.camera.*flag;
      }
      flags->*flag = any;
      flags->*mixed = any && !all;
    };
    fold(&View3DFlags::perspective, &View3DFlags::perspectiveMixed);
    fold(&View3DFlags::target, &View3DFlags::targetMixed);
    fold(&View3DFlags::viewPoint, &View3DFlags::viewPointMixed);
    fold(&View3DFlags::upVector, &View3DFlags::upVectorMixed);
    // The flags fold over every selected subplot, including ones that are not 3D. The return value
    // only says whether any of them is 3D.
    return any3D;
  }
  StatusCode SetSelectedPerspective(RuntimeBlock**, int32_t, bool on) override {
    return SetCamera("SetSelectedPerspective", &View3DFlags::perspective, on);
  }
  StatusCode SetSelectedAutoViewTarget(RuntimeBlock**, int32_t, bool on) override {
    return SetCamera("SetSelectedAutoViewTarget", &View3DFlags::target, on);
  }
  StatusCode SetSelectedAutoViewPoint(RuntimeBlock**, int32_t, bool on) override {
    return SetCamera("SetSelectedAutoViewPoint", &View3DFlags::viewPoint, on);
  }
  StatusCode SetSelectedAutoUpVector(RuntimeBlock**, int32_t, bool on) override {
    return SetCamera("SetSelectedAutoUpVector", &View3DFlags::upVector, on);
  }

  StatusCode SetSubplotGrid(RuntimeBlock**, int32_t, int32_t r, int32_t c) override {
    Log("SetSubplotGrid " + std::to_string(r) + " " + std::to_string(c));
    rows = r;
    columns = c;
    // Leaving free layout does not reset allFixed or allRelative. QueryFreeLayoutMode then returns
    // false but still reports the old fixed and relative values.
    freeLayout = false;
    return 0;
  }
  void GetSubplotGrid(RuntimeBlock*, int32_t, int32_t* r, int32_t* c) override {
    *r = rows;
    *c = columns;
  }
  StatusCode SetFreeLayout(RuntimeBlock*, int32_t, bool fixedSize) override {
    Log(std::string("SetFreeLayout ") + (fixedSize ? "1" : "0"));
    freeLayout = true;
    allFixed = fixedSize;
    allRelative = !fixedSize;
    return 0;
  }
  bool QueryFreeLayoutMode(RuntimeBlock*, int32_t, bool* fixed, bool* relative) override {
    *fixed = allFixed;
    *relative = allRelative;
    return freeLayout;
  }
  bool CanChangeLayout(RuntimeBlock*, int32_t) override { return canChangeLayout; }
  // Only kind 4 depends on plotsAllowed. Every other kind reports enabled.
  bool IsUserInterfaceOptionEnabled(RuntimeBlock*, int32_t, int32_t kind) override { return kind != 4 || plotsAllowed; }

  StatusCode EnumerateMenuEntries(RuntimeBlock*, int32_t, char request, int32_t* position, const char** text,
                                  int32_t* length, uint8_t* submenu, uint8_t* isTitle) override {
    // The scan starts just after *position, so -1 yields the first entry. With entries for
    // requests m, i, m and request 'm', the cursor goes -1 to 0, then 0 to 2, and from 2 the call
    // returns kUndefElement with the cursor unchanged.
    for (size_t i = static_cast<size_t>(*position + 1); i < menuEntries.size(); ++i) {
      const Entry& e = menuEntries[i];
      if (e.request != request) continue;
      *position = static_cast<int32_t>(i);
      *text = e.text.data();
      *length = static_cast<int32_t>(e.text.size());
      // Callers may pass null for either of these outputs; the write is then skipped.
      if (submenu != nullptr) *submenu = e.submenu ? 1 : 0;
      if (isTitle != nullptr) *isTitle = e.title ? 1 : 0;
      return 0;
    }
    return kUndefElement;
  }
  StatusCode EnumerateLanguages(RuntimeBlock*, int32_t, int32_t* position, const char** name,
                                int32_t* length) override {
    // Any position below kLanguageBase, such as -1, starts at index 0. A returned 1001 continues
    // at index 2. Past the end, the call returns kUndefElement and leaves position alone.
    const int32_t next = *position < kLanguageBase ? 0 : *position - kLanguageBase + 1;
    if (next >= static_cast<int32_t>(languages.size())) return kUndefElement;
    *position = kLanguageBase + next;
    *name = languages[static_cast<size_t>(next)].data();
    *length = static_cast<int32_t>(languages[static_cast<size_t>(next)].size());
    return 0;
  }
  uint8_t GetMenuItemState(RuntimeBlock*, int32_t, int32_t position, int32_t key, const char* clipboard,
                           int32_t length) override {
    Log("GetMenuItemState " + std::to_string(position) + " " + Hex(key) + " " +
        (clipboard != nullptr ? Escaped(std::string(clipboard, static_cast<size_t>(length))) : "null"));
    auto it = menuStates.find(position);
    return it != menuStates.end() ? it->second : 1;
  }
  uint8_t GetFigureChoiceState(RuntimeBlock*, int32_t, int32_t figure) override {
    Log("GetFigureChoiceState " + std::to_string(figure));
    auto it = figureStates.find(figure);
    return it != figureStates.end() ? it->second : 1;
  }
  StatusCode RunMenuItemHandler(RuntimeBlock**, int32_t, int32_t position) override {
    Log("RunMenuItemHandler " + std::to_string(position));
    return menuItemStatus;
  }
  StatusCode RunPasteAsHandler(RuntimeBlock**, int32_t, int32_t position, const char* text, int32_t length) override {
    Log("RunPasteAsHandler " + std::to_string(position) + " " +
        Escaped(std::string(text, static_cast<size_t>(length))));
    return pasteStatus;
  }
  StatusCode RunCopyAsHandler(RuntimeBlock**, int32_t, int32_t position, const char** text, int32_t* length) override {
    Log("RunCopyAsHandler " + std::to_string(position));
    *text = copyText.data();
    *length = static_cast<int32_t>(copyText.size());
    return copyStatus;
  }
  StatusCode SelectLanguage(RuntimeBlock**, int32_t, int32_t position) override {
    Log("SelectLanguage " + std::to_string(position));
    return languageStatus;
  }
  StatusCode SetSelectedSubplotFigure(RuntimeBlock**, int32_t, int32_t figure) override {
    Log("SetSelectedSubplotFigure " + std::to_string(figure));
    return figureStatus;
  }

  // Control characters as \r, \n, \xNN, so logs read on one line.
  static std::string Escaped(const std::string& s) {
    // Bytes below 0x20 other than CR and LF become two uppercase hex digits, so a tab is logged as
    // \x09. Bytes 0x20 and above are copied unchanged.
    std::string out;
    for (unsigned char c : s) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  static std::string Hex(int32_t v) {
    char buf[16];
    // The cast to unsigned prints a negative value in two's complement, so -1 logs as 0xFFFFFFFF.
    // Sixteen bytes fit "0x", eight digits and the terminator.
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<uint32_t>(v));
    return buf;
  }

 private:
  void Log(std::string line) { calls.push_back(std::move(line)); }
  StatusCode Text(const std::optional<std::string>& value, char format, const char** text, int32_t* length) {
    // The format is checked before the value, so a missing text in any format other than 'n' still
    // returns kNotSupported.
    if (format != 'n') return kNotSupported;
    if (!value) return kUndefElement;
    *text = value->data();
    *length = static_cast<int32_t>(value->size());
    return 0;
  }
  void Common(int32_t Subplot::*field, int32_t* common, int32_t* differing) {
    // all starts with every bit set so the AND keeps only the bits that every subplot has. With
    // nothing selected, both results are 0. For subplots 0x3 and 0x6, common is 0x2, any is 0x7
    // and differing is 0x5.
    int32_t all = selected.empty() ? 0 : ~0, any = 0;
    for (const Subplot& s : selected) {
      all &= s.*field;
      any |= s.*field;
    }
    *common = all;
    *differing = any & ~all;
  }
  StatusCode SetCamera(const char* name, bool View3DFlags::*flag, bool on) {
    Log(std::string(name) + (on ? " 1" : " 0"));
    // The flag is set on every selected subplot, whether or not it is 3D.
    for (Subplot& s : selected) s.camera.*flag = on;
    return 0;
  }
  std::string formatted_;
};
