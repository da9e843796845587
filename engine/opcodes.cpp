// The opcode, builtin and operator tables, checked at compile time, and the
// readers over them.
#include <cctype>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/context.h"
#include "engine/registry.h"

// A row: opcode, operand kind, operand count, stack effect, flags. What the
// operands and the stack mean is on the opcode's line in engine/bytecode.h.
constexpr OpcodeRecord kOpcodeTable[kOpcodeCount] = {
    {0, kNoOperands, 0, Effect(0, 0), kPure},                         // Nop
    {1, kNoOperands, 0, Effect(0, 1), kPure},                         // PushZero
    {2, kNoOperands, 0, Effect(0, 1), kPure},                         // PushOne
    {3, kNoOperands, 0, Effect(0, 1), kPure},                         // i/j
    {4, kNoOperands, 0, Effect(0, 1), kPure},                         // pi
    {5, kNoOperands, 0, Effect(0, 1), kPure},                         // goldenratio
    {6, kWords, 1, Effect(OperandWord(0), 1), kPure},                 // inf/Inf
    {7, kWords, 1, Effect(OperandWord(0), 1), kPure},                 // nan/NaN
    {8, kWords, 1, Effect(OperandWord(0), 1), kPure},                 // realmin
    {9, kWords, 1, Effect(OperandWord(0), 1), kPure},                 // realmax
    {10, kWords, 1, Effect(OperandWord(0), 1), kPure},                // eps
    {11, kWords, 1, Effect(OperandWord(0), 1), kPure},                // true
    {12, kWords, 1, Effect(OperandWord(0), 1), kPure},                // false
    {13, kWords, 1, Effect(0, 1), kPure},                             // PushSmallInt
    {14, kWords, 1, Effect(0, 1), kPure},                             // PushSmallImag
    {15, kDoubles, 1, Effect(0, 1), kPure},                           // PushDouble
    {16, kDoubles, 1, Effect(0, 1), kPure},                           // PushImagDouble
    {17, kDoubles, 1, Effect(0, 1), kPure},                           // PushSingle
    {18, kDoubles, 1, Effect(0, 1), kPure},                           // PushImagSingle
    {19, kWords, 1, Effect(0, 1), kPure},                             // PushInt8
    {20, kWords, 1, Effect(0, 1), kPure},                             // PushInt16
    {21, kWords, 1, Effect(0, 1), kPure},                             // PushInt32
    {22, kWords, 1, Effect(0, 1), kPure},                             // PushUint8
    {23, kWords, 1, Effect(0, 1), kPure},                             // PushUint16
    {24, kWords, 1, Effect(0, 1), kPure},                             // PushUint32
    {25, kInt32s, 1, Effect(0, 1), kPure},                            // PushInt32Wide
    {26, kInt32s, 1, Effect(0, 1), kPure},                            // PushUint32Wide
    {27, kWords, 1, Effect(0, 1), kPure},                             // PushInt64
    {28, kWords, 1, Effect(0, 1), kPure},                             // PushUint64
    {29, kInt64s, 1, Effect(0, 1), kPure},                            // PushInt64Wide
    {30, kInt64s, 1, Effect(0, 1), kPure},                            // PushUint64Wide
    {31, kWords, 3, Effect(0, 1), kPure},                             // PushSmallRange
    {32, kBytes, 1, Effect(0, 1), kPure},                             // PushString8
    {33, kChars16, 1, Effect(0, 1), kPure},                           // PushString16
    {34, kNoOperands, 0, Effect(0, 1), kPure},                        // PushVoid
    {35, kBytes, 1, Effect(0, 0), 0},                                 // PrintText8
    {36, kChars16, 1, Effect(0, 0), 0},                               // PrintText16
    {37, kNoOperands, 0, Effect(1, 0), kPure},                        // Drop
    {38, kWords, 2, kIrregular, kPure},                               // Dup
    {39, kWords, 2, Effect(OperandWord(0), OperandWord(0)), kPure},   // Rotate
    {40, kNoOperands, 0, Effect(1, 0), 0},                            // disp
    {41, kWords, 1, Effect(OperandWord(0), 0), 0},                    // format
    {42, kWords, 1, Effect(OperandWord(0), 1), 0},                    // sprintf
    {43, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},       // fprintf
    {44, kWords, 1, Effect(2, OperandWord(0)), kPure},                // sscanf
    {45, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},       // fscanf
    {46, kWords, 1, Effect(OperandWord(0), 1), 0},                    // fgetl
    {47, kWords, 1, Effect(OperandWord(0), 1), 0},                    // fgets
    {48, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},       // fread
    {49, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},   // sread
    {50, kWords, 1, Effect(OperandWord(0), 1), 0},                    // fwrite
    {51, kWords, 1, Effect(OperandWord(0), 1), kPure},                // swrite
    {52, kWords, 1, Effect(OperandWord(0), 1), kPure},                // bwrite
    {53, kNoOperands, 0, Effect(1, 0), 0},                            // fclose
    {54, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},       // redirect
    {55, kNoOperands, 0, Effect(1, 0), 0},                            // fflush
    {56, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},       // fseek
    {57, kNoOperands, 0, Effect(1, 1), 0},                            // ftell
    {58, kNoOperands, 0, Effect(1, 1), 0},                            // feof
    {59, kWords, 1, Effect(OperandWord(0), 0), 0},                    // clc
    {60, kNoOperands, 0, Effect(0, 1), kPure},                        // PushEmpty
    {61, kWords, 1, Effect(OperandWord(0), 1), kPure},                // horzcat
    {62, kWords, 1, Effect(OperandWord(0), 1), kPure},                // vertcat
    {63, kWords, 1, Effect(OperandWord(0), 1), kPure},                // cat
    {64, kWords, 1, Effect(OperandWord(0), 1), kPure},                // MakeList
    {65, kNoOperands, 0, Effect(2, 1), kPure},                        // AppendToList
    {66, kWords, 1, Effect(OperandWord(0), 1), kPure},                // JoinValuesToList
    {67, kWords, 1, Effect(OperandWord(0), 1), kPure},                // join
    {68, kWords, 1, Effect(OperandWord(0), 1), kPure},                // cell
    {69, kNoOperands, 0, Effect(1, 1), kPure},                        // ndims
    {70, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},   // size
    {71, kNoOperands, 0, Effect(1, 1), kPure},                        // length
    {72, kNoOperands, 0, Effect(1, 1), kPure},                        // numel
    {73, kWords, 1, Effect(OperandWord(0), 1), kPure},                // reshape
    {74, kNoOperands, 0, Effect(1, 1), kPure},                        // squeeze
    {75, kNoOperands, 0, Effect(2, 1), kPure},                        // permute
    {76, kNoOperands, 0, Effect(2, 1), kPure},                        // ipermute
    {77, kWords, 1, Effect(OperandWord(0), 1), kPure},                // zeros
    {78, kWords, 1, Effect(OperandWord(0), 1), kPure},                // ones
    {79, kWords, 1, Effect(OperandWord(0), 1), kPure},                // eye
    {80, kWords, 1, Effect(OperandWord(0), 1), 0},                    // rand
    {81, kWords, 1, Effect(OperandWord(0), 1), 0},                    // randn
    {82, kNoOperands, 0, Effect(1, 1), kPure},                        // magic
    {83, kWords, 1, Effect(OperandWord(0), 1), kPure},                // colon
    {84, kWords, 1, Effect(OperandWord(0), 1), kPure},                // sub2ind
    {85, kWords, 1, Effect(2, OperandWord(0)), kPure},                // ind2sub
    {86, kWords, 2, Effect(0, 0), 0},                                 // DeclareGlobal
    {87, kWords, 1, Effect(OperandWord(0), 0), 0},                    // clear
    {88, kWords, 1, Effect(0, 1), kPure},                             // LoadVar
    {89, kNoOperands, 0, Effect(2, 1), kPure},                        // subsref
    {90, kWords, 1, Effect(1, 0), 0},                                 // StoreVar
    {91, kNoOperands, 0, Effect(3, 1), kPure},                        // subsasgn
    {92, kWords, 1, Effect(0, 0), 0},                                 // DisplayStored
    {93, kWords, 1, Effect(1, 0), 0},                                 // StoreAnsDisplay
    {94, kWords, 1, Effect(0, 0), 0},                                 // DisplayVar
    {95, kWords, 1, Effect(0, 0), 0},                                 // IncrementVar
    {96, kWords, 1, Effect(0, 0), 0},                                 // DecrementVar
    {97, kWords, 1, Effect(0, 0), 0},                                 // ClearVar
    {98, kWords, 1, Effect(1, 1), kPure},                             // GetField
    {99, kNoOperands, 0, Effect(2, 1), kPure},                        // GetDynamicField
    {100, kWords, 3, kIrregular, kPure},                              // IndexValue
    {101, kWords, 2, kIrregular, kPure},                              // CellIndexValue
    {102, kWords, 3, kIrregular, kPure},                              // IndexGetField
    {103, kWords, 2, kIrregular, kPure},                              // IndexGetDynamicField
    {104, kWords, 3, Effect(0, 1), kPure},                            // IndexBeginning
    {105, kWords, 3, Effect(0, 1), kPure},                            // IndexEnd
    {106, kWords, 3, Effect(0, 1), kPure},                            // IndexMatrixRow
    {107, kWords, 3, Effect(0, 1), kPure},                            // IndexMatrixCol
    {108, kWords, 1, Effect(0, 1), kPure},                            // RefVar
    {109, kWords, 1, Effect(0, 1), kPure},                            // RefVarForAssign
    {110, kNoOperands, 0, Effect(1, 1), kPure},                       // EndRef
    {111, kWords, 3, kIrregular, kPure},                              // IndexVar
    {112, kNoOperands, 0, Effect(2, 0), 0},                           // EndRefAssign
    {113, kWords, 2, kIrregular, 0},                                  // IndexVarForAssign
    {114, kWords, 1, Effect(OperandWord(0), 1), kPure},               // nargin
    {115, kWords, 1, Effect(OperandWord(0), 1), kPure},               // nargout
    {116, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // deal
    {117, kNoOperands, 0, Effect(0, 1), kPure},                       // variables
    {118, kNoOperands, 0, Effect(1, 1), kPure},                       // uplus
    {119, kNoOperands, 0, Effect(1, 1), kPure},                       // uminus
    {120, kNoOperands, 0, Effect(1, 1), kPure},                       // conj
    {121, kNoOperands, 0, Effect(2, 1), kPure},                       // complex
    {122, kNoOperands, 0, Effect(1, 1), kPure},                       // real
    {123, kNoOperands, 0, Effect(1, 1), kPure},                       // imag
    {124, kNoOperands, 0, Effect(1, 1), kPure},                       // abs
    {125, kNoOperands, 0, Effect(1, 1), kPure},                       // angle
    {126, kNoOperands, 0, Effect(1, 1), kPure},                       // sign
    {127, kNoOperands, 0, Effect(1, 1), kPure},                       // ctranspose
    {128, kNoOperands, 0, Effect(1, 1), kPure},                       // transpose
    {129, kNoOperands, 0, Effect(1, 1), kPure},                       // fliplr
    {130, kNoOperands, 0, Effect(1, 1), kPure},                       // flipud
    {131, kNoOperands, 0, Effect(2, 1), kPure},                       // flipdim
    {132, kWords, 1, Effect(OperandWord(0), 1), kPure},               // rot90
    {133, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // sort
    {134, kWords, 1, Effect(1, OperandWord(0)), kPure},               // unique
    {135, kWords, 1, Effect(2, OperandWord(0)), kPure},               // union
    {136, kWords, 1, Effect(2, OperandWord(0)), kPure},               // intersect
    {137, kWords, 1, Effect(2, OperandWord(0)), kPure},               // setdiff
    {138, kWords, 1, Effect(2, OperandWord(0)), kPure},               // setxor
    {139, kNoOperands, 0, Effect(2, 1), kPure},                       // ismember
    {140, kNoOperands, 0, Effect(1, 1), kPure},                       // fix
    {141, kNoOperands, 0, Effect(1, 1), kPure},                       // floor
    {142, kNoOperands, 0, Effect(1, 1), kPure},                       // ceil
    {143, kNoOperands, 0, Effect(1, 1), kPure},                       // round
    {144, kNoOperands, 0, Effect(1, 1), kPure},                       // exp
    {145, kNoOperands, 0, Effect(1, 1), kPure},                       // expm1
    {146, kNoOperands, 0, Effect(1, 1), kPure},                       // log
    {147, kNoOperands, 0, Effect(1, 1), kPure},                       // log10
    {148, kNoOperands, 0, Effect(1, 1), kPure},                       // log1p
    {149, kNoOperands, 0, Effect(1, 1), kPure},                       // log2
    {150, kNoOperands, 0, Effect(1, 1), kPure},                       // reallog
    {151, kNoOperands, 0, Effect(1, 1), kPure},                       // sin
    {152, kNoOperands, 0, Effect(1, 1), kPure},                       // cos
    {153, kNoOperands, 0, Effect(1, 1), kPure},                       // tan
    {154, kNoOperands, 0, Effect(1, 1), kPure},                       // sec
    {155, kNoOperands, 0, Effect(1, 1), kPure},                       // csc
    {156, kNoOperands, 0, Effect(1, 1), kPure},                       // cot
    {157, kNoOperands, 0, Effect(1, 1), kPure},                       // sinh
    {158, kNoOperands, 0, Effect(1, 1), kPure},                       // cosh
    {159, kNoOperands, 0, Effect(1, 1), kPure},                       // tanh
    {160, kNoOperands, 0, Effect(1, 1), kPure},                       // sech
    {161, kNoOperands, 0, Effect(1, 1), kPure},                       // csch
    {162, kNoOperands, 0, Effect(1, 1), kPure},                       // coth
    {163, kNoOperands, 0, Effect(1, 1), kPure},                       // asin
    {164, kNoOperands, 0, Effect(1, 1), kPure},                       // acos
    {165, kNoOperands, 0, Effect(1, 1), kPure},                       // atan
    {166, kNoOperands, 0, Effect(1, 1), kPure},                       // asec
    {167, kNoOperands, 0, Effect(1, 1), kPure},                       // acsc
    {168, kNoOperands, 0, Effect(1, 1), kPure},                       // acot
    {169, kNoOperands, 0, Effect(2, 1), kPure},                       // atan2
    {170, kNoOperands, 0, Effect(1, 1), kPure},                       // asinh
    {171, kNoOperands, 0, Effect(1, 1), kPure},                       // acosh
    {172, kNoOperands, 0, Effect(1, 1), kPure},                       // atanh
    {173, kNoOperands, 0, Effect(1, 1), kPure},                       // asech
    {174, kNoOperands, 0, Effect(1, 1), kPure},                       // acsch
    {175, kNoOperands, 0, Effect(1, 1), kPure},                       // acoth
    {176, kNoOperands, 0, Effect(1, 1), kPure},                       // sinc
    {177, kNoOperands, 0, Effect(1, 1), kPure},                       // sqrt
    {178, kNoOperands, 0, Effect(1, 1), kPure},                       // realsqrt
    {179, kNoOperands, 0, Effect(1, 1), kPure},                       // det
    {180, kWords, 1, Effect(OperandWord(0), 1), kPure},               // sum
    {181, kWords, 1, Effect(OperandWord(0), 1), kPure},               // prod
    {182, kWords, 1, Effect(OperandWord(0), 1), kPure},               // mean
    {183, kWords, 1, Effect(OperandWord(0), 1), kPure},               // var
    {184, kWords, 1, Effect(OperandWord(0), 1), kPure},               // std
    {185, kWords, 1, Effect(OperandWord(0), 1), kPure},               // moment
    {186, kWords, 1, Effect(OperandWord(0), 1), kPure},               // skewness
    {187, kWords, 1, Effect(OperandWord(0), 1), kPure},               // kurtosis
    {188, kWords, 1, Effect(OperandWord(0), 1), kPure},               // cov
    {189, kWords, 1, Effect(OperandWord(0), 1), kPure},               // cumsum
    {190, kWords, 1, Effect(OperandWord(0), 1), kPure},               // cumprod
    {191, kWords, 1, Effect(OperandWord(0), 1), kPure},               // diag
    {192, kWords, 1, Effect(OperandWord(0), 1), kPure},               // tril
    {193, kWords, 1, Effect(OperandWord(0), 1), kPure},               // triu
    {194, kWords, 1, Effect(OperandWord(0), 1), kPure},               // repmat
    {195, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // ndgrid
    {196, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // meshgrid
    {197, kNoOperands, 0, Effect(1, 1), kPure},                       // trace
    {198, kWords, 1, Effect(OperandWord(0), 1), kPure},               // diff
    {199, kNoOperands, 0, Effect(2, 1), kPure},                       // kron
    {200, kNoOperands, 0, Effect(1, 1), kPure},                       // ischar
    {201, kNoOperands, 0, Effect(1, 1), kPure},                       // setstr
    {202, kWords, 1, Effect(OperandWord(0), 1), kPure},               // char
    {203, kNoOperands, 0, Effect(1, 1), kPure},                       // double
    {204, kNoOperands, 0, Effect(1, 1), kPure},                       // single
    {205, kNoOperands, 0, Effect(1, 1), kPure},                       // int8
    {206, kNoOperands, 0, Effect(1, 1), kPure},                       // int16
    {207, kNoOperands, 0, Effect(1, 1), kPure},                       // int32
    {208, kNoOperands, 0, Effect(1, 1), kPure},                       // uint8
    {209, kNoOperands, 0, Effect(1, 1), kPure},                       // uint16
    {210, kNoOperands, 0, Effect(1, 1), kPure},                       // uint32
    {211, kNoOperands, 0, Effect(1, 1), kPure},                       // int64
    {212, kNoOperands, 0, Effect(1, 1), kPure},                       // uint64
    {213, kNoOperands, 0, Effect(1, 1), kPure},                       // isnumeric
    {214, kNoOperands, 0, Effect(1, 1), kPure},                       // isfloat
    {215, kNoOperands, 0, Effect(1, 1), kPure},                       // isinteger
    {216, kNoOperands, 0, Effect(1, 1), kPure},                       // isscalar
    {217, kNoOperands, 0, Effect(1, 1), kPure},                       // isvector
    {218, kNoOperands, 0, Effect(1, 1), kPure},                       // swapbytes
    {219, kNoOperands, 0, Effect(2, 1), kPure},                       // cast
    {220, kNoOperands, 0, Effect(2, 1), kPure},                       // typecast
    {221, kNoOperands, 0, Effect(1, 1), kPure},                       // isletter
    {222, kNoOperands, 0, Effect(1, 1), kPure},                       // isdigit
    {223, kNoOperands, 0, Effect(1, 1), kPure},                       // isspace
    {224, kNoOperands, 0, Effect(1, 1), kPure},                       // upper
    {225, kNoOperands, 0, Effect(1, 1), kPure},                       // lower
    {226, kWords, 1, Effect(OperandWord(0), 1), kPure},               // strcmp
    {227, kWords, 1, Effect(OperandWord(0), 1), kPure},               // strcmpi
    {228, kNoOperands, 0, Effect(2, 1), kPure},                       // findstr
    {229, kWords, 1, Effect(OperandWord(0), 1), kPure},               // strmatch
    {230, kNoOperands, 0, Effect(1, 1), kPure},                       // deblank
    {231, kNoOperands, 0, Effect(1, 1), kPure},                       // strtrim
    {232, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // strtok
    {233, kNoOperands, 0, Effect(2, 1), kPure},                       // plus
    {234, kNoOperands, 0, Effect(2, 1), kPure},                       // minus
    {235, kNoOperands, 0, Effect(2, 1), kPure},                       // mtimes
    {236, kNoOperands, 0, Effect(2, 1), kPure},                       // mrdivide
    {237, kNoOperands, 0, Effect(2, 1), kPure},                       // mldivide
    {238, kNoOperands, 0, Effect(2, 1), kPure},                       // times
    {239, kNoOperands, 0, Effect(2, 1), kPure},                       // rdivide
    {240, kNoOperands, 0, Effect(2, 1), kPure},                       // ldivide
    {241, kNoOperands, 0, Effect(2, 1), kPure},                       // rem
    {242, kNoOperands, 0, Effect(2, 1), kPure},                       // mod
    {243, kWords, 1, Effect(OperandWord(0), 1), kPure},               // conv
    {244, kWords, 1, Effect(OperandWord(0), 1), kPure},               // conv2
    {245, kWords, 1, Effect(2, OperandWord(0)), kPure},               // deconv
    {246, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // filter
    {247, kNoOperands, 0, Effect(2, 1), kPure},                       // addpol
    {248, kNoOperands, 0, Effect(2, 1), kPure},                       // mpower
    {249, kNoOperands, 0, Effect(2, 1), kPure},                       // power
    {250, kNoOperands, 0, Effect(2, 1), kPure},                       // realpow
    {251, kNoOperands, 0, Effect(1, 1), kPure},                       // inv
    {252, kNoOperands, 0, Effect(2, 1), kPure},                       // eq
    {253, kNoOperands, 0, Effect(2, 1), kPure},                       // ne
    {254, kNoOperands, 0, Effect(2, 1), kPure},                       // same
    {255, kNoOperands, 0, Effect(2, 1), kPure},                       // unsame
    {256, kNoOperands, 0, Effect(2, 1), kPure},                       // lt
    {257, kNoOperands, 0, Effect(2, 1), kPure},                       // gt
    {258, kNoOperands, 0, Effect(2, 1), kPure},                       // le
    {259, kNoOperands, 0, Effect(2, 1), kPure},                       // ge
    {260, kNoOperands, 0, Effect(2, 1), kPure},                       // and
    {261, kNoOperands, 0, Effect(2, 1), kPure},                       // or
    {262, kNoOperands, 0, Effect(2, 1), kPure},                       // xor
    {263, kNoOperands, 0, Effect(1, 1), kPure},                       // not
    {264, kWords, 1, Effect(OperandWord(0), 1), kPure},               // any
    {265, kWords, 1, Effect(OperandWord(0), 1), kPure},               // all
    {266, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // min
    {267, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // max
    {268, kWords, 1, Effect(OperandWord(0), 1), kPure},               // cross
    {269, kWords, 1, Effect(OperandWord(0), 1), kPure},               // dot
    {270, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // find
    {271, kNoOperands, 0, Effect(1, 1), kPure},                       // nnz
    {272, kNoOperands, 0, Effect(1, 1), kPure},                       // isempty
    {273, kNoOperands, 0, Effect(1, 1), kPure},                       // islogical
    {274, kNoOperands, 0, Effect(1, 1), kPure},                       // logical
    {275, kNoOperands, 0, Effect(1, 1), kPure},                       // isfinite
    {276, kNoOperands, 0, Effect(1, 1), kPure},                       // isinf
    {277, kNoOperands, 0, Effect(1, 1), kPure},                       // isnan
    {278, kWords, 1, Effect(OperandWord(0), 1), kPure},               // exist
    {279, kWords, 1, Effect(OperandWord(0), 1), kPure},               // num2list
    {280, kWords, 1, Effect(OperandWord(0), 1), kPure},               // num2cell
    {281, kNoOperands, 0, Effect(1, 1), kPure},                       // list2num
    {282, kNoOperands, 0, Effect(1, 1), kPure},                       // islist
    {283, kNoOperands, 0, Effect(1, 1), kPure},                       // iscell
    {284, kNoOperands, 0, Effect(2, 1), kPure},                       // replist
    {285, kWords, 1, Effect(OperandWord(0), 1), kPure},               // struct
    {286, kWords, 1, Effect(OperandWord(0), 1), kPure},               // structarray
    {287, kNoOperands, 0, Effect(1, 1), kPure},                       // struct2cell
    {288, kWords, 1, Effect(OperandWord(0), 1), kPure},               // cell2struct
    {289, kNoOperands, 0, Effect(1, 1), kPure},                       // isstruct
    {290, kNoOperands, 0, Effect(2, 1), kPure},                       // isfield
    {291, kNoOperands, 0, Effect(2, 1), kPure},                       // getfield
    {292, kNoOperands, 0, Effect(3, 1), kPure},                       // setfield
    {293, kNoOperands, 0, Effect(2, 1), kPure},                       // rmfield
    {294, kNoOperands, 0, Effect(1, 1), kPure},                       // fieldnames
    {295, kWords, 2, Effect(OperandWord(0), OperandWord(1)), kPure},  // orderfields
    {296, kWords, 1, Effect(OperandWord(0), 1), kPure},               // class
    {297, kNoOperands, 0, Effect(1, 1), kPure},                       // isobject
    {298, kNoOperands, 0, Effect(2, 1), kPure},                       // isa
    {299, kWords, 1, Effect(1, OperandWord(0)), kPure},               // methods
    {300, kWords, 1, Effect(1, OperandWord(0)), 0},                   // eval
    {301, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},      // feval
    {302, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},      // builtin
    {303, kWords, 1, Effect(OperandWord(0), 1), kPure},               // inline
    {304, kNoOperands, 0, Effect(1, 1), 0},                           // str2fun
    {305, kWords, 1, Effect(1, 1), 0},                                // MakeFunctionRef
    {306, kNoOperands, 0, Effect(1, 1), kPure},                       // fun2str
    {307, kWords, 1, Effect(0, 0), 0},                                // Jump
    {308, kWords, 1, Effect(1, 0), 0},                                // JumpIfTrue
    {309, kWords, 1, Effect(1, 0), 0},                                // JumpIfFalse
    {310, kWords, 1, Effect(0, 0), 0},                                // SkipOperand
    {311, kWords, 1, Effect(2, 1), 0},                                // CaseTest
    {312, kWords, 1, kIrregular, 0},                                  // ForNext
    {313, kWords, 1, kIrregular, 0},                                  // ForNextRange
    {314, kWords, 1, Effect(OperandWord(0), 1), kPure},               // RangeIterator
    {315, kNoOperands, 0, kIrregular, 0},                             // RangeLastValue
    {316, kWords, 1, kIrregular, 0},                                  // OrElseJump
    {317, kWords, 1, kIrregular, 0},                                  // AndAlsoJump
    {318, kWords, 3, Effect(OperandWord(1), OperandWord(2)), 0},      // CallFunction
    {319, kWords, 3, kIrregular, 0},                                  // ReservedCall
    {320, kWords, 2, Effect(OperandWord(0), OperandWord(1)), 0},      // CallByValue
    {321, kNoOperands, 0, kIrregular, 0},                             // Return
    {322, kNoOperands, 0, kIrregular, 0},                             // EndOfCode
    {323, kWords, 1, Effect(OperandWord(0), 0), 0},                   // error
    {324, kWords, 1, Effect(OperandWord(0), 0), 0},                   // warning
    {325, kNoOperands, 0, Effect(1, 0), 0},                           // rethrow
    {326, kWords, 1, Effect(0, OperandWord(0)), kPure},               // lasterr
    {327, kNoOperands, 0, Effect(0, 1), kPure},                       // lasterror
    {328, kWords, 2, Effect(0, 0), 0},                                // TryMark
    {329, kWords, 2, Effect(0, 0), kPure},                            // LineMarker
    {330, kNoOperands, 0, Effect(0, 1), kPure},                       // info
    {331, kWords, 1, Effect(OperandWord(0), 0), kPure},               // assert
    {332, kNoOperands, 0, Effect(0, 0), 0},                           // EndOfThreadCode
};

// One row per name a program can call: opcode, input count, output count, name. Several names
// share one opcode: inf and Inf share 6, and i and j share 3. The row {0xFFFF, 0, 0, ""} ends the
// table, and every search below stops at it, so it must stay last. Row order matters in three
// places. FindBuiltin returns the first row whose name matches. GetOpcodeName uses the first row
// with the opcode. GetBuiltinNameByIndex numbers the rows in this order, so moving a row changes
// the index of every name after it.
constexpr BuiltinRecord kBuiltinTable[kBuiltinCount + 1] = {
    {124, 1, 1, "abs"},
    {164, 1, 1, "acos"},
    {171, 1, 1, "acosh"},
    {168, 1, 1, "acot"},
    {175, 1, 1, "acoth"},
    {167, 1, 1, "acsc"},
    {174, 1, 1, "acsch"},
    {247, 2, 1, "addpol"},
    {265, Variable(1, 2), 1, "all"},
    {260, 2, 1, "and"},
    {125, 1, 1, "angle"},
    {264, Variable(1, 2), 1, "any"},
    {166, 1, 1, "asec"},
    {173, 1, 1, "asech"},
    {163, 1, 1, "asin"},
    {170, 1, 1, "asinh"},
    {331, Variable(1, kUnbounded), 0, "assert"},
    {165, 1, 1, "atan"},
    {169, 2, 1, "atan2"},
    {172, 1, 1, "atanh"},
    {302, Variable(0, kUnbounded), Variable(0, kUnbounded), "builtin"},
    {52, Variable(1, 2), 1, "bwrite"},
    {219, 2, 1, "cast"},
    {63, Variable(1, kUnbounded), 1, "cat"},
    {202, Variable(0, kUnbounded), 1, "char"},
    {142, 1, 1, "ceil"},
    {68, Variable(1, 16), 1, "cell"},
    {288, Variable(2, 3), 1, "cell2struct"},
    {296, Variable(1, kUnbounded), 1, "class"},
    {59, Variable(0, 1), 0, "clc"},
    {87, Variable(0, kUnbounded), 0, "clear"},
    {83, Variable(2, 3), 1, "colon"},
    {121, 2, 1, "complex"},
    {120, 1, 1, "conj"},
    {243, Variable(2, 3), 1, "conv"},
    {244, Variable(2, 3), 1, "conv2"},
    {152, 1, 1, "cos"},
    {158, 1, 1, "cosh"},
    {156, 1, 1, "cot"},
    {162, 1, 1, "coth"},
    {188, Variable(1, 2), 1, "cov"},
    {268, Variable(2, 3), 1, "cross"},
    {155, 1, 1, "csc"},
    {161, 1, 1, "csch"},
    {127, 1, 1, "ctranspose"},
    {190, Variable(1, 2), 1, "cumprod"},
    {189, Variable(1, 2), 1, "cumsum"},
    {230, 1, 1, "deblank"},
    {245, 2, Variable(1, 2), "deconv"},
    {179, 1, 1, "det"},
    {191, Variable(1, 2), 1, "diag"},
    {198, Variable(1, 3), 1, "diff"},
    {40, 1, 0, "disp"},
    {269, Variable(2, 3), 1, "dot"},
    {203, 1, 1, "double"},
    {10, Variable(0, 1), 1, "eps"},
    {252, 2, 1, "eq"},
    {323, Variable(1, kUnbounded), 0, "error"},
    {300, 1, Variable(0, kUnbounded), "eval"},
    {278, Variable(1, 2), 1, "exist"},
    {144, 1, 1, "exp"},
    {145, 1, 1, "expm1"},
    {79, Variable(1, 3), 1, "eye"},
    {12, Variable(0, 16), 1, "false"},
    {53, 1, 0, "fclose"},
    {58, 1, 1, "feof"},
    {301, Variable(0, kUnbounded), Variable(0, kUnbounded), "feval"},
    {55, 1, 0, "fflush"},
    {46, Variable(1, 2), 1, "fgetl"},
    {47, Variable(1, 2), 1, "fgets"},
    {294, 1, 1, "fieldnames"},
    {246, Variable(3, 5), Variable(1, 2), "filter"},
    {270, Variable(1, 3), Variable(1, 3), "find"},
    {228, 2, 1, "findstr"},
    {275, 1, 1, "isfinite"},
    {140, 1, 1, "fix"},
    {131, 2, 1, "flipdim"},
    {129, 1, 1, "fliplr"},
    {130, 1, 1, "flipud"},
    {141, 1, 1, "floor"},
    {41, Variable(0, 2), 0, "format"},
    {43, Variable(0, kUnbounded), Variable(0, 1), "fprintf"},
    {48, Variable(1, 3), Variable(0, 2), "fread"},
    {45, Variable(1, 2), Variable(1, 2), "fscanf"},
    {56, Variable(2, 3), Variable(0, 1), "fseek"},
    {57, 1, 1, "ftell"},
    {306, 1, 1, "fun2str"},
    {50, Variable(2, 3), 1, "fwrite"},
    {259, 2, 1, "ge"},
    {291, 2, 1, "getfield"},
    {5, 0, 1, "goldenratio"},
    {257, 2, 1, "gt"},
    {61, Variable(0, kUnbounded), 1, "horzcat"},
    {3, 0, 1, "i"},
    {123, 1, 1, "imag"},
    {85, 2, Variable(1, 16), "ind2sub"},
    {6, Variable(0, 17), 1, "inf"},
    {6, Variable(0, 17), 1, "Inf"},
    {330, 0, 1, "info"},
    {303, Variable(1, kUnbounded), 1, "inline"},
    {251, 1, 1, "inv"},
    {206, 1, 1, "int16"},
    {207, 1, 1, "int32"},
    {211, 1, 1, "int64"},
    {205, 1, 1, "int8"},
    {136, 2, Variable(1, 3), "intersect"},
    {76, 2, 1, "ipermute"},
    {298, 2, 1, "isa"},
    {283, 1, 1, "iscell"},
    {200, 1, 1, "ischar"},
    {222, 1, 1, "isdigit"},
    {272, 1, 1, "isempty"},
    {290, 2, 1, "isfield"},
    {276, 1, 1, "isinf"},
    {221, 1, 1, "isletter"},
    {282, 1, 1, "islist"},
    {273, 1, 1, "islogical"},
    {139, 2, 1, "ismember"},
    {277, 1, 1, "isnan"},
    {213, 1, 1, "isnumeric"},
    {214, 1, 1, "isfloat"},
    {215, 1, 1, "isinteger"},
    {297, 1, 1, "isobject"},
    {216, 1, 1, "isscalar"},
    {223, 1, 1, "isspace"},
    {289, 1, 1, "isstruct"},
    {217, 1, 1, "isvector"},
    {3, 0, 1, "j"},
    {67, Variable(0, kUnbounded), 1, "join"},
    {199, 2, 1, "kron"},
    {187, Variable(1, 2), 1, "kurtosis"},
    {326, 0, Variable(1, 2), "lasterr"},
    {327, 0, 1, "lasterror"},
    {240, 2, 1, "ldivide"},
    {258, 2, 1, "le"},
    {71, 1, 1, "length"},
    {281, 1, 1, "list2num"},
    {146, 1, 1, "log"},
    {147, 1, 1, "log10"},
    {148, 1, 1, "log1p"},
    {149, 1, 1, "log2"},
    {274, 1, 1, "logical"},
    {225, 1, 1, "lower"},
    {256, 2, 1, "lt"},
    {82, 1, 1, "magic"},
    {267, Variable(1, 3), Variable(1, 2), "max"},
    {182, Variable(1, 2), 1, "mean"},
    {196, Variable(1, 2), Variable(1, 2), "meshgrid"},
    {299, 1, Variable(0, 1), "methods"},
    {266, Variable(1, 3), Variable(1, 2), "min"},
    {234, 2, 1, "minus"},
    {237, 2, 1, "mldivide"},
    {242, 2, 1, "mod"},
    {185, Variable(2, 3), 1, "moment"},
    {248, 2, 1, "mpower"},
    {236, 2, 1, "mrdivide"},
    {235, 2, 1, "mtimes"},
    {7, Variable(0, 17), 1, "nan"},
    {7, Variable(0, 17), 1, "NaN"},
    {114, Variable(0, 1), 1, "nargin"},
    {115, Variable(0, 1), 1, "nargout"},
    {195, Variable(1, 16), Variable(1, 16), "ndgrid"},
    {116, Variable(0, kUnbounded), Variable(0, kUnbounded), "deal"},
    {117, 0, 1, "variables"},
    {69, 1, 1, "ndims"},
    {253, 2, 1, "ne"},
    {271, 1, 1, "nnz"},
    {263, 1, 1, "not"},
    {280, Variable(1, 2), 1, "num2cell"},
    {279, Variable(1, 2), 1, "num2list"},
    {72, 1, 1, "numel"},
    {78, Variable(1, 16), 1, "ones"},
    {261, 2, 1, "or"},
    {295, Variable(1, 2), Variable(1, 2), "orderfields"},
    {75, 2, 1, "permute"},
    {233, 2, 1, "plus"},
    {4, 0, 1, "pi"},
    {249, 2, 1, "power"},
    {181, Variable(1, 2), 1, "prod"},
    {80, Variable(0, 16), 1, "rand"},
    {81, Variable(0, 16), 1, "randn"},
    {239, 2, 1, "rdivide"},
    {122, 1, 1, "real"},
    {150, 1, 1, "reallog"},
    {9, Variable(0, 17), 1, "realmax"},
    {8, Variable(0, 17), 1, "realmin"},
    {250, 2, 1, "realpow"},
    {178, 1, 1, "realsqrt"},
    {54, Variable(0, 3), Variable(0, 1), "redirect"},
    {241, 2, 1, "rem"},
    {293, 2, 1, "rmfield"},
    {284, 2, 1, "replist"},
    {194, Variable(2, 3), 1, "repmat"},
    {73, Variable(1, 17), 1, "reshape"},
    {325, 1, 0, "rethrow"},
    {132, Variable(1, 2), 1, "rot90"},
    {143, 1, 1, "round"},
    {254, 2, 1, "same"},
    {154, 1, 1, "sec"},
    {160, 1, 1, "sech"},
    {137, 2, Variable(1, 3), "setdiff"},
    {292, 3, 1, "setfield"},
    {201, 1, 1, "setstr"},
    {138, 2, Variable(1, 3), "setxor"},
    {126, 1, 1, "sign"},
    {151, 1, 1, "sin"},
    {176, 1, 1, "sinc"},
    {204, 1, 1, "single"},
    {157, 1, 1, "sinh"},
    {70, Variable(1, 2), Variable(1, 16), "size"},
    {186, Variable(1, 2), 1, "skewness"},
    {133, Variable(1, 3), Variable(0, 2), "sort"},
    {42, Variable(0, kUnbounded), 1, "sprintf"},
    {177, 1, 1, "sqrt"},
    {74, 1, 1, "squeeze"},
    {49, Variable(1, 3), Variable(0, 2), "sread"},
    {44, 2, Variable(1, 3), "sscanf"},
    {184, Variable(1, 3), 1, "std"},
    {304, 1, 1, "str2fun"},
    {226, Variable(2, 3), 1, "strcmp"},
    {227, Variable(2, 3), 1, "strcmpi"},
    {229, Variable(2, 3), 1, "strmatch"},
    {232, Variable(1, 2), Variable(1, 2), "strtok"},
    {231, 1, 1, "strtrim"},
    {285, Variable(0, kUnbounded), 1, "struct"},
    {287, 1, 1, "struct2cell"},
    {286, Variable(0, kUnbounded), 1, "structarray"},
    {84, Variable(0, kUnbounded), 1, "sub2ind"},
    {91, 3, 1, "subsasgn"},
    {89, 2, 1, "subsref"},
    {180, Variable(1, 2), 1, "sum"},
    {218, 1, 1, "swapbytes"},
    {51, Variable(1, 2), 1, "swrite"},
    {153, 1, 1, "tan"},
    {159, 1, 1, "tanh"},
    {238, 2, 1, "times"},
    {197, 1, 1, "trace"},
    {128, 1, 1, "transpose"},
    {192, Variable(1, 2), 1, "tril"},
    {193, Variable(1, 2), 1, "triu"},
    {220, 2, 1, "typecast"},
    {11, Variable(0, 16), 1, "true"},
    {209, 1, 1, "uint16"},
    {210, 1, 1, "uint32"},
    {212, 1, 1, "uint64"},
    {208, 1, 1, "uint8"},
    {119, 1, 1, "uminus"},
    {135, 2, Variable(1, 3), "union"},
    {134, 1, Variable(1, 3), "unique"},
    {255, 2, 1, "unsame"},
    {118, 1, 1, "uplus"},
    {224, 1, 1, "upper"},
    {183, Variable(1, 3), 1, "var"},
    {62, Variable(0, kUnbounded), 1, "vertcat"},
    {324, Variable(1, kUnbounded), 0, "warning"},
    {262, 2, 1, "xor"},
    {77, Variable(1, 16), 1, "zeros"},
    {0xFFFF, 0, 0, ""},
};

// Mnemonics indexed by opcode, read only by OpcodeMnemonic. GetOpcodeName names an opcode through
// its builtin row and gives nothing for machine steps such as Jump or LoadVar; this table names
// every opcode. None of the static checks below compare an entry with kOpcodeTable, so each name
// must keep the position of its opcode. The comment on each row of kOpcodeTable follows the same
// order.
constexpr const char* kMachineOpcodeNames[kOpcodeCount] = {
    "Nop",
    "PushZero",
    "PushOne",
    "i",
    "pi",
    "goldenratio",
    "inf",
    "nan",
    "realmin",
    "realmax",
    "eps",
    "true",
    "false",
    "PushSmallInt",
    "PushSmallImag",
    "PushDouble",
    "PushImagDouble",
    "PushSingle",
    "PushImagSingle",
    "PushInt8",
    "PushInt16",
    "PushInt32",
    "PushUint8",
    "PushUint16",
    "PushUint32",
    "PushInt32Wide",
    "PushUint32Wide",
    "PushInt64",
    "PushUint64",
    "PushInt64Wide",
    "PushUint64Wide",
    "PushSmallRange",
    "PushString8",
    "PushString16",
    "PushVoid",
    "PrintText8",
    "PrintText16",
    "Drop",
    "Dup",
    "Rotate",
    "disp",
    "format",
    "sprintf",
    "fprintf",
    "sscanf",
    "fscanf",
    "fgetl",
    "fgets",
    "fread",
    "sread",
    "fwrite",
    "swrite",
    "bwrite",
    "fclose",
    "redirect",
    "fflush",
    "fseek",
    "ftell",
    "feof",
    "clc",
    "PushEmpty",
    "horzcat",
    "vertcat",
    "cat",
    "MakeList",
    "AppendToList",
    "JoinValuesToList",
    "join",
    "cell",
    "ndims",
    "size",
    "length",
    "numel",
    "reshape",
    "squeeze",
    "permute",
    "ipermute",
    "zeros",
    "ones",
    "eye",
    "rand",
    "randn",
    "magic",
    "colon",
    "sub2ind",
    "ind2sub",
    "DeclareGlobal",
    "clear",
    "LoadVar",
    "subsref",
    "StoreVar",
    "subsasgn",
    "DisplayStored",
    "StoreAnsDisplay",
    "DisplayVar",
    "IncrementVar",
    "DecrementVar",
    "ClearVar",
    "GetField",
    "GetDynamicField",
    "IndexValue",
    "CellIndexValue",
    "IndexGetField",
    "IndexGetDynamicField",
    "IndexBeginning",
    "IndexEnd",
    "IndexMatrixRow",
    "IndexMatrixCol",
    "RefVar",
    "RefVarForAssign",
    "EndRef",
    "IndexVar",
    "EndRefAssign",
    "IndexVarForAssign",
    "nargin",
    "nargout",
    "deal",
    "variables",
    "uplus",
    "uminus",
    "conj",
    "complex",
    "real",
    "imag",
    "abs",
    "angle",
    "sign",
    "ctranspose",
    "transpose",
    "fliplr",
    "flipud",
    "flipdim",
    "rot90",
    "sort",
    "unique",
    "union",
    "intersect",
    "setdiff",
    "setxor",
    "ismember",
    "fix",
    "floor",
    "ceil",
    "round",
    "exp",
    "expm1",
    "log",
    "log10",
    "log1p",
    "log2",
    "reallog",
    "sin",
    "cos",
    "tan",
    "sec",
    "csc",
    "cot",
    "sinh",
    "cosh",
    "tanh",
    "sech",
    "csch",
    "coth",
    "asin",
    "acos",
    "atan",
    "asec",
    "acsc",
    "acot",
    "atan2",
    "asinh",
    "acosh",
    "atanh",
    "asech",
    "acsch",
    "acoth",
    "sinc",
    "sqrt",
    "realsqrt",
    "det",
    "sum",
    "prod",
    "mean",
    "var",
    "std",
    "moment",
    "skewness",
    "kurtosis",
    "cov",
    "cumsum",
    "cumprod",
    "diag",
    "tril",
    "triu",
    "repmat",
    "ndgrid",
    "meshgrid",
    "trace",
    "diff",
    "kron",
    "ischar",
    "setstr",
    "char",
    "double",
    "single",
    "int8",
    "int16",
    "int32",
    "uint8",
    "uint16",
    "uint32",
    "int64",
    "uint64",
    "isnumeric",
    "isfloat",
    "isinteger",
    "isscalar",
    "isvector",
    "swapbytes",
    "cast",
    "typecast",
    "isletter",
    "isdigit",
    "isspace",
    "upper",
    "lower",
    "strcmp",
    "strcmpi",
    "findstr",
    "strmatch",
    "deblank",
    "strtrim",
    "strtok",
    "plus",
    "minus",
    "mtimes",
    "mrdivide",
    "mldivide",
    "times",
    "rdivide",
    "ldivide",
    "rem",
    "mod",
    "conv",
    "conv2",
    "deconv",
    "filter",
    "addpol",
    "mpower",
    "power",
    "realpow",
    "inv",
    "eq",
    "ne",
    "same",
    "unsame",
    "lt",
    "gt",
    "le",
    "ge",
    "and",
    "or",
    "xor",
    "not",
    "any",
    "all",
    "min",
    "max",
    "cross",
    "dot",
    "find",
    "nnz",
    "isempty",
    "islogical",
    "logical",
    "isfinite",
    "isinf",
    "isnan",
    "exist",
    "num2list",
    "num2cell",
    "list2num",
    "islist",
    "iscell",
    "replist",
    "struct",
    "structarray",
    "struct2cell",
    "cell2struct",
    "isstruct",
    "isfield",
    "getfield",
    "setfield",
    "rmfield",
    "fieldnames",
    "orderfields",
    "class",
    "isobject",
    "isa",
    "methods",
    "eval",
    "feval",
    "builtin",
    "inline",
    "str2fun",
    "MakeFunctionRef",
    "fun2str",
    "Jump",
    "JumpIfTrue",
    "JumpIfFalse",
    "SkipOperand",
    "CaseTest",
    "ForNext",
    "ForNextRange",
    "RangeIterator",
    "RangeLastValue",
    "OrElseJump",
    "AndAlsoJump",
    "CallFunction",
    "ReservedCall",
    "CallByValue",
    "Return",
    "EndOfCode",
    "error",
    "warning",
    "rethrow",
    "lasterr",
    "lasterror",
    "TryMark",
    "LineMarker",
    "info",
    "assert",
    "EndOfThreadCode",
};

// Operator rows hold: kind, a number this file never reads, token, and the builtin the operator
// stands for. The three kSpecial rows carry "***" as their name and stand for no builtin. The
// kEndOfOperators row ends the table at index kOperatorCount. A token may repeat across kinds, as
// "-" does for minus and uminus. The names of non-special rows do not repeat, so GetOpcodeName's
// search by name finds one token per builtin.
constexpr OperatorRecord kOperatorTable[kOperatorCount + 1] = {
    {kInfix, 8, ";", "vertcat"},       {kInfix, 10, ",", "horzcat"},  {kInfix, 12, ":", "colon"},
    {kSpecial, 12, "?", "***"},        {kSpecial, 13, "||", "***"},   {kSpecial, 14, "&&", "***"},
    {kInfix, 15, "|", "or"},           {kInfix, 17, "&", "and"},      {kInfix, 19, "<=", "le"},
    {kInfix, 19, "<", "lt"},           {kInfix, 19, ">=", "ge"},      {kInfix, 19, ">", "gt"},
    {kInfix, 19, "===", "same"},       {kInfix, 19, "==", "eq"},      {kInfix, 19, "~==", "unsame"},
    {kInfix, 19, "~=", "ne"},          {kInfix, 20, "+", "plus"},     {kInfix, 20, "-", "minus"},
    {kInfix, 21, "*", "mtimes"},       {kInfix, 21, "/", "mrdivide"}, {kInfix, 21, "\\", "mldivide"},
    {kInfix, 21, ".*", "times"},       {kInfix, 21, "./", "rdivide"}, {kInfix, 21, ".\\", "ldivide"},
    {kInfix, 23, "^", "mpower"},       {kInfix, 23, ".^", "power"},   {kPrefix, 18, "~", "not"},
    {kPrefix, 22, "-", "uminus"},      {kPrefix, 22, "+", "uplus"},   {kPostfix, 24, "'", "ctranspose"},
    {kPostfix, 24, ".'", "transpose"}, {kEndOfOperators, 0, "", ""},
};

namespace {

// Compile-time string equality. It advances while a still has characters equal to b's, and the
// strings are equal only when both stop at their terminators. SameText("==", "===") is false
// because the terminator of a meets '=' in b.
constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// True when every character of prefix matches the start of text, and an empty prefix always
// matches. StartsWith("===", "==") is true. StartsWith("==", "===") is false because the text runs
// out while the prefix still has '='.
constexpr bool StartsWith(const char* text, const char* prefix) {
  while (*prefix != 0 && *prefix == *text) ++prefix, ++text;
  return *prefix == 0;
}

// Validates an opcode table and a builtin table against each other, and answers kInitError at the
// first bad row or kOk when every row passes. Being constexpr, it runs on the built-in tables at
// compile time through the static_assert below. CheckOpcodeTables runs it on tables supplied at
// run time.
[[nodiscard]] constexpr StatusCode CheckTables(const OpcodeRecord* opcodes, const BuiltinRecord* builtins) {
  for (int i = 0; i < kOpcodeCount; ++i) {
    const OpcodeRecord& r = opcodes[i];
    // Each row must sit at the index of its own opcode, because RecordOf indexes the table by
    // opcode. Its kind must lie between kNoOperands and kChars16 in the enum's order.
    if (r.opcode != i || r.kind < kNoOperands || r.kind > kChars16) return kInitError;
    // A kind with operands needs a nonzero count, and kNoOperands needs a count of zero or less.
    // PushString8 passes as kBytes with 1, and Nop passes as kNoOperands with 0.
    if (!((r.kind != kNoOperands && r.count != 0) || (r.kind == kNoOperands && r.count <= 0))) return kInitError;
    // Rows marked kIrregular, such as Dup, IndexValue or ForNext, have no fixed effect to check;
    // GetInstructionStackEffect refuses them with kBadArg.
    if (r.effect == kIrregular) continue;
    // The effect packs the input count above the low four bits and the output count in the low
    // four bits, so the whole value must fit in one byte.
    if (r.effect < 0 || r.effect > 0xFF) return kInitError;
    // A count read from an operand reads one of the row's own words.
    const int32_t counts[] = {r.effect >> 4, r.effect & 15};
    // Example: Rotate is kWords with 2 operand words and takes both counts from OperandWord(0).
    // That names word 0, which is below 2, so the row passes. The same effect on a kNoOperands row
    // would be rejected.
    for (const int32_t c : counts)
      if (c >= kFirstOperandCount && (r.kind != kWords || c - kFirstOperandCount >= r.count)) return kInitError;
  }
  // Walks the builtin rows up to the 0xFFFF sentinel, so the table passed in must end with that
  // row.
  for (const BuiltinRecord* b = builtins; b->id != 0xFFFF; ++b) {
    // The id indexes the opcode table just below, so it must be a core opcode; no native can be
    // listed in this table.
    if (b->id < 0 || b->id >= kOpcodeCount) return kInitError;
    const OpcodeRecord& r = opcodes[b->id];
    // Irregular opcodes skip the count checks below, so their builtin rows are not compared with
    // any effect.
    if (r.effect == kIrregular) continue;
    // IsVariableCount separates a count made with Variable from a fixed one. A variable count must
    // match a nibble that reads an operand word, and a fixed count must match one that does not.
    const bool inVar = IsVariableCount(b->inputs), outVar = IsVariableCount(b->outputs);
    // A variable count is the caller's, so the instruction carries it.
    if (inVar != (r.effect >> 4 >= kFirstOperandCount) || outVar != ((r.effect & 15) >= kFirstOperandCount))
      return kInitError;
    // A fixed input count must equal the effect's high nibble. For example, disp states 1 input,
    // which matches Effect(1, 0) of opcode 40.
    if (!inVar && b->inputs != r.effect >> 4) return kInitError;
    // Likewise for outputs: class states 1 output, and the low nibble of opcode 296 is 1. The
    // inputs of class are variable and come from an operand word instead.
    if (!outVar && b->outputs != (r.effect & 15)) return kInitError;
    // Each variable count takes exactly one operand word, so a row with m of them needs exactly m
    // words. methods has one variable output and opcode 299 has one word. builtin and feval have
    // both counts variable and two words each.
    const int m = int{inVar} + int{outVar};
    if (m > 0 && m != r.count) return kInitError;
  }
  return kOk;
}

// The scanner takes the first operator whose token matches, so a token must
// come before every shorter token that is its prefix.
constexpr bool LongerTokensFirst() {
  // Compares each operator row with every later one, stopping before the sentinel row. It is
  // quadratic in the number of operators but is called only from a static_assert.
  for (int i = 0; i < kOperatorCount; ++i)
    for (int j = i + 1; j < kOperatorCount; ++j) {
      const char* a = kOperatorTable[i].token;
      const char* b = kOperatorTable[j].token;
      // Equal tokens of different kinds, such as infix and prefix "-", are allowed. Otherwise a
      // later token that begins with an earlier one fails the check. That is why "<=" comes before
      // "<" and "===" before "==": swapping either pair would put the longer token after its
      // prefix.
      if (!SameText(a, b) && StartsWith(b, a)) return false;
    }
  return true;
}

// Checks that every operator other than a kSpecial one names a row of kBuiltinTable. Infix "+"
// names plus, which is found as {233, 2, 1, "plus"}.
constexpr bool OperatorsNameBuiltins() {
  for (int i = 0; i < kOperatorCount; ++i) {
    const OperatorRecord& op = kOperatorTable[i];
    if (op.kind == kSpecial) continue;
    bool found = false;
    // A linear search that stops at the sentinel or at the first match. The match is exact through
    // SameText, so "minus" does not match "uminus".
    for (const BuiltinRecord* b = kBuiltinTable; b->id != 0xFFFF && !found; ++b) found = SameText(b->name, op.name);
    if (!found) return false;
  }
  return true;
}

// Runs the full table check during compilation, so an inconsistent row in the built-in tables
// stops the build.
static_assert(CheckTables(kOpcodeTable, kBuiltinTable) == kOk);
// The builtin sentinel must sit exactly at index kBuiltinCount, which ties the count to the
// table's length. GetBuiltinNameByIndex stops below that index, so it never returns the sentinel's
// empty name.
static_assert(kBuiltinTable[kBuiltinCount].id == 0xFFFF);
// The same rule holds for operators. GetBuiltinNameByIndex in operator form returns tokens only
// for n below kOperatorCount, and the searches in GetOpcodeName stop at this row.
static_assert(kOperatorTable[kOperatorCount].kind == kEndOfOperators);
// Ties the enum's last value to the table's size, so the casts to Op in IsMultiValueInstruction
// and HasRelativeJumpOperand cover the same range of opcodes as the table.
static_assert(static_cast<int>(Op::EndOfThreadCode) == kOpcodeCount - 1);
// Keeps a longer operator token ahead of every shorter token that is its prefix.
static_assert(LongerTokensFirst());
// Keeps every non-special operator tied to a core builtin name.
static_assert(OperatorsNameBuiltins());

// Unchecked index. Every caller in this file first ensures that 0 <= opcode < kOpcodeCount, either
// by an unsigned compare or by both bounds.
const OpcodeRecord& RecordOf(int opcode) { return kOpcodeTable[opcode]; }

// Writes a name into a 32-byte buffer. The buffer is cleared first and at most 31 bytes are
// copied, so out always ends with a zero. A 40-byte name keeps only its first 31 bytes.
void CopyName(const char* name, char out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, name, strnlen(name, 31));
}

}  // namespace

// Runs the same checks as the compile-time assertion on opcode and builtin tables supplied at run
// time. The builtin table must end with an id of 0xFFFF.
StatusCode CheckOpcodeTables(const OpcodeRecord* opcodes, const BuiltinRecord* builtins) {
  return CheckTables(opcodes, builtins);
}

// Returns the length of the instruction at code in int16 words, with the opcode word included.
// code + GetInstructionLength(code) is therefore the next instruction, which is how IsPureCode
// steps through code.
int GetInstructionLength(const int16_t* code) {
  // The opcode is read unsigned, so a negative word counts as an opcode past the table and takes
  // the native path below.
  const uint16_t op = static_cast<uint16_t>(code[0]);
  // An opcode beyond the table is a native. It carries two operand words, the input and output
  // counts that GetInstructionStackEffect reads.
  if (op >= kOpcodeCount) return 3;
  const OpcodeRecord& r = RecordOf(op);
  const int n = r.count;
  switch (r.kind) {
    case kNoOperands:
      // A kNoOperands instruction is the opcode word alone.
      return 1;
    // One word per operand: IndexValue, which is kWords with 3 operands, takes 4 words.
    case kWords:
      return n + 1;
    // Two words per operand for pairs and 32-bit values: PushInt32Wide takes 3 words.
    case kPairs:
    case kInt32s:
      return 2 * n + 1;
    // Four 16-bit words per 64-bit integer or double: PushDouble takes 5 words.
    case kInt64s:
    case kDoubles:
      return 4 * n + 1;
    // code[1] counts bytes, packed two to a word and rounded up. A 5-byte PushString8 takes 2 + 3
    // = 5 words; a 4-byte one takes 2 + 2 = 4.
    case kBytes:
      return 2 + (static_cast<uint16_t>(code[1]) + 1) / 2;
    // code[1] counts 16-bit characters, one per word, so a 3-character PushString16 takes 5 words.
    case kChars16:
      return 2 + static_cast<uint16_t>(code[1]);
  }
  // Reached only for a kind outside the cases above. CheckTables limits the kind to the enum range
  // from kNoOperands to kChars16.
  return 1;
}

// Gives how many values the instruction pops and pushes, taken either from its table row or from
// its own operand words. Returns kBadArg for kIrregular rows, whose effect this function cannot
// state.
StatusCode GetInstructionStackEffect(const int16_t* code, int* inputs, int* outputs) {
  const uint16_t op = static_cast<uint16_t>(code[0]);
  // Natives carry their input and output counts in words 1 and 2, which matches the three-word
  // length GetInstructionLength gives them.
  if (op >= kOpcodeCount) {
    *inputs = code[1];
    *outputs = code[2];
    return kOk;
  }
  const int32_t effect = RecordOf(op).effect;
  // Callers must handle Dup, IndexValue and the other kIrregular rows themselves; in that case
  // inputs and outputs are left untouched.
  if (effect == kIrregular) return kBadArg;
  // A count at or above kFirstOperandCount is read from operand word c - kFirstOperandCount.
  // horzcat {61, 3} has Effect(OperandWord(0), 1), which gives 3 inputs and 1 output. size {70, 1,
  // 2} gives 1 input and 2 outputs.
  const auto count = [code](int32_t c) { return c >= kFirstOperandCount ? code[1 + c - kFirstOperandCount] : c; };
  *inputs = count(effect >> 4);
  *outputs = count(effect & 15);
  return kOk;
}

// Writes into a 32-byte buffer the builtin name of a core opcode or the name of a native. With
// operatorForm set, it writes the operator token instead when one exists. out stays empty for a
// negative opcode, for a core opcode without a builtin row, or for a native that is not found.
void GetOpcodeName(EngineContext* ctx, int opcode, bool operatorForm, char out[32]) {
  std::memset(out, 0, 32);
  // A native that takes an operator's function over is named as the core
  // builtin it stands in for, so that a failure reads the same either way.
  const auto operatorToken = [&](const char* name) {
    // Returns the token of the first operator row whose builtin name matches, or null when none
    // does. Because names are distinct, "minus" yields "-" from the infix row and "uminus" yields
    // "-" from the prefix row.
    for (const OperatorRecord* op = kOperatorTable; op->kind != kEndOfOperators; ++op)
      if (std::strcmp(op->name, name) == 0) return op->token;
    return static_cast<const char*>(nullptr);
  };
  // Natives are numbered after the core opcodes, so opcode - kOpcodeCount is the index passed to
  // FindNative. Without a context there are no natives to search, and out stays empty.
  if (opcode >= kOpcodeCount) {
    NativeRef n;
    if (ctx == nullptr || !FindNative(ctx, opcode - kOpcodeCount, &n)) return;
    // The native's name is copied truncated to 31 bytes. The token lookup then reads out, so a
    // longer native name is compared in its truncated form.
    CopyName(n.record->name, out);
    if (const char* token = operatorForm ? operatorToken(out) : nullptr; token != nullptr) CopyName(token, out);
    return;
  }
  // A negative core opcode names nothing.
  if (opcode < 0) return;
  // A linear search for the first row with the opcode: 6 gives "inf" rather than "Inf", and 3
  // gives "i" rather than "j".
  const BuiltinRecord* b = kBuiltinTable;
  while (b->id != 0xFFFF && b->id != opcode) ++b;
  // Opcodes with no builtin row, such as Nop, Jump or LoadVar, leave out empty; OpcodeMnemonic
  // names those.
  if (b->id == 0xFFFF) return;
  // With operatorForm set, plus (233) becomes "+" and ctranspose (127) becomes "'". A builtin that
  // no operator names keeps its own name.
  if (const char* token = operatorForm ? operatorToken(b->name) : nullptr; token != nullptr)
    return CopyName(token, out);
  CopyName(b->name, out);
}

// Enumerates callable names by index, for a caller that counts n up from 0 until null comes back.
// Indices below kBuiltinCount are the core builtins in table order, and the ones after them are
// natives. With operatorForm set, it enumerates operator tokens instead and sets neither
// out-parameter.
const char* GetBuiltinNameByIndex(EngineContext* ctx, int n, bool operatorForm, const char** library,
                                  bool* sandboxAllowed) {
  if (n < 0) return nullptr;
  if (operatorForm) return n < kOperatorCount ? kOperatorTable[n].token : nullptr;
  if (n < kBuiltinCount) {
    // Every core builtin reports the same library text and sandboxAllowed set to true.
    if (library) *library = "RVO";
    if (sandboxAllowed) *sandboxAllowed = true;
    return kBuiltinTable[n].name;
  }
  // Then the natives, counting only names a program can call (headers and
  // hooks are skipped), each under the header it follows.
  n -= kBuiltinCount;
  // Libraries are walked in order and n keeps counting down across all of them, so a native's
  // index depends on every callable name listed before it.
  for (int i = 0; ctx != nullptr && i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    // The header is reset for each library, so a name that comes before any header in its library
    // gets an empty library text and sandboxAllowed false.
    const char* header = nullptr;
    for (int k = 0; k < e.count; ++k) {
      const char* name = e.first[k].name;
      // A name starting with '@' or '!' is a header, and it covers the names after it until the
      // next header.
      if (name[0] == '@' || name[0] == '!') header = name;
      // Only names starting with a letter or an underscore count. The cast keeps isalpha's
      // argument within unsigned char range for bytes above 127. Headers fail this test, so they
      // take no index.
      const bool callable = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
      // The post-decrement counts off the callable names to skip. With n = 1, the first callable
      // name is passed over and n becomes 0; the next callable name is then returned.
      if (!callable || n-- > 0) continue;
      // The library text is the header without its leading marker character.
      if (library) *library = header != nullptr ? header + 1 : "";
      // A native is allowed in the sandbox only under a '!' header.
      if (sandboxAllowed) *sandboxAllowed = header != nullptr && header[0] == '!';
      return name;
    }
  }
  // Reached past the last native, and immediately when ctx is null.
  return nullptr;
}

// True when the instruction can give a number of results that its operand chooses. That holds for
// every native and for each core opcode whose output count is read from an operand word, apart
// from the three cases listed below.
bool IsMultiValueInstruction(int opcode) {
  // Every native counts as multi-value without its record being looked at.
  if (opcode >= kOpcodeCount) return true;
  if (opcode < 0) return false;
  switch (static_cast<Op>(opcode)) {
    // Their output counts are operand words too, but an anonymous function
    // whose body ends in one gives a single value: a callee called by value
    // refuses a second output, and lasterr's identifier is not offered.
    case Op::Rotate:
    case Op::CallByValue:
    case Op::Lasterr:
      return false;
    default:
      break;
  }
  // Irregular rows count as single-valued. Otherwise size (70) and methods (299) qualify, since
  // their output counts come from an operand word, while class (296), with a fixed 1 output, does
  // not.
  const int32_t effect = RecordOf(opcode).effect;
  return effect != kIrregular && (effect & 15) >= kFirstOperandCount;
}

// Lists the opcodes whose first operand word is a signed jump offset, which are the ones
// GetJumpTarget resolves. Any other opcode, natives included, has no jump operand.
bool HasRelativeJumpOperand(int opcode) {
  switch (static_cast<Op>(opcode)) {
    case Op::Jump:
    case Op::JumpIfTrue:
    case Op::JumpIfFalse:
    case Op::SkipOperand:
    case Op::CaseTest:
    case Op::ForNext:
    case Op::ForNextRange:
    case Op::OrElseJump:
    case Op::AndAlsoJump:
    case Op::TryMark:
      return true;
    default:
      return false;
  }
}

// Gives the target of a jump as a word offset from the start of the instruction at code. Returns
// false when the instruction has no jump operand.
bool GetJumpTarget(const int16_t* code, int* target) {
  const uint16_t op = static_cast<uint16_t>(code[0]);
  if (!HasRelativeJumpOperand(op)) return false;
  // TryMark has two operand words, three words in all, and its offset counts from the word after
  // it. An offset of 10 gives a target of 13, and an offset of 0 means the mark has no target.
  if (op == static_cast<uint16_t>(Op::TryMark)) {
    if (code[1] == 0) return false;
    *target = 3 + code[1];
    return true;
  }
  *target = 2 + code[1];
  // The other jumps have one operand word, two words in all, so their offset also counts from the
  // next instruction. Jump {307, 4} targets 6, and {307, -2} targets 0, the Jump itself.
  return true;
}

// True when every instruction in the length words starting at code is a core opcode flagged kPure.
// A length of zero counts as pure.
bool IsPureCode(const int16_t* code, int length) {
  const int16_t* end = code + length;
  while (code < end) {
    const uint16_t op = static_cast<uint16_t>(*code);
    // A native is never treated as pure here. One impure instruction, such as StoreVar or rand,
    // makes the whole code impure; LoadVar and plus are pure.
    if (op >= kOpcodeCount || (RecordOf(op).flags & kPure) == 0) return false;
    // Steps by each instruction's length, so operand words such as a pushed double are never read
    // as opcodes.
    code += GetInstructionLength(code);
  }
  return true;
}

// Returns the machine mnemonic of any core opcode. Natives and negative values give an empty
// string, not null.
const char* OpcodeMnemonic(int opcode) {
  if (opcode < 0 || opcode >= kOpcodeCount) return "";
  return kMachineOpcodeNames[opcode];
}

// Finds a core builtin by a name of length characters that need not be zero-terminated. The match
// is exact and case-sensitive, so "Inf" and "inf" are found as separate rows.
const BuiltinRecord* FindBuiltin(const char* name, int length) {
  // An empty name, or one too long to fit the name field with its terminator, matches nothing and
  // is rejected before any comparison.
  if (length <= 0 || length >= static_cast<int>(sizeof(BuiltinRecord::name))) return nullptr;
  for (const BuiltinRecord* b = kBuiltinTable; b->id != 0xFFFF; ++b)
    if (std::strncmp(b->name, name, length) == 0 && b->name[length] == 0) return b;
  return nullptr;
}
