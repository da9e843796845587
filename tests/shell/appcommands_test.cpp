// The About window's layout, the stored background colour, the help
// document's address and the application's preference commands, over a
// settings file in a temporary XDG_CONFIG_HOME and stand-ins for the dialogs.
#include "shell/appcommands.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/device.h"
#include "shell/aboutlayout.h"
#include "shell/hostnatives.h"
#include "shell/resources/resources.h"

namespace {

// One line of the About layout, copied out of AboutLine so that the expected lines can be written
// as brace lists and compared field by field.
struct Placed {
  std::string text;
  int x, y;
  AboutAlign align;
};

// Keeps the layout's order, so the expected lines must be listed as the layout places them:
// heading, block lines, footer.
std::vector<Placed> Lines(const AboutLayout& layout) {
  std::vector<Placed> out;
  for (const AboutLine& l : layout.lines) out.push_back({l.text, l.x, l.y, l.align});
  return out;
}

void ExpectLines(const std::vector<Placed>& got, const std::vector<Placed>& want, const char* label) {
  // ASSERT returns from this helper on a count mismatch, so the loop below never indexes past the
  // end of got.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << label << " line " << i;
    EXPECT_EQ(got[i].x, want[i].x) << label << " line " << i;
    EXPECT_EQ(got[i].y, want[i].y) << label << " line " << i;
    EXPECT_EQ(got[i].align, want[i].align) << label << " line " << i;
  }
}

// The cases show the picture centred on x 260 and, when tall, centred on y 177 (27 + 300/2 and 77
// + 200/2). A short picture puts the heading 10 below it: 10 + 150 + 10 = 170, or 10 + 199 + 10 =
// 219. The block then starts 20 below the heading, with lines one text height (14) apart: 190,
// 204. The footer stays at y 335 in every case.
TEST(AboutLayoutTest, ShortPicturesStackTheTextsCentredBelowTallOnesRightAlignBeside) {
  constexpr auto C = AboutAlign::kCentre;
  constexpr auto R = AboutAlign::kRight;
  // Fields in the order heading, footer, block; the block's CRLF gives the two lines "one" and
  // "two".
  const AboutTexts texts{"Heading", "Footer", "one\r\ntwo"};
  struct Case {
    int width, height;
    int pictureX, pictureY;
    std::vector<Placed> lines;
  };
  const Case kCases[] = {
      {240,
       150,
       140,
       10,
       {{"Heading", 260, 170, C}, {"one", 260, 190, C}, {"two", 260, 204, C}, {"Footer", 260, 335, C}}},
      {400,
       300,
       60,
       27,
       {{"Heading", 505, 95, R}, {"one", 505, 150, R}, {"two", 505, 164, R}, {"Footer", 505, 335, R}}},
      // 200 pixels is the first height that counts as tall.
      {100,
       199,
       210,
       10,
       {{"Heading", 260, 219, C}, {"one", 260, 239, C}, {"two", 260, 253, C}, {"Footer", 260, 335, C}}},
      {100,
       200,
       210,
       77,
       {{"Heading", 505, 95, R}, {"one", 505, 150, R}, {"two", 505, 164, R}, {"Footer", 505, 335, R}}},
      // Without a picture the texts start near the top.
      {0, 0, 260, 10, {{"Heading", 260, 20, C}, {"one", 260, 40, C}, {"two", 260, 54, C}, {"Footer", 260, 335, C}}},
  };
  for (const Case& c : kCases) {
    // 14 is the text height, which is why "one" and "two" lie 14 apart in every case.
    const AboutLayout layout = LayoutAboutWindow(c.width, c.height, 14, texts);
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(layout.pictureX, c.pictureX) << label;
    EXPECT_EQ(layout.pictureY, c.pictureY) << label;
    ExpectLines(Lines(layout), c.lines, label.c_str());
  }
}

