#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orivance {

// A process that runs the web engine, and the processes the engine starts under it, by kind:
// "kiosk" (the root), "renderer" (forked by the engine's zygote, whose command line it keeps) and
// "other" (the zygote, the GPU and utility processes), read from /proc.
namespace engineProcesses {

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline long statusField(const std::string& status, const std::string& name) {
    const size_t at = status.find("\n" + name + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 2);
}

struct Process {
    pid_t pid = 0;
    std::string kind;
    double residentMb = 0;
    double anonymousMb = 0; // anonymous and shared memory: what it keeps, not library pages
};

// The root and its descendants.
inline std::vector<Process> list(pid_t root) {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, double> resident;
    std::map<pid_t, double> anonymous;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string status = readAll(entry.path() / "status");
        parents[std::stoi(name)] = static_cast<pid_t>(statusField(status, "PPid"));
        resident[std::stoi(name)] = statusField(status, "VmRSS") / 1024.0;
        anonymous[std::stoi(name)] =
            (statusField(status, "RssAnon") + statusField(status, "RssShmem")) / 1024.0;
    }
    const auto zygote = [](pid_t p) {
        return readAll("/proc/" + std::to_string(p) + "/cmdline").find("--type=zygote") !=
               std::string::npos;
    };
    std::vector<Process> found;
    for (const auto& [pid, parent] : parents) {
        bool ours = pid == root;
        for (pid_t up = parent; !ours && up > 1; up = parents.count(up) ? parents[up] : 0)
            ours = up == root;
        if (!ours)
            continue;
        const std::string kind = pid == root                     ? "kiosk"
                                 : zygote(pid) && zygote(parent) ? "renderer"
                                                                 : "other";
        found.push_back({pid, kind, resident[pid], anonymous[pid]});
    }
    return found;
}

// Resident MB of each kind.
inline std::map<std::string, double> residentByKind(pid_t root) {
    std::map<std::string, double> kinds;
    for (const Process& process : list(root))
        kinds[process.kind] += process.residentMb;
    return kinds;
}

// Resident MB of each kind, and of each its anonymous memory alone ("renderer-anon", ...).
inline std::map<std::string, double> memoryByKind(pid_t root) {
    std::map<std::string, double> kinds;
    for (const Process& process : list(root)) {
        kinds[process.kind] += process.residentMb;
        kinds[process.kind + "-anon"] += process.anonymousMb;
    }
    return kinds;
}

// The slope of the least-squares line through the points, y per x.
inline double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

} // namespace engineProcesses

} // namespace orivance
