/*
 * Shows a finished chart image on a rounded card with a gradient background, a period button, an
 * info panel and a panel for too little data. commonSetup loads the interface; a caller then hands
 * frame, image and texts to prepareAllWithFrame, which ends in a layout pass. layoutSubviews
 * places the parts and refreshes the background through updateGraph, which a model change also
 * triggers once awakeFromNib has run. The panels share notEnoughData_, so closing the info
 * restores the right state.
 */
#include "app/statistics/MoodSummaryChartView.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr double kCornerRadius = 4;
constexpr double kInfoDuration = 0.2;
const graphics::Color kPeriodButtonColor(0, 0, 0, 0.4);

// Picks the phones on which prepare changes the font sizes by the app delegate's modifier.
bool isLargePhone() {
    return MobileUsable::isPhone6() || MobileUsable::isPhone6Plus() || MobileUsable::isPhoneX() ||
           MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone11() || MobileUsable::isPhone12Pro() ||
           MobileUsable::isPhone12ProMax();
}

void clearShadow(const std::shared_ptr<ui::Label>& label) {
    if (!label) return;
    label->setShadowColor(graphics::Color(0, 0, 0, 0));
    label->setShadowOffset({0, 0});
}

}  // namespace

// Delegates to the frame constructor, so commonSetup runs once either way.
MoodSummaryChartView::MoodSummaryChartView() : MoodSummaryChartView(graphics::Rect(0, 0, 300, 230)) {}

MoodSummaryChartView::MoodSummaryChartView(const graphics::Rect& frame) : ui::View(frame) { commonSetup(); }

MoodSummaryChartView::~MoodSummaryChartView() = default;

void MoodSummaryChartView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("contentView", contentView_);
    bindings.outlet("backgroundImageView", backgroundImageView_);
    bindings.outlet("chartImageView", chartImageView_);
    bindings.outlet("glossImageView", glossImageView_);
    bindings.outlet("buttonStart", buttonStart_);
    bindings.outlet("labelStart", labelStart_);
    bindings.outlet("labelEnd", labelEnd_);
    bindings.outlet("tagButton", tagButton_);
    bindings.outlet("infoButton", infoButton_);
    bindings.outlet("infoView", infoView_);
    bindings.outlet("infoTitleLabel", infoTitleLabel_);
    bindings.outlet("infoLabel", infoLabel_);
    bindings.outlet("infoHideButton", infoHideButton_);
    bindings.outlet("notEnoughDataView", notEnoughDataView_);
    bindings.outlet("notEnoughDataLabel", notEnoughDataLabel_);
    bindings.outlet("notEnoughDataDescriptionLabel", notEnoughDataDescriptionLabel_);
    bindings.action("summaryGraph", [this](ui::Control&) { summaryGraph(); });
    bindings.action("startButtonClicked", [this](ui::Control&) { startButtonClicked(); });
    bindings.action("showInfo", [this](ui::Control&) { showInfo(); });
    bindings.action("hideInfo", [this](ui::Control&) { hideInfo(); });
}

void MoodSummaryChartView::commonSetup() {
    // The shadow set up in prepare falls outside the bounds and would be cut off by clipping.
    setClipsToBounds(false);
    setOpaque(false);
    setBackgroundColor(std::nullopt);
    foundation::Error error;
    // A failed load is only logged; the null tests here and in the other methods then pass over
    // the outlets that were not filled.
    if (!ui::InterfaceLoader::load("MoodSummaryChartView", this, &error))
        foundation::logError("summary", "MoodSummaryChartView: " + error.description);
    if (contentView_) addSubview(contentView_);
    // The casts give the braced list one element type, since the last two labels are declared as
    // another class.
    for (const auto& label : {infoTitleLabel_, infoLabel_, std::static_pointer_cast<ui::Label>(notEnoughDataLabel_),
                              std::static_pointer_cast<ui::Label>(notEnoughDataDescriptionLabel_)})
        clearShadow(label);
    if (infoTitleLabel_) infoTitleLabel_->setFont(graphics::Font::named("HelveticaNeue", 17));
    if (notEnoughDataLabel_) notEnoughDataLabel_->setFont(graphics::Font::named("HelveticaNeue", 17));
    if (infoLabel_) infoLabel_->setFont(graphics::Font::named("HelveticaNeue-Light", 15));
    if (notEnoughDataDescriptionLabel_)
        notEnoughDataDescriptionLabel_->setFont(graphics::Font::named("HelveticaNeue-Light", 15));
}

