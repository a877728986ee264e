#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Date.h"

class MoodTag;

// The history of one tag. For now a plain pushed screen that keeps its tag.
class MoodTagHistoryViewController : public MoodViewController {
public:
    explicit MoodTagHistoryViewController(const std::string& nibName = "MoodTagHistoryViewController",
                                          std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    const std::shared_ptr<MoodTag>& moodTag() const { return moodTag_; }
    void setMoodTag(std::shared_ptr<MoodTag> tag) { moodTag_ = std::move(tag); }

private:
    std::shared_ptr<MoodTag> moodTag_;
};

// The history of one day. For now a plain pushed screen that keeps its date.
class MoodDateHistoryViewController : public MoodViewController {
public:
    explicit MoodDateHistoryViewController(const std::string& nibName = "MoodDateHistoryViewController",
                                           std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    const std::optional<foundation::Date>& date() const { return date_; }
    void setDate(std::optional<foundation::Date> date) { date_ = date; }

private:
    std::optional<foundation::Date> date_;
};
