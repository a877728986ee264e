#pragma once
#include "app/core/MoodViewController.h"

// The export screen. Only its class is known yet: entering the background looks for it in the settings stack.
class MoodExportViewController : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
};
