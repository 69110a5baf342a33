// The cost of password storage: hashing a new password and checking one against each stored form. The
// current form is meant to cost tens of milliseconds per check; the old forms cost next to nothing.
#include <benchmark/benchmark.h>

#include "tarn_web/db/web/password.hpp"

namespace {

using tarn::web::PasswordMatch;

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarn::web::hash_password("abc12345_pass"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyPassword(benchmark::State& state) {
  const std::string stored = tarn::web::hash_password("abc12345_pass").value();
  for (auto _ : state) {
    if (tarn::web::verify_password("abc12345_pass", stored) != PasswordMatch::Yes) state.SkipWithError("no match");
  }
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyOldKeyedForm(benchmark::State& state) {
  const std::string stored = tarn::web::old_keyed_form("abc12345_pass", 4321);
  for (auto _ : state) {
    if (tarn::web::verify_password("abc12345_pass", stored) != PasswordMatch::OldForm) state.SkipWithError("no match");
  }
}
BENCHMARK(BM_VerifyOldKeyedForm);

}  // namespace

BENCHMARK_MAIN();
