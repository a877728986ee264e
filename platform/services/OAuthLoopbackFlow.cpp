#include "platform/services/OAuthLoopbackFlow.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/services/HttpClient.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/SignInBrowser.h"

extern char** environ;

namespace services {
namespace {

constexpr const char* kLogCategory = "signin";

// Three bytes become four characters; a remainder of one byte gives two characters and of two
// bytes three, without "=". So 32 bytes give 43 characters.
std::string base64URL(const unsigned char* bytes, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t n = 0;
    // Written as n + 2 < length because length is unsigned: length - 2 would wrap for 0 or 1.
    for (; n + 2 < length; n += 3) {
        const unsigned value = (bytes[n] << 16) | (bytes[n + 1] << 8) | bytes[n + 2];
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(value >> shift) & 63];
    }
    if (n + 1 == length) {
        // The last byte's 8 bits fill one character and the top two bits of the next: 0xFF gives
        // 63 and 48, "_w".
        const unsigned value = bytes[n] << 16;
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
    } else if (n + 2 == length) {
        const unsigned value = (bytes[n] << 16) | (bytes[n + 1] << 8);
        for (int shift : {18, 12, 6}) out += kAlphabet[(value >> shift) & 63];
    }
    return out;
}

// The sizes must match first, as CRYPTO_memcmp reads a.size() bytes from both. Its time does not
// depend on where the bytes differ.
bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

foundation::Error flowError(long long code, const std::string& text) {
    return foundation::Error(kOAuthErrorDomain, code, text);
}

const char* kAnsweredPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Mood diary</title></head>"
    "<body><p>The sign-in has reached the mood diary. You can close this window.</p></body></html>";

}  // namespace

// The loopback listener: its own thread, stopped off the main queue so that a handler still writing its
// page is never waited for there.
struct OAuthLoopbackFlow::Listener {
    httplib::Server server;
    std::thread thread;
    std::string expectedState;
    std::string path;
    // Set by the first request with the right path and state; later ones are turned away with 400.
    std::atomic<bool> taken{false};
    // Weak because the flow owns the listener: a strong pointer back would keep both alive for
    // ever.
    std::weak_ptr<OAuthLoopbackFlow> flow;

    // The lambda's copy of the pointer keeps the Listener alive until its thread is joined, so the
    // caller may drop its own at once. Destroying a std::thread that is still joinable would end
    // the program.
    static void stopSoon(const std::shared_ptr<Listener>& listener) {
        std::thread([listener] {
            listener->server.stop();
            if (listener->thread.joinable()) listener->thread.join();
        }).detach();
    }
};

std::string OAuthLoopbackFlow::pkceChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64URL(digest, sizeof digest);
}

