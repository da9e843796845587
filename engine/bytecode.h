// The instruction set: opcode numbers and the three static tables that the
// compiler, the virtual machine and introspection share, with small readers
// over them. Code is a sequence of signed 16-bit words; an opcode word is
// followed by its operand words. Part of the engine's face for library
// authors and hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/enginebase.h"

constexpr int kOpcodeCount = 333;
constexpr int kBuiltinCount = 257;
constexpr int kOperatorCount = 31;

// Opcode numbers, in table order, one line each: the operand words, then the
// stack before and after the instruction (the top rightmost) and what it
// does. Operand words: v a variable's slot in its frame; s a field name's
// symbol; o a jump in words from the end of the instruction; n and k counts
// of values, or k a one-word literal and d a four-word double; nin and nout
// a call's argument and result counts; mask a colon mask, bit j set when
// index j is ':' and has no value on the stack. x(n) stands for n values. An
// index target t is a value or a reference to a variable (RefVar) with its
// indices i... above it. Builtin opcodes are their names capitalised.
enum class Op : uint16_t {
  Nop = 0,                     //             nothing (aligns a double operand, fills removed code)
  PushZero = 1,                //             -> 0
  PushOne = 2,                 //             -> 1
  I = 3,                       //             -> 0 + 1i
  Pi = 4,                      //             -> pi
  Goldenratio = 5,             //             -> (1 + sqrt(5)) / 2
  Inf = 6,                     // nin         x(nin) -> inf(x...)
  Nan = 7,                     // nin         x(nin) -> nan(x...)
  Realmin = 8,                 // nin         x(nin) -> realmin(x...)
  Realmax = 9,                 // nin         x(nin) -> realmax(x...)
  Eps = 10,                    // nin         x(nin) -> eps(x...)
  True = 11,                   // nin         x(nin) -> true(x...)
  False = 12,                  // nin         x(nin) -> false(x...)
  PushSmallInt = 13,           // k           -> k, a double
  PushSmallImag = 14,          // k           -> k * 1i
  PushDouble = 15,             // d           -> d, the double in the next four words (8-byte aligned)
  PushImagDouble = 16,         // d           -> d * 1i
  PushSingle = 17,             // d           -> single(d)
  PushImagSingle = 18,         // d           -> single(d * 1i)
  PushInt8 = 19,               // k           -> int8 of the low byte of k
  PushInt16 = 20,              // k           -> int16(k)
  PushInt32 = 21,              // k           -> int32(k)
  PushUint8 = 22,              // k           -> uint8 of the low byte of k
  PushUint16 = 23,             // k           -> uint16 of the word k
  PushUint32 = 24,             // k           -> uint32 of k sign-extended (a word of -1 is 4294967295)
  PushInt32Wide = 25,          // lo hi       -> int32 of the two words, low first
  PushUint32Wide = 26,         // lo hi       -> uint32 of the two words, low first
  PushInt64 = 27,              // k           -> int64(k)
  PushUint64 = 28,             // k           -> uint64 of k sign-extended
  PushInt64Wide = 29,          // w0..w3      -> int64 of the four words, low first
  PushUint64Wide = 30,         // w0..w3      -> uint64 of the four words, low first
  PushSmallRange = 31,         // a b c       -> a:c:b, the row from a to b by c
  PushString8 = 32,            // L bytes     -> the char row of the L bytes
  PushString16 = 33,           // L chars     -> the char row of the L characters
  PushVoid = 34,               //             -> the void value (a call that gave nothing)
  PrintText8 = 35,             // L bytes     nothing; writes the L bytes to standard output
  PrintText16 = 36,            // L chars     nothing; writes the L characters to standard output
  Drop = 37,                   //             x ->
  Dup = 38,                    // n k         a(k) b(n-k) -> a b a: copies the k values under the top n - k
  Rotate = 39,                 // n k         a(k) b(n-k) -> b a: the deepest k of the top n go on top
  Disp = 40,                   //             x -> ; shows x
  Format = 41,                 // nin         x(nin) -> ; format(x...)
  Sprintf = 42,                // nin         x(nin) -> sprintf(x...)
  Fprintf = 43,                // nin nout    x(nin) -> r(nout) = fprintf(x...)
  Sscanf = 44,                 // nout        a b -> r(nout) = sscanf(a, b)
  Fscanf = 45,                 // nin nout    x(nin) -> r(nout) = fscanf(x...)
  Fgetl = 46,                  // nin         x(nin) -> fgetl(x...)
  Fgets = 47,                  // nin         x(nin) -> fgets(x...)
  Fread = 48,                  // nin nout    x(nin) -> r(nout) = fread(x...)
  Sread = 49,                  // nin nout    x(nin) -> r(nout) = sread(x...)
  Fwrite = 50,                 // nin         x(nin) -> fwrite(x...)
  Swrite = 51,                 // nin         x(nin) -> swrite(x...)
  Bwrite = 52,                 // nin         x(nin) -> bwrite(x...)
  Fclose = 53,                 //             fid -> ; fclose(fid)
  Redirect = 54,               // nin nout    x(nin) -> r(nout) = redirect(x...)
  Fflush = 55,                 //             fid -> ; fflush(fid)
  Fseek = 56,                  // nin nout    x(nin) -> r(nout) = fseek(x...)
  Ftell = 57,                  //             x -> ftell(x)
  Feof = 58,                   //             x -> feof(x)
  Clc = 59,                    // nin         x(nin) -> ; clc
  PushEmpty = 60,              //             -> []
  Horzcat = 61,                // nin         x(nin) -> horzcat(x...)
  Vertcat = 62,                // nin         x(nin) -> vertcat(x...)
  Cat = 63,                    // nin         x(nin) -> cat(x...)
  MakeList = 64,               // n           x(n) -> the list of the n values, free lists spread
  AppendToList = 65,           //             list x -> the list with x appended
  JoinValuesToList = 66,       // n           x(n-1) y -> join(the list of the n - 1 values, y)
  Join = 67,                   // nin         x(nin) -> join(x...)
  Cell = 68,                   // nin         x(nin) -> cell(x...)
  Ndims = 69,                  //             x -> ndims(x)
  Size = 70,                   // nin nout    x(nin) -> r(nout) = size(x...)
  Length = 71,                 //             x -> length(x)
  Numel = 72,                  //             x -> numel(x)
  Reshape = 73,                // nin         x(nin) -> reshape(x...)
  Squeeze = 74,                //             x -> squeeze(x)
  Permute = 75,                //             a b -> permute(a, b)
  Ipermute = 76,               //             a b -> ipermute(a, b)
  Zeros = 77,                  // nin         x(nin) -> zeros(x...)
  Ones = 78,                   // nin         x(nin) -> ones(x...)
  Eye = 79,                    // nin         x(nin) -> eye(x...)
  Rand = 80,                   // nin         x(nin) -> rand(x...)
  Randn = 81,                  // nin         x(nin) -> randn(x...)
  Magic = 82,                  //             x -> magic(x)
  Colon = 83,                  // nin         x(nin) -> colon(x...)
  Sub2ind = 84,                // nin         x(nin) -> sub2ind(x...)
  Ind2sub = 85,                // nout        a b -> r(nout) = ind2sub(a, b)
  DeclareGlobal = 86,          // v p         nothing; v names the global (p 0) or persistent (p 1) variable
  Clear = 87,                  // nin         name(nin) -> ; clears those variables, all without names
  LoadVar = 88,                // v           -> v
  Subsref = 89,                //             x subs -> subsref(x, subs)
  StoreVar = 90,               // v           x -> ; v = x
  Subsasgn = 91,               //             x subs y -> subsasgn(x, subs, y)
  DisplayStored = 92,          // v           nothing; shows v under its name after an assignment
  StoreAnsDisplay = 93,        // v           x -> ; v = x and shown, v being ans (void: dropped)
  DisplayVar = 94,             // v           nothing; shows v under its name
  IncrementVar = 95,           // v           nothing; v = v + 1
  DecrementVar = 96,           // v           nothing; v = v - 1
  ClearVar = 97,               // v           nothing; clears v
  GetField = 98,               // s           t -> t.s, s a field name's symbol
  GetDynamicField = 99,        //             t name -> t.(name)
  IndexValue = 100,            // n mask nout t i... -> t(i...), n indices, mask their colons
  CellIndexValue = 101,        // n mask      t i... -> t{i...}, a free list of the items
  IndexGetField = 102,         // n mask s    t i... -> t(i...).s
  IndexGetDynamicField = 103,  // n mask      t i... name -> t(i...).(name)
  IndexBeginning = 104,        // d k n       -> 1, "beginning" in index k of n
  IndexEnd = 105,              // d k n       -> "end" in index k of n of the target d deep
  IndexMatrixRow = 106,        // d k n       -> "matrixrow", the row count of the target d deep
  IndexMatrixCol = 107,        // d k n       -> "matrixcol", the column count of the target d deep
  RefVar = 108,                // v           -> a reference to v, the target of an index or field read
  RefVarForAssign = 109,       // v           -> a reference to v for assignment (v may be new)
  EndRef = 110,                //             ref -> the value it designates (a value stays)
  IndexVar = 111,              // n mask nout ref i... -> ref(i...)
  EndRefAssign = 112,          //             y ref -> ; stores y where ref designates
  IndexVarForAssign = 113,     // n mask      y ref i... -> ; ref(i...) = y
  Nargin = 114,                // nin         f(nin) -> nargin, of the frame or of the function f
  Nargout = 115,               // nin         f(nin) -> nargout, of the frame or of the function f
  Deal = 116,                  // n m         x(n) -> m values: the n inputs handed out one each
  Variables = 117,             //             -> a struct of the frame's variables
  Uplus = 118,                 //             x -> +x
  Uminus = 119,                //             x -> -x
  Conj = 120,                  //             x -> conj(x)
  Complex = 121,               //             a b -> complex(a, b)
  Real = 122,                  //             x -> real(x)
  Imag = 123,                  //             x -> imag(x)
  Abs = 124,                   //             x -> abs(x)
  Angle = 125,                 //             x -> angle(x)
  Sign = 126,                  //             x -> sign(x)
  Ctranspose = 127,            //             x -> x'
  Transpose = 128,             //             x -> x.'
  Fliplr = 129,                //             x -> fliplr(x)
  Flipud = 130,                //             x -> flipud(x)
  Flipdim = 131,               //             a b -> flipdim(a, b)
  Rot90 = 132,                 // nin         x(nin) -> rot90(x...)
  Sort = 133,                  // nin nout    x(nin) -> r(nout) = sort(x...)
  Unique = 134,                // nout        x -> r(nout) = unique(x)
  Union = 135,                 // nout        a b -> r(nout) = union(a, b)
  Intersect = 136,             // nout        a b -> r(nout) = intersect(a, b)
  Setdiff = 137,               // nout        a b -> r(nout) = setdiff(a, b)
  Setxor = 138,                // nout        a b -> r(nout) = setxor(a, b)
  Ismember = 139,              //             a b -> ismember(a, b)
  Fix = 140,                   //             x -> fix(x)
  Floor = 141,                 //             x -> floor(x)
  Ceil = 142,                  //             x -> ceil(x)
  Round = 143,                 //             x -> round(x)
  Exp = 144,                   //             x -> exp(x)
  Expm1 = 145,                 //             x -> expm1(x)
  Log = 146,                   //             x -> log(x)
  Log10 = 147,                 //             x -> log10(x)
  Log1p = 148,                 //             x -> log1p(x)
  Log2 = 149,                  //             x -> log2(x)
  Reallog = 150,               //             x -> reallog(x)
  Sin = 151,                   //             x -> sin(x)
  Cos = 152,                   //             x -> cos(x)
  Tan = 153,                   //             x -> tan(x)
  Sec = 154,                   //             x -> sec(x)
  Csc = 155,                   //             x -> csc(x)
  Cot = 156,                   //             x -> cot(x)
  Sinh = 157,                  //             x -> sinh(x)
  Cosh = 158,                  //             x -> cosh(x)
  Tanh = 159,                  //             x -> tanh(x)
  Sech = 160,                  //             x -> sech(x)
  Csch = 161,                  //             x -> csch(x)
  Coth = 162,                  //             x -> coth(x)
  Asin = 163,                  //             x -> asin(x)
  Acos = 164,                  //             x -> acos(x)
  Atan = 165,                  //             x -> atan(x)
  Asec = 166,                  //             x -> asec(x)
  Acsc = 167,                  //             x -> acsc(x)
  Acot = 168,                  //             x -> acot(x)
  Atan2 = 169,                 //             a b -> atan2(a, b)
  Asinh = 170,                 //             x -> asinh(x)
  Acosh = 171,                 //             x -> acosh(x)
  Atanh = 172,                 //             x -> atanh(x)
  Asech = 173,                 //             x -> asech(x)
  Acsch = 174,                 //             x -> acsch(x)
  Acoth = 175,                 //             x -> acoth(x)
  Sinc = 176,                  //             x -> sinc(x)
  Sqrt = 177,                  //             x -> sqrt(x)
  Realsqrt = 178,              //             x -> realsqrt(x)
  Det = 179,                   //             x -> det(x)
  Sum = 180,                   // nin         x(nin) -> sum(x...)
  Prod = 181,                  // nin         x(nin) -> prod(x...)
  Mean = 182,                  // nin         x(nin) -> mean(x...)
  Var = 183,                   // nin         x(nin) -> var(x...)
  Std = 184,                   // nin         x(nin) -> std(x...)
  Moment = 185,                // nin         x(nin) -> moment(x...)
  Skewness = 186,              // nin         x(nin) -> skewness(x...)
  Kurtosis = 187,              // nin         x(nin) -> kurtosis(x...)
  Cov = 188,                   // nin         x(nin) -> cov(x...)
  Cumsum = 189,                // nin         x(nin) -> cumsum(x...)
  Cumprod = 190,               // nin         x(nin) -> cumprod(x...)
  Diag = 191,                  // nin         x(nin) -> diag(x...)
  Tril = 192,                  // nin         x(nin) -> tril(x...)
  Triu = 193,                  // nin         x(nin) -> triu(x...)
  Repmat = 194,                // nin         x(nin) -> repmat(x...)
  Ndgrid = 195,                // nin nout    x(nin) -> r(nout) = ndgrid(x...)
  Meshgrid = 196,              // nin nout    x(nin) -> r(nout) = meshgrid(x...)
  Trace = 197,                 //             x -> trace(x)
  Diff = 198,                  // nin         x(nin) -> diff(x...)
  Kron = 199,                  //             a b -> kron(a, b)
  Ischar = 200,                //             x -> ischar(x)
  Setstr = 201,                //             x -> setstr(x)
  Char = 202,                  // nin         x(nin) -> char(x...)
  Double = 203,                //             x -> double(x)
  Single = 204,                //             x -> single(x)
  Int8 = 205,                  //             x -> int8(x)
  Int16 = 206,                 //             x -> int16(x)
  Int32 = 207,                 //             x -> int32(x)
  Uint8 = 208,                 //             x -> uint8(x)
  Uint16 = 209,                //             x -> uint16(x)
  Uint32 = 210,                //             x -> uint32(x)
  Int64 = 211,                 //             x -> int64(x)
  Uint64 = 212,                //             x -> uint64(x)
  Isnumeric = 213,             //             x -> isnumeric(x)
  Isfloat = 214,               //             x -> isfloat(x)
  Isinteger = 215,             //             x -> isinteger(x)
  Isscalar = 216,              //             x -> isscalar(x)
  Isvector = 217,              //             x -> isvector(x)
  Swapbytes = 218,             //             x -> swapbytes(x)
  Cast = 219,                  //             a b -> cast(a, b)
  Typecast = 220,              //             a b -> typecast(a, b)
  Isletter = 221,              //             x -> isletter(x)
  Isdigit = 222,               //             x -> isdigit(x)
  Isspace = 223,               //             x -> isspace(x)
  Upper = 224,                 //             x -> upper(x)
  Lower = 225,                 //             x -> lower(x)
  Strcmp = 226,                // nin         x(nin) -> strcmp(x...)
  Strcmpi = 227,               // nin         x(nin) -> strcmpi(x...)
  Findstr = 228,               //             a b -> findstr(a, b)
  Strmatch = 229,              // nin         x(nin) -> strmatch(x...)
  Deblank = 230,               //             x -> deblank(x)
  Strtrim = 231,               //             x -> strtrim(x)
  Strtok = 232,                // nin nout    x(nin) -> r(nout) = strtok(x...)
  Plus = 233,                  //             a b -> a + b
  Minus = 234,                 //             a b -> a - b
  Mtimes = 235,                //             a b -> a * b
  Mrdivide = 236,              //             a b -> a / b
  Mldivide = 237,              //             a b -> a \ b
  Times = 238,                 //             a b -> a .* b
  Rdivide = 239,               //             a b -> a ./ b
  Ldivide = 240,               //             a b -> a .\ b
  Rem = 241,                   //             a b -> rem(a, b)
  Mod = 242,                   //             a b -> mod(a, b)
  Conv = 243,                  // nin         x(nin) -> conv(x...)
  Conv2 = 244,                 // nin         x(nin) -> conv2(x...)
  Deconv = 245,                // nout        a b -> r(nout) = deconv(a, b)
  Filter = 246,                // nin nout    x(nin) -> r(nout) = filter(x...)
  Addpol = 247,                //             a b -> addpol(a, b)
  Mpower = 248,                //             a b -> a ^ b
  Power = 249,                 //             a b -> a .^ b
  Realpow = 250,               //             a b -> realpow(a, b)
  Inv = 251,                   //             x -> inv(x)
  Eq = 252,                    //             a b -> a == b
  Ne = 253,                    //             a b -> a ~= b
  Same = 254,                  //             a b -> a === b
  Unsame = 255,                //             a b -> a ~== b
  Lt = 256,                    //             a b -> a < b
  Gt = 257,                    //             a b -> a > b
  Le = 258,                    //             a b -> a <= b
  Ge = 259,                    //             a b -> a >= b
  And = 260,                   //             a b -> a & b
  Or = 261,                    //             a b -> a | b
  Xor = 262,                   //             a b -> xor(a, b)
  Not = 263,                   //             x -> ~x
  Any = 264,                   // nin         x(nin) -> any(x...)
  All = 265,                   // nin         x(nin) -> all(x...)
  Min = 266,                   // nin nout    x(nin) -> r(nout) = min(x...)
  Max = 267,                   // nin nout    x(nin) -> r(nout) = max(x...)
  Cross = 268,                 // nin         x(nin) -> cross(x...)
  Dot = 269,                   // nin         x(nin) -> dot(x...)
  Find = 270,                  // nin nout    x(nin) -> r(nout) = find(x...)
  Nnz = 271,                   //             x -> nnz(x)
  Isempty = 272,               //             x -> isempty(x)
  Islogical = 273,             //             x -> islogical(x)
  Logical = 274,               //             x -> logical(x)
  Isfinite = 275,              //             x -> isfinite(x)
  Isinf = 276,                 //             x -> isinf(x)
  Isnan = 277,                 //             x -> isnan(x)
  Exist = 278,                 // nin         x(nin) -> exist(x...)
  Num2list = 279,              // nin         x(nin) -> num2list(x...)
  Num2cell = 280,              // nin         x(nin) -> num2cell(x...)
  List2num = 281,              //             x -> list2num(x)
  Islist = 282,                //             x -> islist(x)
  Iscell = 283,                //             x -> iscell(x)
  Replist = 284,               //             a b -> replist(a, b)
  Struct = 285,                // nin         x(nin) -> struct(x...)
  Structarray = 286,           // nin         x(nin) -> structarray(x...)
  Struct2cell = 287,           //             x -> struct2cell(x)
  Cell2struct = 288,           // nin         x(nin) -> cell2struct(x...)
  Isstruct = 289,              //             x -> isstruct(x)
  Isfield = 290,               //             a b -> isfield(a, b)
  Getfield = 291,              //             a b -> getfield(a, b)
  Setfield = 292,              //             a b c -> setfield(a, b, c)
  Rmfield = 293,               //             a b -> rmfield(a, b)
  Fieldnames = 294,            //             x -> fieldnames(x)
  Orderfields = 295,           // nin nout    x(nin) -> r(nout) = orderfields(x...)
  Class = 296,                 // nin         x(nin) -> class(x...)
  Isobject = 297,              //             x -> isobject(x)
  Isa = 298,                   //             a b -> isa(a, b)
  Methods = 299,               // nout        x -> r(nout) = methods(x)
  Eval = 300,                  // nout        text -> r(nout), what evaluating text gives
  Feval = 301,                 // nin nout    f x(nin-1) -> r(nout), the call of f by name or value
  Builtin = 302,               // nin nout    name x(nin-1) -> r(nout), the builtin or native of that name
  Inline = 303,                // nin         text x(nin-1) -> inline(text, x...)
  Str2fun = 304,               //             name -> str2fun(name)
  MakeFunctionRef = 305,       // lib         name -> @name, resolved from library lib
  Fun2str = 306,               //             x -> fun2str(x)
  Jump = 307,                  // o           nothing; jumps by o
  JumpIfTrue = 308,            // o           c -> ; jumps by o when c holds
  JumpIfFalse = 309,           // o           c -> ; jumps by o unless c holds
  SkipOperand = 310,           // o           nothing; a condition known true, o unused
  CaseTest = 311,              // o           s c -> s; jumps by o unless c matches s
  ForNext = 312,               // o           seq -> seq x, the next column; spent: jumps by o, seq kept
  ForNextRange = 313,          // o           range -> range x, the next value; spent: jumps by o, range kept
  RangeIterator = 314,         // n           a [s] b -> the loop range a:s:b unbuilt (n 2 or 3)
  RangeLastValue = 315,        //             range -> its last value, the loop of no body
  OrElseJump = 316,            // o           c -> c and jumps by o when c holds, else c ->
  AndAlsoJump = 317,           // o           c -> c and jumps by o unless c holds, else c ->
  CallFunction = 318,          // e nin nout  x(nin) -> r(nout), the function of store entry e
  ReservedCall = 319,          // e nin nout  kept for stored code; runs nowhere
  CallByValue = 320,           // n nout      x(n-1) f -> r(nout) = f(x...); feval form: f x(n-2) []
  Return = 321,                //             leaves the function with its outputs
  EndOfCode = 322,             //             leaves the code's frame, its values kept
  Error = 323,                 // nin         x(nin) -> ; raises error(x...)
  Warning = 324,               // nin         x(nin) -> ; warning(x...)
  Rethrow = 325,               //             err -> ; raises err again
  Lasterr = 326,               // nout        -> msg [id], the last error
  Lasterror = 327,             //             -> the last error as a struct
  TryMark = 328,               // o k         nothing; an error goes to o on, keeping k values (o 0: try ends)
  LineMarker = 329,            // f line      nothing; the frame is at line of function f
  Info = 330,                  //             -> the engine's version text
  Assert = 331,                // nin         c x(nin-1) -> ; raises unless c holds, x the message
  EndOfThreadCode = 332,       //             ends the thread's code
  kFirstNativeOpcode = 333,    // 333 + j nin nout: x(nin) -> r(nout) of native j
};

