/*
 * Checks how the list of preferred languages is derived from four environment variables, and how a
 * list set by the program overrides them. Each table row sets or clears all four variables, so
 * nothing from the row before or the machine leaks in. The guard object puts the old values back
 * when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Locale.h"

namespace {

using Languages = std::vector<std::string>;

// Sets the four variables for one case and gives the old values back afterwards.
class ScopedLanguageEnvironment {
public:
    ScopedLanguageEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // Copied at once, because the text getenv returns may change with later setenv calls.
            // Unset is kept apart from empty, so the destructor can unset it again.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~ScopedLanguageEnvironment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    static void set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(LocaleTest, PreferredLanguagesComeFromLanguageThenTheMessagesLocale) {
    struct Case {
        const char *language, *all, *messages, *lang;
        Languages expected;
    };
    // LANGUAGE gives a whole list and keeps regions, so fr_CA becomes fr-CA. The other variables
    // give one bare language: de_AT@euro becomes de.
    const Case cases[] = {
        {"fr_CA:fr:en", "de_DE.UTF-8", nullptr, nullptr, {"fr-CA", "fr", "en"}},
        {"ru", nullptr, nullptr, "de_DE.UTF-8", {"ru"}},
        {"C::", nullptr, nullptr, "fr_FR.UTF-8", {"fr"}},  // nothing usable in $LANGUAGE
        {nullptr, "de_AT@euro", "ru_RU", "fr_FR", {"de"}},
        {nullptr, nullptr, "ru_RU.UTF-8", "fr_FR", {"ru"}},
        {nullptr, nullptr, nullptr, "pt_BR", {"pt"}},
        {nullptr, nullptr, nullptr, "C", {"en"}},
        {nullptr, nullptr, nullptr, nullptr, {"en"}},
    };
    ScopedLanguageEnvironment saved;
    for (const Case& c : cases) {
        const char* values[] = {c.language, c.all, c.messages, c.lang};
        for (std::size_t i = 0; i < 4; ++i) ScopedLanguageEnvironment::set(ScopedLanguageEnvironment::kNames[i], values[i]);
        EXPECT_EQ(foundation::Locale::preferredLanguages(), c.expected) << (c.language ? c.language : "-");
    }

    foundation::Locale::setPreferredLanguages(Languages{"fr"});
    EXPECT_EQ(foundation::Locale::preferredLanguages(), Languages{"fr"});
    // Clearing the override brings the environment back into play. The last row left all four
    // variables unset, hence en.
    foundation::Locale::setPreferredLanguages(std::nullopt);
    EXPECT_EQ(foundation::Locale::preferredLanguages(), Languages{"en"});
}

}  // namespace
