#pragma once
// A buffered HTTP exchange with a cap on the reply's size, for replies from
// parties the launcher does not control.
#include <cstddef>
#include <expected>
#include <string>

#include "core/http.hpp"

namespace vh::http {

struct BoundedFetchError {
    // Request: nothing of the response arrived (no connection, TLS, time-out...).
    // Body: the response began but its body could not be read whole, or was too large.
    enum class Stage { Request, Body } stage;
    std::string detail;
    long status = 0; // the response's status when its head arrived
};

// One request on a fresh client; the status is not judged.
std::expected<Response, BoundedFetchError> fetch_bounded(const Request& request, std::size_t max_body);
// The same on a client that the caller keeps (its connection is reused).
std::expected<Response, BoundedFetchError> fetch_bounded(Client& client, const Request& request,
                                                         std::size_t max_body);

} // namespace vh::http
