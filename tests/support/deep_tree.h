// Chains of folders deeper than any path the system takes whole, built and
// checked by descriptor, and a forked copy of the test process that runs a
// body under descriptor and address-space limits, for the tests of walks and
// copies of trees of any depth.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QvTest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The exit status of a limited body that an exception left, and of one whose
// limits could not be set.
inline constexpr int kThrew = 99;
inline constexpr int kNoLimits = 98;

// Builds below the new folder `top` a chain of `depth` folders named `name`,
// each inside the one before, by descriptor: the whole path is far too long
// for one system call. `top` and every folder of the chain but the last hold
// `files` (mode 0644, each holding its own name), half made before the
// sub-folder and half after, so that some come after it in the listing,
// whatever the file system's order. Fails the current test when it cannot.
void BuildChain(const std::string& top, int depth, const std::string& name,
                const std::vector<std::string>& files = {});

// What differs between the tree at `top` and the chain BuildChain made with
// the same arguments, level by level (entries, types, modes, contents); empty
// when nothing does.
std::string DiffFromChain(const std::string& top, int depth, const std::string& name,
                          const std::vector<std::string>& files = {});

// `top` followed by `count` times "/" and `name`.
std::string Below(const std::string& top, int count, const std::string& name);

// How many descriptors this process has open.
size_t OpenDescriptors();

// Runs `body` in a forked copy of this process with at most `openFiles`
// descriptors and, unless AddressSanitizer keeps its own reserve beyond any
// limit, at most `addressSpace` bytes of address space. Its exit status
// (kThrew when an exception left `body`, kNoLimits when the limits could not
// be set), or nullopt when it had not ended within `timeoutMs` (it is then
// killed). `body` must not return through the test framework.
std::optional<int> RunWithinLimits(rlim_t openFiles, rlim_t addressSpace, int timeoutMs,
                                   const std::function<int()>& body);

// The same with address space for `margin` more bytes than the copy uses when
// `body` starts (its stack already grown), so that `body` runs out of memory
// part way. Not with AddressSanitizer, whose reserve no such limit leaves.
std::optional<int> RunNearlyOutOfMemory(rlim_t margin, int timeoutMs, const std::function<int()>& body);

}  // namespace QvTest
