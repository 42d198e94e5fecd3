// e70_eeprom: the record checksum, the TWIHS0 set-up, one-byte transfers with acknowledge
// polling against an EEPROM busy with its write cycle, and the record steps on the virtual
// bus -- a 136-byte record written, read back and validated, and a write that stays in
// progress while the EEPROM is off the bus.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

#include "eeprom_bus_fixture.h"

namespace {

// Per process: the same test may run at once in another build of the tree.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "e70_eeprom_" + std::to_string(getpid()) + "_" + name;
}

using eeprom_test::EepromBus;

// The record of the joint board: 136 bytes, checksum of bytes 0..131 at offset 132.
constexpr uint16_t kRecordBytes = 136;
constexpr uint8_t kChecksumOffset = 132;

std::array<uint8_t, kRecordBytes> sample_record() {
  std::array<uint8_t, kRecordBytes> record{};
  for (unsigned i = 0; i < kChecksumOffset; ++i) record[i] = static_cast<uint8_t>(i * 37 + 11);
  e70_eeprom_create_checksum(record.data(), kRecordBytes, kChecksumOffset);
  return record;
}

TEST(Checksum, StoresOnePlusTheSumLowByteFirst) {
  const struct {
    std::vector<uint8_t> bytes;
    uint8_t offset;
    uint8_t low, high;
  } cases[] = {
      {std::vector<uint8_t>(132, 0x00), 132, 0x01, 0x00},
      {{0x61, 0x62, 0x63}, 3, 0x27, 0x01},                 // 1 + 97 + 98 + 99 = 295
      {std::vector<uint8_t>(255, 0xFF), 255, 0x02, 0xFE},  // 65026: no wrap
      {{}, 0, 0x01, 0x00},
  };
  for (const auto& test : cases) {
    std::vector<uint8_t> record = test.bytes;
    record.resize(test.offset + 2u, 0xEE);
    e70_eeprom_create_checksum(record.data(), 0, test.offset);
    EXPECT_EQ(record[test.offset], test.low) << int(test.offset);
    EXPECT_EQ(record[test.offset + 1], test.high) << int(test.offset);
    EXPECT_EQ(e70_eeprom_validate_checksum(record.data(), 0, test.offset), 0);
    if (test.offset > 0) {
      record[0] ^= 0x01;
      EXPECT_EQ(e70_eeprom_validate_checksum(record.data(), 0, test.offset), 1);
    }
  }
}

TEST(Checksum, AnAllZeroRecordIsInvalid) {
  std::array<uint8_t, kRecordBytes> record{};
  EXPECT_EQ(e70_eeprom_validate_checksum(record.data(), kRecordBytes, kChecksumOffset), 1);
}

TEST(Checksum, SizeArgumentIsNotUsed) {
  std::array<uint8_t, 8> record = {1, 2, 3, 0, 0, 0, 0, 0};
  e70_eeprom_create_checksum(record.data(), 1, 3);
  EXPECT_EQ(record[3], 7);
  EXPECT_EQ(e70_eeprom_validate_checksum(record.data(), 65535, 3), 0);
}

TEST_F(EepromBus, InitSetsUpPinsAndMasterAt149kHz) {
  e70_eeprom_init();
  vchip::Pio& port_a = chip.pio('A');
  EXPECT_TRUE(port_a.pio_controlled(2));
  EXPECT_TRUE(port_a.output_enabled(2));
  EXPECT_FALSE(port_a.level(2));
  for (unsigned pin : {3u, 4u}) {
    EXPECT_FALSE(port_a.pio_controlled(pin)) << pin;
    EXPECT_EQ(port_a.peripheral_function(pin), 0u) << pin;
    EXPECT_TRUE(port_a.pull_up(pin)) << pin;
    EXPECT_FALSE(port_a.pull_down(pin)) << pin;
  }
  EXPECT_TRUE(port_a.write_protected());
  vchip::Twihs& twihs = chip.twihs0();
  EXPECT_TRUE(twihs.master_enabled());
  EXPECT_EQ(twihs.master_mode_register(), 0x00501100u);
  EXPECT_EQ(twihs.clock_waveform_register(), 0x1F01FAFAu);
  EXPECT_EQ(twihs.bit_cycles(), 1006u);  // (250 * 2 + 3) low + (250 * 2 + 3) high
  EXPECT_NEAR(twihs.bus_hz(), 149105.0, 1.0);
  EXPECT_FALSE(twihs.busy());
}

