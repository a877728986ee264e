/*
 * Answers questions about the system, dates, files and phone-or-tablet choices for the rest of the
 * application. The system version and model name sit in one mutex-guarded record, and the version
 * tests parse that text anew at each call, so a changed setting takes effect at once. The checksum
 * by URL reduces the URL to a local path and hands it to the checksum by path. The choosers rest
 * on isPhoneDevice.
 */
#include "app/core/support/MobileUsable.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/String.h"
#include "platform/ui/ImageView.h"

namespace {

// One mutex guards both strings; go through readFact and writeFact rather than touching the fields
// directly.
struct SystemFacts {
    std::mutex mutex;
    std::string systemVersion = MobileUsable::kDefaultSystemVersion;
    std::string deviceModelName = MobileUsable::kDefaultDeviceModelName;
};

SystemFacts& facts() {
    // Built on first use, so it is ready even for a call made while other static objects are being
    // set up.
    static SystemFacts shared;
    return shared;
}

// The member pointer selects the string, and the copy is made while the lock is held, so a later
// write cannot disturb the caller's value.
std::string readFact(std::string SystemFacts::*field) {
    std::lock_guard lock(facts().mutex);
    return facts().*field;
}

void writeFact(std::string SystemFacts::*field, const std::string& value, const char* fallback) {
    std::lock_guard lock(facts().mutex);
    // Storing the fallback for an empty value means the setters never leave a fact empty.
    facts().*field = value.empty() ? fallback : value;
}

// A number at the start of the text after leading blanks, or 0, as the phone's string-to-number reading does.
template <class Number>
Number leadingNumber(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) return 0;
    // from_chars does not accept a leading plus sign, though it does read a minus.
    if (text[start] == '+') ++start;
    Number value = 0;
    // Reading stops at the first character that does not fit. Where no number can be read, or it
    // is out of range, the value stays 0.
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string MobileUsable::systemVersion() { return readFact(&SystemFacts::systemVersion); }

void MobileUsable::setSystemVersion(const std::string& version) {
    writeFact(&SystemFacts::systemVersion, version, kDefaultSystemVersion);
}

std::string MobileUsable::deviceModelName() { return readFact(&SystemFacts::deviceModelName); }

void MobileUsable::setDeviceModelName(const std::string& name) {
    writeFact(&SystemFacts::deviceModelName, name, kDefaultDeviceModelName);
}

bool MobileUsable::isDebugBuild() {
#ifdef MOODDIARY_DEBUG_BUILD
    // Fixed when the program is compiled; no setting changes it at run time.
    return true;
#else
    return false;
#endif
}

bool MobileUsable::isDeviceSimulator() { return deviceModelName().find("Simulator") != std::string::npos; }

int MobileUsable::iosVersionFirstInteger() {
    std::string version = systemVersion();
    // "12.4.1" is cut to "12" and gives 12. Without a point, find returns npos and the whole text
    // is read.
    return leadingNumber<int>(version.substr(0, version.find('.')));
}

bool MobileUsable::iosVersionIsEqualToInteger(int major) { return iosVersionFirstInteger() == major; }
bool MobileUsable::iosVersionIsLesserThanInteger(int major) { return iosVersionFirstInteger() < major; }
bool MobileUsable::iosVersionIsEqualOrLesserThanInteger(int major) {
    return iosVersionIsEqualToInteger(major) || iosVersionIsLesserThanInteger(major);
}
bool MobileUsable::isIOS7OrLesser() { return iosVersionIsEqualOrLesserThanInteger(7); }
bool MobileUsable::isIOS6OrLesser() { return iosVersionIsEqualOrLesserThanInteger(6); }

int64_t MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(int64_t start, int64_t endNumber) {
    if (endNumber <= start) return start;  // no number lies in the range; the remainder would divide by zero
    // Unsigned arithmetic: the span of two extreme numbers does not fit a signed 64-bit integer.
    uint64_t span = static_cast<uint64_t>(endNumber) - static_cast<uint64_t>(start);
    // The remainder keeps the offset below the span: for 5 to 8 the span is 3, and a draw of 10
    // gives offset 1 and the result 6.
    uint64_t offset = uint64_t{foundation::random32()} % span;
    // Adding as unsigned wraps correctly for a negative start: -2 with offset 3 gives 1.
    return static_cast<int64_t>(static_cast<uint64_t>(start) + offset);
}

bool MobileUsable::date(foundation::Date a, foundation::Date countingFromZeroBiggerThanDate) {
    return a > countingFromZeroBiggerThanDate;
}

foundation::DateComponents MobileUsable::differenceBetweenStartDate(foundation::Date start,
                                                                   foundation::Date andEndDate) {
    using foundation::CalendarUnit;
    return foundation::Calendar::current().components(CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month |
                                                          CalendarUnit::Day | CalendarUnit::Hour |
                                                          CalendarUnit::Minute | CalendarUnit::Second,
                                                      start, andEndDate);
}

std::string MobileUsable::applicationLibraryDirectoryPath() { return foundation::libraryDirectoryPath(); }

void MobileUsable::appendUTF16StringToTESTLOGFile(const std::string&) {}

std::string MobileUsable::md5HashOfPath(const std::string& path) {
    std::error_code error;
    // The error-code form does not throw; a check that fails counts as nothing at the path.
    if (path.empty() || !std::filesystem::exists(path, error)) return "";
    // The fallback is the digest of zero bytes, so an unreadable item stays distinguishable from a
    // missing one, which gives "".
    return foundation::md5HexOfFile(path).value_or(foundation::md5Hex("", 0));
}

std::string MobileUsable::md5HashOfURL(const std::optional<std::string>& fileURL) {
    constexpr std::string_view scheme = "file://";
    if (!fileURL || !fileURL->starts_with(scheme)) return "";
    std::string_view rest = std::string_view(*fileURL).substr(scheme.size());
    if (!rest.empty() && rest.front() != '/') {
        // "file://localhost/path": only the local host names a file here.
        size_t slash = rest.find('/');
        if (rest.substr(0, slash) != "localhost" || slash == std::string_view::npos) return "";
        rest.remove_prefix(slash);
    }
    // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the file
    // name: "/tmp/a%20b?x" becomes "/tmp/a b".
    return md5HashOfPath(foundation::percentDecoded(rest.substr(0, rest.find_first_of("?#"))));
}

bool MoodSystemVersionAtLeast(double version) {
    // Both sides in single precision, so that 12.4 is at least 12.4 (12.4f widened is below 12.4).
    return leadingNumber<float>(MobileUsable::systemVersion()) >= static_cast<float>(version);
}

// The choice is made between names, so just the chosen image is asked for. As in the choosers
// below, any idiom other than phone takes the second value.
graphics::Image MobileUsable::imageIfPhone(const std::string& imageName, const std::string& withImageIfPad) {
    return ui::imageNamed(isPhoneDevice() ? imageName : withImageIfPad);
}

double MobileUsable::floatIfPhone(double value, double withFloatIfPad) {
    return isPhoneDevice() ? value : withFloatIfPad;
}

int64_t MobileUsable::integerIfPhone(int64_t value, int64_t withIntegerIfPad) {
    return isPhoneDevice() ? value : withIntegerIfPad;
}

graphics::Color MobileUsable::colorIfPhone(const graphics::Color& color, const graphics::Color& withColorIfPad) {
    return isPhoneDevice() ? color : withColorIfPad;
}
