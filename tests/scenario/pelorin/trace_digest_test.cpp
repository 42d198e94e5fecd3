// A fixed run of the whole board reduced to three digests: every byte the board sent to
// the host with its stop-bit time, every pin edge of the five ports with its time and the
// levels after it, and the console text with the time of each piece.  The run: start-up,
// the gains, a 2 A step, a reversal to -2 A, a phase over-current trip and its re-arm a
// second later, then the user switch pressed, the debounce and the log dump.
//
// Every stimulus comes from an event at a fixed board time (never from where the test
// happened to pause), so the digests depend on the chip and its models only.  They were
// taken from the chip core as it stood before its event, decode and idle-time work, and
// taken again once when the motor's windings came to be solved exactly over each span
// instead of in 5 us semi-implicit sub-steps; a change to the core that keeps every
// result must keep them.  A change that alters what
// the firmware sees (a model made more exact, a firmware fix) changes them: regenerate
// them once, with the reason in the commit (the failure message prints the new values).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_link.h"
#include "jointlink/wire_format.h"
#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

// 64-bit FNV-1a: order-sensitive, so a byte, an edge or a time moved anywhere shows.
class Digest {
 public:
  void add(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t k = 0; k < length; ++k) value_ = (value_ ^ bytes[k]) * 0x100000001B3ull;
  }
  template <typename T>
  void add(const T& value) {
    add(&value, sizeof value);
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

class TraceDigest : public PelorinScenario {
 protected:
  // Runs `action` on the firmware's side at board time `at_s`, as a host or a test rig
  // would act at that instant.
  void at(double at_s, std::function<void()> action) {
    auto event = std::make_unique<vchip::Event>("digest stimulus", std::move(action));
    chip().events().schedule_at(*event, chip().cycles_from_seconds(at_s));
    stimuli_.push_back(std::move(event));
  }
  void host_sends(uint16_t id, float value) {
    board().host()->send(jointlink::encode_packet({id, jointlink::Value::from_float(value)}));
  }

  std::vector<std::unique_ptr<vchip::Event>> stimuli_;
};

TEST_F(TraceDigest, AFixedRunGivesTheSameFramesPinEdgesAndConsoleText) {
  start();
  Digest pins;
  uint64_t edges = 0;
  for (char port : {'A', 'B', 'C', 'D', 'E'}) {
    chip().pio(port).on_change([&, port](uint32_t changed, uint32_t levels) {
      const vchip::Cycles when = chip().now();
      pins.add(when);
      pins.add(port);
      pins.add(changed);
      pins.add(levels);
      ++edges;
    });
  }
  at(0.150, [&] {
    for (const auto& [id, value] : {std::pair<uint16_t, float>{kKiIdId, kScenarioKi},
                                    {kKpIdId, kScenarioKp},
                                    {kKiIqId, kScenarioKi},
                                    {kKpIqId, kScenarioKp}})
      host_sends(id, value);
  });
  at(0.160, [&] { host_sends(kCurrentCommandId, 2.0f); });
  at(0.200, [&] { host_sends(kCurrentCommandId, -2.0f); });
  board().schedule({vboards::InjectionKind::kPhaseOvercurrent, 0.260});
  board().schedule_switch(1.400, true);
  run_until_s(1.700);
  ASSERT_NE(g_isControllerEngaged, 0) << "the drive was not re-armed after the trip";
  ASSERT_EQ(board().power_stage().counts().rearms, 2u);  // start-up and the recovery
  ASSERT_NE(console_text().find("\r\nEOT\r\n"), std::string::npos) << "no log dump";

  Digest link;
  const auto& bytes = board().host()->received();
  const auto& times = board().host()->received_at();
  for (size_t k = 0; k < bytes.size(); ++k) {
    link.add(bytes[k]);
    link.add(times[k]);
  }
  Digest text;
  for (const ConsoleText& piece : console()) {
    text.add(piece.time_s);
    text.add(piece.text.data(), piece.text.size());
  }
  EXPECT_EQ(bytes.size(), 77905u);
  EXPECT_EQ(edges, 384867u);
  EXPECT_EQ(console_text().size(), 283003u);
  EXPECT_EQ(link.value(), 0xdfd23463fe0900c9ull)
      << std::hex << "host link digest 0x" << link.value();
  EXPECT_EQ(pins.value(), 0xc327f9ceabf1de41ull)
      << std::hex << "pin edge digest 0x" << pins.value();
  EXPECT_EQ(text.value(), 0xcf2a37dd46ecfca9ull) << std::hex << "console digest 0x" << text.value();
}

}  // namespace
}  // namespace pelorin_scenario
