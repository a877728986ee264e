#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The History tab: the entries as a list or a calendar. For now a plain screen of its interface file.
class MoodHistoryViewController : public MoodViewController {
public:
    explicit MoodHistoryViewController(const std::string& nibName = "MoodHistoryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
};
