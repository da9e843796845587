// The preferences' key file under a temporary XDG_CONFIG_HOME.
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test gets a fresh mkdtemp folder as XDG_CONFIG_HOME. TearDown puts back the earlier value,
// or unsets it if there was none, and removes the folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/rvo-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    const char* old = getenv("XDG_CONFIG_HOME");
    // hadOld_ tells an unset variable apart from an empty one, so TearDown restores the exact
    // earlier state.
    if (old != nullptr) saved_ = old, hadOld_ = true;
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(home_);
  }
  std::string home_, saved_;
  bool hadOld_ = false;
};

TEST_F(SettingsTest, MissingValuesGiveTheirDefaults) {
  SettingsStore store("app");
  // The file is XDG_CONFIG_HOME/Veltrane/<name>.ini.
  EXPECT_EQ(store.path(), home_ + "/Veltrane/app.ini");
  EXPECT_EQ(store.GetInteger("MemMin", 0x7E8000), 0x7E8000);
  EXPECT_EQ(store.GetString("FormatType", "g"), "g");
  EXPECT_FALSE(std::filesystem::exists(store.path())) << "reading alone writes nothing";
}

TEST_F(SettingsTest, ValuesSurviveANewStore) {
  {
    SettingsStore store("app");
    ASSERT_TRUE(store.SetInteger("MemMax", 0x7FF00000));
    ASSERT_TRUE(store.SetInteger("BkColor", -1));
    // The UTF-8 bytes must come back unchanged.
    ASSERT_TRUE(store.SetString("FigFontName", "Liberation Sans; 12 \xC3\xA9"));
    ASSERT_TRUE(store.SetString("Empty", ""));
  }
  SettingsStore again("app");
  EXPECT_EQ(again.GetInteger("MemMax", 0), 0x7FF00000);
  EXPECT_EQ(again.GetInteger("BkColor", 0), -1);
  EXPECT_EQ(again.GetString("FigFontName", ""), "Liberation Sans; 12 \xC3\xA9");
  // An empty string is stored as a value, not treated as missing, so the default "x" is not
  // returned.
  EXPECT_EQ(again.GetString("Empty", "x"), "");
  // Another executable keeps its own file.
  SettingsStore other("other");
  EXPECT_EQ(other.GetInteger("MemMax", 5), 5);
  // The save replaced the file by a rename: no temporary file stays behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_ + "/Veltrane")) {
    EXPECT_EQ(entry.path().filename(), "app.ini");
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, ValuesOfTheWrongKindOrADamagedFileGiveDefaults) {
  std::filesystem::create_directories(home_ + "/Veltrane");
  {
    std::ofstream out(home_ + "/Veltrane/app.ini");
    // MemMin is not a number and falls back to its default. MemMax sits outside section [1.0], so
    // it is ignored.
    out << "[1.0]\nMemMin=lots\nFormatNDigits=7\n[other]\nMemMax=3\n";
  }
  SettingsStore store("app");
  EXPECT_EQ(store.GetInteger("MemMin", 11), 11);
  EXPECT_EQ(store.GetInteger("FormatNDigits", 4), 7);
  EXPECT_EQ(store.GetInteger("MemMax", 9), 9) << "only section 1.0 counts";
  {
    std::ofstream out(home_ + "/Veltrane/broken.ini");
    // An unparseable file yields defaults, and a set still succeeds and replaces it.
    out << "\x01\x02 not a key file [";
  }
  SettingsStore broken("broken");
  EXPECT_EQ(broken.GetInteger("MemMin", 11), 11);
  ASSERT_TRUE(broken.SetInteger("MemMin", 12));
  EXPECT_EQ(SettingsStore("broken").GetInteger("MemMin", 0), 12);
}

}  // namespace
