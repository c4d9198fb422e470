/*
 * Reads PHP serialize text at two levels. Tokenizer keeps a position into the input as its only
 * state, and each token checks its bytes through expect and the length, integer, float and quoted
 * readers. next recovers past a malformed scalar, and objects are consumed whole, so a token
 * stream never shows their contents. parse drives a Tokenizer with its own stack of open arrays,
 * building a Value tree in place and refusing objects and references. Value::find then looks up
 * keys in the result.
 */
#include "core/php_serialize.hpp"

#include <charconv>
#include <limits>

namespace vh::php {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Printable ASCII comes back quoted ('a') and any other byte as two hex digits, so '\n' becomes
// "0x0A".
std::string show_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("0x") + hex[u >> 4] + hex[u & 0xF];
}

} // namespace

std::string Tokenizer::error_at(std::size_t offset, std::string_view what) const {
    return std::string(what) + " at offset " + std::to_string(offset);
}

// Describes the byte at pos_, or the end of input, against what was expected.
std::string Tokenizer::unexpected_here(std::string_view expected) const {
    if (at_end()) return error_at(pos_, "unexpected end of input, expected " + std::string(expected));
    return error_at(pos_,
                    "unexpected byte " + show_byte(input_[pos_]) + ", expected " + std::string(expected));
}

// Called for every separator of the text: kept inline, with its error text built out of line.
[[gnu::always_inline]] inline Result<> Tokenizer::expect(char c) {
    // On a mismatch pos_ stays on the offending byte, so the error offset points at it.
    if (!at_end() && input_[pos_] == c) [[likely]] {
        ++pos_;
        return {};
    }
    return fail_expecting(c);
}

[[gnu::noinline, gnu::cold]] Result<> Tokenizer::fail_expecting(char c) const {
    return fail(unexpected_here(show_byte(c)));
}

// Unsigned decimal, at least one digit and no sign, then the terminator. Leading zeros pass
// ("007:" gives 7). On overflow the error points at the first digit.
Result<std::uint64_t> Tokenizer::read_length(char terminator) {
    if (at_end() || !is_digit(input_[pos_])) return fail(unexpected_here("a digit"));
    std::uint64_t value = 0;
    std::size_t start = pos_;
    while (!at_end() && is_digit(input_[pos_])) {
        auto digit = static_cast<std::uint64_t>(input_[pos_] - '0');
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
            return fail(error_at(start, "length or count out of range"));
        }
        ++pos_;
    }
    TRY(expect(terminator));
    return value;
}

// An optional sign, digits and the terminator. Any error offset is the sign or first digit.
Result<std::int64_t> Tokenizer::read_integer(char terminator) {
    std::size_t start = pos_;
    bool negative = false;
    if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) {
        negative = input_[pos_] == '-';
        ++pos_;
    }
    if (at_end() || !is_digit(input_[pos_])) return fail(unexpected_here("a digit"));
    // Accumulate the magnitude; the most negative value has one more than the most positive.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    while (!at_end() && is_digit(input_[pos_])) {
        auto digit = static_cast<std::uint64_t>(input_[pos_] - '0');
        // magnitude * 10 + digit > limit, worked out without wrapping.
        if (magnitude > limit / 10 || magnitude * 10 > limit - digit)
            return fail(error_at(start, "integer out of range"));
        magnitude = magnitude * 10 + digit;
        ++pos_;
    }
    TRY(expect(terminator));
    // A magnitude of 2^63 cannot be negated as an int64, so that case answers the minimum
    // directly.
    if (negative)
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Reads the special words, including their ';', or a decimal number checked by hand and converted
// by from_chars, then the ';'.
Result<double> Tokenizer::read_float() {
    std::size_t start = pos_;
    auto rest = input_.substr(pos_);
    for (auto [word, value] :
         {std::pair<std::string_view, double>{"NAN;", std::numeric_limits<double>::quiet_NaN()},
          {"INF;", std::numeric_limits<double>::infinity()},
          {"-INF;", -std::numeric_limits<double>::infinity()}}) {
        // The matched word already includes the ';', so no expect follows.
        if (rest.starts_with(word)) {
            pos_ += word.size();
            return value;
        }
    }
    // [+-]? digits [. digits] [eE [+-]? digits], with a digit before or after the point.
    if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    std::size_t digits = 0;
    while (!at_end() && is_digit(input_[pos_]))
        ++pos_, ++digits;
    if (!at_end() && input_[pos_] == '.') {
        ++pos_;
        while (!at_end() && is_digit(input_[pos_]))
            ++pos_, ++digits;
    }
    // Digits on either side of the point count, so ".5" and "5." pass while "." or "-" alone fail.
    if (digits == 0) return fail(unexpected_here("a digit"));
    if (!at_end() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
        if (at_end() || !is_digit(input_[pos_])) return fail(unexpected_here("a digit"));
        while (!at_end() && is_digit(input_[pos_]))
            ++pos_;
    }
    auto text = input_.substr(start, pos_ - start);
    if (text.front() == '+') text.remove_prefix(1); // from_chars takes no plus sign
    double value = 0;
    // from_chars must consume the whole checked text. A value beyond double's range, such as
    // "1e999", gives result_out_of_range and fails here.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return fail(error_at(start, "float out of range"));
    }
    TRY(expect(';'));
    return value;
}

