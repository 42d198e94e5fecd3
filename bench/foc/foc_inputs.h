// The input sequence of the FOC benchmarks, the same on the host and on the emulated
// Cortex-M7 (C++17, no library beyond <stdint.h>): phase currents of up to +-8 A, a
// current command of up to +-5 A and a speed of up to +-3000 electrical rad/s, drawn from
// a fixed xorshift sequence, with the rotor count stepping by 997 (prime to 4096, so every
// angle comes round).  The errors are large enough that both PI controllers saturate
// often and the voltage vector leaves the hexagon now and then, so the over-modulation
// path is timed too; each call sees the integrators the previous calls left.
#pragma once

#include <stdint.h>

struct FocInput {
  float Iabc[3];
  float Iqref;
  int16_t encoderCnt;
  float rotorElectricSpeed;
};

class FocInputSequence {
 public:
  explicit FocInputSequence(uint32_t seed = 0x2545F491u) : state_(seed), count_(0) {}

  FocInput next() {
    FocInput in;
    in.Iabc[0] = uniform(8.0f);
    in.Iabc[1] = uniform(8.0f);
    in.Iabc[2] = uniform(8.0f);
    in.Iqref = uniform(5.0f);
    in.encoderCnt = static_cast<int16_t>((count_ * 997u) & 0xFFFu);
    in.rotorElectricSpeed = uniform(3000.0f);
    ++count_;
    return in;
  }

 private:
  uint32_t bits() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [-amplitude, amplitude), on a grid of 2^-23 of the range.
  float uniform(float amplitude) {
    const float unit = static_cast<float>(bits() >> 8) * (1.0f / 8388608.0f);  // [0, 2)
    return (unit - 1.0f) * amplitude;
  }

  uint32_t state_;
  uint32_t count_;
};

// FNV-1a over 32-bit words: a digest of every result of a run, compared between builds.
class ResultDigest {
 public:
  void add(uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) {
      hash_ ^= (word >> (8 * byte)) & 0xFFu;
      hash_ *= 16777619u;
    }
  }
  uint32_t value() const { return hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};
