// The shell's modal dialogs behind a small face: the text-input question and
// the file choosers. The rules around them (answer buffers, the file-type
// filter, what goes back to the language) live here as plain functions, so
// they run without a display; shell/gtk/ draws the dialogs themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/enginebase.h"

// A file-type filter: a description ("gif/html") and the name patterns it
// accepts ("*.gif", "*.html"). An "All files" choice goes beside it.
struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;
};

// Every text crossing this face is UTF-8; the dialogs are modal on the main
// window and return once the user has answered.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // An edit field with the initial answer; the answer, or nothing on Cancel.
  virtual std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                             const std::string& answer) = 0;
  // A message with OK, or OK and Cancel; true when OK was pressed.
  virtual bool ShowMessage(const std::string& caption, const std::string& text, bool withCancel) = 0;
  // The full path of an existing file, or "" on Cancel. Null: no filter.
  virtual std::string ChooseFileToOpen(const std::string& title, const FileFilter* filter) = 0;
  // The full path to save under, confirmed if it exists, or "" on Cancel.
  virtual std::string ChooseFileToSave(const std::string& title, const std::string& name) = 0;
};

// The filter for a list of MIME types separated by control characters (bytes
// below 32). Each type that names a known one exactly, case and all, adds
// that type's first extension; collecting stops once the description holds
// 100 characters or more. Nothing when no type was known.
std::optional<FileFilter> BuildFileFilter(std::string_view types);
// Whether a file name (no folder) matches one of the filter's patterns, case
// and all.
bool FileFilterAccepts(const FileFilter& filter, std::string_view name);

// The text-input request. With an answer buffer: the dialog starts with the
// buffer's first *answerLength bytes; on OK the answer replaces them, UTF-8
// cut at a character boundary within the capacity, and the result is true;
// Cancel leaves buffer and length alone and gives false. Without a buffer: a
// message, with Cancel when confirm is set; true only for OK with confirm.
bool AskUserWithDialog(DialogBackend& dialogs, const char* caption, int32_t captionLength, const char* prompt,
                       int32_t promptLength, char* answer, int32_t capacity, int32_t* answerLength, int32_t confirm);

// "getfile"([title [, types]]) and "putfile"([title [, name]]): the chosen
// path, or "" on Cancel. The user data is the DialogBackend; without one the
// natives answer "Not supported".
[[nodiscard]] StatusCode GetFileNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PutFileNative(EngineContext* ctx, int nargin, int nargout, void* userData);
