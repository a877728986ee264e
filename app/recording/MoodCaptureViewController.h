#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

class MoodMenu;
class MoodRecord;

// Beside the URI under "MoodRecordInCreation": the record's identifier, so that a URI a restored store hands
// out again for another entry is not taken for the unfinished one.
inline constexpr const char* kMoodRecordInCreationUniqueIdentifierKey = "MoodRecordInCreationUniqueIdentifier";

// The first tab: ten level rows; a tap records a new entry at once and opens the record editor on it. The
// entry is remembered in the settings until the editor closes, so that it is reopened after a relaunch.
class MoodCaptureViewController : public MoodViewController, public CVModalViewControllerDelegate {
public:
    explicit MoodCaptureViewController(const std::string& nibName = "MoodCaptureViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr);

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // The menu's action: records the selected level and opens the editor on it.
    void selectMenu();
    void presentEditControllerWithRecord(const std::shared_ptr<MoodRecord>& record, bool animated);
    // Reopens the entry whose editor was open when the program ended; keys that a readable store shows to name
    // no such entry go, and a store that cannot be read leaves them for a later launch.
    void checkForRecordBeingCreated();
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;
    void viewControllerDidCancel(const std::shared_ptr<ui::ViewController>& controller) override;
    // Rebuilds the rows from the level captions and colours.
    void updateColors();

    // Forgets the entry in creation (both keys).
    static void removeRecordInCreation();

    const std::shared_ptr<MoodMenu>& menu() const { return menu_; }
    const std::shared_ptr<ui::View>& topView() const { return topView_; }

private:
    static void rememberRecordInCreation(const std::shared_ptr<MoodRecord>& record);

    std::shared_ptr<MoodMenu> menu_;
    std::shared_ptr<ui::View> topView_;
    foundation::NotificationObserver modelObserver_;
};
