#pragma once
#include "app/core/MoodViewController.h"

// The landscape graph screen. Only its class is known yet: entering the background dismisses the stack
// that holds it.
class MoodSummaryGraphViewController : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
};