// Compares the 64-bit length with the bytes left before any conversion, so a huge length cannot
// wrap. Quotes inside the bytes are content, since only the length decides where the string ends.
Result<std::string_view> Tokenizer::read_quoted(std::uint64_t length) {
    if (length > input_.size() - pos_) {
        return fail(error_at(pos_, "length " + std::to_string(length) + " runs past the end of the input"));
    }
    auto bytes = input_.substr(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    TRY(expect('"'));
    return bytes;
}

Result<Token> Tokenizer::next() {
    std::size_t start = pos_;
    auto token = read_token();
    // Recovery covers only tokens starting with a scalar tag. For "i:x;", read_token stops at 'x'
    // (offset 2); the loop passes 'x' and the ';' leaves pos_ at 4, the next token.
    if (!token && start < input_.size() &&
        std::string_view("NbidrR").find(input_[start]) != std::string_view::npos) {
        // Drop the rest of a malformed scalar ("b:7;", "i:x;") with its ";", so that a
        // reader that carries on starts at the next token.
        auto in_scalar = [](char c) {
            return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-' ||
                   c == '.';
        };
        while (!at_end() && in_scalar(input_[pos_]))
            ++pos_;
        if (!at_end() && input_[pos_] == ';') ++pos_;
    }
    return token;
}

// The first byte picks the token kind and is consumed before the switch, so the error offset in
// the default case is pos_ - 1.
Result<Token> Tokenizer::read_token() {
    if (at_end()) return fail(error_at(pos_, "unexpected end of input"));
    Token t;
    char c = input_[pos_++];
    switch (c) {
    case 'N':
        TRY(expect(';'));
        t.kind = TokenKind::Null;
        return t;
    case 'b':
        TRY(expect(':'));
        if (at_end() || (input_[pos_] != '0' && input_[pos_] != '1'))
            return fail(unexpected_here("'0' or '1'"));
        t.kind = TokenKind::Bool;
        t.boolean = input_[pos_++] == '1';
        TRY(expect(';'));
        return t;
    case 'i':
        TRY(expect(':'));
        t.kind = TokenKind::Int;
        t.integer = TRY(read_integer(';'));
        return t;
    case 'd':
        TRY(expect(':'));
        t.kind = TokenKind::Float;
        t.number = TRY(read_float());
        return t;
    case 's': {
        TRY(expect(':'));
        auto length = TRY(read_length(':'));
        TRY(expect('"'));
        t.kind = TokenKind::String;
        t.bytes = TRY(read_quoted(length));
        TRY(expect(';'));
        return t;
    }
    case 'a':
        TRY(expect(':'));
        t.kind = TokenKind::ArrayStart;
        t.count = TRY(read_length(':'));
        TRY(expect('{'));
        return t;
    // A closing brace carries no count; callers match it against the pairs an array announced.
    case '}':
        t.kind = TokenKind::ArrayEnd;
        return t;
    case 'O': { // O:<n>:"<class>":<properties>:{<key><value>...}
        TRY(expect(':'));
        auto length = TRY(read_length(':'));
        TRY(expect('"'));
        t.kind = TokenKind::Object;
        t.bytes = TRY(read_quoted(length));
        TRY(expect(':'));
        t.count = TRY(read_length(':'));
        TRY(expect('{'));
        // The body is consumed here, so the token stands for the whole object, with its property
        // count in t.count.
        TRY(skip_object_body(t.count));
        return t;
    }
    case 'C': { // C:<n>:"<class>":<data length>:{<data>}
        TRY(expect(':'));
        auto length = TRY(read_length(':'));
        TRY(expect('"'));
        t.kind = TokenKind::Object;
        t.bytes = TRY(read_quoted(length));
        TRY(expect(':'));
        auto data = TRY(read_length(':'));
        TRY(expect('{'));
        // Same bound as read_quoted. The opaque data is skipped by length without being looked at.
        if (data > input_.size() - pos_) {
            return fail(error_at(pos_, "length " + std::to_string(data) + " runs past the end of the input"));
        }
        pos_ += static_cast<std::size_t>(data);
        TRY(expect('}'));
        return t;
    }
    // Both reference forms give the same kind, with the index in `integer`.
    case 'r':
    case 'R':
        TRY(expect(':'));
        t.kind = TokenKind::Reference;
        t.integer = TRY(read_integer(';'));
        return t;
    default:
        return fail(error_at(pos_ - 1, "unexpected byte " + show_byte(c) + ", expected a value"));
    }
}

// Each stack entry counts the pairs left and whether the current pair's key is read, and each loop
// step consumes one key or value of any kind. With one property, `s:1:"a";a:0:{}}` reads the key,
// opens the empty array, closes it, then closes the object.
Result<> Tokenizer::skip_object_body(std::uint64_t properties) {
    // An explicit stack instead of recursion: the nesting comes from the input.
    struct Open {
        std::uint64_t pairs_left;
        bool key_read;
    };
    std::vector<Open> stack{{properties, false}};
    while (!stack.empty()) {
        // Closes only when no pairs remain and no key is waiting for its value.
        if (stack.back().pairs_left == 0 && !stack.back().key_read) {
            TRY(expect('}'));
            stack.pop_back();
            continue;
        }
        // `top` is used only before the push_back below, which may move the stack's storage.
        auto& top = stack.back();
        if (top.key_read) {
            top.key_read = false;
            --top.pairs_left;
        } else {
            top.key_read = true;
        }
        std::size_t start = pos_;
        if (at_end()) return fail(error_at(pos_, "unexpected end of input"));
        char c = input_[pos_];
        // A 'C' object is not a nested level: read_token reads it whole below.
        if (c == 'a' || c == 'O') {
            // A nested container: read only its header here and its body in this loop.
            ++pos_;
            TRY(expect(':'));
            std::uint64_t count;
            if (c == 'O') {
                auto length = TRY(read_length(':'));
                TRY(expect('"'));
                TRY(read_quoted(length));
                TRY(expect(':'));
            }
            count = TRY(read_length(':'));
            TRY(expect('{'));
            stack.push_back({count, false});
            continue;
        }
        // A '}' here means the object ended before its announced pairs.
        auto token = TRY(read_token());
        if (token.kind == TokenKind::ArrayEnd)
            return fail(error_at(start, "unexpected '}', expected a value"));
    }
    return {};
}

// Non-arrays answer nullptr. The search runs from the back, so the last of equal keys is found;
// the cost is linear in the entries.
const Value* Value::find(const Key& key) const {
    const auto* array = std::get_if<Array>(&data);
    if (!array) return nullptr;
    for (auto it = array->rbegin(); it != array->rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

Result<Value> parse(std::string_view input, const Limits& limits) {
    Tokenizer reader(input);
    // Builds messages in the same format as the Tokenizer's private error_at.
    auto where = [&](std::size_t offset, std::string_view what) {
        return std::string(what) + " at offset " + std::to_string(offset);
    };
    // The array being filled and how many of its announced pairs are still to come.
    struct Open {
        Array* array;
        std::uint64_t pairs_left;
    };
    std::vector<Open> stack;

    // Reads one value into `slot`; an array is opened for the loop below to fill.
    auto read_value = [&](Value& slot) -> Result<> {
        std::size_t start = reader.offset();
        auto t = TRY(reader.next());
        switch (t.kind) {
        case TokenKind::Null:
            slot.data = std::monostate{};
            return {};
        case TokenKind::Bool:
            slot.data = t.boolean;
            return {};
        case TokenKind::Int:
            slot.data = t.integer;
            return {};
        case TokenKind::Float:
            slot.data = t.number;
            return {};
        case TokenKind::String:
            slot.data = std::string(t.bytes);
            return {};
        case TokenKind::ArrayStart: {
            // Counts the arrays open around this one: with max_depth 64, a 65th nested array
            // fails.
            if (stack.size() >= limits.max_depth) {
                return fail(where(start, "arrays nested deeper than " + std::to_string(limits.max_depth)));
            }
            // The pointer pushed below stays valid because the parent array grows again only after
            // this array has been closed and popped.
            auto& array = slot.data.emplace<Array>();
            // Every pair takes at least six bytes ("i:0;N;"), so the input bounds the reservation.
            array.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(t.count, (input.size() - reader.offset()) / 6)));
            stack.push_back({&array, t.count});
            return {};
        }
        case TokenKind::ArrayEnd:
            return fail(where(start, "unexpected '}', expected a value"));
        case TokenKind::Object:
            return fail(where(start, "objects are not accepted"));
        case TokenKind::Reference:
            return fail(where(start, "references are not accepted"));
        }
        // Reached only for a kind outside the enum.
        return {};
    };

    Value root;
    TRY(read_value(root));
    while (!stack.empty()) {
        Open& top = stack.back();
        std::size_t start = reader.offset();
        // Once all announced pairs are read, the next token must be the closing brace.
        if (top.pairs_left == 0) {
            auto t = TRY(reader.next());
            if (t.kind != TokenKind::ArrayEnd)
                return fail(where(start, "expected '}' after the array's last pair"));
            stack.pop_back();
            continue;
        }
        --top.pairs_left;
        auto key_token = TRY(reader.next());
        Key key;
        if (key_token.kind == TokenKind::Int) {
            key = key_token.integer;
        } else if (key_token.kind == TokenKind::String) {
            key = std::string(key_token.bytes);
        } else if (key_token.kind == TokenKind::ArrayEnd) {
            return fail(where(start, "array ends before its announced pairs"));
        } else {
            return fail(where(start, "array key is neither an integer nor a string"));
        }
        Array& array = *top.array; // read_value may grow the stack
        // The entry is added before its value is read, so read_value fills it in place, and a
        // nested array opened there lives in this element.
        array.push_back(Entry{std::move(key), Value{}});
        TRY(read_value(array.back().value));
    }
    // Anything after the value fails, including whitespace or a newline.
    if (!reader.at_end()) return fail(where(reader.offset(), "unexpected data after the value"));
    return root;
}

} // namespace vh::php
