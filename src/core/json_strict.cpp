/*
 * Parses JSON into an nlohmann tree through a SAX Builder that also records, by map address, which
 * objects repeat a key, and refuses a leading byte order mark and nesting deeper than 128. No
 * positions are kept while reading; when an error text needs one, end_offset reads the text again
 * with a Locator over a CountingIterator, matching each event to the tree value at the same place,
 * and line_column turns the offset into a line and column. Node accessors convert values and
 * report mismatches at the value's end, and Record reads a struct from object or array form on top
 * of them.
 */
#include "core/json_strict.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vh::json {

namespace {

// Counts the characters the parser has consumed, so that events get positions.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // `consumed` points at a counter shared with a Locator, which holds it by reference; each
    // increment sets it to the number of characters read so far from `begin`.
    const char* p = nullptr;
    std::size_t* consumed = nullptr;
    const char* begin = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        *consumed = static_cast<std::size_t>(p - begin);
        return *this;
    }
    // Only the position is compared, so sax_parse stops once `p` reaches the end iterator.
    bool operator==(const CountingIterator& o) const { return p == o.p; }
    bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Deeper nesting is refused: the tree is torn down recursively, and a hostile
// document of nothing but "[" would otherwise overflow the stack.
constexpr std::size_t max_depth = 128;

// Characters that may occur inside a JSON number; Locator::number uses them to tell whether the
// last character read still belongs to the number.
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Just past the bracket that opens the first container nested deeper than the limit, in a
// text whose parse stopped there (so everything before it is well formed).
std::size_t too_deep_offset(std::string_view text) {
    // Brackets inside strings are not counted, and a backslash skips the next character so that an
    // escaped quote does not end the string. Example: in 129 consecutive "[" the 129th, at index
    // 128, makes depth 129 and the answer is 129.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // Reached when the limit is never passed.
    return text.size();
}

// Builds the tree and notes the keys an object repeats; keeps no positions.
class Builder : public nlohmann::json_sax<Json> {
public:
    // Writes straight into the Document's root and duplicate map; `text` serves only error
    // offsets.
    Builder(Json& root, std::unordered_map<const void*, Meta>& duplicates, std::string_view text)
        : root_(root), duplicates_(duplicates), text_(text) {}

    // Filled by parse_error or by open when the limit is hit; parse reads both when sax_parse
    // answers false.
    std::string error;
    std::size_t error_offset = 0;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Held until the value that follows is placed, which moves it into the object.
        pending_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
        auto colon = what.find(": ", what.find("parse error"));
        error = colon == std::string::npos ? what : what.substr(colon + 2);
        // `position` counts the offending character (and one more for the end of input).
        error_offset = std::min(position, text_.size());
        return false;
    }

