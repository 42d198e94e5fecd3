// The QSPI model in SPI mode against the controller's documented behaviour, through its
// registers: word timing at the programmed divider and delays, chip select per CSMODE,
// the status bits and DMA requests, what a slave sees on MOSI; and the six-channel
// converter part's read-out rule and sample files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "same70.h"
#include "xadc6.h"

namespace {

constexpr uint32_t kQspi = 0x4007C000u;
constexpr uint32_t kCr = 0x00, kMr = 0x04, kRdr = 0x08, kTdr = 0x0C, kSr = 0x10, kScr = 0x20;
constexpr uint32_t kIer = 0x14, kIdr = 0x18, kImr = 0x1C;
constexpr uint32_t kPmcPcer1 = 0x400E0700u;
constexpr uint32_t kPioA = 0x400E0E00u;
constexpr uint32_t kPioPer = 0x00, kPioPdr = 0x04, kPioOer = 0x10, kPioSodr = 0x30, kPioCodr = 0x34;
constexpr uint32_t kRdrf = 1u << 0, kTdre = 1u << 1, kTxEmpty = 1u << 2, kOverrun = 1u << 3;
constexpr uint32_t kChipSelectRise = 1u << 8;
constexpr unsigned kQspiIrq = 43;

class QspiModel : public ::testing::Test {
 protected:
  QspiModel() {
    chip.cpu_write(kPmcPcer1, 1u << (43 - 32), 4);
    chip.cpu_write(kPioA + kPioPdr, (1u << 11) | (1u << 12) | (1u << 14), 4);
    chip.qspi().connect_spi_slave([this](const vchip::SpiCharacter& c) {
      characters.push_back(c);
      return static_cast<uint16_t>(0xA000 | characters.size());
    });
    chip.qspi().on_chip_select([this](bool high, vchip::Cycles when) {
      chip_select.push_back({high, when});
    });
  }
  void write(uint32_t offset, uint32_t value) { chip.cpu_write(kQspi + offset, value, 4); }
  uint32_t read(uint32_t offset) { return chip.cpu_read(kQspi + offset, 4); }
  // SPI mode, 16-bit words, CSMODE `csmode`, DLYCS 5; SCBR 5, DLYBS 5, CPHA.
  void set_up(uint32_t csmode) {
    write(kMr, 0x05000800u | (csmode << 4));
    write(kScr, 0x00050502u);
    write(kCr, 1u);  // QSPIEN
  }
  void wait_for(uint32_t bit) {
    for (int i = 0; i < 10000 && (read(kSr) & bit) == 0; ++i) {
    }
  }

