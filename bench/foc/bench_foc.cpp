// field_oriented_control on the host: nanoseconds per call for each method (Google
// Benchmark), over the input sequence of foc_inputs.h with the pelorin configuration
// (bench_foc) or the brevant one (bench_foc_brevant, the same source).
//
//   bench_foc [Google Benchmark options]   the timing
//   bench_foc --digest                     per method: the result digest of 4096 calls
//                                          from cleared integrators (the emulated
//                                          Cortex-M7 run must print the same), and which
//                                          paths the sequence takes, from the
//                                          double-precision reference of the unit tests
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "e70_mc.h"
#include "foc_inputs.h"
#include "foc_reference.h"

volatile uint32_t foc_bench_duty[3];
Bool g_isControllerEngaged = true;

namespace {

constexpr int kCallsPerMethod = 4096;

// The double-precision reference for the configuration built.
#if defined(JOINT_IMAGE_BREVANT)
mc_test::FocReference reference_model() {
  return mc_test::FocReference(mc_test::brevant_drive(), {43.6, 0.0296, 43.6, 0.0296, 1.0, 1.0});
}
#else
mc_test::FocReference reference_model() {
  return mc_test::FocReference(mc_test::pelorin_drive(), {1800.0, 0.5, 1800.0, 0.5, 1.0, 1.0});
}
#endif

std::vector<FocInput> input_sequence() {
  FocInputSequence sequence;
  std::vector<FocInput> inputs(kCallsPerMethod);
  for (FocInput& in : inputs) in = sequence.next();
  return inputs;
}

void clear_integrators() {
  const float no_current[3] = {0.0f, 0.0f, 0.0f};
  g_isControllerEngaged = false;
  field_oriented_control(no_current, 0.0f, 0, 0.0f, BLOCK_COMMUTATION);
  g_isControllerEngaged = true;
}

void set_bench_weights() {
  e70_mc_set_Kffd(1.0f);
  e70_mc_set_Kffq(1.0f);
}

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void BM_FieldOrientedControl(benchmark::State& state) {
  const auto method = static_cast<motor_control_method_t>(state.range(0));
  const std::vector<FocInput> inputs = input_sequence();
  set_bench_weights();
  clear_integrators();
  size_t next = 0;
  for (auto _ : state) {
    const FocInput& in = inputs[next];
    field_oriented_control(in.Iabc, in.Iqref, in.encoderCnt, in.rotorElectricSpeed, method);
    benchmark::ClobberMemory();
    next = (next + 1) % inputs.size();
  }
  state.SetLabel(method == 1   ? "min. harmonic distortion"
                 : method == 2 ? "min. switching loss"
                 : method == 3 ? "min. reference"
                               : "min/max mid-point");
}
BENCHMARK(BM_FieldOrientedControl)->DenseRange(1, 4)->ArgName("method");

int print_digests() {
  const std::vector<FocInput> inputs = input_sequence();
  set_bench_weights();
  // One reference for all methods: it also takes the disengaged call of
  // clear_integrators, which clears its integrators exactly when the core's are cleared
  // (pelorin), and not where they run on (brevant).
  mc_test::FocReference reference = reference_model();
  const float no_current[3] = {0.0f, 0.0f, 0.0f};
  for (motor_control_method_t method = 1; method <= 4; ++method) {
    clear_integrators();
    (void)reference.step(
        {{no_current[0], no_current[1], no_current[2]}, 0.0f, 0, 0.0f, BLOCK_COMMUTATION, false});
    std::array<int, 6> sectors{};
    int d_saturated = 0, q_saturated = 0, overmodulated = 0;
    ResultDigest digest;
    for (const FocInput& in : inputs) {
      field_oriented_control(in.Iabc, in.Iqref, in.encoderCnt, in.rotorElectricSpeed, method);
      digest.add(bits_of(e70_mc_get_Id()));
      digest.add(bits_of(e70_mc_get_Iq()));
      for (int phase = 0; phase < 3; ++phase) digest.add(foc_bench_duty[phase]);
      const mc_test::ReferenceStep step = reference.step({{in.Iabc[0], in.Iabc[1], in.Iabc[2]},
                                                          in.Iqref,
                                                          in.encoderCnt,
                                                          in.rotorElectricSpeed,
                                                          method,
                                                          true});
      ++sectors[step.sector];
      d_saturated += step.d_saturated;
      q_saturated += step.q_saturated;
      overmodulated += step.overmodulated;
    }
    std::printf(
        "method %u calls=%d digest=%08x  sectors %d/%d/%d/%d/%d/%d  d-axis saturated %d  "
        "q-axis saturated %d  over-modulated %d\n",
        static_cast<unsigned>(method), kCallsPerMethod, digest.value(), sectors[0], sectors[1],
        sectors[2], sectors[3], sectors[4], sectors[5], d_saturated, q_saturated, overmodulated);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--digest") == 0) return print_digests();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
