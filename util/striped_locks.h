#pragma once
// A fixed set of locks shared out by the hash of a name. Writers of files
// whose names come from outside (author IDs in request files, for example)
// still serialise per file, but the set never grows with the names seen:
// two names may share a lock, which only makes one wait for the other.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace sm {

template <size_t N>
class TStripedLocks {
 public:
  std::mutex& For(std::string_view name) { return Locks_[std::hash<std::string_view>{}(name) % N]; }
  static constexpr size_t Size() { return N; }

 private:
  std::array<std::mutex, N> Locks_;
};

}  // namespace sm
