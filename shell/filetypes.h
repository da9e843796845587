// The program as the desktop's handler of its two document types. A type
// leaves three traces under the user's data folder: its element in the shared
// MIME package, its place in the MimeType list of the one .desktop entry
// (whose Exec names the executable), and its icon in the hicolor theme.
// Start-up writes a type only when none of its traces exists; command 10103
// rewrites everything, and its update handler shows whether that would change
// anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/commands.h"

namespace cmd {
constexpr int32_t kRegisterFileTypes = 10103;
}

struct FileType {
  std::string_view description;
  std::string_view extension;  // with its dot
  std::string_view mimeType;
  std::string_view iconIndex;  // empty: no icon
};

inline constexpr FileType kKvFileType = {"Korvatil KV File", ".kv", "application/x-korvatil", "1"};
// The second type has no MIME type elsewhere; this one is its own.
inline constexpr FileType kKvdFileType = {"Korvatil KVD File", ".kvd", "application/x-korvatil-kvd", "2"};

// The files of the registration under a data folder.
std::string MimePackagePath(const std::string& dataHome);
std::string DesktopEntryPath(const std::string& dataHome);
std::string FileTypeIconPath(const std::string& dataHome, const FileType& type);

// The data folder is XdgDataHome() at each call. All of them fail quietly:
// false, and whatever could not be written stays missing until the next try.

// Writes the type's element into the package, adds it to the entry's list
// with the entry's Exec set to the executable, and writes its icon, stopping
// at the first failure; then refreshes the desktop's caches.
bool RegisterFileType(const FileType& type, const std::string& executable);
// Any trace of the type; the icon counts only when asked.
bool IsFileTypeRegistered(const FileType& type, bool withIcon);
// Every file already holds exactly what RegisterFileType would write.
bool IsFileTypeRegistrationCurrent(const FileType& type, const std::string& executable);

// Start-up: each of the two types without a trace is registered.
void RegisterMissingFileTypes(const std::string& executable);
// Command 10103: both types rewritten.
void OnRegisterFileTypes(const std::string& executable);
// Disabled and checked while the ".kv" registration is current; the second
// type is not examined.
void OnUpdateRegisterFileTypes(CmdUI& ui, const std::string& executable);
void AddFileTypeCommands(CommandRouter& router, const std::string& executable);
