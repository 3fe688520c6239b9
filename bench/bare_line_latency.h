#pragma once

// The floor under the reply's road to the display: how long the kernel takes to hand a reply
// written on a pseudo-terminal's master to a reader waiting on its slave, with no Qt and no
// program in between. On a virtual machine the tty layer's worker thread puts a tail of a few
// milliseconds on this that no reader can remove.

#include <cstddef>
#include <vector>

namespace bench {

// Milliseconds from just before each write of a 9-byte reply (after a random 2 to 12 ms, as the
// benchmark's detector answers) to this thread's poll() on the raw slave returning; empty when
// no pseudo-terminal could be made.
std::vector<double> BareLineLatencies(std::size_t samples);

} // namespace bench
