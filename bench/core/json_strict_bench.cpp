// The strict JSON reader against a plain nlohmann parse of the same text: one object of
// N keys with small numbers, and a game manifest of N files (N keys in its file map, two
// more in each file's record).
//
//   vh_json_strict_bench [files=40000] [repeats=15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_strict.hpp"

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

std::string flat_object(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// Medians of both readers over the same text, taken in turns so that a change in the
// machine's load falls on both alike.
bool compare(const char* what, const std::string& text, int repeats) {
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
                    return false;
                }
            } else {
                auto t0 = Clock::now();
                auto doc = nlohmann::json::parse(text);
                plain.push_back(ms_since(t0));
                if (doc.empty()) return false;
            }
        }
    }
    const double s = median(strict), p = median(plain);
    std::printf("%-34s %8zu bytes, median of %d: strict reader %7.1f ms, plain nlohmann parse %7.1f ms: %.2fx\n",
                what, text.size(), repeats, s, p, s / p);
    return true;
}

int main(int argc, char** argv) {
    const std::size_t keys = argc > 1 ? std::stoul(argv[1]) : 40000;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 15;
    const std::string n = std::to_string(keys);
    bool ok = compare(("an object of " + n + " keys").c_str(), flat_object(keys), repeats);
    ok = compare(("a manifest of " + n + " files").c_str(), manifest(keys), repeats) && ok;
    return ok ? 0 : 1;
}
