/*
 * An HTTP client over libcurl. Client::stream sets up the client's reused easy handle for one
 * request and drives it through a multi handle in a polling loop. The callbacks share one
 * Transfer: on_header collects headers and hands the final head to the handler, on_body passes on
 * the body chunks, and on_progress counts upload progress as activity. The loop ends when the
 * transfer finishes, when the handler asks to stop, or when nothing has moved for stall_limit_ms.
 * fetch builds on stream by gathering the body. State shared by the whole process: the extra CA
 * file path, the default limits and a one-time global initialisation.
 */
#include "core/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/openssl_init.hpp"
#include "core/text.hpp"

namespace vh::http {
namespace {

// Shared by every Client: set_extra_ca_file writes it and each stream call reads it.
std::string& extra_ca_file() {
    static std::string path;
    return path;
}

// These start from Limits' own defaults and are replaced by set_default_limits.
std::atomic<long> default_connect_ms{Limits{}.connect_timeout_ms};
std::atomic<long> default_stall_ms{Limits{}.stall_limit_ms};

// How often a running transfer looks at its stop request and its stall clock.
constexpr int poll_interval_ms = 100;

using Clock = std::chrono::steady_clock;

// call_once makes the OpenSSL and curl global setup happen once, even when several clients are
// created at the same time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        openssl_init(); // before curl readies it with its clean-up at exit
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// The state of one request, lived on stream's stack and given to all three callbacks as their user
// pointer.
struct Transfer {
    StreamHandler* handler = nullptr;
    ResponseHead head;
    bool head_sent = false;
    bool stopped = false;
    bool follows_redirects = false;
    CURL* curl = nullptr;
    Clock::time_point last_activity = Clock::now();
    curl_off_t uploaded = 0;

    // Runs at most once per request, because head_sent is set before the handler is called. It
    // fills the status, the content length (-1 when unknown) and the final URL from curl. If
    // on_head refuses, the transfer is marked stopped.
    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        curl_off_t cl = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
        head.content_length = cl;
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        if (url) head.effective_url = url;
        if (handler->on_head && !handler->on_head(head)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// Not an interim answer (1xx) and not a redirect that the client is about to follow.
bool is_final_head(const Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // A 1xx answer is never final. A 3xx answer other than 304 is not final while redirects are
    // followed and it has a Location header. For example, a 302 with Location is skipped, while a
    // 302 without one is handed on.
    if (status < 200) return false;
    if (t.follows_redirects && status >= 300 && status < 400 && status != 304) {
        for (const auto& [name, value] : t.head.headers)
            if (text::ascii_lower(name) == "location") return false;
    }
    return true;
}

// curl calls this once per head line, including the status line and the blank line. Returning
// anything other than size * n makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = Clock::now();
    std::string_view line(data, size * n);
    // A status line starts a new response, so the headers of a redirect or a 100 answer are
    // dropped.
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear(); // a new response (after a redirect or a 100) begins
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {
        // The end of a head: the final one goes to the handler now, not at the first body
        // byte, so that a body that comes late or never is a failure to read the body.
        if (!t->head_sent && is_final_head(*t) && !t->send_head()) return 0;
        return size * n;
    }
    // A line without a colon is ignored. For example, "Content-Type:  text/html\r\n" becomes name
    // "Content-Type" and value "text/html".
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto name = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                  value.back() == '\t')) {
            value.remove_suffix(1);
        }
        t->head.headers.emplace_back(std::string(name), std::string(value));
    }
    return size * n;
}

// Makes sure the handler has seen the head before the first chunk. CURL_WRITEFUNC_ERROR makes curl
// end the transfer with a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = Clock::now();
    if (!t->send_head()) return CURL_WRITEFUNC_ERROR;
    if (t->handler->on_data && !t->handler->on_data(std::string_view(data, size * n))) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * n;
}

// Request bodies count as activity too: a large upload is not a stall.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // Only a change in the uploaded byte count resets the stall clock; downloads reset it in
    // on_header and on_body. Returning 0 lets the transfer go on.
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->last_activity = Clock::now();
    }
    return 0;
}

