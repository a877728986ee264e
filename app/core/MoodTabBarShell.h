#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

// The tab bar as the screens below the program's wiring see it. The tab bar itself builds every tab and
// so stands in the top room (app/main); a capture or history screen asks it through this instead.
class MoodTabBarShell {
public:
    // Index of each screen among the tabs, which is also the index of its tab button.
    enum Tab : long { CaptureTab = 0, HistoryTab = 1, SummaryTab = 2, MapTab = 3 };

    virtual ~MoodTabBarShell() = default;

    // Shows one tab (a switch made in code, not guarded by the passcode).
    virtual void showTab(Tab tab, bool animated) = 0;
    // The screen of the tab on show.
    virtual std::shared_ptr<ui::ViewController> currentTabController() const = 0;
    // An entry just recorded: History selects it (nullopt: none known) the next time it appears.
    virtual void selectRecordInHistory(const std::optional<std::string>& uniqueIdentifier) = 0;
    // History will show soon (the editor is up and Done shows it): it reads its list ahead if it must.
    virtual void readHistoryListAhead() = 0;
};
