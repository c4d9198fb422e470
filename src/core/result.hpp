#pragma once
#include <expected>
#include <string>
#include <utility>

namespace vh {

// Every operation answers its value or one English error text.
template <class T = void> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

} // namespace vh

// Early return of the error of a Result; evaluates to the value otherwise.
#define TRY(expr)                                                                                          \
    ({                                                                                                     \
        auto vh_try_result_ = (expr);                                                                      \
        if (!vh_try_result_) return std::unexpected(std::move(vh_try_result_).error());                    \
        *std::move(vh_try_result_);                                                                        \
    })
