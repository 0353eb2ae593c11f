// Parser choice for JSON and YAML definitions: each candidate reads one file
// and visits every value in document order, keeping a position for each
// (what the definitions readers need).  Prints seconds and peak RSS.
//   g++ -O2 -std=c++20 bench/defs_parsers.cpp -o /tmp/defs_parsers \
//       -lsimdjson -lyaml -lyaml-cpp
//   /tmp/defs_parsers simdjson|nlohmann FILE.json;  /tmp/defs_parsers libyaml|yaml-cpp FILE.yaml
#include <simdjson.h>
#include <sys/resource.h>
#include <yaml.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

// Printing this total at the end keeps the visiting work observable, so the compiler can't drop
// it. It mixes byte lengths and ones, so totals differ between libraries for the same data: a null
// adds 1 in nl_sax but the length of its token in walk_simd.
static size_t visited = 0;

// The returned string is a copy made while the stream still holds its own, so the text is in
// memory twice for a moment, and that counts towards the peak.
static std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// On-demand values are parsed as they are read, moving forward through the text, so each must be
// consumed once and in document order. Converting a failed result throws.
static void walk_simd(simdjson::ondemand::value v) {
    switch (v.type()) {
    case simdjson::ondemand::json_type::object:
        for (auto f : v.get_object()) {
            // The key has to be read before the value, because reading the value moves the parser
            // past it.
            visited += f.unescaped_key().value().size();
            walk_simd(f.value());
        }
        break;
    case simdjson::ondemand::json_type::array:
        for (auto e : v.get_array()) walk_simd(e.value());
        break;
    case simdjson::ondemand::json_type::string:
        visited += std::string_view(v.get_string()).size();
        break;
    default:
        // Numbers, booleans and nulls are taken as raw text, so the time for this library includes
        // no number conversion.
        visited += v.raw_json_token().size();
    }
}

struct nl_sax : nlohmann::json_sax<nlohmann::json> {
    // The raised count converts to true, which tells the parser to go on.
    bool null() override { return ++visited; }
    bool boolean(bool) override { return ++visited; }
    bool number_integer(number_integer_t) override { return ++visited; }
    bool number_unsigned(number_unsigned_t) override { return ++visited; }
    bool number_float(number_float_t, const string_t& s) override { return visited += s.size(); }
    bool string(string_t& s) override { return visited += s.size(); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& s) override { return visited += s.size(); }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        fprintf(stderr, "%s\n", e.what());
        return false;
    }
};

static void walk_ycpp(const YAML::Node& n) {
    // Lines count from 0, so a node on the first line adds nothing. The point is that the position
    // gets read.
    visited += n.Mark().line > 0;
    if (n.IsMap())
        for (auto it : n) {
            visited += it.first.Scalar().size();
            walk_ycpp(it.second);
        }
    else if (n.IsSequence())
        for (auto it : n) walk_ycpp(it);
    else if (n.IsScalar())
        visited += n.Scalar().size();
}

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    std::string lib = argv[1];
    auto t0 = std::chrono::steady_clock::now();
    if (lib == "simdjson") {
        // The parser may read beyond the end of the JSON, so the text needs the padding this type
        // adds. Text and parser must both outlive the document.
        simdjson::padded_string text = simdjson::padded_string::load(argv[2]);
        simdjson::ondemand::parser parser;
        auto doc = parser.iterate(text);
        walk_simd(doc.get_value());
    } else if (lib == "nlohmann") {
        std::string text = slurp(argv[2]);
        nl_sax sax;
        nlohmann::json::sax_parse(text, &sax);
    } else if (lib == "libyaml") {
        std::string text = slurp(argv[2]);
        yaml_parser_t p;
        yaml_parser_initialize(&p);
        // The parser reads straight from this buffer without copying it, so the string must live
        // until the parser is deleted.
        yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        for (;;) {
            yaml_event_t ev;
            if (!yaml_parser_parse(&p, &ev)) return 1;
            visited += ev.start_mark.line > 0;
            if (ev.type == YAML_SCALAR_EVENT) visited += ev.data.scalar.length;
            // The type is saved first because deleting the event clears it.
            bool end = ev.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&ev);
            if (end) break;
        }
        yaml_parser_delete(&p);
    } else if (lib == "yaml-cpp") {
        // The whole node tree is built before the walk starts, unlike the event loop above.
        walk_ycpp(YAML::LoadFile(argv[2]));
    } else {
        return 64;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports the peak in kilobytes, hence the division.
    printf("%-9s %7.3f s  %7ld MB peak  (%zu)\n", lib.c_str(), s, ru.ru_maxrss / 1024, visited);
}
