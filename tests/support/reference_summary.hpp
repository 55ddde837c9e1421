#pragma once

// The header summaries written the plain way, to check the one-pass versions against: every
// row in the map's order, full stable sorts, nothing cut.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "model/store.hpp"

namespace test_support {

struct ReferenceSummary {
    std::vector<std::pair<std::string, double>> sectors;  // mean change, largest magnitude first
    std::vector<const varediz::model::SymbolRow*> leaders;  // positive last, largest dollar volume first
    std::vector<const varediz::model::SymbolRow*> hod;      // a high-of-day break, most first
};

inline ReferenceSummary reference_summary(const varediz::model::RowMap& rows) {
    ReferenceSummary out;
    std::vector<std::pair<std::string, std::vector<double>>> groups;
    for (const varediz::model::SymbolRow& r : rows) {
        if (r.last > 0) out.leaders.push_back(&r);
        if (r.hodc != 0) out.hod.push_back(&r);
        if (r.sector && r.chg) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == *r.sector; });
            if (it == groups.end()) it = groups.insert(groups.end(), {std::string(*r.sector), {}});
            it->second.push_back(*r.chg);
        }
    }
    std::stable_sort(out.leaders.begin(), out.leaders.end(), [](auto* a, auto* b) { return a->dvol > b->dvol; });
    std::stable_sort(out.hod.begin(), out.hod.end(), [](auto* a, auto* b) { return a->hodc > b->hodc; });
    for (auto& [name, values] : groups) {
        double sum = 0;
        for (double v : values) sum += v;
        out.sectors.emplace_back(name, sum / static_cast<double>(values.size()));
    }
    std::stable_sort(out.sectors.begin(), out.sectors.end(),
                     [](auto& a, auto& b) { return std::fabs(a.second) > std::fabs(b.second); });
    return out;
}

}  // namespace test_support
