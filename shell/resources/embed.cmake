# Writes OUTPUT, a C++ file holding every PNG of the folder SOURCE as a byte
# array with the lookup EmbeddedImage(name).
file(GLOB images "${SOURCE}/*.png")
list(SORT images)
set(arrays "")
set(entries "")
foreach(image IN LISTS images)
  get_filename_component(name "${image}" NAME_WE)
  file(READ "${image}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "constexpr unsigned char k_${name}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", k_${name}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from shell/resources/*.png by embed.cmake.
#include <span>
#include <string_view>

#include \"shell/resources/resources.h\"

namespace {
${arrays}
struct Image {
  std::string_view name;
  std::span<const unsigned char> bytes;
};
constexpr Image kImages[] = {
${entries}};
}  // namespace

std::span<const unsigned char> EmbeddedImage(std::string_view name) {
  for (const Image& image : kImages)
    if (image.name == name) return image.bytes;
  return {};
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
