#pragma once

// COM helpers of the Win32 facilities. Private to platform/win32: it includes <windows.h>.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

namespace pemble::win32 {

// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T** out() { return &pointer_; }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

// COM for this thread while the scope lasts; a thread that has COM already keeps its mode.
class ComScope {
 public:
  explicit ComScope(DWORD mode = COINIT_MULTITHREADED)
      : initialised_(SUCCEEDED(CoInitializeEx(nullptr, mode))) {}
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

}  // namespace pemble::win32
