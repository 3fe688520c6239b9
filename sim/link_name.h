#pragma once

#include <string>

namespace olvenor::sim {

// A symbolic link with a stable name to the pseudo-terminal, which gets a new name each run,
// so the tool can keep one port setting while the simulator restarts. A link left behind by
// an earlier run is replaced; anything else at that path is refused. Removed on destruction
// unless another run has taken it over meanwhile.
class LinkName {
public:
    LinkName(std::string link, std::string target); // throws std::runtime_error
    ~LinkName();
    LinkName(const LinkName&) = delete;
    LinkName& operator=(const LinkName&) = delete;

private:
    std::string link_;
    std::string target_;
};

} // namespace olvenor::sim
