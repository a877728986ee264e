#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The Map tab: the entries with a place on a map. For now a plain screen of its interface file.
class MoodMapViewController : public MoodViewController {
public:
    explicit MoodMapViewController(const std::string& nibName = "MoodMapViewController",
                                   std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
};