  struct Edge {
    bool high;
    vchip::Cycles when;
  };
  vchip::Same70 chip;
  std::vector<vchip::SpiCharacter> characters;
  std::vector<Edge> chip_select;
};

TEST_F(QspiModel, WordTimingFollowsDividerAndDelays) {
  set_up(2);
  write(kTdr, 0x1234);
  wait_for(kRdrf);
  ASSERT_EQ(characters.size(), 1u);
  const vchip::SpiCharacter& c = characters[0];
  EXPECT_EQ(c.mosi, 0xFFFF);  // PA13 stays with the port: the slave sees its pull-up
  EXPECT_EQ(c.bits, 16u);
  EXPECT_EQ(c.spi_mode, 1u);                            // CPOL 0, CPHA 1
  EXPECT_EQ(c.bit_cycles, 6u);                          // MCK / (SCBR + 1) = 25 MHz
  EXPECT_EQ(c.first_edge_cycles - c.start_cycles, 5u);  // DLYBS
  EXPECT_EQ(c.end_cycles - c.first_edge_cycles, 16u * 6u);
  EXPECT_EQ(read(kRdr), 0xA001u);
  ASSERT_EQ(chip_select.size(), 2u);
  EXPECT_FALSE(chip_select[0].high);
  EXPECT_EQ(chip_select[0].when, c.start_cycles);
  EXPECT_TRUE(chip_select[1].high);
  EXPECT_EQ(chip_select[1].when, c.end_cycles);
  EXPECT_TRUE(c.chip_select_low);

  // A new shape is what the next word shows: 8 bits, CPOL 1 and CPHA 0, SCBR 2, DLYBS 0.
  write(kMr, 0x05000020u);
  write(kScr, 0x00000201u);
  write(kTdr, 0x56);
  wait_for(kRdrf);
  ASSERT_EQ(characters.size(), 2u);
  const vchip::SpiCharacter& next = characters[1];
  EXPECT_EQ(next.bits, 8u);
  EXPECT_EQ(next.spi_mode, 2u);
  EXPECT_EQ(next.bit_cycles, 3u);
  EXPECT_EQ(next.first_edge_cycles - next.start_cycles, 1u);  // half a clock for DLYBS 0
  EXPECT_EQ(next.end_cycles - next.first_edge_cycles, 8u * 3u);
  EXPECT_EQ(read(kRdr), 0x02u) << "the slave's answer cut to 8 bits";
}

TEST_F(QspiModel, ChipSelectFollowsTheMode) {
  const struct {
    uint32_t csmode;
    bool lastxfer_on_third;
    std::vector<bool> edges;  // chip-select levels in order, true = high
  } cases[] = {
      {2, false, {false, true, false, true, false, true}},  // raised after every word
      {0, false, {false, true}},  // stays low while the next word is written in time
      {1, false, {false}},        // held until LASTXFER
      {1, true, {false, true}},
  };
  for (const auto& test : cases) {
    write(kCr, 1u << 7);  // software reset
    chip_select.clear();
    characters.clear();
    set_up(test.csmode);
    for (int word = 0; word < 3; ++word) {
      wait_for(kTdre);
      write(kTdr, 0x100u + word);
      if (word == 2 && test.lastxfer_on_third) write(kCr, 1u << 24);
    }
    wait_for(kTxEmpty);
    chip.run_for(1000);
    std::vector<bool> levels;
    for (const Edge& edge : chip_select) levels.push_back(edge.high);
    EXPECT_EQ(levels, test.edges) << "CSMODE " << test.csmode;
    EXPECT_EQ(characters.size(), 3u);
    // Raised between words: at least DLYCS (5) cycles high before it falls again.
    for (size_t i = 1; i + 1 < chip_select.size(); i += 2)
      EXPECT_GE(chip_select[i + 1].when - chip_select[i].when, 5u);
  }
}

TEST_F(QspiModel, StatusBitsAndDmaRequests) {
  set_up(2);
  vchip::Xdmac& xdmac = chip.xdmac();
  EXPECT_EQ(read(kSr) & (kTdre | kTxEmpty | kRdrf), kTdre | kTxEmpty);
  EXPECT_TRUE(xdmac.request(5));
  EXPECT_FALSE(xdmac.request(6));
  write(kTdr, 1);
  // The word moves into the shifter at once: the holding register is free again.
  const uint32_t shifting = read(kSr);
  EXPECT_TRUE(shifting & kTdre);
  EXPECT_FALSE(shifting & kTxEmpty);
  wait_for(kRdrf);
  EXPECT_TRUE(xdmac.request(6));
  (void)read(kRdr);
  EXPECT_FALSE(xdmac.request(6));
  // Two words without reading the first: an overrun, cleared by reading the status.
  write(kTdr, 2);
  wait_for(kRdrf);
  write(kTdr, 3);
  chip.run_for(200);
  EXPECT_TRUE(read(kSr) & kOverrun);
  EXPECT_FALSE(read(kSr) & kOverrun);
  EXPECT_EQ(read(kRdr), 0xA003u);
  EXPECT_EQ(chip.qspi().overruns(), 1u);
}

// The interrupt line is high while QSPI_SR & QSPI_IMR is not 0, whichever of the status
// changes (a word, an RDR read, a status read clearing CSR), the mask or a reset does.
TEST_F(QspiModel, InterruptLineFollowsStatusAndMask) {
  set_up(2);
  const auto line = [this] { return chip.nvic().line(kQspiIrq); };
  EXPECT_FALSE(line()) << "every interrupt masked";
  write(kIer, kRdrf);
  EXPECT_EQ(read(kImr), kRdrf);
  EXPECT_FALSE(line()) << "nothing received yet";
  write(kTdr, 1);
  wait_for(kRdrf);
  EXPECT_TRUE(line());
  (void)read(kRdr);
  EXPECT_FALSE(line());
  write(kIdr, kRdrf);
  write(kTdr, 2);
  chip.run_for(200);  // the word ends and chip select rises (CSMODE 2)
  EXPECT_FALSE(line()) << "RDRF is set but masked";
  write(kIer, kChipSelectRise);
  EXPECT_TRUE(line());
  EXPECT_TRUE(read(kSr) & kChipSelectRise);
  EXPECT_FALSE(line()) << "reading the status clears CSR";
  write(kIer, kTdre);
  EXPECT_TRUE(line()) << "the holding register is empty";
  write(kIdr, 0x7FFu);
  EXPECT_EQ(read(kImr), 0u);
  EXPECT_FALSE(line());
  write(kIer, kTdre);
  EXPECT_TRUE(line());
  write(kCr, 1u << 7);  // SWRST
  EXPECT_EQ(read(kImr), 0u);
  EXPECT_FALSE(line()) << "the reset masks every interrupt and lowers the line";
}

TEST_F(QspiModel, SlaveSeesThePortLevelOfAnUnusedDataOutPin) {
  set_up(2);
  chip.cpu_write(kPioA + kPioOer, 1u << 13, 4);
  chip.cpu_write(kPioA + kPioCodr, 1u << 13, 4);
  write(kTdr, 0x5A5A);
  wait_for(kRdrf);
  chip.cpu_write(kPioA + kPioSodr, 1u << 13, 4);
  (void)read(kRdr);
  write(kTdr, 0x5A5A);
  wait_for(kRdrf);
  // Given to the QSPI, the pin carries the word.
  chip.cpu_write(kPioA + kPioPdr, 1u << 13, 4);
  (void)read(kRdr);
  write(kTdr, 0x5A5A);
  wait_for(kRdrf);
  ASSERT_EQ(characters.size(), 3u);
  EXPECT_EQ(characters[0].mosi, 0x0000);
  EXPECT_EQ(characters[1].mosi, 0xFFFF);
  EXPECT_EQ(characters[2].mosi, 0x5A5A);
}

// The QSPI looks its pins up again after every port configuration write: a pin taken back
// by the port between two words and given back before the third changes only the second.
TEST_F(QspiModel, PinTakenBackByThePortBetweenWords) {
  const struct {
    unsigned pin;
    size_t slave_calls;   // words the slave saw out of three
    uint32_t second_rdr;  // what the second word read
  } cases[] = {
      {14, 2, 0xFFFFu},  // QSCK: the slave is not clocked; MISO idles high
      {11, 2, 0xFFFFu},  // QCS: likewise
      {12, 3, 0xFFFFu},  // MISO: the slave answers, the QSPI reads the pull-up
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.pin);
    vchip::Same70 board;
    std::vector<vchip::SpiCharacter> seen;
    board.cpu_write(kPmcPcer1, 1u << (43 - 32), 4);
    board.cpu_write(kPioA + kPioPdr, (1u << 11) | (1u << 12) | (1u << 14), 4);
    board.qspi().connect_spi_slave([&seen](const vchip::SpiCharacter& c) {
      seen.push_back(c);
      return static_cast<uint16_t>(0xA000 | seen.size());
    });
    board.cpu_write(kQspi + kMr, 0x05000820u, 4);
    board.cpu_write(kQspi + kScr, 0x00050502u, 4);
    board.cpu_write(kQspi + kCr, 1u, 4);
    std::vector<uint32_t> rdr;
    for (unsigned word = 0; word < 3; ++word) {
      if (word == 1) board.cpu_write(kPioA + kPioPer, 1u << k.pin, 4);
      if (word == 2) board.cpu_write(kPioA + kPioPdr, 1u << k.pin, 4);
      board.cpu_write(kQspi + kTdr, 0x1234, 4);
      for (int i = 0; i < 10000 && (board.cpu_read(kQspi + kSr, 4) & kRdrf) == 0; ++i) {
      }
      rdr.push_back(board.cpu_read(kQspi + kRdr, 4));
    }
    EXPECT_EQ(seen.size(), k.slave_calls);
    EXPECT_EQ(rdr[0], 0xA001u);
    EXPECT_EQ(rdr[1], k.second_rdr);
    EXPECT_EQ(rdr[2], 0xA000u | k.slave_calls);
  }
}