private:
  // An open object or array; for an object, the entries already reported as duplicates (a
  // document may repeat tens of thousands of keys, so each is looked up in a hash set, by
  // the address of its value, which stays put) and its record of them.
  struct Open {
      Json* value;
      // Allocated only at an object's first repeated key; `meta` then points at that object's
      // entry in the Document's duplicate map.
      std::unique_ptr<std::unordered_set<const Json*>> reported;
      Meta* meta = nullptr;
    };

    // Places a value at the current slot; answers where it now lives.
    Json* place(Json&& v) {
        // The stack is empty only for the document's single top value.
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& open = stack_.back();
        if (open.value->is_object()) {
            auto& object = *open.value->get_ptr<Json::object_t*>();
            // When the key exists, try_emplace moves neither the key nor `v`, so both are still
            // usable below.
            auto [it, fresh] = object.try_emplace(std::move(pending_key_), std::move(v));
            if (!fresh) {
                // The old value's nested objects leave the duplicate map before it is overwritten,
                // so the last occurrence wins.
                forget(it->second);
                it->second = std::move(v);
                if (!open.reported) {
                    open.reported = std::make_unique<std::unordered_set<const Json*>>();
                    open.meta = &duplicates_[&object];
                }
                // Each slot is reported once, so {"a":1,"a":2,"a":3} records "a" a single time, in
                // order of first repetition.
                if (open.reported->insert(&it->second).second) open.meta->duplicate_keys.push_back(it->first);
            }
            return &it->second;
        }
        // The address of back() lasts only until the next push_back; open keeps it on the stack
        // just while that element's container is open, before any sibling is appended.
        auto& array = *open.value->get_ptr<Json::array_t*>();
        array.push_back(std::move(v));
        return &array.back();
    }

    // A replaced value's objects go, and a later object may take one's address: their
    // repeated keys must not pass to it.
    void forget(const Json& v) {
        // Most documents repeat no key, so the walk is skipped.
        if (duplicates_.empty()) return;
        if (v.is_object()) {
            duplicates_.erase(v.get_ptr<const Json::object_t*>());
            for (const auto& [key, child] : v.items())
                forget(child);
        } else if (v.is_array()) {
            for (const auto& child : v)
                forget(child);
        }
    }

    // Scalars need no address; only open keeps the answer of place.
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json::value_t type) {
        // 128 open containers are allowed; the 129th is refused. The SAX event carries no
        // position, so the offset is found by scanning the text.
        if (stack_.size() >= max_depth) {
            error = "recursion limit exceeded";
            error_offset = too_deep_offset(text_);
            return false;
        }
        // The container is placed in its parent before it is pushed, so its children land inside
        // it.
        stack_.push_back(Open{place(Json(type)), nullptr, nullptr});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::unordered_map<const void*, Meta>& duplicates_;
    std::string_view text_;
    std::vector<Open> stack_;
    std::string pending_key_;
};

// Reads the text again beside the finished tree, to find where one value of it ends. Each
// event is matched with the tree's value at the same place; an entry that a later one of
// the same key replaced matches the later value's place too, so the last match wins.
class Locator : public nlohmann::json_sax<Json> {
public:
    // `consumed` is the CountingIterator's counter, read at each event.
    Locator(const Json& root, const Json& target, const std::size_t& consumed, std::string_view text)
        : root_(root), target_(target), consumed_(consumed), text_(text) {}

    // Offset just past the target, overwritten by each later matching occurrence.
    std::optional<std::size_t> found;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    // The text has already parsed once, so this only stops the walk.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Open {
        const Json* value; // nothing: a part of the text that the tree no longer holds
        // Index of the array's next child, advanced by each child event.
        std::size_t next_item = 0;
    };

    // The tree's value at the current place.
    const Json* here() {
        if (stack_.empty()) return &root_;
        Open& open = stack_.back();
        if (!open.value) return nullptr;
        if (open.value->is_object()) {
            // Every occurrence of a repeated key finds the same tree value, which is how the last
            // occurrence's end ends up in `found`.
            auto it = open.value->find(key_);
            return it == open.value->end() ? nullptr : &*it;
        }
        const std::size_t i = open.next_item++;
        return i < open.value->size() ? &(*open.value)[i] : nullptr;
    }
    void ends(const Json* value, std::size_t offset) {
        // Matched by address, so only this very value counts.
        if (value == &target_) found = offset;
    }

    bool scalar() {
        // Events come before the next token is read, so for a string or literal the counter sits
        // just past its last character.
        ends(here(), consumed_);
        return true;
    }
    // The lexer reads one character past a number; its value ends before that one.
    bool number() {
        std::size_t end = consumed_;
        // Example: in "1," the comma has been read, consumed is 2, text_[1] is ',', so the number
        // ends at 1; in a text "12" the counter stays at 2.
        if (end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
        ends(here(), end);
        return true;
    }
    bool open(Json::value_t type) {
        const Json* value = here();
        // A container whose tree value has another type gets no value, so its children match
        // nothing; `opened_` still keeps that value so close reports its end, and a later
        // occurrence overrides it.
        stack_.push_back(Open{value && value->type() == type ? value : nullptr});
        opened_.push_back(value);
        return true;
    }
    bool close() {
        // The closing bracket has been read, so the offset is just past it.
        ends(opened_.back(), consumed_);
        opened_.pop_back();
        stack_.pop_back();
        return true;
    }

    const Json& root_;
    const Json& target_;
    const std::size_t& consumed_;
    std::string_view text_;
    std::vector<Open> stack_;
    std::vector<const Json*> opened_;
    std::string key_;
};

} // namespace

