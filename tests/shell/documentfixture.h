// A document on the figure fake, with windows and a clipboard that record
// what the document does to them: views updated, message boxes, the menu
// bar (the compiled-in menu 107), titles and text windows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/document.h"
#include "shell/resources/resources.h"
#include "tests/shell/fakefigureruntime.h"
#include "tests/shell/fakeruntime.h"

// The texts of a menu, separators as "-", popups with their items in braces.
inline std::string DescribeMenu(const MenuModel& menu) {
  std::string out;
  for (int i = 0; i < menu.Count(); ++i) {
    const MenuItem& item = *menu.At(i);
    if (!out.empty()) out += ' ';
    out += item.separator ? std::string("-") : item.text;
    if (item.popup) out += "{" + DescribeMenu(*item.popup) + "}";
  }
  return out;
}

class FakeTextWindow final : public DocumentTextWindow {
 public:
  FakeTextWindow(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void SetCaption(std::string_view caption) override { Log("caption " + std::string(caption)); }
  void SetMarkedUpText(std::string_view text) override { Log("text " + std::string(text)); }
  void BringToFront() override { Log("front"); }
  void Hide() override { Log("hide"); }

 private:
  void Log(const std::string& line) { log_->push_back(name_ + ": " + line); }
  std::string name_;
  std::vector<std::string>* log_;
};

class FakeWindows final : public DocumentWindows {
 public:
  int viewUpdates = 0;
  std::vector<std::string> messages;
  std::vector<std::string> windowLog;  // text windows, by their window titles
  MenuModel bar = LoadMenuResource(kMainMenuResource);
  bool hasFrame = true;
  std::string title = "unset";
  int menuRedraws = 0;
  int statusClears = 0;

  void UpdateAllViews() override { ++viewUpdates; }
  void ClearStatusText() override { ++statusClears; }
  void ShowMessageBox(std::string_view text) override { messages.emplace_back(text); }
  MenuModel* MenuBar() override { return hasFrame ? &bar : nullptr; }
  void RedrawMenuBar() override { ++menuRedraws; }
  void SetTitle(std::string_view t) override { title = t; }
  std::unique_ptr<DocumentTextWindow> CreateTextWindow(std::string_view windowTitle) override {
    windowLog.push_back("create " + std::string(windowTitle));
    return std::make_unique<FakeTextWindow>(std::string(windowTitle), &windowLog);
  }
  // The top-level popup with the text; null when there is none.
  const MenuModel* Popup(const char* text) const { return bar.PopupAt(bar.FindByText(text)); }
};

class FakeClipboard final : public ClipboardText {
 public:
  std::optional<std::string> text;
  bool refuse = false;
  bool PutTextOnClipboard(std::string_view t) override {
    if (refuse) return false;
    text = std::string(t);
    return true;
  }
  std::optional<std::string> CachedText() const override { return text; }
};

class DocumentTest : public ::testing::Test {
 protected:
  // A document over a host whose runtime was created, or failed to be.
  void Start(bool withRuntime = true) {
    doc_.reset();
    boot_.createStatus = withRuntime ? 0 : 600;
    host_ = std::make_unique<HostObject>(boot_, 1 << 16, 1 << 20, 0, 2);
    doc_ = std::make_unique<KVDoc>(*host_, rt_, windows_, nullptr, &clipboard_);
    router_ = CommandRouter();
    doc_->RegisterCommands(router_);
  }
  CmdUI Query(int32_t id) const { return router_.Query(id); }
  bool Dispatch(int32_t id) { return router_.Dispatch(id); }

  FakeRuntime boot_;
  FakeFigureRuntime rt_;
  FakeWindows windows_;
  FakeClipboard clipboard_;
  std::unique_ptr<HostObject> host_;
  std::unique_ptr<KVDoc> doc_;
  CommandRouter router_;
};
