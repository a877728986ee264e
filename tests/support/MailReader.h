#pragma once
// Reads a written mail back with python3's email package, a reader independent of ours: its headers as
// the package unfolds and decodes them, the body part's type, charset and decoded text. For tests.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"

namespace testsupport {

inline constexpr const char* kMailReaderScript = R"(import sys, json, email
from email import policy
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=policy.default)
body = m.get_body(preferencelist=('html', 'plain'))
print(json.dumps({
    'headers': [k for k in m.keys()],
    'to': str(m.get('To', '')),
    'subject': str(m.get('Subject', '')),
    'date': str(m.get('Date', '')),
    'timestamp': int(m['Date'].datetime.timestamp()) if m.get('Date') else -1,
    'mime': str(m.get('MIME-Version', '')),
    'unsent': str(m.get('X-Unsent', '')),
    'contentType': body.get_content_type() if body else '',
    'charset': (body.get_content_charset() or '') if body else '',
    'body': body.get_content() if body else '',
    'defects': [type(d).__name__ for d in m.defects] + ([type(d).__name__ for d in body.defects] if body else []),
}))
)";

// The mail at `path` as python3 reads it; nothing when python3 or the file fails. `scratch` is a folder for
// the script.
inline std::optional<foundation::Dictionary> readMailWithPython(const std::string& path, const std::string& scratch) {
    const std::string script = foundation::joinPath(scratch, "read_mail.py");
    if (!foundation::writeFileAtomically(script, std::string_view(kMailReaderScript))) return std::nullopt;
    const std::string command = "python3 '" + script + "' '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    auto value = foundation::jsonObjectWithData(output);
    const auto* dictionary = value ? value->asDictionary() : nullptr;
    return dictionary ? std::optional<foundation::Dictionary>(*dictionary) : std::nullopt;
}

inline std::string mailField(const foundation::Dictionary& mail, const char* key) {
    const auto* value = mail.find(key);
    const auto* text = value ? value->asString() : nullptr;
    return text ? *text : std::string("<missing>");
}

}  // namespace testsupport
