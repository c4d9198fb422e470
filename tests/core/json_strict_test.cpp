/*
 * Tests the strict JSON reader. Document::parse turns text into a tree of Node values, keeping
 * each value's position and each object's repeated keys. Record::read checks a node against a
 * record name and an ordered list of field names, taking either an object or an array in field
 * order. Its required and optional lookups then give nodes that as_u32, as_i32 or as_string
 * convert. Every failure is a string that ends in " at line L column C", which the cases below
 * compare exactly.
 */
#include "core/json_strict.hpp"

#include <gtest/gtest.h>

namespace vh::json {
namespace {

// The order here is what the array form follows: [x, y, label].
constexpr std::string_view point_fields[] = {"x", "y", "label"};

struct Point {
    std::uint32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::string> label;
};

// A small record read the way the program's readers do it.
Result<Point> read_point(std::string text) {
    // TRY yields the value of a successful result or returns its error from read_point at once.
    auto doc = TRY(Document::parse(std::move(text)));
    auto rec = TRY(Record::read(doc->root(), "Point", point_fields));
    Point p;
    // The outer TRY passes on a missing field, the inner one a value that is not a u32.
    p.x = TRY(TRY(rec.required("x")).as_u32());
    p.y = TRY(TRY(rec.required("y")).as_i32());
    // An absent label and a null one both leave label empty; any other non-string value fails in
    // as_string.
    if (auto n = rec.optional("label"); n && !n->value().is_null()) p.label = TRY(n->as_string());
    return p;
}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    struct Case {
        std::string text;
        std::uint32_t x;
        std::int32_t y;
        std::optional<std::string> label;
    };
    // Keys may come in any order, and unknown keys are ignored even when repeated. The array form
    // is checked at the type limits: -2147483647 - 1 is the smallest i32, written this way because
    // the literal 2147483648 does not fit in an int. Surrounding whitespace is accepted.
    const std::vector<Case> cases = {
        {R"({"x":1,"y":-2,"label":"a"})", 1, -2, "a"},
        {R"({"label":"a","y":-2,"x":1})", 1, -2, "a"},
        {R"({"x":1,"y":2})", 1, 2, std::nullopt},
        {R"({"x":1,"y":2,"label":null})", 1, 2, std::nullopt},
        {R"({"x":1,"y":2,"other":[1,2],"other":{}})", 1, 2, std::nullopt},
        {R"([4294967295,-2147483648,"b"])", 4294967295u, -2147483647 - 1, "b"},
        {" \r\n\t[7,8,null] \n", 7, 8, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = read_point(c.text);
        ASSERT_TRUE(p) << c.text << ": " << p.error();
        EXPECT_EQ(p->x, c.x) << c.text;
        EXPECT_EQ(p->y, c.y) << c.text;
        EXPECT_EQ(p->label, c.label) << c.text;
    }
}

TEST(JsonRecord, ErrorsNameTheProblemAndItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // For example, {"x":1} is 7 characters long, so its closing brace is column 7. In [1,2,"a",4],
    // column 11 is the closing bracket, not the extra element. For -1, column 7 is the digit 1,
    // the last character of the value.
    const std::vector<Case> cases = {
        // Record-level errors sit at the record's closing bracket.
        {R"({"x":1})", "missing field `y` at line 1 column 7"},
        {"{\n  \"x\": 1,\n  \"label\": \"a\"\n}", "missing field `y` at line 4 column 1"},
        {R"({"x":1,"y":2,"x":3})", "duplicate field `x` at line 1 column 19"},
        {"{\"y\":1,\n\"y\":2,\"x\":3}", "duplicate field `y` at line 2 column 12"},
        {R"([1,2,"a",4])", "trailing characters at line 1 column 11"},
        {R"([1,2])", "invalid length 2, expected struct Point with 3 elements at line 1 column 5"},
        {R"("p")", "invalid type: string \"p\", expected struct Point at line 1 column 3"},
        // Value errors sit at the value's last character.
        {R"({"x":-1,"y":2})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"({"x":4294967296,"y":2})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"x":1,"y":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
        {"{\"x\":1,\n \"y\":1.5}", "invalid type: floating point `1.5`, expected i32 at line 2 column 8"},
        {R"({"x":true,"y":2})", "invalid type: boolean `true`, expected u32 at line 1 column 9"},
        {R"({"x":1,"y":2,"label":7})", "invalid type: integer `7`, expected a string at line 1 column 22"},
        {R"({"x":1,"y":2,"label":["a"]})", "invalid type: sequence, expected a string at line 1 column 26"},
        {R"({"x":"1","y":2})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
        {R"({"x":null,"y":2})", "invalid type: null, expected u32 at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto p = read_point(c.text);
        ASSERT_FALSE(p) << c.text;
        EXPECT_EQ(p.error(), c.error) << c.text;
    }
}

TEST(JsonDocument, SyntaxErrorsPointAtTheOffendingCharacter) {
    struct Case {
        std::string text;
        std::string position; // the tail of the error text
    };
    // A leading UTF-8 byte order mark, a comment after the value and an invalid UTF-8 byte inside
    // a string are all rejected. For text that is only whitespace, the position is its last
    // character.
    const std::vector<Case> cases = {
        {"x", " at line 1 column 1"},
        {"{} x", " at line 1 column 4"},
        {"{}{}", " at line 1 column 3"},
        {"{\"a\":1}}", " at line 1 column 8"},
        {"[1,]", " at line 1 column 4"},
        {"{\n\"a\":\n  x}", " at line 3 column 3"},
        {"{\"a\":1", " at line 1 column 6"},
        {"  ", " at line 1 column 2"},
        {"[1,\n", " at line 2 column 1"},
        {"\xEF\xBB\xBF{}", " at line 1 column 1"},
        {"{\"a\":1}\n// comment", " at line 2 column 1"},
        {"{\"a\":\"\xFF\"}", " at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto d = Document::parse(c.text);
        ASSERT_FALSE(d) << c.text;
        EXPECT_TRUE(d.error().ends_with(c.position)) << c.text << " -> " << d.error();
    }
}

TEST(JsonDocument, DuplicateKeysInAMapKeepTheLastValue) {
    auto doc = Document::parse(R"({"m":{"a":"1","b":"2","a":"3"}})");
    ASSERT_TRUE(doc) << doc.error();
    auto root = (*doc)->root();
    auto rec = Record::read(root, "Outer", std::array<std::string_view, 1>{"m"});
    ASSERT_TRUE(rec) << rec.error();
    auto m = rec->optional("m");
    ASSERT_TRUE(m);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [k, v] : m->entries())
        got.emplace_back(k, *v.as_string());
    // The last value wins, but the key stays where it first appeared, so a comes before b.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}}));
}

// A large game's manifest lists tens of thousands of files: a document that names
// every one of 40,000 keys twice (and the first one a third time) is read in one
// pass, each duplicate reported once, in the order of its first repetition.
TEST(JsonDocument, TensOfThousandsOfRepeatedKeysAreJudgedInOnePass) {
    // The text has 80,001 entries. f0 appears three times but is reported once, giving 40,000
    // duplicates. f1 keeps its second-round value, 40000 + 1.
    constexpr int keys = 40000;
    std::string text = "{";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < keys; ++i)
            text += "\"f" + std::to_string(i) + "\":" + std::to_string(round * keys + i) + ",";
    }
    text += "\"f0\":-1}";
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error();
    auto root = (*doc)->root();
    const auto& dups = root.meta().duplicate_keys;
    ASSERT_EQ(dups.size(), std::size_t{keys});
    EXPECT_EQ(dups.front(), "f0");
    EXPECT_EQ(dups[1], "f1");
    EXPECT_EQ(dups.back(), "f" + std::to_string(keys - 1));
    EXPECT_EQ(root.value().size(), std::size_t{keys});
    EXPECT_EQ(root.value()["f0"], -1);
    EXPECT_EQ(root.value()["f1"], keys + 1);

    // f39999 is both repeated and asked for, so Record::read reports the duplicate instead of the
    // missing version field.
    constexpr std::string_view fields[] = {"version", "f39999"};
    auto rec = Record::read(root, "Manifest", fields);
    ASSERT_FALSE(rec);
    EXPECT_TRUE(rec.error().starts_with("duplicate field `f39999` at line 1 column ")) << rec.error();
}

TEST(JsonDocument, ReplacedDuplicateKeepsItsOwnPosition) {
    // The position of a replaced entry is the later entry's, not the earlier one's.
    auto doc = Document::parse("{\"m\":{\"a\":[1,2,3],\n\"a\":true}}");
    ASSERT_TRUE(doc) << doc.error();
    auto m = (*doc)->root().entries().at(0).second;
    auto a = m.entries().at(0).second;
    EXPECT_EQ(a.as_string().error(), "invalid type: boolean `true`, expected a string at line 2 column 8");
}

// Positions are found again from the text when an error needs one: inside arrays, inside
// entries that a later one of the same key replaced, and where an earlier entry of another
// kind sat at the same place.
TEST(JsonDocument, ErrorPositionsOfNestedAndReplacedValues) {
    struct Case {
        std::string text;
        std::vector<std::string> path; // keys, or indexes in decimal
        std::string error;
    };
    // In the second case, the 2 is the 26th character. In the third and fourth, the earlier m held
    // a value of a different shape, or a longer array, in the place the later one's element takes,
    // and the position must still be the later element's.
    const std::vector<Case> cases = {
        {"[1,[2,\n 3]]", {"1", "1"}, "invalid type: integer `3`, expected a string at line 2 column 2"},
        {R"({"m":[{"x":1}],"m":[{"x":2}]})", {"m", "0", "x"},
         "invalid type: integer `2`, expected a string at line 1 column 26"},
        {R"({"m":{"x":[true]},"m":[false]})", {"m", "0"},
         "invalid type: boolean `false`, expected a string at line 1 column 28"},
        {R"({"m":[1,2,3],"m":[4]})", {"m", "0"}, "invalid type: integer `4`, expected a string at line 1 column 19"},
        {"{\"a\":{},\"b\":{\"c\":{}}}", {"b", "c"}, "invalid type: map, expected a string at line 1 column 19"},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc) << c.text << ": " << doc.error();
        Node node = (*doc)->root();
        for (const auto& step : c.path) {
            // Arrays are stepped into by index and objects by key.
            if (node.is_array()) {
                node = node.items().at(std::stoul(step));
            } else {
                auto entries = node.entries();
                auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == step; });
                ASSERT_NE(it, entries.end()) << c.text;
                node = it->second;
            }
        }
        EXPECT_EQ(node.as_string().error(), c.error) << c.text;
    }
}

