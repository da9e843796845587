// The demonstration application as an image written by a host that installs
// the same native runs as the headless host: a curve and a draggable point.
#pragma once

#include <cstring>
#include <vector>

#include "tests/runtime/imagefixture.h"
#include "tools/headlesshost.h"

// With dragStatus the drag handler also writes the point's place as the
// status text.
inline std::vector<std::vector<uint8_t>> DemoImage(DemoLayout* demo, bool dragStatus = false) {
  HeadlessHost source;
  EXPECT_EQ(source.status(), kOk);
  const std::pair<const char*, const char*> kFunctions[] = {
      {"init", "function [px, py] = init\npx = 1;\npy = 2;\n"},
      {"draw", "function draw(px, py)\nx = 0:0.1:2;\nplot(x, x.^2);\nplot(px, py, 'o', 1);\n"},
      // The point (element 1) moves by the pointer's way since the press
      // from where it was at the press.
      {"mousedrag",
       dragStatus ? "function [px, py, m] = mousedrag(z, x, y)\nd = _z1 - z;\npx = x + real(d);\n"
                    "py = y + imag(d);\nm = sprintf('x %.2f y %.2f', px, py);\n"
                  : "function [px, py] = mousedrag(z, x, y)\nd = _z1 - z;\npx = x + real(d);\npy = y + imag(d);\n"},
  };
  for (const auto& [name, text] : kFunctions) {
    EXPECT_EQ(DeclareAndCompileFunction(RuntimeEngine(source.block()), name, nullptr, 0, text,
                                        static_cast<int32_t>(std::strlen(text)), 1, false),
              kOk)
        << name;
  }
  for (int32_t id : {200, 201}) EXPECT_EQ(AddVariableToSet(RuntimeVariableStore(source.block()), 0, id, 0), kOk);
  *demo = BuildDemoApplication(source.block(), dragStatus);
  return WriteApplicationImageChunks(source.block());
}
