/*
 * Turns Dropbox's JSON answers into typed values, writes JSON so that it fits an HTTP header, and
 * computes the content hash of a file or of bytes in memory. The decoders parse first, then check
 * the members they read and stop at the first misfit with nullopt, filling the caller's error if
 * one was passed. Refusals by the service take another path: dropboxError turns the HTTP answer
 * into an error with its own code. Both hash functions share one block size and one running
 * digest, so equal bytes give equal hashes.
 */
#include "platform/services/DropboxAPI.h"

#include "platform/services/JsonAnswer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cmath>
#include <cstdio>

namespace services {
namespace {

using json_answer::Json;
using json_answer::parse;
using json_answer::readString;

// Uses the code DropboxBadAnswer, so callers can tell an answer of the wrong shape from a refusal,
// which carries DropboxServiceError.
foundation::Error badAnswer(const std::string& what) {
    return foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "Dropbox answered unexpectedly: " + what);
}

// Lets a decoder set the error and leave in one return statement. T has to be named at the call
// because no argument mentions it; a null error pointer just drops the text.
template <typename T>
std::optional<T> fail(foundation::Error* error, const std::string& what) {
    if (error) *error = badAnswer(what);
    return std::nullopt;
}

// Shared by the single-entry and the listing decoders, so both accept exactly the same entries.
std::optional<DropboxMetadata> metadataOf(const Json& object, foundation::Error* error) {
    if (!object.is_object()) return fail<DropboxMetadata>(error, "an entry is not an object");
    DropboxMetadata entry;
    if (!readString(object, ".tag", entry.tag, true) || !readString(object, "name", entry.name, true))
        return fail<DropboxMetadata>(error, "an entry without its kind or name");
    // Callers may rely on the tag being one of these three; a new kind from the service fails the
    // decoding instead of passing through.
    if (entry.tag != "file" && entry.tag != "folder" && entry.tag != "deleted")
        return fail<DropboxMetadata>(error, "an entry of the kind \"" + entry.tag + "\"");
    // The flag is true for server_modified only when the entry is a file, since folders and
    // deleted entries carry no such time.
    if (!readString(object, "path_lower", entry.pathLower, false) ||
        !readString(object, "path_display", entry.pathDisplay, false) || !readString(object, "id", entry.id, false) ||
        !readString(object, "server_modified", entry.serverModified, entry.tag == "file") ||
        !readString(object, "rev", entry.rev, false) || !readString(object, "content_hash", entry.contentHash, false))
        return fail<DropboxMetadata>(error, "an entry's member of the wrong type");
    // A folder has no size and keeps the default 0, but a file must have one. The unsigned test
    // refuses -1 and 1.5 as well as text.
    if (const auto size = object.find("size"); size != object.end()) {
        if (!size->is_number_unsigned()) return fail<DropboxMetadata>(error, "a size that is no count of bytes");
        entry.size = size->get<std::uint64_t>();
    } else if (entry.tag == "file") {
        return fail<DropboxMetadata>(error, "a file without its size");
    }
    return entry;
}

}  // namespace

std::optional<std::string> dropboxAPIArg(std::string_view json) {
    const Json value = parse(json);
    if (value.is_discarded()) return std::nullopt;
    std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    // The dump leaves 0x7F as it is, since it counts as ASCII. In JSON that byte can only stand
    // inside a string, so the escape keeps the meaning.
    for (char c : text) {
        if (c == '\x7f') out += "\\u007f";
        else out += c;
    }
    return out;
}

std::optional<DropboxMetadata> decodeDropboxMetadata(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    if (value.is_discarded()) return fail<DropboxMetadata>(error, "not JSON");
    return metadataOf(value, error);
}

std::optional<DropboxListPage> decodeDropboxListPage(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    // Text that is not JSON parses to a discarded value, which is no object either, so this one
    // test covers both cases.
    if (!value.is_object()) return fail<DropboxListPage>(error, "a listing that is not an object");
    DropboxListPage page;
    const auto entries = value.find("entries");
    if (entries == value.end() || !entries->is_array()) return fail<DropboxListPage>(error, "a listing without entries");
    for (const auto& item : *entries) {
        auto entry = metadataOf(item, error);
        // One bad entry fails the whole page, so a caller never takes a shortened listing for a
        // full one. metadataOf has already set the error.
        if (!entry) return std::nullopt;
        page.entries.push_back(std::move(*entry));
    }
    if (!readString(value, "cursor", page.cursor, true)) return fail<DropboxListPage>(error, "a listing without its cursor");
    const auto more = value.find("has_more");
    if (more == value.end() || !more->is_boolean()) return fail<DropboxListPage>(error, "a listing without has_more");
    page.hasMore = more->get<bool>();
    // The next page is requested by cursor, so a listing that claims more without one could not go
    // on.
    if (page.hasMore && page.cursor.empty()) return fail<DropboxListPage>(error, "more to list but no cursor");
    return page;
}

