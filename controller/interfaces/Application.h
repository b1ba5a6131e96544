#pragma once

#include <string>

namespace orivance {

// The running program, as App.
class Application {
public:
    virtual ~Application() = default;

    // The folder that holds the program's executable; it ends with a separator only at a root.
    virtual std::string Path() const = 0;
};

} // namespace orivance