TEST_F(EepromBus, OneByteWriteThenReadBack) {
  e70_eeprom_init();
  e70_eeprom_write_start(0x42, 0xA5);
  EXPECT_EQ(e70_eeprom_write_update(0x42, 0xA5), 1);  // just started
  while (e70_eeprom_write_update(0x42, 0xA5) == 1) run_for_us(10);
  ASSERT_EQ(transfers.size(), 1u);
  const vchip::I2cTransfer& write = transfers[0];
  EXPECT_EQ(write.device, 0x50);
  EXPECT_FALSE(write.read);
  EXPECT_EQ(write.written, (std::vector<uint8_t>{0x42, 0xA5}));
  EXPECT_FALSE(write.not_acknowledged);
  // Start and address, internal address, data, stop: 10 + 9 + 9 + 1 bit times.
  EXPECT_EQ(write.end_cycles - write.start_cycles, 29u * 1006u);

  run_for_ms(6);  // the write cycle
  ASSERT_EQ(eeprom.byte_at(0x42), 0xA5);
  uint8_t byte = 0;
  e70_eeprom_read_start(0x42);
  uint8_t code;
  std::vector<uint8_t> codes;
  while ((code = e70_eeprom_read_update(&byte)) != 0) {
    if (codes.empty() || codes.back() != code) codes.push_back(code);
    run_for_us(1);
  }
  EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(codes, (std::vector<uint8_t>{1, 2, 1}));  // running, byte stored, stop
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_TRUE(transfers[1].read);
  EXPECT_EQ(transfers[1].written, (std::vector<uint8_t>{0x42}));
  EXPECT_EQ(transfers[1].read_bytes, (std::vector<uint8_t>{0xA5}));
}

TEST_F(EepromBus, NotAcknowledgedWriteRestartsTheSameByte) {
  e70_eeprom_init();
  e70_eeprom_write_start(0, 0x11);
  while (e70_eeprom_write_update(0, 0x11) != 0) run_for_us(10);
  const vchip::Cycles first_stop = transfers.back().end_cycles;
  ASSERT_TRUE(eeprom.writing());

  // The EEPROM is busy with its write cycle: it does not acknowledge its address.
  e70_eeprom_write_start(1, 0x22);
  run_for_us(100);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_TRUE(transfers[1].not_acknowledged);
  EXPECT_EQ(e70_eeprom_write_update(1, 0x22), 2);
  EXPECT_TRUE(chip.twihs0().busy());  // restarted at once

  int restarts = 1;
  uint8_t result;
  while ((result = e70_eeprom_write_update(1, 0x22)) != 0) {
    if (result == 2) ++restarts;
    run_for_us(100);
  }
  EXPECT_GT(restarts, 40);  // about 5 ms of 100 us polls
  const vchip::I2cTransfer& accepted = transfers.back();
  EXPECT_FALSE(accepted.not_acknowledged);
  EXPECT_EQ(accepted.written, (std::vector<uint8_t>{1, 0x22}));
  for (size_t i = 1; i + 1 < transfers.size(); ++i) {
    EXPECT_TRUE(transfers[i].not_acknowledged);
    EXPECT_TRUE(transfers[i].written.empty());  // refused at the address byte
  }
  // The address is acknowledged at the first attempt after the write cycle (5 ms from the
  // stop) has ended: attempts come every poll period, the address 10 bit times after one.
  const vchip::Cycles acknowledged = accepted.start_cycles + 10u * chip.twihs0().bit_cycles();
  const double acknowledged_after_ms = chip.seconds_from_cycles(acknowledged - first_stop) * 1e3;
  EXPECT_GE(acknowledged_after_ms, 5.0);
  EXPECT_LT(acknowledged_after_ms, 5.2);
  run_for_ms(6);
  EXPECT_EQ(eeprom.byte_at(1), 0x22);
}

