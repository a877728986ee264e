/*
 * Supplies the numerics tests with matrices, conversions and reference results. An Eigen matrix
 * goes through decompose into the solver under test, and rowsOf brings the resulting vectors back
 * for comparison. denseCenteredFit solves the spline system with Eigen instead, and digestOf
 * condenses a decomposition into one number for exact comparison.
 */
#pragma once
// Conversions between Eigen and the decomposition's records, and the dense reference of the spline fit.
#include <Eigen/Dense>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "app/statistics/numerics/MoodSpline.h"
#include "app/statistics/numerics/SVDRec.h"

namespace numerics_test {

inline DMatPtr toDMat(const Eigen::MatrixXd& A) {
    DMatPtr dense = svdNewDMat(static_cast<std::int32_t>(A.rows()), static_cast<std::int32_t>(A.cols()));
    for (Eigen::Index i = 0; i < A.rows(); ++i)
        for (Eigen::Index j = 0; j < A.cols(); ++j) dense->value[i][j] = A(i, j);
    return dense;
}

inline SVDRecPtr decompose(const Eigen::MatrixXd& A) {
    // The dense temporary lives until the end of this statement, just long enough for the
    // conversion to read it.
    SMatPtr sparse = svdConvertDtoS(toDMat(A).get());
    return svdLAS2A(sparse.get(), 0);
}

// The first `count` rows of a record's matrix.
inline Eigen::MatrixXd rowsOf(const DMat& matrix, std::int64_t count) {
    // count must not exceed the matrix's rows. Singular vectors are stored as rows, so callers
    // transpose the result to get columns.
    Eigen::MatrixXd out(count, matrix.cols);
    for (std::int64_t i = 0; i < count; ++i)
        for (std::int64_t j = 0; j < matrix.cols; ++j) out(i, j) = matrix.value[i][j];
    return out;
}

inline Eigen::MatrixXd designMatrix(const std::vector<double>& x, int n) {
    Eigen::MatrixXd A(static_cast<Eigen::Index>(x.size()), n);
    for (size_t i = 0; i < x.size(); ++i)
        for (int j = 0; j < n; ++j) A(static_cast<Eigen::Index>(i), j) = MoodSplineBasis(n, x[i] - j);
    return A;
}

inline Eigen::MatrixXd randomMatrix(Eigen::Index rows, Eigen::Index cols, unsigned seed, double density = 1.0) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0), keep(0.0, 1.0);
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(rows, cols);
    // keep stays below 1, so the default density fills every entry.
    for (Eigen::Index i = 0; i < rows; ++i)
        for (Eigen::Index j = 0; j < cols; ++j)
            if (keep(random) < density) A(i, j) = value(random);
    return A;
}

// The same least-squares system solved densely: Eigen's SVD, the same 0.2 cut, c = Σ v (u·y) / σ.
struct DenseFit {
    std::vector<double> c;
    int kept = 0;
    double mean = 0;
    // Sorted from the largest down, so index 0 is the reference for the cut.
    Eigen::VectorXd singularValues;
};

inline DenseFit denseCenteredFit(const std::vector<double>& x, const std::vector<double>& y, int n) {
    DenseFit fit;
    fit.c.assign(static_cast<size_t>(n), 0.0);
    if (x.empty()) return fit;
    double sum = 0;
    for (double v : y) sum += v;
    fit.mean = sum / static_cast<double>(y.size());
    Eigen::VectorXd centred(static_cast<Eigen::Index>(y.size()));
    for (size_t i = 0; i < y.size(); ++i) centred(static_cast<Eigen::Index>(i)) = y[i] - fit.mean;
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(designMatrix(x, n), Eigen::ComputeThinU | Eigen::ComputeThinV);
    fit.singularValues = svd.singularValues();
    Eigen::VectorXd c = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < fit.singularValues.size(); ++i) {
        // Keeps values strictly above a fifth of the largest: with 10 on top, 2 is dropped. If all
        // are zero none passes, so the division below never meets a zero.
        if (!(fit.singularValues(i) > 0.2 * fit.singularValues(0))) continue;
        c += svd.matrixV().col(i) * (svd.matrixU().col(i).dot(centred) / fit.singularValues(i));
        ++fit.kept;
    }
    for (int j = 0; j < n; ++j) fit.c[static_cast<size_t>(j)] = c(j);
    return fit;
}

// FNV-1a over raw bytes, to compare results bit for bit across threads and processes.
inline void digestBytes(std::uint64_t& digest, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        digest ^= bytes[i];
        digest *= 1099511628211ull;
    }
}

// Only the first d rows enter, so spare rows in Ut and Vt cannot affect the digest. A null record
// gives the start value.
inline std::uint64_t digestOf(const SVDRec* R) {
    std::uint64_t digest = 14695981039346656037ull;
    if (!R) return digest;
    digestBytes(digest, &R->d, sizeof R->d);
    digestBytes(digest, R->S.get(), sizeof(double) * static_cast<size_t>(R->d));
    for (const DMat* m : {R->Ut.get(), R->Vt.get()})
        digestBytes(digest, m->block.get(), sizeof(double) * static_cast<size_t>(R->d * m->cols));
    return digest;
}

}  // namespace numerics_test
