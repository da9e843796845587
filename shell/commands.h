// Command routing: menu items, toolbar buttons and accelerators all send a
// command id; the router runs the first handler registered for it and asks
// the update handlers for each id's state before a menu opens and on the
// toolbar's refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The state one update handler sets for one command id.
struct CmdUI {
  int32_t id = 0;
  bool enabled = true;
  // 0 clear, 1 checked, 2 indeterminate (the selection disagrees).
  int check = 0;
  // The mark, when checked, is a radio dot rather than a tick.
  bool radio = false;
  // A replacement for the item's text; unset keeps the resource's.
  std::optional<std::string> text;

  void SetRadio(int value) {
    radio = true;
    check = value;
  }
};

class CommandRouter {
 public:
  using Handler = std::function<void(int32_t id)>;
  using Updater = std::function<void(CmdUI& ui)>;

  // Handlers for the ids first..last. Where ranges overlap the one registered
  // first wins, so the view's and document's tables go in before the
  // frame's and the application's.
  void On(int32_t first, int32_t last, Handler handler);
  void On(int32_t id, Handler handler) { On(id, id, std::move(handler)); }
  void OnUpdate(int32_t first, int32_t last, Updater updater);
  void OnUpdate(int32_t id, Updater updater) { OnUpdate(id, id, std::move(updater)); }

  // The state of an id: enabled exactly when a handler exists, then
  // whatever the first update handler for it sets.
  CmdUI Query(int32_t id) const;
  // Runs the handler when the id's state is enabled; false when the command
  // is unknown or disabled, so an accelerator cannot reach what its menu item
  // refuses.
  bool Dispatch(int32_t id) const;

 private:
  template <typename F>
  struct Range {
    int32_t first, last;
    F call;
  };
  template <typename F>
  static const F* Find(const std::vector<Range<F>>& ranges, int32_t id);
  std::vector<Range<Handler>> handlers_;
  std::vector<Range<Updater>> updaters_;
};
