// The command router's tables and lookups.
#include "shell/commands.h"

#include <utility>

// Ranges are searched in the order they were registered and include both ends, so the first range
// holding the id wins.
template <typename F>
const F* CommandRouter::Find(const std::vector<Range<F>>& ranges, int32_t id) {
  for (const Range<F>& r : ranges)
    if (id >= r.first && id <= r.last) return &r.call;
  return nullptr;
}

void CommandRouter::On(int32_t first, int32_t last, Handler handler) {
  handlers_.push_back({first, last, std::move(handler)});
}

void CommandRouter::OnUpdate(int32_t first, int32_t last, Updater updater) {
  updaters_.push_back({first, last, std::move(updater)});
}

CmdUI CommandRouter::Query(int32_t id) const {
  CmdUI ui;
  ui.id = id;
  // The default state is enabled exactly when a handler exists; only the first matching updater
  // may change it.
  ui.enabled = Find(handlers_, id) != nullptr;
  if (const Updater* update = Find(updaters_, id)) (*update)(ui);
  return ui;
}

bool CommandRouter::Dispatch(int32_t id) const {
  const Handler* handler = Find(handlers_, id);
  // The state is queried again on each dispatch, so an updater that disables an id blocks its
  // accelerator too.
  if (handler == nullptr || !Query(id).enabled) return false;
  (*handler)(id);
  return true;
}
