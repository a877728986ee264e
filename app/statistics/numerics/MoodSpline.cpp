/*
 * Fits periodic splines by linear least squares. Both fit functions filter the samples and pass
 * them to fitUsable(), which builds a matrix with one row per sample and one column per spline,
 * decomposes it and solves for the coefficients from the strong singular values.
 * MoodSplineEvaluate() uses the same basis function, so the curve matches the fitted model.
 */
#include "app/statistics/numerics/MoodSpline.h"

#include <cmath>
#include <vector>

#include "app/statistics/numerics/SVDRec.h"

namespace {

bool usable(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// The samples that can be fitted, in their order; y shifted by `shift`.
void usableSamples(int m, const double* x, const double* y, double shift, std::vector<double>& xs,
                   std::vector<double>& ys) {
    for (int i = 0; i < m; ++i) {
        if (!usable(x[i], y[i])) continue;
        xs.push_back(x[i]);
        ys.push_back(y[i] - shift);
    }
}

int fitUsable(const std::vector<double>& x, const std::vector<double>& y, int n, double* c) {
    // Zeroed before any early return, so the caller gets defined coefficients even when the fit
    // fails.
    for (int j = 0; j < n; ++j) c[j] = 0.0;
    if (x.empty() || n < 1) return 0;
    auto m = static_cast<std::int32_t>(x.size());
    SVDRecPtr R;
    {
        DMatPtr dense = svdNewDMat(m, n);
        if (!dense) return 0;
        for (std::int32_t i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) dense->value[i][j] = MoodSplineBasis(n, x[i] - j);
        SMatPtr sparse = svdConvertDtoS(dense.get());
        // The dense copy is no longer needed, so its memory is released before the decomposition
        // starts.
        dense.reset();
        if (!sparse) return 0;
        R = svdLAS2A(sparse.get(), 0);
    }
    if (!R || R->d == 0) return 0;

    std::vector<double> w(static_cast<size_t>(R->d), 0.0);
    double s0 = R->S[0];
    int kept = 0;
    for (std::int32_t i = 0; i < R->d; ++i) {
        // S is in descending order, so s0 is the largest: with s0 = 5, values up to 1 are dropped.
        // Their weights stay 0, which keeps weakly determined directions from blowing up the
        // coefficients. The negated test drops a NaN as well.
        if (!(R->S[i] > 0.2 * s0)) continue;
        double projection = 0.0;
        for (std::int32_t k = 0; k < m; ++k) projection += R->Ut->value[i][k] * y[k];
        w[i] = projection / R->S[i];
        ++kept;
    }
    for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < R->d; ++i) sum += R->Vt->value[i][j] * w[i];
        c[j] = sum;
    }
    return kept;
}

}  // namespace

double MoodSplineBasis(int n, double x) {
    if (n < 1 || !std::isfinite(x)) return 0.0;
    // fmod keeps the sign of x, so a negative remainder is moved up by one period: with n = 8, -1
    // becomes 7.
    double t = std::fmod(x, static_cast<double>(n));
    if (t < 0) t += n;
    if (t > 4) return 0.0;
    // The spline is symmetric about 2, where it peaks at 4; 1 and 3 both give 1.
    if (t > 2) t = 4 - t;
    if (t < 1) return t * t * t;
    return t * (t * (-3 * t + 12) - 12) + 4;
}

int MoodSplineFit(int m, const double* x, const double* y, int n, double* c) {
    std::vector<double> xs, ys;
    usableSamples(m, x, y, 0.0, xs, ys);
    return fitUsable(xs, ys, n, c);
}

int MoodSplineFitCentered(int m, const double* x, const double* y, int n, double* c, double* mean) {
    // The mean covers exactly the samples that are fitted: 4, NaN and 8 give 6, and the fit sees
    // -2 and 2. Pass the mean as the offset to MoodSplineEvaluate() to get back to the original
    // level.
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < m; ++i) {
        if (!usable(x[i], y[i])) continue;
        sum += y[i];
        ++count;
    }
    *mean = count == 0 ? 0.0 : sum / count;
    std::vector<double> xs, ys;
    usableSamples(m, x, y, *mean, xs, ys);
    return fitUsable(xs, ys, n, c);
}

double MoodSplineEvaluate(int n, const double* c, double x, double offset) {
    double value = offset;
    // For n = 8 and x = 3 this is offset + c[0] + 4 c[1] + c[2]; the other terms are 0.
    for (int j = 0; j < n; ++j) value += c[j] * MoodSplineBasis(n, x - j);
    return value;
}