Result<std::unique_ptr<Document>> Document::parse(std::string text) {
    auto doc = std::make_unique<Document>();
    doc->text_ = std::move(text);
    // The parser would skip a byte order mark; it is not white space, so it is refused.
    if (doc->text_.starts_with("\xEF\xBB\xBF")) {
        return fail("syntax error while parsing value - unexpected byte order mark at line 1 column 1");
    }
    const char* b = doc->text_.data();
    Builder builder(doc->root_, doc->duplicates_, doc->text_);
    // Strict mode refuses anything after the value; comments are not ignored.
    bool ok = Json::sax_parse(b, b + doc->text_.size(), &builder, nlohmann::detail::input_format_t::json, true,
                              false);
    if (!ok) {
        auto [line, col] = doc->line_column(builder.error_offset);
        // The generic text is used when parsing stopped without a message, as on a binary event.
        std::string msg = builder.error.empty() ? "invalid JSON" : builder.error;
        return fail(msg + " at line " + std::to_string(line) + " column " + std::to_string(col));
    }
    return doc;
}

std::size_t Document::end_offset(const Json& value) const {
    // Updated by the iterators and read by the locator during the same parse.
    std::size_t consumed = 0;
    const char* b = text_.data();
    CountingIterator first{b, &consumed, b};
    CountingIterator last{b + text_.size(), &consumed, b};
    Locator locator(root_, value, consumed, text_);
    Json::sax_parse(first, last, &locator, nlohmann::detail::input_format_t::json, true, false);
    // A value not met during the walk yields the end of the text.
    return locator.found.value_or(text_.size());
}

const Meta& Document::meta_of(const Json& value) const {
    // One shared empty record for non-objects and for objects that repeat no key.
    static const Meta none;
    if (!value.is_object()) return none;
    auto it = duplicates_.find(value.get_ptr<const Json::object_t*>());
    return it == duplicates_.end() ? none : it->second;
}

std::pair<std::size_t, std::size_t> Document::line_column(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, std::max<std::size_t>(col, 1)};
}

const Meta& Node::meta() const {
    return doc_->meta_of(*value_);
}

std::string Node::error_here(std::string_view message) const {
    // Positions at the value's end, not its start.
    auto [line, col] = doc_->line_column(doc_->end_offset(*value_));
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(col);
}

Result<std::string> Node::as_string() const {
    if (!value_->is_string()) return fail(error_here(invalid_type(*value_, "a string")));
    return value_->get<std::string>();
}

Result<bool> Node::as_bool() const {
    if (!value_->is_boolean()) return fail(error_here(invalid_type(*value_, "a boolean")));
    return value_->get<bool>();
}

Result<std::uint64_t> Node::as_u64() const {
    // Non-negative integers parse as unsigned, so a signed integer here is negative and fails with
    // its value; floats and other types fail as invalid type.
    if (value_->is_number_unsigned()) return value_->get<std::uint64_t>();
    if (value_->is_number_integer()) {
        return fail(error_here("invalid value: integer `" + std::to_string(value_->get<std::int64_t>()) +
                               "`, expected u64"));
    }
    return fail(error_here(invalid_type(*value_, "u64")));
}

