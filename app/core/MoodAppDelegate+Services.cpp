/*
 * Holds the delegate's helpers for the activity overlay, file size texts, the dates of the records
 * and scaled images and fonts. The overlay is the only state they share: `progressHud` creates it,
 * `startActivityIndicator` attaches and shows it, `stopActivityIndicator` hides it. The date
 * helpers query the delegate's managed object context directly, and the rest work from their
 * arguments, the file system or the phone model.
 */
#include <cmath>

#include "app/core/support/MobileUsable.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodImageScaling.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace {
constexpr const char* kLogCategory = "MoodAppDelegate";
constexpr double kActivityMinShowTime = 1.5;

// The view the overlay covers: the navigation controller's, else (before the shell exists) the key window's
// root view.
std::shared_ptr<ui::View> overlayHost(const std::shared_ptr<ui::NavigationController>& navigationController) {
    if (navigationController) return navigationController->view();
    auto window = ui::Application::shared().keyWindow();
    if (!window) return nullptr;
    if (auto root = window->rootView()) return root;
    return window;
}
}  // namespace

// Created on first use and then reused. Without a host it gets an empty frame, which is harmless
// as `startActivityIndicator` sets the frame again before showing.
std::shared_ptr<ui::ProgressOverlay> MoodAppDelegate::progressHud() {
    if (!hud_) {
        auto host = overlayHost(navigationController_);
        hud_ = std::make_shared<ui::ProgressOverlay>(host ? host->bounds() : graphics::Rect{});
        hud_->setRemovesFromSuperviewOnHide(true);
    }
    return hud_;
}

void MoodAppDelegate::startActivityIndicator() {
    auto hud = progressHud();
    // Looked up on each start, because the host may have changed or been resized since the overlay
    // was made.
    auto host = overlayHost(navigationController_);
    if (!host) {
        foundation::logWarning(kLogCategory, "no view to show the activity over");
        return;
    }
    hud->setFrame(host->bounds());
    host->addSubview(hud);
    hud->setMode(ui::ProgressOverlayMode::Indeterminate);
    hud->setLabelText(foundation::localizedString("Setting up reminders..."));
    hud->setMinShowTime(kActivityMinShowTime);
    hud->show(true);
}

void MoodAppDelegate::stopActivityIndicator() {
    // Uses the field and not `progressHud`, so a stop without a start creates nothing. Hiding
    // takes the overlay off its host, while the field keeps it for the next start.
    if (hud_) hud_->hide(true);
}

std::string MoodAppDelegate::getSize(const std::string& path) {
    // A file whose size cannot be read counts as 0 bytes and gives "1 - 8 Bytes".
    return transformedValue(static_cast<double>(foundation::fileSize(path).value_or(0)));
}

// Gives a rough range, not a number. For 300000 bytes one division leaves about 293 in Kb, and six
// halvings bring that to about 4.6, so the text is "256 - 512 Kb". Upper bounds belong to their
// range: 8 is still "1 - 8", and 1024 is "512 - 1024 Bytes", not 1 Kb.
std::string MoodAppDelegate::transformedValue(double bytes) {
    static constexpr const char* kRanges[] = {"1 - 8",   "8 - 16",    "16 - 32",   "32 - 64",
                                              "64 - 128", "128 - 256", "256 - 512", "512 - 1024"};
    static constexpr const char* kUnits[] = {"Bytes", "Kb", "Mb", "Gb", "Tb"};
    // Halving an infinite count never ends.
    double x = std::isfinite(bytes) ? bytes : 0;
    size_t unit = 0;
    while (x > 1024) {
        x /= 1024;
        ++unit;
    }
    size_t range = 0;
    while (x > 8) {
        x /= 2;
        ++range;
    }
    // At most 1024 is left after the divisions, so seven halvings at most and the index stays in
    // the table. The unit has no such limit: beyond Tb its text is left empty.
    std::string text = range < std::size(kRanges) ? kRanges[range] : "";
    text += " ";
    text += unit < std::size(kUnits) ? kUnits[unit] : "";
    return text;
}

// Sorting by ascending date with a limit of one loads just the earliest record. An empty result
// gives no date, whatever the cause.
std::optional<foundation::Date> MoodAppDelegate::getFirstDate() {
    data::FetchRequest request(kMoodRecordEntityName);
    request.sortDescriptors = {{"date", true}};
    request.fetchLimit = 1;
    foundation::Error error;
    auto records = moodObjectsOfClass<MoodRecord>(managedObjectContext()->executeFetchRequest(request, &error));
    if (records.empty()) return std::nullopt;
    return records.front()->date();
}

// Asks for both ends in one row of aggregates instead of loading records. The block runs before
// this returns, at most once, and not at all when either date is missing, so callers need their
// own defaults.
void MoodAppDelegate::requestDates(const std::function<void(foundation::Date earliest, foundation::Date latest)>& block) {
    data::FetchRequest request(kMoodRecordEntityName);
    request.propertiesToFetch = {{"minDate", "min", "date"}, {"maxDate", "max", "date"}};
    foundation::Error error;
    auto rows = managedObjectContext()->executeDictionaryFetch(request, &error);
    if (rows.size() != 1) return;
    const auto& row = rows.front();
    auto dateOf = [&row](const char* key) {
        const auto* value = row.find(key);
        return value ? value->dateValue() : std::nullopt;
    };
    auto earliest = dateOf("minDate");
    auto latest = dateOf("maxDate");
    if (earliest && latest && block) block(*earliest, *latest);
}

graphics::Image MoodAppDelegate::image(const graphics::Image& image, graphics::Size byScalingToSize) {
    return MoodImageScaling::image(image, byScalingToSize);
}

double MoodAppDelegate::adjustedFontSizeModifier() {
    bool larger = MobileUsable::isPhone6() || MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed() ||
                  MobileUsable::isPhone11() || MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax() ||
                  MobileUsable::isPhone6Plus();
    return larger ? 2 : 0;
}

// Both models tested here are also in the list of `adjustedFontSizeModifier`, so the change passed
// on is 2; other phones get the font back as it was.
graphics::Font MoodAppDelegate::adjustedFont(const graphics::Font& font) {
    if (!MobileUsable::isPhone6() && !MobileUsable::isPhone6Plus()) return font;
    return MobileUsable::font(font, static_cast<int>(adjustedFontSizeModifier()));
}
