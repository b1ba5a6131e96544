#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orivance {

// The table of orivance-kiosk --self-test: one row per check. Each check runs in a child
// process of its own with a bound, so that a device that never answers (or a library that
// waits on it) is killed and its row says so, instead of holding the table.
class SelfTest {
public:
    enum class Outcome { ok, failed, notConfigured };
    struct Result {
        Outcome outcome;
        std::string detail;
    };
    // What a check does: its result, or a std::exception whose what() is why it failed.
    using Check = std::function<Result()>;

    void add(std::string name, Check check);

    // Runs the checks one after another (before any thread is started: they are forked), writing
    // each row as it ends. Returns 0 when no check failed, else 1.
    int run(std::ostream& out, std::chrono::milliseconds bound) const;

    // What the child of one check says: its row's outcome and detail. For the test of the table.
    static Result runBounded(const Check& check, std::chrono::milliseconds bound);

private:
    struct Row {
        std::string name;
        Check check;
    };
    std::vector<Row> m_rows;
};

} // namespace orivance
