#pragma once
// A V4L2 device node as the code that talks to it sees it: one function making the node's ioctl
// calls, so that a test can answer them from a table instead of a driver.
//
// Threads: the functions are pure; an opened node's calls may come from any thread (the kernel
// serialises them).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvella {

// One ioctl on an open node: returns 0 on success, -1 with errno set otherwise.
using V4L2Ioctl = std::function<int(unsigned long request, void* arg)>;

// ioctl() on `fd`, repeated while a signal interrupts it.
int v4l2Ioctl(int fd, unsigned long request, void* arg);

// Opens `path` for reading and writing without blocking; the returned function owns the file and
// closes it with its last copy. Empty, with `error` set to the errno, when the node cannot be opened.
V4L2Ioctl openV4L2Node(const std::filesystem::path& path, int& error);

// The number of a video node's name: "video12" -> 12; none for other names.
std::optional<int> v4l2NodeNumber(const std::string& name);

}  // namespace orvella
