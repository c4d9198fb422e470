#pragma once
// Strict JSON reading for files and replies from outside: records reject a field
// named twice, accept the array form, and every error names its line and column.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace vh::json {

using Json = nlohmann::json;

// How a value reads in an error text: string "abc", integer `5`, boolean `true`, null, map, sequence.
template <class J> std::string describe(const J& value) {
    switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer: return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
    case J::value_t::number_unsigned: return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
    case J::value_t::number_float: return "floating point `" + value.dump() + "`";
    case J::value_t::string: return "string " + value.dump(-1, ' ', false, J::error_handler_t::replace);
    case J::value_t::object: return "map";
    case J::value_t::array: return "sequence";
    default: return "unknown";
    }
}
// "invalid type: {found}, expected {expected}"
template <class J> std::string invalid_type(const J& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// What nlohmann's tree does not keep about an object: the keys it named more than once,
// each once, in the order of their first repetition.
struct Meta {
    std::vector<std::string> duplicate_keys;
};

class Document;

// A value inside a parsed document, with what it needs to report errors.
class Node {
public:
    Node(const Document& doc, const Json& value) : doc_(&doc), value_(&value) {}

    const Json& value() const { return *value_; }
    const Meta& meta() const;

    // Errors with position: "{message} at line L column C", at the end of this value.
    std::string error_here(std::string_view message) const;

    Result<std::string> as_string() const;
    Result<bool> as_bool() const;
    Result<std::uint64_t> as_u64() const;
    Result<std::uint32_t> as_u32() const;
    Result<std::int32_t> as_i32() const;

    // A map of string to T: entries in key order, the last of duplicate keys winning.
    bool is_object() const { return value_->is_object(); }
    bool is_array() const { return value_->is_array(); }
    std::vector<std::pair<std::string, Node>> entries() const;
    std::vector<Node> items() const;

private:
    const Document* doc_;
    const Json* value_;
};

// Reads a record (a struct of named fields) given as an object or as an array of
// its values in field order. Unknown keys are skipped; a field named twice fails.
class Record {
public:
    static Result<Record> read(const Node& node, std::string_view record_name,
                               std::span<const std::string_view> fields);

    // The field's node, or nothing when it is absent.
    std::optional<Node> optional(std::string_view field) const;
    // The field's node, or "missing field `x`" at the end of the record.
    Result<Node> required(std::string_view field) const;

private:
    explicit Record(Node self) : self_(self) {}
    Node self_;
    std::vector<std::pair<std::string_view, Node>> present_;
};

class Document {
public:
    // Exactly one JSON value with only white space around it, nested at most 128 deep.
    static Result<std::unique_ptr<Document>> parse(std::string text);

    Node root() const { return Node(*this, root_); }
    // 1-based line and column of a byte offset, counting columns in bytes.
    std::pair<std::size_t, std::size_t> line_column(std::size_t offset) const;

    // Where a value of this document ends in the text (just past it); for an entry named
    // more than once, where its winning (last) occurrence ends. Found by reading the text
    // again: only error texts need it, so reading keeps no positions.
    std::size_t end_offset(const Json& value) const;
    // The object's duplicate keys (none for any other value).
    const Meta& meta_of(const Json& value) const;

private:
    std::string text_;
    Json root_;
    // Only the objects that repeat a key, by their map's address, which stays put.
    std::unordered_map<const void*, Meta> duplicates_;
};

} // namespace vh::json
