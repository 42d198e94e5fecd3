// Programming the calibration record: the record, with the checksum computed at start-up,
// reaches EEPROM addresses 0..135 byte for byte and validates; it takes at least about
// 1.4 s; the purple slot lights once it is done, and streaming goes on meanwhile.
//
// Built twice: with the record of the image as configured (TAVRIN_TEST_RECORD_FILE, empty
// for the delivered all-zero record) and with a record of every field set.
#include <cstring>

#include "e70_js_eeprom.h"
#include "main.h"
#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

class TAVRIN_PROGRAMMING_SUITE : public TavrinScenario {
 protected:
  // What the EEPROM must end up holding: the calibration file's record with its checksum.
  static jointrecord::RecordBytes expected_record() {
    jointrecord::RecordBytes record{};
    const std::string file = TAVRIN_TEST_RECORD_FILE;
    if (!file.empty()) {
      jointrecord::ParseError error;
      auto parsed = jointrecord::read_record_file(file, error);
      EXPECT_TRUE(parsed.has_value()) << error.text();
      if (parsed) record = *parsed;
    }
    jointrecord::store_checksum(record);
    return record;
  }
};

TEST_F(TAVRIN_PROGRAMMING_SUITE, TheRecordReachesTheEepromByteForByteAndValidates) {
  boot();
  const double done_s = run_until_programmed(0.001, 2.0);
  ASSERT_GT(done_s, 0.0) << "programming did not finish";
  // Two 5 ms steps per byte at least: 136 x 2 x 5 ms = 1.36 s.
  EXPECT_GE(done_s, 1.36);
  EXPECT_LE(done_s, 1.45);

  const jointrecord::RecordBytes expected = expected_record();
  if (std::string(TAVRIN_TEST_RECORD_FILE).empty()) {
    // The delivered record: all zero, so the computed checksum is 1.
    EXPECT_EQ(expected[132], 0x01);
    EXPECT_EQ(expected[133], 0x00);
  }
  // The firmware's record is the file's, with the checksum start-up computed.
  EXPECT_EQ(std::memcmp(&e70_eeprom_write_data, expected.data(), expected.size()), 0);

  // Every byte once, at its own address, in order, on the bus ...
  const auto writes = eeprom_writes();
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].first, i);
    EXPECT_EQ(writes[i].second, expected[i]) << "address " << i;
  }
  // ... and in the device, the rest of it still erased.
  const auto& contents = board().eeprom().contents();
  jointrecord::RecordBytes stored{};
  std::copy_n(contents.begin(), stored.size(), stored.begin());
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(jointrecord::checksum_valid(stored));
  for (size_t address = stored.size(); address < contents.size(); ++address)
    EXPECT_EQ(contents[address], 0xFF) << "address " << address;
  EXPECT_EQ(board().eeprom().write_cycles(), expected.size());
}

TEST_F(TAVRIN_PROGRAMMING_SUITE, PurpleLightsFromTheStepAfterTheLastByteAndStreamingGoesOn) {
  boot();
  const double done_s = run_until_programmed(0.001, 2.0);
  ASSERT_GT(done_s, 0.0);
  // The step after the one that started the last byte sees it complete, the one after
  // that reports the record written (two 5 ms steps), and the next lights purple.
  const double after_last_byte_s = done_s - last_eeprom_write_end_s();
  EXPECT_GT(after_last_byte_s, 0.005);
  EXPECT_LT(after_last_byte_s, 0.011);
  run_until_s(3.5);

  const auto purple = led_spans(kPurple);
  ASSERT_EQ(purple.size(), 2u) << "once in each second after programming";
  EXPECT_GT(purple[0].from_s, done_s);
  EXPECT_LT(purple[0].from_s - done_s, 1.0);
  EXPECT_NEAR(purple[1].from_s - purple[0].from_s, 1.0, 0.051 + 2 * kLedPeriod_s);
  for (const Span& span : purple) EXPECT_NEAR(span.to_s - span.from_s, 0.051, 2 * kLedPeriod_s);
  EXPECT_EQ(led_spans(kCyan).size(), 3u) << "the cyan slot goes on";

  // 200 frames a second throughout, programming or not.
  ASSERT_GE(frames.size(), 700u);
  for (size_t k = 2; k < frames.size(); ++k) {
    EXPECT_NEAR(seconds(frames[k].first_byte_cycles - frames[k - 1].first_byte_cycles), 5e-3, 5e-6)
        << "frame " << k;
  }
}

}  // namespace
}  // namespace tavrin_scenario
