// Where the About window puts its picture and its three texts in the fixed
// 520 x 355 pixel area. A short picture (under 200 pixels high) sits at the
// top with every text centred below it; a tall one is centred in the area
// and the texts end at x = 505 beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct AboutTexts {
  std::string heading;
  std::string footer;
  // Lines separated by CR, LF or both; a run of them is one break.
  std::string block;
};

constexpr int kAboutWidth = 520, kAboutHeight = 355;

enum class AboutAlign { kCentre, kRight };

// One line of text: x is its centre or its right end, y its top.
struct AboutLine {
  std::string text;
  int x = 0, y = 0;
  AboutAlign align = AboutAlign::kCentre;
};

struct AboutLayout {
  int pictureX = 0, pictureY = 0;
  std::vector<AboutLine> lines;  // heading, block lines, footer; empty texts left out
};

// textHeight: the height of one line in the window's font, in pixels.
AboutLayout LayoutAboutWindow(int pictureWidth, int pictureHeight, int textHeight, const AboutTexts& texts);

// The block's lines without their breaks; runs of CR and LF (and breaks at
// either end) give no empty lines.
std::vector<std::string> SplitAboutBlock(std::string_view block);
