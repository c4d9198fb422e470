// The PHP serialize readers against real `php` output and malformed input.
#include "core/php_serialize.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "support/php.hpp"

namespace vh::php {
namespace {

using test::php_serialize;
using test::run_php;

// A compact rendering of a value: N, true, 12, 1.5, "bytes", [key:value,...].
std::string render(const Value& v) {
    // std::visit compiles only if some overload here accepts each alternative of Value::data.
    struct Visitor {
        std::string operator()(std::monostate) const { return "N"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[64];
            // With no format argument, to_chars writes the shortest text that reads back as the
            // same double, in fixed or scientific form, whichever is shorter. For example, 3.0
            // gives "3", 1e15 gives "1e+15", and 1.2345678901234568e17 gives "123456789012345680".
            // 64 bytes is more than any double needs.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return std::string(buf, r.ptr);
        }
        // No escaping is done, so quotes and NUL bytes appear raw; that is why expected texts
        // holding them are built with an explicit length.
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const Array& a) const {
            std::string out = "[";
            for (const auto& e : a) {
                // Any size above 1 means an element already follows "[", so the comma goes before
                // every element but the first.
                if (out.size() > 1) out += ",";
                // Integer keys are printed bare and string keys quoted, so a rendering shows which
                // kind each key has.
                if (auto* i = std::get_if<std::int64_t>(&e.key))
                    out += std::to_string(*i);
                else
                    out += "\"" + std::get<std::string>(e.key) + "\"";
                out += ":" + render(e.value);
            }
            return out + "]";
        }
    };
    return std::visit(Visitor{}, v.data);
}

TEST(PhpSerialize, ReadsWhatPhpWrites) {
    struct Case {
        std::string expression;
        std::string rendered;
    };
    // The string "a\";}{b:\0c" holds serialize delimiters and a NUL. It reads correctly only if
    // the parser trusts the announced length rather than scanning for a closing quote.
    const std::vector<Case> cases = {
        {"null", "N"},
        {"[true, false]", "[0:true,1:false]"},
        {"[0, -7, PHP_INT_MAX, PHP_INT_MIN]", "[0:0,1:-7,2:9223372036854775807,3:-9223372036854775808]"},
        {"[1.5, -0.0, 3.0, 0.1, 1e300, -2.5e-7, 1e15, 1.2345678901234568e17]",
         "[0:1.5,1:-0,2:3,3:0.1,4:1e+300,5:-2.5e-07,6:1e+15,7:123456789012345680]"},
        {"[INF, -INF]", "[0:inf,1:-inf]"},
        {"\"h\\u{e9}llo w\\u{f6}rld \\u{2713} \\u{1F3AE}\"",
         "\"h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x8E\xAE\""},
        {"\"\"", "\"\""},
        {"\"a\\\";}{b:\\0c\"", std::string("\"a\";}{b:\0c\"", 11)},
        {"[\"id\" => \"7\", \"port\" => 11235, \"official\" => true, \"x\" => null]",
         "[\"id\":\"7\",\"port\":11235,\"official\":true,\"x\":N]"},
        {"[-5 => \"neg\", \"10\" => \"numeric key\", \"\" => \"empty key\"]",
         "[-5:\"neg\",10:\"numeric key\",\"\":\"empty key\"]"},
        {"[1 => [2 => [3 => []]], \"k\" => [\"a\" => [\"b\" => \"c\"]], \"e\" => []]",
         "[1:[2:[3:[]]],\"k\":[\"a\":[\"b\":\"c\"]],\"e\":[]]"},
    };
    for (const auto& c : cases) {
        // php_serialize runs the php interpreter on the expression, so each expected rendering is
        // compared against real PHP output.
        auto text = php_serialize(c.expression);
        auto v = parse(text);
        ASSERT_TRUE(v) << c.expression << " -> " << text << ": " << v.error();
        EXPECT_EQ(render(*v), c.rendered) << c.expression << " -> " << text;
    }
    auto nan = parse(php_serialize("NAN"));
    ASSERT_TRUE(nan);
    // NaN is checked with std::isnan, which accepts any NaN, instead of through its rendered text.
    EXPECT_TRUE(std::isnan(std::get<double>(nan->data)));
}

TEST(PhpSerialize, FindTakesTheLastOfEqualKeys) {
    // Key "k" appears twice, first with 1 and then with 2. Integer key 4 sits between them.
    auto v = parse("a:3:{s:1:\"k\";i:1;i:4;s:1:\"x\";s:1:\"k\";i:2;}");
    ASSERT_TRUE(v) << v.error();
    ASSERT_NE(v->find(Key{std::string("k")}), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(v->find(Key{std::string("k")})->data), 2);
    EXPECT_EQ(std::get<std::string>(v->find(Key{std::int64_t{4}})->data), "x");
    EXPECT_EQ(v->find(Key{std::string("4")}), nullptr); // keys keep their kind
}

TEST(PhpSerialize, RefusesMalformedInput) {
    struct Case {
        std::string input;
        std::string error;
    };
    // The messages are matched as substrings, so a case may give only the part of the message that
    // matters. For "s:5:\"abc\";", the content starts at offset 5, and taking 5 bytes reaches
    // offset 10, which is the end, so the closing quote is missing there. For "s:2:", the content
    // ends at offset 7, where 'c' stands instead of '"'. 18446744073709551615 fits in 64 bits but
    // runs past the input, while the 20-digit 99999999999999999999 does not fit at all. The
    // integer cases lie one past INT64_MAX and INT64_MIN.
    const std::vector<Case> cases = {
        {"", "unexpected end of input at offset 0"},
        {"s:6:\"abc\";", "length 6 runs past the end of the input at offset 5"},
        {"s:5:\"abc\";", "unexpected end of input, expected '\"' at offset 10"},
        {"s:2:\"abc\";", "unexpected byte 'c', expected '\"' at offset 7"},
        {"s:18446744073709551615:\"", "runs past the end of the input"},
        {"s:99999999999999999999:\"", "length or count out of range at offset 2"},
        {"s:-1:\"\";", "unexpected byte '-', expected a digit at offset 2"},
        {"s:3:\"abc\"", "unexpected end of input, expected ';' at offset 9"},
        {"i:;", "expected a digit at offset 2"},
        {"i:12", "unexpected end of input, expected ';' at offset 4"},
        {"i:1.5;", "unexpected byte '.', expected ';' at offset 3"},
        {"i:9223372036854775808;", "integer out of range at offset 2"},
        {"i:-9223372036854775809;", "integer out of range at offset 2"},
        {"b:2;", "unexpected byte '2', expected '0' or '1' at offset 2"},
        {"b:1", "expected ';'"},
        {"d:;", "expected a digit at offset 2"},
        {"d:1e;", "expected a digit at offset 4"},
        {"d:.;", "expected a digit at offset 3"},
        {"d:1e999;", "float out of range at offset 2"},
        {"N", "unexpected end of input, expected ';' at offset 1"},
        {"x", "unexpected byte 'x', expected a value at offset 0"},
        {"\xFF", "unexpected byte 0xFF, expected a value at offset 0"},
        {"S:1:\"a\";", "unexpected byte 'S', expected a value at offset 0"},
        {"a:1:{i:0;}", "unexpected '}', expected a value at offset 9"},
        {"a:2:{i:0;i:1;}", "array ends before its announced pairs at offset 13"},
        {"a:1:{i:0;i:1;i:2;}", "expected '}' after the array's last pair at offset 13"},
        {"a:1:{i:0;i:1;", "unexpected end of input at offset 13"},
        {"a:0:{}x", "unexpected data after the value at offset 6"},
        {"i:1;i:2;", "unexpected data after the value at offset 4"},
        {"a:1:{d:1.5;i:1;}", "array key is neither an integer nor a string at offset 5"},
        {"a:1:{N;i:1;}", "array key is neither an integer nor a string at offset 5"},
        {"a:1:{a:0:{}i:1;}", "array key is neither an integer nor a string at offset 5"},
        {"O:8:\"stdClass\":0:{}", "objects are not accepted at offset 0"},
        {"a:1:{i:0;r:1;}", "references are not accepted at offset 9"},
        {"a:99999999999999999999:{", "length or count out of range at offset 2"},
        // A huge announced count costs nothing before the input runs out.
        {"a:4000000000000:{i:0;N;", "unexpected end of input at offset 23"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.input);
        // render(*v) is evaluated only when the assertion fails, that is, when parse wrongly
        // succeeded, so *v then holds a value.
        ASSERT_FALSE(v) << testing::PrintToString(c.input) << " parsed as " << render(*v);
        EXPECT_NE(v.error().find(c.error), std::string::npos)
            << testing::PrintToString(c.input) << ": " << v.error();
    }
}

TEST(PhpSerialize, NestingIsLimitedWithoutRecursion) {
    // Each "a:1:{i:0;" level is 9 bytes, with a null at the centre and one '}' per level.
    auto nested = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i)
            s += "a:1:{i:0;";
        s += "N;";
        for (std::size_t i = 0; i < depth; ++i)
            s += "}";
        return s;
    };
    EXPECT_TRUE(parse(nested(64)));
    auto deep = parse(nested(65));
    ASSERT_FALSE(deep);
    // 576 is 64 × 9, the start of the 65th header: the array one past the limit is refused at its
    // own start.
    EXPECT_EQ(deep.error(), "arrays nested deeper than 64 at offset 576");
    // Limits{2000} raises the allowed depth, so 1000 levels pass.
    EXPECT_TRUE(parse(nested(1000), Limits{2000}));
    // An object nested a million deep is skipped by the tokenizer without a deep stack.
    std::string object;
    // Each level is 19 bytes, so the input is 20000002 bytes with a million nested levels. One
    // call to next() must return the whole object as a single token and leave nothing unread.
    for (int i = 0; i < 1000000; ++i)
        object += "O:1:\"A\":1:{s:1:\"p\";";
    object += "N;";
    object += std::string(1000000, '}');
    Tokenizer reader(object);
    auto t = reader.next();
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->kind, TokenKind::Object);
    EXPECT_TRUE(reader.at_end());
}

