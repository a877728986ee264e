#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/history/MoodGalleryDelegate.h"
#include "platform/ui/ViewController.h"

class MoodRecord;
class MoodTag;

// The screens of History that the rooms above it open, each made from its interface file and ready to be
// pushed; nothing else of History's screens is theirs to use.

// The history of one tag.
std::shared_ptr<ui::ViewController> makeMoodTagHistoryViewController(const std::shared_ptr<MoodTag>& tag);
// The full-screen photos of `records` (each with a photo), starting at `currentRecord`.
std::shared_ptr<ui::ViewController> makeMoodGalleryViewController(std::vector<std::shared_ptr<MoodRecord>> records,
                                                                  int64_t currentRecord,
                                                                  std::weak_ptr<MoodGalleryDelegate> delegate);
// The location settings; it pops itself on Back.
std::shared_ptr<ui::ViewController> makeMoodMapSettingsViewController();
