#pragma once
// Reading PHP's serialize text format ("a:1:{s:2:\"id\";i:7;}"), as the master
// server answers. Two readers: a tokenizer that hands out one token at a time
// (for replies whose readers tolerate odd shapes), and a strict reader that
// builds the whole value. Both check every length against the input and never
// recurse on the input's nesting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace vh::php {

enum class TokenKind {
    Null,       // N;
    Bool,       // b:0; b:1;
    Int,        // i:-12;
    Float,      // d:0.5; d:1.0E+25; d:INF; d:NAN;
    String,     // s:5:"bytes";
    ArrayStart, // a:2:{   (the pairs and the closing "}" are tokens of their own)
    ArrayEnd,   // }
    Object,     // O:...:{...} and C:...:{...}, each read whole
    Reference,  // r:1; R:2;
};

struct Token {
    TokenKind kind = TokenKind::Null;
    bool boolean = false;
    std::int64_t integer = 0; // Int; the index of a Reference
    double number = 0;        // Float
    std::string_view bytes;   // String: its raw bytes; Object: the class name (views into the input)
    std::uint64_t count = 0;  // ArrayStart: the number of key/value pairs announced
};

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view input) : input_(input) {}

    // The next token, or a description of what is wrong at which byte offset.
    // After an error the reader stands past the bytes it examined (at least one,
    // unless the input has ended), so a caller that carries on never loops in place;
    // a malformed scalar ("b:7;") is passed over up to and including its ";".
    Result<Token> next();

    bool at_end() const { return pos_ >= input_.size(); }
    std::size_t offset() const { return pos_; }

  private:
    Result<Token> read_token();
    // The properties and closing "}" of an object whose header was read.
    Result<> skip_object_body(std::uint64_t properties);
    Result<> expect(char c);
    Result<> fail_expecting(char c) const;
    Result<std::uint64_t> read_length(char terminator);
    Result<std::int64_t> read_integer(char terminator);
    Result<double> read_float();
    Result<std::string_view> read_quoted(std::uint64_t length);
    std::string error_at(std::size_t offset, std::string_view what) const;
    std::string unexpected_here(std::string_view expected) const;

    std::string_view input_;
    std::size_t pos_ = 0;
};

// The strict reader's values: null, booleans, integers, floats, byte strings and
// arrays with integer or string keys, in the order of the text.
struct Value;
using Key = std::variant<std::int64_t, std::string>;
struct Entry;
using Array = std::vector<Entry>;

struct Value {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Array> data;

    bool is_null() const { return std::holds_alternative<std::monostate>(data); }
    // The value stored under a key, or nullptr (the last of equal keys wins, as in PHP).
    const Value* find(const Key& key) const;
};

struct Entry {
    Key key;
    Value value;
};

struct Limits {
    std::size_t max_depth = 64; // arrays inside arrays
};

// Exactly one value and nothing after it; objects and references are refused,
// every array holds exactly the pairs it announces.
Result<Value> parse(std::string_view input, const Limits& limits = {});

} // namespace vh::php