// How an opcode's operands are laid out; with the operand count n it gives
// the instruction's length.
enum OperandKind : int32_t {
  kNoOperands = 0,
  kWords = 1,    // n signed words
  kPairs = 2,    // n 32-bit values as two words (unused)
  kInt32s = 3,   // n 32-bit integers, low word first
  kInt64s = 4,   // n 64-bit integers, four words each
  kDoubles = 5,  // n doubles, each 8-byte aligned by Nops before the opcode
  kBytes = 6,    // a length word L, then L bytes two per word, low byte first
  kChars16 = 7,  // a length word L, then L 16-bit characters
};

// Stack effect: inputs * 16 + outputs, the values an instruction takes off
// the data stack and the values it leaves there. A count below 8 is plain;
// OperandWord(j) reads it from the instruction's operand word j (a count of
// -1 there asks for what the callee gives, at most one). kIrregular marks the
// rows no such count describes: Dup (leaves k more than it reads), the index
// instructions (a colon of the mask has no value on the stack), the loop steps,
// RangeLastValue and the short-circuit jumps (what they leave depends on the
// value they test), the returns (they leave the frame) and ReservedCall,
// which runs nowhere.
constexpr int32_t kIrregular = -2;
constexpr int32_t kFirstOperandCount = 8;
constexpr int32_t OperandWord(int32_t j) { return kFirstOperandCount + j; }
constexpr int32_t Effect(int32_t in, int32_t out) { return in * 16 + out; }

