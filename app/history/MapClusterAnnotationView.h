#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/history/MoodCircleView.h"
#include "platform/services/MapView.h"
#include "platform/ui/Label.h"

// The annotation of one located entry: its place, its level and the level as its title. Plain values only,
// unchanged once handed to the main thread.
class MoodMapPointAnnotation : public services::PointAnnotation {
public:
    int64_t moodLevel() const { return moodLevel_; }
    void setMoodLevel(int64_t level) { moodLevel_ = level; }

private:
    int64_t moodLevel_ = 0;
};

// A cluster on the map: the picture "whiteCircle" with the levels drawn on it and the count written over both.
class MapClusterAnnotationView : public services::AnnotationView {
public:
    static constexpr double kCircleSize = 60;
    MapClusterAnnotationView(std::shared_ptr<services::MapAnnotation> annotation, std::string reuseIdentifier);

    void setUpLabel();
    const std::shared_ptr<ui::Label>& countLabel() const { return countLabel_; }
    const std::shared_ptr<MoodCircleView>& moodView() const { return moodView_; }
    uint64_t count() const { return count_; }
    void setCount(uint64_t count);
    bool averageDrawing() const { return averageDrawing_; }
    void setAverageDrawing(bool average) { averageDrawing_ = average; }
    bool isUniqueLocation() const { return uniqueLocation_; }
    void setUniqueLocation(bool unique);
    const std::vector<int64_t>& moodArray() const { return moodArray_; }
    void setMoodArray(std::vector<int64_t> levels) { moodArray_ = std::move(levels); }

    void layoutSubviews() override;

private:
    std::shared_ptr<ui::Label> countLabel_;
    std::shared_ptr<MoodCircleView> moodView_;
    uint64_t count_ = 0;
    bool averageDrawing_ = false, uniqueLocation_ = false;
    std::vector<int64_t> moodArray_;
};
