// The feature roads: a started phone whose handsets also have their menus.
#pragma once

#include <string>
#include <vector>

#include "sim/handset_menus.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {

class FeatureRoads : public ScenarioTest {
 protected:
  FeatureRoads()
      : menus(handsets, [this](const std::function<bool()>& done, uint64_t ms) { return RunUntil(done, ms); }) {}

  void TearDown() override {
    ScenarioTest::TearDown();
    for (uint8_t h = 1; h <= kHandsets; ++h) EXPECT_EQ(menus.State(h).anomalies, Lines{}) << "handset " << int{h};
  }

  // The contact lines a handset shows, "index name", the selected one marked.
  Lines Shown(uint8_t h) {
    const sim::MenuState& m = menus.State(h);
    Lines out;
    for (size_t i = 0; i < m.contacts.size(); ++i)
      out.push_back((i == m.selected ? "> " : "") + std::to_string(m.contacts[i].index) + " " + m.contacts[i].shown());
    return out;
  }

  sim::HandsetMenus menus;
};

}  // namespace kt_scenario