std::string describe(CURLcode code, const char* errbuf, std::string_view url) {
    std::string out = "error sending request for url (" + std::string(url) + "): " + curl_easy_strerror(code);
    if (errbuf && *errbuf) {
        out += ": ";
        out += errbuf;
    }
    return out;
}

// For example, 1000 gives "1 second", 30000 gives "30 seconds" and 1500 gives "1500 milliseconds".
std::string describe_stall(long limit_ms, std::string_view url) {
    std::string span = limit_ms == 1000       ? "1 second"
                       : limit_ms % 1000 == 0 ? std::to_string(limit_ms / 1000) + " seconds"
                                              : std::to_string(limit_ms) + " milliseconds";
    return "error sending request for url (" + std::string(url) +
           "): " + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + ": nothing was received for " + span;
}

} // namespace

Limits default_limits() {
    return {default_connect_ms.load(), default_stall_ms.load()};
}

void set_default_limits(Limits limits) {
    default_connect_ms = limits.connect_timeout_ms;
    default_stall_ms = limits.stall_limit_ms;
}

// Compares names without regard to case and returns the first match, so header("content-type")
// finds "Content-Type".
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
    }
    return std::nullopt;
}

// For a Latin-1 family charset, each byte maps to the code point of the same value. For example,
// 0xE9 becomes 0xC3 0xA9 in UTF-8, and a quoted charset such as "\"ISO-8859-1\"" also matches
// after the quote is removed. Any other body goes through utf8_lossy.
std::string Response::text() const {
    auto ct = header("content-type");
    if (ct) {
        auto lower = text::ascii_lower(*ct);
        auto pos = lower.find("charset=");
        if (pos != std::string::npos) {
            auto cs = lower.substr(pos + 8);
            if (!cs.empty() && cs.front() == '"') cs.erase(0, 1);
            if (cs.starts_with("iso-8859-1") || cs.starts_with("latin1") || cs.starts_with("windows-1252")) {
                std::string out;
                out.reserve(body.size());
                for (unsigned char c : body) {
                    if (c < 0x80) {
                        out += static_cast<char>(c);
                    } else {
                        out += static_cast<char>(0xC0 | (c >> 6));
                        out += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
                return out;
            }
        }
    }
    return text::utf8_lossy(body);
}

// One easy handle and one multi handle per client, reused by every request. A null handle is
// reported by stream rather than here.
Client::Client() {
    global_init();
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
}

Client::~Client() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void Client::set_extra_ca_file(std::string path) { extra_ca_file() = std::move(path); }

std::expected<ResponseHead, Error> Client::stream(const Request& req, StreamHandler& handler) {
    CURL* c = static_cast<CURL*>(curl_);
    CURLM* m = static_cast<CURLM*>(multi_);
    if (!c || !m) return std::unexpected(Error{"could not create an HTTP handle"});
    if (!is_http_url(req.url)) {
        return std::unexpected(Error{"builder error for url (" + req.url + "): URL scheme is not allowed"});
    }
    // Clears the options of the previous request, so that nothing carries over into this one.
    curl_easy_reset(c);
    Transfer t;
    t.handler = &handler;
    t.curl = c;
    t.follows_redirects = req.follow_redirects;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Only http and https are allowed. After an https start, redirects may only go to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    bool https = text::ascii_lower(req.url).starts_with("https:");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Tells curl not to use signals, which matters in a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!extra_ca_file().empty()) curl_easy_setopt(c, CURLOPT_CAINFO, extra_ca_file().c_str());
    // A zero or negative value leaves curl's own default in place.
    if (req.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, req.timeout_ms);
    if (req.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);

    if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // Setting POSTFIELDS makes curl send a POST, so a GET that has a body is set back to GET by
    // name. curl reads the body from req while the transfer runs.
    if (req.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
        if (req.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // An empty "Expect:" header stops curl from sending Expect: 100-continue and waiting for the
    // answer.
    if (req.body && !req.headers.empty()) list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Needed for curl to call on_progress at all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    // The multi interface lets the loop below wake up often enough to stop a
    // transfer soon after it was asked to, also while no byte arrives.
    CURLcode rc = CURLE_OK;
    bool stalled = false;
    t.last_activity = Clock::now();
    if (curl_multi_add_handle(m, c) != CURLM_OK) rc = CURLE_FAILED_INIT;
    while (rc == CURLE_OK) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        // When nothing is running, the transfer's result comes from its CURLMSG_DONE message.
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
                if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
            }
            break;
        }
        // Checked after perform, because the callbacks set stopped while inside it.
        if (t.stopped) break;
        if (handler.should_stop && handler.should_stop()) {
            t.stopped = true;
            break;
        }
        // For example, with a limit of 30000 ms, if no head line, body chunk or upload progress
        // has come for 30 s, the loop gives up.
        if (req.stall_limit_ms > 0 &&
            Clock::now() - t.last_activity >= std::chrono::milliseconds(req.stall_limit_ms)) {
            stalled = true;
            break;
        }
        // Waits up to 100 ms or until there is activity, which bounds how late a stop request or a
        // stall is noticed.
        curl_multi_poll(m, nullptr, 0, poll_interval_ms, nullptr);
    }
    // The handle is taken out and its header option cleared before the list is freed, so the
    // handle never points at freed memory.
    curl_multi_remove_handle(m, c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);

    // Even a stopped transfer gives the handler the head if it has not had it yet. The error is
    // built with true as its second field.
    if (t.stopped) {
        if (!t.head_sent) t.send_head();
        return std::unexpected(Error{"the transfer was stopped", true});
    }
    if (stalled) return std::unexpected(Error{describe_stall(req.stall_limit_ms, req.url)});
    if (rc != CURLE_OK) return std::unexpected(Error{describe(rc, errbuf, req.url)});
    // A response that ended without a head being sent (for example, one whose blank line was not
    // seen as final) is sent now, and a refusal counts as a stop.
    if (!t.send_head()) return std::unexpected(Error{"the transfer was stopped", true});
    return t.head;
}