TEST(PhpTokenizer, ReadsObjectsAndReferencesAsSingleTokens) {
    auto text = run_php("<?php class A { public $x = [1, [2, 3]]; protected $y = \"p\"; }\n"
                        "$a = [new A, 5]; $a[] = &$a[1]; echo serialize($a);");
    // Appends a second value of the other object form after the first array. The tokenizer reads
    // values one after another, unlike parse, which refuses data after the value.
    text += "C:11:\"ArrayObject\":21:{x:i:0;a:0:{};m:a:0:{}}";
    Tokenizer reader(text);
    std::vector<TokenKind> kinds;
    std::vector<std::string> names;
    while (!reader.at_end()) {
        auto t = reader.next();
        ASSERT_TRUE(t) << text << ": " << t.error();
        kinds.push_back(t->kind);
        // For object tokens, bytes holds the class name: "A" and "ArrayObject".
        if (t->kind == TokenKind::Object) names.emplace_back(t->bytes);
    }
    using K = TokenKind;
    // Keys and values come as a flat sequence between ArrayStart and ArrayEnd. The whole object,
    // including its nested arrays, is one token.
    EXPECT_EQ(kinds, (std::vector<K>{K::ArrayStart, K::Int, K::Object, K::Int, K::Int, K::Int, K::Reference,
                                     K::ArrayEnd, K::Object}));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "ArrayObject"}));
}

