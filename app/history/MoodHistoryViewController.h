#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The History tab: the entries as a list or a calendar. For now a plain screen of its interface file.
class MoodHistoryViewController : public MoodViewController {
public:
    explicit MoodHistoryViewController(const std::string& nibName = "MoodHistoryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    // What the capture screen hands over after Done; kept until the list that selects it is built.
    void setSelectedMoodRecordUniqueIdentifier(std::optional<std::string> identifier) {
        selectedMoodRecordUniqueIdentifier_ = std::move(identifier);
    }
    const std::optional<std::string>& selectedMoodRecordUniqueIdentifier() const {
        return selectedMoodRecordUniqueIdentifier_;
    }
    void setSelectedMoodRecordIndex(int64_t index) { selectedMoodRecordIndex_ = index; }
    int64_t selectedMoodRecordIndex() const { return selectedMoodRecordIndex_; }

private:
    std::optional<std::string> selectedMoodRecordUniqueIdentifier_;
    int64_t selectedMoodRecordIndex_ = -1;
};
