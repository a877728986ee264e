/*
 * Supplies the arithmetic under the decomposition: strided vector loops, products with a sparse
 * matrix held by columns, a few scalar helpers and the messages for stderr. The strided loops
 * share one pattern: walks refuses an empty count or a zero stride, then origin gives the first
 * index, so a pointer passed in is the lowest address of its vector even for a negative stride. No
 * state is kept between calls; the random sequence lives in the caller's variable.
 */
#include "app/statistics/numerics/svdKernels.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/statistics/numerics/SVDRec.h"

namespace {

bool walks(std::int64_t n, std::int64_t inc) { return n >= 1 && inc != 0; }
// Where a vector of n elements with stride inc starts: its last element when the stride is negative.
std::int64_t origin(std::int64_t n, std::int64_t inc) { return inc < 0 ? (1 - n) * inc : 0; }

}  // namespace

double svdDot(std::int64_t n, const double* x, std::int64_t incx, const double* y, std::int64_t incy) {
    double sum = 0.0;
    if (!walks(n, incx) || incy == 0) return sum;
    // With n = 4 and a stride of -2, origin gives (1 - 4)·(-2) = 6, so the walk visits indices 6,
    // 4, 2, 0.
    std::int64_t ix = origin(n, incx), iy = origin(n, incy);
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) sum += x[ix] * y[iy];
    return sum;
}

void svdAxpy(std::int64_t n, double a, const double* x, std::int64_t incx, double* y, std::int64_t incy) {
    if (!walks(n, incx) || incy == 0 || a == 0.0) return;
    std::int64_t ix = origin(n, incx), iy = origin(n, incy);
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] += a * x[ix];
}

void svdScaleInto(std::int64_t n, double a, const double* x, std::int64_t incx, double* y, std::int64_t incy) {
    // With a = 0 the target keeps its old contents and is not cleared; a caller that wants zeros
    // has to write them itself.
    if (!walks(n, incx) || incy == 0 || a == 0.0) return;
    std::int64_t ix = origin(n, incx), iy = origin(n, incy);
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = a * x[ix];
}

void svdScale(std::int64_t n, double a, double* x, std::int64_t incx) {
    if (!walks(n, incx)) return;
    std::int64_t ix = origin(n, incx);
    for (std::int64_t i = 0; i < n; ++i, ix += incx) x[ix] *= a;
}

void svdCopy(std::int64_t n, const double* x, std::int64_t incx, double* y, std::int64_t incy) {
    if (!walks(n, incx) || incy == 0) return;
    std::int64_t ix = origin(n, incx), iy = origin(n, incy);
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

void svdSwap(std::int64_t n, double* x, std::int64_t incx, double* y, std::int64_t incy) {
    if (!walks(n, incx) || incy == 0) return;
    std::int64_t ix = origin(n, incx), iy = origin(n, incy);
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) {
        double t = x[ix];
        x[ix] = y[iy];
        y[iy] = t;
    }
}

std::int64_t svdMaxIndex(std::int64_t n, const double* x, std::int64_t incx) {
    if (!walks(n, incx)) return -1;
    std::int64_t ix = origin(n, incx), best = 0;
    double largest = std::fabs(x[ix]);
    ix += incx;
    for (std::int64_t i = 1; i < n; ++i, ix += incx) {
        // The strict comparison keeps the earliest of equal magnitudes: for 2, -5, 5 the result is
        // 1.
        if (std::fabs(x[ix]) > largest) {
            best = i;
            largest = std::fabs(x[ix]);
        }
    }
    return best;
}

double svdHypotenuse(double a, double b) {
    double p = svdMax(std::fabs(a), std::fabs(b));
    double q = svdMin(std::fabs(a), std::fabs(b));
    // Tested apart because the comparisons in svdMax and svdMin are false for NaN and can pass the
    // other operand on.
    if (std::isnan(a) || std::isnan(b)) return NAN;
    if (p == 0.0) return 0.0;
    double ratio = q / p;
    double r = ratio * ratio;
    // Two infinite sides give r = NaN, on which "4 + r == 4" would never become true.
    while (!std::isnan(r) && 4.0 + r != 4.0) {
        // For sides 3 and 4, p runs from 4 over 4.98630 to 4.99999997 in two rounds. Only the
        // ratio, at most 1, is squared, so large sides do not overflow on the way.
        double s = r / (4.0 + r);
        double u = 1.0 + 2.0 * s;
        p *= u;
        double v = s / u;
        r = r * (v * v);
    }
    return std::isnan(r) ? NAN : p;
}

double svdSign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }
double svdMin(double a, double b) { return a < b ? a : b; }
double svdMax(double a, double b) { return a > b ? a : b; }

// Sums in the same order as entry by entry through A, so the results are the same to the bit; the entries
// are read through local pointers and each x[j] once, as nothing here writes them.
void svdMultiply(const SMat* A, const double* x, double* y) {
    const std::int64_t* pointr = A->pointr.get();
    const std::int64_t* rowind = A->rowind.get();
    const double* value = A->value.get();
    for (std::int64_t i = 0; i < A->rows; ++i) y[i] = 0.0;
    for (std::int64_t j = 0; j < A->cols; ++j) {
        const double xj = x[j];
        for (std::int64_t k = pointr[j]; k < pointr[j + 1]; ++k) y[rowind[k]] += value[k] * xj;
    }
}

void svdMultiplyNormal(const SMat* A, const double* x, double* y, double* temp) {
    const std::int64_t* pointr = A->pointr.get();
    const std::int64_t* rowind = A->rowind.get();
    const double* value = A->value.get();
    // temp is filled with A·x before y is touched, so y may be the same array as x, but temp must
    // be a separate one.
    for (std::int64_t i = 0; i < A->rows; ++i) temp[i] = 0.0;
    for (std::int64_t j = 0; j < A->cols; ++j) {
        const double xj = x[j];
        for (std::int64_t k = pointr[j]; k < pointr[j + 1]; ++k) temp[rowind[k]] += value[k] * xj;
    }
    for (std::int64_t j = 0; j < A->cols; ++j) {
        double sum = 0.0;
        for (std::int64_t k = pointr[j]; k < pointr[j + 1]; ++k) sum += value[k] * temp[rowind[k]];
        y[j] = sum;
    }
}

double svdRandom(std::int64_t& iy) {
    // The product wraps modulo 2⁶⁴ as a two's-complement build computes it, without signed overflow.
    iy = static_cast<std::int64_t>(static_cast<std::uint64_t>(iy) * 843314861ull);
    // These shifts move the state by 2³¹ at most and do not fold it into 31 bits, so the result
    // can be negative or far above 1. The start vectors are divided by their norm later, which
    // leaves only their direction to matter.
    if (iy > 1693666955) iy -= 2147483648ll;
    iy += 453816693;
    if (iy > 2147483648ll + 1)
        iy -= 2147483648ll;
    else if (iy < 0)
        iy += 2147483648ll;
    return static_cast<double>(iy) * 0x1p-31;
}

namespace {

void writeLine(const std::string& line) {
    // One write per line, so that lines of decompositions on several threads do not interleave.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        // An interrupted write is retried and a short one goes on with the rest; other failures
        // drop the line.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void svdWriteError(const std::string& message) { writeLine("\aERROR: " + message + "\n"); }

void svdWriteAllocationError(const std::string& label) { writeLine(label + ": " + std::strerror(ENOMEM) + "\n"); }

std::string svdFormat(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so 300 characters are cut to the 255 that
    // fit; a format failure gives an empty string.
    return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
}
