// The document's command table: mouse modes, scales, options, grids and the
// 3-D camera of the selected subplots, idle processing, the layout, the
// application's menus, the "&Plots" menu and the text windows. Each command
// has an update handler; a check of 2 shows that the selected subplots
// disagree. Without a runtime every item is disabled and unchecked.
#include <array>

#include "graphics/subplot.h"
#include "shell/document.h"
#include "shell/resources/resources.h"

namespace {

// Pairs a command id with the runtime flag bit that the command toggles and that its update
// handler reports.
struct BitCommand {
  int32_t id;
  int32_t bit;
};
constexpr std::array<BitCommand, 3> kScaleCommands = {
    {{cmd::kLogX, kScaleLogX}, {cmd::kLogY, kScaleLogY}, {cmd::kDbY, kScaleDecibelY}}};
// Log x, log y and dB y are written together (kScaleAxisTypes); the runtime
// keeps log y and dB y exclusive.
constexpr std::array<BitCommand, 7> kOptionToggles = {{{cmd::kOptionFrame, kOptionFrame},
                                                       {cmd::kOptionMargin, kOptionMargin},
                                                       {cmd::kOptionLabel, kOptionLabel},
                                                       {cmd::kOptionLegend, kOptionLegend},
                                                       {cmd::kGridX, kOptionGridX},
                                                       {cmd::kGridY, kOptionGridY},
                                                       {cmd::kGridZ, kOptionGridZ}}};
constexpr std::array<BitCommand, 3> kGridChoices = {
    {{cmd::kGridNone, kOptionGridNone}, {cmd::kGridBasic, kOptionGridBasic}, {cmd::kGridFull, kOptionGridFull}}};
// The three grid choices together, as the runtime's own grid key writes them,
// so that "&None" stores its bit too.
constexpr int32_t kGridMask = kOptionGridLevels;
// A subplot grid of the "Layout" commands; the entry at index i belongs to id cmd::kLayout1x1 + i.
struct GridShape {
  int32_t rows, columns;
};
// Index 4, for example, is the command kLayout1x1 + 4, which asks for 2 rows by 3 columns.
constexpr std::array<GridShape, 9> kLayouts = {
    {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 4}}};
// The ids kManipulate to kManipulate + 4 stand for mouse modes 1 to 5.
constexpr int32_t kMouseModes = 5;

// Mixed wins over set. With common 0b01 and differing 0b10, bit 0b10 gives 2 and bit 0b01 gives 1.
int CheckOf(int32_t common, int32_t differing, int32_t bit) {
  if ((differing & bit) != 0) return 2;
  return (common & bit) != 0 ? 1 : 0;
}

}  // namespace