// Reads two levels down: {"name": {"display_name": "Sam"}} gives Sam.
std::optional<std::string> decodeDropboxDisplayName(std::string_view json, foundation::Error* error) {
    const Json value = parse(json);
    if (!value.is_object()) return fail<std::string>(error, "an account that is not an object");
    const auto name = value.find("name");
    if (name == value.end() || !name->is_object()) return fail<std::string>(error, "an account without its name");
    std::string display;
    if (!readString(*name, "display_name", display, true)) return fail<std::string>(error, "an account without its name");
    return display;
}

namespace {
// 4 × 1,048,576 = 4,194,304 bytes. The block size is part of the hash's definition: another value
// gives hashes that no longer match the service's content_hash.
constexpr std::size_t kHashBlock = 4u << 20;

// Writes the high four bits first, so the byte 0xAF becomes "af".
std::string hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t n = 0; n < length; ++n) {
        out += kDigits[bytes[n] >> 4];
        out += kDigits[bytes[n] & 15];
    }
    return out;
}
// The running digest of the block digests.
class Sha256 {
public:
    // The object owns the OpenSSL context and frees it in the destructor, which is why copying is
    // deleted: two copies would free it twice.
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const unsigned char* bytes, std::size_t length) { EVP_DigestUpdate(context_, bytes, length); }
    // Ends the digest, so call it once and after the last update.
    std::string hexDigest() {
        unsigned char result[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, result, &length);
        return hex(result, length);
    }

private:
    EVP_MD_CTX* context_;
};
}  // namespace

// A 10 MiB file is read as blocks of 4, 4 and 2 MiB, and the result is the SHA-256 of the three
// 32-byte digests in a row. An empty file adds no digest, so its hash is that of no bytes at all.
std::optional<std::string> dropboxContentHash(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::vector<unsigned char> block(kHashBlock);
    Sha256 overall;
    bool failed = false;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        // When the size is an exact multiple of the block, the last read returns 0 bytes; hashing
        // that as a block would change the result.
        if (got > 0) {
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(block.data(), got, digest);
            overall.update(digest, sizeof digest);
        }
        // A short read means the end of the file or an error, and only ferror tells which. On an
        // error the digest so far covers part of the file and is discarded.
        if (got < block.size()) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (failed) return std::nullopt;
    return overall.hexDigest();
}

std::string dropboxContentHashOf(std::string_view bytes) {
    Sha256 overall;
    // substr shortens the last part to what is left, so the blocks fall as they do when a file is
    // read.
    for (std::size_t at = 0; at < bytes.size(); at += kHashBlock) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const auto part = bytes.substr(at, kHashBlock);
        SHA256(reinterpret_cast<const unsigned char*>(part.data()), part.size(), digest);
        overall.update(digest, sizeof digest);
    }
    return overall.hexDigest();
}

foundation::Error dropboxError(const HttpResponse& response, const std::optional<foundation::Error>& transport) {
    if (transport) return *transport;
    // A body that is not a JSON object leaves the summary empty, and the text then names the
    // status alone.
    const Json value = parse(response.body);
    std::string summary;
    if (value.is_object()) {
        if (const auto found = value.find("error_summary"); found != value.end() && found->is_string())
            summary = found->get<std::string>();
        else if (const auto tag = value.find("error"); tag != value.end() && tag->is_object() && tag->contains(".tag") &&
                                                      (*tag)[".tag"].is_string())
            summary = (*tag)[".tag"].get<std::string>();
    }
    // Caps what the service can put into the message at 200 bytes. The same shortened text goes
    // under kDropboxErrorSummaryKey.
    if (summary.size() > 200) summary.resize(200);
    const std::string text = "Dropbox refused the request (status " + std::to_string(response.status) +
                             (summary.empty() ? "" : ", " + summary) + ")";
    return foundation::Error(kDropboxErrorDomain, DropboxServiceError, text, {{kDropboxErrorSummaryKey, summary}});
}

}  // namespace services
