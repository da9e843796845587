// The source reader of tools/sourcefile.h.
#include "tools/sourcefile.h"

#include <cstdio>

bool ReadSourceFile(const std::string& name, size_t limit, std::string* text, std::string* error) {
  text->clear();
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + name;
    return false;
  }
  char chunk[65536];
  size_t n = 0;
  while (text->size() <= limit && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
  // Taken before fclose, this tells a read error apart from end of file.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    text->clear();
    *error = "cannot read " + name;
    return false;
  }
  if (text->size() > limit) {
    text->clear();
    *error = name + ": file too large (a source may have " + std::to_string(limit) + " bytes)";
    return false;
  }
  return true;
}

// The UTF-8 mark is three bytes, so callers skip 3 or nothing.
size_t SourceByteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }
