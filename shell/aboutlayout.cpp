// The About window's layout as plain arithmetic, so that it is checked
// without a display.
#include "shell/aboutlayout.h"

namespace {

constexpr int kShortPicture = 200;  // pixels; below this the picture sits on top
constexpr int kRightEdge = 505;
constexpr int kTallHeadingY = 95, kTallBlockY = 150, kFooterY = 335;

}  // namespace

// Scans to the next CR or LF, keeps the text before it when not empty, then skips the whole run of
// breaks: "A\r\n\r\nB\n" gives "A" and "B", and the trailing break ends the loop once
// find_first_not_of finds nothing.
std::vector<std::string> SplitAboutBlock(std::string_view block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find_first_of("\r\n", start);
    const size_t stop = end == std::string_view::npos ? block.size() : end;
    if (stop > start) lines.emplace_back(block.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = block.find_first_not_of("\r\n", end);
    if (start == std::string_view::npos) break;
  }
  return lines;
}

AboutLayout LayoutAboutWindow(int pictureWidth, int pictureHeight, int textHeight, const AboutTexts& texts) {
  AboutLayout layout;
  const bool isShort = pictureHeight < kShortPicture;
  // Centred across the area: a picture 120 pixels wide gets x = (520 - 120) / 2 = 200.
  layout.pictureX = (kAboutWidth - pictureWidth) / 2;
  layout.pictureY = isShort ? 10 : (kAboutHeight - pictureHeight) / 2;
  const AboutAlign align = isShort ? AboutAlign::kCentre : AboutAlign::kRight;
  const int x = isShort ? kAboutWidth / 2 : kRightEdge;
  auto add = [&](std::string text, int y) { layout.lines.push_back(AboutLine{std::move(text), x, y, align}); };

  if (!texts.heading.empty()) add(texts.heading, isShort ? pictureHeight + 20 : kTallHeadingY);
  // For a picture 150 pixels high the heading sits at 170 and the block lines start at 190, each
  // textHeight lower than the last; the footer's y is 335 in both layouts.
  int y = isShort ? pictureHeight + 40 : kTallBlockY;
  for (std::string& line : SplitAboutBlock(texts.block)) {
    add(std::move(line), y);
    y += textHeight;
  }
  if (!texts.footer.empty()) add(texts.footer, kFooterY);
  return layout;
}
