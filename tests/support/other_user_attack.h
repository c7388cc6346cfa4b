// Another user's attacks on root's paths, for the tests of code that root runs
// in folders other users own: a root-only victim folder whose every change
// shows, and a child of that user that exchanges a folder in the middle of
// root's path with its own link to the victim again and again (renameat2 with
// RENAME_EXCHANGE).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/forked_body.h"

namespace QvTest {

// A folder of root's that nobody else may enter (0700) holding `entries`
// (relative path → contents; a path ending in "/" is a folder), files 0600 and
// folders 0700. Checksum() covers the name, kind, owner, mode, link count and
// contents of every entry, the folder itself included.
class VictimFolder {
 public:
  VictimFolder(std::string path, const std::map<std::string, std::string>& entries);

  const std::string& path() const { return path_; }

  // One line per entry, in name order, as the checksum sees them.
  std::string Describe() const;
  std::uint64_t Checksum() const;

 private:
  std::string path_;
};

// A child of `user` that exchanges the entries `folder` and `link` (two names
// in one folder that `user` may change) over and over until it is stopped. The
// test makes both names; the child only swaps them.
class Exchanger {
 public:
  Exchanger(std::string folder, std::string link, uid_t user);
  ~Exchanger();
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;

  // Whether the child has made its first exchange (waited for in the
  // constructor) and still runs.
  bool Running() const;

  // Holds the child between two exchanges and puts both names back as they
  // began, so the test can prepare its next try by name. Resume lets it go on.
  void Pause();
  void Resume();

  // Exchanges made so far.
  std::uint64_t Exchanges() const { return counter_->load(); }

 private:
  std::string folder_;
  std::string link_;
  std::atomic<std::uint64_t>* counter_ = nullptr;  // shared with the child
  bool shared_ = true;                             // counter_ is a mapping of ours
  std::unique_ptr<ForkedBody> child_;
  bool paused_ = false;
};

struct AttackResult {
  int tries = 0;         // tries made
  int changedAfter = 0;  // the first try after which the victim had changed; 0: never
  std::string before;    // the victim's description before the first try
  std::string after;     // and after the try that changed it
  std::string leftover;  // what `inspect` found wrong after a try, if anything
};

// Runs `attempt` up to `tries` times, or until `budget` has passed, while
// `exchanger` runs; before each try `prepare` runs with the exchanger paused
// and the names as they began. The victim is compared after every try, and
// `inspect` (when given) is asked with the exchanger paused what the try left
// wrong (empty: nothing); the loop stops at the first finding.
AttackResult RunAttack(Exchanger& exchanger, const VictimFolder& victim,
                       const std::function<void()>& prepare, const std::function<void()>& attempt,
                       const std::function<std::string()>& inspect = nullptr, int tries = 150,
                       std::chrono::milliseconds budget = std::chrono::seconds(4));

}  // namespace QvTest
