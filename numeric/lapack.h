// The LAPACK and BLAS routines the system calls, declared as gfortran passes
// them: every argument by address, integers 32-bit (LP64), complex elements as
// interleaved pairs, and one hidden length per character argument, after all
// the others. Omitting those lengths is undefined behaviour that works until a
// routine reads past a one-letter string. The system does not link them: it
// calls them through the table of numeric/lapacklibrary.h, whose entries take
// these declarations' types; code that links the library may call them here.
#pragma once

#include <complex>
#include <cstddef>

extern "C" {

using LapackComplex = std::complex<double>;

// Factorisations and solves.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// LU with partial pivoting of an m x n complex matrix in place: ipiv receives min(m, n) 1-based
// row swaps, and info > 0 names a diagonal of U that is exactly zero.
void zgetrf_(const int* m, const int* n, LapackComplex* a, const int* lda, int* ipiv, int* info);
// Solves A·X = B for an n x n A by LU: A is overwritten with its factors, B with X, and info > 0
// means A is singular.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
// The complex form of dgesv_, with the same in-place rule for A and B.
void zgesv_(const int* n, const int* nrhs, LapackComplex* a, const int* lda, int* ipiv, LapackComplex* b,
            const int* ldb, int* info);
// Least squares through the SVD: singular values below rcond times the largest count as zero, rank
// returns how many remain, and b needs max(m, n) rows to hold the n-row answer.
void dgelss_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
             double* s, const double* rcond, int* rank, double* work, const int* lwork, int* info);
// Complex dgelss_, with rwork of 5·min(m, n) reals beside the complex work.
void zgelss_(const int* m, const int* n, const int* nrhs, LapackComplex* a, const int* lda, LapackComplex* b,
             const int* ldb, double* s, const double* rcond, int* rank, LapackComplex* work, const int* lwork,
             double* rwork, int* info);
// Cholesky factor of a symmetric positive definite matrix, written into the triangle that uplo
// names; info > 0 gives the order of the first leading minor that is not positive.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
// Hermitian form of dpotrf_; the other triangle is neither read nor written.
void zpotrf_(const char* uplo, const int* n, LapackComplex* a, const int* lda, int* info, size_t uploLength);

// Norms and condition estimates.
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work,
               size_t normLength);
// Returns the norm that its letter selects ('1', 'I', 'F' or 'M') of a complex matrix; work (m
// reals) is read only for the infinity norm.
double zlange_(const char* norm, const int* m, const int* n, const LapackComplex* a, const int* lda, double* work,
               size_t normLength);
// Estimates the reciprocal condition number from dgetrf_'s factors, given anorm, the original
// matrix's norm taken with the same letter; work is 4n doubles and iwork n ints.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info, size_t normLength);
// Complex dgecon_: work of 2n complex elements, rwork of 2n reals.
void zgecon_(const char* norm, const int* n, const LapackComplex* a, const int* lda, const double* anorm, double* rcond,
             LapackComplex* work, double* rwork, int* info, size_t normLength);

// Eigenvalues and singular values.
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr, double* wi,
            double* vl, const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info,
            size_t jobvlLength, size_t jobvrLength);
// Complex eigenvalues w and eigenvectors; lapackdecomp passes vr as both vl and vr with jobvl "N",
// so only right vectors are written, and rwork takes 2n reals.
void zgeev_(const char* jobvl, const char* jobvr, const int* n, LapackComplex* a, const int* lda, LapackComplex* w,
            LapackComplex* vl, const int* ldvl, LapackComplex* vr, const int* ldvr, LapackComplex* work,
            const int* lwork, double* rwork, int* info, size_t jobvlLength, size_t jobvrLength);
// Symmetric eigenproblem: with range "A", vl, vu, il and iu are not read, m returns how many were
// found, w is ascending, and isuppz needs 2n ints.
void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a, const int* lda,
             const double* vl, const double* vu, const int* il, const int* iu, const double* abstol, int* m, double* w,
             double* z, const int* ldz, int* isuppz, double* work, const int* lwork, int* iwork, const int* liwork,
             int* info, size_t jobzLength, size_t rangeLength, size_t uploLength);