// Called through the awake hook registered at the end, for views that come from an interface file.
// A view built by a constructor does not subscribe by itself; its background is still refreshed on
// each layout.
void MoodSummaryChartView::awakeFromNib() {
    modelObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodModelHasChangedNotification, [this](const foundation::Notification&) { updateGraph(); });
}

// Code 4 gives the localized "Last 30 days"; 6 or -1 gives an empty text, which prepare shows as a
// button without background. The names are lookup keys, so changing their spelling changes what is
// looked up.
std::string MoodSummaryChartView::summaryType(long code) {
    static const char* const kNames[] = {"From first record", "This year",    "This quartal",
                                         "This month",        "Last 30 days", "Last 180 days"};
    if (code < 0 || code > 5) return {};
    return foundation::localizedString(kNames[code]);
}

// Puts the period's name on the button and leaves the end label as it is.
void MoodSummaryChartView::prepareAllWithFrame(const graphics::Rect& frame, const graphics::Image& withChartImageView,
                                               long withType) {
    prepare(frame, withChartImageView, summaryType(withType), false);
}

// The start date becomes the button's title, and a missing date becomes an empty text. The end
// text can follow prepare's layout because the end label is placed by its width, not by its text.
void MoodSummaryChartView::prepareAllWithFrame(const graphics::Rect& frame, const graphics::Image& withChartImageView,
                                               const std::optional<std::string>& withStartDateString,
                                               const std::optional<std::string>& withEndDateString) {
    prepare(frame, withChartImageView, withStartDateString.value_or(""), true);
    if (labelEnd_) labelEnd_->setText(withEndDateString.value_or(""));
}

// May run again on the same view: most sizes are computed from the fixed bases 13, 15 and 17, so
// repeated calls do not make the text grow.
void MoodSummaryChartView::prepare(const graphics::Rect& frame, const graphics::Image& image, const std::string& title,
                                   bool cycle) {
    // Comes first, because the button is centred from the new bounds further down.
    setFrame(frame);
    if (chartImageView_) {
        chartImageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
        chartImageView_->setImage(image);
    }
    if (buttonStart_) {
        buttonStart_->setTitle(title);
        // Without a title the button keeps its place and size but shows no empty pill.
        buttonStart_->setBackgroundColor(title.empty() ? std::optional<graphics::Color>() : kPeriodButtonColor);
    }
    layer()->setShadowColor(graphics::Color::black());
    layer()->setShadowOpacity(0.4);
    layer()->setShadowOffset({0, 2.5});
    layer()->setShadowRadius(2);
    // The corners are rounded on the content view and the shadow sits on the outer layer, so each
    // can be set without the other.
    if (contentView_) contentView_->layer()->setCornerRadius(kCornerRadius);

    // The button takes its typeface from the start label, or the system font if there is none, at
    // 13 points.
    const graphics::Font startFace = labelStart_ ? labelStart_->font() : graphics::Font::systemFont(13);
    graphics::Font buttonFont = startFace.withSize(13);
    if (isLargePhone()) {
        // A modifier of 2, for example, gives 15 points for the button and the end label, 19 for
        // the info title and 17 for the info text.
        const double modifier = MoodAppDelegate::adjustedFontSizeModifier();
        buttonFont = startFace.withSize(13 + modifier);
        if (cycle && labelEnd_) labelEnd_->setFont(labelEnd_->font().withSize(13 + modifier));
        if (infoTitleLabel_) infoTitleLabel_->setFont(infoTitleLabel_->font().withSize(17 + modifier));
        if (infoLabel_) infoLabel_->setFont(infoLabel_->font().withSize(15 + modifier));
        // These two fonts are derived from the labels' current ones, so a second pass would adjust
        // an already adjusted size; the flag lets it happen once per view.
        if (!fontsAdjusted_) {
            fontsAdjusted_ = true;
            if (notEnoughDataLabel_) notEnoughDataLabel_->setFont(MoodAppDelegate::adjustedFont(notEnoughDataLabel_->font()));
            if (notEnoughDataDescriptionLabel_)
                notEnoughDataDescriptionLabel_->setFont(
                    MoodAppDelegate::adjustedFont(notEnoughDataDescriptionLabel_->font()));
        }
    }
    if (buttonStart_) {
        buttonStart_->titleLabel()->setFont(buttonFont);
        // Measured with the font just given to the button. A title 80 wide makes the button 100
        // wide, and on a card 300 wide its x is 100.
        const double width = MobileUsable::requiredTextSizeWithFixedHeight(title, buttonFont, buttonStart_->height()).width;
        buttonStart_->setWidth(width + 20);
        buttonStart_->setX((bounds().size.width - buttonStart_->width()) / 2);
    }
    setNeedsLayout();
    // Lays out at once, so the positions and the shadow path match the new frame when prepare
    // returns.
    layoutIfNeeded();
}

