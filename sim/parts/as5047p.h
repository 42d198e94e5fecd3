// AS5047P magnetic rotary position sensor: the SPI register interface and the
// incremental A/B/index outputs.
//
// Serial interface (SPI mode 1, 16-bit frames while chip select is low):
// - A frame's command is taken when chip select rises; the answer shifted out during a
//   frame belongs to the previous frame (a read's register content, for a write command
//   the register's old content during the data frame and its new content in the frame
//   after).  The answer's bit 14 is the error flag (ERRFL not zero), bit 15 its even parity.
// - Even parity is checked on every received frame: a bad one sets PARERR, the frame is
//   not executed, and the next answer carries the error flag.  A frame that is not 16
//   bits long sets FRERR; a command to an address outside the register map sets INVCOMM.
//   ERRFL clears when it is read.
// - The minimum timings (tL chip select low to the first clock edge, tH last clock edge
//   to chip select high, tCSn chip select high between frames, the shortest clock
//   period) and SPI mode 1 are checked: a frame that violates one is not executed, is
//   counted, and is answered with garbage (the rest of the frame if the fault shows at its
//   start, and the next frame).
// Registers: NOP, ERRFL, PROG (OTP programming stops the run: not modelled), DIAAGC, MAG,
// ANGLEUNC, ANGLECOM, and the 8-bit ZPOSM, ZPOSL, SETTINGS1, SETTINGS2 (volatile copies;
// their power-up values come from the settings).
//
// Angle: the board sets the rotor (magnet) angle in turns or radians.  ANGLEUNC is the
// 14-bit angle with the DIR bit applied; ANGLECOM is that angle minus the zero position
// (ZPOSM:ZPOSL), modulo 16384.  No noise, propagation delay or dynamic error is modelled.
//
// Incremental outputs (on while SETTINGS1 UVW_ABI is 0): N steps per turn from
// SETTINGS1 ABIBIN and SETTINGS2 ABIRES, step p = floor((angle - zero) * N), A and B in
// quadrature (p mod 4 = 0: A 0 B 0, 1: A 1 B 0, 2: A 1 B 1, 3: A 0 B 1, so A leads B as
// the angle grows) and the index high for the one step p mod N = 0 (at the zero
// position).  Each step between two rotor angles gives its edge, A/B before index, at the
// time of the set call.  A change of zero position, direction, resolution or interface
// moves the outputs to the new position at once, without the steps in between.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

// Relative paths: a test that also sees the firmware's include folders must not pick up
// the firmware's chip.h or usart.h here.
#include "../chip/chip.h"
#include "../chip/usart.h"