TEST(AboutLayoutTest, BreaksOfAnyKindSplitTheBlockAndEmptyTextsAreLeftOut) {
  struct Case {
    const char* block;
    std::vector<std::string> lines;
  };
  // A CRLF counts as one break, while "\n\r" counts as two; the empty lines between breaks, and
  // those at either end, yield no text.
  const Case kCases[] = {
      {"a\r\n\r\nb", {"a", "b"}},
      {"a\rb\nc\n\rd", {"a", "b", "c", "d"}},
      {"\r\n\nversion 1.2\r\n", {"version 1.2"}},
      {"", {}},
      {"\n\r\n", {}},
      {"no break", {"no break"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(SplitAboutBlock(c.block), c.lines) << c.block;

  // Lines of a block one text height apart, and nothing for the empty heading
  // and footer.
  const AboutLayout layout = LayoutAboutWindow(240, 150, 17, AboutTexts{"", "", "a\r\n\r\nb"});
  // Text height 17 puts "a" and "b" 17 apart, and the empty line between them adds no space. The
  // block still starts at 190, as in the first case with the same picture, so an empty heading
  // does not move it.
  ExpectLines(Lines(layout), {{"a", 260, 190, AboutAlign::kCentre}, {"b", 260, 207, AboutAlign::kCentre}}, "block");
}

// The stored integer has red in the low byte, green in the next and blue in the third: 0x123456
// gives red 0x56, green 0x34, blue 0x12.
TEST(BkColorTest, StoredValuesAreBlueGreenRedFromTheHighByteDown) {
  struct Case {
    int64_t stored;
    RgbColour colour;
  };
  const Case kCases[] = {
      {0xE5E5E5, {0xE5, 0xE5, 0xE5}}, {0x0000FF, {0xFF, 0, 0}},       {0x00FF00, {0, 0xFF, 0}},
      {0xFF0000, {0, 0, 0xFF}},       {0x123456, {0x56, 0x34, 0x12}}, {0, {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    const RgbColour got = ColourFromBkColor(c.stored);
    EXPECT_EQ(got, c.colour) << std::hex << c.stored;
    // Each case is checked both ways, so colour to stored value is the exact inverse for values
    // within 24 bits.
    EXPECT_EQ(BkColorFromColour(c.colour), c.stored) << std::hex << c.stored;
  }
  // A stored value with bits above the colour (-1 from a hand-edited file,
  // a flag byte) keeps its low 24 bits.
  EXPECT_EQ(ColourFromBkColor(-1), (RgbColour{0xFF, 0xFF, 0xFF}));
  // 0x7F123456 masked to its low 24 bits is 0x123456, hence red 0x56.
  EXPECT_EQ(ColourFromBkColor(0x7F123456), (RgbColour{0x56, 0x34, 0x12}));
}

// A space becomes %20, '#' %23 and '%' %25, and each byte of a multibyte UTF-8 character becomes
// its own uppercase escape. An empty path gives an empty address, and a relative path is joined to
// the working directory first.
TEST(HelpDocumentUriTest, EscapesWhatWouldEndOrChangeTheAddress) {
  EXPECT_EQ(HelpDocumentUri("/opt/my app/Doc #2/100% done.htm"), "file:///opt/my%20app/Doc%20%232/100%25%20done.htm");
  EXPECT_EQ(HelpDocumentUri("/x/\xC3\xA9.htm"), "file:///x/%C3%A9.htm");
  EXPECT_EQ(HelpDocumentUri(""), "");
  const std::string relative = HelpDocumentUri("Doc/index.htm");
  EXPECT_EQ(relative, "file://" + (std::filesystem::current_path() / "Doc/index.htm").string());
}

// Each test gets its own temporary directory as XDG_CONFIG_HOME, so a SettingsStore reads and
// writes only there. The environment is restored afterwards.
class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/rvo-appcommands-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = getenv("XDG_CONFIG_HOME");
    // Remembers whether the variable was set at all, so TearDown can either restore it or unset
    // it.
    if (old != nullptr) saved_ = old, hadOld_ = true;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // The background colour is process-wide, so it is reset for each test; the colour offered
    // first in the background test comes from here.
    SetBackgroundColour(ColourFromBkColor(kDefaultBkColor));
  }
  void TearDown() override {
    // The chooser's user pointer points at a ChooserAnswer on the finished test's stack. Clearing
    // it keeps later tests from calling through it, and thick lines are likewise process-wide.
    SetBackgroundColourChooser(nullptr, nullptr);
    SetThickLines(false);
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(dir_);
  }

  // The counting callbacks let tests check how often the window was invalidated and the figures
  // drawn. launch records each address and returns true, so the command treats the address as
  // taken.
  AppCommands::Setup BaseSetup(SettingsStore* settings) {
    AppCommands::Setup setup;
    setup.settings = settings;
    setup.invalidateMainWindow = [this] { ++invalidated_; };
    setup.renderFigures = [this] { ++rendered_; };
    setup.launch = [this](const std::string& uri) {
      launched_.push_back(uri);
      return true;
    };
    return setup;
  }

  std::string dir_, saved_;
  bool hadOld_ = false;
  int invalidated_ = 0;
  int rendered_ = 0;
  std::vector<std::string> launched_;
};

// What FakeChooser answers. offered records the colour it was called with.
struct ChooserAnswer {
  bool confirm;
  RgbColour colour;
  RgbColour offered{};
};

// Writes *chosen only on confirm, so a cancel leaves the caller's colour untouched.
bool FakeChooser(RgbColour current, RgbColour* chosen, void* user) {
  auto* answer = static_cast<ChooserAnswer*>(user);
  answer->offered = current;
  if (answer->confirm) *chosen = answer->colour;
  return answer->confirm;
}

TEST_F(AppCommandsTest, BackgroundColourIsStoredOnlyWhenConfirmed) {
  SettingsStore settings("appcommands");
  AppCommands commands(BaseSetup(&settings));
  CommandRouter router;
  commands.RegisterCommands(router);

  ChooserAnswer cancel{false, {1, 2, 3}};
  SetBackgroundColourChooser(&FakeChooser, &cancel);
  // Dispatch reports the command as handled even when the chooser is cancelled.
  EXPECT_TRUE(router.Dispatch(cmd::kBackgroundColour));
  EXPECT_EQ(cancel.offered, (RgbColour{0xE5, 0xE5, 0xE5}));
  EXPECT_EQ(GetBackgroundColour(), (RgbColour{0xE5, 0xE5, 0xE5}));
  // -7 is the fallback for a missing key, so any stored value, even 0, would show.
  EXPECT_EQ(settings.GetInteger("BkColor", -7), -7) << "Cancel writes nothing";
  EXPECT_EQ(invalidated_, 0);

  ChooserAnswer pick{true, {0x10, 0x80, 0xF0}};
  SetBackgroundColourChooser(&FakeChooser, &pick);
  EXPECT_TRUE(router.Dispatch(cmd::kBackgroundColour));
  EXPECT_EQ(GetBackgroundColour(), (RgbColour{0x10, 0x80, 0xF0}));
  EXPECT_EQ(invalidated_, 1);
  EXPECT_EQ(rendered_, 1) << "the figures are drawn anew in the chosen colour";
  // A second store of the same name reads the value back, so the choice was written to the
  // settings file.
  SettingsStore reread("appcommands");
  // {0x10, 0x80, 0xF0} packs red low: 0x10 | 0x80 << 8 | 0xF0 << 16 = 0xF08010.
  EXPECT_EQ(reread.GetInteger("BkColor", -7), 0xF08010);
  EXPECT_EQ(ColourFromBkColor(reread.GetInteger("BkColor", -7)), GetBackgroundColour());
}

TEST_F(AppCommandsTest, SwitchesInvertTheStoredPreferenceAndShowIt) {
  SettingsStore settings("appcommands");
  // Thick lines start stored as on, while the highlight key is left unset to test its default.
  ASSERT_TRUE(settings.SetInteger("ThickLines", 1));
  std::vector<bool> highlight;
  AppCommands::Setup setup = BaseSetup(&settings);
  setup.setInteractiveHighlight = [&](bool on) { highlight.push_back(on); };
  AppCommands commands(std::move(setup));
  CommandRouter router;
  commands.RegisterCommands(router);

  EXPECT_EQ(router.Query(cmd::kInteractiveHighlight).check, 1) << "on when unset";
  EXPECT_EQ(router.Query(cmd::kThickLines).check, 1) << "as stored";
  EXPECT_TRUE(router.Dispatch(cmd::kInteractiveHighlight));
  EXPECT_TRUE(router.Dispatch(cmd::kThickLines));
  EXPECT_EQ(router.Query(cmd::kInteractiveHighlight).check, 0);
  EXPECT_EQ(router.Query(cmd::kThickLines).check, 0);
  // Only the highlight switch has a callback, and it is called once, with the new state.
  EXPECT_EQ(highlight, std::vector<bool>{false});
  // Each of the two switches invalidates and redraws once, hence 2.
  EXPECT_EQ(invalidated_, 2);
  EXPECT_EQ(rendered_, 2) << "the figures are drawn anew with the switch";

  SettingsStore reread("appcommands");
  // The highlight is stored under the key InteractiveHilight.
  EXPECT_EQ(reread.GetInteger("InteractiveHilight", -1), 0);
  EXPECT_EQ(reread.GetInteger("ThickLines", -1), 0);
  // Without a runtime the switch still flips and persists.
  AppCommands bare(BaseSetup(&settings));
  // The store now holds 0 for the highlight, so reading true after one flip shows that bare
  // started from the stored value and not from the default.
  bare.OnInteractiveHighlight();
  EXPECT_TRUE(bare.interactiveHighlight());
}

TEST_F(AppCommandsTest, HelpDocumentOpensAsAnEscapedFileUriAndIsDisabledWithoutOne) {
  {
    AppCommands commands(BaseSetup(nullptr));
    CommandRouter router;
    commands.RegisterCommands(router);
    // With no help document, the command is disabled and Dispatch returns false.
    EXPECT_FALSE(router.Query(AppCommands::kHelpDocument).enabled);
    EXPECT_FALSE(router.Dispatch(AppCommands::kHelpDocument));
  }
  AppCommands::Setup setup = BaseSetup(nullptr);
  setup.helpDocument = "/srv/a b/#docs/index.htm";
  AppCommands commands(std::move(setup));
  CommandRouter router;
  commands.RegisterCommands(router);
  EXPECT_TRUE(router.Dispatch(AppCommands::kHelpDocument));
  ASSERT_EQ(launched_.size(), 1u);
  // The space becomes %20 and the '#' %23.
  EXPECT_EQ(launched_[0], "file:///srv/a%20b/%23docs/index.htm");
  // Opening a file is accepted and does nothing.
  EXPECT_TRUE(router.Dispatch(AppCommands::kFileOpen));
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_EQ(invalidated_, 0);
}

TEST_F(AppCommandsTest, AnAddressNothingTakesIsReported) {
  struct Case {
    bool taken;
    size_t messages;
  };
  // taken is what launch returns. Only a refused address gives a message, and that message must
  // contain the address.
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    std::vector<std::string> messages;
    AppCommands::Setup setup = BaseSetup(nullptr);
    setup.helpDocument = "/srv/help.htm";
    setup.launch = [&](const std::string&) { return c.taken; };
    setup.showMessage = [&](const std::string& text) { messages.push_back(text); };
    AppCommands commands(std::move(setup));
    CommandRouter router;
    commands.RegisterCommands(router);
    EXPECT_TRUE(router.Dispatch(AppCommands::kHelpDocument));
    ASSERT_EQ(messages.size(), c.messages) << c.taken;
    if (!c.taken) {
      EXPECT_NE(messages[0].find("file:///srv/help.htm"), std::string::npos) << messages[0];
    }
  }
}

// SetUrlLauncher takes a plain function with no user data, so the record has to be global.
std::vector<std::string> gLaunched;

bool RecordLaunch(const char* url) {
  gLaunched.emplace_back(url);
  return true;
}

TEST_F(AppCommandsTest, HelpDocumentReachesTheDesktopLauncherByDefault) {
  // A real file whose folders hold a space and a '#'.
  const std::filesystem::path doc = std::filesystem::path(dir_) / "my app" / "#2" / "index.htm";
  std::filesystem::create_directories(doc.parent_path());
  { std::ofstream(doc) << "<html></html>"; }
  // The setup has no launch callback, so the command goes through the process-wide URL launcher
  // that is swapped below.
  AppCommands::Setup setup;
  setup.helpDocument = doc.string();
  AppCommands commands(std::move(setup));
  CommandRouter router;
  commands.RegisterCommands(router);

  gLaunched.clear();
  const UrlLauncher previous = SetUrlLauncher(&RecordLaunch);
  EXPECT_TRUE(router.Dispatch(AppCommands::kHelpDocument));
  // The previous launcher is restored before any ASSERT can return, so a failure cannot leave the
  // recorder installed for later tests.
  SetUrlLauncher(previous);
  ASSERT_EQ(gLaunched.size(), 1u);
  // The mkdtemp directory name holds no characters that need escaping, so dir_ appears as it is.
  EXPECT_EQ(gLaunched[0], "file://" + dir_ + "/my%20app/%232/index.htm");
  // The address names the file again.
  gchar* back = g_filename_from_uri(gLaunched[0].c_str(), nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back), doc.string());
  g_free(back);
}

TEST_F(AppCommandsTest, FigureFontPersistsOnOkAndCancelChangesNothing) {
  SettingsStore settings("appcommands");
  std::vector<FigureFont> offered, applied;
  bool confirm = false;
  AppCommands::Setup setup = BaseSetup(&settings);
  // The chooser always fills in DejaVu Serif -15, even when it cancels, so the test shows that a
  // cancel ignores *chosen.
  setup.chooseFont = [&](const FigureFont& current, FigureFont* chosen) {
    offered.push_back(current);
    *chosen = FigureFont{"DejaVu Serif", -15};
    return confirm;
  };
  setup.applyFigureFont = [&](const FigureFont& font) { applied.push_back(font); };
  AppCommands commands(std::move(setup));
  CommandRouter router;
  commands.RegisterCommands(router);

  EXPECT_TRUE(router.Dispatch(cmd::kFigureFont));
  EXPECT_EQ(settings.GetString("FigFontName", "none"), "none");
  EXPECT_TRUE(applied.empty());
  confirm = true;
  EXPECT_TRUE(router.Dispatch(cmd::kFigureFont));
  EXPECT_TRUE(router.Dispatch(cmd::kFigureFont));
  // Three dispatches make three offers: the first the defaults, and the third the choice stored by
  // the second.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], (FigureFont{"Arial", -11})) << "the defaults";
  EXPECT_EQ(offered[2], (FigureFont{"DejaVu Serif", -15})) << "the stored choice";
  // One apply per confirmed choice; the cancel applies nothing.
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_EQ(ReadFigureFont(&settings), (FigureFont{"DejaVu Serif", -15}));
}

TEST_F(AppCommandsTest, StoredFigureFontFallsBackWhereUnusable) {
  SettingsStore settings("appcommands");
  struct Case {
    const char* name;
    int64_t size;
    FigureFont want;
  };
  // A usable name and size are kept as they are. An empty name falls back to Arial but keeps the
  // size, and a size of 0 or 1 << 40 falls back to -11 but keeps the name.
  const Case kCases[] = {
      {"Courier", 12, {"Courier", 12}},
      {"", -20, {"Arial", -20}},
      {"Courier", 0, {"Courier", -11}},
      {"Courier", 1LL << 40, {"Courier", -11}},
  };
  for (const Case& c : kCases) {
    settings.SetString("FigFontName", c.name);
    settings.SetInteger("FigFontSize", c.size);
    EXPECT_EQ(ReadFigureFont(&settings), c.want) << c.name << " " << c.size;
  }
  // With no store, the result is a default-constructed FigureFont.
  EXPECT_EQ(ReadFigureFont(nullptr), FigureFont{});
}

TEST_F(AppCommandsTest, AboutTextsReachTheWindowAsValidUtf8) {
  std::vector<AboutTexts> shown;
  AppCommands::Setup setup = BaseSetup(nullptr);
  // The heading is valid UTF-8 and is kept. In the block, the bytes after the line break that are
  // not valid UTF-8 are dropped, which leaves "v1\r\nx".
  setup.applicationAbout = [] { return AboutTexts{"Tool \xC3\xA9", "", "v1\r\n\xED\xA0\x80x\xFF"}; };
  setup.showAbout = [&](const AboutTexts& texts) { shown.push_back(texts); };
  AppCommands commands(std::move(setup));
  CommandRouter router;
  commands.RegisterCommands(router);
  EXPECT_TRUE(router.Dispatch(cmd::kAbout));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].heading, "Tool \xC3\xA9");
  EXPECT_EQ(shown[0].block, "v1\r\nx");
}

