// The image of an application whose one instance is a script as plain
// code, as rvo-figure draws it: the natives installed as rvo installs them,
// so that a headless host restores it with the same native numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// rvo-figure's picture and its block: the first size, the desktop's first
// block at its default preferences, and the limit it grows to where it lies.
constexpr int kFigureWidth = 640;
constexpr int kFigureHeight = 480;
constexpr int64_t kFigureBlockBytes = 0x7E8000;
constexpr int64_t kFigureMaximumBytes = int64_t{1} << 30;

bool WritePlainCodeImage(const std::string& source, std::vector<std::vector<uint8_t>>* chunks);
