/*
 * Computes the largest singular values and vectors of a sparse matrix by Lanczos steps on B = AᵀA,
 * reorthogonalising only when needed. svdLAS2 settles the parameters, transposes a wide matrix,
 * sets the tolerances and calls allocateWorkspace, run and ritzVectors in that order on one
 * Lanczos object. run alternates batches of steps, which extend a tridiagonal matrix T in alf and
 * bet, with the eigenvalues of T and their error bounds, until enough have settled. ritzVectors
 * then turns eigenvectors of T into rows of Vt and, through A, of Ut. A stored vector that is
 * missing or cannot be allocated throws Abandoned, which svdLAS2 turns into a null result.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "app/statistics/numerics/SVDRec.h"
#include "app/statistics/numerics/svdKernels.h"
#include "app/statistics/numerics/svdWorkspace.h"

static_assert(std::numeric_limits<double>::is_iec559, "the decomposition assumes IEEE 754 doubles");

namespace {

// Number of p vectors kept, and so the offset of q_0 in store. The test j <= 2 in steps keeps ll
// within it, so the two must change together.
constexpr std::int64_t kMaxLL = 2;
constexpr std::int64_t kStartVectorFailed = 8192;

// Ends a decomposition with no result; the message has been written.
struct Abandoned {};

// State of one decomposition, meant for a single run. The raw pointers borrow blocks held by
// owned; steps swaps entries of w, so a buffer is known by its current role and not by where it
// was allocated.
struct Lanczos {
    const SMat* A = nullptr;
    std::int64_t n = 0;  // columns of the working matrix
    std::int64_t iterations = 0;
    std::int64_t dimensions = 0;
    double endl = 0, endr = 0;

    double eps = std::numeric_limits<double>::epsilon();
    // Set by svdLAS2 before run: eps·√n, √eps (about 1.5e-8) and eps^¾ (about 1.8e-12).
    double eps1 = 0, reps = 0, eps34 = 0;
    std::int64_t ierr = 0;

    // Roles within a step: w0 the residual, w1 and w2 the vectors q_j and q_{j-1}, w3 and w4
    // copies used in dot products, w5 scratch for off-diagonals.
    double* w[6] = {};
    // T has alf on its diagonal, and bet[j] couples rows j - 1 and j. eta and oldeta estimate how
    // much orthogonality to the earlier q has been lost. ritz holds eigenvalues of T, bnd their
    // error bounds.
    double *alf = nullptr, *eta = nullptr, *oldeta = nullptr, *bet = nullptr, *ritz = nullptr, *bnd = nullptr;
    double* temp = nullptr;  // rows of the working matrix
    std::vector<SVDArray<double>> owned;
    // Slots 0 and 1 hold p₀ and p₁, slot j + 2 the Lanczos vector q_j.
    std::vector<SVDArray<double>> store;

    double* allocate(size_t count, const char* label) {
        SVDArray<double> block = svdAllocate<double>(count);
        if (!block) {
            svdWriteAllocationError(label);
            return nullptr;
        }
        owned.push_back(std::move(block));
        return owned.back().get();
    }

    bool allocateWorkspace(std::int64_t rows) {
        static const char* const labels[] = {"las2: wptr[0]", "las2: wptr[1]", "las2: wptr[2]", "las2: wptr[3]",
                                             "las2: wptr[4]", "las2: wptr[5]", "las2: wptr[6]", "las2: wptr[7]",
                                             "las2: wptr[8]", "las2: wptr[9]"};
        auto size = static_cast<size_t>(n), steps = static_cast<size_t>(iterations);
        for (int i = 0; i < 6; ++i)
            if (!(w[i] = allocate(size, labels[i]))) return false;
        if (!(alf = allocate(steps, labels[6])) || !(eta = allocate(steps, labels[7])) ||
            !(oldeta = allocate(steps, labels[8])) || !(bet = allocate(steps + 1, labels[9])) ||
            !(ritz = allocate(steps + 1, "las2: ritz")) || !(bnd = allocate(steps + 1, "las2: bnd")) ||
            !(temp = allocate(static_cast<size_t>(rows), "las2: OPBTemp")))
            return false;
        // Every bound starts as eight 0x7F bytes, about 1.38e306.
        std::fill(bnd, bnd + steps + 1, std::bit_cast<double>(0x7F7F7F7F7F7F7F7Full));
        store.resize(steps + 2);
        return true;
    }

    void storeQ(std::int64_t j, const double* vector) { put(j + kMaxLL, vector); }
    void storeP(std::int64_t j, const double* vector) {
        if (j >= kMaxLL) {
            svdWriteError("svdLAS2: store (STORP) called with j >= MAXLL");
            return;
        }
        put(j, vector);
    }
    void put(std::int64_t slot, const double* vector) {
        if (slot < 0 || slot >= static_cast<std::int64_t>(store.size())) {
            svdWriteError(svdFormat("svdLAS2: failed to allocate LanStore[%ld]", static_cast<long>(slot)));
            throw Abandoned{};
        }
        if (!store[slot]) {
            store[slot] = svdAllocate<double>(static_cast<size_t>(n));
            if (!store[slot]) {
                svdWriteAllocationError(svdFormat("LanStore[%ld]", static_cast<long>(slot)));
                svdWriteError(svdFormat("svdLAS2: failed to allocate LanStore[%ld]", static_cast<long>(slot)));
                throw Abandoned{};
            }
        }
        svdCopy(n, vector, 1, store[slot].get(), 1);
    }
    const double* q(std::int64_t j) const {
        std::int64_t slot = j + kMaxLL;
        // Callers use the pointer unchecked, so a missing vector throws instead of giving null.
        if (j < 0 || slot >= static_cast<std::int64_t>(store.size()) || !store[slot]) {
            svdWriteError(svdFormat("svdLAS2: store (RETRQ) called on index %ld (not allocated)", static_cast<long>(j)));
            throw Abandoned{};
        }
        return store[slot].get();
    }
    const double* p(std::int64_t j) const {
        if (j >= kMaxLL) {
            svdWriteError("svdLAS2: store (RETRP) called with j >= MAXLL");
            throw Abandoned{};
        }
        if (j < 0 || !store[j]) {
            svdWriteError(svdFormat("svdLAS2: store (RETRP) called on index %ld (not allocated)", static_cast<long>(j)));
            throw Abandoned{};
        }
        return store[j].get();
    }

    void applyB(const double* x, double* y) { svdMultiplyNormal(A, x, y, temp); }

    // The start vector for step j into w0 (and B·w0 into w3); its norm, or -1 with ierr = 8192.
    double startVector(std::int64_t j) {
        double* r = w[0];
        double rnm2 = svdDot(n, r, 1, r, 1);
        std::int64_t iy = 918273 + j;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0 || j > 0 || rnm2 == 0)
                for (std::int64_t i = 0; i < n; ++i) r[i] = svdRandom(iy);
            svdCopy(n, w[0], 1, w[3], 1);
            // Multiplying by B drops the part of the vector that A sends to nothing, so the run
            // starts inside the space that belongs to nonzero singular values.
            applyB(w[3], w[0]);
            svdCopy(n, w[0], 1, w[3], 1);
            rnm2 = svdDot(n, w[0], 1, w[3], 1);
            if (rnm2 > 0.0) break;
        }
        if (!(rnm2 > 0.0)) {
            ierr = kStartVectorFailed;
            return -1;
        }
        if (j > 0) {
            // Removes the components along the earlier q. The coefficients come from the unchanged
            // copy in w3; the newest vector is then taken out once more from the result.
            for (std::int64_t i = 0; i < j; ++i) {
                const double* qi = q(i);
                svdAxpy(n, -svdDot(n, w[3], 1, qi, 1), qi, 1, w[0], 1);
            }
            double t = svdDot(n, w[4], 1, w[0], 1);
            svdAxpy(n, -t, w[2], 1, w[0], 1);
            svdCopy(n, w[0], 1, w[3], 1);
            t = svdDot(n, w[3], 1, w[0], 1);
            // A remainder this small is rounding: no new direction exists, and the norm of 0 makes
            // steps end the run.
            if (t <= eps * rnm2) t = 0.0;
            rnm2 = t;
        }
        return std::sqrt(rnm2);
    }

    // The first step; false when the run ends with no steps.
    bool firstStep(double& rnm, double& tol) {
        rnm = startVector(0);
        // A zero matrix gives B·r = 0 three times and ends here; run then reports no converged
        // values and the record comes back with d = 0.
        if (rnm == 0.0 || ierr != 0) return false;
        for (std::int64_t i = 0; i < n; ++i) w[1][i] = w[0][i] / rnm;
        for (std::int64_t i = 0; i < n; ++i) w[3][i] = w[3][i] / rnm;
        applyB(w[3], w[0]);
        alf[0] = svdDot(n, w[0], 1, w[3], 1);
        svdAxpy(n, -alf[0], w[1], 1, w[0], 1);
        // A second projection takes out the rounding the first one left, and its coefficient goes
        // into alf[0] so that T still matches the vectors.
        double t = svdDot(n, w[0], 1, w[3], 1);
        svdAxpy(n, -t, w[1], 1, w[0], 1);
        alf[0] += t;
        svdCopy(n, w[0], 1, w[4], 1);
        rnm = std::sqrt(svdDot(n, w[0], 1, w[4], 1));
        tol = reps * (rnm + std::fabs(alf[0]));
        return true;
    }

    // Advances the estimates of q_i · q_{s+1} by a recurrence on T, without touching the vectors.
    // The new values are written over oldeta and the swap makes them current. Entries s - 1 and s
    // are simply eps1, because steps has just projected the residual against those two vectors.
    void orthogonalityEstimates(std::int64_t s, double rnm) {
        if (s < 1) return;
        if (rnm != 0.0) {
            if (s > 1)
                oldeta[0] = (bet[1] * eta[1] + (alf[0] - alf[s]) * eta[0] - bet[s] * oldeta[0]) / rnm + eps1;
            for (std::int64_t i = 1; i <= s - 2; ++i)
                oldeta[i] = (bet[i + 1] * eta[i + 1] + (alf[i] - alf[s]) * eta[i] + bet[i] * eta[i - 1] -
                             bet[s] * oldeta[i]) /
                                rnm +
                            eps1;
        }
        oldeta[s - 1] = eps1;
        svdSwap(s, oldeta, 1, eta, 1);
        eta[s] = eps1;
    }

    // Reorthogonalises q_s and the residual against q_ll … q_{s-1}, but only once the largest
    // estimate passes √eps, which spares the cost at the other steps. Vectors below ll are handled
    // in steps. rnm is recomputed, since the residual changes.
    void purge(std::int64_t ll, std::int64_t s, double& rnm, double tol) {
        if (s < ll + 2) return;
        std::int64_t k = svdMaxIndex(s - ll, eta + ll, 1) + ll;
        if (!(std::fabs(eta[k]) > reps)) return;
        double reps1 = eps1 / reps;
        bool converged = false;
        for (int pass = 0; pass < 2 && !converged; ++pass) {
            if (!(rnm > tol)) continue;
            double tq = 0.0, tr = 0.0;
            for (std::int64_t i = ll; i < s; ++i) {
                const double* qi = q(i);
                // w3 and w4 still hold q_s and the residual as they were before this pass, so the
                // coefficients do not depend on the order of i.
                double t = -svdDot(n, w[3], 1, qi, 1);
                tq += std::fabs(t);
                svdAxpy(n, t, qi, 1, w[1], 1);
                t = -svdDot(n, w[4], 1, qi, 1);
                tr += std::fabs(t);
                svdAxpy(n, t, qi, 1, w[0], 1);
            }
            svdCopy(n, w[1], 1, w[3], 1);
            double t = -svdDot(n, w[0], 1, w[3], 1);
            tr += std::fabs(t);
            svdAxpy(n, t, w[1], 1, w[0], 1);
            svdCopy(n, w[0], 1, w[4], 1);
            rnm = std::sqrt(svdDot(n, w[4], 1, w[0], 1));
            // The second pass is skipped when the first removed only amounts up to √(eps·n), taken
            // relative to the residual's norm for tr.
            converged = tq <= reps1 && tr <= reps1 * rnm;
        }
        for (std::int64_t i = ll; i <= s; ++i) eta[i] = oldeta[i] = eps1;
    }

    // Steps first … last - 1; the step at which they ended, or last.
    std::int64_t steps(std::int64_t first, std::int64_t last, std::int64_t& ll, bool& enough, double& rnm,
                       double& tol) {
        std::int64_t j = first;
        for (; j < last; ++j) {
            // After the swaps w2 holds q_{j-1} and w4 its copy, while w3 holds the residual copied
            // at the end of the last step, which is normalised below along with w0.
            std::swap(w[1], w[2]);
            std::swap(w[3], w[4]);
            storeQ(j - 1, w[2]);
            if (j - 1 < kMaxLL) storeP(j - 1, w[4]);
            bet[j] = rnm;
            // A zero coupling means the vectors so far span a space that B maps into itself, so T
            // splits here and the next block needs a fresh direction.
            if (bet[j] == 0.0) {
                rnm = startVector(j);
                // A failed restart ends the steps as a restart that finds no new direction does.
                if (rnm <= 0.0) {
                    rnm = 0.0;
                    enough = true;
                }
            }
            if (enough) {
                // Undoes the swap: step j was not taken, and run stores w1 as the last vector.
                std::swap(w[1], w[2]);
                break;
            }
            for (std::int64_t i = 0; i < n; ++i) w[1][i] = w[0][i] / rnm;
            for (std::int64_t i = 0; i < n; ++i) w[3][i] = w[3][i] / rnm;
            applyB(w[3], w[0]);
            // beta_j, not the norm of a restarted vector: a restart begins a new block of T, and subtracting
            // that (possibly huge) norm times q_{j-1} only to take it away again leaves its rounding behind.
            svdAxpy(n, -bet[j], w[2], 1, w[0], 1);
            alf[j] = svdDot(n, w[0], 1, w[3], 1);
            svdAxpy(n, -alf[j], w[1], 1, w[0], 1);

            // A first or second diagonal entry over four times the next, say 9 against 2, points
            // to a dominant eigenvalue; the leading vectors are then projected out at each later
            // step rather than left to purge.
            if (j <= 2 && std::fabs(alf[j - 1]) > 4.0 * std::fabs(alf[j])) ll = j;
            for (std::int64_t i = 0; i < std::min(ll, j - 1); ++i) {
                double t = svdDot(n, p(i), 1, w[0], 1);
                svdAxpy(n, -t, q(i), 1, w[0], 1);
                eta[i] = oldeta[i] = eps1;
            }

            double t = svdDot(n, w[0], 1, w[4], 1);
            svdAxpy(n, -t, w[2], 1, w[0], 1);
            // A zero has to stay exactly zero, as tridiagonalEigenvalues finds the block borders
            // by it.
            if (bet[j] > 0.0) bet[j] = bet[j] + t;
            t = svdDot(n, w[0], 1, w[3], 1);
            svdAxpy(n, -t, w[1], 1, w[0], 1);
            alf[j] = alf[j] + t;
            svdCopy(n, w[0], 1, w[4], 1);
            rnm = std::sqrt(svdDot(n, w[0], 1, w[4], 1));
            tol = reps * (bet[j] + std::fabs(alf[j]) + rnm);

            orthogonalityEstimates(j, rnm);
            purge(ll, j, rnm, tol);
            if (rnm <= tol) rnm = 0.0;
        }
        return j;
    }

    // Solves T, of order j + 1, block by block, a block ending where the next coupling is zero.
    // bet[j + 1] must already be set. The values are ordered within a block only, so run sorts
    // them afterwards.
    void tridiagonalEigenvalues(std::int64_t j, double rnm) {
        double* work = w[5];
        std::int64_t l = 0;
        for (std::int64_t block = 0; block < j && l <= j; ++block) {
            std::int64_t i = l;
            while (i <= j && bet[i + 1] != 0.0) ++i;
            if (i > j) i = j;
            // The stride of -1 reverses the block: alf 5, 3, 1 becomes 1, 3, 5. The first
            // component of an eigenvector of the reversed block is the last component for T, and
            // imtqlb carries just first components along.
            svdCopy(i - l + 1, alf + l, 1, ritz + l, -1);
            svdCopy(i - l, bet + l + 1, 1, work + l + 1, -1);
            std::int64_t failedAt = 0;
            if (imtqlb(i - l + 1, ritz + l, work + l, bnd + l, failedAt)) {
                svdWriteError(svdFormat("svdLAS2: imtqlb failed to converge (ierr = %ld)", static_cast<long>(failedAt)));
                svdWriteError(svdFormat("  l = %ld  i = %ld", static_cast<long>(l), static_cast<long>(i)));
                for (std::int64_t k = l; k <= i; ++k)
                    svdWriteError(svdFormat("  %ld  %lg  %lg  %lg", static_cast<long>(k), ritz[k], work[k], bnd[k]));
            }
            // rnm times the last component is the length of B·v - θ·v for a Ritz pair of the block
            // that ends at j.
            for (std::int64_t k = l; k <= i; ++k) bnd[k] = rnm * std::fabs(bnd[k]);
            l = i + 1;
        }
    }

    // Ascending by value, each bound moving with its value; the gap starts at count / 2 and halves.
    static void sortWithBounds(std::int64_t count, double* values, double* bounds) {
        for (std::int64_t gap = count / 2; gap > 0; gap /= 2) {
            for (std::int64_t i = gap; i < count; ++i) {
                std::int64_t k = i - gap, at = i;
                while (k >= 0 && values[k] > values[at]) {
                    std::swap(values[k], values[at]);
                    std::swap(bounds[k], bounds[at]);
                    k -= gap;
                    at = k + gap;
                }
            }
        }
    }

    std::int64_t errorBounds(bool& enough, std::int64_t s, double tol) {
        // Both loops below move toward the largest bound. Neighbours that agree to a relative
        // eps^¾ are treated as copies of one eigenvalue: bounds 3 and 4 become 5 on the inner one
        // and 0 on the outer.
        std::int64_t mid = svdMaxIndex(s + 1, bnd, 1);
        for (std::int64_t i = s; i >= mid + 1; --i)
            if (std::fabs(ritz[i - 1] - ritz[i]) < eps34 * std::fabs(ritz[i]) && bnd[i] > tol && bnd[i - 1] > tol) {
                bnd[i - 1] = std::sqrt(bnd[i] * bnd[i] + bnd[i - 1] * bnd[i - 1]);
                bnd[i] = 0.0;
            }
        for (std::int64_t i = 1; i <= mid - 1; ++i)
            if (std::fabs(ritz[i + 1] - ritz[i]) < eps34 * std::fabs(ritz[i]) && bnd[i] > tol && bnd[i + 1] > tol) {
                bnd[i + 1] = std::sqrt(bnd[i] * bnd[i] + bnd[i + 1] * bnd[i + 1]);
                bnd[i] = 0.0;
            }
        std::int64_t neig = 0;
        double gapl = ritz[s] - ritz[0];
        for (std::int64_t i = 0; i <= s; ++i) {
            double gap = gapl;
            if (i < s) gapl = ritz[i + 1] - ritz[i];
            gap = svdMin(gap, gapl);
            // For a well-separated value the error goes with the square of the residual: 1e-4 at a
            // gap of 1 gives 1e-8.
            if (gap > bnd[i]) bnd[i] = bnd[i] * bnd[i] / gap;
            if (bnd[i] <= 16.0 * eps * std::fabs(ritz[i])) {
                ++neig;
                if (!enough) enough = endl < ritz[i] && ritz[i] < endr;
            }
        }
        return neig;
    }

    // The run; the number of steps, with the number of converged eigenvalues in neig.
    std::int64_t run(std::int64_t& neig) {
        neig = 0;
        double rnm = 0, tol = 0;
        if (!firstStep(rnm, tol)) return 0;
        eta[0] = oldeta[0] = eps1;
        std::int64_t ll = 0, first = 1, intro = 0, j = 0;
        std::int64_t last = std::min(dimensions + std::max<std::int64_t>(8, dimensions), iterations);
        bool enough = false;
        while (!enough) {
            if (rnm <= tol) rnm = 0.0;
            j = steps(first, last, ll, enough, rnm, tol);
            // j becomes the index of the last completed step; after an early end, steps returns
            // the one it did not take.
            j = enough ? j - 1 : last - 1;
            first = j + 1;
            bet[j + 1] = rnm;
            tridiagonalEigenvalues(j, rnm);
            sortWithBounds(j + 1, ritz, bnd);
            neig = errorBounds(enough, j, tol);
            if (neig < dimensions) {
                if (neig == 0) {
                    last = first + 9;
                    intro = first;
                } else {
                    // Extrapolates from the rate so far: with j = 29, intro = 10 and 4 of 10
                    // values found, it adds 1 + 114 / 4 = 29 steps.
                    last = first + std::max<std::int64_t>(3, 1 + ((j - intro) * (dimensions - neig)) / neig);
                }
                last = std::min(last, iterations);
            } else {
                enough = true;
            }
            enough = enough || first >= iterations;
        }
        // steps stores q_{j-1} only on entering step j, so the last vector is still missing from
        // store.
        storeQ(j, w[1]);
        return j;
    }

    // One implicit QL sweep set over d[0 … k-1], e[0 … k-1] (already moved down); `rotate(i, s, c)` carries
    // each plane rotation to the vectors, `converged(l, p)` places an eigenvalue. False after 30 iterations
    // on one value, with that value's index in failedAt.
    template <class Rotate, class Converged>
    static bool implicitQL(std::int64_t k, double* d, double* e, Rotate rotate, Converged converged,
                           std::int64_t& failedAt) {
        std::int64_t last = k - 1;
        for (std::int64_t l = 0; l < k; ++l) {
            for (int iteration = 0;; ++iteration) {
                std::int64_t m = l;
                // Looks for the first e[m] too small to change the sum of its neighbours in d;
                // rows l … m form the piece worked on. The last row ends the search in any case.
                for (; m < k; ++m) {
                    if (m == last) break;
                    double test = std::fabs(d[m]) + std::fabs(d[m + 1]);
                    if (test + std::fabs(e[m]) == test) break;
                }
                if (m == l) {
                    converged(l);
                    break;
                }
                if (iteration == 30) {
                    failedAt = l;
                    return false;
                }
                // e[l] is not zero here, or the search would have stopped at l. The shift comes
                // from the 2×2 corner at l: with d 1 and 3 and e[l] = 1 it is 1 - 1/(1 + √2),
                // about 0.586, the corner's eigenvalue nearer to d[l].
                double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
                double r = svdHypotenuse(g, 1.0);
                g = d[m] - d[l] + e[l] / (g + svdSign(r, g));
                double s = 1.0, c = 1.0, p = 0.0;
                bool underflow = false;
                std::int64_t i = m - 1;
                while (!underflow && i >= l) {
                    double f = s * e[i];
                    double b = c * e[i];
                    r = svdHypotenuse(f, g);
                    e[i + 1] = r;
                    // f and g have both vanished, so no rotation is defined. The pending p is
                    // settled in d[i + 1], e[m] is cleared and the search for m starts over.
                    if (r == 0.0) {
                        underflow = true;
                    } else {
                        s = f / r;
                        c = g / r;
                        g = d[i + 1] - p;
                        r = (d[i] - g) * s + 2.0 * c * b;
                        p = s * r;
                        d[i + 1] = g + p;
                        g = c * r - b;
                        rotate(i, s, c);
                        --i;
                    }
                }
                if (underflow && i >= l) {
                    d[i + 1] -= p;
                    e[m] = 0.0;
                } else {
                    d[l] -= p;
                    e[l] = g;
                    e[m] = 0.0;
                }
            }
        }
        return true;
    }

    // e arrives with its first slot unused: (?, b1, b2) becomes (b1, b2, 0), so that e[i] couples
    // i and i + 1.
    static void moveDown(std::int64_t k, double* e) {
        for (std::int64_t i = 1; i < k; ++i) e[i - 1] = e[i];
        e[k - 1] = 0.0;
    }

    // Eigenvalues of a tridiagonal block in ascending order with the first components of its eigenvectors
    // in bound; true when it failed to converge.
    static bool imtqlb(std::int64_t k, double* d, double* e, double* bound, std::int64_t& failedAt) {
        if (k == 1) return false;
        moveDown(k, e);
        // Starts as the first row of the identity, so the rotations yield the eigenvectors' first
        // components at the cost of one row.
        bound[0] = 1.0;
        for (std::int64_t i = 1; i < k; ++i) bound[i] = 0.0;
        auto rotate = [bound](std::int64_t i, double s, double c) {
            double f = bound[i + 1];
            bound[i + 1] = s * bound[i] + c * f;
            bound[i] = c * bound[i] - s * f;
        };
        // Inserts the value among those already placed below l. Later rotations touch only indices
        // above l, so the placed ones are not disturbed.
        auto place = [d, bound](std::int64_t l) {
            double p = d[l], f = bound[l];
            std::int64_t i = l;
            while (i >= 1 && p < d[i - 1]) {
                d[i] = d[i - 1];
                bound[i] = bound[i - 1];
                --i;
            }
            d[i] = p;
            bound[i] = f;
        };
        return !implicitQL(k, d, e, rotate, place, failedAt);
    }

    // Eigenvalues and eigenvectors (columns of z, js × js) of the whole tridiagonal matrix; false on failure.
    static bool imtql2(std::int64_t js, double* d, double* e, double* z) {
        if (js == 1) return true;
        moveDown(js, e);
        auto rotate = [js, z](std::int64_t i, double s, double c) {
            for (std::int64_t row = 0; row < js * js; row += js) {
                double f = z[row + i + 1];
                z[row + i + 1] = s * z[row + i] + c * f;
                z[row + i] = c * z[row + i] - s * f;
            }
        };
        std::int64_t failedAt = 0;
        if (!implicitQL(js, d, e, rotate, [](std::int64_t) {}, failedAt)) return false;
        for (std::int64_t l = 1; l < js; ++l) {
            std::int64_t i = l - 1, k = i;
            double p = d[i];
            for (std::int64_t j = l; j < js; ++j)
                if (d[j] < p) {
                    k = j;
                    p = d[j];
                }
            if (k != i) {
                d[k] = d[i];
                d[i] = p;
                for (std::int64_t row = 0; row < js * js; row += js) std::swap(z[row + i], z[row + k]);
            }
        }
        return true;
    }

    // Fills R from the steps' Ritz values; false when memory ran out.
    bool ritzVectors(SVDRec& R, double kappa, std::int64_t s, std::int64_t neig) {
        std::int64_t js = s + 1;
        double* z = allocate(static_cast<size_t>(js) * static_cast<size_t>(js), "ritvec: s");
        if (!z) return false;
        double* xv2 = allocate(static_cast<size_t>(n), "ritvec: xv2");
        if (!xv2) return false;
        double* offDiagonal = w[5];
        for (std::int64_t i = 0; i < js * js; i += js + 1) z[i] = 1.0;
        // The first row of Vt serves as scratch for the eigenvalues, long enough because js is at
        // most n.
        double* eigenvalues = R.Vt->value[0];
        svdCopy(js, alf, 1, eigenvalues, -1);
        svdCopy(s, bet + 1, 1, offDiagonal + 1, -1);
        if (!imtql2(js, eigenvalues, offDiagonal, z)) return true;

        std::int64_t d = R.d, nsig = 0, x = 0;
        for (std::int64_t k = 0; k < js; ++k) {
            // Keeps a value only if its bound is within kappa of it and it is among the neig
            // largest: with js = 10 and neig = 3, k = 7, 8, 9.
            if (!(bnd[k] <= kappa * std::fabs(ritz[k]) && k > js - neig - 1)) continue;
            // Fills rows from the bottom and wraps, so a surplus overwrites the smallest values
            // first. With d = 3 and four hits the rows are 2, 1, 0, 2, and the largest ends in row
            // 2.
            if (--x < 0) x = d - 1;
            double* row = R.Vt->value[x];
            for (std::int64_t i = 0; i < n; ++i) row[i] = 0.0;
            // T was loaded in reverse, so component i of its eigenvector k sits in row js - 1 - i
            // of z.
            for (std::int64_t i = 0; i < js; ++i) svdAxpy(n, z[(js - 1 - i) * js + k], q(i), 1, row, 1);
            ++nsig;
        }
        double* block = R.Vt->block.get();
        // Turns the rows so that x, the largest, comes first; this needs the rows to lie back to
        // back in block.
        std::rotate(block, block + x * R.Vt->cols, block + d * R.Vt->cols);
        R.d = static_cast<std::int32_t>(std::min(d, nsig));
        for (std::int64_t i = 0; i < R.d; ++i) {
            const double* v = R.Vt->value[i];
            double* u = R.Ut->value[i];
            applyB(v, xv2);
            // vᵀBv equals |A·v|², so its root is the singular value, and A·v divided by it is the
            // unit left vector.
            double t = svdDot(n, v, 1, xv2, 1);
            // t is 0, or below it by rounding, for a direction that A sends to nothing.
            if (!(t > 0.0)) {
                R.S[i] = 0.0;
                for (std::int64_t r = 0; r < R.Ut->cols; ++r) u[r] = 0.0;
                continue;
            }
            double sigma = std::sqrt(t);
            R.S[i] = sigma;
            svdMultiply(A, v, u);
            for (std::int64_t r = 0; r < R.Ut->cols; ++r) u[r] = u[r] / sigma;
        }
        return true;
    }
};

bool parameterError(const char* text) {
    svdWriteError(svdFormat("svdLAS2 parameter error: %s", text));
    return false;
}

bool checkParameters(const SMat* A, std::int64_t dimensions, std::int64_t iterations, double endl, double endr) {
    if (endl > endr) return parameterError("ENDL MUST BE LESS THAN ENDR");
    if (dimensions > iterations) return parameterError("REQUESTED DIMENSIONS CANNOT EXCEED NUM ITERATIONS");
    if (A->cols < 1 || A->rows < 1) return parameterError("ONE OF YOUR DIMENSIONS IS LESS THAN OR EQUAL TO ZERO");
    if (iterations < 1 || iterations > A->cols || iterations > A->rows)
        return parameterError("NUM ITERATIONS (NUMBER OF LANCZOS STEPS) IS INVALID");
    if (dimensions < 1) return parameterError("REQUESTED DIMENSIONS (NUMBER OF EIGENPAIRS DESIRED) IS INVALID");
    // A record that points outside itself would be read out of bounds; a non-finite entry would spread NaN
    // through every step and could keep the eigenvalue iteration from ending.
    if (!A->pointr || A->pointr[0] != 0 || A->pointr[A->cols] != A->vals || (A->vals > 0 && (!A->rowind || !A->value)))
        return parameterError("MATRIX IS NOT A WELL-FORMED SPARSE MATRIX");
    // With the first offset 0 and the last equal to vals, offsets that do not fall keep each
    // column's range inside the arrays.
    for (std::int64_t j = 0; j < A->cols; ++j)
        if (A->pointr[j + 1] < A->pointr[j]) return parameterError("MATRIX IS NOT A WELL-FORMED SPARSE MATRIX");
    for (std::int64_t k = 0; k < A->vals; ++k) {
        if (A->rowind[k] < 0 || A->rowind[k] >= A->rows)
            return parameterError("MATRIX IS NOT A WELL-FORMED SPARSE MATRIX");
        if (!std::isfinite(A->value[k])) return parameterError("MATRIX ENTRIES MUST BE FINITE");
    }
    return true;
}

}  // namespace

// Runs with defaults: 0 iterations allows as many steps as the smaller side, the stop interval is
// a sliver around 0, and bounds may reach 1e-6 of their value.
SVDRecPtr svdLAS2A(const SMat* A, std::int64_t dimensions) {
    if (!A) {
        svdWriteError("svdLAS2A called with NULL array");
        return nullptr;
    }
    return svdLAS2(A, dimensions, 0, -1.0e-30, 1.0e-30, 1.0e-6);
}

// Hands the caller a record, or null. Counts outside 1 … min(rows, columns) are replaced by that
// minimum, so asking for 0 dimensions means all of them.
SVDRecPtr svdLAS2(const SMat* A, std::int64_t dimensions, std::int64_t iterations, double endl, double endr,
                  double kappa) {
    if (!A) {
        svdWriteError("svdLAS2 called with NULL array");
        return nullptr;
    }
    std::int64_t m = std::min(A->rows, A->cols);
    if (dimensions < 1 || dimensions > m) dimensions = m;
    if (iterations < 1 || iterations > m) iterations = m;
    if (iterations < dimensions) iterations = dimensions;
    if (!checkParameters(A, dimensions, iterations, endl, endr)) return nullptr;

    SMatPtr transposed;
    // The Lanczos vectors are as long as A has columns, so the shorter side is preferred there:
    // 100×120 is transposed, 100×119 is not. transposed has to outlive the Lanczos object, which
    // holds a plain pointer to it.
    bool wide = static_cast<double>(A->cols) >= 1.2 * static_cast<double>(A->rows);
    if (wide) {
        transposed = svdNewTransposedSMat(A);
        if (!transposed) {
            svdWriteError("svdLAS2: fatal error, aborting");
            return nullptr;
        }
        A = transposed.get();
    }

    Lanczos lanczos;
    lanczos.A = A;
    lanczos.n = A->cols;
    lanczos.iterations = iterations;
    lanczos.dimensions = dimensions;
    lanczos.endl = endl;
    lanczos.endr = endr;
    lanczos.eps1 = lanczos.eps * std::sqrt(static_cast<double>(lanczos.n));
    lanczos.reps = std::sqrt(lanczos.eps);
    lanczos.eps34 = lanczos.reps * std::sqrt(lanczos.reps);
    if (!lanczos.allocateWorkspace(A->rows)) {
        svdWriteError("svdLAS2: fatal error, aborting");
        return nullptr;
    }

    try {
        std::int64_t neig = 0;
        std::int64_t steps = lanczos.run(neig);
        kappa = svdMax(std::fabs(kappa), lanczos.eps34);

        SVDRecPtr R = svdNewSVDRec();
        if (R) {
            R->d = static_cast<std::int32_t>(dimensions);
            R->Ut = svdNewDMatSized(dimensions, A->rows);
            R->Vt = svdNewDMatSized(dimensions, A->cols);
            if (!R->Ut || !R->Vt) svdWriteAllocationError("svdNewDMat");
            R->S = svdAllocate<double>(static_cast<size_t>(dimensions));
            if (!R->S) svdWriteAllocationError("las2: R->s");
        }
        if (!R || !R->Ut || !R->Vt || !R->S) {
            svdWriteError("svdLAS2: allocation of R failed");
            return nullptr;
        }
        if (!lanczos.ritzVectors(*R, kappa, steps, neig)) {
            svdWriteError("svdLAS2: fatal error, aborting");
            return nullptr;
        }
        // The singular vectors of Aᵀ are those of A with the two sides exchanged.
        if (wide) std::swap(R->Ut, R->Vt);
        return R;
    } catch (const Abandoned&) {
        return nullptr;
    }
}
