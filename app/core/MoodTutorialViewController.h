#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/core/controls/CustomPageControl.h"
#include "app/core/MoodTutorialContent.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/ScrollView.h"

// Settings: the last page has been reached once; the sync page has been seen.
inline constexpr const char* kMoodTutorialCompletedKey = "tutorialCompleted";
inline constexpr const char* kMoodTutorialSyncCompletedKey = "tutorialSyncCompleted";

// A horizontally paged introduction, one card per page of the bundled "tutorial.plist", with page dots.
// Presented by the tab bar (Done closes it, shown once the last page has been reached) or pushed by the
// help menu (Back pops it).
class MoodTutorialViewController : public MoodViewController, public ui::ScrollViewDelegate {
public:
    static constexpr double kDoneFadeDuration = 0.2;
    // The page template: first the style, then the text.
    static constexpr const char* kPageTemplate =
        "<html><meta name='viewport' content='width=device-width, initial-scale=1.0, maximum-scale=1.0, "
        "minimum-scale=1.0, user-scalable=no'>%@<body><p>%@</p></body></html>";

    // The pages, style and pictures come from `bundle` (null: the main bundle), as does the interface file.
    explicit MoodTutorialViewController(std::shared_ptr<foundation::Bundle> bundle = nullptr);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    void done();
    void back();

    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }

    std::shared_ptr<CVModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CVModalViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool showSyncPage() const { return showSyncPage_; }
    void setShowSyncPage(bool show) { showSyncPage_ = show; }
    long pagesCount() const { return pagesCount_; }
    std::shared_ptr<CustomPageControl> pageControl() const { return pageControl_; }
    bool shouldKeepStatusBarBackground() const { return shouldKeepStatusBarBackground_; }
    const std::vector<std::shared_ptr<MoodTutorialContent>>& cards() const { return cards_; }

    std::shared_ptr<ui::ScrollView> tutorialScrollView() const { return tutorialScrollView_; }
    std::shared_ptr<ui::Button> backButton() const { return backButton_; }
    std::shared_ptr<ui::Button> doneButton() const { return doneButton_; }

    // The style sheet with its font size for the main screen: 17 points on the notched, 667- and 736-point
    // phones, 15 elsewhere.
    static std::string styleForScreen(const std::string& style);
    // The page's picture: "name7" when given, else "name"; when that file is missing, "name" with the
    // screen's scale as "@<scale>x". Null when neither exists.
    static graphics::Image pictureForPage(const foundation::Dictionary& page, const foundation::Bundle& bundle,
                                          double screenScale);

private:
    void setUpButtons();
    void buildPages();
    bool isInNavigationController() const;
    const foundation::Bundle& resources() const;

    std::shared_ptr<foundation::Bundle> bundle_;
    std::weak_ptr<CVModalViewControllerDelegate> delegate_;
    bool showSyncPage_ = false;
    long pagesCount_ = 0;
    bool shouldKeepStatusBarBackground_ = false;
    std::shared_ptr<CustomPageControl> pageControl_;
    std::vector<std::shared_ptr<MoodTutorialContent>> cards_;
    std::shared_ptr<ui::ScrollView> tutorialScrollView_;
    std::shared_ptr<ui::Button> backButton_;
    std::shared_ptr<ui::Button> doneButton_;
};