namespace vparts {

struct As5047pSettings {
  // The sensor's minimum serial timings, ns.  The driver's own constants (400, 50, 400)
  // carry a margin over these.
  double t_l_min_ns = 350.0;           // chip select low to the first clock edge
  double t_h_min_ns = 50.0;            // last clock edge to chip select high
  double t_csn_min_ns = 350.0;         // chip select high between two frames
  double clock_period_min_ns = 100.0;  // 10 MHz
  // Magnet and front end, as DIAAGC and MAG report them.
  uint8_t agc = 0x80;
  uint16_t magnitude = 0x1000;
  bool magnet_too_strong = false;  // MAGH
  bool magnet_too_weak = false;    // MAGL
  // Non-volatile register contents at power-up (the OTP image).
  uint8_t zposm = 0;
  uint8_t zposl = 0;
  uint8_t settings1 = 0x01;  // bit 0 reads 1 from the factory
  uint8_t settings2 = 0x00;  // ABIRES 0: with ABIBIN 0, 4000 steps per turn
  double initial_rotor_turns = 0.0;
  uint32_t garbage_seed = 0x5EED5047u;
};

// Register addresses of the map.
namespace as5047p_reg {
constexpr uint16_t kNop = 0x0000;
constexpr uint16_t kErrfl = 0x0001;
constexpr uint16_t kProg = 0x0003;
constexpr uint16_t kZposm = 0x0016;
constexpr uint16_t kZposl = 0x0017;
constexpr uint16_t kSettings1 = 0x0018;
constexpr uint16_t kSettings2 = 0x0019;
constexpr uint16_t kDiaagc = 0x3FFC;
constexpr uint16_t kMag = 0x3FFD;
constexpr uint16_t kAngleunc = 0x3FFE;
constexpr uint16_t kAnglecom = 0x3FFF;
}  // namespace as5047p_reg

// ERRFL bits.
constexpr uint16_t kAs5047pFrerr = 1u << 0;
constexpr uint16_t kAs5047pInvcomm = 1u << 1;
constexpr uint16_t kAs5047pParerr = 1u << 2;

// Faults the board can inject into the sensor (each lasts until the next set_fault()).
enum class As5047pFault {
  kNone,
  // Dead: the sensor ignores chip select and its clock; MISO is not driven, so every
  // character reads the line's pull-up (all ones) and no command is executed.
  kDead,
  // Every answer carries the error flag (ERRFL itself unchanged), as with a disturbed line.
  kErrorFlag,
  // Writes are answered as usual but not stored: a register read back after a write keeps
  // its old content.
  kWritesLost,
};

// Why a frame was refused for its timing or clocking (bit mask).
enum As5047pViolation : unsigned {
  kViolationNone = 0,
  kViolationTl = 1u << 0,
  kViolationTh = 1u << 1,
  kViolationTcsn = 1u << 2,
  kViolationClock = 1u << 3,
  kViolationSpiMode = 1u << 4,
};

// One frame as it crossed the bus: from chip select low to chip select high.
struct As5047pFrame {
  uint32_t mosi = 0;  // the bits received, first bit most significant
  uint32_t miso = 0;  // the bits answered
  unsigned bits = 0;
  vchip::Cycles chip_select_low_cycles = 0;
  vchip::Cycles chip_select_high_cycles = 0;
  double chip_select_high_before_ns = -1.0;  // gap since the previous frame, -1 for the first
  unsigned violations = kViolationNone;
  bool executed = false;  // the command or data was taken
};

struct As5047pCounts {
  uint64_t frames = 0;
  uint64_t parity_errors = 0;
  uint64_t framing_errors = 0;
  uint64_t invalid_commands = 0;
  uint64_t timing_violations = 0;  // frames refused for timing, clock or mode
  uint64_t characters_without_chip_select = 0;
};

class As5047p {
 public:
  using LineObserver = std::function<void(bool high)>;
  using FrameObserver = std::function<void(const As5047pFrame&)>;

  explicit As5047p(vchip::Chip& chip, As5047pSettings settings = {});
  As5047p(const As5047p&) = delete;
  As5047p& operator=(const As5047p&) = delete;

  // Wires the sensor to a USART in SPI master mode (MISO/MOSI/SCK and its chip select).
  void connect(vchip::Usart& usart);

  // The magnet's angle; any real value (whole turns count for the incremental outputs).
  // Inline: the board sets the angle at every motor update, and most updates reach no
  // new step.
  void set_rotor_angle_turns(double turns) {
    rotor_turns_ = turns;
    const int64_t target = step_at(turns);
    if (!abi_enabled_ || steps_per_turn_ == 0) {
      abi_position_ = target;
      return;
    }
    if (target != abi_position_) step_outputs_to(target);
  }
  void set_rotor_angle_radians(double radians);
  double rotor_angle_turns() const { return rotor_turns_; }

  // Incremental outputs.
  void on_a(LineObserver observer) { a_observers_.push_back(std::move(observer)); }
  void on_b(LineObserver observer) { b_observers_.push_back(std::move(observer)); }
  void on_index(LineObserver observer) { index_observers_.push_back(std::move(observer)); }
  bool a() const { return a_; }
  bool b() const { return b_; }
  bool index() const { return index_; }
  bool abi_enabled() const { return abi_enabled_; }
  // Steps per turn of the programmed resolution, 0 for a code outside the table.
  unsigned abi_steps_per_turn() const { return steps_per_turn_; }
  int64_t abi_position() const { return abi_position_; }
  // Whether SETTINGS1 DIR counts the angle the other way.
  bool direction_reversed() const { return reversed_; }
  // The step position before rounding, (angle with DIR - zero) * N, at the angle last set
  // (0 when the resolution gives no steps): abi_position() is its floor.  A board that
  // predicts the next step starts from it.
  double abi_step_position() const { return step_position_; }

