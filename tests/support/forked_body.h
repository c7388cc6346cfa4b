// A forked copy of the test process that runs one body (as root or another
// user), with a time-out that tells a hang from an end, and the FIFO handshake
// with which a test holds that copy at a chosen moment.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace QvTest {

class ForkedBody {
 public:
  // Forks; the copy drops to `user` (its group, no supplementary groups) when
  // one is given, sends its standard error to `stderr_path` when that is not
  // empty, runs `body` and ends with what it returns. `body` must not return
  // through the test framework.
  explicit ForkedBody(const std::function<int()>& body, std::optional<uid_t> user = std::nullopt,
                      const std::string& stderr_path = "");
  // Kills and reaps the copy when it still runs.
  ~ForkedBody();
  ForkedBody(const ForkedBody&) = delete;
  ForkedBody& operator=(const ForkedBody&) = delete;

  pid_t pid() const { return pid_; }

  // The copy's exit status (128 + the signal number when a signal ended it),
  // or nullopt when it has not ended within `timeout_ms`; it is then killed.
  std::optional<int> WaitFor(int timeout_ms);

  // True while the copy has not ended (it is not reaped here).
  bool Running() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Opens the FIFO `fifo` for writing as soon as a reader has it open: the copy
// has then reached the moment at which it reads it, and waits there until the
// returned descriptor is written to or closed. -1 when `copy` ends, or
// `timeout_ms` passes, before it opens the FIFO.
int OpenWhenReaderWaits(const std::string& fifo, const ForkedBody& copy, int timeout_ms);

// The same for a reader that is not a forked copy (a thread of this process):
// -1 as soon as `reader_gone` says it will never open the FIFO.
int OpenWhenReaderWaits(const std::string& fifo, const std::function<bool()>& reader_gone,
                        int timeout_ms);

}  // namespace QvTest
