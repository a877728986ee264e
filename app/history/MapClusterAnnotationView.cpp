/*
 * Shows a cluster as a picture, a circle of mood levels and a count label, stacked in that order.
 * Apart from the count's text, the setters only store their values; layoutSubviews() builds a new
 * MoodCircleView from them on every pass. setCount() and setUniqueLocation() ask for that pass,
 * while new levels or a new averaging flag appear at the next one, whatever causes it.
 */
#include "app/history/MapClusterAnnotationView.h"

#include "platform/graphics/Font.h"
#include "platform/ui/ImageView.h"

MapClusterAnnotationView::MapClusterAnnotationView(std::shared_ptr<services::MapAnnotation> annotation,
                                                   std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    setBackgroundColor(graphics::Color::clear());
    setImage(ui::imageNamed("whiteCircle"));
    setUpLabel();
    // Comes after setUpLabel() because it writes through countLabel_.
    setCount(1);
}

void MapClusterAnnotationView::setUpLabel() {
    countLabel_ = std::make_shared<ui::Label>(bounds());
    countLabel_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    countLabel_->setTextAlignment(graphics::TextAlignment::Center);
    countLabel_->setBackgroundColor(graphics::Color::clear());
    countLabel_->setTextColor(graphics::Color::white());
    countLabel_->setNumberOfLines(1);
    countLabel_->setFont(graphics::Font::boldSystemFont(12));
    countLabel_->setAdjustsFontSizeToFitWidth(true);
    // Numbers wider than the disc shrink to half size at most.
    countLabel_->setMinimumScaleFactor(0.5);
    countLabel_->setAccessibilityIdentifier("clusterCount");
    addSubview(countLabel_);
    setNeedsDisplay();
}

void MapClusterAnnotationView::setCount(uint64_t count) {
    count_ = count;
    countLabel_->setText(std::to_string(count));
    setNeedsLayout();
}

void MapClusterAnnotationView::setUniqueLocation(bool unique) {
    uniqueLocation_ = unique;
    setNeedsLayout();
}

void MapClusterAnnotationView::layoutSubviews() {
    AnnotationView::layoutSubviews();
    setImage(ui::imageNamed("whiteCircle"));
    setCenterOffset({0, 0});
    countLabel_->setFrame(bounds());
    setCanShowCallout(true);
    // Without this each pass would leave another circle view behind the new one.
    if (moodView_) moodView_->removeFromSuperview();
    const graphics::Rect labelFrame = countLabel_->frame();
    // Centres the circle on the label: a width of 100 gives x = 50 - 30 = 20, and a width of 40
    // gives -10, so the circle sticks out by 10 on either side.
    moodView_ = std::make_shared<MoodCircleView>(graphics::Rect(labelFrame.size.width * 0.5 - kCircleSize / 2,
                                                                labelFrame.size.height * 0.5 - kCircleSize / 2,
                                                                kCircleSize, kCircleSize));
    moodView_->setMoodArray(moodArray_);
    moodView_->setAverageCircle(averageDrawing_);
    moodView_->setBackgroundColor(graphics::Color::clear());
    addSubview(moodView_);
    // The circle view was added last and would otherwise cover the count.
    bringSubviewToFront(countLabel_.get());
}