void MoodSummaryChartView::setHasTagButton(bool has) {
    if (tagButton_) tagButton_->setHidden(!has);
}

// Fades the info in and the other panel out without touching notEnoughData_, which hideInfo needs
// to decide whether that panel comes back.
void MoodSummaryChartView::showInfo() {
    ui::animate(kInfoDuration, [this] {
        if (infoView_) infoView_->setAlpha(1);
        if (notEnoughDataView_) notEnoughDataView_->setAlpha(0);
    });
}

void MoodSummaryChartView::hideInfo() {
    ui::animate(kInfoDuration, [this] {
        if (infoView_) infoView_->setAlpha(0);
        if (notEnoughDataView_) notEnoughDataView_->setAlpha(notEnoughData_ ? 1 : 0);
    });
}

void MoodSummaryChartView::summaryGraph() {
    if (delegate_) delegate_->moodSummaryChartViewClicked();
}

void MoodSummaryChartView::startButtonClicked() {
    if (delegate_) delegate_->moodSummaryStartDateClicked();
}

// Records the state that hideInfo returns to and applies it without animation; an open info panel
// is closed.
void MoodSummaryChartView::setNotEnoughData(bool notEnough) {
    notEnoughData_ = notEnough;
    if (infoView_) infoView_->setAlpha(0);
    if (notEnoughDataView_) notEnoughDataView_->setAlpha(notEnough ? 1 : 0);
}

