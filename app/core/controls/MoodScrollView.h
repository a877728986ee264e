#pragma once
#include "platform/ui/ScrollView.h"

// The scroll view class that interface files name; it scrolls as the platform's does.
class MoodScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
};