// Hermitian form of dsyevr_; lrwork and liwork give the sizes of rwork and iwork, which
// lapackdecomp sets to 24n and 10n.
void zheevr_(const char* jobz, const char* range, const char* uplo, const int* n, LapackComplex* a, const int* lda,
             const double* vl, const double* vu, const int* il, const int* iu, const double* abstol, int* m, double* w,
             LapackComplex* z, const int* ldz, int* isuppz, LapackComplex* work, const int* lwork, double* rwork,
             const int* lrwork, int* iwork, const int* liwork, int* info, size_t jobzLength, size_t rangeLength,
             size_t uploLength);
// SVD: jobu 'A' writes all m columns of U, 'S' the first min(m, n), 'N' none, and jobvt chooses
// VT's rows the same way; a is destroyed, and info > 0 counts superdiagonals that did not
// converge.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             size_t jobuLength, size_t jobvtLength);
// Complex dgesvd_; rwork holds 5·min(m, n) reals.
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, LapackComplex* a, const int* lda,
             double* s, LapackComplex* u, const int* ldu, LapackComplex* vt, const int* ldvt, LapackComplex* work,
             const int* lwork, double* rwork, int* info, size_t jobuLength, size_t jobvtLength);

// Generalized eigenvalues, Schur forms and reductions. A selection function
// is never passed (SORT = "N"), so it and BWORK may be null.
using LapackSelect = int (*)(...);
// Eigenvalues of the pencil (A, B) as (alphar + i·alphai)/beta, left unreduced so that beta = 0
// can mark an infinite one; a complex pair fills consecutive entries, with alphai of opposite
// signs.
void dgegv_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* b, const int* ldb,
            double* alphar, double* alphai, double* beta, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, size_t jobvlLength, size_t jobvrLength);
// Complex dgegv_: alpha and beta are complex, and rwork takes 8n reals.
void zgegv_(const char* jobvl, const char* jobvr, const int* n, LapackComplex* a, const int* lda, LapackComplex* b,
            const int* ldb, LapackComplex* alpha, LapackComplex* beta, LapackComplex* vl, const int* ldvl,
            LapackComplex* vr, const int* ldvr, LapackComplex* work, const int* lwork, double* rwork, int* info,
            size_t jobvlLength, size_t jobvrLength);
// Real Schur form: a becomes the quasi-triangular T, with 2x2 blocks for complex pairs, and vs
// holds the Schur vectors when jobvs is "V"; with sort "N", sdim is zero.
void dgees_(const char* jobvs, const char* sort, LapackSelect select, const int* n, double* a, const int* lda,
            int* sdim, double* wr, double* wi, double* vs, const int* ldvs, double* work, const int* lwork, int* bwork,
            int* info, size_t jobvsLength, size_t sortLength);
// Complex Schur form: T is upper triangular, and rwork takes n reals.
void zgees_(const char* jobvs, const char* sort, LapackSelect select, const int* n, LapackComplex* a, const int* lda,
            int* sdim, LapackComplex* w, LapackComplex* vs, const int* ldvs, LapackComplex* work, const int* lwork,
            double* rwork, int* bwork, int* info, size_t jobvsLength, size_t sortLength);
// Generalized Schur (QZ) form: a and b become S and T with A = VSL·S·VSRᵀ; info > 0 covers
// failures of both the iteration and the reordering, so lapackdecomp treats any nonzero info as
// failure.
void dgges_(const char* jobvsl, const char* jobvsr, const char* sort, LapackSelect selctg, const int* n, double* a,
            const int* lda, double* b, const int* ldb, int* sdim, double* alphar, double* alphai, double* beta,
            double* vsl, const int* ldvsl, double* vsr, const int* ldvsr, double* work, const int* lwork, int* bwork,
            int* info, size_t jobvslLength, size_t jobvsrLength, size_t sortLength);
