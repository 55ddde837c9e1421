#pragma once

// Builders for feed texts in tests.

#include <string>
#include <utility>
#include <vector>

namespace feed_text {

// A row object as ordered key/value pairs of raw JSON.
class Row {
public:
    Row() = default;
    Row(std::initializer_list<std::pair<std::string, std::string>> kv) : kv_(kv) {}

    // Replaces the first member with this key, or appends one.
    Row& set(const std::string& key, std::string json) {
        for (auto& [k, v] : kv_)
            if (k == key) {
                v = std::move(json);
                return *this;
            }
        kv_.emplace_back(key, std::move(json));
        return *this;
    }
    // Appends another member, even with a key already present.
    Row& add(const std::string& key, std::string json) {
        kv_.emplace_back(key, std::move(json));
        return *this;
    }
    Row& drop(const std::string& key) {
        std::erase_if(kv_, [&](const auto& p) { return p.first == key; });
        return *this;
    }
    std::string json() const {
        std::string out = "{";
        for (const auto& [k, v] : kv_) {
            if (out.size() > 1) out += ',';
            out += '"' + k + "\":" + v;
        }
        return out + "}";
    }
    // The values alone, in member order: the positional form.
    std::string array() const {
        std::string out = "[";
        for (const auto& kv : kv_) {
            if (out.size() > 1) out += ',';
            out += kv.second;
        }
        return out + "]";
    }

private:
    std::vector<std::pair<std::string, std::string>> kv_;
};

inline std::string quoted(const std::string& s) { return '"' + s + '"'; }

// Every field present, in field order.
inline Row symbol_row(const std::string& sym = "AAPL") {
    return Row{{"sym", quoted(sym)}, {"name", "\"Apple Inc.\""}, {"last", "189.5"},
               {"chg", "1.25"},      {"vol", "1200"},               {"rvol", "2.5"},
               {"float", "15000000"}, {"gap", "-0.75"},             {"hod", "190.25"},
               {"hodc", "3"},        {"dvol", "227400.0"},          {"mcap", "2.9e12"},
               {"sector", "\"Technology\""}, {"tc", "450"},         {"vpm", "80"}};
}

inline Row ah_row(const std::string& sym = "NVDA") {
    return Row{{"sym", quoted(sym)}, {"name", "\"Nvidia Corp\""}, {"last", "120.5"}, {"prev", "110"},
               {"chg", "9.5454"},    {"vol", "50000"},             {"dvol", "6025000"}};
}

inline std::string rows_json(const std::vector<std::string>& rows) {
    std::string out = "[";
    for (const auto& r : rows) {
        if (out.size() > 1) out += ',';
        out += r;
    }
    return out + "]";
}

inline std::string message(const std::string& type, const std::vector<std::string>& rows) {
    return "{\"type\":\"" + type + "\",\"symbols\":" + rows_json(rows) + "}";
}

}  // namespace feed_text
