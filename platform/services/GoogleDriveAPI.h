#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/HttpClient.h"

namespace services {

inline constexpr const char* kGoogleDriveErrorDomain = "GoogleDriveErrorDomain";
enum GoogleDriveErrorCode : long long {
    GoogleDriveNotSignedIn = 1,
    GoogleDriveServiceError = 2,  // the service answered with an error (its reason in the description)
    GoogleDriveBadAnswer = 3,     // an answer that is not what the API documents
    GoogleDriveFileFailed = 4,    // a local file that cannot be read
};
// The first reason of a GoogleDriveServiceError ("storageQuotaExceeded", "notFound", ...), and its status.
inline constexpr const char* kGoogleDriveErrorReasonKey = "reason";
inline constexpr const char* kGoogleDriveErrorStatusKey = "status";

inline constexpr const char* kGoogleDriveFolderType = "application/vnd.google-apps.folder";

// A file of the Drive as a listing, a creation or a metadata read answers it (the members asked for).
struct GoogleDriveFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::optional<std::uint64_t> size;  // files with content only
    bool trashed = false;
    std::string md5Checksum;
    std::string createdTime;  // "2026-12-14T09:30:00.000Z"
    std::vector<std::string> parents;
};

struct GoogleDriveFileList {
    std::vector<GoogleDriveFile> files;
    std::string nextPageToken;  // empty on the last page
};

// A literal of a files.list query: the text in single quotes with \ and ' backslashed, so that no value
// (a name, an address, an identifier) can end the literal or add a clause.
std::string googleDriveQueryLiteral(std::string_view text);

// Decoders of the API's answers: the members read are checked for their types, anything else an error.
std::optional<GoogleDriveFile> decodeGoogleDriveFile(std::string_view json, foundation::Error* error = nullptr);
std::optional<GoogleDriveFileList> decodeGoogleDriveFileList(std::string_view json, foundation::Error* error = nullptr);
// about.get with fields=user(emailAddress).
std::optional<std::string> decodeGoogleDriveAboutEmail(std::string_view json, foundation::Error* error = nullptr);
// The next offset of a resumable upload from a 308's Range header ("bytes=0-N" gives N + 1; none gives 0);
// nullopt for a header of another form or one that reaches `total`.
std::optional<std::uint64_t> googleDriveResumeOffset(const std::optional<std::string>& range, std::uint64_t total);

// The error of an answer that is no success (or of no answer): the JSON error's first reason and message,
// else the status; a transport error passes unchanged.
foundation::Error googleDriveError(const HttpResponse& response, const std::optional<foundation::Error>& transport);

}  // namespace services