// Complex dgges_: S and T are both triangular, and rwork takes 8n reals.
void zgges_(const char* jobvsl, const char* jobvsr, const char* sort, LapackSelect selctg, const int* n,
            LapackComplex* a, const int* lda, LapackComplex* b, const int* ldb, int* sdim, LapackComplex* alpha,
            LapackComplex* beta, LapackComplex* vsl, const int* ldvsl, LapackComplex* vsr, const int* ldvsr,
            LapackComplex* work, const int* lwork, double* rwork, int* bwork, int* info, size_t jobvslLength,
            size_t jobvsrLength, size_t sortLength);
// Reduces a to upper Hessenberg form between ilo and ihi, keeping the reflectors below the first
// subdiagonal and their scalars in tau (n - 1 of them).
void dgehrd_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
// The complex form of dgehrd_, with the same layout of reflectors and tau.
void zgehrd_(const int* n, const int* ilo, const int* ihi, LapackComplex* a, const int* lda, LapackComplex* tau,
             LapackComplex* work, const int* lwork, int* info);
// Builds in place the orthogonal Q of dgehrd_ from its a and tau, with the same ilo and ihi.
void dorghr_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
// Builds the unitary Q of zgehrd_ from its a and tau.
void zunghr_(const int* n, const int* ilo, const int* ihi, LapackComplex* a, const int* lda, const LapackComplex* tau,
             LapackComplex* work, const int* lwork, int* info);
// Balancing: job "S" scales without permuting, so ilo comes back as 1 and ihi as n, and scale
// holds the diagonal scaling factors.
void dgebal_(const char* job, const int* n, double* a, const int* lda, int* ilo, int* ihi, double* scale, int* info,
             size_t jobLength);
// Complex dgebal_; scale stays real.
void zgebal_(const char* job, const int* n, LapackComplex* a, const int* lda, int* ilo, int* ihi, double* scale,
             int* info, size_t jobLength);

// QR factorisations and their orthogonal factors.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
// Complex QR: R lands in the upper triangle and the reflectors below the diagonal, with min(m, n)
// scalars in tau.
void zgeqrf_(const int* m, const int* n, LapackComplex* a, const int* lda, LapackComplex* tau, LapackComplex* work,
             const int* lwork, int* info);
// QR with column pivoting: a nonzero jpvt entry on entry moves its column to the front, and a zero
// one leaves it free; on exit jpvt[j] is the 1-based original column placed at j. work is 3n
// doubles.
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work, int* info);
// Complex dgeqpf_: work of n complex elements, rwork of 2n reals.
void zgeqpf_(const int* m, const int* n, LapackComplex* a, const int* lda, int* jpvt, LapackComplex* tau,
             LapackComplex* work, double* rwork, int* info);
// Forms the first n columns of Q from the k reflectors of dgeqrf_ or dgeqpf_; needs m >= n >= k.
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
// Unblocked complex counterpart of dorgqr_: it has no lwork, and its work takes n complex
// elements.
void zung2r_(const int* m, const int* n, const int* k, LapackComplex* a, const int* lda, const LapackComplex* tau,
             LapackComplex* work, int* info);

// C := alpha·op(A)·op(B) + beta·C, and C := alpha·A·Aᵀ + beta·C (or AᵀA) on one triangle.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, size_t transaLength, size_t transbLength);
// Writes only the uplo triangle of C; trans "N" gives A·Aᵀ with A n x k, and "T" gives Aᵀ·A with A
// k x n.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, size_t uploLength, size_t transLength);
// Complex dgemm_; a transa or transb of "C" takes the conjugate transpose, which lapackdecomp uses
// to form U·F·Uᴴ.
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const LapackComplex* alpha, const LapackComplex* a, const int* lda, const LapackComplex* b, const int* ldb,
            const LapackComplex* beta, LapackComplex* c, const int* ldc, size_t transaLength, size_t transbLength);

// LAPACK's error routine: called with the routine's name (blank-padded, not
// terminated) and the position of the first illegal argument.
void xerbla_(const char* name, const int* info, size_t nameLength);

// OpenBLAS's build description ("OpenBLAS 0.3.21 ..."), for checking which
// library a process loaded.
char* openblas_get_config(void);
}
