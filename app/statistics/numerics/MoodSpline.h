#pragma once
// Least-squares fit of n uniform cubic B-splines that wrap around with period n, through scattered samples.
// Samples with a non-finite x or y are left out; with none left (or no decomposition) the kept count is 0 and
// every coefficient 0.

// The basic spline (six times the uniform cubic B-spline, supported on [0, 4]) at x modulo n; 0 for a
// non-finite x.
double MoodSplineBasis(int n, double x);
// Fills c[0 … n-1]; the number of singular values kept (those above 0.2 times the largest).
int MoodSplineFit(int m, const double* x, const double* y, int n, double* c);
// Fits y - mean, leaving y as it is; mean is 0 when no sample is usable.
int MoodSplineFitCentered(int m, const double* x, const double* y, int n, double* c, double* mean);
// offset + Σ c_j · MoodSplineBasis(n, x - j).
double MoodSplineEvaluate(int n, const double* c, double x, double offset);
