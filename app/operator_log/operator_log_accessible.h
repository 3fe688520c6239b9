#pragma once

namespace olvenor {

// Makes the operator log readable by screen readers: it stands as read-only multi-line text
// whose lines are joined by '\n', with the caret, the selection and each character's place.
// Installs itself once; later calls do nothing.
void InstallOperatorLogAccessible();

} // namespace olvenor