// Bit 0 of the flags: the instruction only consumes its inputs and pushes its
// outputs, so a statement of such instructions whose value is dropped can go.
constexpr int32_t kPure = 1;

struct OpcodeRecord {
  int32_t opcode;
  int32_t kind;
  int32_t count;
  int32_t effect;
  int32_t flags;
};
static_assert(sizeof(OpcodeRecord) == 20);

// A builtin count: bit 15 clear is a fixed count; set, bits 0-6 hold the
// minimum and bits 7-13 the maximum, all of bits 7-15 set meaning unbounded.
constexpr int32_t kVariableCount = 0x8000;
constexpr int32_t kUnboundedBits = 0xFF80;
constexpr int32_t kUnbounded = 0xFF;
constexpr int32_t Variable(int32_t min, int32_t max) {
  return max == kUnbounded ? (kUnboundedBits | min) : (kVariableCount | min | (max << 7));
}
constexpr bool IsVariableCount(int32_t c) { return (c & kVariableCount) != 0; }
constexpr int32_t CountMinimum(int32_t c) { return IsVariableCount(c) ? (c & 0x7F) : c; }
constexpr int32_t CountMaximum(int32_t c) {
  if (!IsVariableCount(c)) return c;
  return (c & kUnboundedBits) == kUnboundedBits ? 32767 : ((c >> 7) & 0x7F);
}

