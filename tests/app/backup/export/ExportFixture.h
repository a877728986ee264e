#pragma once
// A diary for the export tests: Berlin, en_US, the manual clock, a store of its own, and helpers that
// put entries at local wall-clock times.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodPaths.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/ScopedCalendarSettings.h"

namespace exporttest {

inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A path quoted for the shell.
inline std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace exporttest

class ExportFixture : public DiaryStoreFixture {
protected:
    void SetUp() override {
        DiaryStoreFixture::SetUp();
        settings = std::make_unique<testsupport::ScopedCalendarSettings>("Europe/Berlin", "en_US");
        // After the store's set-up, which resets the process clock.
        clock = std::make_shared<foundation::ManualClock>(local(2024, 11, 20, 12, 0));
        foundation::setProcessClock(clock);
    }
    void TearDown() override {
        settings.reset();
        DiaryStoreFixture::TearDown();
    }

    // A wall-clock time in Berlin (a skipped one moves forward, a repeated one is its first).
    static foundation::Date local(int y, int m, int d, int h = 0, int mi = 0, double s = 0) {
        foundation::DateComponents c;
        c.year = y;
        c.month = m;
        c.day = d;
        c.hour = h;
        c.minute = mi;
        c.second = int(s);
        return foundation::Calendar::current().date(c).value().addingTimeInterval(s - int(s));
    }

    std::shared_ptr<MoodRecord> entry(foundation::Date date, int64_t level, const std::string& note = {}) {
        auto record = insertRecord(level, note);
        record->setDate(date);
        return record;
    }

    std::shared_ptr<MoodTag> tag(const std::string& name) {
        for (const auto& existing : tags)
            if (existing->tagName() == name) return existing;
        tags.push_back(insertTag(name));
        return tags.back();
    }

    // Level 7's caption made one with a comma and a quote, in the user's own captions file.
    void useCaptionWithCommaAndQuote() {
        const std::string bundled = foundation::joinPath(std::getenv("MOODDIARY_RESOURCES"), "mood.plist");
        auto bytes = foundation::contentsOfFile(bundled);
        ASSERT_TRUE(bytes);
        std::string text(bytes->begin(), bytes->end());
        const std::string good = "<string>Good</string>";
        const auto at = text.find(good);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, good.size(), "<string>Good, &quot;mostly&quot;</string>");
        ASSERT_TRUE(foundation::writeFileAtomically(applicationNewCaptionPath(), text));
    }

    std::string documents() const {
        const std::string path = foundation::joinPath(foundation::dataRootPath(), "Documents");
        foundation::createDirectory(path, true);
        return path;
    }

    std::shared_ptr<foundation::ManualClock> clock;
    std::unique_ptr<testsupport::ScopedCalendarSettings> settings;
    std::vector<std::shared_ptr<MoodTag>> tags;
};
