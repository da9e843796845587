// The clipboard's text as the shell sees it. The toolkit's clipboard answers
// asynchronously, so the text is kept as last seen: the menus' update pass
// and Paste As read the same text, and nothing waits for the clipboard's
// owner in a nested loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class ClipboardText {
 public:
  virtual ~ClipboardText() = default;
  // False when the clipboard could not be set.
  virtual bool PutTextOnClipboard(std::string_view text) = 0;
  // Unset while the clipboard holds no text.
  virtual std::optional<std::string> CachedText() const = 0;
};