// A transfer whose data byte is refused ends with NACK and TXCOMP set together.  Polled
// at every instant around that end (one cycle apart), the poll must never take the
// refused byte for written: it sees the NACK and starts the byte again.  (Testing the
// status twice, a NACK arriving between the two reads was cleared by the second, which
// also saw the transfer complete: the byte was skipped.)
TEST_F(EepromBus, APollAtAnyInstantAroundANotAcknowledgedEndRestartsTheByte) {
  e70_eeprom_init();
  // How long a one-byte write takes from its start to its end.
  e70_eeprom_write_start(7, 0x5A);
  const vchip::Cycles started = chip.now();
  run_for_ms(1);
  ASSERT_EQ(transfers.size(), 1u);
  const vchip::Cycles duration = transfers[0].end_cycles - started;
  run_for_ms(6);  // the write cycle

  for (vchip::Cycles lead = 0; lead <= 160; ++lead) {
    SCOPED_TRACE("first poll " + std::to_string(lead) + " cycles before the end");
    const uint8_t address = static_cast<uint8_t>(16 + lead % 64);
    const uint8_t data = static_cast<uint8_t>(lead * 3 + 1);
    eeprom.refuse_data_byte_at(address);
    e70_eeprom_write_start(address, data);
    chip.run_until(chip.now() + duration - lead);
    uint8_t result = 1;
    while ((result = e70_eeprom_write_update(address, data)) == 1) {
    }
    EXPECT_EQ(result, 2) << "the refused byte was taken as written";
    // The restarted transfer is accepted; the byte reaches the memory.
    while (e70_eeprom_write_update(address, data) != 0) run_for_us(10);
    run_for_ms(6);
    EXPECT_EQ(eeprom.byte_at(address), data);
  }
  EXPECT_EQ(eeprom.refused_data_bytes(), 161u);
}

// Not acknowledged part-way through the record: the refused byte is written again and the
// record comes out whole, its checksum valid.
TEST_F(EepromBus, ARecordRefusedPartWayIsStillWrittenWhole) {
  e70_eeprom_init();
  std::array<uint8_t, kRecordBytes> record = sample_record();
  eeprom.refuse_data_byte_at(77, 3);
  ASSERT_GT(step_until_done([&] { return e70_eeprom_write_struct(record.data(), kRecordBytes); },
                            1000.0, 2000),
            0);
  run_for_ms(6);
  EXPECT_EQ(eeprom.refused_data_bytes(), 3u);
  for (unsigned i = 0; i < kRecordBytes; ++i) EXPECT_EQ(eeprom.byte_at(i), record[i]) << i;
  std::array<uint8_t, kRecordBytes> read_back{};
  ASSERT_GT(step_until_done([&] { return e70_eeprom_read_struct(read_back.data(), kRecordBytes); },
                            1000.0, 1000),
            0);
  EXPECT_EQ(e70_eeprom_validate_checksum(read_back.data(), kRecordBytes, kChecksumOffset), 0);
}

// A byte corrupted on its way back is caught by the checksum.
TEST_F(EepromBus, AByteCorruptedOnReadBackFailsTheChecksum) {
  e70_eeprom_init();
  std::array<uint8_t, kRecordBytes> record = sample_record();
  ASSERT_GT(step_until_done([&] { return e70_eeprom_write_struct(record.data(), kRecordBytes); },
                            1000.0, 2000),
            0);
  run_for_ms(6);
  eeprom.corrupt_next_read_at(40, 0x10);
  std::array<uint8_t, kRecordBytes> read_back{};
  ASSERT_GT(step_until_done([&] { return e70_eeprom_read_struct(read_back.data(), kRecordBytes); },
                            1000.0, 1000),
            0);
  EXPECT_EQ(read_back[40], record[40] ^ 0x10);
  EXPECT_EQ(e70_eeprom_validate_checksum(read_back.data(), kRecordBytes, kChecksumOffset), 1);
  EXPECT_EQ(eeprom.byte_at(40), record[40]);  // the memory itself is right
}

