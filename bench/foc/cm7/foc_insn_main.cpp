// Instruction count of field_oriented_control on an emulated Cortex-M core: the
// Cortex-M7 (QEMU mps2-an500) with the pelorin image's compiler flags and configuration,
// or the Cortex-M4 (mps2-an386) with the brevant image's; duty registers in memory
// (bench/foc/config, bench/foc/config_brevant).  For each method 1..4, from cleared
// integrators, it makes the same 4096 calls twice:
//   - through foc_call_m<N>, whose return point foc_returned_m<N> lets the insncount
//     plugin count every call exactly (begin=field_oriented_control, end=that label), and
//     folds every result (Id, Iq, the three duties) into a digest that the host build
//     of the same sequence must reproduce bit for bit;
//   - timed with SysTick under -icount (one tick is 40 instructions) against the same
//     loop calling an empty function, as a second count by another method.
// The counted runs of all four methods come first, in the order of the host's digest
// run: the brevant core keeps its integrators while disengaged, so each method starts
// where the previous one ended, on both machines alike.
// It also runs the method's own checks: a loop of known length and an empty call.
#include <stdio.h>
#include <string.h>

#include "e70_mc.h"
#include "foc_inputs.h"

#include "bench.h"

volatile uint32_t foc_bench_duty[3];
Bool g_isControllerEngaged = true;

typedef void (*FocCall)(const float*, float, int16_t, float, motor_control_method_t);

extern "C" {
void foc_call_m1(const float*, float, int16_t, float, motor_control_method_t);
void foc_call_m2(const float*, float, int16_t, float, motor_control_method_t);
void foc_call_m3(const float*, float, int16_t, float, motor_control_method_t);
void foc_call_m4(const float*, float, int16_t, float, motor_control_method_t);
void foc_timed_call(const float*, float, int16_t, float, motor_control_method_t);
void empty_call(const float*, float, int16_t, float, motor_control_method_t);
void plain_call(uint32_t passes);
}

namespace {

constexpr uint32_t kCallsPerMethod = 4096;
constexpr uint32_t kInstructionsPerTick = 40;  // SysTick at 25 MHz, 1 ns per instruction
constexpr uint32_t kPlainLoopPasses = 1000;

FocInput s_inputs[kCallsPerMethod];

const FocCall kCountedCalls[4] = {foc_call_m1, foc_call_m2, foc_call_m3, foc_call_m4};

uint32_t bits_of(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// One call while disengaged clears both integrators; every method starts from there.
void clear_integrators() {
  const float no_current[3] = {0.0f, 0.0f, 0.0f};
  g_isControllerEngaged = false;
  field_oriented_control(no_current, 0.0f, 0, 0.0f, BLOCK_COMMUTATION);
  g_isControllerEngaged = true;
}

uint32_t run_counted(motor_control_method_t method) {
  clear_integrators();
  ResultDigest digest;
  const FocCall call = kCountedCalls[method - 1];
  for (const FocInput& in : s_inputs) {
    call(in.Iabc, in.Iqref, in.encoderCnt, in.rotorElectricSpeed, method);
    digest.add(bits_of(e70_mc_get_Id()));
    digest.add(bits_of(e70_mc_get_Iq()));
    for (int phase = 0; phase < 3; ++phase) digest.add(foc_bench_duty[phase]);
  }
  return digest.value();
}

uint32_t ticks_of_loop(FocCall call, motor_control_method_t method) {
  clear_integrators();
  const uint32_t start = systick_now();
  for (const FocInput& in : s_inputs) {
    call(in.Iabc, in.Iqref, in.encoderCnt, in.rotorElectricSpeed, method);
  }
  return systick_elapsed(start, systick_now());
}

}  // namespace

int main() {
  e70_mc_set_Kffd(1.0f);  // the decoupling products run in every call anyway; weigh them in
  e70_mc_set_Kffq(1.0f);
  FocInputSequence sequence;
  for (FocInput& in : s_inputs) in = sequence.next();
  systick_start();

  plain_call(kPlainLoopPasses);
  empty_call(s_inputs[0].Iabc, 0.0f, 0, 0.0f, 0);
  printf("check plain_loop passes=%lu expect=%lu; empty_step expect=1\n",
         static_cast<unsigned long>(kPlainLoopPasses),
         static_cast<unsigned long>(2 * kPlainLoopPasses + 2));

  uint32_t digests[5] = {};
  for (motor_control_method_t method = 1; method <= 4; ++method)
    digests[method] = run_counted(method);
  for (motor_control_method_t method = 1; method <= 4; ++method) {
    const uint32_t digest = digests[method];
    const uint32_t foc_ticks = ticks_of_loop(foc_timed_call, method);
    const uint32_t empty_ticks = ticks_of_loop(empty_call, method);
    // Per call: the loop difference, plus the one instruction of the empty function.
    const uint32_t centi_instructions =
        (foc_ticks - empty_ticks) * kInstructionsPerTick * 100 / kCallsPerMethod + 100;
    printf("method %u calls=%lu digest=%08lx systick_insn_per_call=%lu.%02lu\n",
           static_cast<unsigned>(method), static_cast<unsigned long>(kCallsPerMethod),
           static_cast<unsigned long>(digest), static_cast<unsigned long>(centi_instructions / 100),
           static_cast<unsigned long>(centi_instructions % 100));
  }
  return 0;
}
