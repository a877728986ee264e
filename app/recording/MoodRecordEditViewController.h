#pragma once
#include "app/core/MoodViewController.h"

// The record editor. Only its class is known yet: a reminder tapped while it is presented dismisses it.
class MoodRecordEditViewController : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
};
