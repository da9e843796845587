// The preferences' key file through GLib; saves replace the file whole by
// way of a temporary file and a rename, so a reader never sees half of one.
#include "platform/settings.h"

#include <glib.h>

namespace {
// Every get and set uses this one group. Keys of any other group are never read, but they stay in
// the file because a save writes the whole loaded key file back.
constexpr const char* kSection = "1.0";
}

// Holds the store's one reference to the GLib key file and releases it with the store, so the
// header can declare the type without GLib.
struct SettingsStore::KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_unref(file); }
};

std::string SettingsStore::PathFor(const std::string& executableName) {
  const char* home = g_getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset. A relative value is used as given. For example,
  // XDG_CONFIG_HOME=/tmp/c and the name "app" give /tmp/c/Veltrane/app.ini.
  const std::string base = home != nullptr && home[0] != '\0' ? home : g_get_user_config_dir();
  return base + "/Veltrane/" + executableName + ".ini";
}

SettingsStore::SettingsStore(const std::string& executableName)
    : file_(std::make_unique<KeyFile>()), path_(PathFor(executableName)) {
  // After a failed load the key file is replaced by a new one, so the store starts empty whatever
  // the load left behind. The next Save then overwrites the unreadable file with the values set
  // since.
  if (!g_key_file_load_from_file(file_->file, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    g_key_file_unref(file_->file);
    file_->file = g_key_file_new();
  }
}

SettingsStore::~SettingsStore() = default;

int64_t SettingsStore::GetInteger(const char* key, int64_t fallback) const {
  GError* error = nullptr;
  // Any error yields the fallback: a missing group, a missing key, or a value such as "abc" that
  // is not a 64-bit integer.
  const gint64 value = g_key_file_get_int64(file_->file, kSection, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return fallback;
  }
  return value;
}

std::string SettingsStore::GetString(const char* key, const std::string& fallback) const {
  // GLib returns a new copy, or null for a missing key; the copy is freed once it is in the
  // std::string.
  gchar* value = g_key_file_get_string(file_->file, kSection, key, nullptr);
  if (value == nullptr) return fallback;
  std::string text = value;
  g_free(value);
  return text;
}

bool SettingsStore::SetInteger(const char* key, int64_t value) {
  g_key_file_set_int64(file_->file, kSection, key, value);
  return Save();
}

bool SettingsStore::SetString(const char* key, const std::string& value) {
  g_key_file_set_string(file_->file, kSection, key, value.c_str());
  return Save();
}

bool SettingsStore::Save() {
  gchar* folder = g_path_get_dirname(path_.c_str());
  // g_mkdir_with_parents also answers 0 when the folder already exists. The mode applies only to
  // folders it creates.
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!made) return false;
  gsize length = 0;
  // The whole key file is written on every change, not just the changed key.
  gchar* text = g_key_file_to_data(file_->file, &length, nullptr);
  // g_file_set_contents writes a temporary file beside the target and renames it.
  const bool ok = text != nullptr && g_file_set_contents(path_.c_str(), text, static_cast<gssize>(length), nullptr);
  g_free(text);
  return ok;
}