// The repeated keys belong to the object that repeated them, not to one read after it was replaced.
TEST(JsonDocument, AReplacedObjectsRepeatedKeysGoWithIt) {
    // The first a repeats x but is replaced by {"y":1}. The fifty b objects each hold a single x,
    // so a wrongly carried-over repeat of x would make their Record::read fail with a duplicate
    // field error.
    std::string text = R"({"a":{"x":1,"x":2},"a":{"y":1})";
    for (int i = 0; i < 50; ++i)
        text += ",\"b" + std::to_string(i) + "\":{\"x\":" + std::to_string(i) + "}";
    text += "}";
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error();
    constexpr std::string_view fields[] = {"x", "y"};
    for (const auto& [key, node] : (*doc)->root().entries()) {
        EXPECT_TRUE(node.meta().duplicate_keys.empty()) << key;
        auto rec = Record::read(node, "Point", fields);
        EXPECT_TRUE(rec) << key << ": " << rec.error();
    }
}

TEST(JsonDocument, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
    // Odd levels open an object with key k and even levels an array. The closing loop runs i down
    // from depth - 1 so each closer matches its opener's parity.
    auto nested = [](std::size_t depth, bool closed) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i)
            s += i % 2 ? "{\"k\":" : "[";
        if (closed) {
            s += "0";
            for (std::size_t i = depth; i-- > 0;)
                s += i % 2 ? "}" : "]";
        }
        return s;
    };
    // 128 levels parse and 129 are refused. The unclosed cases show that the depth is refused
    // before the end of input is reached, even at two million brackets.
    auto ok = Document::parse(nested(128, true));
    EXPECT_TRUE(ok) << ok.error();
    auto deeper = Document::parse(nested(129, true));
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(deeper.error().starts_with("recursion limit exceeded at line 1 column ")) << deeper.error();
    for (std::size_t depth : {100000u, 2000000u}) {
        auto r = Document::parse(std::string(depth, '['));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("recursion limit exceeded")) << r.error();
    }
}

} // namespace
} // namespace vh::json