struct BuiltinRecord {
  int32_t id;  // the opcode that runs it; 0xFFFF ends the table
  int32_t inputs;
  int32_t outputs;
  char name[12];
};
static_assert(sizeof(BuiltinRecord) == 24);

enum OperatorKind : int32_t {
  kInfix = 0,
  kPrefix = 1,
  kPostfix = 3,
  kSpecial = 5,
  kEndOfOperators = -1,
};

struct OperatorRecord {
  int32_t kind;
  int32_t precedence;  // larger binds tighter
  char token[4];
  char name[12];  // the builtin that implements it, "***" for the special ones
};
static_assert(sizeof(OperatorRecord) == 24);

extern const OpcodeRecord kOpcodeTable[kOpcodeCount];
extern const BuiltinRecord kBuiltinTable[kBuiltinCount + 1];
extern const OperatorRecord kOperatorTable[kOperatorCount + 1];

// The tables' consistency check, proved at compile time for the real tables:
// 0, or kInitError when they disagree.
[[nodiscard]] StatusCode CheckOpcodeTables(const OpcodeRecord* opcodes, const BuiltinRecord* builtins);

// Words of the instruction at code: 3 for a native call, else what the operand
// kind and count give (kinds 6 and 7 read their length word).
int GetInstructionLength(const int16_t* code);

