#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/core/controls/MoodLocalizedLabel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class MoodSummaryChartDelegate {
public:
    virtual ~MoodSummaryChartDelegate() = default;
    // The tag button was tapped.
    virtual void moodSummaryChartViewClicked() = 0;
    // The period button was tapped.
    virtual void moodSummaryStartDateClicked() = 0;
};

// One card of the summary's chart pages (interface file "MoodSummaryChartView", the card its owner): a chart
// image over the level gradient or the stock background, the period button at the bottom, the tag button
// top left, the info button top right with its overlay.
class MoodSummaryChartView : public ui::View, public ui::InterfaceOwner {
public:
    MoodSummaryChartView();
    explicit MoodSummaryChartView(const graphics::Rect& frame);
    ~MoodSummaryChartView() override;

    // The period's name in the strings table (0 "From first record" ... 5 "Last 180 days"); none otherwise.
    static std::string summaryType(long code);

    // The Mood Trend card: the period button shows the code's name.
    void prepareAllWithFrame(const graphics::Rect& frame, const graphics::Image& withChartImageView, long withType);
    // The cycle cards: the period button shows the start text, the end label the end text.
    void prepareAllWithFrame(const graphics::Rect& frame, const graphics::Image& withChartImageView,
                             const std::optional<std::string>& withStartDateString,
                             const std::optional<std::string>& withEndDateString);

    // Observes the model change with updateGraph (the card's file calls it when the card comes from a file).
    void awakeFromNib();
    void setHasTagButton(bool has);
    void showInfo();
    void hideInfo();
    void summaryGraph();
    void startButtonClicked();
    bool notEnoughData() const { return notEnoughData_; }
    void setNotEnoughData(bool notEnough);
    // Renews the background: the level gradient when it is switched on, else the stock image. A frame change
    // lays the card out again (a change of size marks it).
    void updateGraph();

    void layoutSubviews() override;
    void bindInterface(ui::InterfaceBindings& bindings) override;

    MoodSummaryChartDelegate* delegate() const { return delegate_; }
    // Not owned: the page that sets itself clears it before it goes.
    void setDelegate(MoodSummaryChartDelegate* delegate) { delegate_ = delegate; }

    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<ui::ImageView>& chartImageView() const { return chartImageView_; }
    const std::shared_ptr<ui::ImageView>& glossImageView() const { return glossImageView_; }
    const std::shared_ptr<ui::Button>& buttonStart() const { return buttonStart_; }
    const std::shared_ptr<ui::Label>& labelStart() const { return labelStart_; }
    const std::shared_ptr<ui::Label>& labelEnd() const { return labelEnd_; }
    const std::shared_ptr<ui::Button>& tagButton() const { return tagButton_; }
    const std::shared_ptr<ui::Button>& infoButton() const { return infoButton_; }
    const std::shared_ptr<ui::View>& infoView() const { return infoView_; }
    const std::shared_ptr<ui::Label>& infoTitleLabel() const { return infoTitleLabel_; }
    const std::shared_ptr<ui::Label>& infoLabel() const { return infoLabel_; }
    const std::shared_ptr<ui::Button>& infoHideButton() const { return infoHideButton_; }
    const std::shared_ptr<ui::View>& notEnoughDataView() const { return notEnoughDataView_; }
    const std::shared_ptr<MoodLocalizedLabel>& notEnoughDataLabel() const { return notEnoughDataLabel_; }
    const std::shared_ptr<MoodLocalizedLabel>& notEnoughDataDescriptionLabel() const {
        return notEnoughDataDescriptionLabel_;
    }

private:
    void commonSetup();
    void prepare(const graphics::Rect& frame, const graphics::Image& image, const std::string& title, bool cycle);

    std::shared_ptr<ui::View> contentView_;
    std::shared_ptr<ui::ImageView> backgroundImageView_;
    std::shared_ptr<ui::ImageView> chartImageView_;
    std::shared_ptr<ui::ImageView> glossImageView_;
    std::shared_ptr<ui::Button> buttonStart_;
    std::shared_ptr<ui::Label> labelStart_;
    std::shared_ptr<ui::Label> labelEnd_;
    std::shared_ptr<ui::Button> tagButton_;
    std::shared_ptr<ui::Button> infoButton_;
    std::shared_ptr<ui::View> infoView_;
    std::shared_ptr<ui::Label> infoTitleLabel_;
    std::shared_ptr<ui::Label> infoLabel_;
    std::shared_ptr<ui::Button> infoHideButton_;
    std::shared_ptr<ui::View> notEnoughDataView_;
    std::shared_ptr<MoodLocalizedLabel> notEnoughDataLabel_;
    std::shared_ptr<MoodLocalizedLabel> notEnoughDataDescriptionLabel_;
    MoodSummaryChartDelegate* delegate_ = nullptr;
    bool notEnoughData_ = false;
    bool fontsAdjusted_ = false;
    foundation::NotificationObserver modelObserver_;
};
