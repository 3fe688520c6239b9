#pragma once

#include "engine/link_io.h"

#include <string>

namespace olvenor {

// What a request of the engine reads at the moment it is built, from whoever holds the fields
// (the main form; a test; a program without a window): the detector address, the value a write
// sends, the operator's decimal separator. Texts are UTF-8.
class RequestInputs {
public:
    virtual ~RequestInputs() = default;
    virtual std::string AddressText() const = 0;
    virtual std::string ValueText(ValueField field) const = 0;
    virtual std::string DecimalSeparator() const = 0;
};

} // namespace olvenor