TEST_F(EepromBus, RecordStepWithSizeZeroFinishesAtOnce) {
  e70_eeprom_init();
  std::array<uint8_t, 4> record = {1, 2, 3, 4};
  EXPECT_EQ(e70_eeprom_write_struct(record.data(), 0), 0);
  run_for_ms(1);
  EXPECT_EQ(chip.twihs0().transfers(), 0u);
  EXPECT_TRUE(transfers.empty());
}

TEST_F(EepromBus, RecordWrittenByteForByteReadBackAndValidated) {
  const std::string path = temp_path("record.bin");
  std::remove(path.c_str());
  std::string error;
  ASSERT_TRUE(eeprom.keep_in_file(path, &error)) << error;
  e70_eeprom_init();
  std::array<uint8_t, kRecordBytes> record = sample_record();

  // Stepped once per millisecond: bytes after the first meet the write cycle's NACKs.
  const int steps = step_until_done(
      [&] { return e70_eeprom_write_struct(record.data(), kRecordBytes); }, 1000.0, 2000);
  ASSERT_GT(steps, 2 * kRecordBytes);
  run_for_ms(6);
  for (unsigned i = 0; i < kRecordBytes; ++i) EXPECT_EQ(eeprom.byte_at(i), record[i]) << i;
  for (unsigned i = kRecordBytes; i < 256; ++i) EXPECT_EQ(eeprom.byte_at(i), 0xFF) << i;
  EXPECT_EQ(eeprom.write_cycles(), kRecordBytes);

  // Every address was accepted exactly once, in order, after any refused attempts.
  std::vector<unsigned> accepted;
  for (const vchip::I2cTransfer& t : transfers) {
    if (t.not_acknowledged) continue;
    ASSERT_EQ(t.written.size(), 2u);
    EXPECT_EQ(t.written[1], record[t.written[0]]);
    accepted.push_back(t.written[0]);
  }
  std::vector<unsigned> expected(kRecordBytes);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(accepted, expected);

  std::array<uint8_t, kRecordBytes> read_back{};
  ASSERT_GT(step_until_done([&] { return e70_eeprom_read_struct(read_back.data(), kRecordBytes); },
                            1000.0, 1000),
            0);
  EXPECT_EQ(read_back, record);
  EXPECT_EQ(e70_eeprom_validate_checksum(read_back.data(), kRecordBytes, kChecksumOffset), 0);

  // The device kept its contents in the file.
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 256u);
  for (unsigned i = 0; i < kRecordBytes; ++i)
    EXPECT_EQ(static_cast<uint8_t>(image[i]), record[i]) << i;
  EXPECT_TRUE(eeprom.last_file_error().empty());
  std::remove(path.c_str());
}

TEST_F(EepromBus, WriteStructStartsAgainAfterFinishingTheOthersDoNot) {
  e70_eeprom_init();
  std::array<uint8_t, 3> record = {7, 8, 9};
  ASSERT_GT(step_until_done([&] { return e70_eeprom_write_struct(record.data(), 3); }, 500.0, 1000),
            0);
  run_for_ms(6);
  const size_t before = transfers.size();
  // The call after the finishing one writes address 0 again.
  EXPECT_EQ(e70_eeprom_write_struct(record.data(), 3), 1);
  run_for_ms(1);
  ASSERT_EQ(transfers.size(), before + 1);
  EXPECT_EQ(transfers.back().written, (std::vector<uint8_t>{0, 7}));

  std::array<uint8_t, 3> read_back{};
  ASSERT_GT(
      step_until_done([&] { return e70_eeprom_read_struct(read_back.data(), 3); }, 500.0, 100), 0);
  const uint64_t bus_transfers = chip.twihs0().transfers();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e70_eeprom_read_struct(read_back.data(), 3), 0);
  EXPECT_EQ(chip.twihs0().transfers(), bus_transfers);
}

