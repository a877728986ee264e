#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/ButtonGroupController.h"
#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/core/MoodTabBarShell.h"
#include "app/core/MoodViewController.h"
#include "app/core/controls/TabBarButton.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PageViewController.h"

class MoodCaptureViewController;
class MoodHistoryViewController;
class MoodSummaryViewController;
class MoodMapViewController;

// The main screen once the splash has gone: one of four screens (Capture, History, Summary, Map) above a
// bar of four tab buttons. History and Summary stay disabled while the diary is empty; a tap on any tab
// but Capture asks for the passcode first (switches made in code are not guarded). It opens the settings
// hub (behind the passcode too) and the help menu as full-screen modal stacks, shows the tutorial at the
// first start and asks for app-tracking permission before analytics start.
class MoodTabBarController : public MoodViewController,
                             public MoodTabBarShell,
                             public CVModalViewControllerDelegate,
                             public ButtonGroupDelegate {
public:
    // `Tab` (of MoodTabBarShell) is the index of each screen in `controllers` and of its tab button.

    // Creates the shell from an interface file (start-up picks it by screen family) and runs doInit.
    static std::shared_ptr<MoodTabBarController> make(const std::string& nibName,
                                                      std::shared_ptr<foundation::Bundle> bundle = nullptr);
    MoodTabBarController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle);
    ~MoodTabBarController() override;

    const std::shared_ptr<MoodCaptureViewController>& captureController() const { return captureController_; }
    const std::shared_ptr<MoodHistoryViewController>& historyController() const { return historyController_; }
    const std::shared_ptr<MoodSummaryViewController>& summaryController() const { return summaryController_; }
    const std::shared_ptr<MoodMapViewController>& mapController() const { return mapController_; }
    const std::vector<std::shared_ptr<ui::ViewController>>& controllers() const { return controllers_; }
    const std::shared_ptr<ui::ViewController>& currentController() const { return currentController_; }
    const std::shared_ptr<ui::PageViewController>& pageController() const { return pageController_; }
    const std::shared_ptr<ButtonGroupController>& buttonGroupController() const { return buttonGroupController_; }
    bool isSummaryAvailable() const { return isSummaryAvailable_; }
    bool isSummaryAvailableBefore() const { return isSummaryAvailableBefore_; }

    // Outlets of the interface file.
    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<TabBarButton>& historyButton() const { return historyButton_; }
    const std::shared_ptr<TabBarButton>& summaryButton() const { return summaryButton_; }
    const std::shared_ptr<ui::ImageView>& barBorderImageView() const { return barBorderImageView_; }

    // Shows one of the four screens: the window ignores touches until the page has turned (forward to a
    // later tab, in reverse otherwise), and the tab's button becomes the selected one.
    void setCurrentController(const std::shared_ptr<ui::ViewController>& controller, bool animated);
    void setCurrentController(const std::shared_ptr<ui::ViewController>& controller) {
        setCurrentController(controller, false);
    }

    // MoodTabBarShell
    void showTab(Tab tab, bool animated) override;
    std::shared_ptr<ui::ViewController> currentTabController() const override { return currentController_; }
    void selectRecordInHistory(const std::optional<std::string>& uniqueIdentifier) override;
    void readHistoryListAhead() override;

    // Enables History and Summary while the diary holds an entry, and shows Capture when it has just
    // become empty. Ignored off the main thread.
    void checkSummaryAvailability();
    // The same for a sync: only the buttons change.
    void checkSummaryAvailabilityForSync();

    // The passcode guard: Capture always, the others when access is granted.
    bool buttonGroup(ButtonGroupController& group, long index) override;
    void buttonGroupSelectionChanged(ButtonGroupController& group) override;

    // Interface-file actions: the settings hub (behind the passcode) and the help menu.
    void showSettings();
    void showTutorial();
    // The settings hub, the help menu or the tutorial has finished: its stack goes.
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;

    ui::StatusBarStyle preferredStatusBarStyle() const override;
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;

private:
    void doInit();
    long indexOf(const std::shared_ptr<ui::ViewController>& controller) const;
    void updateTabButtons();
    void presentInModalStack(const std::shared_ptr<ui::ViewController>& root);
    void checkTutorial();
    void requestTrackingPermission();

    std::shared_ptr<MoodCaptureViewController> captureController_;
    std::shared_ptr<MoodHistoryViewController> historyController_;
    std::shared_ptr<MoodSummaryViewController> summaryController_;
    std::shared_ptr<MoodMapViewController> mapController_;
    std::vector<std::shared_ptr<ui::ViewController>> controllers_;
    std::shared_ptr<ui::ViewController> currentController_;
    std::shared_ptr<ui::PageViewController> pageController_;
    std::shared_ptr<ButtonGroupController> buttonGroupController_ = std::make_shared<ButtonGroupController>();
    bool isSummaryAvailable_ = false;
    bool isSummaryAvailableBefore_ = false;
    // Only the latest page turn gives the window its touches back.
    unsigned transitionGeneration_ = 0;

    std::shared_ptr<ui::View> contentView_;
    std::vector<std::shared_ptr<ui::Button>> tabButtons_;
    std::shared_ptr<TabBarButton> historyButton_;
    std::shared_ptr<TabBarButton> summaryButton_;
    std::shared_ptr<ui::ImageView> barBorderImageView_;

    std::vector<foundation::NotificationObserver> observers_;
};
