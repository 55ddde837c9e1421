// Feeds arbitrary bytes to the decoder and checks what it accepts: the text is valid JSON,
// the message survives a round trip through its canonical JSON form, and applying it to a
// store and building every view works.
#include <boost/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/message.hpp"
#include "model/views.hpp"
#include "reference_decode.hpp"
#include "row_map_consistency.hpp"

namespace {

using namespace varediz::model;

void check(bool ok) {
    if (!ok) std::abort();
}

void put_text(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void put(std::string& out, const std::optional<std::string>& v) {
    if (v)
        put_text(out, *v);
    else
        out += "null";
}
void put(std::string& out, const std::string& v) { put_text(out, v); }
void put(std::string& out, double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    check(ec == std::errc());
    out.append(buf, end);
}
void put(std::string& out, std::int64_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint32_t v) { out += std::to_string(v); }
template <class T>
void put(std::string& out, const std::optional<T>& v) {
    if (v)
        put(out, *v);
    else
        out += "null";
}
void put(std::string& out, const varediz::model::OptionalDouble& v) { put(out, std::optional<double>(v)); }
void put(std::string& out, const varediz::model::OptionalText& v) { put(out, std::optional<std::string>(v)); }

template <class... V>
void put_row(std::string& out, const V&... values) {
    out += '[';
    bool first = true;
    ((out += first ? "" : ",", first = false, put(out, values)), ...);
    out += ']';
}

std::string encode(const FeedMessage& m) {
    std::string out = "{\"type\":";
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Ping>) {
                out += "\"ping\"";
            } else {
                out += std::is_same_v<T, Snapshot> ? "\"snapshot\"" : std::is_same_v<T, Update> ? "\"update\"" : "\"afterhours\"";
                out += ",\"symbols\":[";
                for (std::size_t i = 0; i < v.symbols.size(); ++i) {
                    if (i) out += ',';
                    const auto& r = v.symbols[i];
                    if constexpr (std::is_same_v<T, AfterHoursGainers>)
                        put_row(out, r.sym, r.name, r.last, r.prev, r.chg, r.vol, r.dvol);
                    else
                        put_row(out, r.sym, r.name, r.last, r.chg, r.vol, r.rvol, r.float_shares, r.gap, r.hod, r.hodc,
                                r.dvol, r.mcap, r.sector, r.tc, r.vpm);
                }
                out += ']';
            }
        },
        m);
    return out + "}";
}

void check_store(const Store& store, std::string_view search) {
    // The index and the view columns agree with the rows.
    check(test_support::row_map_disagreement(store.state.rows).empty());
    // Views read a state the store owns; build them on a copy, the same rows in the same order,
    // to vary the view fields.
    AppState s(store.state.max_rows);
    for (const SymbolRow& r : store.state.rows) s.rows.upsert(r);
    s.ah_rows = store.state.ah_rows;
    s.search = std::string(search);
    for (std::size_t tab = 0; tab <= kAfterHoursTab; ++tab) {
        s.tab = tab;
        const std::size_t n = tab == kAfterHoursTab ? after_hours_view(s).size() : scanner_view(s).size();
        check(row_count(s) == n);
        check(n <= (tab == kAfterHoursTab ? s.ah_rows.size() : std::min(s.rows.size(), s.max_rows)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = decode_message(text);
    // The plain tree-walking decoder must agree on every text, field by field.
    check(message == reference::decode(text));

    if (message) {
        // Anything accepted is strict JSON within the nesting limit.
        boost::json::parse_options options;
        options.max_depth = 127;
        boost::json::error_code ec;
        boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
        check(!ec);

        const auto again = decode_message(encode(*message));
        check(again.has_value() && *again == *message);
    }

    auto store = make_store(size % 7);
    handle_message(store, R"({"type":"snapshot","symbols":[["A",null,1,2,3,null,null,-4,5,6,7,null,null,8,9]]})");
    handle_message(store, text);
    check_store(*store, text.substr(0, 3));
    return 0;
}
