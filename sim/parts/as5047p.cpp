/*
 * Simulates an angle sensor with a 16-bit serial interface and incremental A, B and index outputs.
 * Chip select frames the traffic: its falling edge fixes the answer, exchange() shifts that out
 * while collecting the host's word, and the rising edge judges timing and length before execute()
 * may run the word. An answer therefore belongs to an earlier frame's command. The rotor angle
 * feeds both the angle registers and the output lines, and a write to the settings moves the lines
 * to match.
 */
#include "as5047p.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace vparts {

namespace {

constexpr uint16_t kReadBit = 1u << 14;
constexpr uint16_t kErrorFlag = 1u << 14;
constexpr uint16_t kAddressMask = 0x3FFF;
constexpr uint16_t kDataMask = 0x3FFF;
constexpr unsigned kFrameBits = 16;
constexpr unsigned kRequiredSpiMode = 1;  // CPOL 0, data sampled on the falling edge
constexpr double kCountsPerTurn = 16384.0;

// SETTINGS1 / SETTINGS2 fields.
constexpr uint8_t kDirBit = 1u << 2;
constexpr uint8_t kUvwAbiBit = 1u << 3;
constexpr uint8_t kAbiBinBit = 1u << 5;
constexpr unsigned kAbiResShift = 5;

// PROG bits that would program the one-time memory.
constexpr uint16_t kProgOtpRefresh = 1u << 2;
constexpr uint16_t kProgOtp = 1u << 3;

// DIAAGC.
constexpr uint16_t kDiaLoopsFinished = 1u << 8;
constexpr uint16_t kDiaMagh = 1u << 10;
constexpr uint16_t kDiaMagl = 1u << 11;

bool parity_even(uint16_t word) { return (std::popcount(word) & 1) == 0; }

// Remainder in 0..modulus-1 for a positive modulus, also for negative positions: -1 modulo 4000
// gives 3999, where % gives -1.
int64_t floor_mod(int64_t value, int64_t modulus) {
  const int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

bool readable(uint16_t address) {
  using namespace as5047p_reg;
  switch (address) {
    case kNop:
    case kErrfl:
    case kProg:
    case kZposm:
    case kZposl:
    case kSettings1:
    case kSettings2:
    case kDiaagc:
    case kMag:
    case kAngleunc:
    case kAnglecom: return true;
    default: return false;
  }
}

bool writable(uint16_t address) {
  using namespace as5047p_reg;
  switch (address) {
    case kProg:
    case kZposm:
    case kZposl:
    case kSettings1:
    case kSettings2: return true;
    default: return false;
  }
}

}  // namespace

// Bit 15 of the input is discarded and then set so that the count of ones is even: 0x0001 becomes
// 0x8001, 0x0003 stays.
uint16_t as5047p_with_parity(uint16_t word) {
  const uint16_t low = word & 0x7FFFu;
  return static_cast<uint16_t>(low | ((std::popcount(low) & 1) ? 0x8000u : 0u));
}

As5047p::As5047p(vchip::Chip& chip, As5047pSettings settings)
    : chip_(chip),
      settings_(settings),
      zposm_(settings.zposm),
      zposl_(settings.zposl),
      settings1_(settings.settings1),
      settings2_(settings.settings2),
      garbage_state_(settings.garbage_seed == 0 ? 1u : settings.garbage_seed),
      rotor_turns_(settings.initial_rotor_turns) {
  // Decoding comes first because the test below needs steps_per_turn_. A zero seed was replaced by
  // 1 above, since garbage() can never leave state 0.
  decode_abi_settings();
  abi_position_ = step_at(rotor_turns_);
  if (abi_enabled_ && steps_per_turn_ != 0) {
    set_abi_lines(abi_position_);
  }
}

// Both callbacks capture this, so the sensor must stay at its address for as long as the USART can
// call them.
void As5047p::connect(vchip::Usart& usart) {
  usart.connect_spi_slave([this](const vchip::SpiCharacter& c) { return exchange(c); });
  usart.on_chip_select([this](bool high, vchip::Cycles when) { chip_select_changed(high, when); });
}

double As5047p::ns_between(vchip::Cycles from, vchip::Cycles to) const {
  return to >= from ? chip_.seconds_from_cycles(to - from) * 1e9
                    : -chip_.seconds_from_cycles(from - to) * 1e9;
}

uint16_t As5047p::garbage() {
  // xorshift32: deterministic for a given seed.
  uint32_t x = garbage_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  garbage_state_ = x;
  return static_cast<uint16_t>(x);
}

// ---------------------------------------------------------------------------------------
// Serial interface.

void As5047p::set_fault(As5047pFault fault) {
  // A sensor that dies or comes back starts with no frame open.
  if (fault == As5047pFault::kDead || fault_ == As5047pFault::kDead) chip_select_low_ = false;
  fault_ = fault;
}

void As5047p::chip_select_changed(bool high, vchip::Cycles when) {
  if (fault_ == As5047pFault::kDead) return;
  if (!high) {
    chip_select_low_ = true;
    frame_ = As5047pFrame{};
    frame_.chip_select_low_cycles = when;
    // The high-time check comes before latch_answer(), which gives garbage when the frame already
    // has a violation. The first frame has no earlier rise to measure from.
    if (any_rise_seen_) {
      frame_.chip_select_high_before_ns = ns_between(last_rise_cycles_, when);
      if (frame_.chip_select_high_before_ns < settings_.t_csn_min_ns)
        frame_.violations |= kViolationTcsn;
    }
    answer_ = latch_answer();
    return;
  }
  chip_select_low_ = false;
  end_frame(when);
  any_rise_seen_ = true;
  last_rise_cycles_ = when;
}

// Pending garbage spoils one answer only, and returns before ERRFL is touched. A valid ERRFL read
// takes the content and the error flag first and clears afterwards, so that answer still shows the
// errors.
uint16_t As5047p::latch_answer() {
  const bool garbled = pending_garbage_ || frame_.violations != kViolationNone;
  pending_garbage_ = false;
  if (garbled) return garbage();
  const uint16_t data = register_value(pending_register_);
  const bool error = errfl_ != 0 || fault_ == As5047pFault::kErrorFlag;
  if (pending_register_ == as5047p_reg::kErrfl) errfl_ = 0;
  return as5047p_with_parity(static_cast<uint16_t>((error ? kErrorFlag : 0u) | (data & kDataMask)));
}

uint16_t As5047p::exchange(const vchip::SpiCharacter& c) {
  const uint16_t all_ones = static_cast<uint16_t>((1u << c.bits) - 1u);
  if (fault_ == As5047pFault::kDead) return all_ones;  // the undriven line's pull-up
  if (!chip_select_low_) {
    ++counts_.characters_without_chip_select;
    return all_ones;  // MISO is high-impedance while chip select is high
  }
  if (frame_.bits == 0 &&
      ns_between(frame_.chip_select_low_cycles, c.first_edge_cycles) < settings_.t_l_min_ns)
    frame_.violations |= kViolationTl;
  if (chip_.seconds_from_cycles(c.bit_cycles) * 1e9 < settings_.clock_period_min_ns)
    frame_.violations |= kViolationClock;
  if (c.spi_mode != kRequiredSpiMode) frame_.violations |= kViolationSpiMode;

  // With 8-bit characters the first gets answer_ shifted right by 8, the high byte, and the second
  // by 0, the low byte. A violation turns this and the following characters of the frame to
  // garbage.
  uint16_t miso = 0;
  if (frame_.violations != kViolationNone) {
    miso = garbage() & all_ones;
  } else if (frame_.bits + c.bits <= kFrameBits) {
    miso = static_cast<uint16_t>((answer_ >> (kFrameBits - frame_.bits - c.bits)) & all_ones);
  }  // bits beyond the 16th read 0
  frame_.mosi = (frame_.mosi << c.bits) | (c.mosi & all_ones);
  frame_.miso = (frame_.miso << c.bits) | miso;
  frame_.bits += c.bits;
  last_character_end_cycles_ = c.end_cycles;
  last_edge_cycles_ = c.last_edge_cycles;
  return miso;
}

// One outcome applies to a frame with clocks: a timing violation spoils the next answer, a wrong
// length sets the framing error, and a frame with neither is executed. Both failures also cancel a
// data frame that was due, so the next word is taken as a command.
void As5047p::end_frame(vchip::Cycles when) {
  frame_.chip_select_high_cycles = when;
  if (frame_.bits == 0) return;  // a chip-select pulse without clocks is no frame
  ++counts_.frames;
  // Chip select raised inside a character makes the frame incomplete. The hold time is then not
  // checked, so this alone counts as a framing error and not as a timing violation.
  const bool complete = last_character_end_cycles_ <= when;
  if (complete && ns_between(last_edge_cycles_, when) < settings_.t_h_min_ns)
    frame_.violations |= kViolationTh;
  if (frame_.violations != kViolationNone) {
    ++counts_.timing_violations;
    pending_garbage_ = true;
    data_frame_expected_ = false;
  } else if (!complete || frame_.bits != kFrameBits) {
    ++counts_.framing_errors;
    errfl_ |= kAs5047pFrerr;
    pending_register_ = as5047p_reg::kNop;
    data_frame_expected_ = false;
  } else {
    execute(static_cast<uint16_t>(frame_.mosi));
  }
  for (auto& observer : frame_observers_) observer(frame_);
}

// A write takes two frames: the command names the register, the next word is its data. Answers run
// one frame behind, so the data frame returns the old content and the frame after it the new.
void As5047p::execute(uint16_t word) {
  if (!parity_even(word)) {
    ++counts_.parity_errors;
    errfl_ |= kAs5047pParerr;
    pending_register_ = as5047p_reg::kNop;
    data_frame_expected_ = false;
    return;
  }
  if (data_frame_expected_) {
    data_frame_expected_ = false;
    if (data_frame_discarded_) {
      pending_register_ = as5047p_reg::kNop;
      return;
    }
    // With writes lost the register keeps its value but the frame still counts as executed; the
    // old content in the next answer is what shows the loss.
    if (fault_ != As5047pFault::kWritesLost) write_register(write_address_, word & kDataMask);
    frame_.executed = true;
    pending_register_ = write_address_;  // the next answer carries the new content
    return;
  }
  const uint16_t address = word & kAddressMask;
  const bool read = (word & kReadBit) != 0;
  if (read ? !readable(address) : !writable(address)) {
    ++counts_.invalid_commands;
    errfl_ |= kAs5047pInvcomm;
    pending_register_ = as5047p_reg::kNop;
    // A refused write command still takes the data frame that follows.
    data_frame_expected_ = !read;
    data_frame_discarded_ = true;
    return;
  }
  frame_.executed = true;
  pending_register_ = address;  // for a write: the data frame's answer is the old content
  if (!read) {
    data_frame_expected_ = true;
    data_frame_discarded_ = false;
    write_address_ = address;
  }
}

void As5047p::write_register(uint16_t address, uint16_t value) {
  using namespace as5047p_reg;
  const uint8_t byte = static_cast<uint8_t>(value & 0xFFu);
  switch (address) {
    case kProg:
      if (value & (kProgOtp | kProgOtpRefresh))
        chip_.fail("AS5047P: PROG " + vchip::hex32(value) +
                   " starts OTP programming or refresh, which is not modelled");
      prog_ = byte;
      return;
    case kZposm: zposm_ = byte; break;
    case kZposl: zposl_ = byte; break;
    case kSettings1: settings1_ = byte; break;
    case kSettings2: settings2_ = byte; break;
    default: return;
  }
  decode_abi_settings();
  reposition_outputs();
}

uint16_t As5047p::register_value(uint16_t address) const {
  using namespace as5047p_reg;
  switch (address) {
    case kErrfl: return errfl_;
    case kProg: return prog_;
    case kZposm: return zposm_;
    case kZposl: return zposl_;
    case kSettings1: return settings1_;
    case kSettings2: return settings2_;
    case kDiaagc:
      return static_cast<uint16_t>(settings_.agc | kDiaLoopsFinished |
                                   (settings_.magnet_too_strong ? kDiaMagh : 0u) |
                                   (settings_.magnet_too_weak ? kDiaMagl : 0u));
    case kMag: return settings_.magnitude & kDataMask;
    case kAngleunc: return measured_angle_raw();
    case kAnglecom:
      // The mask wraps the difference into 0..16383: raw 10 with zero position 20 gives 16374.
      return static_cast<uint16_t>((measured_angle_raw() - zero_position()) & kDataMask);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Angle and incremental outputs.

uint16_t As5047p::measured_angle_raw() const {
  // Minus a quarter turn gives fraction 0.75 and reading 12288. For a tiny negative angle the
  // fraction can round to 1.0, and the mask then turns 16384 into 0.
  const double turns = (settings1_ & kDirBit) ? -rotor_turns_ : rotor_turns_;
  const double fraction = turns - std::floor(turns);
  return static_cast<uint16_t>(static_cast<int64_t>(std::floor(fraction * kCountsPerTurn)) &
                               kDataMask);
}

// The tables count quadrature steps, four to each A period, so 4000 steps are 1000 periods.
// SETTINGS2 0x20 gives code 1: 2000 steps, or 2048 with the binary bit set. Binary codes 3 to 7
// give 0 steps, for which the lines hold their levels.
void As5047p::decode_abi_settings() {
  static constexpr unsigned kBinary[8] = {4096, 2048, 1024, 0, 0, 0, 0, 0};
  static constexpr unsigned kDecimal[8] = {4000, 2000, 1600, 1200, 800, 400, 200, 100};
  const unsigned code = (settings2_ >> kAbiResShift) & 7u;
  abi_enabled_ = (settings1_ & kUvwAbiBit) == 0;
  steps_per_turn_ = (settings1_ & kAbiBinBit) ? kBinary[code] : kDecimal[code];
  reversed_ = (settings1_ & kDirBit) != 0;
  zero_turns_ = zero_position() / kCountsPerTurn;
}

// A and B run through 00, 10, 11, 01, so a single step changes just one of them and the order
// tells the direction. The index is high for one step in each turn. Observers hear only of
// changes, and a level is stored before they are called.
void As5047p::set_abi_lines(int64_t position) {
  const int64_t phase = position & 3;  // floor_mod(position, 4) in two's complement
  const bool a = phase == 1 || phase == 2;
  const bool b = phase == 2 || phase == 3;
  const bool index = floor_mod(position, steps_per_turn_) == 0;
  if (a != a_) {
    a_ = a;
    for (auto& observer : a_observers_) observer(a);
  }
  if (b != b_) {
    b_ = b;
    for (auto& observer : b_observers_) observer(b);
  }
  if (index != index_) {
    index_ = index;
    for (auto& observer : index_observers_) observer(index);
  }
}

// Jumps straight to the new position without the steps between, so A and B may change together.
void As5047p::reposition_outputs() {
  abi_position_ = step_at(rotor_turns_);
  if (!abi_enabled_ || steps_per_turn_ == 0) return;  // the lines hold their levels
  set_abi_lines(abi_position_);
}

// Passes through each step so that observers get every edge: from 2 to 5 it sets 3, 4 and 5.
// set_abi_lines() divides by steps_per_turn_, so a step needs a resolution other than 0.
void As5047p::step_outputs_to(int64_t target) {
  while (abi_position_ != target) {
    abi_position_ += abi_position_ < target ? 1 : -1;
    set_abi_lines(abi_position_);
  }
}

void As5047p::set_rotor_angle_radians(double radians) {
  set_rotor_angle_turns(radians / (2.0 * std::numbers::pi));
}

}  // namespace vparts