TEST_F(EepromBus, AllOperationsMoveTheWholeDeviceOnceOnly) {
  e70_eeprom_init();
  std::array<uint8_t, 256> image;
  for (unsigned i = 0; i < 256; ++i) image[i] = static_cast<uint8_t>(255 - i);
  ASSERT_GT(step_until_done([&] { return e70_eeprom_write_all(image.data()); }, 1000.0, 3000), 0);
  run_for_ms(6);
  EXPECT_EQ(eeprom.contents(), image);
  std::array<uint8_t, 256> read_back{};
  ASSERT_GT(step_until_done([&] { return e70_eeprom_read_all(read_back.data()); }, 500.0, 2000), 0);
  EXPECT_EQ(read_back, image);
  const uint64_t bus_transfers = chip.twihs0().transfers();
  EXPECT_EQ(e70_eeprom_write_all(image.data()), 0);
  EXPECT_EQ(e70_eeprom_read_all(read_back.data()), 0);
  run_for_ms(1);
  EXPECT_EQ(chip.twihs0().transfers(), bus_transfers);
}

TEST_F(EepromBus, WithoutTheEepromTheWriteStaysInProgress) {
  e70_eeprom_init();
  std::array<uint8_t, kRecordBytes> record = sample_record();
  eeprom.remove_from_bus();
  // 200 scheduler periods: every step returns at once and reports the write in progress.
  EXPECT_EQ(step_until_done([&] { return e70_eeprom_write_struct(record.data(), kRecordBytes); },
                            1000.0, 200),
            -1);
  EXPECT_GE(transfers.size(), 150u);
  for (const vchip::I2cTransfer& t : transfers) EXPECT_TRUE(t.not_acknowledged);
  EXPECT_NEAR(now_seconds(), 0.2, 0.01);

  // Back on the bus, the same write goes on from address 0 and completes.
  eeprom.put_on_bus();
  ASSERT_GT(step_until_done([&] { return e70_eeprom_write_struct(record.data(), kRecordBytes); },
                            1000.0, 2000),
            0);
  run_for_ms(6);
  for (unsigned i = 0; i < kRecordBytes; ++i) EXPECT_EQ(eeprom.byte_at(i), record[i]) << i;
}

TEST_F(EepromBus, ReadWithoutTheEepromMovesOnAndFailsTheChecksum) {
  e70_eeprom_init();
  eeprom.remove_from_bus();
  std::array<uint8_t, kRecordBytes> buffer;
  buffer.fill(0xAA);
  ASSERT_GT(step_until_done([&] { return e70_eeprom_read_struct(buffer.data(), kRecordBytes); },
                            500.0, 1000),
            0);
  for (uint8_t byte : buffer) EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(e70_eeprom_validate_checksum(buffer.data(), kRecordBytes, kChecksumOffset), 1);
  EXPECT_EQ(transfers.size(), kRecordBytes);
}

TEST(EepromPart, KeepsItsContentsInAFileAndRefusesABadOne) {
  vchip::Same70 chip;
  const std::string path = temp_path("part.bin");
  const std::string bad_path = temp_path("bad.bin");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (unsigned i = 0; i < 256; ++i) out.put(static_cast<char>(i));
    std::ofstream bad(bad_path, std::ios::binary | std::ios::trunc);
    bad << "too short";
  }
  vparts::Eeprom24 eeprom(chip, chip.twihs0());
  std::string error;
  EXPECT_FALSE(eeprom.keep_in_file(bad_path, &error));
  EXPECT_NE(error.find("holds 9 bytes"), std::string::npos) << error;
  EXPECT_EQ(eeprom.byte_at(7), 0xFF);  // unchanged: erased
  ASSERT_TRUE(eeprom.keep_in_file(path, &error)) << error;
  EXPECT_EQ(eeprom.byte_at(7), 7);
  EXPECT_EQ(eeprom.byte_at(255), 255);
  EXPECT_FALSE(eeprom.keep_in_file(::testing::TempDir() + "no/such/folder/e.bin", &error));
  EXPECT_EQ(eeprom.byte_at(7), 7);
  std::remove(path.c_str());
  std::remove(bad_path.c_str());
}

}  // namespace
