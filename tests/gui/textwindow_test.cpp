// The text windows on a real X server: a marked-up About text with its heading,
// bold text and link text, the close box that only hides, a character beyond
// U+FFFF from the runtime, sideways scrolling, tab stops, and a text that cannot
// be rendered.
#include "shell/textwindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/commands.h"
#include "tests/gui/guiharness.h"

namespace {

// Rows of a window's picture that hold dark pixels, grouped into bands (lines of text).
struct Band {
  int top, bottom;  // exclusive bottom
};

std::vector<Band> TextBands(const Screenshot& s, int x0, int y0, int x1, int y1) {
  std::vector<Band> bands;
  for (int y = y0; y < y1; ++y) {
    bool dark = s.Count(x0, y, x1, y + 1, IsDark) > 0;
    if (dark && (bands.empty() || bands.back().bottom != y)) bands.push_back({y, y + 1});
    if (dark) bands.back().bottom = y + 1;
  }
  return bands;
}

class TextWindowTest : public GuiTest {
 protected:
  std::unique_ptr<KVTextWindow> Open(bool markup, bool wrap, std::string_view text) {
    auto w = std::make_unique<KVTextWindow>("About KV File", true, markup, wrap, true, nullptr);
    EXPECT_EQ(w->SetText(text), kMarkupOk);
    w->BringToFront();
    EXPECT_TRUE(WaitUntil([&] { return w->window().IsVisible() && Viewable(w->window().XWindowId()); },
                          "the text window on the screen"));
    return w;
  }
  void Frame(KVTextWindow& w, int* x, int* y, int* width, int* height) {
    Geometry(w.window().XWindowId(), x, y, width, height);
  }
};

TEST_F(TextWindowTest, AboutShowsHeadingBoldTextAndLinkTextOnly) {
  auto w = Open(true, true, "= Heading\n**MMMM** MMMM\n\n[[http://target.example|here]]");
  // Links are off in text windows: the target is not in the text at all.
  EXPECT_EQ(w->window().Text(), "Heading\nMMMM MMMM\nhere\n");
  int x, y, width, height;
  Frame(*w, &x, &y, &width, &height);
  EXPECT_EQ(width, 500);
  EXPECT_EQ(height, 300);
  Screenshot shot = ShootUntil(
      "about", [&](const Screenshot& s) { return TextBands(s, x, y, x + width - 20, y + height - 20).size() >= 3; });
  std::vector<Band> bands = TextBands(shot, x, y, x + width - 20, y + height - 20);
  ASSERT_GE(bands.size(), 3u);
  // The heading is taller than the body lines and centred.
  EXPECT_GT(bands[0].bottom - bands[0].top, bands[1].bottom - bands[1].top + 3);
  int left = x + width, right = x;
  for (int px = x; px < x + width; ++px) {
    if (shot.Count(px, bands[0].top, px + 1, bands[0].bottom, IsDark) > 0) {
      left = std::min(left, px);
      right = std::max(right, px);
    }
  }
  int viewWidth = width;  // the text fits: no vertical scroll bar
  EXPECT_NEAR((left + right) / 2 - x, viewWidth / 2, 10);
  // The bold word has more ink than the same word plain beside it.
  int blank = x + w->window().CharacterLeft(12), second = x + w->window().CharacterLeft(13);
  int bold = shot.Count(x, bands[1].top, blank, bands[1].bottom, IsDark);
  int plain = shot.Count(second, bands[1].top, x + viewWidth, bands[1].bottom, IsDark);
  EXPECT_GT(bold, plain * 6 / 5) << shot.path;
  // The link's line holds only its text: a short one.
  int linkRight = x;
  for (int px = x; px < x + viewWidth; ++px) {
    if (shot.Count(px, bands[2].top, px + 1, bands[2].bottom, IsDark) > 0) linkRight = px;
  }
  EXPECT_LT(linkRight - x, 80) << shot.path;
}

TEST_F(TextWindowTest, TheCloseBoxHidesAndTheNextRequestShowsTheSameWindowAnew) {
  auto w = Open(true, true, "first **text**");
  unsigned long xid = w->window().XWindowId();
  RequestClose(xid);
  ASSERT_TRUE(PumpUntil([&] { return !w->window().IsVisible(); }));
  EXPECT_EQ(w->window().Text(), "first text\n");
  ASSERT_EQ(w->SetText("second //text//"), kMarkupOk);
  w->BringToFront();
  ASSERT_TRUE(PumpUntil([&] { return w->window().IsVisible(); }));
  EXPECT_EQ(w->window().XWindowId(), xid);
  EXPECT_EQ(w->window().Text(), "second text\n");
  Shoot("shown-again");
}

TEST_F(TextWindowTest, ASurrogatePairFromTheRuntimeIsOneCharacter) {
  // U+1F600 as the engine writes it: two 3-byte halves.
  auto w = Open(true, true, "pair: **\xED\xA0\xBD\xED\xB8\x80** end");
  EXPECT_EQ(w->window().Text(), "pair: \xF0\x9F\x98\x80 end\n");
  std::string text = w->window().Text();
  EXPECT_EQ(g_utf8_strlen(text.c_str(), -1), 12);
  // One character, with a width of its own, between the blanks.
  EXPECT_GT(w->window().CharacterLeft(7), w->window().CharacterLeft(6));
  Shoot("pair");
}

TEST_F(TextWindowTest, ARuntimeTextEndsAtItsFirstNul) {
  const std::string text("shown **bold**\0hidden", 21);
  for (bool markup : {true, false}) {
    auto w = Open(markup, true, text);
    EXPECT_EQ(w->window().Text(), markup ? "shown bold\n" : "shown **bold**") << markup;
  }
}

TEST_F(TextWindowTest, WrapOffScrollsSideways) {
  const std::string line(300, 'x');
  for (bool wrap : {false, true}) {
    auto w = Open(false, wrap, line + "\nshort");
    EXPECT_TRUE(PumpUntil([&] { return w->window().ScrollsHorizontally() == !wrap; })) << wrap;
    Shoot(wrap ? "wrapped" : "scrolling");
  }
}

TEST_F(TextWindowTest, TabsLandOn32PixelStops) {
  auto w = Open(false, true, "a\tb\tc\nabcdefghijkl\tm");
  gui::TextWindow& t = w->window();
  EXPECT_EQ(t.CharacterLeft(2), 32);
  EXPECT_EQ(t.CharacterLeft(4), 64);
  int m = 6 + 13;
  EXPECT_EQ(t.CharacterLeft(m) % 32, 0);
  EXPECT_GT(t.CharacterLeft(m), t.CharacterLeft(m - 1));
  EXPECT_LE(t.CharacterLeft(m) - t.CharacterLeft(m - 1), 32);
  Shoot("tabs");
}

TEST_F(TextWindowTest, MarkupThatCannotBeRenderedLeavesThePreviousText) {
  auto w = Open(true, true, "kept **text**");
  std::string cells;
  for (int k = 0; k < 20000; ++k) cells += "|=";
  EXPECT_EQ(w->SetText(cells), kMarkupRunListFull);
  Settle();
  EXPECT_EQ(w->window().Text(), "kept text\n");
}

// No top-level window outlives the main window: the text window goes with it,
// and the object left behind stays safe to use and to delete.
TEST_F(TextWindowTest, TheWindowGoesWithItsOwner) {
  CommandRouter router;
  gui::FrameSetup setup;
  setup.title = "Owner";
  setup.router = &router;
  auto frame = std::make_unique<gui::FrameWindow>(std::move(setup));
  frame->PlaceDefault();
  frame->Show();
  KVTextWindow w("Help", true, true, true, false, frame.get());
  ASSERT_EQ(w.SetText("help **text**"), kMarkupOk);
  w.BringToFront();
  ASSERT_TRUE(PumpUntil([&] { return w.window().IsVisible() && w.window().XWindowId() != 0; }));
  frame.reset();
  EXPECT_TRUE(PumpUntil([&] { return !w.window().IsVisible() && w.window().XWindowId() == 0; }));
  EXPECT_FALSE(w.window().IsVisible());
  EXPECT_EQ(w.window().XWindowId(), 0u);
  EXPECT_EQ(w.SetText("more"), kMarkupOk);
  w.BringToFront();
  EXPECT_EQ(w.window().Text(), "");
}

}  // namespace
