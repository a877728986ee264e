#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/settings/MoodModalStackRoot.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/TableView.h"

inline constexpr const char* kMoodsRow = "kMoodsRow";
inline constexpr const char* kWatchRow = "kWatchRow";
inline constexpr const char* kMapRow = "kMapRow";
inline constexpr const char* kRemindersRow = "kRemindersRow";

// The settings hub, shown as the root of a modal stack: a close button that reports to its delegate, which
// dismisses the stack, and the rows built so far: the level editor, the location settings, the reminders and,
// while a watch is paired, the watch settings.
class MoodSettingsViewController : public MoodModalStackRoot, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    explicit MoodSettingsViewController(const std::string& nibName = "MoodSettingsViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodModalStackRoot(nibName, std::move(bundle)) {}

    // Interface-file action of the close button.
    void close();
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Rebuilds the row keys and reloads the table.
    void loadSections();
    const std::vector<std::string>& sections() const { return sections_; }
    const std::shared_ptr<ui::TableView>& settingsTable() const { return settingsTable_; }

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    static bool watchPaired();
    std::shared_ptr<ui::TableView> settingsTable_;
    std::vector<std::string> sections_;
};
