// The response-plot bodies with recording stand-ins for the generators: the
// system each generator is handed, the records written before it, the
// styles, ids and items, the option and frequency arguments, and the
// argument errors of every family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/graphics/bodyfixture.h"

namespace {

using Vec = std::vector<double>;

// What a generator was handed.
struct Call {
  int nargout = 0;
  bool scratch = false;  // the list lies in the engine's free data space
  bool subplot = false;
  int32_t kind = -1;
  Vec num, den;
  int32_t n = 0, nu = 0, ny = 0;
  Vec a, b, c;
  bool d = false;
  bool discrete = false;
  double ts = 0;
  int optionPosition = -2;
  bool optionsOnTop = false;
  Vec w;
  std::vector<int32_t> words;
  double id = 0, item = 0;
  // lsim
  int32_t count = 0;
  Vec times, inputs, x0;
  // hstep and roots
  Vec cnum, cden, pnum, pden, re, im;
};
std::vector<Call> g_calls;
EngineContext* g_ctx = nullptr;
int g_styleCount = 1;  // styles a model's generator reads

bool InFreeSpace(const double* list) {
  const auto* start = reinterpret_cast<const double*>(g_ctx->dataBase + g_ctx->dataTop);
  const auto* end = reinterpret_cast<const double*>(g_ctx->dataBase + g_ctx->dataCapacity);
  return list >= start && list < end;
}

// The generators' habits: a push above the stack top (over whatever a body
// left there unprotected), then one curve element of one point, or the
// results.
[[nodiscard]] StatusCode Finish(int nargout, const PlotDestination& out) {
  if (PushStringFromBytes(g_ctx, 24, "scribble over free space") != kOk) return kDataStackFull;
  (void)DropArgsUnderResults(g_ctx, 0, 1);
  if (nargout > 0) {
    for (int k = 0; k < nargout; ++k)
      if (StatusCode st = PushRealScalar(g_ctx, k + 1); st != kOk) return st;
    return kOk;
  }
  if (*out.position + 8 > out.capacity) return kPlotOverflow;
  const PlotStyle& style = out.styles[0];
  const double e[8] = {CodeDouble(ElementCode::kCurve),
                       out.objectId,
                       out.item,
                       double(style.word),
                       double(PlotStyleColour(style)),
                       2,
                       1,
                       0};
  std::memcpy(out.list + *out.position, e, sizeof e);
  *out.position += 8;
  return kOk;
}

void NoteDestination(Call* c, const PlotDestination& out) {
  c->scratch = InFreeSpace(out.list);
  c->subplot = out.subplot != nullptr;
  c->id = out.objectId, c->item = out.item;
}

void NoteSystem(Call* c, const LinearSystemRecord* s) {
  c->kind = static_cast<int32_t>(s->kind);
  if (s->kind == SystemKind::kTransferFunction) {
    c->num.assign(s->num, s->num + s->numDegree + 1);
    c->den.assign(s->den, s->den + s->denDegree + 1);
    return;
  }
  c->n = s->n, c->nu = s->nu, c->ny = s->ny;
  c->a.assign(s->a, s->a + s->n * s->n);
  c->b.assign(s->b, s->b + s->n * s->nu);
  c->c.assign(s->c, s->c + s->ny * s->n);
  c->d = s->d != nullptr;
}

StatusCode StubResponse(EngineContext* ctx, const ResponseRequest& r) {
  Call c;
  c.nargout = r.resultCount;
  NoteDestination(&c, r.out);
  NoteSystem(&c, r.system);
  c.discrete = r.discrete, c.ts = r.ts, c.optionPosition = r.optionPosition;
  c.optionsOnTop = IsStructArg(ctx, 0);
  if (r.frequencies) c.w.assign(r.frequencies, r.frequencies + r.frequencyCount);
  const int styleCount = r.system->kind == SystemKind::kTransferFunction ? 1 : g_styleCount;
  for (int k = 0; k < styleCount; ++k) c.words.push_back(r.out.styles[k].word);
  g_calls.push_back(c);
  return Finish(r.resultCount, r.out);
}

StatusCode StubLsim(EngineContext* ctx, const LsimRequest& r) {
  Call c;
  c.nargout = r.resultCount;
  NoteDestination(&c, r.out);
  NoteSystem(&c, r.system);
  c.discrete = r.discrete, c.ts = r.ts, c.count = r.count, c.optionPosition = r.optionPosition;
  c.optionsOnTop = IsStructArg(ctx, 0);
  const int nu = r.system->kind == SystemKind::kTransferFunction ? 1 : r.system->nu;
  if (r.times) c.times.assign(r.times, r.times + r.count);
  c.inputs.assign(r.inputs, r.inputs + int64_t{r.count} * nu);
  if (r.x0) c.x0.assign(r.x0, r.x0 + r.system->n);
  c.words.push_back(r.out.styles[0].word);
  g_calls.push_back(c);
  return Finish(r.resultCount, r.out);
}

Vec Coefficients(const PolynomialRef& p) { return Vec(p.coefficients, p.coefficients + p.degree + 1); }

StatusCode StubHybrid(EngineContext*, const HybridStepRequest& r) {
  Call c;
  c.subplot = r.out.subplot != nullptr;
  c.id = r.out.objectId, c.item = r.out.item;
  c.cnum = Coefficients(r.controllerNum);
  c.cden = Coefficients(r.controllerDen);
  c.pnum = Coefficients(r.plantNum);
  c.pden = Coefficients(r.plantDen);
  c.ts = r.ts;
  c.words.push_back(r.out.styles[0].word);
  g_calls.push_back(c);
  return Finish(0, r.out);
}

StatusCode StubRoots(EngineContext*, const RootsRequest& r) {
  Call c;
  c.id = r.out.objectId, c.item = r.out.item;
  c.re.assign(r.re, r.re + r.degree + 1);
  if (r.im) c.im.assign(r.im, r.im + r.degree + 1);
  c.words.push_back(r.out.styles[0].word);
  g_calls.push_back(c);
  return Finish(0, r.out);
}

// A generator whose response never fits the list it is given.
StatusCode StubTooLarge(EngineContext*, const ResponseRequest&) { return kPlotOverflow; }

using enum Properness;

// The natives' configurations, with the stand-in generator.
constexpr ResponsePlotConfig kBodemag{
    ElementCode::kBodeMagTf, ElementCode::kBodeMagSs, &StubResponse, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kNyquist{
    ElementCode::kNyquistTf, std::nullopt, &StubResponse, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kSigma{std::nullopt, ElementCode::kSigmaSs, &StubResponse, kAny, false, false, false, true,
                                    true};
constexpr ResponsePlotConfig kDbodemag{
    ElementCode::kDBodeMagTf, ElementCode::kDBodeMagSs, &StubResponse, kAny, true, true, true, true, true};
constexpr ResponsePlotConfig kDnyquist{
    ElementCode::kDNyquistTf, std::nullopt, &StubResponse, kAny, true, true, false, true, true};
constexpr ResponsePlotConfig kStep{
    ElementCode::kStepTf, ElementCode::kStepSs, &StubResponse, kProper, true, false, false, false, true};
constexpr ResponsePlotConfig kImpulse{
    ElementCode::kImpulseTf, ElementCode::kImpulseSs, &StubResponse, kStrictlyProper, true, false, false, false, true};
constexpr ResponsePlotConfig kDimpulse{
    ElementCode::kDImpulseTf, ElementCode::kDImpulseSs, &StubResponse, kProper, true, true, true, false, true};
constexpr ResponsePlotConfig kRlocus{
    ElementCode::kRootLocusTf, std::nullopt, &StubResponse, kAny, true, false, false, false, false};

// An option structure in an argument list.
Arg Opt() { return M(-1, -1, {}); }

// Style k of a style string, parsed apart for comparison.
PlotStyle StyleOf(const char* text, int32_t k, int32_t defaultWord = 8) {
  PlotStyle s{};
  EXPECT_EQ(PickPlotStyle(text, static_cast<int32_t>(std::strlen(text)), k, defaultWord, nullptr, &s), kOk);
  return s;
}
int32_t Word(const char* text, int32_t k, int32_t defaultWord = 8) { return StyleOf(text, k, defaultWord).word; }
int32_t Colour(const char* text, int32_t k) { return PlotStyleColour(StyleOf(text, k)); }

class ResponsePlots : public BodyFixture {
 protected:
  ResponsePlots() : BodyFixture(4096) {}

  void SetUp() override {
    BodyFixture::SetUp();
    g_calls.clear();
    g_ctx = ctx;
    g_styleCount = 1;
  }

  void PushAll(const std::vector<Arg>& args) {
    for (const Arg& a : args) {
      if (a.rows < 0) {
        PushKind(Kind::kStruct);
      } else {
        Push(a);
      }
    }
  }

  // The arguments pushed on an empty stack and the body run on the list's
  // first `capacity` doubles; on success only the results stay.
  template <typename F>
  StatusCode Call(const std::vector<Arg>& args, int nargout, F body) {
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    const int32_t before = ctx->descLength;
    PushAll(args);
    const StatusCode st = body(static_cast<int>(args.size()));
    if (st == kOk) {
      EXPECT_EQ(ctx->descLength, before + 3 * (nargout < 0 ? 1 : nargout)) << "the results alone stay";
    }
    return st;
  }

  StatusCode Response(const ResponsePlotConfig& config, const std::vector<Arg>& args, int nargout = 0,
                      bool withList = true, int32_t capacity = -1) {
    const auto cap = capacity < 0 ? static_cast<int32_t>(list.size()) : capacity;
    return Call(args, nargout, [&](int nargin) {
      return withList ? AppendResponsePlot(ctx, nargin, nargout, &sp, list.data(), cap, &used, config)
                      : AppendResponsePlot(ctx, nargin, nargout, nullptr, nullptr, 0, nullptr, config);
    });
  }
  StatusCode Lsim(bool discrete, const std::vector<Arg>& args, int nargout = 0) {
    return Call(args, nargout, [&](int nargin) {
      return AppendLsimPlot(discrete, ctx, nargin, nargout, &sp, list.data(), static_cast<int32_t>(list.size()), &used,
                            &StubLsim);
    });
  }
  StatusCode Initial(bool discrete, const std::vector<Arg>& args, int nargout = 0) {
    return Call(args, nargout, [&](int nargin) {
      return AppendInitialResponsePlot(discrete, ctx, nargin, nargout, &sp, list.data(),
                                       static_cast<int32_t>(list.size()), &used, &StubResponse);
    });
  }
  StatusCode Hstep(const std::vector<Arg>& args, int32_t capacity = -1) {
    const auto cap = capacity < 0 ? static_cast<int32_t>(list.size()) : capacity;
    return Call(args, 0,
                [&](int nargin) { return AppendHstepPlot(ctx, nargin, &sp, list.data(), cap, &used, &StubHybrid); });
  }
  StatusCode Roots(const std::vector<Arg>& args) {
    return Call(args, 0, [&](int nargin) {
      return AppendRootsPlot(ctx, nargin, &sp, list.data(), static_cast<int32_t>(list.size()), &used, &StubRoots);
    });
  }

  // The element at `at` of the list, header and data.
  Vec ElementAt(int32_t at) const {
    const auto n = static_cast<int64_t>(list[at + 5]);
    return Vec(list.begin() + at, list.begin() + at + 6 + n);
  }
};

// Each row is recorded and drawn in turn, with its own style of the one
// string, while the generators push over the free space: the text stays a
// value under the option structure, which is still the top value.
TEST_F(ResponsePlots, RowsGetTheirRecordsStylesAndItems) {
  ASSERT_EQ(Response(kBodemag, {M(2, 2, {0, 1, 1, 1}), M(2, 2, {1, 1, 1, 2}), Opt(), T("rg"), S(4)}), kOk);
  ASSERT_EQ(g_calls.size(), 2u);
  const int32_t at = kSectionMarkerDoubles;
  const int32_t style0 = Word("rg", 0), style1 = Word("rg", 1);
  EXPECT_EQ(ElementAt(at), El(ElementCode::kBodeMagTf, 4, 1, style0, Colour("rg", 0), {0, 1, 1, 1, 1}));
  EXPECT_EQ(ElementAt(at + 11 + 8), El(ElementCode::kBodeMagTf, 4, 2, style1, Colour("rg", 1), {1, 1, 1, 1, 1, 2}));
  for (int k = 0; k < 2; ++k) {
    const ::Call& c = g_calls[k];
    EXPECT_EQ(c.item, k + 1);
    EXPECT_EQ(c.id, 4);
    EXPECT_EQ(c.words[0], k == 0 ? style0 : style1);
    EXPECT_EQ(c.optionPosition, 0);
    EXPECT_TRUE(c.optionsOnTop);
    EXPECT_TRUE(c.subplot);
    EXPECT_EQ(c.ts, 1.0);
  }
  // The curve each generator appended follows its record.
  EXPECT_EQ(list[at + 11], 1);
  EXPECT_EQ(list[at + 11 + 2], 1);
  EXPECT_EQ(used, at + 11 + 8 + 12 + 8);
}

TEST_F(ResponsePlots, TransferFunctionForms) {
  // Leading zeros go: a numerator of degree 0 over one of degree 2.
  ASSERT_EQ(Response(kBodemag, {R({0, 0, 1}), R({1, 2, 1})}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles), El(ElementCode::kBodeMagTf, -1, 1, 8, 0, {0, 2, 1, 1, 2, 1}));
  EXPECT_EQ(g_calls[0].num, Vec{1});
  EXPECT_EQ(g_calls[0].den, (Vec{1, 2, 1}));

  // An empty system draws nothing, not even the marker.
  Fresh();
  g_calls.clear();
  ASSERT_EQ(Response(kBodemag, {E(), E()}), kOk);
  EXPECT_EQ(used, 0);
  EXPECT_TRUE(g_calls.empty());

  // Outputs without a subplot: the response is pushed from a scratch list of
  // the free space, and nothing is appended anywhere.
  Fresh();
  g_calls.clear();
  ASSERT_EQ(Response(kBodemag, {S(1), R({1, 1})}, 2, false), kOk);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_TRUE(g_calls[0].scratch);
  EXPECT_FALSE(g_calls[0].subplot);
  EXPECT_EQ(g_calls[0].nargout, 2);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(list[0], kSentinel);
  EXPECT_EQ(Response(kBodemag, {M(2, 1, {1, 2}), M(2, 2, {1, 1, 1, 2})}, 2, false), kBadSize);

  // A statement leaves the void value.
  Fresh();
  ASSERT_EQ(Response(kBodemag, {S(1), R({1, 1})}, -1), kOk);
  EXPECT_TRUE((DescriptorAt(ctx, 0)->kind & kVoid) != 0);
}

TEST_F(ResponsePlots, FormsANativeRefuses) {
  const Arg a = M(2, 2, {-1, 0, 0, -2}), b = C({1, 1}), c = M(1, 2, {1, 1}), d = S(0);
  struct Case {
    const char* what;
    const ResponsePlotConfig& config;
    std::vector<Arg> args;
    StatusCode want;
  };
  const Case cases[] = {
      {"nyquist of a model", kNyquist, {a, b, c, d}, kBadArg},
      {"sigma of a transfer function", kSigma, {S(1), R({1, 1})}, kBadArg},
      {"rlocus with options", kRlocus, {S(1), R({1, 1}), Opt()}, kBadArg},
      {"impulse not strictly proper", kImpulse, {R({1, 0}), R({1, 1})}, kIncompSize},
      {"impulse of a model with D", kImpulse, {a, b, c, S(1)}, kBadArg},
      {"step improper", kStep, {R({1, 0, 0}), R({1, 1})}, kIncompSize},
      {"rows that differ", kBodemag, {M(2, 1, {1, 1}), R({1, 1})}, kIncompSize},
      {"B of other rows", kBodemag, {a, C({1, 1, 1}), c, d}, kIncompSize},
      {"C of other columns", kBodemag, {a, b, M(1, 3, {1, 1, 1}), d}, kIncompSize},
      {"two inputs to bodemag", kBodemag, {a, M(2, 2, {1, 0, 0, 1}), c, R({0, 0})}, kIncompSize},
      {"a text for a matrix", kBodemag, {T("a"), T("b")}, kWrongTypeInternal},
      {"leftover arguments", kBodemag, {S(1), R({1, 1}), R({1, 2}), T("r"), S(1), S(2)}, kBadArg},
      {"a bad style", kBodemag, {S(1), R({1, 1}), T("h")}, kUnknownOpt},
  };
  for (const Case& k : cases) {
    Fresh();
    EXPECT_EQ(Response(k.config, k.args), k.want) << k.what;
  }
  // A discrete impulse need only be proper.
  Fresh();
  EXPECT_EQ(Response(kDimpulse, {R({1, 0}), R({1, 1}), S(0.1)}), kOk);
  EXPECT_TRUE(g_calls.back().discrete);
  EXPECT_EQ(g_calls.back().ts, 0.1);
}

TEST_F(ResponsePlots, SamplingTimesFrequenciesAndModels) {
  // dbodemag's record carries its sampling time; dnyquist has none to carry.
  ASSERT_EQ(Response(kDbodemag, {S(1), R({1, -0.5}), S(0.25)}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles), El(ElementCode::kDBodeMagTf, -1, 1, 8, 0, {0.25, 0, 1, 1, 1, -0.5}));
  EXPECT_EQ(g_calls.back().ts, 0.25);
  Fresh();
  ASSERT_EQ(Response(kDnyquist, {S(1), R({1, -0.5})}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles), El(ElementCode::kDNyquistTf, -1, 1, 8, 0, {0, 1, 1, 1, -0.5}));
  EXPECT_EQ(g_calls.back().ts, 1.0);
  EXPECT_TRUE(g_calls.back().discrete);

  // A frequency vector read from under the option structure and the style.
  Fresh();
  ASSERT_EQ(Response(kBodemag, {S(1), R({1, 1}), R({0.5, 2}), Opt(), T("r")}), kOk);
  EXPECT_EQ(g_calls.back().w, (Vec{0.5, 2}));
  EXPECT_EQ(g_calls.back().optionPosition, 0);

  // A model: one record with A, B, C, D row by row, one style per output;
  // sigma's record also counts the inputs and takes a style per input.
  Fresh();
  g_styleCount = 2;
  const Arg a = M(2, 2, {-1, 1, 0, -2}), b = C({1, 2}), c = M(2, 2, {1, 0, 0, 1}), d = C({0, 0});
  ASSERT_EQ(Response(kBodemag, {a, b, c, d, T("rg")}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles),
            El(ElementCode::kBodeMagSs, -1, 1, 8, 0, {2, 2, -1, 1, 0, -2, 1, 2, 1, 0, 0, 1, 0, 0}));
  const ::Call& m = g_calls.back();
  EXPECT_EQ(m.kind, 1);
  EXPECT_EQ(m.n, 2);
  EXPECT_EQ(m.nu, 1);
  EXPECT_EQ(m.ny, 2);
  EXPECT_EQ(m.words, (std::vector<int32_t>{Word("rg", 0), Word("rg", 1)}));
  EXPECT_EQ(m.item, 1);
  Fresh();
  ASSERT_EQ(Response(kSigma, {a, M(2, 2, {1, 0, 0, 1}), M(1, 2, {1, 1}), R({0, 0}), Opt()}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles),
            El(ElementCode::kSigmaSs, -1, 1, 8, 0, {2, 1, 2, -1, 1, 0, -2, 1, 0, 0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(g_calls.back().nu, 2);
}

// Without a list the response is computed on a scratch list of the free
// space; one too small asks the engine for room, with the arguments back as
// they came so that the call can run again.
TEST_F(ResponsePlots, AScratchListTooSmallAsksForRoom) {
  const ResponsePlotConfig tooLarge{
      ElementCode::kBodeMagTf, ElementCode::kBodeMagSs, &StubTooLarge, kAny, true, false, false, true, true};
  ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  PushAll({S(1), R({1, 1}), R({1, 2}), Opt(), T("rg"), S(4)});
  const Snapshot before = Take();
  EXPECT_EQ(AppendResponsePlot(ctx, 6, 2, nullptr, nullptr, 0, nullptr, tooLarge), kDataStackFull);
  EXPECT_TRUE(Take() == before);
  // With a list, the runtime grows it and draws again from the start.
  EXPECT_EQ(AppendResponsePlot(ctx, 6, 0, &sp, list.data(), static_cast<int32_t>(list.size()), &used, tooLarge),
            kPlotOverflow);
}

TEST_F(ResponsePlots, ListOneDoubleShort) {
  // Marker, record of 11 and the stand-in's curve of 8 fit exactly.
  const int32_t need = kSectionMarkerDoubles + 11 + 8;
  ASSERT_EQ(Response(kBodemag, {S(1), R({1, 1})}, 0, true, need), kOk);
  EXPECT_EQ(used, need);
  Fresh();
  EXPECT_EQ(Response(kBodemag, {S(1), R({1, 1})}, 0, true, need - 1), kPlotOverflow);
  // The record itself one short: nothing of it is written.
  Fresh();
  EXPECT_EQ(Response(kBodemag, {S(1), R({1, 1})}, 0, true, kSectionMarkerDoubles + 10), kPlotOverflow);
  EXPECT_EQ(used, kSectionMarkerDoubles);
  Fresh();
  EXPECT_EQ(Response(kBodemag, {S(1), R({1, 1})}, 0, true, kSectionMarkerDoubles - 1), kPlotOverflow);
  EXPECT_EQ(used, 0);
  Fresh();
  EXPECT_EQ(Hstep({S(1), R({1, -0.5}), S(0.1), S(1), R({1, 1})}, kSectionMarkerDoubles + 7), kPlotOverflow);
}

TEST_F(ResponsePlots, HybridStepRows) {
  // Two discrete rows against one plant: ids 5 and 6, items 1 and 2.
  ASSERT_EQ(Hstep({M(2, 1, {1, 2}), M(2, 2, {1, -0.5, 1, -0.25}), S(0.1), S(3), R({1, 1}), T("rg"), S(5)}), kOk);
  ASSERT_EQ(g_calls.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(g_calls[k].id, 5 + k);
    EXPECT_EQ(g_calls[k].item, k + 1);
    EXPECT_EQ(g_calls[k].words[0], Word("rg", k));
    EXPECT_EQ(g_calls[k].pnum, Vec{3});
    EXPECT_EQ(g_calls[k].ts, 0.1);
  }
  EXPECT_EQ(g_calls[0].cden, (Vec{1, -0.5}));
  EXPECT_EQ(g_calls[1].cden, (Vec{1, -0.25}));
  EXPECT_EQ(g_calls[1].cnum, Vec{2});

  // Rows of different counts in both systems have no pairing; a period of
  // more than one value and an id that is no scalar are refused.
  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  const Case cases[] = {
      {{C({1, 2}), M(2, 1, {1, 1}), S(0.1), C({1, 2, 3}), M(3, 1, {1, 1, 1})}, kIncompSize},
      {{C({1, 2}), S(1), S(0.1), S(1), S(1)}, kIncompSize},
      {{S(1), S(1), R({0.1, 0.2}), S(1), S(1)}, kBadArg},
      {{S(1), S(1), S(0.1), S(1), S(1), T(""), R({1, 2})}, kBadArg},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Hstep(c.args), c.want);
  }
  // An empty system draws nothing.
  Fresh();
  g_calls.clear();
  EXPECT_EQ(Hstep({E(), E(), S(0.1), S(1), S(1)}), kOk);
  EXPECT_EQ(used, 0);
}

TEST_F(ResponsePlots, InitialConditions) {
  const Arg a = M(2, 2, {-1, 0, 0, -2}), c = M(1, 2, {1, 1}), x0 = C({1, 2});
  ASSERT_EQ(Initial(false, {a, c, x0, T("r"), S(3)}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles),
            El(ElementCode::kInitialSs, 3, 1, 8, 0, {2, 1, -1, 0, 0, -2, 1, 1, 1, 2}));
  const ::Call& k = g_calls.back();
  EXPECT_EQ(k.b, (Vec{1, 2}));  // x0 in B's place, as a single input
  EXPECT_EQ(k.nu, 1);
  EXPECT_FALSE(k.d);
  EXPECT_EQ(k.words[0], Word("r", 0));
  EXPECT_EQ(k.ts, 0.0);

  // dinitial's full form: the record carries Ts.
  Fresh();
  ASSERT_EQ(Initial(true, {a, C({1, 1}), c, S(0), S(0.5), x0, Opt()}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles),
            El(ElementCode::kDInitialSs, -1, 1, 8, 0, {0.5, 2, 1, -1, 0, 0, -2, 1, 1, 1, 2}));
  EXPECT_EQ(g_calls.back().ts, 0.5);
  EXPECT_EQ(g_calls.back().optionPosition, 0);

  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  const Case cases[] = {
      {{a, c, M(2, 2, {1, 2, 3, 4})}, kNonColumnVector},
      {{a, c, C({1, 2, 3})}, kIncompSize},
      {{a, M(1, 3, {1, 1, 1}), x0}, kIncompSize},
      {{a, C({1, 1, 1}), c, S(0), x0}, kIncompSize},
      {{a, c, x0, S(7)}, kWrongTypeInternal},
  };
  for (const Case& e : cases) {
    Fresh();
    EXPECT_EQ(Initial(false, e.args), e.want);
  }
}

TEST_F(ResponsePlots, SimulatedInputs) {
  // A row of inputs against times of as many elements: one input, a
  // sample per column; x0 is argument 7 of a model.
  const Arg a = M(2, 2, {-1, 0, 0, -2}), b = C({1, 1}), c = M(1, 2, {1, 1}), d = S(0);
  ASSERT_EQ(Lsim(false, {a, b, c, d, R({1, 2, 3}), R({0, 1, 2}), C({4, 5})}), kOk);
  const ::Call& m = g_calls.back();
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(m.inputs, (Vec{1, 2, 3}));
  EXPECT_EQ(m.times, (Vec{0, 1, 2}));
  EXPECT_EQ(m.x0, (Vec{4, 5}));
  EXPECT_EQ(m.ts, 0.0);

  // A transfer function takes every element of u; two rows give two curves
  // with the styles in turn.
  Fresh();
  g_calls.clear();
  ASSERT_EQ(Lsim(false, {M(2, 1, {1, 2}), R({1, 1}), M(2, 2, {1, 2, 3, 4}), R({0, 1, 2, 3}), T("rg")}), kOk);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].num, Vec{2});
  EXPECT_EQ(g_calls[1].words[0], Word("rg", 1));
  EXPECT_EQ(g_calls[0].count, 4);

  // dlsim: the sampling time where lsim has its times.
  Fresh();
  ASSERT_EQ(Lsim(true, {S(1), R({1, -0.5}), R({1, 1}), S(0.5), Opt()}, 2), kOk);
  EXPECT_EQ(g_calls.back().ts, 0.5);
  EXPECT_TRUE(g_calls.back().times.empty());
  EXPECT_EQ(g_calls.back().optionPosition, 0);
  EXPECT_EQ(used, 0);

  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  const Case cases[] = {
      {{S(1), R({1, 1}), R({1, 2, 3}), R({0, 1})}, kIncompSize},
      {{R({1, 1, 1}), R({1, 1}), R({1, 2}), R({0, 1})}, kIncompSize},
      {{a, b, c, d, C({1, 2, 3}), R({0, 1, 2}), C({4, 5, 6})}, kIncompSize},
      {{a, b, c, R({0, 0}), C({1, 2, 3}), R({0, 1, 2})}, kIncompSize},
      {{a, C({1, 1, 1}), c, d, C({1, 2, 3}), R({0, 1, 2})}, kIncompSize},
  };
  for (const Case& e : cases) {
    Fresh();
    EXPECT_EQ(Lsim(false, e.args), e.want);
  }
  Fresh();
  EXPECT_EQ(Lsim(false, {M(2, 1, {1, 2}), M(2, 2, {1, 1, 1, 2}), R({1, 1}), R({0, 1})}, 2), kBadSize);
}

TEST_F(ResponsePlots, PolynomialRoots) {
  ASSERT_EQ(Roots({S(2)}), kOk);
  EXPECT_EQ(used, 0);
  EXPECT_TRUE(g_calls.empty());

  ASSERT_EQ(Roots({R({1, 0, -1})}), kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles), El(ElementCode::kRealRoots, -1, 1, 520, 0, {2, 1, 0, -1}));
  EXPECT_EQ(g_calls.back().words[0], 520);
  EXPECT_EQ(g_calls.back().re, (Vec{1, 0, -1}));

  // A complex matrix: leading coefficients zero in both parts go.
  Fresh();
  g_calls.clear();
  EXPECT_EQ(Call({}, 0,
                 [&](int) {
                   double *re = nullptr, *im = nullptr;
                   EXPECT_EQ(PushDoubleMatrix(ctx, 1, 3, &re, &im), kOk);
                   const double r[3] = {0, 1, 2}, i[3] = {0, 1, 0};
                   std::memcpy(re, r, sizeof r);
                   std::memcpy(im, i, sizeof i);
                   EXPECT_EQ(PushStringFromBytes(ctx, 1, "r"), kOk);
                   EXPECT_EQ(PushRealScalar(ctx, 9), kOk);
                   return AppendRootsPlot(ctx, 3, &sp, list.data(), static_cast<int32_t>(list.size()), &used,
                                          &StubRoots);
                 }),
            kOk);
  EXPECT_EQ(ElementAt(kSectionMarkerDoubles),
            El(ElementCode::kComplexRoots, 9, 1, Word("r", 0, 520), 0xFF0000, {1, 1, 2, 1, 0}));
  EXPECT_EQ(g_calls.back().im, (Vec{1, 0}));
  Fresh();
  EXPECT_EQ(Roots({R({1, 2}), T(""), R({1, 2})}), kBadArg);
}

}  // namespace
