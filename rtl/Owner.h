#pragma once
// TOwner: the one owner of a system handle. It closes the handle when it
// goes, can be moved and never copied, so a handle is closed exactly once.
// Each kind of handle is named by its close function and the value that
// means "no handle" (the one its opening call fails with):
//
//   using TFileHandle = rtl::TOwner<HANDLE, ::CloseHandle, -1>;  // CreateFileW
//   using TFont = rtl::TOwner<HFONT, ::DeleteObject>;            // null
//   using TDescriptor = rtl::TOwner<int, ::close, -1>;
//   using TDirectory = rtl::TOwner<DIR*, ::closedir>;

#include <cstdint>
#include <type_traits>
#include <utility>

namespace rtl {

template <typename T, auto Close, std::intptr_t InvalidValue = 0>
class TOwner {
 public:
  // The invalid value as a T: INVALID_HANDLE_VALUE is (HANDLE)-1, which no
  // constant expression can spell, hence the integer.
  static T Invalid() noexcept {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(InvalidValue);
    } else {
      return static_cast<T>(InvalidValue);
    }
  }

  TOwner() noexcept : FValue(Invalid()) {}
  explicit TOwner(T AValue) noexcept : FValue(AValue) {}
  ~TOwner() { reset(); }

  TOwner(TOwner&& AOther) noexcept : FValue(AOther.release()) {}
  TOwner& operator=(TOwner&& AOther) noexcept {
    if (this != &AOther) reset(AOther.release());
    return *this;
  }
  TOwner(const TOwner&) = delete;
  TOwner& operator=(const TOwner&) = delete;

  T get() const noexcept { return FValue; }
  bool valid() const noexcept { return FValue != Invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the handle up without closing it.
  [[nodiscard]] T release() noexcept { return std::exchange(FValue, Invalid()); }
  // Closes the handle held, if any, and takes AValue.
  void reset(T AValue = Invalid()) noexcept {
    const T old = std::exchange(FValue, AValue);
    if (old != Invalid()) Close(old);
  }

 private:
  T FValue;
};

}  // namespace rtl
