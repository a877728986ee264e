/*
 * Puts level editing on a single object that is both the screen's controller and the delegate of
 * its two kinds of input, the caption rows and the colour wheel. Row callbacks arrive with an
 * index or the row itself, wheel callbacks with the wheel or nothing, so the handlers depend on
 * state kept here: the level array, the row views, and the numbers of the current row and swatch.
 * Button actions, the brightness control and the pan gesture enter through public methods on the
 * same state.
 */
#pragma once
#include <memory>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/recording/MoodCaptureEditView.h"
#include "app/recording/TintoraView.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ScrollView.h"

// The level editor: ten rows of captions on their colours, and a colour panel pulled down by its handle
// whose wheel, brightness and three swatches colour the levels by a gradient. Done writes "mood.plist" and
// sends it to the watch; Reset returns to the bundle's levels.
class MoodCaptureEditViewController : public MoodPortraitOnlyViewController,
                                      public MoodCaptureEditViewDelegate,
                                      public TintoraViewDelegate {
public:
    static constexpr const char* kFirstOpenKey = "isFirstOpenCaptureEdit";
    // Ten points spaced 53 apart from 0 end at 9 * 53 = 477, still inside the height of 480.
    // Changing the step, the height or the number of levels means checking that product again.
    static constexpr double kGradientWidth = 320, kGradientHeight = 480, kGradientStep = 53;

    explicit MoodCaptureEditViewController(const std::string& nibName = "MoodCaptureEditViewController",
                                           std::shared_ptr<foundation::Bundle> bundle = nullptr);

    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void done();
    void reset();
    void saveChange();
    void selectColor(ui::Control& button);
    void simulateColorButtonSelectedEvent(const std::shared_ptr<ui::Button>& button);
    void gradient(const std::vector<graphics::Color>& colors);
    void bringhtnessChange(ui::Control& control, const ui::Event* event);
    void bringhtnessEndChange();
    void panAction(ui::PanGestureRecognizer& recognizer);
    void updateLevel(const MoodCaptureEditView& row);

    // Row geometry by device class.
    static double rowWidth();
    static double rowHeight();
    // Unlike the row sizes above, which are static and can be asked for without a controller, the
    // two panel limits need an instance.
    double colorViewMax() const;
    double colorViewMin() const;

    // MoodCaptureEditViewDelegate.
    void nextButtonClicked(long index) override;
    void prevButtonClicked(long index) override;
    void regisnButtonClicked() override;
    void moodCaptureStartEditView(MoodCaptureEditView& view) override;
    void moodCaptureEndEditView(MoodCaptureEditView& view) override;
    // TintoraViewDelegate.
    void colorPickerDidChangeSelection(TintoraView& view) override;
    void colorPickerTouchesBegan() override;
    void colorPickerTouchesEnded() override;

    // The accessors from here on that return a reference expose the live member: it shows later
    // changes and is valid only as long as the controller. Copy a shared pointer to keep its view
    // beyond that.
    const foundation::Array& levels() const { return levels_; }
    const std::vector<std::shared_ptr<MoodCaptureEditView>>& rows() const { return rows_; }
    bool isEdit() const { return isEdit_; }
    long currentEdit() const { return currentEdit_; }
    long currentColor() const { return currentColor_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<ui::View>& colorView() const { return colorView_; }
    const std::shared_ptr<ui::ImageView>& swipeImageView() const { return swipeImageView_; }
    const std::shared_ptr<TintoraView>& colorCircle() const { return colorCircle_; }
    std::shared_ptr<ui::Button> colorButton(int tag) const;
    const std::shared_ptr<ui::View>& brightnessView() const { return brightnessView_; }
    const std::shared_ptr<ui::ImageView>& brightnessSlider() const { return brightnessSlider_; }

private:
    void loadLevels();
    void setFields();
    void removeFields();
    void showPanel(bool open, bool animated);
    void scrollTo(double y);
    std::shared_ptr<MoodCaptureEditView> rowWithIndex(long index) const;

    foundation::Array levels_;
    std::vector<std::shared_ptr<MoodCaptureEditView>> rows_;
    bool isEdit_ = false;
    long currentEdit_ = 0;
    // Starts at -1 whereas currentEdit_ starts at 0, so code that reads it must expect a negative
    // value and check it before using it as an index.
    long currentColor_ = -1;
    graphics::Color cColor_;
    bool initialized_ = false;
    std::shared_ptr<ui::PanGestureRecognizer> panGestureRecognizer_;
    std::shared_ptr<ui::GradientLayer> gradientLayer_;
    std::shared_ptr<ui::View> gradientView_;
    graphics::Point dragStart_, lastTouch_;
    bool dragging_ = false;

    // These pointers are null on construction, so code that may run before the interface is loaded
    // has to test them.
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::View> colorView_;
    std::shared_ptr<ui::ImageView> swipeImageView_;
    std::shared_ptr<TintoraView> colorCircle_;
    std::shared_ptr<ui::Button> colorButton1_, colorButton2_, colorButton3_;
    std::shared_ptr<ui::View> brightnessView_;
    std::shared_ptr<ui::ImageView> brightnessSlider_;
    std::shared_ptr<ui::View> shadowView_;
};