// The application's texts are asked for each time the window opens, so that
// a change of language shows; the footer is always the program's own, and
// without an application it is all the window says.
TEST_F(AppCommandsTest, AboutAsksForTheApplicationsTextsEachTimeUnderTheProgramsName) {
  const std::string program = ProgramNameAndVersion();
  // rfind from position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(program.rfind("korvatil ", 0), 0u) << program;
  EXPECT_GT(program.size(), std::string("korvatil ").size()) << "a version after the name";

  AboutTexts application{"Filtre", "the application's footer", "version 2"};
  std::vector<std::string> shown;
  for (bool attached : {false, true}) {
    AppCommands::Setup setup = BaseSetup(nullptr);
    // The lambda captures application by reference, so the reassignment below reaches the second
    // dispatch.
    if (attached) setup.applicationAbout = [&application] { return application; };
    setup.showAbout = [&](const AboutTexts& t) { shown.push_back(t.heading + " | " + t.block + " | " + t.footer); };
    AppCommands commands(std::move(setup));
    CommandRouter router;
    commands.RegisterCommands(router);
    EXPECT_TRUE(router.Dispatch(cmd::kAbout));
    if (!attached) continue;
    application = AboutTexts{"Filter", "", "Version 2\nen"};
    EXPECT_TRUE(router.Dispatch(cmd::kAbout));
  }
  // Without an application the heading and block are empty. The application's own footer is never
  // shown: the program's name takes its place.
  const std::vector<std::string> want = {" |  | " + program, "Filtre | version 2 | " + program,
                                         "Filter | Version 2\nen | " + program};
  EXPECT_EQ(shown, want);
}

}  // namespace
