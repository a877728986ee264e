/*
 * Builds History's screens and hands them back as plain view controllers, so a caller needs none
 * of the concrete classes. The tag and gallery screens are named after their interface files and
 * receive their data before they are returned, ahead of any display.
 */
#include "app/history/MoodHistoryScreens.h"

#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodMapSettingsViewController.h"
#include "app/history/MoodTagHistoryViewController.h"

std::shared_ptr<ui::ViewController> makeMoodTagHistoryViewController(const std::shared_ptr<MoodTag>& tag) {
    auto screen = std::make_shared<MoodTagHistoryViewController>("MoodTagHistoryViewController");
    screen->setMoodTag(tag);
    return screen;
}

std::shared_ptr<ui::ViewController> makeMoodGalleryViewController(std::vector<std::shared_ptr<MoodRecord>> records,
                                                                  int64_t currentRecord,
                                                                  std::weak_ptr<MoodGalleryDelegate> delegate) {
    auto gallery = std::make_shared<MoodGalleryViewController>("MoodGalleryViewController");
    // The records go in before the index, which is a position in that list.
    gallery->setMoodRecords(std::move(records));
    gallery->setCurrentRecord(currentRecord);
    gallery->setDelegate(std::move(delegate));
    return gallery;
}

std::shared_ptr<ui::ViewController> makeMoodMapSettingsViewController() {
    return std::make_shared<MoodMapSettingsViewController>();
}
