// An EEPROM that does not acknowledge a data byte part-way through the record: the
// firmware sees the refusal (its status register read once per step), writes that byte
// again, and the record still comes out whole and valid; programming only takes a little
// longer, and purple lights as after a clean run.
#include <cstring>
#include <string>

#include "e70_js_eeprom.h"
#include "main.h"
#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

struct Refusal {
  const char* name;
  uint8_t address;
  unsigned times;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class EepromRefused : public TavrinScenario, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EepromRefused, TheRefusedByteIsWrittenAgainAndTheRecordValidates) {
  const Refusal& refusal = GetParam();
  boot();
  board().schedule_eeprom_refusal(0.0, refusal.address, refusal.times);
  const double done_s = run_until_programmed(0.001, 2.5);
  ASSERT_GT(done_s, 0.0) << "programming did not finish";
  EXPECT_EQ(board().eeprom().refused_data_bytes(), refusal.times);
  // A clean run ends by 1.45 s; each refusal costs the step that finds it and a restart.
  EXPECT_LE(done_s, 1.45 + refusal.times * 0.02);

  // The refused transfers, each for the refused address, and nothing of them stored.
  unsigned refused = 0;
  for (const vchip::I2cTransfer& t : eeprom_transfers()) {
    if (t.read || !t.not_acknowledged || t.written.size() < 2) continue;
    ++refused;
    EXPECT_EQ(t.written[0], refusal.address);
  }
  EXPECT_EQ(refused, refusal.times);
  // Every byte accepted once, at its address, in order; the device holds the record.
  const auto writes = eeprom_writes();
  ASSERT_EQ(writes.size(), static_cast<size_t>(E70_JS_EEPROM_SIZE));
  jointrecord::RecordBytes stored{};
  std::copy_n(board().eeprom().contents().begin(), stored.size(), stored.begin());
  EXPECT_EQ(std::memcmp(stored.data(), &e70_eeprom_write_data, stored.size()), 0);
  EXPECT_TRUE(jointrecord::checksum_valid(stored));
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].first, i);

  run_until_s(done_s + 1.1);
  EXPECT_FALSE(led_spans(kPurple).empty());
}

const Refusal kRefusals[] = {
    {"FirstByte", 0, 1},
    {"MiddleByteThreeTimes", 77, 3},
    {"ChecksumHighByte", 133, 2},
};

INSTANTIATE_TEST_SUITE_P(PartWay, EepromRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavrin_scenario
