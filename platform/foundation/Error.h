#pragma once
#include <map>
#include <memory>
#include <string>

namespace foundation {


// An error as the app reports it: a domain, an integer code, a readable description and extra facts.
struct Error {
    std::string domain;
    long long code = 0;
    std::string description;
    std::map<std::string, std::string> userInfo;

    Error() = default;
    Error(std::string errorDomain, long long errorCode, std::string text = {},
          std::map<std::string, std::string> info = {})
        : domain(std::move(errorDomain)), code(errorCode), description(std::move(text)),
          userInfo(std::move(info)) {}

    // "domain code: description", for logs and alerts.
    std::string localizedDescription() const;
    bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

// Domains shared by the platform layer.
inline constexpr const char* kPOSIXErrorDomain = "POSIX";
inline constexpr const char* kFoundationErrorDomain = "Foundation";

// Codes in kFoundationErrorDomain.
enum FoundationErrorCode : long long {
    FileNoSuchFile = 4,
    FileReadCorrupt = 259,
    FileReadUnknown = 256,
    FileReadNoPermission = 257,
    FileReadTooLarge = 263,
    FileWriteUnknown = 512,
    FileWriteNoPermission = 513,
    FileWriteFileExists = 516,
    PropertyListReadCorrupt = 3840,
    PropertyListWriteInvalid = 3851,
    KeyedArchiveCorrupt = 4864,
    // A request given up by its caller (a cancelled coordination).
    UserCancelled = 3072,
};

}  // namespace foundation
