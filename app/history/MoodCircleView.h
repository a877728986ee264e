#pragma once
#include <cstdint>
#include <vector>

#include "platform/ui/View.h"

// The levels of a cluster: a pie of one equal slice per level in its base colour, in array order from three
// o'clock with increasing angle (clockwise on screen), or one disc in the colour of the truncated mean.
// Drawn aliased; a run of equal levels is one wedge from its first slice's start to its last slice's end.
class MoodCircleView : public ui::View {
public:
    explicit MoodCircleView(const graphics::Rect& frame = {});

    const std::vector<int64_t>& moodArray() const { return moodArray_; }
    void setMoodArray(std::vector<int64_t> levels);
    bool averageCircle() const { return averageCircle_; }
    void setAverageCircle(bool average);

    // Degrees to radians, in single precision.
    static float radians(double degrees);

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::vector<int64_t> moodArray_;
    bool averageCircle_ = false;
};
