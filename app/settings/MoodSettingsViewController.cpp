#include "app/settings/MoodSettingsViewController.h"

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodExportViewController.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "app/history/MoodHistoryScreens.h"
#include "app/lock/MoodPassSettingsViewController.h"
#include "app/recording/MoodCaptureEditViewController.h"
#include "app/recording/MoodTemplateViewController.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/recording/MoodWatchViewController.h"
#include "app/reminders/MoodRemindersViewController.h"
#include "app/statistics/MoodGraphSettingsViewController.h"
#include "app/sync/MoodSyncingViewController.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/graphics/Font.h"
#include "platform/services/DropboxClient.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr int32_t kTop = 0, kMiddle = 1, kBottom = 2, kSingle = 3;
constexpr int64_t kUnlinkResult = 4, kCancelResult = 5;

struct ScreenRow {
    const char* key;
    const char* title;
    const char* icon;
};

// Rows 1 to 10, in order.
constexpr ScreenRow kScreenRows[] = {
    {kMoodsRow, "Moods", "moods"},         {kTemplateRow, "Template", "template"}, {kChartsRow, "Charts", "graphic"},
    {kMapRow, "Location", "map"},          {kRemindersRow, "Reminders", "reminders"}, {kBackupRow, "Backup", "backup"},
    {kSyncRow, "Sync", "syncing"},         {kLockRow, "Pass Code", "lock"},     {kExportRow, "Export", "export"},
    {kWatchRow, "Watch", "watch"},
};

const ScreenRow* screenRow(const std::string& key) {
    for (const auto& row : kScreenRows) {
        if (key == row.key) return &row;
    }
    return nullptr;
}

// The plain and header rows stand on the paper.
void clearBackground(ui::TableViewCell& cell) {
    cell.setBackgroundColor(graphics::Color::clear());
    cell.contentView()->setBackgroundColor(graphics::Color::clear());
}

}  // namespace

MoodSettingsViewController::~MoodSettingsViewController() = default;

void MoodSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodModalStackRoot::bindInterface(bindings);
    bindings.outlet("settingsTable", settingsTable_);
    bindings.action("done", [this](ui::Control&) { done(); });
}

void MoodSettingsViewController::done() {
    reportDone();
}

void MoodSettingsViewController::viewControllerDone(const std::shared_ptr<ui::ViewController>&) {
    if (presentedViewController()) dismissViewController(true);
}

void MoodSettingsViewController::viewDidLoad() {
    MoodModalStackRoot::viewDidLoad();
    std::weak_ptr<MoodSettingsViewController> weakSelf = sharedAs<MoodSettingsViewController>();
    auto center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center->addObserver(ui::kApplicationDidBecomeActiveNotification, [weakSelf](const foundation::Notification&) {
        if (auto self = weakSelf.lock()) self->loadSections();
    }));
    observers_.push_back(center->addObserver(kDropboxLinkedNotification, [weakSelf](const foundation::Notification&) {
        if (auto self = weakSelf.lock()) self->dropboxLinked();
    }));
    observers_.push_back(center->addObserver(kDropboxLinkCanceledNotification, [weakSelf](const foundation::Notification&) {
        if (auto self = weakSelf.lock()) self->dropboxUnlinked();
    }));
    view()->setClipsToBounds(true);
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    MoodSettingsCell::registerCellFiles(*settingsTable_);
    settingsTable_->setDataSource(sharedAs<MoodSettingsViewController>());
    settingsTable_->setTableDelegate(sharedAs<MoodSettingsViewController>());
    dropboxLinked();
}

void MoodSettingsViewController::viewWillAppear(bool animated) {
    MoodModalStackRoot::viewWillAppear(animated);
    if (indexTable_ && settingsTable_) settingsTable_->deselectRowAtIndexPath(*indexTable_, true);
    loadSections();
}

void MoodSettingsViewController::viewWillDisappear(bool animated) {
    MoodModalStackRoot::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
}

bool MoodSettingsViewController::watchPaired() { return MoodWatchHelper::sharedHelper()->isPaired(); }

bool MoodSettingsViewController::dropboxAuthorised() { return services::DropboxClient::shared().isLinked(); }

