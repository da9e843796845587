// The rules around the shell's dialogs: the file-type filter of "getfile",
// the answer buffer of the text-input request, and the two file natives.
#include "shell/dialogs.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "shell/utf8text.h"

namespace {

struct MimeExtension {
  const char* extension;
  const char* type;
};

// Several extensions share a type; the first of them stands for it.
constexpr MimeExtension kMimeExtensionTable[] = {
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"p", "text/plain"},
    {"f", "text/plain"},
    {"f77", "text/plain"},
    {"asm", "text/plain"},
    {"java", "text/plain"},
    {"bas", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xml", "text/xml"},
    {"kv", "application/x-korvatil"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"epsf", "application/postscript"},
    {"pdf", "application/pdf"},
    {"class", "application/java"},
    {"wrl", "model/vrml"},
    {"gif", "image/gif"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
};

constexpr size_t kFilterDescriptionLimit = 100;

const char* ExtensionOf(std::string_view type) {
  for (const MimeExtension& m : kMimeExtensionTable)
    if (type == m.type) return m.extension;
  return nullptr;
}

// A counted runtime text as valid UTF-8; null or a length below 1 is empty.
std::string CountedText(const char* text, int32_t length) {
  if (text == nullptr || length < 1) return {};
  return NormaliseRuntimeText(std::string_view(text, static_cast<size_t>(length)));
}

// A text that ends at its NUL, never read past a length above 0.
std::string TerminatedText(const char* text, int32_t length) {
  if (text == nullptr) return {};
  const size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text);
  return NormaliseRuntimeText(std::string_view(text, n));
}

// The longest start of valid UTF-8 that fits in capacity bytes and ends
// between two characters.
size_t WholeCharactersWithin(std::string_view text, size_t capacity) {
  if (text.size() <= capacity) return text.size();
  size_t n = capacity;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A character argument as UTF-8, characters beyond U+FFFF whole. The value
// is only read, so a call that runs short of room later can be repeated.
StatusCode TextArg(EngineContext* ctx, int position, std::string* text) {
  return ReportedStatus(GetUtf8TextArg(ctx, position, text));
}

// The title (first input) and the second input, as far as they were given.
StatusCode FileDialogArgs(EngineContext* ctx, int nargin, std::string* title, std::string* second) {
  if (nargin >= 1)
    if (StatusCode st = TextArg(ctx, nargin - 1, title); st != kOk) return st;
  if (nargin >= 2)
    if (StatusCode st = TextArg(ctx, nargin - 2, second); st != kOk) return st;
  return kOk;
}

// The inputs stay until the path is pushed: short of room, the call is left
// as it was and the engine can repeat it.
StatusCode PushChosenPath(EngineContext* ctx, int nargin, const std::string& path) {
  if (StatusCode st = PushUtf8Text(ctx, path); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

}  // namespace

std::optional<FileFilter> BuildFileFilter(std::string_view types) {
  FileFilter filter;
  size_t from = 0;
  while (from <= types.size() && filter.description.size() < kFilterDescriptionLimit) {
    size_t end = from;
    while (end < types.size() && static_cast<unsigned char>(types[end]) >= 32) ++end;
    if (const char* ext = ExtensionOf(types.substr(from, end - from)); ext != nullptr) {
      if (!filter.description.empty()) filter.description += '/';
      filter.description += ext;
      filter.patterns.push_back(std::string("*.") + ext);
    }
    from = end + 1;
  }
  if (filter.patterns.empty()) return std::nullopt;
  return filter;
}

bool FileFilterAccepts(const FileFilter& filter, std::string_view name) {
  const std::string n(name);
  return std::any_of(filter.patterns.begin(), filter.patterns.end(),
                     [&](const std::string& p) { return ::fnmatch(p.c_str(), n.c_str(), 0) == 0; });
}

bool AskUserWithDialog(DialogBackend& dialogs, const char* caption, int32_t captionLength, const char* prompt,
                       int32_t promptLength, char* answer, int32_t capacity, int32_t* answerLength, int32_t confirm) {
  if (answer == nullptr) {
    const std::string title = captionLength < 1 ? std::string() : TerminatedText(caption, captionLength);
    const bool ok = dialogs.ShowMessage(title, TerminatedText(prompt, promptLength), confirm != 0);
    return confirm != 0 && ok;
  }
  const int32_t initial = answerLength != nullptr ? std::clamp(*answerLength, 0, std::max(capacity, 0)) : 0;
  std::optional<std::string> reply = dialogs.AskText(CountedText(caption, captionLength),
                                                     CountedText(prompt, promptLength), CountedText(answer, initial));
  if (!reply) return false;
  const std::string text = NormaliseRuntimeText(*reply);
  const size_t n = WholeCharactersWithin(text, static_cast<size_t>(std::max(capacity, 0)));
  std::memcpy(answer, text.data(), n);
  if (answerLength != nullptr) *answerLength = static_cast<int32_t>(n);
  return true;
}

StatusCode GetFileNative(EngineContext* ctx, int nargin, int, void* userData) {
  auto* dialogs = static_cast<DialogBackend*>(userData);
  if (dialogs == nullptr) return kNotSupported;
  std::string title, types;
  if (StatusCode st = FileDialogArgs(ctx, nargin, &title, &types); st != kOk) return st;
  const std::optional<FileFilter> filter = BuildFileFilter(types);
  return PushChosenPath(ctx, nargin, dialogs->ChooseFileToOpen(title, filter ? &*filter : nullptr));
}

StatusCode PutFileNative(EngineContext* ctx, int nargin, int, void* userData) {
  auto* dialogs = static_cast<DialogBackend*>(userData);
  if (dialogs == nullptr) return kNotSupported;
  std::string title, name;
  if (StatusCode st = FileDialogArgs(ctx, nargin, &title, &name); st != kOk) return st;
  return PushChosenPath(ctx, nargin, dialogs->ChooseFileToSave(title, name));
}
