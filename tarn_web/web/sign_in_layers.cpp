#include "tarn_web/web/sign_in_layers.hpp"

namespace tarn::web {

SignInLayers build_sign_in_layers() {
  Layer pass = [](Handler inner) { return inner; };
  return SignInLayers{pass, pass, pass};
}

}  // namespace tarn::web
