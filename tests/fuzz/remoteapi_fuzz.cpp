// The decoders of the Dropbox and Google Drive answers, outside data from the network: whatever the body, they
// answer a value of the API's shape or an error, and the header and query texts built from service data stay
// in their form (ASCII-only Dropbox-API-Arg; a Drive query literal that no text can leave).
#include <string>

#include "platform/services/DropboxAPI.h"
#include "platform/services/GoogleDriveAPI.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{1024 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

// The literal read back as the query language reads it: the text, or nothing when it would end early.
std::optional<std::string> unquote(const std::string& literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return std::nullopt;
    std::string text;
    for (std::size_t n = 1; n + 1 < literal.size(); ++n) {
        if (literal[n] == '\\') {
            // A backslash before the closing quote escapes it: the literal would run on.
            if (n + 2 >= literal.size()) return std::nullopt;
            text += literal[++n];
        } else if (literal[n] == '\'') {
            return std::nullopt;
        } else {
            text += literal[n];
        }
    }
    return text;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    foundation::Error error;

    if (const auto entry = services::decodeDropboxMetadata(text, &error)) {
        FUZZ_CHECK(entry->tag == "file" || entry->tag == "folder" || entry->tag == "deleted");
    } else {
        FUZZ_CHECK(error.domain == services::kDropboxErrorDomain && !error.description.empty());
    }
    if (const auto page = services::decodeDropboxListPage(text, &error)) FUZZ_CHECK(!page->hasMore || !page->cursor.empty());
    (void)services::decodeDropboxDisplayName(text, &error);
    if (const auto arg = services::dropboxAPIArg(text)) {
        for (unsigned char c : *arg) FUZZ_CHECK(c < 0x7f);
        FUZZ_CHECK(services::dropboxAPIArg(*arg).has_value());
    }

    if (const auto file = services::decodeGoogleDriveFile(text, &error)) FUZZ_CHECK(!file->id.empty());
    else FUZZ_CHECK(error.domain == services::kGoogleDriveErrorDomain);
    if (const auto list = services::decodeGoogleDriveFileList(text, &error))
        for (const auto& file : list->files) FUZZ_CHECK(!file.id.empty());
    if (const auto email = services::decodeGoogleDriveAboutEmail(text, &error)) FUZZ_CHECK(!email->empty());
    if (const auto offset = services::googleDriveResumeOffset(std::string(text), size + 1)) FUZZ_CHECK(*offset <= size);

    const std::string literal = services::googleDriveQueryLiteral(text);
    const auto back = unquote(literal);
    FUZZ_CHECK(back && *back == text);

    services::HttpResponse answer;
    answer.status = 400 + static_cast<long>(size % 200);
    answer.body = std::string(text);
    FUZZ_CHECK(services::dropboxError(answer, std::nullopt).description.size() < 400);
    FUZZ_CHECK(services::googleDriveError(answer, std::nullopt).description.size() < 400);
    return 0;
}
