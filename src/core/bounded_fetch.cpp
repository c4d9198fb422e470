/*
 * Streams one HTTP request into a buffered Response and refuses a body over a byte cap. The stream
 * callbacks record the status and append chunks into locals; afterwards those flags choose the
 * error stage, or the head is merged into the Response.
 */
#include "core/bounded_fetch.hpp"

namespace vh::http {

std::expected<Response, BoundedFetchError> fetch_bounded(const Request& request, std::size_t max_body) {
    Client client;
    return fetch_bounded(client, request, max_body);
}

std::expected<Response, BoundedFetchError> fetch_bounded(Client& client, const Request& request,
                                                         std::size_t max_body) {
    Response response;
    bool head_seen = false, too_large = false;
    long status = 0;
    StreamHandler handler;
    handler.on_head = [&](const ResponseHead& head) {
        head_seen = true;
        status = head.status;
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        // The body never grows past max_body, so the subtraction cannot wrap; with a cap of 10 and
        // 8 bytes held, a 3-byte chunk is refused.
        if (chunk.size() > max_body - response.body.size()) {
            too_large = true;
            return false;
        }
        response.body.append(chunk);
        return true;
    };
    auto head = client.stream(request, handler);
    if (too_large) {
        return std::unexpected(BoundedFetchError{
            BoundedFetchError::Stage::Body,
            "the response body is larger than " + std::to_string(max_body) + " bytes", status});
    }
    if (!head) {
        // Once the head has arrived, a failure means the body broke off.
        auto stage = head_seen ? BoundedFetchError::Stage::Body : BoundedFetchError::Stage::Request;
        return std::unexpected(BoundedFetchError{stage, head.error().detail, status});
    }
    static_cast<ResponseHead&>(response) = std::move(*head);
    return response;
}

} // namespace vh::http
