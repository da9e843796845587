// The seven doubles of a section marker as the list writer puts them down,
// for tests that build or check a display list by hand.
#pragma once

#include <initializer_list>
#include <vector>

#include "graphics/graphics.h"

// Subplot k's marker: the code, no id, no item, no style word, no colour,
// one double of data, and k.
inline std::vector<double> SectionMarker(int k = 0) {
  return {CodeDouble(ElementCode::kSectionMarker), -1, -1, 0, 0, 1, double(k)};
}

// The marker of subplot k with `rest` after it.
inline std::vector<double> SectionMarkerThen(int k, std::initializer_list<double> rest) {
  std::vector<double> d = SectionMarker(k);
  d.insert(d.end(), rest);
  return d;
}