TEST_F(QspiModel, WriteWhileDisabledStopsTheRun) {
  EXPECT_THROW(write(kTdr, 1), vchip::RunStopped);
}

TEST(Converter, ReadOutHoldsTheLatestCompletedConversion) {
  vchip::Same70 chip;
  vparts::Xadc6 converter(chip);
  converter.set_constant(0, 1.0);    // code 819
  converter.set_constant(5, -10.0);  // clamped at -8192
  converter.set_trailing_word(0x0ABC);
  vchip::SpiCharacter word;
  word.bits = 16;
  // Before any conversion the read-out is all zeros.
  EXPECT_EQ(converter.answer(word), 0u);
  converter.start_conversion();
  EXPECT_EQ(converter.answer(word), 0u);  // still converting: the previous results
  chip.run_for(chip.cycles_from_seconds(2e-6));
  converter.start_conversion();  // the first conversion has finished
  EXPECT_EQ(converter.answer(word), 819u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(converter.answer(word), 0u);
  EXPECT_EQ(converter.answer(word), 0x2000u);
  EXPECT_EQ(converter.answer(word), 0x0ABCu);  // the trailing word
  EXPECT_EQ(converter.readouts(), 1u);
  EXPECT_EQ(converter.answer(word), 0u);  // beyond the read-out, until the next start
  EXPECT_EQ(converter.readouts(), 1u);
  // Both starts cut a read-out short: each came after its first word.
  EXPECT_EQ(converter.incomplete_readouts(), 2u);
  // Called directly, no chip select rose between the words.
  EXPECT_GT(converter.protocol_errors(), 0u);
}

// round(V / 10 V x 8192), halves away from zero, clamped to 14 bits; a NaN input gives the
// lowest code.
TEST(Converter, WordOfAVoltage) {
  vchip::Same70 chip;
  const vparts::Xadc6 converter(chip);
  const double code = 10.0 / 8192;  // volts per code
  const struct {
    double volts;
    uint16_t word;
  } cases[] = {
      {0.0, 0x0000},         {-0.0, 0x0000},          {0.5 * code, 0x0001}, {-0.5 * code, 0x3FFF},
      {8191 * code, 0x1FFF}, {8191.5 * code, 0x1FFF}, {12.0, 0x1FFF},       {-10.0, 0x2000},
      {-12.0, 0x2000},       {HUGE_VAL, 0x1FFF},      {-HUGE_VAL, 0x2000},  {std::nan(""), 0x2000},
  };
  for (const auto& c : cases) EXPECT_EQ(converter.word_of(c.volts), c.word) << c.volts;
}

// A raw word outranks the channel's signal, also one set after it, until it is cleared;
// then the signal's code comes back.  Each row: what is done, then channel 1's word in the
// next read-out.
TEST(Converter, RawWordOutranksTheSignalUntilCleared) {
  vchip::Same70 chip;
  vparts::Xadc6 converter(chip);
  vchip::SpiCharacter word;
  word.bits = 16;
  vchip::Cycles sampled = 0;
  auto channel_1_after = [&](const std::function<void()>& change) {
    change();
    sampled = chip.now();
    converter.start_conversion();
    chip.run_for(chip.cycles_from_seconds(2e-6));
    converter.start_conversion();  // the read-out holds the conversion just finished
    (void)converter.answer(word);
    return converter.answer(word);
  };
  EXPECT_EQ(channel_1_after([&] { converter.set_constant(1, 1.0); }), 819u);
  EXPECT_EQ(channel_1_after([&] { converter.set_raw_word(1, 0xC001); }), 0xC001u);
  EXPECT_EQ(channel_1_after([&] { converter.set_constant(1, -1.0); }), 0xC001u);
  EXPECT_EQ(channel_1_after([&] { converter.set_sine(1, 1.0, 50.0, 0.5); }), 0xC001u);
  const uint16_t sine_word = channel_1_after([&] { converter.clear_raw_word(1); });
  EXPECT_EQ(sine_word, converter.word_of(converter.volts_at(1, sampled)));
  EXPECT_EQ(channel_1_after([&] { converter.set_constant(1, -1.0); }), 0x3CCDu);  // -819
}

TEST(Converter, SampleFilesReplayOrReportTheirFault) {
  vchip::Same70 chip;
  vparts::Xadc6 converter(chip);
  const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
  {
    std::ofstream(dir + "xadc_good.txt") << "# volts\n0.5\n\n -1.25  # a comment\n2\n";
    std::ofstream(dir + "xadc_bad.txt") << "0.5\n1.0x\n";
    std::ofstream(dir + "xadc_empty.txt") << "# nothing\n";
  }
  converter.set_constant(2, 3.0);
  std::string error;
  EXPECT_FALSE(converter.set_samples_from_file(2, dir + "xadc_bad.txt", 1000.0, &error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_FALSE(converter.set_samples_from_file(2, dir + "xadc_empty.txt", 1000.0, &error));
  EXPECT_NE(error.find("no samples"), std::string::npos) << error;
  EXPECT_FALSE(converter.set_samples_from_file(2, dir + "missing.txt", 1000.0, &error));
  EXPECT_FALSE(converter.set_samples_from_file(9, dir + "xadc_good.txt", 1000.0, &error));
  EXPECT_EQ(converter.volts_at(2, 0), 3.0);  // unchanged by the failures

  ASSERT_TRUE(converter.set_samples_from_file(2, dir + "xadc_good.txt", 1000.0, &error)) << error;
  const double expected[] = {0.5, -1.25, 2.0, 0.5};  // one per millisecond, in a loop
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(converter.volts_at(2, chip.cycles_from_seconds((i + 0.5) * 1e-3)), expected[i]);
  for (const char* name : {"xadc_good.txt", "xadc_bad.txt", "xadc_empty.txt"})
    std::remove((dir + name).c_str());
}

}  // namespace
