/*
 * Runs each check in a forked child and prints its answer as a row of a table. The child sends its
 * result through a pipe and exits; the parent collects bytes until the pipe closes or the bound is
 * over, then reaps the child or kills it. run() goes through the rows in the order they were added
 * and turns the outcomes into one exit status.
 */
#include "adapters/core/SelfTest.h"

#include "adapters/core/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orivance {

namespace {

// What a child sends: one byte of outcome, then the detail.
constexpr size_t maxDetail = 400;

std::string_view outcomeName(SelfTest::Outcome outcome) {
    switch (outcome) {
    case SelfTest::Outcome::ok:
        return "ok";
    case SelfTest::Outcome::failed:
        return "failed";
    case SelfTest::Outcome::notConfigured:
        return "not configured";
    }
    return "failed";
}

// One line of text: a detail from a device or a library must not break the table.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text.substr(0, maxDetail);
}

[[noreturn]] void childRuns(const SelfTest::Check& check, int fd) {
    SelfTest::Result result{SelfTest::Outcome::failed, {}};
    try {
        result = check();
    } catch (const std::exception& error) {
        result = {SelfTest::Outcome::failed, error.what()};
    }
    // The outcome's number becomes the first byte: ok with "ready" is sent as a zero byte and five
    // letters. The zero does no harm, as the string carries its length.
    const std::string message = static_cast<char>(result.outcome) + oneLine(result.detail);
    writeAll(fd, message);
    // No destructors or exit handlers of the parent's objects in the child.
    ::_exit(0);
}

} // namespace

void SelfTest::add(std::string name, Check check) {
    m_rows.push_back({std::move(name), std::move(check)});
}

SelfTest::Result SelfTest::runBounded(const Check& check, std::chrono::milliseconds bound) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return {Outcome::failed, std::string("cannot run the check: ") + std::strerror(errno)};
    // Owned before the fork, so that the early return below closes both ends.
    FileDescriptor reading(ends[0]);
    FileDescriptor writing(ends[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return {Outcome::failed, std::string("cannot run the check: ") + std::strerror(errno)};
    if (child == 0) {
        reading.release();
        childRuns(check, writing.get());
    }
    // The parent's copy of the write end must go, or read() would not report the end of file when
    // the child exits.
    writing.reset();
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    while (!ended) {
        // Computed afresh each round, so that an answer in pieces does not start the bound again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{reading.get(), POLLIN, 0};
        // Time run out is tested first: a negative timeout would make poll() wait without limit.
        if (left.count() <= 0 || retryOnInterrupt([&] {
                                     return ::poll(&waiting, 1, static_cast<int>(left.count()));
                                 }) <= 0)
            break;
        char buffer[512];
        const ssize_t got =
            retryOnInterrupt([&] { return ::read(reading.get(), buffer, sizeof buffer); });
        if (got > 0)
            message.append(buffer, static_cast<size_t>(got));
        else
            ended = true;
    }
    // After the kill the child gets up to 100 looks 10 ms apart, about a second, to be reaped.
    if (!ended) {
        ::kill(child, SIGKILL);
        // A child in an uninterruptible wait on the device dies only when that wait ends: it is
        // left behind rather than waited for.
        for (int tries = 0; tries < 100 && ::waitpid(child, nullptr, WNOHANG) == 0; ++tries)
            ::usleep(10'000);
        return {Outcome::failed,
                "timed out: no answer within " + std::to_string(bound.count() / 1000) + " s"};
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Nothing sent means the child died before its answer; a first byte above 2 is no Outcome. The
    // status shown is the raw one of waitpid(), so an exit code of 1 reads 256.
    if (message.empty() || static_cast<unsigned char>(message[0]) > 2)
        return {Outcome::failed,
                "the check ended without a result (status " + std::to_string(status) + ")"};
    return {static_cast<Outcome>(message[0]), message.substr(1)};
}

int SelfTest::run(std::ostream& out, std::chrono::milliseconds bound) const {
    int status = 0;
    for (const auto& row : m_rows) {
        const Result result = runBounded(row.check, bound);
        // A check that is not configured leaves the status at 0.
        if (result.outcome == Outcome::failed)
            status = 1;
        const std::string_view outcome = outcomeName(result.outcome);
        // The outcome starts at column 14, or one space after a longer name. The longest outcome,
        // "not configured", has 14 characters, so the 16 less its size stays positive. std::endl
        // flushes, so the row shows while the next check runs.
        out << row.name << std::string(row.name.size() < 14 ? 14 - row.name.size() : 1, ' ')
            << outcome << std::string(16 - outcome.size(), ' ') << result.detail << std::endl;
    }
    return status;
}

} // namespace orivance
