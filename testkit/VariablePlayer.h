#pragma once

#include "controller/interfaces/PlayerControl.h"

#include <string>

namespace orivance {

// A player that shows nothing and only takes variables: for benchmarks and fuzzers that look at
// what a bridge hands the presentation and nothing else.
class VariablePlayer : public PlayerControl {
public:
    void Left(float) override {}
    void Top(float) override {}
    void Width(float) override {}
    void Height(float) override {}
    void Movie(const std::string&) override {}
    std::string Movie() const override { return ""; }
    void StopPlay() override {}
};

} // namespace orivance