// Redraws only the background; the chart image stays the one given to prepare. A call from another
// thread does nothing, and the next layout brings the background up to date.
void MoodSummaryChartView::updateGraph() {
    if (!foundation::isMainThread() || !backgroundImageView_) return;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto layer = backgroundImageView_->layer();
    // A copy of the list, so removing layers inside the loops does not disturb the iteration.
    const auto sublayers = layer->sublayers();
    if (delegate && delegate->gradientColorEnabled()) {
        backgroundImageView_->setImage({});
        std::shared_ptr<ui::GradientLayer> gradient;
        for (const auto& sublayer : sublayers) {
            auto candidate = std::dynamic_pointer_cast<ui::GradientLayer>(sublayer);
            // Keeps the first gradient layer for reuse and removes the rest, so repeated calls do
            // not stack layers.
            if (candidate && !gradient) gradient = candidate;
            else sublayer->removeFromSuperlayer();
        }
        if (!gradient) {
            gradient = std::make_shared<ui::GradientLayer>();
            layer->addSublayer(gradient);
        }
        // Set on each call, since a reused layer may still have the size of an earlier layout.
        gradient->setFrame(backgroundImageView_->bounds());
        gradient->setColors({delegate->fromColor(), delegate->middleColor(), delegate->toColor()});
        gradient->setLocations({0, 0.5, 1});
        // In unit coordinates: the colours run straight down, with the middle colour at half the
        // height.
        gradient->setStartPoint({0.5, 0});
        gradient->setEndPoint({0.5, 1});
    } else {
        // Without this an earlier gradient layer would stay on top of the image.
        for (const auto& sublayer : sublayers) sublayer->removeFromSuperlayer();
        backgroundImageView_->setImage(ui::imageNamed("moodSummaryGradient"));
    }
}

void MoodSummaryChartView::layoutSubviews() {
    ui::View::layoutSubviews();
    const graphics::Rect b = bounds();
    const graphics::Rect full{0, 0, b.size.width, b.size.height};
    for (const auto& view : {contentView_, std::static_pointer_cast<ui::View>(backgroundImageView_),
                             std::static_pointer_cast<ui::View>(glossImageView_), notEnoughDataView_, infoView_,
                             std::static_pointer_cast<ui::View>(infoHideButton_),
                             std::static_pointer_cast<ui::View>(chartImageView_)}) {
        // The panels get their full size before the code below reads infoView_'s height and the
        // background's bounds.
        if (view) view->setFrame(full);
    }
    if (infoTitleLabel_ && infoLabel_ && infoView_) {
        double textHeight = 175;
        if (MobileUsable::isIphone5()) textHeight = 200;
        else if (MobileUsable::isPhone6()) textHeight = 240;
        else if (MobileUsable::isPhone6Plus() || MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed() ||
                 MobileUsable::isPhone11() || MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax())
            textHeight = 250;
        const double width = b.size.width - 30;
        infoTitleLabel_->setWidth(width);
        infoLabel_->setFrame({0, 0, width, textHeight});
        // Centres title and text as one block. On a 300 by 230 card with a title 21 high and text
        // 175 high, the block is 196, so the title lies at x 15, y 17 and the text at y 38.
        const double block = infoTitleLabel_->height() + textHeight;
        const double top = (infoView_->height() - block) / 2;
        infoTitleLabel_->setOrigin({(b.size.width - width) / 2, top});
        infoLabel_->setOrigin({(b.size.width - width) / 2, top + infoTitleLabel_->height()});
    }
    // Must follow the loop above, because the gradient takes its frame from the background's new
    // bounds.
    updateGraph();
    if (tagButton_) tagButton_->setOrigin({5, 5});
    if (infoButton_) infoButton_->setOrigin({b.size.width - infoButton_->width() - 5, 5});
    if (buttonStart_) {
        // Centres the button again for the current width, so a resize without prepare keeps it in
        // the middle, 3 points above the bottom edge.
        buttonStart_->setOrigin({(b.size.width - buttonStart_->width()) / 2, b.size.height - buttonStart_->height() - 3});
    }
    if (labelEnd_) labelEnd_->setOrigin({b.size.width - labelEnd_->width() - 10, b.size.height - labelEnd_->height() - 3});
    // The path is fixed to one size, so it is rebuilt on each layout; otherwise the shadow would
    // keep the old outline after a resize.
    layer()->setShadowPath(graphics::Path::roundedRect(full, kCornerRadius));
}

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodSummaryChartView>("MoodSummaryChartView", "View");
    // The cast relies on this hook being registered under the same name as the class above.
    r.registerAwake("MoodSummaryChartView", [](ui::View& view) { static_cast<MoodSummaryChartView&>(view).awakeFromNib(); });
});
}  // namespace
