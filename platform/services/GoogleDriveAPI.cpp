/*
 * Turns the raw text of Google Drive answers into typed values or into errors, without sending
 * anything itself. Each decoder parses the JSON, checks the members it reads, and on the first
 * mismatch goes through fail, which gives back nullopt and fills the caller's error. Single files
 * and listings share fileOf, so both are held to the same checks. The remaining functions quote
 * query text, work out where an upload goes on, and build the error of a refused request.
 */
#include "platform/services/GoogleDriveAPI.h"

#include "platform/services/JsonAnswer.h"


#include <charconv>

namespace services {
namespace {

using json_answer::Json;
using json_answer::parse;
using json_answer::readString;

// T appears only in the return type, so callers must name it, as in fail<GoogleDriveFile>. A null
// error is allowed and merely loses the description.
template <typename T>
std::optional<T> fail(foundation::Error* error, const std::string& what) {
    if (error) *error = foundation::Error(kGoogleDriveErrorDomain, GoogleDriveBadAnswer, "Google Drive answered unexpectedly: " + what);
    return std::nullopt;
}

// Takes the whole text or nothing: "12" gives 12, while "", "-1", "12a" and 18446744073709551616
// (one above the range) give nullopt.
std::optional<std::uint64_t> count(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Optional members that are absent keep their defaults; one present with the wrong type refuses
// the whole file instead of being skipped.
std::optional<GoogleDriveFile> fileOf(const Json& object, foundation::Error* error) {
    if (!object.is_object()) return fail<GoogleDriveFile>(error, "a file that is not an object");
    GoogleDriveFile file;
    if (!readString(object, "id", file.id, true) || file.id.empty()) return fail<GoogleDriveFile>(error, "a file without its id");
    if (!readString(object, "name", file.name, false) || !readString(object, "mimeType", file.mimeType, false) ||
        !readString(object, "md5Checksum", file.md5Checksum, false) ||
        !readString(object, "createdTime", file.createdTime, false))
        return fail<GoogleDriveFile>(error, "a file's member of the wrong type");
    // The API writes 64-bit numbers as strings.
    if (const auto size = object.find("size"); size != object.end()) {
        if (!size->is_string()) return fail<GoogleDriveFile>(error, "a size that is not a string");
        file.size = count(size->get<std::string>());
        // file.size takes the parse result directly, so an absent size stays nullopt while an
        // unreadable one ends here.
        if (!file.size) return fail<GoogleDriveFile>(error, "a size that is no count of bytes");
    }
    if (const auto trashed = object.find("trashed"); trashed != object.end()) {
        if (!trashed->is_boolean()) return fail<GoogleDriveFile>(error, "a trash state that is not a flag");
        file.trashed = trashed->get<bool>();
    }
    if (const auto parents = object.find("parents"); parents != object.end()) {
        if (!parents->is_array()) return fail<GoogleDriveFile>(error, "parents that are not a list");
        for (const auto& parent : *parents) {
            if (!parent.is_string()) return fail<GoogleDriveFile>(error, "a parent that is not an id");
            file.parents.push_back(parent.get<std::string>());
        }
    }
    return file;
}

}  // namespace

// Example: it's becomes 'it\'s'. The result carries its own quotes, so a caller must not add any;
// percent-encoding for the URL comes later.
std::string googleDriveQueryLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

std::optional<GoogleDriveFile> decodeGoogleDriveFile(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    if (value.is_discarded()) return fail<GoogleDriveFile>(error, "not JSON");
    return fileOf(value, error);
}

std::optional<GoogleDriveFileList> decodeGoogleDriveFileList(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    // A failed parse is no object either, so this check covers text that is not JSON too.
    if (!value.is_object()) return fail<GoogleDriveFileList>(error, "a listing that is not an object");
    GoogleDriveFileList list;
    const auto files = value.find("files");
    if (files == value.end() || !files->is_array()) return fail<GoogleDriveFileList>(error, "a listing without files");
    for (const auto& item : *files) {
        auto file = fileOf(item, error);
        // fileOf has already filled the error; one bad file refuses the whole page, so no listing
        // comes back silently shortened.
        if (!file) return std::nullopt;
        list.files.push_back(std::move(*file));
    }
    if (!readString(value, "nextPageToken", list.nextPageToken, false))
        return fail<GoogleDriveFileList>(error, "a page token that is not a string");
    return list;
}

std::optional<std::string> decodeGoogleDriveAboutEmail(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    if (!value.is_object()) return fail<std::string>(error, "an account that is not an object");
    const auto user = value.find("user");
    if (user == value.end() || !user->is_object()) return fail<std::string>(error, "an account without its user");
    std::string email;
    if (!readString(*user, "emailAddress", email, true) || email.empty())
        return fail<std::string>(error, "an account without its address");
    return email;
}

std::optional<std::uint64_t> googleDriveResumeOffset(const std::optional<std::string>& range, std::uint64_t total) {
    if (!range) return 0;
    std::string_view text = *range;
    // The prefix is 8 characters long, hence substr(8). With a total of 1000000, "bytes=0-262143"
    // gives 262144; with a total of 262144 the same header gives nullopt.
    if (text.rfind("bytes=0-", 0) != 0) return std::nullopt;
    const auto last = count(text.substr(8));
    // All of it held would be an answer with the file, not a 308.
    if (!last || *last + 1 >= total) return std::nullopt;
    return *last + 1;
}

foundation::Error googleDriveError(const HttpResponse& response, const std::optional<foundation::Error>& transport) {
    if (transport) return *transport;
    const Json value = parse(response.body);
    std::string reason, message;
    // The const operator[] of the JSON value must not be asked for a missing key, so contains
    // comes before each lookup.
    if (value.is_object() && value.contains("error") && value["error"].is_object()) {
        const Json& error = value["error"];
        readString(error, "message", message, false);
        if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty() &&
            error["errors"][0].is_object())
            readString(error["errors"][0], "reason", reason, false);
    }
    if (message.size() > 200) message.resize(200);
    if (reason.size() > 80) reason.resize(80);
    // Reads like "(status 403, notFound): message"; an empty reason or message leaves out its part
    // along with its punctuation. The reason and status also go into the error's dictionary, so
    // callers need not parse this text.
    std::string text = "Google Drive refused the request (status " + std::to_string(response.status) +
                       (reason.empty() ? "" : ", " + reason) + ")";
    if (!message.empty()) text += ": " + message;
    return foundation::Error(kGoogleDriveErrorDomain, GoogleDriveServiceError, text,
                             {{kGoogleDriveErrorReasonKey, reason}, {kGoogleDriveErrorStatusKey, std::to_string(response.status)}});
}

}  // namespace services
