#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/core/controls/MoodView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

class MoodRecord;

class MoodDayViewDelegate {
public:
    virtual ~MoodDayViewDelegate() = default;
    // `day` counts from 1; `exist`: the day has entries.
    virtual void didDayViewPressed(int64_t year, int64_t month, int64_t day, bool exist) = 0;
};

// One day cell of a calendar month: its number, a strip of one segment per entry in the entry's level colour,
// and the thumbnail of its first entry that has one (a placeholder when none has; nothing on an empty day).
class MoodDayView : public MoodView {
public:
    explicit MoodDayView(const graphics::Rect& frame = {});
    // A cell with its interface file loaded.
    static std::shared_ptr<MoodDayView> create(const graphics::Rect& frame);
    std::string interfaceName() const override { return "MoodDayView"; }
    void bindInterface(ui::InterfaceBindings& bindings) override;

    // The owner (the month view) outlives its cells.
    void setDelegate(MoodDayViewDelegate* delegate) { delegate_ = delegate; }
    int64_t year() const { return year_; }
    void setYear(int64_t year) { year_ = year; }
    int64_t month() const { return month_; }
    void setMonth(int64_t month) { month_ = month; }
    // From 0 (the 1st); the label shows day + 1.
    int64_t day() const { return day_; }
    void setDay(int64_t day);
    const std::vector<std::shared_ptr<MoodRecord>>& records() const { return records_; }
    void setRecords(std::vector<std::shared_ptr<MoodRecord>> records);
    void buttonPressed();

    // The first entry whose description names a thumbnail, else the first entry, else none.
    static std::shared_ptr<MoodRecord> imageRecord(const std::vector<std::shared_ptr<MoodRecord>>& records);
    // The placeholder: drawn once, at the size of the first cell that asks, then shared.
    static graphics::Image emptyImage(graphics::Size size);
    static void resetEmptyImage();

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& dayLabel() const { return dayLabel_; }
    const std::shared_ptr<ui::View>& lineView() const { return lineView_; }
    // The thumbnail file asked of the loader for the shown records, if any.
    const std::optional<std::string>& imagePath() const { return imagePath_; }

private:
    void updateDayView(const std::shared_ptr<MoodRecord>& record);

    MoodDayViewDelegate* delegate_ = nullptr;
    int64_t year_ = 0, month_ = 0, day_ = 0;
    std::vector<std::shared_ptr<MoodRecord>> records_;
    std::optional<std::string> imagePath_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> dayLabel_;
    std::shared_ptr<ui::View> lineView_;
    std::shared_ptr<ui::Button> button_;
};
