// The static native table as data: one row per record, in the order compiled
// code numbers them, each with its handler, the selector its handler is
// given and its counts; the error tables and the hooks have rows of their own.
#include "runtime/nativetable.h"

#include <cstring>
#include <iterator>

#include "control/control.h"
#include "corelib/corelib.h"
#include "numeric/numeric.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtime.h"

namespace {

// ---------------------------------------------------------------------------
// Rows.

struct Row {
  // The record's name. RecordOf copies it into a fixed array, cutting longer names to fit and
  // always ending with a zero byte. Rows named "+errmsgtable" are told apart by this name alone.
  // Names starting with '+' come only from Hook and Table, and a Lib row carries nothing but its
  // name.
  const char* name;
  // Null for Lib and Table rows. For a Table row RecordOf never reads it, because the record's
  // handler slot is filled from the error tables instead.
  NativeHandler handler;
  // For a Table row this holds one of kEngineTable, kPlotTable or kRuntimeTable and is never
  // passed on as user data. Elsewhere it may be a character that picks a variant of a shared
  // handler ('&', '|' and '^' all go to BitwiseNative), a small number (1 to 3 for ErfNative), or
  // an object's address cast to an integer, as for the two ODE solvers and betainc.
  intptr_t selector;  // handed to the handler as its user data; 0: the context's default
  // Copied to the record's kind as is. It is 0 on Fn, Lib and Table rows, 1 or -1 on Quat rows,
  // and whatever Hook is given: 1 for "+dump", 0 for the other hooks.
  int32_t kind;
  // Argument and result bounds, each held in one byte, so no count can exceed 255. Rows pass kAny
  // for the open-ended ones, such as the inputs of map and cellfun. Hook rows reuse minInputs for
  // their style and leave the other three at 0.
  uint8_t minInputs, maxInputs, minOutputs, maxOutputs;
};

// kAnyCount typed as the uint8_t of the count fields, so it can be passed to Fn and Quat as one of
// their uint8_t count parameters.
constexpr uint8_t kAny = kAnyCount;

// Which "+errmsgtable" a table row carries, in its selector.
enum : intptr_t { kEngineTable, kPlotTable, kRuntimeTable };

// A row with only a name: null handler, and zero selector, kind and counts. Such rows head the
// runs of records, e.g. "@RVO" before info and "!quaternion" before the quaternion records. The
// same name may head more than one run, as "!RVO" and "!Korvatil" each do twice.
Row Lib(const char* name) { return {name, nullptr, 0, 0, 0, 0, 0, 0}; }
// The row that stands for an error table. `which` is kept in the selector, and RecordOf turns it
// into the table's address. There are three such rows: the engine and plot tables right after the
// first hook, and the runtime table at the head of the first "!Korvatil" run.
Row Table(intptr_t which) { return {"+errmsgtable", nullptr, which, 0, 0, 0, 0, 0}; }
// A hook row: style lands in minInputs and kind in kind, with the other counts and the selector 0,
// so a hook's record always gets null user data. For example, Hook("+read", ..., 1) gives
// minInputs 1 and kind 0, while Hook("+dump", ..., 0, 1) gives minInputs 0 and kind 1. A hook name
// may occur in more than one run, as "+read" does.
Row Hook(const char* name, NativeHandler handler, uint8_t style = 0, int32_t kind = 0) {
  return {name, handler, 0, kind, style, 0, 0, 0};
}
// An ordinary native with kind 0. Leaving out the selector gives 0, which RecordOf turns into a
// null user-data pointer. Rows that share a handler differ only in their selector: "graycode" and
// "igraycode" both run GrayCodeNative, with 'g' and 'i'.
Row Fn(const char* name, NativeHandler handler, uint8_t minIn, uint8_t maxIn, uint8_t minOut, uint8_t maxOut,
       intptr_t selector = 0) {
  // The selector comes third in Row's field order although it is Fn's last parameter.
  return {name, handler, selector, 0, minIn, maxIn, minOut, maxOut};
}
// A quaternion record: kind 1 a method, -1 a constructor callable by name.
Row Quat(const char* name, NativeHandler handler, int32_t kind, uint8_t minIn, uint8_t maxIn, uint8_t minOut,
         uint8_t maxOut, intptr_t selector = 0) {
  // Like Fn, but the caller sets the kind. Every Quat row passes 1 or -1: "quaternion",
  // "isquaternion" and "rpy2q" use -1, and the rest use 1.
  return {name, handler, selector, kind, minIn, maxIn, minOut, maxOut};
}

// Returns the rows in record order: a row's position is the number its record gets in the run that
// GetStaticNativeTable builds. Moving, inserting or removing a row therefore renumbers every row
// after it.
const Row* Rows() {
  // A local static. The helper calls run once, on the first call of Rows, and the language makes
  // that initialization happen once even with concurrent first callers. The handler addresses, and
  // selector addresses such as &kDormandPrince54, are taken then.
  static const Row kRows[] = {
      Hook("+read", AsNativeHandler(&RuntimeReadHook), 1),
      Table(kEngineTable),
      Table(kPlotTable),

      Lib("@RVO"),
      Fn("info", &InfoNative, 0, 1, 0, 1, 'i'),
      Fn("inmem", &InfoNative, 0, 1, 0, 1, 'm'),
      Fn("isglobal", &IsGlobalNative, 1, 1, 1, 1),
      Fn("which", &WhichNative, 1, 1, 1, 1),
      Fn("sandbox", &SandboxNative, 1, 2, 0, 1),
      Fn("sandboxtrust", &SandboxTrustNative, 1, 1, 0, 0),

      Lib("!RVO"),
      Fn("iskeyword", &IsKeywordNative, 0, 1, 0, 1),
      Fn("dumpvar", &DumpvarNative, 1, 3, 0, 1),
      Fn("bitget", &BitGetNative, 2, 2, 1, 1),
      Fn("bitset", &BitSetNative, 2, 3, 1, 1),
      Fn("bitand", &BitwiseNative, 2, 2, 1, 1, '&'),
      Fn("bitor", &BitwiseNative, 2, 2, 1, 1, '|'),
      Fn("bitxor", &BitwiseNative, 2, 2, 1, 1, '^'),
      Fn("bitcmp", &BitCmpNative, 1, 2, 1, 1),
      Fn("bitshift", &BitShiftNative, 2, 3, 1, 1),
      Fn("bitall", &BitReduceNative, 1, 2, 1, 1, '&'),
      Fn("bitany", &BitReduceNative, 1, 2, 1, 1, '|'),
      Fn("graycode", &GrayCodeNative, 1, 1, 1, 1, 'g'),
      Fn("igraycode", &GrayCodeNative, 1, 1, 1, 1, 'i'),
      Fn("base64encode", &Base64Native, 1, 1, 1, 1, 'e'),
      Fn("base64decode", &Base64Native, 1, 1, 1, 1, 'd'),
      Fn("map2int", &Map2IntNative, 1, 4, 1, 1),
      Fn("intmax", &IntLimitNative, 0, 1, 1, 1, 'a'),
      Fn("intmin", &IntLimitNative, 0, 1, 1, 1, 'i'),
      Fn("cal2julian", &Cal2JulianNative, 1, 6, 1, 1),
      Fn("julian2cal", &Julian2CalNative, 1, 1, 1, 6),
      Fn("apply", &ApplyNative, 2, 3, 1, 1),
      Fn("map", &MapNative, 2, kAny, 0, kAny, 'm'),
      Fn("cellfun", &CellfunNative, 2, kAny, 1, 1, 'c'),
      Fn("fevalx", &FevalxNative, 2, 6, 0, 5),
      Fn("str2obj", &Str2objNative, 1, 1, 1, kAny),
      Fn("md5", &Md5Native, 1, 1, 1, 1),
      Fn("sha1", &Sha1Native, 1, 1, 1, 1),
      Fn("utf8encode", &Utf8EncodeNative, 1, 1, 1, 1),
      Fn("utf8decode", &Utf8DecodeNative, 1, 1, 1, 1),
      // Linear algebra without LAPACK.
      Fn("expm", &ExpmNative, 1, 1, 1, 1),
      Fn("eig", &EigNative, 1, 1, 1, 2),
      Fn("balance", &BalanceNative, 1, 1, 1, 2),
      Fn("svd", &SvdNative, 1, 2, 1, 3),
      Fn("rank", &RankNative, 1, 2, 1, 1),
      Fn("cond", &CondNative, 1, 1, 1, 1),
      Fn("pinv", &PinvNative, 1, 2, 1, 1),
      Fn("orth", &OrthNative, 1, 1, 1, 1),
      Fn("null", &NullNative, 1, 1, 1, 1),
      Fn("norm", &NormNative, 1, 2, 1, 1),
      Fn("chol", &CholNative, 1, 1, 1, 1),
      Fn("lu", &LuNative, 1, 1, 1, 3),
      Fn("hess", &HessNative, 1, 1, 1, 2),
      Fn("qr", &QrNative, 1, 2, 1, 3),
      Fn("schur", &SchurNative, 1, 2, 1, 2),
      Fn("sqrtm", &MatrixFunctionNative, 1, 1, 1, 2, 's'),
      Fn("logm", &MatrixFunctionNative, 1, 1, 1, 2, 'l'),
      Fn("funm", &MatrixFunctionNative, 2, 2, 1, 2, 'f'),
      Fn("householder", &HouseholderNative, 1, 1, 1, 2),
      Fn("householderapply", &HouseholderApplyNative, 3, 4, 1, 1),
      Fn("linprog", &LinprogNative, 3, 5, 1, 1),
      Fn("care", &RiccatiNative, 3, 5, 1, 3, 'c'),
      Fn("dare", &RiccatiNative, 3, 4, 1, 3, 'd'),
      Fn("lyap", &LyapNative, 2, 3, 1, 1),
      Fn("dlyap", &DlyapNative, 2, 2, 1, 1),
      // Fourier transforms.
      Fn("fft", &FftNative, 1, 3, 1, 1, 'f'),
      Fn("ifft", &FftNative, 1, 3, 1, 1, 'i'),
      Fn("fft2", &FftMultiNative, 1, 3, 1, 1, '2'),
      Fn("ifft2", &FftMultiNative, 1, 3, 1, 1, 'I'),
      Fn("fftn", &FftMultiNative, 1, 2, 1, 1, 'f'),
      Fn("ifftn", &FftMultiNative, 1, 2, 1, 1, 'i'),
      // Minimisation and roots of functions.
      Fn("optimset", &OptimsetNative, 0, kAny, 1, 1),
      Fn("fminbnd", &FminbndNative, 2, kAny, 1, 3),
      Fn("fminsearch", &FminsearchNative, 2, kAny, 1, 3),
      Fn("fzero", &FzeroNative, 2, kAny, 1, 1),
      // Polynomials.
      Fn("polyval", &PolyvalNative, 2, 2, 1, 1),
      Fn("roots", &RootsNative, 1, 2, 1, 1),
      Fn("poly", &PolyNative, 1, 1, 1, 1),
      Fn("polyder", &PolyderNative, 1, 2, 1, 2),
      Fn("polyint", &PolyintNative, 1, 2, 1, 1),
      // Differential equations and quadrature.
      Fn("odeset", &OdesetNative, 0, kAny, 1, 1),
      Fn("ode45", &HandleOdeSolver, 3, kAny, 0, 5, reinterpret_cast<intptr_t>(&kDormandPrince54)),
      Fn("ode23", &HandleOdeSolver, 3, kAny, 0, 5, reinterpret_cast<intptr_t>(&kBogackiShampine32)),
      Fn("quad", &QuadNative, 3, kAny, 1, 1),
      // Special functions and distributions.
      Fn("erf", &ErfNative, 1, 1, 1, 1, 1),
      Fn("erfc", &ErfNative, 1, 1, 1, 1, 2),
      Fn("erfinv", &ErfNative, 1, 1, 1, 1, 3),
      Fn("gamma", &GammaNative, 1, 1, 1, 1, 1),
      Fn("gammaln", &GammaNative, 1, 1, 1, 1, 2),
      Fn("factorial", &GammaNative, 1, 1, 1, 1, 3),
      Fn("gammainc", &GammaincNative, 2, 2, 1, 1),
      Fn("beta", &BetaNative, 2, 2, 1, 1, 1),
      Fn("betaln", &BetaNative, 2, 2, 1, 1, 2),
      Fn("betainc", &BetaincNative, 3, 3, 1, 1, reinterpret_cast<intptr_t>(&ComputeBetaI)),
      Fn("hypot", &HypotNative, 2, 2, 1, 1),
      Fn("nthroot", &NthrootNative, 2, 2, 1, 1),
      Fn("diln", &DilnNative, 1, 1, 1, 1),
      Fn("cdf", &DistributionNative, 2, 4, 1, 1, 'c'),
      Fn("icdf", &DistributionNative, 2, 4, 1, 1, 'i'),
      Fn("pdf", &DistributionNative, 2, 4, 1, 1, 'p'),
      // Integer functions.
      Fn("nchoosek", &NchoosekNative, 2, 2, 1, 1),
      Fn("factor", &FactorNative, 1, 1, 1, 1),
      Fn("gcd", &GcdNative, 2, 2, 1, 1, 'd'),
      Fn("lcm", &GcdNative, 2, 2, 1, 1, 'm'),
      // Interpolation, triangulation and scattered data.
      Fn("interp1", &Interp1Native, 3, 5, 1, 1),
      Fn("interpn", &InterpnNative, 3, 34, 1, 1),
      Fn("delaunayn", &DelaunaynNative, 1, 1, 1, 2),
      Fn("delaunay", &DelaunayNative, 2, 2, 1, 2),
      Fn("voronoin", &VoronoinNative, 1, 1, 1, 2),
      Fn("voronoi", &VoronoiNative, 2, 2, 1, 2),
      Fn("tsearchn", &TsearchnNative, 3, 3, 1, 1),
      Fn("griddatan", &GriddatanNative, 3, 4, 1, 1),
      Fn("tsearch", &ScatteredNative, 5, 5, 1, 1, 't'),
      Fn("griddata", &ScatteredNative, 5, 6, 1, 1, 'g'),
      // Elliptic integrals and functions; the last two fill the second run.
      Fn("ellipke", &EllipkeNative, 1, 2, 1, 2),
      Fn("ellipf", &EllipticNative, 2, 2, 1, 1, 'f'),
      Fn("ellipe", &EllipticNative, 2, 2, 1, 1, 'e'),

      Lib("!RVO"),
      Fn("ellipam", &EllipticNative, 2, 3, 1, 1, 'a'),
      Fn("ellipj", &EllipticNative, 2, 3, 1, 3, 'j'),

      Lib("!quaternion"),
      Quat("quaternion", &numeric::QuaternionNative, -1, 0, 4, 1, 1),
      Quat("abs", &numeric::QuaternionNormNative, 1, 1, 1, 1, 1, 'a'),
      Quat("beginning", &numeric::QuaternionIndexBoundNative, 1, 3, 3, 1, 1, 'b'),
      Quat("cat", &numeric::QuaternionConcatNative, 1, 1, kAny, 1, 1, 'c'),
      Quat("q2str", &numeric::QuaternionTextNative, 1, 1, 1, 1, 1),
      Quat("conj", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'c'),
      Quat("cos", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'C'),
      Quat("ctranspose", &numeric::QuaternionComponentNative, 1, 1, 1, 1, 1, 'T'),
      Quat("cumsum", &numeric::QuaternionComponentNative, 1, 1, 2, 1, 1, 'U'),
      Quat("diff", &numeric::QuaternionComponentNative, 1, 1, 3, 1, 1, 'd'),
      Quat("disp", &numeric::QuaternionDispNative, 1, 1, 1, 0, 0),
      Quat("double", &numeric::QuaternionDoubleNative, 1, 1, 1, 1, 1),
      Quat("eq", &numeric::QuaternionCompareNative, 1, 2, 2, 1, 1, 'e'),
      Quat("end", &numeric::QuaternionIndexBoundNative, 1, 3, 3, 1, 1, 'e'),
      Quat("exp", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'e'),
      Quat("flipdim", &numeric::QuaternionComponentNative, 1, 2, 2, 1, 1, 'F'),
      Quat("fliplr", &numeric::QuaternionComponentNative, 1, 1, 1, 1, 1, 'g'),
      Quat("flipud", &numeric::QuaternionComponentNative, 1, 1, 1, 1, 1, 'f'),
      Quat("horzcat", &numeric::QuaternionConcatNative, 1, 2, 2, 1, 1, 'h'),
      Quat("ipermute", &numeric::QuaternionComponentNative, 1, 2, 2, 1, 1, 'P'),
      Quat("isempty", &numeric::QuaternionIsEmptyNative, 1, 1, 1, 1, 1),
      Quat("isquaternion", &numeric::IsQuaternionNative, -1, 1, 1, 1, 1),
      Quat("ldivide", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 'l'),
      Quat("length", &numeric::QuaternionSizeNative, 1, 1, 1, 1, 1, 'l'),
      Quat("log", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'l'),
      Quat("mean", &numeric::QuaternionComponentNative, 1, 1, 2, 1, 1, 'm'),
      Quat("minus", &numeric::QuaternionMinusNative, 1, 2, 2, 1, 1),
      Quat("mldivide", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 'L'),
      Quat("mpower", &numeric::QuaternionPowerNative, 1, 2, 2, 1, 1, 'm'),
      Quat("mrdivide", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 'R'),
      Quat("mtimes", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 'T'),
      Quat("ndims", &numeric::QuaternionSizeNative, 1, 1, 1, 1, 1, 'd'),
      Quat("ne", &numeric::QuaternionCompareNative, 1, 2, 2, 1, 1, 'n'),
      Quat("numel", &numeric::QuaternionSizeNative, 1, 1, 1, 1, 1, 'e'),
      Quat("permute", &numeric::QuaternionComponentNative, 1, 2, 2, 1, 1, 'p'),
      Quat("plus", &numeric::QuaternionPlusNative, 1, 2, 2, 1, 1),
      Quat("power", &numeric::QuaternionPowerNative, 1, 2, 2, 1, 1, 'p'),
      Quat("q2mat", &numeric::Q2matNative, 1, 1, 1, 1, 1),
      Quat("q2rpy", &numeric::Q2rpyNative, 1, 1, 1, 1, 3),
      Quat("qimag", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'i'),
      Quat("qinv", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'v'),
      Quat("qnorm", &numeric::QuaternionNormNative, 1, 1, 1, 1, 1, 'n'),
      Quat("qslerp", &numeric::QuaternionSlerpNative, 1, 3, 3, 1, 1),
      Quat("real", &numeric::QuaternionNormNative, 1, 1, 1, 1, 1, 'r'),
      Quat("rdivide", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 'r'),
      Quat("repmat", &numeric::QuaternionComponentNative, 1, 2, 3, 1, 1, 'R'),
      Quat("reshape", &numeric::QuaternionComponentNative, 1, 1, 17, 1, 1, 'r'),
      Quat("rot90", &numeric::QuaternionComponentNative, 1, 1, 2, 1, 1, '9'),
      Quat("rpy2q", &numeric::Rpy2qNative, -1, 3, 3, 1, 1),
      Quat("sign", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 's'),
      Quat("sin", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'S'),
      Quat("size", &numeric::QuaternionDimsNative, 1, 1, 2, 1, 2),
      Quat("sqrt", &numeric::QuaternionFunctionNative, 1, 1, 1, 1, 1, 'q'),
      Quat("squeeze", &numeric::QuaternionComponentNative, 1, 1, 1, 1, 1, 's'),
      Quat("subsasgn", &numeric::QuaternionSubsasgnNative, 1, 3, 3, 1, 1),
      Quat("subsref", &numeric::QuaternionSubsrefNative, 1, 2, 2, 1, 1),
      Quat("sum", &numeric::QuaternionComponentNative, 1, 1, 2, 1, 1, 'u'),
      Quat("times", &numeric::QuaternionProductNative, 1, 2, 2, 1, 1, 't'),
      Quat("transpose", &numeric::QuaternionComponentNative, 1, 1, 1, 1, 1, 't'),
      Quat("uminus", &numeric::QuaternionUminusNative, 1, 1, 1, 1, 1),
      Quat("uplus", &numeric::QuaternionUplusNative, 1, 1, 1, 1, 1),
      Quat("vertcat", &numeric::QuaternionConcatNative, 1, 2, 2, 1, 1, 'v'),
      Hook("+dump", AsNativeHandler(&numeric::QuaternionDumpHook), 0, 1),
      Hook("+readlib", AsNativeHandler(&RuntimeLibraryReader)),

      // The application library: plots, controls and what other subsystems
      // offer applications.
      Lib("!Korvatil"),
      Table(kRuntimeTable),
      Fn("movezero", &MovezeroNative, 3, 3, 1, 2),
      Fn("plot", &PlotNative, 1, 4, 0, 0),
      Fn("area", &AreaNative, 1, 4, 0, 0),
      Fn("polar", &PolarNative, 2, 4, 0, 0),
      Fn("fplot", &FplotNative, 1, kAny, 0, 0),
      Fn("line", &LineNative, 2, 4, 0, 0),
      Fn("circle", &CircleNative, 3, 5, 0, 0),
      Fn("activeregion", &ActiveRegionNative, 3, 5, 0, 0),
      Fn("bar", &BarNative, 1, 6, 0, 0),
      Fn("barh", &BarhNative, 1, 6, 0, 0),
      Fn("text", &TextNative, 1, 5, 0, 0),
      Fn("fontset", &FontsetNative, 0, kAny, 1, 1),
      Fn("quiver", &QuiverNative, 2, 6, 0, 0),
      Fn("slider", &SliderNative, 3, 6, 0, 0),
      Fn("button", &ButtonNative, 2, 5, 0, 0),
      Fn("pushbutton", &PushbuttonNative, 1, 3, 0, 0),
      Fn("popupmenu", &PopupmenuNative, 3, 5, 0, 0),
      Fn("textfield", &TextfieldNative, 3, 5, 0, 0),
      Fn("settabs", &SettabsNative, 1, 1, 0, 0),
      Fn("vertcontrols", &VertcontrolsNative, 1, 1, 0, 0),
      Fn("image", &ImageNative, 1, 6, 0, 0),
      Fn("pcolor", &PcolorNative, 1, 5, 0, 0),
      Fn("colormap", &ColormapNative, 0, 1, 0, 1),
      Fn("bodemag", &BodemagNative, 2, 8, 0, 2),
      Fn("bodephase", &BodephaseNative, 2, 8, 0, 2),
      Fn("dbodemag", &DbodemagNative, 3, 9, 0, 2),
      Fn("dbodephase", &DbodephaseNative, 3, 9, 0, 2),
      Fn("dimpulse", &DimpulseNative, 3, 8, 0, 2),
      Fn("dinitial", &DinitialNative, 4, 9, 0, 2),
      Fn("dlsim", &DlsimNative, 4, 10, 0, 2),
      Fn("dnichols", &DnicholsNative, 2, 6, 0, 3),
      Fn("dnyquist", &DnyquistNative, 2, 6, 0, 3),
      Fn("dsigma", &DsigmaNative, 5, 9, 0, 2),
      Fn("dstep", &DstepNative, 3, 8, 0, 2),
      Fn("erlocus", &ErlocusNative, 2, 4, 0, 0),
      Fn("hgrid", &HgridNative, 0, 1, 0, 0),
      Fn("hstep", &HstepNative, 5, 7, 0, 0),
      Fn("impulse", &ImpulseNative, 2, 7, 0, 2),
      Fn("initial", &InitialNative, 3, 8, 0, 2),
      Fn("lsim", &LsimNative, 4, 10, 0, 2),
      Fn("ngrid", &NgridNative, 0, 1, 0, 0),
      Fn("nichols", &NicholsNative, 2, 6, 0, 3),
      Fn("nyquist", &NyquistNative, 2, 6, 0, 3),
      Fn("plotroots", &PlotrootsNative, 1, 3, 0, 0),
      Fn("responseset", &ResponsesetNative, 0, kAny, 1, 1),
      Fn("rlocus", &RlocusNative, 2, 4, 0, 0),
      Fn("sgrid", &SgridNative, 0, 3, 0, 0),
      Fn("sigma", &SigmaNative, 4, 8, 0, 2),
      Fn("step", &StepNative, 2, 7, 0, 2),
      Fn("zgrid", &ZgridNative, 0, 3, 0, 0),
      Fn("contour", &ContourNative, 1, 4, 0, 0),
      Fn("scale", &ScaleNative, 0, 3, 0, 2),
      Fn("label", &LabelNative, 1, 3, 0, 0),
      Fn("title", &TitleNative, 1, 1, 0, 0),
      Fn("legend", &LegendNative, 1, 2, 0, 0),
      Fn("plotoption", &PlotoptionNative, 1, 1, 0, 0),
      Fn("scalefactor", &ScalefactorNative, 0, 1, 0, 1),
      Fn("subplot", &SubplotNative, 1, 3, 0, 0),
      Fn("plot3", &Plot3Native, 3, 5, 0, 0),
      Fn("line3", &Line3Native, 2, 4, 0, 0),
      Fn("plotpoly", &PlotpolyNative, 4, 7, 0, 0),
      Fn("mesh", &MeshNative, 1, 7, 0, 0),
      Fn("surf", &SurfNative, 1, 7, 0, 0),
      Fn("contour3", &Contour3Native, 1, 4, 0, 0),
      Fn("sensor3", &Sensor3Native, 3, 5, 0, 0),
      Fn("lightangle", &LightangleNative, 2, 3, 0, 0),
      Fn("material", &MaterialNative, 1, 1, 0, 0),
      Fn("camdolly", &CamdollyNative, 1, 1, 0, 0),
      Fn("camorbit", &CamorbitNative, 1, 2, 0, 0),
      Fn("campan", &CampanNative, 2, 2, 0, 0),
      Fn("campos", &CamposNative, 0, 1, 0, 1),
      Fn("camproj", &CamprojNative, 0, 1, 0, 1),
      Fn("camroll", &CamrollNative, 1, 1, 0, 0),
      Fn("camtarget", &CamtargetNative, 0, 1, 0, 1),
      Fn("camup", &CamupNative, 0, 1, 0, 1),
      Fn("camva", &CamvaNative, 0, 1, 0, 1),
      Fn("camzoom", &CamzoomNative, 1, 1, 0, 0),
      Fn("daspect", &DaspectNative, 0, 1, 0, 1),
      Fn("c2dm", &ConvertDiscreteNative, 3, 6, 1, 4, 'c'),
      Fn("d2cm", &ConvertDiscreteNative, 3, 6, 1, 4, 'd'),
      Fn("ss2tf", &Ss2tfNative, 4, 5, 1, 2),
      Fn("tf2ss", &Tf2ssNative, 2, 2, 1, 4),
      Fn("margin", &ComputeStabilityMargins, 2, 2, 1, 4, 'c'),
      Fn("dmargin", &ComputeStabilityMargins, 2, 3, 1, 4, 'd'),

      // The subplot, instance and event natives, and embedded data files.
      Lib("!Korvatil"),
      Fn("subplots", &SubplotsNative, 0, 1, 0, 1),
      Fn("subplotprops", &SubplotpropsNative, 0, 2, 0, 2),
      Fn("subplotpos", &SubplotposNative, 0, 1, 0, 1),
      Fn("subplotsize", &SubplotsizeNative, 0, 2, 0, 2),
      Fn("subplotspring", &SubplotspringNative, 0, 1, 0, 1),
      Fn("subplotparam", &SubplotparamNative, 0, 1, 0, 1),
      Fn("kvtitle", &KvtitleNative, 0, 1, 0, 1),
      Fn("kvversion", &KvversionNative, 0, 1, 0, 1),
      Fn("kvhelp", &KvhelpNative, 0, 1, 0, 1),
      Fn("cancel", &CancelNative, 0, 1, 0, 0),
      Fn("clf", &ClfNative, 0, 0, 0, 0),
      Fn("redraw", &RedrawNative, 0, 0, 0, 0),
      Fn("idlestate", &IdlestateNative, 0, 1, 0, 1),
      Fn("kvcurrentlanguage", &KvcurrentlanguageNative, 0, 0, 0, 2),
      Fn("kvcall", &KvcallNative, 2, kAny, 0, kAny),
      Fn("kvcurrentinstance", &KvcurrentinstanceNative, 0, 0, 1, 1),
      Fn("kvinstances", &KvinstancesNative, 0, 0, 1, 1),
      Fn("kvinstancetitle", &KvinstancetitleNative, 1, 1, 1, 1),
      Fn("firstrun", &FirstrunNative, 0, 0, 1, 1),
      Fn("_id", HandlerValueNative(28), 0, 0, 1, 1),
      Fn("_nb", HandlerValueNative(29), 0, 0, 1, 1),
      Fn("_ix", HandlerValueNative(30), 0, 0, 1, 1),
      Fn("_m", HandlerValueNative(26), 0, 0, 1, 1),
      Fn("_z", HandlerValueNative(2), 0, 0, 1, 1),
      Fn("_x", HandlerValueNative(5), 0, 0, 1, 1),
      Fn("_y", HandlerValueNative(8), 0, 0, 1, 1),
      Fn("_theta", HandlerValueNative(11), 0, 0, 1, 1),
      Fn("_rho", HandlerValueNative(14), 0, 0, 1, 1),
      Fn("_z0", HandlerValueNative(3), 0, 0, 1, 1),
      Fn("_x0", HandlerValueNative(6), 0, 0, 1, 1),
      Fn("_y0", HandlerValueNative(9), 0, 0, 1, 1),
      Fn("_theta0", HandlerValueNative(12), 0, 0, 1, 1),
      Fn("_rho0", HandlerValueNative(15), 0, 0, 1, 1),
      Fn("_p0", HandlerValueNative(17), 0, 0, 1, 1),
      Fn("_z1", HandlerValueNative(4), 0, 0, 1, 1),
      Fn("_x1", HandlerValueNative(7), 0, 0, 1, 1),
      Fn("_y1", HandlerValueNative(10), 0, 0, 1, 1),
      Fn("_theta1", HandlerValueNative(13), 0, 0, 1, 1),
      Fn("_rho1", HandlerValueNative(16), 0, 0, 1, 1),
      Fn("_p1", HandlerValueNative(18), 0, 0, 1, 1),
      Fn("_kx", HandlerValueNative(19), 0, 0, 1, 1),
      Fn("_ky", HandlerValueNative(20), 0, 0, 1, 1),
      Fn("_kz", HandlerValueNative(21), 0, 0, 1, 1),
      Fn("_dx", HandlerValueNative(22), 0, 0, 1, 1),
      Fn("_dy", HandlerValueNative(23), 0, 0, 1, 1),
      Fn("_dz", HandlerValueNative(24), 0, 0, 1, 1),
      Fn("_q", HandlerValueNative(25), 0, 0, 1, 1),
      Fn("_action", &ActionNative, 0, 0, 1, 1),
      Hook("+genericFun", AsNativeHandler(&GenericFunctionNameHook)),
      Fn("efopen", &EfopenNative, 1, 2, 1, 1),
      Hook("+write", AsNativeHandler(&WriteEmbeddedData)),
      Hook("+read", AsNativeHandler(&ReadEmbeddedData)),
      Hook("+fclose", AsNativeHandler(&CloseEmbeddedData)),
      Hook("+iocontrol", AsNativeHandler(&ControlEmbeddedData)),

      Lib("@KVdlg"),
      Fn("dialog", &DialogNative, 1, kAny, 0, kAny),
      Fn("dialogset", &DialogsetNative, 0, kAny, 1, 1),
  };
  // Ties the row count to kStaticNativeRecordCount (329), which also sizes the built run. A row
  // added or dropped without changing the constant stops the build, instead of quietly shifting
  // every later record number. It cannot catch two rows that were swapped.
  static_assert(std::size(kRows) == kStaticNativeRecordCount, "the static table's records were added or lost");
  // The array decays to a pointer to its first row; the valid rows are 0 to
  // kStaticNativeRecordCount - 1.
  return kRows;
}

// Builds one installed record from a row. Error-table rows take a separate path from every other
// row.
NativeFunctionRecord RecordOf(const Row& row) {
  // Value-initialized, so every field not set below starts as zero or null, including the whole
  // name array and userData.
  NativeFunctionRecord r{};
  // Copies at most sizeof r.name - 1 bytes, so the last byte keeps the zero from
  // value-initialization and the name is always terminated. A longer name is cut, never overrun.
  std::strncpy(r.name, row.name, sizeof r.name - 1);
  r.kind = row.kind;
  r.minInputs = row.minInputs;
  r.maxInputs = row.maxInputs;
  r.minOutputs = row.minOutputs;
  r.maxOutputs = row.maxOutputs;
  // For error-table rows the handler slot carries a table address instead of a function.
  // kRuntimeTable's row gets the address of kRuntimeErrorTable cast to NativeHandler; the others
  // get the handler of kEngineMessageTables at index selector (0 for kEngineTable, 1 for
  // kPlotTable, by the enum's order). Kind and counts were already copied above, all zero from
  // Table.
  if (std::strcmp(row.name, "+errmsgtable") == 0) {
    // The engine's two tables come as its own run of records.
    if (row.selector == kRuntimeTable)
      r.handler = reinterpret_cast<NativeHandler>(const_cast<ErrorRecord*>(kRuntimeErrorTable));
    else
      r.handler = kEngineMessageTables[row.selector].handler;
    // Returns before userData is set, so an error-table record's user data stays null and its
    // selector is never handed on.
    return r;
  }
  // Null for Lib rows, so their records carry no handler.
  r.handler = row.handler;
  // The selector travels as a pointer value. 0 gives null, a character such as 'd' gives its code
  // as the pointer value, and the ODE rows get back the address of the solver object they were
  // built from.
  r.userData = reinterpret_cast<void*>(row.selector);
  return r;
}

}  // namespace

