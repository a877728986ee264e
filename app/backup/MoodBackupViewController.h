#pragma once
#include "app/core/MoodViewController.h"

// The backup and restore screen. Only its class is known yet: entering the background looks for it in the
// settings stack.
class MoodBackupViewController : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
};
