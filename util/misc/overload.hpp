// `Overload`: one visitor made of several lambdas, for `std::visit` over a variant whose alternatives each
// want their own branch. Header only; a type, no state of its own.
#pragma once

namespace tarn {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace tarn
