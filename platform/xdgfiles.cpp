// Shared-mime-info packages, .desktop entries and their caches. The package
// is read back only as far as this file writes it: a run of <mime-type>
// elements inside <mime-info>.
#include "platform/xdgfiles.h"

#include <glib.h>

namespace {

// Every merged package starts with this text. Anything an old package held before or between its
// elements is not carried over, including comments, other attributes and other declarations.
constexpr std::string_view kPackageHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
constexpr std::string_view kPackageTail = "</mime-info>\n";
// Only elements that begin exactly with this text are found. An element written with other
// attributes first, or other spacing, is neither found nor kept by a merge.
constexpr std::string_view kElementOpen = "<mime-type type=\"";
constexpr std::string_view kElementClose = "</mime-type>";

// Escapes the four characters that matter in text and in double-quoted attributes; a single quote
// passes unchanged. For example, "a&b" becomes "a&amp;b".
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A value of a key file: a backslash and the line breaks would otherwise end
// or change it.
std::string KeyFileEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Element {
  // Both views point into the package text and are valid only while it lives.
  std::string_view type;  // as written, XML-escaped
  std::string_view text;  // from "<mime-type" to "</mime-type>"
};

std::vector<Element> PackageElements(std::string_view package) {
  std::vector<Element> out;
  // Text without "<mime-info" anywhere is treated as holding no elements, so a merge starts a new
  // package.
  if (package.find("<mime-info") == std::string_view::npos) return out;
  size_t at = 0;
  while ((at = package.find(kElementOpen, at)) != std::string_view::npos) {
    const size_t typeStart = at + kElementOpen.size();
    const size_t typeEnd = package.find('"', typeStart);
    size_t end = package.find(kElementClose, typeStart);
    // The scan stops at the first element with no closing quote or no closing tag. That element
    // and everything after it are lost to a merge.
    if (typeEnd == std::string_view::npos || end == std::string_view::npos || typeEnd > end) break;
    end += kElementClose.size();
    out.push_back({package.substr(typeStart, typeEnd - typeStart), package.substr(at, end - at)});
    // Searching resumes after the closing tag, so nothing inside one element is taken as the start
    // of another.
    at = end;
  }
  return out;
}

void RunIfPresent(const char* tool, const std::string& folder) {
  gchar* program = g_find_program_in_path(tool);
  if (program == nullptr) return;
  // The program's full path from the PATH search is argv[0]. g_spawn_sync waits for the tool to
  // exit, and its result is ignored.
  gchar* argv[] = {program, const_cast<gchar*>(folder.c_str()), nullptr};
  g_spawn_sync(nullptr, argv, nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
  g_free(program);
}

}  // namespace

std::string XdgDataHome() {
  const char* data = g_getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME or HOME is ignored, so every path built on the answer is absolute.
  if (data != nullptr && data[0] == '/') return data;
  const char* home = g_getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return {};
}

// The element starts with kElementOpen and ends with kElementClose, so PackageElements finds it
// again. Its first line has no indent because the merge puts two blanks before it.
std::string MimeTypeElement(const XdgMimeType& type) {
  std::string out(kElementOpen);
  out += XmlEscaped(type.type) + "\">\n";
  out += "    <comment>" + XmlEscaped(type.comment) + "</comment>\n";
  out += "    <glob pattern=\"" + XmlEscaped(type.glob) + "\"/>\n";
  out += "  ";
  out += kElementClose;
  return out;
}

std::string MergeMimePackage(std::string_view package, const XdgMimeType& type) {
  // Element types stand in the package as written, so the type is compared in the same escaped
  // form.
  const std::string key = XmlEscaped(type.type);
  const std::string mine = MimeTypeElement(type);
  std::string out(kPackageHead);
  bool placed = false;
  for (const Element& e : PackageElements(package)) {
    out += "  ";
    // Order is kept. The first element of the type is replaced where it stands, and later ones are
    // dropped. For example, elements A, B, A merged with A give A', B.
    if (e.type == key) {
      if (placed) continue;  // a doubled element goes with the rewrite
      out += mine;
      placed = true;
    } else {
      out += e.text;
    }
    out += "\n";
  }
  // A type the package lacks goes last; for a text holding no package the answer is head, element,
  // tail.
  if (!placed) out += "  " + mine + "\n";
  out += kPackageTail;
  return out;
}

std::optional<std::string> FindMimeTypeElement(std::string_view package, std::string_view type) {
  const std::string key = XmlEscaped(type);
  for (const Element& e : PackageElements(package)) {
    // The first match, still XML-escaped, exactly as it stands in the package.
    if (e.type == key) return std::string(e.text);
  }
  return std::nullopt;
}

std::string DesktopExecProgram(std::string_view path) {
  if (path.empty() || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return {};
  // The launcher splits at blanks and hands these to its own unquoting.
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
  // For example, "/opt/my app/run" holds a blank and becomes "\"/opt/my app/run\"". A path such as
  // /a\b is quoted and its backslash escaped inside the quotes, giving "/a\\b". The key-file
  // escape then doubles both backslashes, so four stand in the file.
  const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
  std::string word;
  if (quote) word += '"';
  for (char c : path) {
    // A '%' is doubled whether or not the word is quoted.
    if (c == '%') {
      word += "%%";  // else it reads as a field code
    } else {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
      word += c;
    }
  }
  if (quote) word += '"';
  return KeyFileEscaped(word);
}

std::string DesktopEntryText(std::string_view name, std::string_view executable,
                             const std::vector<std::string>& mimeTypes) {
  // An empty program (empty or non-UTF-8 path) gives no entry at all rather than one without a
  // usable Exec line.
  const std::string program = DesktopExecProgram(executable);
  if (program.empty()) return {};
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + KeyFileEscaped(name) + "\n";
  out += "Exec=" + program + " %f\n";
  out += "MimeType=";
  // Each type is followed by ';'. An empty list leaves "MimeType=" with nothing after it.
  for (const std::string& type : mimeTypes) out += KeyFileEscaped(type) + ";";
  // The entry is there for the file types; the program is not a menu item.
  out += "\nNoDisplay=true\nTerminal=false\n";
  return out;
}

std::vector<std::string> DesktopEntryMimeTypes(std::string_view entry) {
  std::vector<std::string> out;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gsize count = 0;
    gchar** types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
      // Empty items of the list are dropped.
      if (types[i][0] != '\0') out.emplace_back(types[i]);
    }
    g_strfreev(types);
  }
  g_key_file_unref(file);
  return out;
}

std::optional<std::string> ReadXdgFile(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return std::nullopt;
  // The length comes from GLib, so bytes after an embedded NUL are kept.
  std::string out(bytes, length);
  g_free(bytes);
  return out;
}

bool WriteXdgFile(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  // A path needs a folder part other than the root. For example, "x.xml" and "/x.xml" are refused.
  // For "/h/.local/share/mime/packages/x.xml" the folder "/h/.local/share/mime/packages" is
  // created.
  if (slash == std::string::npos || slash == 0) return false;
  if (g_mkdir_with_parents(path.substr(0, slash).c_str(), 0755) != 0) return false;
  return g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

void RefreshXdgDatabases(const std::string& dataHome, bool mime, bool desktop) {
  // Without this check, an empty data home would make the tools run on "/mime" and "/applications"
  // at the file system's root.
  if (dataHome.empty()) return;
  if (mime) RunIfPresent("update-mime-database", dataHome + "/mime");
  if (desktop) RunIfPresent("update-desktop-database", dataHome + "/applications");
}
