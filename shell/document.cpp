// The document's life: subscription, loading, the timer's redraw, title,
// menus, the text windows, the reset of the data and the saved number format.
#include "shell/document.h"

#include <algorithm>
#include <utility>

#include "shell/attachedapp.h"
#include "shell/preferences.h"
#include "shell/utf8text.h"

namespace {

// Documents count from 0 in the order they are made.
int gDocumentCounter = 0;

}  // namespace

std::vector<ListenerRecord>& DocumentListenerRegistry() {
  static std::vector<ListenerRecord> registry;
  return registry;
}

KVDoc::KVDoc(HostObject& host, FigureRuntime& runtime, DocumentWindows& windows, SettingsStore* settings,
             ClipboardText* clipboard)
    : host_(host),
      runtime_(runtime),
      windows_(windows),
      settings_(settings),
      menus_(host, runtime, clipboard),
      serialNumber_(gDocumentCounter++) {}

KVDoc::~KVDoc() {
  // The attached application's instance (id 0) stays until the process ends.
  if (instanceId_ != 0 && block() != nullptr) (void)runtime_.DeleteInstance(address(), instanceId_);
  char format = 'g', imag = 0;
  int32_t digits = 4;
  bool loose = false;
  if (block() != nullptr) runtime_.GetDisplayFormat(block(), &format, &digits, &imag, &loose);
  if (settings_ != nullptr) {
    settings_->SetString(kPrefFormatType, std::string(1, format));
    settings_->SetInteger(kPrefFormatNDigits, digits);
    settings_->SetString(kPrefFormatImagSymbol, imag != 0 ? std::string(1, imag) : std::string());
    settings_->SetInteger(kPrefFormatLoose, loose ? 1 : 0);
  }
  // No record may outlive its listener.
  std::erase_if(DocumentListenerRegistry(), [this](const ListenerRecord& r) { return r.listener == this; });
}

bool KVDoc::OnNewDocument() {
  if (registered_) return true;
  registered_ = true;
  auto& registry = DocumentListenerRegistry();
  std::erase_if(registry, [this](const ListenerRecord& r) { return r.listener == this && r.topic == "title"; });
  registry.push_back({this, "title", instanceId_});
  return true;
}

bool KVDoc::LoadEmbeddedApplication(const std::string& path) {
  AttachedApplication app;
  if (!::LoadEmbeddedApplication(host_, path, &app)) return false;
  windows_.SetTitle(app.title);
  BuildApplicationMenus(true);
  windows_.UpdateAllViews();
  return true;
}

void KVDoc::UpdateIfNeeded() {
  if (block() == nullptr || !runtime_.InstanceNeedsRedraw(block(), instanceId_)) return;
  const StatusCode st = runtime_.UpdateInstanceDisplay(address(), instanceId_);
  if (st == kOk || st == kRepaintNeeded) {
    windows_.UpdateAllViews();
    return;
  }
  // The text first: the paint may run code that leaves an error of its own.
  // The paint shows what the handlers drew before the failure and marks the
  // instance drawn, so the next tick does not run them again.
  const std::string text = ErrorText(st, "Update error");
  windows_.UpdateAllViews();
  windows_.ShowFigureFailure(text);
}

bool KVDoc::BuildApplicationMenus(bool withLayout) {
  MenuModel* bar = windows_.MenuBar();
  if (bar == nullptr) return false;
  menus_.InsertApplicationMenus(instanceId_, *bar);
  if (withLayout) menus_.RemoveLayoutMenuIfLocked(instanceId_, *bar);
  windows_.RedrawMenuBar();
  return true;
}

bool KVDoc::RemoveApplicationMenus() {
  MenuModel* bar = windows_.MenuBar();
  if (bar == nullptr) return false;
  menus_.RemoveApplicationMenuItems(*bar);
  windows_.RedrawMenuBar();
  return true;
}

std::string KVDoc::FetchTitle() {
  const char* text = nullptr;
  int32_t length = 0;
  const StatusCode st =
      block() != nullptr ? runtime_.GetInstanceTitle(block(), instanceId_, &text, &length) : host_.creationStatus();
  if (st != kOk || text == nullptr || length <= 0) return {};
  std::u16string wide = ConvertUtf8ToWide({text, static_cast<size_t>(length)});
  if (wide.size() > kTitleCharacters) {
    wide.resize(kTitleCharacters);
    // Half a pair is no character.
    if (wide.back() >= 0xD800 && wide.back() < 0xDC00) wide.pop_back();
  }
  return ConvertWideToUtf8(wide);
}

void KVDoc::RefreshTitle() { title_ = FetchTitle(); }

void KVDoc::OnNotify(std::string_view, int32_t, const void*) { RefreshTitle(); }

std::string KVDoc::AboutCaption() const { return title_.empty() ? "About KV File" : "About " + title_; }

std::string KVDoc::HelpCaption() const { return title_.empty() ? "KV File Help" : title_ + " Help"; }