// Builds the run once and hands every caller the same pointer.
const NativeFunctionRecord* GetStaticNativeTable() {
  // A static filled by a lambda that runs once, on the first call, so Rows() and the error tables
  // are read then and not at program start. The language makes concurrent first calls wait for
  // that single initialization.
  static const auto kTable = [] {
    // The records are wrapped in a struct because a lambda cannot return a bare array by value.
    struct Run {
      // One record more than there are rows. The loop never writes it, so run{} leaves it all
      // zero, with an empty name, and it becomes the run's terminating record.
      NativeFunctionRecord records[kStaticNativeRecordCount + 1];
    } run{};
    // Points into Rows()'s static array, so it stays valid after Rows returns.
    const Row* rows = Rows();
    // Record k is made from row k, so record numbers follow row order exactly. The loop stops
    // before the spare last record.
    for (int k = 0; k < kStaticNativeRecordCount; ++k) run.records[k] = RecordOf(rows[k]);
    // Returned by value into kTable, which happens only once.
    return run;
  }();
  // Points into static storage that lives as long as the program. The records are const, and
  // callers must not free them.
  return kTable.records;
}

// The first install also builds the table if no one asked for it earlier. Every call, for any
// context, hands InstallNativeLibrary the pointer to the same static run.
StatusCode InstallStaticNativeTable(EngineContext* ctx, bool prepend) {
  return InstallNativeLibrary(ctx, GetStaticNativeTable(), prepend);
}
