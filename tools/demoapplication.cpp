// The demonstration application built through the runtime's own API in a
// headless host, which installs the same native runs as the desktop, so the
// restored code calls the same natives.
#include "tools/demoapplication.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/runtime.h"
#include "runtime/variablestore.h"
#include "tools/appimagewriter.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"

namespace {

constexpr int32_t kFirstFunctionId = 300;
// The item kind of a mouse-drag handler.
constexpr int32_t kItemMouseDrag = kItemMouseDown + 1;

struct Function {
  const char* name;
  const char* source;
};
constexpr Function kFunctions[] = {
    {"init", "function [px, py] = init\npx = 1;\npy = 2;\n"},
    {"draw", "function draw(px, py)\nx = 0:0.05:2;\nplot(x, x.^2);\nplot(px, py, 'o', 1);\n"},
    // The point follows the pointer's way since the press from where it was
    // at the press, and the status bar shows where it is.
    {"mousedrag",
     "function [px, py, m] = mousedrag(z, x, y)\nd = _z1 - z;\npx = x + real(d);\npy = y + imag(d);\n"
     "m = sprintf('x %.2f y %.2f', px, py);\n"},
    {"resetpoint", "function [px, py] = resetpoint\npx = 1;\npy = 2;\n"},
};

bool Fail(std::string* error, const std::string& what, StatusCode st) {
  *error = what + " failed with status " + std::to_string(st);
  return false;
}

void AppendWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

}  // namespace

bool BuildDemoImage(const std::vector<DemoMenuEntry>& extra, std::vector<std::vector<uint8_t>>* chunks,
                    std::string* error) {
  HeadlessHost source;
  if (source.status() != kOk) return Fail(error, "creating the runtime", source.status());
  RuntimeBlock* b = source.block();
  EngineContext* ctx = RuntimeEngine(b);
  NameTable* names = RuntimeNameTable(b);
  VariableStore* store = RuntimeVariableStore(b);

  int32_t id = kFirstFunctionId;
  std::vector<int32_t> ids;
  auto compile = [&](const std::string& name, const std::string& text) {
    if (StatusCode st = AddName(names, id, name.c_str(), 0); st != kOk) return Fail(error, "naming " + name, st);
    if (StatusCode st = DeclareAndCompileFunction(ctx, name.c_str(), nullptr, 0, text.data(),
                                                  static_cast<int32_t>(text.size()), 1, false);
        st != kOk)
      return Fail(error, "compiling " + name, st);
    ids.push_back(id++);
    return true;
  };
  for (const Function& f : kFunctions)
    if (!compile(f.name, f.source)) return false;
  for (const DemoMenuEntry& e : extra)
    if (!compile(e.function, e.source)) return false;
  const std::pair<int32_t, const char*> kVariables[] = {{kDemoPx, "px"}, {kDemoPy, "py"}, {kDemoN, "n"}};
  for (const auto& [v, name] : kVariables) {
    if (StatusCode st = AddName(names, v, name, 0); st != kOk) return Fail(error, "naming a variable", st);
    if (StatusCode st = AddVariableToSet(store, 0, v, 0); st != kOk) return Fail(error, "adding a variable", st);
  }

  CodeItemBuilder code;
  code.Head(0, 0, "demo");
  code.Text(kItemTitle, kDemoTitle);
  code.Handler(kItemInit, {ids[0], {}, {kDemoPx, kDemoPy}});
  const int32_t figure = code.FromHead(code.Text(kItemFigure, "Curve"));
  const int32_t draw = code.FromHead(code.Handler(kItemDraw, {ids[1], {kDemoPx, kDemoPy}, {}})) + 2;
  // Element 1 of the figure is the point; the press point is input 2.
  const int32_t drag = code.FromHead(code.MouseHandler(
                           kItemMouseDrag, 1, {ids[2], {2, kDemoPx, kDemoPy}, {kDemoPx, kDemoPy, kSpecialMsg}})) +
                       3;
  code.Text(kItemMenuTitle, kDemoMenuTitle);
  code.Named(kItemMenuItem, kDemoResetItem, {ids[3], {}, {kDemoPx, kDemoPy}});
  for (size_t k = 0; k < extra.size(); ++k)
    code.Named(kItemMenuItem, extra[k].label, {ids[4 + k], {}, extra[k].outputs});
  code.Item(kItemMenusEnd, {});
  const std::vector<int32_t>& w = code.Words();
  std::memcpy(RuntimeCodeWords(b), w.data(), w.size() * 4);
  b->codeWordsUsed = static_cast<int32_t>(w.size());

  if (StatusCode st = ResetVariableSetHistory(store, 0); st != kOk) return Fail(error, "resetting variables", st);
  if (StatusCode st = SetInstanceText(b, 0, 't', kDemoTitle, static_cast<int32_t>(std::strlen(kDemoTitle))); st != kOk)
    return Fail(error, "setting the title", st);
  InstanceRecord* r = InstanceRecordAt(b, 0);
  r->rows = 1;
  r->columns = 1;
  r->subplots[0].figureShown = figure;
  r->subplots[0].handlerSlots[kSlotDraw] = draw;
  r->subplots[0].handlerSlots[kSlotMouseDrag] = drag;
  r->idleState = 0;
  r->idleMode = 0;
  r->nextIdleTime = r->lastIdleTime = -1.0;
  b->savedCurrentInstance = 0;
  b->defaultSandbox = 1;
  // Opens ready to drag the point.
  b->mouseMode = kModeManipulate;
  *chunks = WriteApplicationImageChunks(b);
  return true;
}

std::vector<uint8_t> AppendContainer(std::vector<uint8_t> out, const std::string& header,
                                     const std::vector<std::vector<uint8_t>>& chunks) {
  const auto start = static_cast<uint32_t>(out.size());
  AppendWord(out, static_cast<uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.push_back(0);
  for (const std::vector<uint8_t>& chunk : chunks) {
    uLongf n = compressBound(static_cast<uLong>(chunk.size()));
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, chunk.data(), static_cast<uLong>(chunk.size()), Z_BEST_COMPRESSION);
    AppendWord(out, static_cast<uint32_t>(n));
    out.insert(out.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(n));
  }
  AppendWord(out, start);
  return out;
}

bool WriteAttachedExecutable(const std::string& executable, const std::string& output, const std::string& header,
                             const std::vector<std::vector<uint8_t>>& chunks, std::string* error) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) {
    *error = "cannot read " + executable;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes = AppendContainer(std::move(bytes), header, chunks);
  // Written beside, then renamed: a half-written program is never left
  // under the name.
  const std::string temporary = output + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      *error = "cannot write " + temporary;
      return false;
    }
  }
  if (chmod(temporary.c_str(), 0755) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
    *error = "cannot make " + output;
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
