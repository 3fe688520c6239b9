#pragma once

#include <stdexcept>

namespace olvenor {

// The one error type of the protocol and engine layers; its text is shown to the operator as is.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace olvenor
