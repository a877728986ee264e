#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The Summary tab: statistics of the diary. For now a plain screen of its interface file ("X" on notched
// phones).
class MoodSummaryViewController : public MoodViewController {
public:
    explicit MoodSummaryViewController(const std::string& nibName = "MoodSummaryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
};
