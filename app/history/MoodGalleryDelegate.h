#pragma once
#include <memory>
#include <string>

class MoodRecord;

// The gallery's delegate: the title of its back button, and the record on screen when it closes.
class MoodGalleryDelegate {
public:
    virtual ~MoodGalleryDelegate() = default;
    virtual std::string titleForMoodGallery() = 0;
    virtual void selectMoodRecord(const std::shared_ptr<MoodRecord>& record) = 0;
};
