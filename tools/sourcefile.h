// Reading a source file whole, up to the longest source the programs take,
// so that endless input (a device, a pipe) stops there instead of filling
// memory. Shared by the console host and the tools that read a user's source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest source text: 64 MiB.
constexpr size_t kMaxSourceBytes = size_t{64} << 20;

// Reads the file named into *text, at most limit bytes: false with the
// reason ("cannot read NAME", "NAME: file too large (a source may have
// N bytes)") otherwise. Reading stops once the file is known to be longer.
bool ReadSourceFile(const std::string& name, size_t limit, std::string* text, std::string* error);

// The length of the UTF-8 byte-order mark `text` starts with, or 0: a mark
// before a source is no part of it, for every program that runs or packs one.
size_t SourceByteOrderMark(std::string_view text);
