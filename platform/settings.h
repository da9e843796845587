// The shell's preferences: one key file per executable, the values of the
// section "1.0" read with a default when missing and written back at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SettingsStore {
 public:
  // $XDG_CONFIG_HOME/Veltrane/<executable name>.ini (GLib's user config
  // folder when the variable is unset). A file that cannot be read or parsed
  // counts as empty: every value then takes its default.
  explicit SettingsStore(const std::string& executableName);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  static std::string PathFor(const std::string& executableName);
  const std::string& path() const { return path_; }

  // The fallback also for a value of the wrong kind.
  int64_t GetInteger(const char* key, int64_t fallback) const;
  std::string GetString(const char* key, const std::string& fallback) const;

  // Each change is saved before it returns; false when the file could not
  // be written (the value stays set in memory).
  bool SetInteger(const char* key, int64_t value);
  bool SetString(const char* key, const std::string& value);

 private:
  bool Save();
  struct KeyFile;
  std::unique_ptr<KeyFile> file_;
  std::string path_;
};