Result<std::uint32_t> Node::as_u32() const {
    if (value_->is_number_integer() && !value_->is_number_unsigned()) {
        return fail(error_here("invalid value: integer `" + std::to_string(value_->get<std::int64_t>()) +
                               "`, expected u32"));
    }
    if (!value_->is_number_unsigned()) return fail(error_here(invalid_type(*value_, "u32")));
    auto v = value_->get<std::uint64_t>();
    // Example: 4294967296 fails here.
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        return fail(error_here("invalid value: integer `" + std::to_string(v) + "`, expected u32"));
    }
    return static_cast<std::uint32_t>(v);
}

Result<std::int32_t> Node::as_i32() const {
    if (!value_->is_number_integer()) return fail(error_here(invalid_type(*value_, "i32")));
    if (value_->is_number_unsigned()) {
        auto v = value_->get<std::uint64_t>();
        // Example: 2147483648 fails here.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return fail(error_here("invalid value: integer `" + std::to_string(v) + "`, expected i32"));
        }
        return static_cast<std::int32_t>(v);
    }
    auto v = value_->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return fail(error_here("invalid value: integer `" + std::to_string(v) + "`, expected i32"));
    }
    return static_cast<std::int32_t>(v);
}

std::vector<std::pair<std::string, Node>> Node::entries() const {
    std::vector<std::pair<std::string, Node>> out;
    // Non-objects give no entries; std::map yields keys in sorted order, with repeated keys
    // already collapsed to their last value.
    if (!value_->is_object()) return out;
    out.reserve(value_->size());
    for (auto it = value_->begin(); it != value_->end(); ++it)
        out.emplace_back(it.key(), Node(*doc_, it.value()));
    return out;
}

std::vector<Node> Node::items() const {
    std::vector<Node> out;
    if (!value_->is_array()) return out;
    out.reserve(value_->size());
    for (const auto& item : *value_) out.emplace_back(*doc_, item);
    return out;
}

Result<Record> Record::read(const Node& node, std::string_view record_name, std::span<const std::string_view> fields) {
    Record rec(node);
    const std::string expected = "struct " + std::string(record_name);
    if (node.value().is_array()) {
        auto items = node.items();
        // Fields {a,b,c} with [1,2,3,4] fail as trailing characters; with [1,2] as "invalid length
        // 2, expected struct X with 3 elements".
        if (items.size() > fields.size()) {
            return fail(node.error_here("trailing characters"));
        }
        for (std::size_t i = 0; i < items.size(); ++i) rec.present_.emplace_back(fields[i], items[i]);
        if (items.size() < fields.size()) {
            return fail(node.error_here("invalid length " + std::to_string(items.size()) + ", expected " + expected +
                                        " with " + std::to_string(fields.size()) + " elements"));
        }
        return rec;
    }
    if (!node.value().is_object()) return fail(node.error_here(invalid_type(node.value(), expected)));
    // Repeated keys that are not among the fields are ignored.
    for (const auto& dup : node.meta().duplicate_keys) {
        if (std::find(fields.begin(), fields.end(), dup) != fields.end()) {
            return fail(node.error_here("duplicate field `" + dup + "`"));
        }
    }
    for (auto& [key, child] : node.entries()) {
        auto f = std::find(fields.begin(), fields.end(), key);
        // The stored name views the caller's field name (*f), not the temporary key, so the
        // caller's names must outlive the Record.
        if (f != fields.end()) rec.present_.emplace_back(*f, child);
    }
    return rec;
}

std::optional<Node> Record::optional(std::string_view field) const {
    // present_ holds at most one entry per field, so the first match is the only one.
    for (const auto& [name, node] : present_) {
        if (name == field) return node;
    }
    return std::nullopt;
}

Result<Node> Record::required(std::string_view field) const {
    if (auto n = optional(field)) return *n;
    // Reported at the end of the whole record, since the field has no place of its own.
    return fail(self_.error_here("missing field `" + std::string(field) + "`"));
}

} // namespace vh::json