void MoodSettingsViewController::loadSections() {
    sections_.clear();
    for (const auto& row : kScreenRows) sections_.emplace_back(row.key);
    const bool linked = dropboxAuthorised();
    for (const char* key : {kSpaceAndDropboxRow, kDropboxDisconnectRow, kDropboxAccountRow}) sections_.emplace_back(linked ? key : "");
    if (settingsTable_) settingsTable_->reloadData();
}

void MoodSettingsViewController::dropboxLinked() {
    if (!dropboxAuthorised()) return;
    std::weak_ptr<MoodSettingsViewController> weakSelf = sharedAs<MoodSettingsViewController>();
    services::DropboxClient::shared().currentAccount(
        [weakSelf](const std::optional<services::DropboxAccount>& account, const std::optional<foundation::Error>&) {
            auto self = weakSelf.lock();
            if (!self) return;
            const std::string name = account ? account->displayName : std::string();
            // The name is an argument, never a format of its own.
            self->dropboxLoginString_ =
                name.empty() ? std::string() : foundation::formatWithArguments(foundation::localizedString("Linked by %@"), {name});
            foundation::Queue::main()->async([weakSelf] {
                auto hub = weakSelf.lock();
                if (!hub || !hub->settingsTable_) return;
                for (std::size_t row = 0; row < hub->sections_.size(); ++row) {
                    if (hub->sections_[row] != kDropboxAccountRow) continue;
                    hub->settingsTable_->beginUpdates();
                    hub->settingsTable_->reloadRowsAtIndexPaths({{0, row}}, ui::TableViewRowAnimation::Automatic);
                    hub->settingsTable_->endUpdates();
                }
            });
        });
}

std::shared_ptr<ui::ViewController> MoodSettingsViewController::makeScreenForRow(const std::string& key) {
    if (key == kMoodsRow) return std::make_shared<MoodCaptureEditViewController>("MoodCaptureEditViewController");
    if (key == kTemplateRow) return std::make_shared<MoodTemplateViewController>("MoodTemplateViewController");
    if (key == kChartsRow) return std::make_shared<MoodGraphSettingsViewController>("MoodGraphSettingsViewController");
    if (key == kMapRow) return makeMoodMapSettingsViewController();
    if (key == kRemindersRow) return std::make_shared<MoodRemindersViewController>("MoodRemindersViewController");
    if (key == kBackupRow) return std::make_shared<MoodBackupViewController>("MoodBackupViewController");
    if (key == kSyncRow) return std::make_shared<MoodSyncingViewController>("MoodSyncingViewController");
    if (key == kLockRow) return std::make_shared<MoodPassSettingsViewController>("MoodPassSettingsViewController");
    if (key == kExportRow) return std::make_shared<MoodExportViewController>("MoodExportViewController");
    if (key == kWatchRow) return std::make_shared<MoodWatchViewController>("MoodWatchViewController");
    return nullptr;
}

std::size_t MoodSettingsViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return sections_.size(); }

