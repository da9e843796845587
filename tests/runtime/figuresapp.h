// An application of several figures in a headless host, for the tests of
// the keyboard, the text fields, idle processing and the subplot commands:
// a 2-D curve, a 3-D curve, one that draws nothing and a numeric text field
// whose value comes back through the mousedrag handler. Tests add key and
// idle items before Start.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/runtime/handlerapp.h"
#include "tools/codeitems.h"
#include "tools/headlesshost.h"

class FiguresApp {
 public:
  // Variables of the instance.
  static constexpr int32_t kValue = 200;  // the text field's value
  static constexpr int32_t kGot = 201;    // what the handlers were given
  static constexpr int32_t kCount = 202;  // how often a handler ran
  static constexpr int32_t kItem = 203;
  static constexpr int32_t kElement = 204;
  static constexpr int32_t kFirstFunction = 300;
  static constexpr int32_t kSpecialX1 = 7;  // _x1

  HeadlessHost host;
  int32_t instance = 0;
  CodeItemBuilder code;
  int32_t curve = 0, space = 0, empty = 0, field = 0;

  explicit FiguresApp(int64_t bytes = int64_t{1} << 20) : host(bytes) {
    EXPECT_EQ(host.status(), kOk);
    EXPECT_EQ(CreateInstance(block(), &instance), kOk);
    for (const auto& [id, name] : {std::pair{kValue, "v"}, std::pair{kGot, "got"}, std::pair{kCount, "count"},
                                   std::pair{kItem, "nb"}, std::pair{kElement, "id"}}) {
      EXPECT_EQ(AddName(RuntimeNameTable(block()), id, name, 0), kOk);
      EXPECT_EQ(AddVariableToSet(RuntimeVariableStore(block()), instance, id, 0), kOk);
    }
    EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(block()), instance), kOk);
    const int32_t init = Function("startup", "function [v, count] = startup\nv = 2.5;\ncount = 0;\n");
    const int32_t flat = Function("drawflat", "function drawflat\nx = 0:0.5:2;\nplot(x, x.^2 + 1);\n");
    const int32_t deep = Function("drawdeep", "function drawdeep\nt = 0:0.5:2;\nplot3(t, t.^2, t + 1);\n");
    const int32_t box = Function("drawfield", "function drawfield(v)\ntextfield('value', '%g', v, 'k', 7);\n");
    const int32_t take =
        Function("takevalue", "function [v, n, k] = takevalue(x1, nb, id)\nv = x1;\nn = nb;\nk = id;\n");
    code.Head(instance, 0, "figures");
    code.Handler(kItemInit, {init, {}, {kValue, kCount}});
    curve = code.FromHead(code.Text(kItemFigure, "Curve"));
    code.Handler(kItemDraw, {flat, {}, {}});
    space = code.FromHead(code.Text(kItemFigure, "Space"));
    code.Handler(kItemDraw, {deep, {}, {}});
    empty = code.FromHead(code.Text(kItemFigure, "Empty"));
    field = code.FromHead(code.Text(kItemFigure, "Field"));
    code.Handler(kItemDraw, {box, {kValue}, {}});
    code.MouseHandler(kItemMouseDrag, -1, {take, {kSpecialX1, kSpecialNb, kSpecialId}, {kValue, kItem, kElement}});
  }
  RuntimeBlock* block() { return host.block(); }
  RuntimeBlock** pp() { return host.blockAddress(); }
  EngineContext* ctx() { return RuntimeEngine(block()); }
  InstanceRecord* record() { return FindInstanceRecord(block(), instance); }
  SubplotRecord* subplot(int k) { return &record()->subplots[k]; }

  // Compiles the function into library 0; answers its name's id.
  int32_t Function(const std::string& name, const std::string& source) {
    const int32_t id = kFirstFunction + functions_++;
    EXPECT_EQ(AddName(RuntimeNameTable(block()), id, name.c_str(), 0), kOk) << name;
    EXPECT_EQ(DeclareAndCompileFunction(ctx(), name.c_str(), nullptr, 0, source.data(),
                                        static_cast<int32_t>(source.size()), 1, false),
              kOk)
        << name;
    return id;
  }
  // Loads the items, sizes the view and runs the first update (the init handler).
  void Start() {
    const std::vector<int32_t>& w = code.Words();
    ASSERT_LE(w.size() * 4, static_cast<size_t>(block()->regionSize[kCodeWordsRegion]));
    std::memcpy(RuntimeCodeWords(block()), w.data(), w.size() * 4);
    block()->codeWordsUsed = static_cast<int32_t>(w.size());
    EXPECT_EQ(host.SetViewSize(instance, 400, 300), kOk);
    ASSERT_EQ(host.Update(instance), kOk);
  }
  // A grid whose subplots show the figures in index order, nothing selected.
  void Show(int32_t rows, int32_t columns, const std::vector<int32_t>& figures) {
    ASSERT_EQ(SetSubplotGrid(pp(), instance, rows, columns), kOk);
    for (size_t k = 0; k < figures.size(); ++k)
      ASSERT_EQ(SetSubplotFigure(block(), instance, int32_t(k) / columns, int32_t(k) % columns, figures[k], false),
                kOk);
    ASSERT_EQ(host.Update(instance), kOk);
    (void)StoreSubplotStateVariables(block(), instance);
  }
  int32_t Scale(int k) {
    int32_t f = 0;
    GetScaleFlags(subplot(k), &f);
    return f;
  }

  double Value(int32_t id) { return VariableScalar(block(), instance, id); }
  std::string Text(int32_t id) { return VariableText(block(), instance, id); }

 private:
  int32_t functions_ = 0;
};
