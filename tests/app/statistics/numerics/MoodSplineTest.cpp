/*
 * Checks the periodic spline fit of mood levels against a dense solve of the same least-squares
 * system, and against results that must hold exactly. seriesTable builds the sample sets from
 * fixed seeds; the tests fit them with the periods 10 and 14 and evaluate the trend from the
 * coefficients and the mean. Some sets are awkward on purpose: they repeat dates, leave a stretch
 * empty or put every sample on one date. The last test draws the curves into a PNG and asserts
 * only that it could be written.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/statistics/numerics/MoodSpline.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/Path.h"
#include "tests/app/statistics/numerics/NumericsFixture.h"

using namespace numerics_test;

namespace {

// x and y run in parallel: y[i] is the level at position x[i].
struct Series {
    std::string name;
    std::vector<double> x, y;
};

// Stays between 2.2 and 7.8, so only the noise added in smooth can push a sample to the clamp at 1
// or 10.
double level(double x) { return 5 + 2 * std::sin(x * 0.6) + 0.8 * std::cos(x * 1.7); }

// One generator feeds both distributions, position first and noise second for each sample, so
// swapping the draws would change the series. Equal seeds give equal series as long as the
// standard library is the same.
Series smooth(const std::string& name, size_t count, unsigned seed, double from = 0, double to = 10) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> position(from, to);
    std::normal_distribution<double> noise(0, 0.7);
    Series s{name, {}, {}};
    for (size_t i = 0; i < count; ++i) {
        double x = position(random);
        s.x.push_back(x);
        s.y.push_back(std::clamp(level(x) + noise(random), 1.0, 10.0));
    }
    return s;
}

// Tests pick entries by index: 0 to 4 are the plain sizes, 5 repeats each date five times, 6 has
// half its samples on one date, 7 has the gap, 8 is shifted by forPeriod and 9 has a single x. New
// series belong at the end, or the indices in use would point elsewhere.
std::vector<Series> seriesTable() {
    std::vector<Series> out;
    for (size_t count : {1, 2, 3, 100, 100000}) out.push_back(smooth(std::to_string(count) + " points", count, count));
    Series repeated = smooth("every date five times", 40, 7);
    Series five{repeated.name, {}, {}};
    std::mt19937_64 random(8);
    std::normal_distribution<double> noise(0, 0.5);
    for (size_t i = 0; i < repeated.x.size(); ++i)
        for (int k = 0; k < 5; ++k) {
            five.x.push_back(repeated.x[i]);
            five.y.push_back(repeated.y[i] + noise(random));
        }
    out.push_back(five);
    Series half = smooth("half the samples on one date", 120, 9);
    // Moves every second sample, 60 of the 120, and leaves its level as drawn.
    for (size_t i = 0; i < half.x.size(); i += 2) half.x[i] = 6.25;
    out.push_back(half);
    Series gap = smooth("nothing in (3, 7)", 150, 10);
    // Folds the samples out of the gap, half as far beyond the edge as they were inside it: 4
    // becomes 2.5 and 6 becomes 7.5. They land between 2 and 3 or between 7 and 8.
    for (double& x : gap.x)
        if (x > 3 && x < 7) x = x < 5 ? 3 - (x - 3) * 0.5 : 7 + (x - 7) * -0.5 + 0.0;
    out.push_back(gap);
    // Only the name marks this series. forPeriod recognises it by that exact text and adds the
    // shift, which depends on n.
    Series shifted = smooth("samples at x and x + n", 80, 11);
    out.push_back(shifted);
    Series one{"every sample at one x", std::vector<double>(30, 4.5), smooth("", 30, 12).y};
    out.push_back(one);
    return out;
}

// Samples at x and x + n for the period n of the fit.
Series forPeriod(const Series& s, int n) {
    // A shift by a full period must not change the fit, because the basis wraps: with n = 10 a
    // sample moved from 3 to 13 still counts as 3.
    Series out = s;
    if (s.name == "samples at x and x + n")
        for (size_t i = 0; i < out.x.size(); i += 2) out.x[i] += n;
    return out;
}

// Equal positions give equal rows in the design matrix, hence rank one. A single sample counts as
// well, and an empty series gives true because all_of never calls the lambda.
bool rankOne(const Series& s) {
    return std::all_of(s.x.begin(), s.x.end(), [&](double x) { return x == s.x.front(); });
}

// The basis is a cubic bump over 0 to 4 with the values 1, 4 and 1 at 1, 2 and 3. x is first taken
// modulo n: with n = 10, 11 acts as 1, -7 as 3, and -1 as 9, which lies outside the bump. A
// position that is not finite gives 0.
TEST(MoodSplineBasis, ValuesOfTheWrappedSpline) {
    struct Value {
        int n;
        double x, expected;
    };
    for (Value v : {Value{10, 2, 4}, {10, 11, 1}, {10, -1, 0}, {10, -7, 1}, {10, 4, 0}, {10, 0, 0}, {10, 1, 1},
                    {10, 3, 1}, {10, 0.5, 0.125}, {10, 1.5, 2.875}, {14, 13, 0}, {14, 15.5, 2.875}, {14, 14.5, 0.125}, {10, NAN, 0},
                    {10, INFINITY, 0}, {10, -INFINITY, 0}})
        EXPECT_EQ(MoodSplineBasis(v.n, v.x), v.expected) << "n " << v.n << " x " << v.x;
    const double c[3] = {1, 2, 3};
    // At a NaN position the coefficients drop out and the mean of 4.5 is left.
    EXPECT_EQ(MoodSplineEvaluate(3, c, NAN, 4.5), 4.5);
}

TEST(MoodSplineFit, AgreesWithADenseSolveOfTheSameSystem) {
    for (int n : {10, 14}) {
        for (const Series& raw : seriesTable()) {
            Series s = forPeriod(raw, n);
            SCOPED_TRACE(s.name + ", n " + std::to_string(n));
            DenseFit dense = denseCenteredFit(s.x, s.y, n);
            // A singular value right at a fifth of the largest could be kept by one solver and
            // dropped by the other through rounding alone. This guard stops the test when a series
            // comes that close, so that a difference in kept means something.
            for (Eigen::Index i = 0; i < dense.singularValues.size(); ++i)
                ASSERT_GT(std::fabs(dense.singularValues(i) - 0.2 * dense.singularValues(0)),
                          1e-6 * dense.singularValues(0))
                    << "the fixture has a singular value at the cut";
            // The outputs start at 99 and -1, so a value the fit did not write would show.
            std::vector<double> c(static_cast<size_t>(n), 99.0);
            double mean = -1;
            int kept = MoodSplineFitCentered(int(s.x.size()), s.x.data(), s.y.data(), n, c.data(), &mean);
            EXPECT_NEAR(mean, dense.mean, 1e-12 * std::max(1.0, std::fabs(dense.mean)));
            // The dense solve keeps the one nonzero singular value of such a system while the fit
            // keeps none, so the two are not compared here.
            if (s.x.size() == 1 || rankOne(s)) {
                // No triplet: nothing kept and the trend flat at the mean.
                EXPECT_EQ(kept, 0);
                for (double value : c) EXPECT_EQ(value, 0.0);
                for (double x : {0.0, 2.5, 9.9}) EXPECT_EQ(MoodSplineEvaluate(n, c.data(), x, mean), mean);
                continue;
            }
            EXPECT_EQ(kept, dense.kept);
            // The tolerances grow with the largest coefficient but never shrink below the scale of
            // 1.
            double largest = 1;
            for (double value : dense.c) largest = std::max(largest, std::fabs(value));
            for (int j = 0; j < n; ++j) EXPECT_NEAR(c[size_t(j)], dense.c[size_t(j)], 1e-9 * largest) << "c_" << j;
            // The basis functions sum to 6 at every x, so coefficients within 1e-9 put the trend within 6e-9.
            for (int k = 0; k < 1000; ++k) {
                double x = k * 0.01;
                ASSERT_NEAR(MoodSplineEvaluate(n, c.data(), x, mean), MoodSplineEvaluate(n, dense.c.data(), x, dense.mean),
                            6e-9 * largest)
                    << "trend at " << x;
            }
        }
    }
}

// Coefficient j weighs the bump from j to j + 4. Index 3 covers exactly the gap from 3 to 7, while
// index 2 still meets samples between 2 and 3. With period 14 the samples end at 10, so index 10
// sees none and index 9 does. The zeros must be exact, not merely small.
TEST(MoodSplineFit, ABasisFunctionWithoutSamplesGetsExactlyZero) {
    Series gap = seriesTable()[7];
    ASSERT_EQ(gap.name, "nothing in (3, 7)");
    for (double x : gap.x) ASSERT_FALSE(x > 3 && x < 7);
    std::vector<double> c(10);
    double mean = 0;
    MoodSplineFitCentered(int(gap.x.size()), gap.x.data(), gap.y.data(), 10, c.data(), &mean);
    EXPECT_EQ(c[3], 0.0);
    EXPECT_NE(c[2], 0.0);

    Series full = smooth("", 200, 13);
    std::vector<double> wide(14);
    MoodSplineFitCentered(int(full.x.size()), full.x.data(), full.y.data(), 14, wide.data(), &mean);
    EXPECT_EQ(wide[10], 0.0);
    EXPECT_NE(wide[9], 0.0);
}

// Sixty sevens add up and divide without rounding, so the mean is exactly 7 and every centred
// level is 0.
TEST(MoodSplineFit, EqualLevelsGiveAFlatTrend) {
    Series s = smooth("", 60, 14);
    std::fill(s.y.begin(), s.y.end(), 7.0);
    for (int n : {10, 14}) {
        std::vector<double> c(static_cast<size_t>(n));
        double mean = 0;
        MoodSplineFitCentered(int(s.x.size()), s.x.data(), s.y.data(), n, c.data(), &mean);
        EXPECT_EQ(mean, 7.0);
        for (int k = 0; k <= 100; ++k) EXPECT_NEAR(MoodSplineEvaluate(n, c.data(), k * 0.1, mean), 7.0, 1e-12);
    }
}

TEST(MoodSplineFit, EmptyAndNonFiniteSamplesGiveTheDefinedResult) {
    std::vector<double> c(10, 5.0);
    double mean = 3;
    // A count of 0 may come with null arrays, and the fit still has to overwrite the fives and the
    // 3 with zeros.
    EXPECT_EQ(MoodSplineFitCentered(0, nullptr, nullptr, 10, c.data(), &mean), 0);
    EXPECT_EQ(mean, 0.0);
    for (double value : c) EXPECT_EQ(value, 0.0);

    // Each of the three samples has one coordinate that is not finite, so none is usable and the
    // result is that of no samples.
    const double nx[] = {NAN, 2, INFINITY}, ny[] = {1, NAN, 3};
    std::fill(c.begin(), c.end(), 5.0);
    EXPECT_EQ(MoodSplineFit(3, nx, ny, 10, c.data()), 0);
    for (double value : c) EXPECT_EQ(value, 0.0);
    EXPECT_EQ(MoodSplineFitCentered(3, nx, ny, 10, c.data(), &mean), 0);
    EXPECT_EQ(mean, 0.0);

    // Unusable samples among good ones change nothing, bit for bit.
    Series s = smooth("", 50, 15);
    std::vector<double> clean(10), mixed(10);
    double cleanMean = 0, mixedMean = 0;
    int cleanKept = MoodSplineFitCentered(int(s.x.size()), s.x.data(), s.y.data(), 10, clean.data(), &cleanMean);
    Series dirty = s;
    // The bad samples sit in the middle and at the end, some with a bad x and some with a bad y,
    // so the fit has to look at both.
    dirty.x.insert(dirty.x.begin() + 5, NAN);
    dirty.y.insert(dirty.y.begin() + 5, 4.0);
    dirty.x.push_back(3.0);
    dirty.y.push_back(-INFINITY);
    dirty.x.push_back(-INFINITY);
    dirty.y.push_back(2.0);
    int mixedKept = MoodSplineFitCentered(int(dirty.x.size()), dirty.x.data(), dirty.y.data(), 10, mixed.data(), &mixedMean);
    EXPECT_EQ(mixedKept, cleanKept);
    EXPECT_EQ(mixedMean, cleanMean);
    EXPECT_EQ(mixed, clean);
    // Makes sure the equality above does not merely compare two fits that kept nothing.
    EXPECT_GT(cleanKept, 3);
}

// The coefficients are compared exactly, so both fits must do the same arithmetic in the same
// order once the mean has been taken off.
TEST(MoodSplineFit, ThePlainFitEqualsTheCentredFitOfCentredValues) {
    Series s = smooth("", 90, 16);
    std::vector<double> centred(10), plain(10);
    double mean = 0;
    int kept = MoodSplineFitCentered(int(s.x.size()), s.x.data(), s.y.data(), 10, centred.data(), &mean);
    std::vector<double> shifted = s.y;
    for (double& y : shifted) y -= mean;
    EXPECT_EQ(MoodSplineFit(int(s.x.size()), s.x.data(), shifted.data(), 10, plain.data()), kept);
    EXPECT_EQ(plain, centred);
}

// A picture for people: each series as dots, our fit as a solid line and the dense solve dashed over it.
TEST(MoodSplineFit, DrawsTheFitsForPeople) {
    using namespace graphics;
    // From top to bottom: 100 points, five samples per date, the gap, and half the samples on one
    // date. The left column uses period 10, the right one 14.
    const std::vector<Series> table = seriesTable();
    const std::vector<Series> shown = {table[3], table[5], table[7], table[6]};
    const double panelWidth = 360, panelHeight = 170, margin = 14;
    BitmapContext context({2 * panelWidth, shown.size() * panelHeight}, 1, true);
    Canvas& canvas = context.canvas();
    canvas.setFillColor(Color::white());
    canvas.fillRect(Rect(0, 0, 2 * panelWidth, shown.size() * panelHeight));
    for (size_t row = 0; row < shown.size(); ++row) {
        for (int column = 0; column < 2; ++column) {
            int n = column == 0 ? 10 : 14;
            const Series& s = shown[row];
            Rect frame(column * panelWidth + margin, row * panelHeight + margin, panelWidth - 2 * margin,
                       panelHeight - 2 * margin);
            // Maps positions 0 to 10 across the panel and levels 0 to 11 upwards, flipping y
            // because it grows downwards on the canvas. Level 5.5 lands halfway up.
            auto at = [&](double x, double y) {
                return Point{frame.origin.x + x / 10 * frame.size.width,
                             frame.origin.y + frame.size.height - (y - 0) / 11 * frame.size.height};
            };
            canvas.setStrokeColor(Color(0.85, 0.85, 0.85, 1));
            canvas.setLineWidth(1);
            canvas.strokeRect(frame);
            canvas.setFillColor(Color(0.35, 0.45, 0.75, 0.6));
            for (size_t i = 0; i < s.x.size(); ++i) {
                Point p = at(std::fmod(s.x[i], 10.0), s.y[i]);
                canvas.fillEllipse(Rect(p.x - 2, p.y - 2, 4, 4));
            }
            std::vector<double> c(static_cast<size_t>(n));
            double mean = 0;
            MoodSplineFitCentered(int(s.x.size()), s.x.data(), s.y.data(), n, c.data(), &mean);
            DenseFit dense = denseCenteredFit(s.x, s.y, n);
            for (int line = 0; line < 2; ++line) {
                Path path;
                for (int k = 0; k <= 200; ++k) {
                    double x = k * 0.05;
                    double y = line == 0 ? MoodSplineEvaluate(n, c.data(), x, mean)
                                         : MoodSplineEvaluate(n, dense.c.data(), x, dense.mean);
                    k == 0 ? path.moveTo(at(x, y)) : path.lineTo(at(x, y));
                }
                // Saving and restoring keeps the dash pattern of the second line out of whatever
                // is stroked next.
                canvas.save();
                canvas.setStrokeColor(line == 0 ? Color::fromHex(0xD0402B) : Color::fromHex(0x202020));
                canvas.setLineWidth(line == 0 ? 3 : 1);
                if (line == 1) canvas.setLineDash({5, 4});
                canvas.strokePath(path);
                canvas.restore();
            }
        }
    }
    // Without TEST_ARTIFACTS the picture goes to the system's temporary folder.
    const char* folder = std::getenv("TEST_ARTIFACTS");
    std::string path = std::string(folder ? folder : std::filesystem::temp_directory_path().string()) +
                       "/statistics-numerics-spline-fits.png";
    foundation::Error error;
    ASSERT_TRUE(writePNGFile(context.image(), path, &error)) << error.description;
    std::cout << "spline fits written to " << path << "\n";
}

}  // namespace
