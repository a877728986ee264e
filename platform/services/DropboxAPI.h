#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/HttpClient.h"

namespace services {

inline constexpr const char* kDropboxErrorDomain = "DropboxErrorDomain";
enum DropboxErrorCode : long long {
    DropboxNotLinked = 1,
    DropboxUnreachable = 2,
    DropboxServiceError = 3,  // the service answered with an error (its error_summary in the description)
    DropboxBadAnswer = 4,     // an answer that is not what the API documents
};
// The service's error_summary ("path/not_found/..") of a DropboxServiceError.
inline constexpr const char* kDropboxErrorSummaryKey = "error_summary";

// One entry of a folder listing or an upload's result.
struct DropboxMetadata {
    std::string tag;  // "file", "folder" or "deleted"
    std::string name;
    std::string pathLower;
    std::string pathDisplay;
    std::string id;
    std::string serverModified;  // "2026-12-14T09:30:00Z"
    std::string rev;
    std::string contentHash;
    std::uint64_t size = 0;
};

struct DropboxListPage {
    std::vector<DropboxMetadata> entries;
    std::string cursor;
    bool hasMore = false;
};

// The Dropbox-API-Arg header's JSON: the object's text with 0x7F and every character beyond ASCII written as
// \uXXXX (UTF-16, surrogate pairs above U+FFFF), as HTTP headers carry ASCII only. Nullopt for text that is
// not JSON.
std::optional<std::string> dropboxAPIArg(std::string_view json);

// Decoders of the API's answers: a closed set of members and types, anything else an error.
std::optional<DropboxMetadata> decodeDropboxMetadata(std::string_view json, foundation::Error* error = nullptr);
std::optional<DropboxListPage> decodeDropboxListPage(std::string_view json, foundation::Error* error = nullptr);
// get_current_account: name.display_name.
std::optional<std::string> decodeDropboxDisplayName(std::string_view json, foundation::Error* error = nullptr);

// Dropbox's content_hash of a file: SHA-256 over the SHA-256 digests of its 4 MiB blocks, in hex; nullopt
// when the file cannot be read.
std::optional<std::string> dropboxContentHash(const std::string& path);
// Of bytes in memory.
std::string dropboxContentHashOf(std::string_view bytes);

// The error of an answer that is no success (or of no answer): a 409's error_summary, a 401's tag, else the
// status; a transport error passes unchanged.
foundation::Error dropboxError(const HttpResponse& response, const std::optional<foundation::Error>& transport);

}  // namespace services
