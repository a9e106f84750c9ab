#pragma once
// Owner of one reference to a libre object (freed with mem_deref). The
// objects are created and released on the engine's libre thread only:
// libre's reference counts are not thread-safe.
#include <re.h>

#include <utility>

namespace sm {

template <class T>
class TReRef {
 public:
  TReRef() = default;
  explicit TReRef(T* p) : p_(p) {}
  ~TReRef() { reset(); }
  TReRef(const TReRef&) = delete;
  TReRef& operator=(const TReRef&) = delete;
  TReRef(TReRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TReRef& operator=(TReRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For libre's allocators, which write the new object through T**.
  T** out() {
    reset();
    return &p_;
  }
  void reset(T* p = nullptr) {
    T* old = std::exchange(p_, p);
    if (old) mem_deref(old);
  }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace sm
