#pragma once
#include <string_view>
#include <vector>

#include "app/recording/MoodPreTag.h"

// The editing snapshot of one record. For now it offers only the tag parser that turns a note into its
// tags; the snapshot itself (level, note, images, apply to a record) comes with the record editor.
class MoodRecordState {
public:
    // One entry per hashtag token of the note, in order of appearance; duplicates are kept.
    static std::vector<MoodPreTag> findTagsInText(std::string_view text);
};