bool KVDoc::FetchText(bool help, std::string* text) {
  if (block() == nullptr) return false;
  const char* bytes = nullptr;
  int32_t length = 0;
  const StatusCode st = help ? runtime_.GetInstanceHelpText(block(), instanceId_, 'n', 12, &bytes, &length)
                             : runtime_.GetInstanceVersionText(block(), instanceId_, 'n', 12, &bytes, &length);
  if (st != kOk) return false;
  if (text != nullptr) *text = bytes != nullptr && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : "";
  return true;
}

void KVDoc::ShowTextWindow(bool help) {
  std::unique_ptr<DocumentTextWindow>& window = help ? helpWindow_ : aboutWindow_;
  if (window != nullptr) return;
  window = windows_.CreateTextWindow(help ? "KV File Help" : "About KV File");
  if (window == nullptr) return;
  window->SetCaption(help ? HelpCaption() : AboutCaption());
  std::string text;
  if (FetchText(help, &text))
    window->SetMarkedUpText(text);
  else
    window->Hide();
}

void KVDoc::ShowAboutWindow() { ShowTextWindow(false); }

void KVDoc::ShowHelpWindow() { ShowTextWindow(true); }

AboutTexts KVDoc::AboutWindowTexts() {
  AboutTexts texts;
  if (block() == nullptr) return texts;
  texts.heading = FetchTitle();
  const char* bytes = nullptr;
  int32_t length = 0;
  // Any letter but 'n', 'r' and 'h' asks the runtime for plain text, which
  // the window paints as it is.
  if (runtime_.GetInstanceVersionText(block(), instanceId_, 't', 12, &bytes, &length) != kOk || bytes == nullptr ||
      length <= 0)
    return texts;
  // The window centres or right-aligns every line: the indentation of plain
  // text (headings, list items) would only push a line off its place.
  for (std::string& line : SplitAboutBlock({bytes, static_cast<size_t>(length)})) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (!texts.block.empty()) texts.block += '\n';
    texts.block += line.substr(first, line.find_last_not_of(" \t") + 1 - first);
  }
  return texts;
}

std::string KVDoc::ErrorText(StatusCode status, const char* fallback) {
  // Statuses the shell raised itself have no text in the runtime's tables.
  if (block() == nullptr || status == kClipboardNotSet) return fallback;
  const char* text = runtime_.FormatRuntimeErrorText(block(), status);
  std::string utf8 = text != nullptr ? NormaliseRuntimeText(text) : std::string();
  return utf8.empty() ? fallback : host_.WithMemoryLimit(std::move(utf8), status);
}

void KVDoc::OnResetData() {
  const StatusCode st = block() != nullptr ? runtime_.ResetInstance(address(), instanceId_) : host_.creationStatus();
  if (st != kOk) {
    windows_.ShowMessageBox(ErrorText(st, "Reset error"));
    return;
  }
  const StatusCode shown = runtime_.UpdateInstanceDisplay(address(), instanceId_);
  const std::string text = shown == kOk || shown == kRepaintNeeded ? std::string() : ErrorText(shown, "Update error");
  // Cleared before the paint: a paint the break key stops, or one short of
  // room, says so in the status bar, and that text must stay.
  windows_.ClearStatusText();
  windows_.UpdateAllViews();
  if (!text.empty()) windows_.ShowFigureFailure(text);
  modified_ = false;
}

void KVDoc::ChangedFigures() {
  // Before the paint, whose own failure the status bar keeps.
  windows_.ClearStatusText();
  windows_.UpdateAllViews();
  modified_ = true;
}

void KVDoc::OnApplicationMenuCommand(int32_t id) {
  const StatusCode st = menus_.RunApplicationMenuCommand(instanceId_, id);
  if (st == kOk) return;
  if (st == kRepaintNeeded) {
    ChangedFigures();
    return;
  }
  if (st != kLanguageChanged) {
    const std::string text = ErrorText(st, "Menu error");
    // The handler may have stored new values before the figure's rebuild
    // failed: the view shows what the rebuild drew, not the old picture.
    windows_.UpdateAllViews();
    windows_.ShowMessageBox(text);
    return;
  }
  windows_.UpdateAllViews();
  BuildApplicationMenus(false);
  RefreshTitle();
  windows_.SetTitle(title_);
  modified_ = true;
  std::string text;
  if (aboutWindow_ != nullptr) {
    aboutWindow_->SetCaption(AboutCaption());
    if (FetchText(false, &text))
      aboutWindow_->SetMarkedUpText(text);
    else
      aboutWindow_->Hide();
  }
  if (helpWindow_ != nullptr) {
    helpWindow_->SetCaption(HelpCaption());
    if (FetchText(true, &text))
      helpWindow_->SetMarkedUpText(text);
    else
      helpWindow_->Hide();
  }
}

void KVDoc::OnPlotChoice(int32_t id) {
  const StatusCode st = menus_.RunPlotChoiceCommand(instanceId_, id);
  if (st == kRepaintNeeded)
    ChangedFigures();
  else if (st != kOk) {
    const std::string text = ErrorText(st, "Choose Plot error");
    windows_.UpdateAllViews();
    windows_.ShowMessageBox(text);
  }
}