TEST(PhpTokenizer, ArraysAreAHeaderAndAClosingToken) {
    Tokenizer reader("a:2:{s:2:\"id\";i:-3;i:1;d:0.5;}");
    auto start = reader.next();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->kind, TokenKind::ArrayStart);
    // The header carries the announced pair count; the pairs follow as separate tokens.
    EXPECT_EQ(start->count, 2u);
    EXPECT_EQ(reader.next()->bytes, "id");
    EXPECT_EQ(reader.next()->integer, -3);
    EXPECT_EQ(reader.next()->integer, 1);
    EXPECT_EQ(reader.next()->number, 0.5);
    EXPECT_EQ(reader.next()->kind, TokenKind::ArrayEnd);
    EXPECT_TRUE(reader.at_end());
    // 30 is the input's length; reading past the end reports an error instead of another ArrayEnd.
    EXPECT_EQ(reader.next().error(), "unexpected end of input at offset 30");
}

TEST(PhpTokenizer, AMalformedScalarIsDroppedUpToItsSemicolon) {
    struct Case {
        std::string input;
        TokenKind after_error;
    };
    // After a bad scalar, the next call resumes just past that scalar's ';', so the following
    // value is read normally. "i:1}" has no ';' before '}', and the '}' is not skipped.
    for (const auto& c : std::vector<Case>{{"b:7;i:1;", TokenKind::Int},
                                           {"i:x;N;", TokenKind::Null},
                                           {"d:1e+;s:0:\"\";", TokenKind::String},
                                           {"i:1.5;}", TokenKind::ArrayEnd},
                                           {"i:1}", TokenKind::ArrayEnd}, // no ";": nothing more is dropped
                                           {"r:-;a:0:{", TokenKind::ArrayStart}}) {
        Tokenizer reader(c.input);
        EXPECT_FALSE(reader.next()) << c.input;
        auto t = reader.next();
        ASSERT_TRUE(t) << c.input << ": " << t.error();
        EXPECT_EQ(t->kind, c.after_error) << c.input;
    }
}

TEST(PhpTokenizer, EveryErrorMovesOnSoACallerCannotLoopInPlace) {
    for (std::string garbage : {"xxxxxxxx", "s:9:\"ab\";i:;b:7;", "O:1:\"A\":5:{i:0;", "}}}}", "d:1e+;a:1"}) {
        Tokenizer reader(garbage);
        std::size_t calls = 0;
        // The cap of one call per input byte ends the loop even if a call fails to advance. Each
        // call must move offset() forward, so at_end() is reached within that many calls.
        while (!reader.at_end() && calls <= garbage.size()) {
            auto before = reader.offset();
            auto t = reader.next();
            EXPECT_GT(reader.offset(), before) << garbage;
            ++calls;
            (void)t;
        }
        EXPECT_TRUE(reader.at_end()) << garbage;
    }
}

} // namespace
} // namespace vh::php
