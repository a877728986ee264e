/*
 * Tests the sparse singular value solver together with its matrix records and vector kernels. Each
 * matrix in table() is decomposed and held against Eigen's SVD, allowing for free signs and for
 * mixed vectors where values nearly coincide. Bad input must give a null result, one exact line on
 * stderr and a prompt return. The last part hashes results to show that they are equal bit for bit
 * after other inputs, across threads and in a fresh process; for that the test binary starts
 * itself again with an environment variable that makes it print a digest and exit.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/statistics/numerics/MoodSpline.h"
#include "app/statistics/numerics/SVDRec.h"
#include "app/statistics/numerics/svdKernels.h"
#include "tests/app/statistics/numerics/NumericsFixture.h"

using namespace numerics_test;

namespace {

// d is the number of triplets the solver returns. The limits differ where the solver's stopping or
// restarting decides how many come back.
struct Case {
    std::string name;
    Eigen::MatrixXd A;
    int minD;  // d must lie in [minD, maxD]
    int maxD;
};

// Multiplies two random orthonormal bases around sigma, so the singular values are known
// beforehand. rows must be at least sigma.size(), or U could not have that many orthonormal
// columns. The right basis takes the next seed, which keeps it independent of the left one.
Eigen::MatrixXd withSingularValues(Eigen::Index rows, const Eigen::VectorXd& sigma, unsigned seed) {
    Eigen::Index cols = sigma.size();
    Eigen::HouseholderQR<Eigen::MatrixXd> left(randomMatrix(rows, cols, seed)), right(randomMatrix(cols, cols, seed + 1));
    Eigen::MatrixXd U = left.householderQ() * Eigen::MatrixXd::Identity(rows, cols);
    Eigen::MatrixXd V = right.householderQ() * Eigen::MatrixXd::Identity(cols, cols);
    return U * sigma.asDiagonal() * V.transpose();
}

std::vector<double> uniformSamples(size_t count, double from, double to, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> position(from, to);
    std::vector<double> x(count);
    for (double& v : x) v = position(random);
    return x;
}

const std::vector<Case>& table() {
    // Built once, on first use, and then shared. Being local to the function, it is also ready for
    // a static initializer, and printsDigestForParent does ask for it before main runs.
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        out.push_back({"random 30 x 8", randomMatrix(30, 8, 1), 8, 8});
        out.push_back({"random sparse 200 x 14", randomMatrix(200, 14, 2, 0.25), 14, 14});
        out.push_back({"spline design 100 x 10", designMatrix(uniformSamples(100, 0, 10, 3), 10), 10, 10});
        // Column 10 of the basis spans 10 to 14, beyond all samples, so it holds only zeros and
        // the rank is 13.
        out.push_back({"spline design 100 x 14, column 10 empty", designMatrix(uniformSamples(100, 0, 10, 4), 14), 13, 13});
        // A 40 x 3 matrix times a 3 x 10 one has rank 3, whatever its size.
        out.push_back({"rank 3 of 40 x 10", randomMatrix(40, 3, 5) * randomMatrix(3, 10, 6), 3, 3});
        // A matrix of rank one is expected to give no triplet at all; the entries with a single
        // row or column below follow the same rule.
        out.push_back({"rank 1", randomMatrix(20, 1, 7) * randomMatrix(1, 6, 8), 0, 0});
        out.push_back({"tall 5000 x 14", randomMatrix(5000, 14, 9), 14, 14});
        out.push_back({"wide 8 x 60", randomMatrix(8, 60, 10), 8, 8});
        out.push_back({"1 x 1", Eigen::MatrixXd::Constant(1, 1, 2.5), 0, 0});
        out.push_back({"10 x 1", randomMatrix(10, 1, 11), 0, 0});
        out.push_back({"1 x 10", randomMatrix(1, 10, 12), 0, 0});
        out.push_back({"2 x 10", randomMatrix(2, 10, 13), 2, 2});
        out.push_back({"all zero", Eigen::MatrixXd::Zero(12, 5), 0, 0});
        Eigen::VectorXd geometric(10);
        // Ten values, each about 21.5 times smaller than the one before: 1, 0.046, 0.0022, 0.0001
        // and on down to 1e-12.
        for (int i = 0; i < 10; ++i) geometric(i) = std::pow(1e-12, i / 9.0);
        // Only the values down to 1e-3 are resolved; how many of the rest come back is the stopping rule's.
        out.push_back({"sigma from 1 to 1e-12", withSingularValues(30, geometric, 14), 4, 10});
        // Every step of an all-equal matrix is a restart, and the start vectors of consecutive seeds are
        // nearly dependent: the restart after six directions finds nothing new.
        out.push_back({"all sigma equal", withSingularValues(20, Eigen::VectorXd::Constant(8, 3.0), 15), 5, 8});
        return out;
    }();
    return cases;
}

// Groups of consecutive indices whose relative gap is below 1e-3.
std::vector<std::pair<Eigen::Index, Eigen::Index>> clusters(const Eigen::VectorXd& sigma) {
    // The ranges are half open: 3, 2.999 and 1 give 0 to 2 and 2 to 3. Only neighbours are
    // compared, so a long chain may spread further than 1e-3 in total. The loop runs one step past
    // the last index to close the final group.
    std::vector<std::pair<Eigen::Index, Eigen::Index>> out;
    Eigen::Index begin = 0;
    for (Eigen::Index i = 1; i <= sigma.size(); ++i) {
        if (i < sigma.size() && (sigma(i - 1) - sigma(i)) < 1e-3 * sigma(i - 1)) continue;
        out.push_back({begin, i});
        begin = i;
    }
    return out;
}

// Vectors are judged by what they must satisfy, not entry by entry: right vectors are orthonormal,
// A v = s u and its transposed twin hold, and the spaces match Eigen's. Two correct solvers may
// still differ in sign or, for nearly equal values, in the choice of basis.
void checkAgainstEigen(const Case& c) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd& A = c.A;
    SVDRecPtr R = decompose(A);
    ASSERT_TRUE(R);
    EXPECT_GE(R->d, c.minD);
    EXPECT_LE(R->d, c.maxD);
    ASSERT_TRUE(R->Ut && R->Vt && R->S);
    EXPECT_EQ(R->Ut->cols, A.rows());
    EXPECT_EQ(R->Vt->cols, A.cols());
    // Ut and Vt may have more rows than d; just the first d are read below.
    EXPECT_GE(R->Ut->rows, R->d);
    EXPECT_EQ(R->Ut->rows, R->Vt->rows);
    for (int i = 0; i < R->d; ++i) {
        EXPECT_TRUE(std::isfinite(R->S[i]));
        EXPECT_GE(R->S[i], 0.0);
        // Values of one cluster come from Rayleigh quotients and may differ in their last bits either way.
        if (i > 0) {
            EXPECT_LE(R->S[i], R->S[i - 1] * (1 + 1e-12));
        }
    }
    // Without triplets there are no vectors to compare.
    if (R->d == 0) return;

    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    double s0 = sigma(0);
    Eigen::MatrixXd U = rowsOf(*R->Ut, R->d).transpose(), V = rowsOf(*R->Vt, R->d).transpose();
    ASSERT_TRUE(U.allFinite() && V.allFinite());

    Eigen::MatrixXd gram = V.transpose() * V;
    EXPECT_LE((gram - Eigen::MatrixXd::Identity(R->d, R->d)).cwiseAbs().maxCoeff(), 1e-6);
    for (int i = 0; i < R->d; ++i) {
        double s = R->S[i];
        // A zero value would end up as a divisor in the bounds below.
        if (s <= 0) continue;
        // The bound loosens as s shrinks: it is 1e-6 * s0 for the largest value and 1e-3 * s0 for
        // one a thousand times smaller.
        EXPECT_LE((A * V.col(i) - s * U.col(i)).norm(), 1e-6 * s0 * s0 / s) << "triplet " << i;
        EXPECT_LE((A.transpose() * U.col(i) - s * V.col(i)).norm(), 1e-6 * s0 * s0 / s) << "triplet " << i;
        if (sigma(i) >= 1e-3 * s0) {
            EXPECT_NEAR(s, sigma(i), 1e-10 * s0) << "value " << i;
        }
    }
    // Per cluster, the distance between our space and Eigen's: what of ours lies outside Eigen's space (the
    // sines of the principal angles). A cluster cut by the stopping rule must still lie within Eigen's.
    for (auto [begin, end] : clusters(sigma)) {
        // Clusters come in falling order, so the first one that is too small or lies beyond d ends
        // the loop.
        if (begin >= R->d || sigma(begin) < 1e-3 * s0) break;
        // If a cluster holds indices 0 to 7 and d is 6, six of our vectors are tested against all
        // eight of Eigen's.
        Eigen::Index width = std::min<Eigen::Index>(end, R->d) - begin;
        auto outside = [](const Eigen::MatrixXd& ours, const Eigen::MatrixXd& theirs) {
            // Takes away the projection onto theirs. What remains is zero when ours lies within
            // that space, whatever its signs or rotation.
            return (ours - theirs * (theirs.transpose() * ours)).norm();
        };
        EXPECT_LE(outside(V.middleCols(begin, width), svd.matrixV().middleCols(begin, end - begin)), 1e-6)
            << "right space of " << begin << " … " << end - 1;
        // The left bound widens with the cluster's smallest value: at a hundredth of s0 it is 1e-4
        // instead of 1e-6.
        EXPECT_LE(outside(U.middleCols(begin, width), svd.matrixU().middleCols(begin, end - begin)),
                  1e-6 * s0 / sigma(end - 1))
            << "left space of " << begin << " … " << end - 1;
    }
}

TEST(SVDLAS2, AgreesWithEigenOnEveryMatrixOfTheTable) {
    for (const Case& c : table()) checkAgainstEigen(c);
}

// With d at 0 the record still carries Ut, Vt and S. For this 1 x 10 matrix Ut is 1 x 1 and Vt 1 x
// 10, and S[0] can be read and is 0.
TEST(SVDLAS2, MatricesWithOneWorkingColumnGiveNoTripletButKeepTheirShapes) {
    SVDRecPtr R = decompose(randomMatrix(1, 10, 12));
    ASSERT_TRUE(R);
    EXPECT_EQ(R->d, 0);
    EXPECT_EQ(R->Ut->rows, 1);
    EXPECT_EQ(R->Ut->cols, 1);
    EXPECT_EQ(R->Vt->rows, 1);
    EXPECT_EQ(R->Vt->cols, 10);
    EXPECT_EQ(R->S[0], 0.0);
}

// With 8 rows and 60 columns, left vectors must have 8 entries and right ones 60. A result handed
// back for the transposed matrix would not fit the product with A.
TEST(SVDLAS2, WideMatricesHandBackTheCallersVectors) {
    Eigen::MatrixXd A = randomMatrix(8, 60, 10);
    SVDRecPtr R = decompose(A);
    ASSERT_TRUE(R);
    ASSERT_EQ(R->d, 8);
    Eigen::MatrixXd U = rowsOf(*R->Ut, R->d).transpose(), V = rowsOf(*R->Vt, R->d).transpose();
    // u = A·v / σ for the caller's A, one sign per pair.
    for (int i = 0; i < R->d; ++i) EXPECT_LE((A * V.col(i) / R->S[i] - U.col(i)).norm(), 1e-9);
}

// Takes the same samples as the 13-triplet spline entry of the table. Entry 10 of each vector is
// compared exactly, so not even rounding may leak into the empty column.
TEST(SVDLAS2, AnEmptyColumnStaysExactlyEmptyInEveryRightVector) {
    std::vector<double> x = uniformSamples(100, 0, 10, 4);
    SVDRecPtr R = decompose(designMatrix(x, 14));
    ASSERT_TRUE(R);
    for (int i = 0; i < R->d; ++i) EXPECT_EQ(R->Vt->value[i][10], 0.0);
}

// Runs `work` on its own thread and fails if it has not returned within a generous bound.
void returnsWithinBound(const std::function<void()>& work) {
    // The thread is detached because joining it would hang along with a call that never returns;
    // the future does the waiting instead.
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    // On a timeout the process must end here: the stuck thread may still use the caller's
    // variables, which would be gone once this function returned. _Exit does not flush, hence the
    // fflush before it.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Rethrows here whatever exception work raised on its own thread.
    done.get();
}

// The line starts with the bell character. It is compared with everything captured, so a second
// message or a changed word fails the test.
std::string errorLine(const std::string& text) { return "\aERROR: " + text + "\n"; }

TEST(SVDLAS2, BadInputGivesNoResultAndOneDiagnostic) {
    struct BadCase {
        std::string name;
        std::function<SVDRecPtr()> call;
        std::string expected;
    };
    Eigen::MatrixXd good = randomMatrix(6, 4, 20);
    // Holds its own copy of good, so each case changes one entry in a matrix of its own.
    auto withEntry = [good](double value) {
        Eigen::MatrixXd A = good;
        A(2, 1) = value;
        return A;
    };
    std::vector<BadCase> cases = {
        {"no matrix", [] { return svdLAS2A(nullptr, 0); }, errorLine("svdLAS2A called with NULL array")},
        {"no rows",
         [] {
             SMatPtr empty = svdNewSMat(0, 5, 0);
             return svdLAS2A(empty.get(), 0);
         },
         errorLine("svdLAS2 parameter error: ONE OF YOUR DIMENSIONS IS LESS THAN OR EQUAL TO ZERO")},
        {"endl above endr",
         [good] {
             SMatPtr sparse = svdConvertDtoS(toDMat(good).get());
             return svdLAS2(sparse.get(), 0, 0, 1e-30, -1e-30, 1e-6);
         },
         errorLine("svdLAS2 parameter error: ENDL MUST BE LESS THAN ENDR")},
        {"NaN entry", [withEntry] { return decompose(withEntry(NAN)); },
         errorLine("svdLAS2 parameter error: MATRIX ENTRIES MUST BE FINITE")},
        {"infinite entry", [withEntry] { return decompose(withEntry(-INFINITY)); },
         errorLine("svdLAS2 parameter error: MATRIX ENTRIES MUST BE FINITE")},
        {"row index outside the matrix",
         [good] {
             SMatPtr sparse = svdConvertDtoS(toDMat(good).get());
             // Row indices run from 0 to rows - 1, so this one lies just past the end.
             sparse->rowind[3] = sparse->rows;
             return svdLAS2A(sparse.get(), 0);
         },
         errorLine("svdLAS2 parameter error: MATRIX IS NOT A WELL-FORMED SPARSE MATRIX")},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared out here because the lambda runs on another thread and returns nothing. Waiting
        // on the future makes its write visible to the checks below.
        SVDRecPtr R;
        testing::internal::CaptureStderr();
        returnsWithinBound([&] { R = c.call(); });
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(R);
        EXPECT_EQ(written, c.expected);
    }
}

TEST(SVDLAS2, AnOverflowingSizeIsExhaustedMemory) {
    // The square of 2^31 - 1 doubles takes about 3.7e19 bytes, more than a 64-bit size can count.
    // The call must report exhausted memory instead of allocating a wrapped, far smaller block.
    testing::internal::CaptureStderr();
    DMatPtr huge = svdNewDMat(INT32_MAX, INT32_MAX);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(huge);
    EXPECT_EQ(written, std::string("svdNewDMat: ") + std::strerror(ENOMEM) + "\n");
}

TEST(SVDRecords, ConversionsKeepExactlyTheNonZeroEntriesInColumnOrder) {
    DMatPtr dense = svdNewDMat(3, 4);
    ASSERT_TRUE(dense);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(dense->value[i][j], 0.0);
    // Entry (2, 0) is written before (0, 0), yet the conversion must list row 0 first: the order
    // comes from the matrix, not from the writes.
    dense->value[2][0] = 1;
    dense->value[0][0] = 2;
    dense->value[1][2] = -3;
    dense->value[0][3] = 4;
    dense->value[2][3] = 5;
    SMatPtr sparse = svdConvertDtoS(dense.get());
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->vals, 5);
    // Column j occupies the positions from pointr[j] up to, but not including, pointr[j + 1].
    // Column 1 is empty, so 2 appears twice, and the last number is the total of 5.
    EXPECT_EQ(std::vector<std::int64_t>(sparse->pointr.get(), sparse->pointr.get() + 5),
              (std::vector<std::int64_t>{0, 2, 2, 3, 5}));
    EXPECT_EQ(std::vector<std::int64_t>(sparse->rowind.get(), sparse->rowind.get() + 5),
              (std::vector<std::int64_t>{0, 2, 1, 0, 2}));
    EXPECT_EQ(std::vector<double>(sparse->value.get(), sparse->value.get() + 5),
              (std::vector<double>{2, 1, -3, 4, 5}));

    // Two routes to the transpose must agree in structure and values: transposing the sparse form
    // directly, or transposing the dense one and converting that.
    SMatPtr transposed = svdNewTransposedSMat(sparse.get());
    DMatPtr denseTransposed = svdNewTransposedDMat(dense.get());
    SMatPtr fromDense = svdConvertDtoS(denseTransposed.get());
    ASSERT_TRUE(transposed && fromDense);
    EXPECT_EQ(transposed->rows, 4);
    EXPECT_EQ(transposed->cols, 3);
    for (std::int64_t j = 0; j <= 3; ++j) EXPECT_EQ(transposed->pointr[j], fromDense->pointr[j]);
    for (std::int64_t k = 0; k < 5; ++k) {
        EXPECT_EQ(transposed->rowind[k], fromDense->rowind[k]);
        EXPECT_EQ(transposed->value[k], fromDense->value[k]);
    }
    SVDRecPtr empty = svdNewSVDRec();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->d, 0);
    EXPECT_FALSE(empty->Ut || empty->Vt || empty->S);
}

TEST(SVDKernels, StartVectorNumbersFollowTheWrappedSequence) {
    // The state is passed by reference and moves on with each call, so the expected values hold
    // only in this order. The third state is negative, which pins down how the 64-bit value wraps.
    std::int64_t state = 918273;
    const std::int64_t states[] = {774389426204450ll, 2477622006121871215ll, -1414301166043704968ll};
    const double numbers[] = {360603.17708386574, 1153732652.832694, -658585301.6207484};
    for (int i = 0; i < 3; ++i) {
        double number = svdRandom(state);
        EXPECT_EQ(state, states[i]);
        EXPECT_EQ(number, numbers[i]);
    }
}

TEST(SVDKernels, StridesCountsAndEdgeValues) {
    const double x[] = {1, -4, 2, 4};
    double y[4] = {};
    // A negative stride walks its array from the far end, so this copy reverses x.
    svdCopy(4, x, 1, y, -1);
    EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{4, 2, -4, 1}));
    // Pairs x[0] with x[2] and then x[2] with x[0].
    EXPECT_EQ(svdDot(2, x, 2, x, -2), 1 * 2 + 2 * 1);
    double z[4] = {7, 7, 7, 7};
    // None of these five calls may touch z: a count of 0, a stride of 0 on either side, and a
    // factor of 0 all mean no work. With the factor 0 the source is full of NaN, which must not
    // spread.
    svdCopy(0, x, 1, z, 1);
    svdCopy(4, x, 0, z, 1);
    svdAxpy(4, 1.0, x, 1, z, 0);
    const double nan[] = {NAN, NAN, NAN, NAN};
    svdAxpy(4, 0.0, nan, 1, z, 1);
    svdScaleInto(4, 0.0, nan, 1, z, 1);
    EXPECT_EQ(std::vector<double>(z, z + 4), (std::vector<double>{7, 7, 7, 7}));
    // The first call makes z 2, -8, 7, 7 and the second halves the last two to 3.5. The third adds
    // 3 * x[0] = 3 to z[1] and 3 * x[2] = 6 to z[0], since z is walked backwards.
    svdScaleInto(2, 2.0, x, 1, z, 1);
    svdScale(2, 0.5, z + 2, 1);
    svdAxpy(2, 3.0, x, 2, z, -1);
    EXPECT_EQ(std::vector<double>(z, z + 4), (std::vector<double>{2 + 6, -8 + 3, 3.5, 3.5}));
    double a[2] = {1, 2}, b[2] = {3, 4};
    // Swaps a[0] with b[1] and a[1] with b[0].
    svdSwap(2, a, 1, b, -1);
    EXPECT_EQ(std::vector<double>(a, a + 2), (std::vector<double>{4, 3}));
    EXPECT_EQ(std::vector<double>(b, b + 2), (std::vector<double>{2, 1}));

    // The result counts steps along the walk, not slots of the array: with stride -1 the walk
    // visits 4, 2, -4, 1, and the first 4 is step 0. A count or stride of 0 gives -1.
    EXPECT_EQ(svdMaxIndex(0, x, 1), -1);
    EXPECT_EQ(svdMaxIndex(4, x, 0), -1);
    EXPECT_EQ(svdMaxIndex(1, x, 1), 0);
    EXPECT_EQ(svdMaxIndex(4, x, 1), 1);  // |-4| and 4: the first wins
    EXPECT_EQ(svdMaxIndex(4, x, -1), 0);

    // The size comes from the first argument and the sign from the second, where -0.0 counts as
    // positive.
    EXPECT_EQ(svdSign(3, 0.0), 3);
    EXPECT_EQ(svdSign(-3, -0.0), 3);
    EXPECT_EQ(svdSign(3, -1e-300), -3);
    EXPECT_EQ(svdMin(1, 2), 1);
    EXPECT_EQ(svdMax(1, 2), 2);

    // Measures the error in units of the last place, the distance from |want| to the next larger
    // double.
    auto ulps = [](double got, double want) {
        return std::fabs(got - want) / (std::nextafter(std::fabs(want), INFINITY) - std::fabs(want));
    };
    // 1e300 squared overflows and 1e-300 squared underflows to 0, so a plain root of the sum of
    // squares would fail on these pairs.
    for (auto [p, q] : {std::pair{1e300, 1e300}, {1e-300, 1e-300}, {3.0, 4.0}, {-3.0, 4.0}, {1e300, 3e299}, {0.0, 7.0}})
        EXPECT_LE(ulps(svdHypotenuse(p, q), std::hypot(p, q)), 2.0) << p << ", " << q;
    EXPECT_EQ(svdHypotenuse(0, 0), 0.0);
    // Runs under the time bound because an iteration that waits for convergence could spin forever
    // on NaN. Infinities of opposite sign must give NaN here, although std::hypot returns infinity
    // for them.
    returnsWithinBound([] {
        EXPECT_TRUE(std::isnan(svdHypotenuse(NAN, 1)));
        EXPECT_TRUE(std::isnan(svdHypotenuse(2, NAN)));
        EXPECT_TRUE(std::isnan(svdHypotenuse(INFINITY, -INFINITY)));
        EXPECT_EQ(svdHypotenuse(INFINITY, 1), INFINITY);
    });
}

// The fit's coefficients, mean and kept count for one period, over a fixed series.
std::uint64_t fitDigest(int n) {
    // Levels are drawn without regard to the positions, since the digest needs repeatable input
    // and not a sensible curve.
    std::vector<double> x = uniformSamples(3000, 0, 10, 30), y = uniformSamples(3000, 1, 10, 31);
    std::vector<double> c(static_cast<size_t>(n));
    double mean = 0;
    int kept = MoodSplineFitCentered(int(x.size()), x.data(), y.data(), n, c.data(), &mean);
    std::uint64_t digest = 14695981039346656037ull;
    digestBytes(digest, &kept, sizeof kept);
    digestBytes(digest, &mean, sizeof mean);
    digestBytes(digest, c.data(), c.size() * sizeof(double));
    return digest;
}

// The table's decompositions, then the fits for n = 10 and 14; every step-th item from `from`.
std::vector<std::uint64_t> tableDigests(size_t from, size_t step) {
    // The two slots after the table are for the fits. A slot that is not visited stays 0: with 15
    // matrices, starting at 2 with step 8 fills only slots 2 and 10.
    const size_t decompositions = table().size();
    std::vector<std::uint64_t> out(decompositions + 2);
    for (size_t i = from; i < out.size(); i += step)
        out[i] = i < decompositions ? digestOf(decompose(table()[i].A).get()) : fitDigest(i == decompositions ? 10 : 14);
    return out;
}

// Hashes the digests in sequence, so their order counts as well as their values.
std::uint64_t combined(const std::vector<std::uint64_t>& digests) {
    std::uint64_t all = 14695981039346656037ull;
    digestBytes(all, digests.data(), digests.size() * sizeof(std::uint64_t));
    return all;
}

// A child started with this variable prints the table's digest and leaves before any test runs.
const bool printsDigestForParent = [] {
    // This initializer runs before main. In the child it ends the process, so the child runs no
    // test and cannot start a child of its own; the flush is needed because _Exit skips it. In the
    // parent the constant is simply false.
    if (!std::getenv("MOODDIARY_NUMERICS_DIGEST")) return false;
    std::printf("digest %016llx\n", static_cast<unsigned long long>(combined(tableDigests(0, 1))));
    std::fflush(stdout);
    std::_Exit(0);
}();

TEST(SVDDeterminism, SameBitsAfterOtherInputsAcrossThreadsAndInAFreshProcess) {
    std::vector<std::uint64_t> serial = tableDigests(0, 1);
    // Every entry again, each after all the others ran.
    for (size_t i = 0; i < table().size(); ++i) {
        SVDRecPtr first = decompose(table()[i].A);
        // The runs in between are the entries whose index leaves the same remainder by 3: for i =
        // 4 these are 1, 7, 10 and 13. Anything they left behind in shared state would show as a
        // difference between first and again.
        for (size_t k = 0; k < table().size(); ++k)
            if (k != i && k % 3 == i % 3) decompose(table()[k].A);
        SVDRecPtr again = decompose(table()[i].A);
        ASSERT_TRUE(first && again);
        EXPECT_EQ(first->d, again->d);
        EXPECT_EQ(std::memcmp(first->S.get(), again->S.get(), sizeof(double) * size_t(first->d)), 0) << table()[i].name;
        EXPECT_EQ(digestOf(first.get()), digestOf(again.get())) << table()[i].name;
    }

    // All eight slots exist before the first thread starts, and each thread writes only its own,
    // so no lock is needed. Item i is computed by thread i % 8, which puts item 10 into parts[2].
    std::vector<std::vector<std::uint64_t>> parts(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) threads.emplace_back([&parts, t] { parts[t] = tableDigests(t, 8); });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < serial.size(); ++i) EXPECT_EQ(parts[i % 8][i], serial[i]) << "item " << i;

    EXPECT_FALSE(printsDigestForParent);
    // popen goes through a shell, where /proc/self would name another process, so the path carries
    // this process's id and leads back to the test binary.
    std::string command = "MOODDIARY_NUMERICS_DIGEST=1 /proc/" + std::to_string(getpid()) + "/exe";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    char line[64] = {};
    bool read = std::fgets(line, sizeof line, child) != nullptr;
    // The child is closed before the read is asserted, because a failing ASSERT_TRUE returns at
    // once and would leave it waiting to be collected.
    EXPECT_EQ(pclose(child), 0);
    ASSERT_TRUE(read);
    char expected[64];
    std::snprintf(expected, sizeof expected, "digest %016llx\n", static_cast<unsigned long long>(combined(serial)));
    EXPECT_STREQ(line, expected);
}

}  // namespace