std::string OAuthLoopbackFlow::randomToken(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    foundation::secureRandomBytes(buffer.data(), buffer.size());
    return base64URL(buffer.data(), buffer.size());
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space "%20", not "+".
std::string OAuthLoopbackFlow::percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: std::isalnum must not get a negative value, and c >> 4 has to stay
    // within 0 to 15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns a flow even when it has already failed; the error then comes through the completion. The
// caller must hold on to the pointer, since the listener and the timeout have only weak ones:
// dropping it early ends the sign-in without a completion.
std::shared_ptr<OAuthLoopbackFlow> OAuthLoopbackFlow::start(OAuthFlowRequest request, OAuthFlowCompletion completion) {
    std::shared_ptr<OAuthLoopbackFlow> flow(new OAuthLoopbackFlow());
    flow->completion_ = std::move(completion);
    flow->state_ = randomToken(24);
    flow->verifier_ = randomToken(48);  // 64 characters, within RFC 7636's 43 to 128

    auto listener = std::make_shared<Listener>();
    listener->expectedState = flow->state_;
    listener->path = request.callbackPath.empty() ? "/" : request.callbackPath;
    listener->flow = flow;
    // Without the library's SO_REUSEPORT: another listener on the port must make this one fail, not share
    // the redirects with it. SO_REUSEADDR lets a port a flow just closed serve the next one.
    // Close-on-exec too: the browser started below has no business with a copy of the listening socket.
    listener->server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC);
    });
    int port = request.port;
    bool bound;
    // With port 0 the system chooses, and the number it returns is needed for the redirect address
    // below.
    if (port == 0) {
        port = listener->server.bind_to_any_port("127.0.0.1");
        bound = port > 0;
    } else {
        bound = listener->server.bind_to_port("127.0.0.1", port);
    }
    if (!bound) {
        // listener_ is not set yet, so finish() has no thread to stop; the local listener goes
        // with the return.
        flow->finish(std::nullopt, flowError(OAuthPortInUse, "The sign-in cannot listen on port " + std::to_string(port) +
                                                                 " of this computer: another program holds it."));
        return flow;
    }
    // The handler is stored in the server, which is part of the Listener, so a strong capture
    // would be a cycle.
    std::weak_ptr<Listener> weakListener = listener;
    listener->server.Get(".*", [weakListener](const httplib::Request& incoming, httplib::Response& response) {
        auto self = weakListener.lock();
        // Other paths, such as a browser's request for /favicon.ico, get 404 without using up the
        // one answer.
        if (!self || incoming.path != self->path) {
            response.status = 404;
            return;
        }
        // The state is compared first, so a request with a wrong one leaves taken alone.
        // exchange() returns the former value, so of two simultaneous redirects with the right
        // state just one passes.
        if (!sameSecret(incoming.get_param_value("state"), self->expectedState) || self->taken.exchange(true)) {
            response.status = 400;
            response.set_content("This is no sign-in the mood diary is waiting for.", "text/plain");
            return;
        }
        const std::string code = incoming.get_param_value("code");
        const std::string error = incoming.get_param_value("error");
        const std::string description = incoming.get_param_value("error_description");
        response.set_content(kAnsweredPage, "text/html; charset=utf-8");
        // Passed on without locking it: a lock here could leave this thread with the last
        // reference and run the flow's destructor off the main queue.
        auto weakFlow = self->flow;
        foundation::Queue::main()->async([weakFlow, code, error, description] {
            auto waiting = weakFlow.lock();
            if (!waiting) return;
            // An error outranks a code. "access_denied" counts as a cancel; "server_error" with
            // the description "later" reads "The sign-in was refused: server_error (later)".
            if (!error.empty()) {
                waiting->finish(std::nullopt, error == "access_denied"
                                               ? flowError(OAuthCancelled, "The sign-in was cancelled.")
                                               : flowError(OAuthDenied, "The sign-in was refused: " + error +
                                                                            (description.empty() ? "" : " (" + description + ")")));
            } else if (code.empty()) {
                waiting->finish(std::nullopt, flowError(OAuthDenied, "The sign-in returned no code."));
            } else {
                waiting->finish(OAuthAuthorizationCode{code, waiting->verifier_, waiting->redirectURI_}, std::nullopt);
            }
        });
    });
    // The raw pointer stays valid because stopSoon() holds the Listener until this thread has been
    // joined.
    listener->thread = std::thread([listener = listener.get()] { listener->server.listen_after_bind(); });
    // stop() does nothing to a server that is not running yet (it would then serve for ever).
    while (!listener->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set only now that the server runs, so a stop by way of listener_ takes effect.
    flow->listener_ = listener;

    flow->redirectURI_ = "http://127.0.0.1:" + std::to_string(port) + listener->path;
    // The challenge goes in unencoded, as the base64url alphabet has no character that needs
    // escaping.
    std::string url = request.authorizeURL + "?response_type=code&client_id=" + percentEncode(request.clientId) +
                      "&redirect_uri=" + percentEncode(flow->redirectURI_) + "&state=" + percentEncode(flow->state_) +
                      "&code_challenge=" + pkceChallenge(flow->verifier_) + "&code_challenge_method=S256";
    for (const auto& [name, value] : request.parameters) url += "&" + percentEncode(name) + "=" + percentEncode(value);
    flow->authorizationURL_ = url;

    std::weak_ptr<OAuthLoopbackFlow> weak = flow;
    // Weak, or the pending block would keep an abandoned flow and its port open until the time is
    // up.
    flow->timeout_ = foundation::Queue::main()->after(kTimeoutSeconds, [weak] {
        if (auto keep = weak.lock()) keep->finish(std::nullopt, flowError(OAuthCancelled, "The sign-in was not answered in time."));
    });
    foundation::logInfo(kLogCategory, "Sign-in at " + HttpClient::redactedURL(request.authorizeURL) + ", answered on port " +
                                          std::to_string(port));
    std::string browserError;
    // By now the listener and the timeout are active; finish() takes both down again.
    if (!ui::openSignInURL(url, &browserError))
        flow->finish(std::nullopt, flowError(OAuthBrowserFailed, "The browser cannot be started: " + browserError));
    return flow;
}

