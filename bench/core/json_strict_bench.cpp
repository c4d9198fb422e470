// The strict JSON reader against a plain nlohmann parse of the same text: one object of
// N keys with small numbers, the same object with every key given twice (the case the
// strict reader exists for: it records each repeated key), and a game manifest of N files
// (N keys in its file map, two more in each file's record). Goal: within 1.5x of the plain
// parse. Each reading is checked: a reader that read less than the whole text measured
// nothing (exit 2); a missed goal exits 1.
//
//   vh_json_strict_bench [files=40000] [repeats=15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_strict.hpp"
#include "support/report.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string manifest(std::size_t files) {
    std::string text = "{\n  \"version\": \"1.0.4.2\",\n  \"files\": {";
    const std::string hash(64, 'a');
    for (std::size_t i = 0; i < files; ++i) {
        text += i ? ",\n" : "\n";
        text += "    \"game/resources/folder" + std::to_string(i % 97) + "/file" + std::to_string(i) +
                ".dat\": {\"sha256\": \"" + hash + "\", \"size\": " + std::to_string(1000 + i * 37) + "}";
    }
    return text + "\n  }\n}\n";
}

// One object of `keys` keys with small numbers; with `twice`, the whole list given again.
std::string flat_object(std::size_t keys, bool twice = false) {
    std::string text = "{";
    for (std::size_t pass = 0; pass < (twice ? 2u : 1u); ++pass)
        for (std::size_t i = 0; i < keys; ++i)
            text += (pass || i ? ",\"f" : "\"f") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

enum class Outcome { met, missed, nothing };

} // namespace

// Medians of both readers over the same text, taken in turns so that a change in the
// machine's load falls on both alike. `keys` and `repeated` are what a whole reading finds
// at the top (or, for a manifest, in its file map).
Outcome compare(const std::string& what, const std::string& text, int repeats, std::size_t keys,
                std::size_t repeated) {
    std::vector<double> strict, plain;
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                std::string copy = text; // the reader takes its text; the copy is not timed
                auto t0 = Clock::now();
                auto doc = vh::json::Document::parse(std::move(copy));
                strict.push_back(ms_since(t0));
                if (!doc) {
                    std::fprintf(stderr, "strict reader failed: %s\n", doc.error().c_str());
                    return Outcome::nothing;
                }
                auto root = (*doc)->root();
                const auto& files = root.value().contains("files") ? root.value()["files"] : root.value();
                const auto& meta = (*doc)->meta_of(files);
                if (files.size() != keys || meta.duplicate_keys.size() != repeated) {
                    std::fprintf(stderr, "%s: the strict reader found %zu keys, %zu repeated\n", what.c_str(),
                                 files.size(), meta.duplicate_keys.size());
                    return Outcome::nothing;
                }
            } else {
                auto t0 = Clock::now();
                auto doc = nlohmann::json::parse(text);
                plain.push_back(ms_since(t0));
                const auto& files = doc.contains("files") ? doc["files"] : doc;
                if (files.size() != keys) {
                    std::fprintf(stderr, "%s: the plain parse found %zu keys\n", what.c_str(), files.size());
                    return Outcome::nothing;
                }
            }
        }
    }
    const double s = vh::bench::median(strict), p = vh::bench::median(plain);
    std::printf(
        "%-42s %8zu bytes, median of %d: strict reader %7.1f ms, plain nlohmann parse %7.1f ms: %.2fx\n",
        what.c_str(), text.size(), repeats, s, p, s / p);
    return vh::bench::print_row("strict JSON, " + what, "ms", strict, "a plain nlohmann parse", plain, 1.5)
               ? Outcome::met
               : Outcome::missed;
}

int main(int argc, char** argv) {
    const std::size_t keys = argc > 1 ? std::stoul(argv[1]) : 40000;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 15;
    const std::string n = std::to_string(keys);
    const Outcome outcomes[] = {
        compare("an object of " + n + " keys", flat_object(keys), repeats, keys, 0),
        compare("an object of " + n + " keys each given twice", flat_object(keys, true), repeats, keys, keys),
        compare("a manifest of " + n + " files", manifest(keys), repeats, keys, 0),
    };
    bool missed = false;
    for (auto o : outcomes) {
        if (o == Outcome::nothing) return 2;
        missed = missed || o == Outcome::missed;
    }
    return missed ? 1 : 0;
}