std::shared_ptr<ui::TableViewCell> MoodSettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                    const ui::IndexPath& indexPath) {
    const std::string& key = sections_[indexPath.row];
    const double fontModifier = MoodAppDelegate::adjustedFontSizeModifier();
    if (key == kDropboxAccountRow || key.empty()) {
        auto cell = MoodSettingsNoneCell::dequeue(table);
        if (!cell) return nullptr;
        cell->label()->setText(key.empty() ? std::string() : dropboxLoginString_);
        cell->label()->setTextColor(MoodSettingsNoneCell::colorText());
        cell->label()->setFont(graphics::Font::named("HelveticaNeue-Light", 13 + fontModifier));
        cell->label()->setTextAlignment(graphics::TextAlignment::Center);
        cell->label()->setAccessibilityIdentifier(key);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setUserInteractionEnabled(false);
        clearBackground(*cell);
        return cell;
    }
    if (key == kSpaceAndDropboxRow) {
        auto cell = MoodSettingsHeaderCell::dequeue(table);
        if (!cell) return nullptr;
        cell->header()->setText(foundation::localizedString("Dropbox"));
        cell->header()->setTextColor(MoodSettingsNoneCell::colorText());
        cell->header()->setFont(graphics::Font::named("HelveticaNeue", 19));
        cell->header()->setAccessibilityIdentifier(key);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setUserInteractionEnabled(false);
        clearBackground(*cell);
        return cell;
    }
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    cell->setDisplayMode(0);
    cell->setNeedSwitch(false);
    cell->setClipsToBounds(true);
    cell->setHidden(false);
    cell->setUserInteractionEnabled(true);
    cell->label()->setAccessibilityIdentifier(key);
    if (key == kDropboxDisconnectRow) {
        cell->setNeedChevron(false);
        cell->setPosition(kSingle);
        cell->label()->setText(foundation::localizedString("Unlink this app"));
        cell->setTextAlignment1(graphics::TextAlignment::Center);
        cell->setCenterLabelAtSingleMode(true);
        cell->img()->setImage(graphics::Image());
        cell->img()->setHighlightedImage(graphics::Image());
        cell->setButtonImage(graphics::Image());
        return cell;
    }
    const ScreenRow* row = screenRow(key);
    if (!row) return cell;
    const bool paired = watchPaired();
    int32_t position = kMiddle;
    if (key == kMoodsRow) position = kTop;
    if (key == kExportRow) position = paired ? kMiddle : kBottom;
    if (key == kWatchRow) position = kBottom;
    cell->setNeedChevron(true);
    cell->setCenterLabelAtSingleMode(false);
    cell->setPosition(position);
    cell->label()->setText(foundation::localizedString(row->title));
    if (cell->label()->textAlignment() == graphics::TextAlignment::Center) {
        // The cell was the unlink row before: its title goes back beside the icon.
        const auto& icon = cell->img()->frame();
        const double x = icon.origin.x + icon.size.width + 10;
        cell->label()->setTextAlignment(graphics::TextAlignment::Left);
        cell->label()->setFrame(graphics::Rect(x, cell->label()->y(), cell->frame().size.width - x - 56, cell->label()->height()));
    }
    cell->setButtonImage(MoodSettingsUtils::invertColor(ui::imageNamed(row->icon), MoodColors::background7()));
    // Collapsed to no height while no watch is paired; clipping keeps its parts from showing.
    cell->setHidden(key == kWatchRow && !paired);
    return cell;
}

double MoodSettingsViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    const std::string& key = sections_[indexPath.row];
    if (key == kWatchRow) return watchPaired() ? 48 : 0;
    if (key == kExportRow) return watchPaired() ? 44 : 48;
    if (key == kDropboxDisconnectRow) return 48;
    return 44;
}

void MoodSettingsViewController::showRowBackground(ui::TableView& table, const ui::IndexPath& indexPath, bool shown) {
    if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(table.cellForRowAtIndexPath(indexPath))) {
        cell->backgroundImage()->setHidden(!shown);
    }
}

std::optional<ui::IndexPath> MoodSettingsViewController::willSelectRowAtIndexPath(ui::TableView& table,
                                                                                 const ui::IndexPath& indexPath) {
    showRowBackground(table, indexPath, false);
    return indexPath;
}

void MoodSettingsViewController::didDeselectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    showRowBackground(table, indexPath, true);
}

void MoodSettingsViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    indexTable_ = indexPath;
    const std::string key = sections_[indexPath.row];
    if (key == kDropboxDisconnectRow) {
        table.deselectRowAtIndexPath(indexPath, true);
        confirmUnlink();
    } else if (screenRow(key) && !(key == kWatchRow && !watchPaired())) {
        if (auto navigation = navigationController()) navigation->pushViewController(makeScreenForRow(key), true);
    }
    showRowBackground(table, indexPath, true);
}

void MoodSettingsViewController::confirmUnlink() {
    if (!dropboxAuthorised()) return;
    std::weak_ptr<MoodSettingsViewController> weakSelf = sharedAs<MoodSettingsViewController>();
    showActionSheet(std::nullopt, std::nullopt,
                    {MoodActionItem::actionItem(foundation::localizedString("Unlink"), kUnlinkResult),
                     MoodActionItem::actionItem(foundation::localizedString("Cancel"), kCancelResult)},
                    [weakSelf](int64_t result) {
                        if (result != kUnlinkResult) return;
                        services::DropboxClient::shared().unlinkAndResetClients();
                        if (auto self = weakSelf.lock()) self->loadSections();
                    });
}
