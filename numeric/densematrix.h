// Products and square solves of double matrices held row by row, a complex
// matrix as its real block then its imaginary block. Large ones go through
// BLAS and LAPACK, small ones (and every one when that library does not open)
// through the plain loops and the numerical library's kernels; all results
// agree with the kernels to rounding.
#pragma once

#include <cstdint>

#include "numeric/numeric.h"

// C = A B, row by row, each C(i, j) summed over increasing k; C (m x p) need
// not be cleared. Complex operands are a real block followed by an imaginary one.
// A poll, when given, is asked once per row of C.
void MultiplyRealMatrices(int m, int n, int p, const double* a, const double* b, double* c, BreakPoll* poll);
void MultiplyComplexMatrices(int m, int n, int p, const double* a, const double* b, double* c, BreakPoll* poll);

// Below this many multiply-adds (m n p) a product runs the plain loop.
constexpr int64_t kBlasProductWork = 32 * 32 * 32;
// From this order on a square solve goes through LAPACK.
constexpr int kLapackSolveOrder = 32;

// C = A B for A m x n and B n x p; each complex flag says whether that
// operand's imaginary block follows its real one. C is complex when either is.
// The poll is asked on the plain loops' road (BLAS cannot be stopped).
void MultiplyDense(int m, int n, int p, const double* a, bool aComplex, const double* b, bool bComplex, double* c,
                   BreakPoll* poll);

// Scratch (in doubles) that the LAPACK path of the solves below needs; 0 when
// the system is small enough for the kernels alone.
int64_t LeftSolveScratch(int n, int k, bool complex);
int64_t RightSolveScratch(int n, int k, bool complex);

// A X = B: A n x n (destroyed), B n x k overwritten by X. complexA implies a
// complex B; a complex B with a real A solves both blocks with one factor.
// perm holds n ints; scratch as LeftSolveScratch asks. An exactly singular
// factor falls back to the kernel, so a zero pivot still gives Inf or NaN.
void SolveLeftDense(double* a, bool complexA, double* b, bool complexB, int n, int k, int32_t* perm, double* scratch,
                    BreakPoll* poll);
// X A = B for k rows of length n in B (a complex B with a real A: 2k rows).
void SolveRightDense(double* a, bool complexA, double* b, bool complexB, int n, int k, int32_t* perm, double* scratch,
                     BreakPoll* poll);
