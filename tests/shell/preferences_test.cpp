// The start-up preferences: the rules on stored values, and the whole read
// from a key file under a temporary XDG_CONFIG_HOME.
#include "shell/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// The cases show the minimum clamped into 0x7E8000..0x7FF00000 first, and the maximum then clamped
// into minimum..0x7FF00000. With 0x1000000 and 0x800000 the maximum is raised to 0x1000000, and
// -1, -1 gives 0x7E8000 for both.
TEST(StartupPreferenceRules, MemorySizesAreClampedMinimumFirst) {
  struct Case {
    int64_t memMin, memMax;
    MemoryLimits want;
  };
  const Case kCases[] = {
      {0, 0x8000000, {0x7E8000, 0x8000000}},
      {0x7FFFFFFF, 0x8000000, {0x7FF00000, 0x7FF00000}},
      {0x1000000, 0x800000, {0x1000000, 0x1000000}},  // MemMax below MemMin
      {0x7E7FFF, 0x7E7FFF, {0x7E8000, 0x7E8000}},
      {0x7E8000, 0x7FF00001, {0x7E8000, 0x7FF00000}},
      {0x2000000, 0x4000000, {0x2000000, 0x4000000}},
      {-1, -1, {0x7E8000, 0x7E8000}},
      {int64_t{5} << 32, int64_t{6} << 32, {0x7FF00000, 0x7FF00000}},  // wider than the old 32 bits
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ClampMemoryLimits(c.memMin, c.memMax), c.want) << std::hex << c.memMin << " " << c.memMax;
  }
}

// FormatLetter keeps a first byte that is an ASCII letter and otherwise gives 'g'; the cases [, `,
// { and @ sit just outside the letter ranges. ImagSymbolLetter gives 'i' only for a lowercase
// first 'i' and 'j' otherwise. "\0e" is an empty C string, so it gets both defaults.
TEST(StartupPreferenceRules, DisplayLettersComeFromTheFirstCharacter) {
  struct Case {
    const char* text;
    char format, imag;
  };
  const Case kCases[] = {
      {"e", 'e', 'j'},   {"7", 'g', 'j'},   {"", 'g', 'j'},   {"i", 'i', 'i'},        {"J", 'J', 'j'},
      {"I", 'I', 'j'},   {"ij", 'i', 'i'},  {"Z", 'Z', 'j'},  {"[", 'g', 'j'},        {"`", 'g', 'j'},
      {"{", 'g', 'j'},   {"@", 'g', 'j'},   {" e", 'g', 'j'}, {"\xc3\xa9", 'g', 'j'},  // é
      {"eng", 'e', 'j'}, {"\0e", 'g', 'j'},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatLetter(c.text), c.format) << '"' << c.text << '"';
    EXPECT_EQ(ImagSymbolLetter(c.text), c.imag) << '"' << c.text << '"';
  }
}

// The "BkColor" conversion is tested with the command that stores it.
TEST(StartupPreferenceRules, AnyNonZeroCodeOptimizationAsksTheCompilerToOptimise) {
  // Any non-zero value, negative ones included, gives 4; only 0 gives 0.
  EXPECT_EQ(CompilerOptionWord(1), 4);
  EXPECT_EQ(CompilerOptionWord(-3), 4);
  EXPECT_EQ(CompilerOptionWord(0), 0);
}

class StartupPreferencesTest : public ::testing::Test {
 protected:
  // mkdtemp makes a unique folder. The previous XDG_CONFIG_HOME is kept so TearDown can put it
  // back, or unset it if there was none.
  void SetUp() override {
    char pattern[] = "/tmp/rvo-preferences-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* old = getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    saved_ ? setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(StartupPreferencesTest, AnEmptyStoreGivesTheDefaults) {
  const StartupPreferences p = ReadStartupPreferences(SettingsStore("prefs"));
  // The default memory limits are the two ends of the clamping range.
  EXPECT_EQ(p.memory, (MemoryLimits{0x7E8000, 0x7FF00000}));
  EXPECT_EQ(p.codeOptimization, 1);
  EXPECT_EQ(p.discardAssert, 0);
  EXPECT_EQ(p.interactiveHilight, 1);
  EXPECT_FALSE(p.thickLines);
  EXPECT_EQ(p.background, (RgbColour{0xE5, 0xE5, 0xE5}));
  EXPECT_EQ(p.formatType, 'g');
  EXPECT_EQ(p.formatImagSymbol, 'j');
  EXPECT_FALSE(p.formatLoose);
  EXPECT_EQ(p.formatNDigits, 4);
}

TEST_F(StartupPreferencesTest, StoredValuesPassThroughTheirRules) {
  {
    // The writing store ends with this block, and a new store of the same name reads what it
    // wrote.
    SettingsStore store("prefs");
    store.SetInteger("MemMin", 0);
    store.SetInteger("MemMax", 1);
    store.SetString("CodeOptimization", "yes");  // not a number: the default
    store.SetInteger("DiscardAssert", 0x1FF);
    store.SetInteger("InteractiveHilight", 0x100);  // only the low byte counts
    store.SetInteger("ThickLines", 7);
    store.SetInteger("BkColor", 0x0000FF);
    store.SetString("FormatType", "7");
    store.SetString("FormatImagSymbol", "i");
    store.SetInteger("FormatLoose", 0x101);
    store.SetInteger("FormatNDigits", int64_t{1} << 40);  // beyond 32 bits: the default
  }
  const StartupPreferences p = ReadStartupPreferences(SettingsStore("prefs"));
  // MemMin 0 is raised to 0x7E8000, and MemMax 1 is then raised to that minimum.
  EXPECT_EQ(p.memory, (MemoryLimits{0x7E8000, 0x7E8000}));
  EXPECT_EQ(p.codeOptimization, 1);
  // 0x1FF keeps only its low byte. In the same way 0x100 gives 0, while 0x101 for FormatLoose
  // counts as set.
  EXPECT_EQ(p.discardAssert, 0xFF);
  EXPECT_EQ(p.interactiveHilight, 0);
  EXPECT_TRUE(p.thickLines);
  // 0x0000FF reads as red 0xFF, so the low byte is the red part.
  EXPECT_EQ(p.background, (RgbColour{0xFF, 0, 0}));
  // FormatType "7" does not start with a letter, so it gets the default 'g'.
  EXPECT_EQ(p.formatType, 'g');
  EXPECT_EQ(p.formatImagSymbol, 'i');
  EXPECT_TRUE(p.formatLoose);
  EXPECT_EQ(p.formatNDigits, 4);

  SettingsStore store("prefs");
  // The integer 0 replaces the stored string, so code optimisation is off. 0x100 has a zero low
  // byte, so FormatLoose reads false, and "J" is not a lowercase 'i', so the symbol stays 'j'.
  store.SetInteger("CodeOptimization", 0);
  store.SetInteger("FormatNDigits", 15);
  store.SetInteger("FormatLoose", 0x100);
  store.SetString("FormatType", "e");
  store.SetString("FormatImagSymbol", "J");
  // The store that was written is read here without being reopened.
  const StartupPreferences q = ReadStartupPreferences(store);
  EXPECT_EQ(q.codeOptimization, 0);
  EXPECT_EQ(q.formatNDigits, 15);
  EXPECT_FALSE(q.formatLoose);
  EXPECT_EQ(q.formatType, 'e');
  EXPECT_EQ(q.formatImagSymbol, 'j');
}

}  // namespace
