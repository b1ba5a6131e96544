#pragma once

#include "testkit/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cups/cups.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

// A CUPS scheduler of the test's own: configuration, spool, logs and socket in a fresh folder,
// one raw queue "receipts" that throws the data away but keeps every job's document in the spool.
// libcups in this process is pointed at it. It runs only while the test wants it and never
// outlives the test: stopped by the destructor, and killed with the test process if that dies.
class PrivateCupsd {
public:
    static constexpr const char* cupsd = "/usr/sbin/cupsd";

    // Why no scheduler of our own can run here; "" when one can.
    static std::string unavailable() {
        if (::geteuid() != 0)
            return "a private cupsd must run as root (CI runs the tests as root)";
        if (::access(cupsd, X_OK) != 0)
            return std::string(cupsd) +
                   " is missing (Debian's cups-daemon; scripts/install-deps.sh)";
        return "";
    }

    explicit PrivateCupsd(bool queueIsDefault = true) {
        const auto& root = m_folder.path();
        for (const char* folder : {"spool/tmp", "cache", "state", "client"})
            std::filesystem::create_directories(root / folder);
        m_socket = (root / "cups.sock").string();
        const auto written = [&](const std::string& name, std::string text) {
            for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;)
                text.replace(at, 6, root.string());
            m_folder.write(name, text);
        };
        written("cupsd.conf", R"(Listen @ROOT@/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobFiles Yes
PreserveJobHistory Yes
<Location />
Order allow,deny
Allow all
</Location>
<Policy default>
<Limit All>
Order deny,allow
</Limit>
</Policy>
)");
        written("cups-files.conf", R"(ServerRoot @ROOT@
RequestRoot @ROOT@/spool
TempDir @ROOT@/spool/tmp
CacheDir @ROOT@/cache
StateDir @ROOT@/state
ErrorLog @ROOT@/error_log
AccessLog @ROOT@/access_log
PageLog @ROOT@/page_log
FileDevice Yes
SystemGroup root
LogFileGroup root
)");
        const std::string tag = queueIsDefault ? "DefaultPrinter" : "Printer";
        written("printers.conf", "<" + tag + R"( receipts>
Info Receipt printer of the test
DeviceURI file:///dev/null
State Idle
Accepting Yes
</)" + tag + ">\n");
        // The client side: no client.conf, lpoptions or printer variables of the machine's.
        m_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("CUPS_SERVER", m_socket.c_str(), 1);
        ::setenv("CUPS_SERVERROOT", (root / "client").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        ::unsetenv("LPDEST");
        ::unsetenv("PRINTER");
        cupsSetServer(nullptr);
    }

    ~PrivateCupsd() {
        stop();
        ::unsetenv("CUPS_SERVER");
        ::unsetenv("CUPS_SERVERROOT");
        ::setenv("HOME", m_home.c_str(), 1);
        cupsSetServer(nullptr);
    }

    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // Starts the scheduler and waits until it answers; "" when it does, else why not.
    std::string start() {
        const std::string log = (m_folder.path() / "cupsd.out").string();
        const std::string conf = (m_folder.path() / "cupsd.conf").string();
        const std::string files = (m_folder.path() / "cups-files.conf").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(cupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return "cupsd ended at start: " + m_folder.read("cupsd.out") +
                       m_folder.read("error_log");
            }
            if (http_t* http = connect()) {
                httpClose(http);
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return "cupsd did not answer within 20 s: " + m_folder.read("error_log");
    }

    // Stops the scheduler and waits for it to end.
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        std::filesystem::remove(m_socket);
    }

    struct Job {
        int id;
        ipp_jstate_t state;
        std::string document; // the spooled file
    };

    // Every job the scheduler knows, finished ones included, oldest first.
    std::vector<Job> jobs() {
        std::vector<Job> found;
        http_t* http = connect();
        if (!http)
            return found;
        cups_job_t* list = nullptr;
        const int count = cupsGetJobs2(http, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
        for (int index = 0; index < count; ++index) {
            char document[32];
            std::snprintf(document, sizeof document, "spool/d%05d-001", list[index].id);
            found.push_back({list[index].id, list[index].state, document});
        }
        cupsFreeJobs(count, list);
        httpClose(http);
        std::sort(found.begin(), found.end(),
                  [](const Job& a, const Job& b) { return a.id < b.id; });
        return found;
    }

    // The jobs once each of them is done with, or after 20 s as they are.
    std::vector<Job> finishedJobs() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<Job> all = jobs();
            const bool done = std::all_of(all.begin(), all.end(), [](const Job& job) {
                return job.state >= IPP_JSTATE_CANCELED;
            });
            if (done || std::chrono::steady_clock::now() > deadline)
                return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Pauses the queue "receipts" or resumes it, as cupsdisable and cupsenable do; "" when done,
    // else why not.
    std::string pauseQueue(bool paused) {
        return request(paused ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER, "");
    }

    // Gives the queue "receipts" the printer-state-reasons a printer's backend would report
    // ("media-empty-error", "none"); "" when done, else why not.
    std::string setReasons(const std::string& reasons) {
        return request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, reasons);
    }

    const TempFolder& folder() const { return m_folder; }

private:
    std::string request(ipp_op_t operation, const std::string& reasons) {
        http_t* http = connect();
        if (!http)
            return "cupsd does not answer";
        ipp_t* request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/printers/receipts");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "root");
        if (!reasons.empty())
            ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                         nullptr, reasons.c_str());
        ippDelete(cupsDoRequest(http, request, "/admin/"));
        httpClose(http);
        return cupsLastError() <= IPP_STATUS_OK_CONFLICTING ? "" : cupsLastErrorString();
    }

    http_t* connect() const {
        return httpConnect2(m_socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000,
                            nullptr);
    }

    TempFolder m_folder;
    std::string m_socket;
    std::string m_home;
    pid_t m_pid = -1;
};

} // namespace orivance
