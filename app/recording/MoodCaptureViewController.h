#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The first tab: records an entry with one tap on a level. For now a plain screen of its interface file.
class MoodCaptureViewController : public MoodViewController {
public:
    explicit MoodCaptureViewController(const std::string& nibName = "MoodCaptureViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    // Reopens an entry whose editor was open when the program ended. Does nothing yet: the record editor
    // that it reopens is not built.
    void checkForRecordBeingCreated() {}
};
