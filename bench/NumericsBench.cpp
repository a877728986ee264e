// The numerics against Eigen doing the same work in one run.
// (1) The truncated SVD of the largest matrix the app builds: every entry of ten years at ten entries a day
//     fitted with 14 columns (36,525 x 14, 3-4 non-zeros a row), converted and decomposed, against Eigen's
//     BDCSVD with thin U and V of the same dense matrix. Below 16 columns BDCSVD hands the work to its
//     JacobiSVD (QR preconditioned). The singular values are compared before timing; target at most 0.5.
// (2) MoodSplineFitCentered on 100,000 samples, n = 10 and 14, against Eigen building the same design matrix
//     from triplets and solving the same least-squares system by SparseQR with COLAMD ordering; the
//     coefficients are compared for n = 10, where no value is cut; target at most 1.5.
// For a steadier figure on a busy machine: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <Eigen/Sparse>
#include <Eigen/SparseQR>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "app/statistics/numerics/MoodSpline.h"
#include "app/statistics/numerics/SVDRec.h"
#include "bench/RatioReporter.h"

namespace {

constexpr int kEntries = 36525;

// Ten entries a day over ten years, placed on [0, 10] as the callers place them, levels around a slow wave.
struct Samples {
    std::vector<double> x, y;
};

Samples samples(int count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> jitter(0, 1);
    std::normal_distribution<double> noise(0, 1);
    Samples s;
    for (int i = 0; i < count; ++i) {
        double x = 10.0 * (i + jitter(random)) / count;
        s.x.push_back(x);
        s.y.push_back(5 + 2 * std::sin(x) + noise(random));
    }
    return s;
}

const Samples& diary() {
    static const Samples s = samples(kEntries, 1);
    return s;
}
const Samples& many() {
    static const Samples s = samples(100000, 2);
    return s;
}

Eigen::MatrixXd designMatrix(const Samples& s, int n) {
    Eigen::MatrixXd A(static_cast<Eigen::Index>(s.x.size()), n);
    for (size_t i = 0; i < s.x.size(); ++i)
        for (int j = 0; j < n; ++j) A(static_cast<Eigen::Index>(i), j) = MoodSplineBasis(n, s.x[i] - j);
    return A;
}

const Eigen::MatrixXd& diaryMatrix() {
    static const Eigen::MatrixXd A = designMatrix(diary(), 14);
    return A;
}

DMatPtr toDMat(const Eigen::MatrixXd& A) {
    DMatPtr dense = svdNewDMat(static_cast<std::int32_t>(A.rows()), static_cast<std::int32_t>(A.cols()));
    for (Eigen::Index i = 0; i < A.rows(); ++i)
        for (Eigen::Index j = 0; j < A.cols(); ++j) dense->value[i][j] = A(i, j);
    return dense;
}

void lanczosSVD(benchmark::State& state) {
    DMatPtr dense = toDMat(diaryMatrix());
    for (auto _ : state) {
        SMatPtr sparse = svdConvertDtoS(dense.get());
        SVDRecPtr R = svdLAS2A(sparse.get(), 0);
        benchmark::DoNotOptimize(R->S[0]);
    }
}

void eigenBDCSVD(benchmark::State& state) {
    const Eigen::MatrixXd& A = diaryMatrix();
    for (auto _ : state) {
        Eigen::BDCSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues()(0));
    }
}

// The least-squares system of the centred fit, as a careful Eigen caller would write it.
std::vector<double> sparseQRFit(const Samples& s, int n, double& mean) {
    const auto m = static_cast<Eigen::Index>(s.x.size());
    double sum = 0;
    for (double y : s.y) sum += y;
    mean = sum / static_cast<double>(m);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(static_cast<size_t>(m) * 4);
    Eigen::VectorXd centred(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j)
            if (double b = MoodSplineBasis(n, s.x[size_t(i)] - j); b != 0) triplets.emplace_back(i, j, b);
        centred(i) = s.y[size_t(i)] - mean;
    }
    Eigen::SparseMatrix<double> A(m, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();
    Eigen::SparseQR<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> qr(A);
    Eigen::VectorXd c = qr.solve(centred);
    return std::vector<double>(c.data(), c.data() + n);
}

void splineFit(benchmark::State& state, int n) {
    std::vector<double> c(static_cast<size_t>(n));
    for (auto _ : state) {
        double mean = 0;
        MoodSplineFitCentered(int(many().x.size()), many().x.data(), many().y.data(), n, c.data(), &mean);
        benchmark::DoNotOptimize(c.data());
    }
}

void eigenSparseQR(benchmark::State& state, int n) {
    for (auto _ : state) {
        double mean = 0;
        std::vector<double> c = sparseQRFit(many(), n, mean);
        benchmark::DoNotOptimize(c.data());
    }
}

// Both sides compute the same thing before anything is timed.
bool sameResults() {
    bool same = true;
    DMatPtr dense = toDMat(diaryMatrix());
    SMatPtr sparse = svdConvertDtoS(dense.get());
    SVDRecPtr R = svdLAS2A(sparse.get(), 0);
    Eigen::BDCSVD<Eigen::MatrixXd> svd(diaryMatrix(), Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    // Column 10 is empty (samples lie on [0, 10]): 13 triplets.
    if (!R || R->d != 13) {
        std::printf("the decomposition gave %d triplets, not 13\n", R ? R->d : -1);
        same = false;
    }
    for (int i = 0; R && i < R->d; ++i)
        if (std::fabs(R->S[i] - sigma(i)) > 1e-10 * sigma(0)) {
            std::printf("singular value %d: %.17g against %.17g\n", i, R->S[i], sigma(i));
            same = false;
        }
    std::vector<double> c(10);
    double mean = 0, qrMean = 0;
    int kept = MoodSplineFitCentered(int(many().x.size()), many().x.data(), many().y.data(), 10, c.data(), &mean);
    std::vector<double> qr = sparseQRFit(many(), 10, qrMean);
    if (kept != 10) {
        std::printf("the fit kept %d values, not 10\n", kept);
        same = false;
    }
    for (int j = 0; j < 10; ++j)
        if (std::fabs(c[size_t(j)] - qr[size_t(j)]) > 1e-9) {
            std::printf("coefficient %d: %.17g against %.17g\n", j, c[size_t(j)], qr[size_t(j)]);
            same = false;
        }
    return same;
}

}  // namespace

BENCHMARK(lanczosSVD)->Unit(benchmark::kMillisecond);
BENCHMARK(eigenBDCSVD)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!sameResults()) {
        std::printf("the two sides compute different things: no ratio\n");
        return 1;
    }
    // One name per period, since the reporter keys its times by name.
    for (int n : {10, 14}) {
        benchmark::RegisterBenchmark(("splineFit" + std::to_string(n)).c_str(), splineFit, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("eigenSparseQR" + std::to_string(n)).c_str(), eigenSparseQR, n)
            ->Unit(benchmark::kMillisecond);
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double ratio = reporter.ratio("lanczosSVD", "eigenBDCSVD"); ratio > 0)
        std::printf("svdConvertDtoS + svdLAS2A / BDCSVD of %d x 14: %.2f (target at most 0.5)\n", kEntries, ratio);
    for (int n : {10, 14})
        if (double ratio = reporter.ratio("splineFit" + std::to_string(n), "eigenSparseQR" + std::to_string(n));
            ratio > 0)
            std::printf("MoodSplineFitCentered / SparseQR, 100,000 samples, n = %d: %.2f (target at most 1.5)\n", n,
                        ratio);
    benchmark::Shutdown();
    return 0;
}
