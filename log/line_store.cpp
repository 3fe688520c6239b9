/*
 * Looks each text up by hash, so a repeated line costs one more number in lines_.
 */
#include "log/line_store.h"

#include <limits>
#include <stdexcept>

namespace olvenor {

LineStore::TextId LineStore::Append(std::string_view text)
{
    auto found = ids_.find(text);
    if (found == ids_.end()) {
        if (texts_.size() >= std::numeric_limits<TextId>::max())
            throw std::length_error("operator log: too many distinct texts");
        const auto id = static_cast<TextId>(texts_.size());
        texts_.emplace_back(text);
        // The key must view the stored copy: the caller's text may not outlive this call.
        found = ids_.emplace(std::string_view(texts_.back()), id).first;
    }
    lines_.push_back(found->second);
    return found->second;
}

} // namespace olvenor