// on_head is left unset, so any head is accepted, and every chunk is appended to the body.
std::expected<Response, Error> Client::fetch(const Request& req) {
    Response resp;
    StreamHandler h;
    h.on_data = [&](std::string_view chunk) {
        resp.body.append(chunk);
        return true;
    };
    auto head = stream(req, h);
    if (!head) return std::unexpected(head.error());
    // Assigning through the base reference fills only the head fields and leaves the gathered body
    // untouched.
    static_cast<ResponseHead&>(resp) = std::move(*head);
    return resp;
}

bool is_http_url(std::string_view url) {
    auto lower = text::ascii_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// Gives a result only when curl both parses the URL and yields a scheme and a host. The port is
// set only when curl returns one, and the scheme and host are lower-cased.
std::optional<UrlParts> parse_url(std::string_view url) {
    global_init();
    CURLU* h = curl_url();
    std::string s(url);
    std::optional<UrlParts> out;
    if (curl_url_set(h, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr;
        curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(h, CURLUPART_HOST, &host, 0);
        curl_url_get(h, CURLUPART_PORT, &port, 0);
        curl_url_get(h, CURLUPART_PATH, &path, 0);
        if (scheme && host) {
            UrlParts p;
            p.scheme = text::ascii_lower(scheme);
            p.host = text::ascii_lower(host);
            if (port) p.port = std::atoi(port);
            if (path) p.path = path;
            out = std::move(p);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(path);
    }
    curl_url_cleanup(h);
    return out;
}

// Letters, digits, '-', '_', '.' and '*' are kept, a space becomes '+', and any other byte becomes
// %XX in upper case. For example, {"a b", "x&y"} gives "a+b=x%26y", and fields keep their order,
// joined by '&'.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto enc = [](std::string_view s) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '*') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += enc(k) + "=" + enc(v);
    }
    return out;
}

} // namespace vh::http