// Inputs and outputs of the instruction at code, operand counts read from
// its words; kBadArg for an irregular one.
[[nodiscard]] StatusCode GetInstructionStackEffect(const int16_t* code, int* inputs, int* outputs);

// Name of the first builtin with that id, or with operatorForm the operator's
// token when the builtin implements one; for 333 and above the name of that
// native; 32 NUL bytes when there is none.
void GetOpcodeName(EngineContext* ctx, int opcode, bool operatorForm, char out[32]);

// The n-th name the function listing enumerates: builtins first, then the
// natives of every library; null past the end.
const char* GetBuiltinNameByIndex(EngineContext* ctx, int n, bool operatorForm, const char** library,
                                  bool* sandboxAllowed);

// Whether the caller chooses how many values the instruction gives (an
// output count in an operand word): a call or a builtin of several results.
bool IsMultiValueInstruction(int opcode);

// Instructions whose first operand is a relative jump.
bool HasRelativeJumpOperand(int opcode);
// The jump target of the instruction at code, as a word offset from its
// start: false for an instruction that jumps nowhere. TryMark counts from the
// word after both its operands, and its offset 0 ends a protected region.
bool GetJumpTarget(const int16_t* code, int* target);
bool IsPureCode(const int16_t* code, int length);

// The machine's own name of an opcode (builtins give their first name), for
// disassembly and diagnostics.
const char* OpcodeMnemonic(int opcode);

// The first builtin record of that name, or null.
const BuiltinRecord* FindBuiltin(const char* name, int length);

// The first four words at `at` as one: with the address, how a cache of code
// read into another form (a loop's rounds, a call's function) knows that the
// code there is still what it read.
inline uint64_t FirstFourWords(const int16_t* at) {
  uint64_t words;
  std::memcpy(&words, at, sizeof words);
  return words;
}

// The place of the code at `at` in a table of 1 << bits places.
inline size_t CodePlace(const int16_t* at, int bits) {
  return (reinterpret_cast<uintptr_t>(at) >> 1) & ((uintptr_t{1} << bits) - 1);
}
