#pragma once
// Strided vector kernels, the two sparse products and the diagnostic writer of the decomposition.
// A negative stride walks a vector from its last element back; a count below 1 or a stride of 0 does nothing.
#include <cstdint>
#include <string>

struct SMat;

double svdDot(std::int64_t n, const double* x, std::int64_t incx, const double* y, std::int64_t incy);
// y ← y + a·x, skipped when a is 0.
void svdAxpy(std::int64_t n, double a, const double* x, std::int64_t incx, double* y, std::int64_t incy);
// y ← a·x, skipped when a is 0.
void svdScaleInto(std::int64_t n, double a, const double* x, std::int64_t incx, double* y, std::int64_t incy);
// x ← a·x.
void svdScale(std::int64_t n, double a, double* x, std::int64_t incx);
void svdCopy(std::int64_t n, const double* x, std::int64_t incx, double* y, std::int64_t incy);
void svdSwap(std::int64_t n, double* x, std::int64_t incx, double* y, std::int64_t incy);
// Position (in walking order) of the first element of largest magnitude; -1 when there is none.
std::int64_t svdMaxIndex(std::int64_t n, const double* x, std::int64_t incx);
// √(a² + b²) by the Moler–Morrison iteration; NaN when either is NaN or both are infinite.
double svdHypotenuse(double a, double b);
// |a| with the sign of b; b = 0 (either zero) counts as positive.
double svdSign(double a, double b);
double svdMin(double a, double b);
double svdMax(double a, double b);

// The next number of the start vectors' sequence; the state is seeded by the caller.
double svdRandom(std::int64_t& state);

// y (rows) ← A·x.
void svdMultiply(const SMat* A, const double* x, double* y);
// y (cols) ← Aᵀ(A·x), through `temp` of rows elements.
void svdMultiplyNormal(const SMat* A, const double* x, double* y, double* temp);

// Bell, "ERROR: ", the message and a line feed, in one write to stderr.
void svdWriteError(const std::string& message);
// "label: " and the system's text for exhausted memory.
void svdWriteAllocationError(const std::string& label);
std::string svdFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