// After finish() or cancel() listener_ is empty, so the listener is not stopped twice.
OAuthLoopbackFlow::~OAuthLoopbackFlow() {
    timeout_.cancel();
    if (listener_) Listener::stopSoon(listener_);
}

// Ends the flow like finish(), but drops the completion instead of calling it.
void OAuthLoopbackFlow::cancel() {
    if (finished_) return;
    finished_ = true;
    completion_ = nullptr;
    timeout_.cancel();
    if (listener_) Listener::stopSoon(listener_);
    listener_.reset();
}

void OAuthLoopbackFlow::finish(std::optional<OAuthAuthorizationCode> code, std::optional<foundation::Error> error) {
    if (finished_) return;
    finished_ = true;
    timeout_.cancel();
    if (listener_) Listener::stopSoon(listener_);
    listener_.reset();
    if (error) foundation::logInfo(kLogCategory, error->localizedDescription());
    // A moved-from std::function has an unspecified content, so the member is emptied explicitly.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (!completion) return;
    // Never inline from start(): its caller has the flow first.
    foundation::Queue::main()->async([completion, code = std::move(code), error = std::move(error)] { completion(code, error); });
}

bool launchSignInBrowser(const std::string& url, std::string* error) {
    const bool allowed = url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1:", 0) == 0 ||
                         url.rfind("http://localhost:", 0) == 0 || url.rfind("http://[::1]:", 0) == 0;
    if (!allowed) {
        if (error) *error = "only web addresses open in the browser";
        return false;
    }
    std::vector<std::string> words;
    // "browser --new-window" gives two words, and the address becomes the third. Quotes have no
    // meaning here, so a program path containing a space cannot be given.
    std::istringstream command(ServiceSettings::browserCommand());
    for (std::string word; command >> word;) words.push_back(word);
    if (words.empty()) words.push_back(kDefaultBrowserCommand);
    words.push_back(url);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not change or grow until the spawn
    // is done.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself, hence strerror(status) and
    // not errno.
    const int status = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (status != 0) {
        if (error) *error = "\"" + words.front() + "\": " + std::strerror(status);
        return false;
    }
    // The browser (or its opener) ends on its own; its status only tells whether it found anything to open.
    std::thread([pid, program = words.front()] {
        // Waiting also reaps the child. It blocks until that process ends, hence the separate
        // thread; an end by signal has no exit status and is logged as -1.
        int result = 0;
        if (::waitpid(pid, &result, 0) == pid && !(WIFEXITED(result) && WEXITSTATUS(result) == 0))
            foundation::logWarning(kLogCategory, "The browser \"" + program + "\" ended with status " +
                                                     std::to_string(WIFEXITED(result) ? WEXITSTATUS(result) : -1));
    }).detach();
    return true;
}

}  // namespace services
