#pragma once
// Truncated singular value decomposition of a sparse matrix by the Lanczos method on AᵀA: plain records
// and free functions. Failures give no result and one diagnostic line on stderr, never a message to the user.
// Every call keeps its state to itself, so decompositions on several threads do not disturb one another.
#include <cstdint>
#include <cstdlib>
#include <memory>

// Frees what the library allocated with calloc.
struct SVDFree {
    void operator()(void* block) const noexcept { std::free(block); }
};
template <class T>
using SVDArray = std::unique_ptr<T[], SVDFree>;

// Dense matrix: `value[i]` points at row i of one zero-filled block stored row after row.
struct DMat {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    SVDArray<double*> value;
    SVDArray<double> block;
};

// Sparse matrix in compressed columns: column j holds entries pointr[j] … pointr[j + 1] - 1, rows ascending.
struct SMat {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::int64_t vals = 0;
    SVDArray<std::int64_t> pointr;
    SVDArray<std::int64_t> rowind;
    SVDArray<double> value;
};

struct SVDRec;
void svdDisposeDMat(DMat* matrix);
void svdDisposeSMat(SMat* matrix);
void svdDisposeSVDRec(SVDRec* record);

struct DMatDispose {
    void operator()(DMat* matrix) const noexcept { svdDisposeDMat(matrix); }
};
struct SMatDispose {
    void operator()(SMat* matrix) const noexcept { svdDisposeSMat(matrix); }
};
struct SVDRecDispose {
    void operator()(SVDRec* record) const noexcept { svdDisposeSVDRec(record); }
};
using DMatPtr = std::unique_ptr<DMat, DMatDispose>;
using SMatPtr = std::unique_ptr<SMat, SMatDispose>;
using SVDRecPtr = std::unique_ptr<SVDRec, SVDRecDispose>;

// Decomposition: d triplets; Ut is d × rows and Vt d × cols, one singular vector per row; S descending.
struct SVDRec {
    std::int32_t d = 0;
    DMatPtr Ut;
    SVDArray<double> S;
    DMatPtr Vt;
};

DMatPtr svdNewDMat(std::int32_t rows, std::int32_t cols);
SMatPtr svdNewSMat(std::int64_t rows, std::int64_t cols, std::int64_t vals);
SVDRecPtr svdNewSVDRec();

SMatPtr svdConvertDtoS(const DMat* dense);
DMatPtr svdNewTransposedDMat(const DMat* dense);
SMatPtr svdNewTransposedSMat(const SMat* sparse);

// All dimensions when `dimensions` is 0, end interval [-1e-30, 1e-30], kappa 1e-6.
SVDRecPtr svdLAS2A(const SMat* A, std::int64_t dimensions);
SVDRecPtr svdLAS2(const SMat* A, std::int64_t dimensions, std::int64_t iterations, double endl, double endr,
                  double kappa);
