#include "app/core/MoodSplashViewController.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodColors.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Animation.h"

MoodSplashViewController::MoodSplashViewController(const std::string& nibName,
                                                   std::shared_ptr<foundation::Bundle> bundle)
    : MoodPortraitOnlyViewController(nibName, std::move(bundle)),
      ismigration2in3_(foundation::UserDefaults::standard()->objectForKey(kMoodMigration2in3Key)) {
    auto center = foundation::NotificationCenter::defaultCenter();
    // The observers are members, so they are gone before the screen is.
    stopObserver_ = center->addObserver(kMoodStopMigrationNotification, nullptr,
                                        [this](const foundation::Notification&) { stopMigrationProgress(); });
    failObserver_ = center->addObserver(kMoodFailMigrationNotification, nullptr,
                                        [this](const foundation::Notification&) { storeFailed(); });
}

MoodSplashViewController::~MoodSplashViewController() = default;

void MoodSplashViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("imageView", imageView_);
    bindings.outlet("iconImageView", iconImageView_);
    bindings.outlet("migrationLabel", migrationLabel_);
}

void MoodSplashViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    if (migrationLabel_) {
        if (!ismigration2in3_.isNull() || storeFailed_ || migrationStopped_) migrationLabel_->setHidden(true);
        migrationLabel_->setFont(graphics::Font::named("HelveticaNeue-Light", 16));
    }
    if (imageView_) {
        imageView_->setImage(graphics::Image());
        imageView_->setBackgroundColor(MoodColors::background7());
    }
}

void MoodSplashViewController::viewDidAppear(bool animated) {
    MoodPortraitOnlyViewController::viewDidAppear(animated);
    if (alertPending_) showFailureAlert();
    if (failureAlert_.expired()) showDataNotice();
    if (!iconImageView_) {
        iconShown();
        return;
    }
    iconImageView_->setHidden(false);
    iconImageView_->setAlpha(0);
    auto weak = std::weak_ptr<MoodSplashViewController>(
        std::static_pointer_cast<MoodSplashViewController>(shared_from_this()));
    ui::animate(
        kIconFadeDuration, [icon = iconImageView_] { icon->setAlpha(1); },
        [weak](bool) {
            if (auto self = weak.lock()) self->iconShown();
        });
}

void MoodSplashViewController::stopMigrationProgress() {
    migrationStopped_ = true;
    if (migrationLabel_) migrationLabel_->setHidden(true);
    // A store that could not be added has not been opened: the notice must show again next time.
    if (!ismigration2in3_.isNull() || storeFailed_) return;
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodMigration2in3Key, true);
    defaults->synchronize();
}

void MoodSplashViewController::storeFailed() {
    if (migrationLabel_) migrationLabel_->setHidden(true);
    if (storeFailed_) return;
    storeFailed_ = true;
    if (isVisible()) {
        showFailureAlert();
    } else {
        alertPending_ = true;
    }
}

void MoodSplashViewController::showFailureAlert() {
    alertPending_ = false;
    if (!failureAlert_.expired()) return;
    auto weak = std::weak_ptr<MoodSplashViewController>(
        std::static_pointer_cast<MoodSplashViewController>(shared_from_this()));
    // The screen presents the alert and so holds it; the alert's handler holds the screen only weakly, so an
    // alert never answered keeps neither alive. Start-up keeps the screen for as long as the alert may be up.
    failureAlert_ = showAlert(foundation::localizedString(kMoodStoreFailedTitleKey),
                              foundation::localizedString(kMoodStoreFailedMessageKey),
                              foundation::localizedString(kMoodStoreFailedDoneKey), std::nullopt,
                              [weak](int64_t) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->failureAlert_.reset();
                                  self->showDataNotice();
                                  if (self->iconShown_) self->runBlock();
                              });
}

void MoodSplashViewController::showDataNotice() {
    if (dataNoticeShown_) return;
    dataNoticeShown_ = true;
    auto defaults = foundation::UserDefaults::standard();
    const std::string store = foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName);
    // The settings file is left alone meanwhile; a store that cannot be written fails each save (logged).
    if (defaults->couldNotBeRead()) {
        showAlert(foundation::localizedString(kMoodSettingsUnreadableTitleKey),
                  foundation::localizedString(kMoodSettingsUnreadableMessageKey),
                  foundation::localizedString(kMoodStoreFailedDoneKey));
    } else if ((foundation::fileExists(store) && !foundation::isReplaceable(store)) ||
               !foundation::isReplaceable(defaults->path())) {
        foundation::logWarning("app", "the diary's files can only be read; changes will not be kept");
        showAlert(foundation::localizedString(kMoodReadOnlyTitleKey), foundation::localizedString(kMoodReadOnlyMessageKey),
                  foundation::localizedString(kMoodStoreFailedDoneKey));
    }
}

void MoodSplashViewController::iconShown() {
    iconShown_ = true;
    // While the user reads why the diary cannot be opened, the app waits.
    if (failureAlert_.expired()) runBlock();
}

void MoodSplashViewController::runBlock() {
    if (blockRan_ || !block_) return;
    blockRan_ = true;
    auto block = block_;
    block();
    // The block puts the next root in the window, above an alert still up (the store's or a notice).
    if (auto alert = presentedViewController()) {
        auto alertView = alert->view();
        if (auto parent = alertView->superview()) parent->bringSubviewToFront(alertView.get());
    }
}
