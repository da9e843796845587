// The files through which a Linux desktop learns which program opens which
// files: shared-mime-info packages, .desktop entries and theme icons under the
// user's data folder. The texts are built and merged here; which of them make
// a registration is the shell's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty
// when neither is known, so nothing is ever written relative to the working
// folder.
std::string XdgDataHome();

// One MIME type of a shared-mime-info package.
struct XdgMimeType {
  std::string_view type;     // "application/x-..."
  std::string_view comment;  // the description a file manager shows
  std::string_view glob;     // "*.ext"
};

// The <mime-type> element of a type, as MergeMimePackage writes it.
std::string MimeTypeElement(const XdgMimeType& type);
// The package with the element of `type` in place of its old one, or added
// after the others; elements of other types stay as they were. A text that
// holds no package starts a new one.
std::string MergeMimePackage(std::string_view package, const XdgMimeType& type);
// The element the package holds for a type, exactly as it stands there.
std::optional<std::string> FindMimeTypeElement(std::string_view package, std::string_view type);

// The executable as the first word of an Exec line: quoted when it holds a
// character the launcher would split or expand, '%' doubled, and escaped as a
// key-file string. Empty for a path that is not valid UTF-8, which a .desktop
// file cannot hold.
std::string DesktopExecProgram(std::string_view path);
// A hidden application entry that opens one file per start ("%f") with the
// executable, for the listed MIME types; empty when the path cannot be put
// into an Exec line.
std::string DesktopEntryText(std::string_view name, std::string_view executable,
                             const std::vector<std::string>& mimeTypes);
// The MimeType list of an entry's [Desktop Entry] group; empty when the text
// is not a key file.
std::vector<std::string> DesktopEntryMimeTypes(std::string_view entry);

// The whole file; nothing when it cannot be read.
std::optional<std::string> ReadXdgFile(const std::string& path);
// Creates the missing folders and replaces the file whole (through a
// temporary file and a rename); false on any failure, with nothing said.
bool WriteXdgFile(const std::string& path, std::string_view bytes);
// Rebuilds the caches that the desktop reads in place of the files:
// update-mime-database on <dataHome>/mime, update-desktop-database on
// <dataHome>/applications, each only when it is on the PATH. Their output
// and failures are ignored.
void RefreshXdgDatabases(const std::string& dataHome, bool mime, bool desktop);