// The instance id is copied into inst once, when the handlers are registered; they keep using that
// value even if instanceId_ changes later.
void KVDoc::RegisterCommands(CommandRouter& router) {
  // Every update handler starts here: without a runtime, disabled and clear.
  const auto live = [this](CmdUI& ui) {
    // Returns false after disabling and unchecking the item, so each caller can skip every runtime
    // query when there is no block.
    if (block() != nullptr) return true;
    ui.enabled = false;
    ui.check = 0;
    return false;
  };
  const int32_t inst = instanceId_;

  router.On(cmd::kResetData, [this](int32_t) { OnResetData(); });
  router.OnUpdate(cmd::kResetData, [=, this](CmdUI& ui) {
    if (live(ui)) ui.enabled = runtime_.InstanceExists(block(), inst);
  });

  // The shell installs no document callback, so the command is never enabled.
  router.On(cmd::kHostDocumentCallback, [](int32_t) {});
  router.OnUpdate(cmd::kHostDocumentCallback, [](CmdUI& ui) { ui.enabled = false; });

  // Mouse modes, the call flag and idle processing change runtime state only:
  // no view is updated and the document stays unmodified.
  router.On(cmd::kManipulate, cmd::kManipulate + kMouseModes - 1, [this](int32_t id) {
    // The mode number is the offset from kManipulate plus 1, so kManipulate + 2 selects mode 3; no
    // view is updated.
    if (block() != nullptr) (void)runtime_.SetMouseMode(address(), id - cmd::kManipulate + 1);
  });
  router.OnUpdate(cmd::kManipulate, cmd::kManipulate + kMouseModes - 1, [=, this](CmdUI& ui) {
    if (!live(ui)) return;
    ui.enabled = runtime_.InstanceHasFigures(block(), inst);
    ui.SetRadio(runtime_.GetMouseMode(block()) == ui.id - cmd::kManipulate + 1 ? 1 : 0);
  });
  router.On(cmd::kCallFlag, [=, this](int32_t) {
    // A toggle that reads the current call flag and writes back its negation; the idle-processing
    // toggle below works the same way.
    if (block() != nullptr) runtime_.SetInstanceCallFlag(block(), inst, !runtime_.GetInstanceCallFlag(block(), inst));
  });
  router.OnUpdate(cmd::kCallFlag, [=, this](CmdUI& ui) {
    if (!live(ui)) return;
    ui.enabled = runtime_.InstanceExists(block(), inst);
    ui.check = runtime_.GetInstanceCallFlag(block(), inst) ? 1 : 0;
  });
  router.On(cmd::kIdleProcessing, [=, this](int32_t) {
    if (block() != nullptr) runtime_.SetIdleProcessing(block(), inst, !runtime_.IsIdleProcessingOn(block(), inst));
  });
  router.OnUpdate(cmd::kIdleProcessing, [=, this](CmdUI& ui) {
    if (!live(ui)) return;
    ui.enabled = runtime_.InstanceHasIdleHandler(block(), inst);
    ui.check = runtime_.IsIdleProcessingOn(block(), inst) ? 1 : 0;
  });

  router.On(cmd::kLockedScale, [=, this](int32_t) {
    if (block() == nullptr) return;
    (void)runtime_.ToggleSelectedScaleLock(address(), inst);
    ChangedFigures();
  });
  router.OnUpdate(cmd::kLockedScale, [=, this](CmdUI& ui) {
    if (!live(ui)) return;
    ui.enabled = runtime_.CanLockSelectedScale(block(), inst);
    bool mixed = false;
    const bool locked = runtime_.GetSelectedScaleLock(block(), inst, &mixed);
    // A selection that disagrees shows 2, ahead of the locked state.
    ui.check = mixed ? 2 : locked ? 1 : 0;
  });

  for (const BitCommand& c : kScaleCommands) {
    router.On(c.id, [=, this](int32_t) {
      if (block() == nullptr) return;
      int32_t common = 0, allowed = 0, differing = 0;
      runtime_.GetSelectedScaleFlags(block(), inst, &common, &allowed, &differing);
      (void)runtime_.SetSelectedScaleFlags(address(), inst, kScaleAxisTypes, (common ^ c.bit) & kScaleAxisTypes);
      ChangedFigures();
    });
    router.OnUpdate(c.id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      int32_t common = 0, allowed = 0, differing = 0;
      runtime_.GetSelectedScaleFlags(block(), inst, &common, &allowed, &differing);
      // The runtime's allowed set decides whether this scale type can be chosen for the selection.
      ui.enabled = (allowed & c.bit) != 0;
      ui.check = CheckOf(common, differing, c.bit);
    });
  }

  // An option every selected subplot has is removed from all; otherwise it
  // is set on all.
  for (const BitCommand& c : kOptionToggles) {
    // The three grid-axis options are drawn as radio marks, yet each one still toggles on its own
    // through the same handler as the other options.
    const bool radio = c.id == cmd::kGridX || c.id == cmd::kGridY || c.id == cmd::kGridZ;
    router.On(c.id, [=, this](int32_t) {
      if (block() == nullptr) return;
      int32_t common = 0, offered = 0, differing = 0;
      runtime_.GetSelectedPlotOptions(block(), inst, &common, &offered, &differing);
      (void)runtime_.SetSelectedPlotOptions(address(), inst, c.bit, ~common);
      ChangedFigures();
    });
    router.OnUpdate(c.id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      int32_t common = 0, offered = 0, differing = 0;
      runtime_.GetSelectedPlotOptions(block(), inst, &common, &offered, &differing);
      ui.enabled = (offered & c.bit) != 0;
      ui.check = CheckOf(common, differing, c.bit);
      ui.radio = radio;
    });
  }
  for (const BitCommand& c : kGridChoices) {
    router.On(c.id, [=, this](int32_t) {
      if (block() == nullptr) return;
      (void)runtime_.SetSelectedPlotOptions(address(), inst, kGridMask, c.bit);
      ChangedFigures();
    });
    router.OnUpdate(c.id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      int32_t common = 0, offered = 0, differing = 0;
      runtime_.GetSelectedPlotOptions(block(), inst, &common, &offered, &differing);
      ui.enabled = (offered & c.bit) != 0;
      // SetRadio can receive 2 here when the selected subplots use different grid levels.
      ui.SetRadio(CheckOf(common, differing, c.bit));
    });
  }

  // The 3-D switches: the flag counts as set when any selected subplot has it.
  struct CameraCommand {
    // The command's id, pointers to the members of View3DFlags holding its flag and its mixed
    // state, and the runtime setter it calls.
    int32_t id;
    bool View3DFlags::*flag;
    bool View3DFlags::*mixed;
    StatusCode (FigureRuntime::*set)(RuntimeBlock**, int32_t, bool);
  };
  const CameraCommand kCamera[] = {
      {cmd::kPerspective, &View3DFlags::perspective, &View3DFlags::perspectiveMixed,
       &FigureRuntime::SetSelectedPerspective},
      {cmd::kAutoTarget, &View3DFlags::target, &View3DFlags::targetMixed, &FigureRuntime::SetSelectedAutoViewTarget},
      {cmd::kAutoViewPoint, &View3DFlags::viewPoint, &View3DFlags::viewPointMixed,
       &FigureRuntime::SetSelectedAutoViewPoint},
      {cmd::kAutoUpVector, &View3DFlags::upVector, &View3DFlags::upVectorMixed,
       &FigureRuntime::SetSelectedAutoUpVector},
  };
  for (const CameraCommand& c : kCamera) {
    router.On(c.id, [=, this](int32_t) {
      if (block() == nullptr) return;
      View3DFlags flags;
      runtime_.GetSelected3DViewFlags(block(), inst, &flags);
      (void)(runtime_.*c.set)(address(), inst, !(flags.*c.flag));
      ChangedFigures();
    });
    router.OnUpdate(c.id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      View3DFlags flags;
      // The item is enabled only when the runtime could report flags for the selection.
      ui.enabled = runtime_.GetSelected3DViewFlags(block(), inst, &flags);
      ui.check = flags.*c.mixed ? 2 : flags.*c.flag ? 1 : 0;
    });
  }

  for (size_t i = 0; i < kLayouts.size(); ++i) {
    const int32_t id = cmd::kLayout1x1 + static_cast<int32_t>(i);
    const GridShape shape = kLayouts[i];
    router.On(id, [=, this](int32_t) {
      if (block() == nullptr) return;
      (void)runtime_.SetSubplotGrid(address(), inst, shape.rows, shape.columns);
      ChangedFigures();
    });
    router.OnUpdate(id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      ui.enabled = runtime_.CanChangeLayout(block(), inst);
      bool fixed = false, relative = false;
      int32_t rows = 0, columns = 0;
      // A grid item is marked only while the layout is not free and the stored rows and columns
      // equal this entry's shape.
      const bool free = runtime_.QueryFreeLayoutMode(block(), inst, &fixed, &relative);
      runtime_.GetSubplotGrid(block(), inst, &rows, &columns);
      ui.SetRadio(!free && rows == shape.rows && columns == shape.columns ? 1 : 0);
    });
  }
  // The false pass registers kLayoutFree, the true pass kLayoutFixed; fixedSize goes to
  // SetFreeLayout as its argument.
  for (const bool fixedSize : {false, true}) {
    const int32_t id = fixedSize ? cmd::kLayoutFixed : cmd::kLayoutFree;
    router.On(id, [=, this](int32_t) {
      if (block() == nullptr) return;
      (void)runtime_.SetFreeLayout(block(), inst, fixedSize);
      ChangedFigures();
    });
    router.OnUpdate(id, [=, this](CmdUI& ui) {
      if (!live(ui)) return;
      ui.enabled = runtime_.CanChangeLayout(block(), inst);
      bool fixed = false, relative = false;
      const bool free = runtime_.QueryFreeLayoutMode(block(), inst, &fixed, &relative);
      // Marked only in free layout, and only when the mode is fixed for kLayoutFixed or relative
      // for kLayoutFree.
      ui.SetRadio(free && (fixedSize ? fixed : relative) ? 1 : 0);
    });
  }

  router.On(cmd::kApplicationAbout, [this](int32_t) {
    ShowAboutWindow();
    // ShowAboutWindow returns early when the window already exists, so raising it here also brings
    // back one that is already open.
    if (aboutWindow_ != nullptr) aboutWindow_->BringToFront();
  });
  router.OnUpdate(cmd::kApplicationAbout, [=, this](CmdUI& ui) {
    // The caption is set before the runtime check, so the menu text follows the title even while
    // the item is disabled.
    ui.text = AboutCaption();
    // Passing a null text pointer only asks whether the runtime has the text.
    if (live(ui)) ui.enabled = FetchText(false, nullptr);
  });
  router.On(cmd::kApplicationHelp, [this](int32_t) {
    ShowHelpWindow();
    if (helpWindow_ != nullptr) helpWindow_->BringToFront();
  });
  router.OnUpdate(cmd::kApplicationHelp, [=, this](CmdUI& ui) {
    ui.text = HelpCaption();
    if (live(ui)) ui.enabled = FetchText(true, nullptr);
  });

  router.On(cmd::kFirstApplicationCommand, cmd::kLastApplicationCommand,
            [this](int32_t id) { OnApplicationMenuCommand(id); });
  // The application's menu items are updated by menus_ with no runtime check here.
  router.OnUpdate(cmd::kFirstApplicationCommand, cmd::kLastApplicationCommand,
                  [=, this](CmdUI& ui) { menus_.UpdateApplicationMenuCommand(inst, ui); });
  router.On(cmd::kRemovePlot, [=, this](int32_t) {
    if (block() == nullptr) return;
    (void)runtime_.SetSelectedSubplotFigure(address(), inst, -1);
    ChangedFigures();
  });
  // Only the plot choices after kRemovePlot go through OnPlotChoice; the update range below also
  // covers kRemovePlot itself.
  router.On(cmd::kRemovePlot + 1, cmd::kLastPlotChoice, [this](int32_t id) { OnPlotChoice(id); });
  router.OnUpdate(cmd::kRemovePlot, cmd::kLastPlotChoice, [=, this](CmdUI& ui) {
    if (live(ui)) menus_.UpdatePlotChoiceCommand(inst, ui);
  });
}
