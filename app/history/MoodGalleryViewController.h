#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"

class MoodRecord;

// The gallery's delegate: the title of its back button, and the record on screen when it closes.
class MoodGalleryDelegate {
public:
    virtual ~MoodGalleryDelegate() = default;
    virtual std::string titleForMoodGallery() = 0;
    virtual void selectMoodRecord(const std::shared_ptr<MoodRecord>& record) = 0;
};

// The photos of entries, full screen. For now a plain pushed screen that keeps what it is given.
class MoodGalleryViewController : public MoodViewController {
public:
    explicit MoodGalleryViewController(const std::string& nibName = "MoodGalleryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    const std::vector<std::shared_ptr<MoodRecord>>& moodRecords() const { return moodRecords_; }
    void setMoodRecords(std::vector<std::shared_ptr<MoodRecord>> records) { moodRecords_ = std::move(records); }
    int64_t currentRecord() const { return currentRecord_; }
    void setCurrentRecord(int64_t index) { currentRecord_ = index; }
    std::shared_ptr<MoodGalleryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodGalleryDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::vector<std::shared_ptr<MoodRecord>> moodRecords_;
    int64_t currentRecord_ = 0;
    std::weak_ptr<MoodGalleryDelegate> delegate_;
};