  // Register contents as a read would return them (without clearing ERRFL).
  uint16_t register_value(uint16_t address) const;
  uint16_t zero_position() const { return static_cast<uint16_t>(zposm_ * 64u + (zposl_ & 0x3Fu)); }
  uint16_t measured_angle_raw() const;  // ANGLEUNC
  uint16_t error_flags() const { return errfl_; }

  void set_fault(As5047pFault fault);
  As5047pFault fault() const { return fault_; }

  void on_frame(FrameObserver observer) { frame_observers_.push_back(std::move(observer)); }
  const As5047pCounts& counts() const { return counts_; }

 private:
  void chip_select_changed(bool high, vchip::Cycles when);
  uint16_t exchange(const vchip::SpiCharacter& character);
  void end_frame(vchip::Cycles when);
  void execute(uint16_t word);
  void write_register(uint16_t address, uint16_t value);
  uint16_t latch_answer();
  uint16_t garbage();
  double ns_between(vchip::Cycles from, vchip::Cycles to) const;
  // Works out what the incremental outputs need from SETTINGS1, SETTINGS2 and the zero
  // position, once per change of one of them instead of at every angle.
  void decode_abi_settings();
  // Sets step_position_ for `turns` and returns its floor.
  int64_t step_at(double turns) {
    if (steps_per_turn_ == 0) {
      step_position_ = 0.0;
      return 0;
    }
    const double directed = reversed_ ? -turns : turns;
    step_position_ = (directed - zero_turns_) * steps_per_turn_;
    return static_cast<int64_t>(std::floor(step_position_));
  }
  // Every step from the present one to `target`, each with its edges.
  void step_outputs_to(int64_t target);
  void set_abi_lines(int64_t position);
  void reposition_outputs();

  vchip::Chip& chip_;
  As5047pSettings settings_;

  // Registers.
  uint16_t errfl_ = 0;
  uint16_t prog_ = 0;
  uint8_t zposm_;
  uint8_t zposl_;
  uint8_t settings1_;
  uint8_t settings2_;

  // Serial state.
  bool chip_select_low_ = false;
  bool any_rise_seen_ = false;
  vchip::Cycles last_rise_cycles_ = 0;
  uint16_t pending_register_ = as5047p_reg::kNop;  // read when the next frame starts
  bool pending_garbage_ = false;
  bool data_frame_expected_ = false;
  bool data_frame_discarded_ = false;
  uint16_t write_address_ = 0;
  As5047pFrame frame_;
  uint16_t answer_ = 0;
  vchip::Cycles last_character_end_cycles_ = 0;
  vchip::Cycles last_edge_cycles_ = 0;
  uint32_t garbage_state_;

  As5047pFault fault_ = As5047pFault::kNone;

  // Angle and incremental outputs.
  bool abi_enabled_ = false;
  unsigned steps_per_turn_ = 0;
  bool reversed_ = false;
  double zero_turns_ = 0.0;  // zero position / 16384
  double step_position_ = 0.0;
  double rotor_turns_;
  int64_t abi_position_ = 0;
  bool a_ = false;
  bool b_ = false;
  bool index_ = false;
  std::vector<LineObserver> a_observers_;
  std::vector<LineObserver> b_observers_;
  std::vector<LineObserver> index_observers_;
  std::vector<FrameObserver> frame_observers_;
  As5047pCounts counts_;
};

// Even parity over bits 14..0 placed in bit 15, as the sensor's frames carry it.
uint16_t as5047p_with_parity(uint16_t word);

}  // namespace vparts
