/*
 * Puts a symbolic link in place by renaming a temporary one over it, and takes it away on
 * destruction if it still leads to the same target.
 */
#include "sim/link_name.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace olvenor::sim {

namespace {

std::string Failure(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

std::string LinkTarget(const std::string& link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0)
        return {};
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace

LinkName::LinkName(std::string link, std::string target)
    : link_(std::move(link)), target_(std::move(target))
{
    struct stat existing {};
    // lstat looks at the link itself, so a leftover link whose target is gone still counts as a
    // link and can be replaced.
    if (::lstat(link_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error(link_ + " уже существует и не является символической ссылкой");

    // Made under a temporary name and renamed over the old link, so the name never dangles
    // and never points anywhere else.
    const std::string temporary = link_ + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target_.c_str(), temporary.c_str()) != 0)
        throw std::runtime_error(Failure("не удалось создать ссылку", temporary));
    if (::rename(temporary.c_str(), link_.c_str()) != 0) {
        // The text is built before unlink, which may overwrite errno. The destructor doesn't run
        // after a throw here, so the temporary link is removed by hand.
        const std::string message = Failure("не удалось создать ссылку", link_);
        ::unlink(temporary.c_str());
        throw std::runtime_error(message);
    }
}

LinkName::~LinkName()
{
    // A link that can't be read gives an empty target.
    if (LinkTarget(link_) == target_)
        ::unlink(link_.c_str());
}

} // namespace olvenor::sim
