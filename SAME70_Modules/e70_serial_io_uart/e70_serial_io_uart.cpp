// The host link: frame building and DMA transmit, DMA receive into alternating buffers, the
// receive ring and the packet parser.
#include "e70_serial_io_uart.h"

#include <string.h>

#include "chip.h"
#include "pmc.h"
#include "reg.h"
#include "xdmac.h"

static_assert(sizeof(e70_serial_io_data_t) == 12, "id, padding, value, timestamp");
static_assert(E70_IO_FRAME_PAYLOAD_BYTES + 2 == SERIAL_BUFFER_LENGTH, "payload and checksum");
// The largest payload sum, 1 + 90 * 255 = 22951, fits 16 bits: the checksum never wraps.
static_assert(1u + E70_IO_FRAME_PAYLOAD_BYTES * 255u < 0x10000u, "frame checksum range");

static_assert(E70_IO_UART_CR_RESET ==
                  (UART_CR_RSTRX | UART_CR_RSTTX | UART_CR_RXDIS | UART_CR_TXDIS | UART_CR_RSTSTA),
              "UART0 reset command");
static_assert(E70_IO_UART_CR_ENABLE == (UART_CR_RXEN | UART_CR_TXEN), "UART0 enable command");
static_assert(E70_IO_UART_MR == (UART_MR_PAR_NO | UART_MR_FILTER), "no parity, filter on");
static_assert(E70_IO_XDMAC_CC_TX ==
                  (XDMAC_CC_TYPE_PER_TRAN | XDMAC_CC_MBSIZE_SINGLE | XDMAC_CC_DSYNC_MEM2PER |
                   XDMAC_CC_CSIZE_CHK_1 | XDMAC_CC_DWIDTH_BYTE | XDMAC_CC_SIF_AHB_IF1 |
                   XDMAC_CC_DIF_AHB_IF1 | XDMAC_CC_SAM_INCREMENTED_AM | XDMAC_CC_DAM_FIXED_AM |
                   XDMAC_CC_PERID(XDMAC_CC_PERID_UART0_TX)),
              "transmit channel: memory to UART0_THR, byte by byte at its request");
static_assert(E70_IO_XDMAC_CC_RX ==
                  (XDMAC_CC_TYPE_PER_TRAN | XDMAC_CC_MBSIZE_SINGLE | XDMAC_CC_DSYNC_PER2MEM |
                   XDMAC_CC_CSIZE_CHK_1 | XDMAC_CC_DWIDTH_BYTE | XDMAC_CC_SIF_AHB_IF1 |
                   XDMAC_CC_DIF_AHB_IF1 | XDMAC_CC_SAM_FIXED_AM | XDMAC_CC_DAM_INCREMENTED_AM |
                   XDMAC_CC_PERID(XDMAC_CC_PERID_UART0_RX)),
              "receive channels: UART0_RHR to memory, byte by byte at its request");

// The DMA reads the frame buffer and writes the receive buffers; both builds keep them in
// the firmware's static data.
uint8_t e70_serial_io_tx_buffer[SERIAL_BUFFER_LENGTH];
uint8_t e70_io_uart_dma_rx_buffer_a[E70_IO_RX_DMA_BUFFER_SIZE];
uint8_t e70_io_uart_dma_rx_buffer_b[E70_IO_RX_DMA_BUFFER_SIZE];
uint8_t e70_io_uart_rx_buffer[E70_IO_UART_RX_BUFFER_SIZE];
uint16_t e70_io_uart_rx_index1 = 0;
uint16_t e70_io_uart_rx_index2 = 0;

// The receive channel started last (3 or 4), written by e70_io_uart_dma_rx_update only:
// when neither channel runs any more, its buffer is the one that filled.
static uint8_t s_rx_last_channel = XDMAC_CHANNEL_SERIAL_RX_A;

// --- Start-up -------------------------------------------------------------------------

static_assert((PIO_PA9A_URXD0 | PIO_PA10A_UTXD0) == 0x600u, "PA9 and PA10");
static_assert((PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN) == 0x50494F01u, "PIOA protection back on");

static void give_uart0_pins_to_peripheral_a(void) {
  const uint32_t pins = PIO_PA9A_URXD0 | PIO_PA10A_UTXD0;
  PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  PIOA->PIO_PDR = pins;
  REG_PIOA_ABCDSR0 &= ~PIO_PA9A_URXD0;
  REG_PIOA_ABCDSR1 &= ~PIO_PA9A_URXD0;
  REG_PIOA_ABCDSR0 &= ~PIO_PA10A_UTXD0;
  REG_PIOA_ABCDSR1 &= ~PIO_PA10A_UTXD0;
  PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
}

void e70_io_uart_0_config(void) {
  pmc_enable_periph_clk(ID_UART0);
  if (E70_IO_UART_0_CONFIG_PINS) {
    give_uart0_pins_to_peripheral_a();
  }
  UART0->UART_CR = E70_IO_UART_CR_RESET;
  UART0->UART_MR = E70_IO_UART_MR;
  UART0->UART_BRGR = E70_IO_UART_BRGR;
  UART0->UART_CR = E70_IO_UART_CR_ENABLE;
}

// One channel's fixed end, then single-microblock blocks without descriptors or strides,
// then its configuration.
static void configure_channel(uint32_t channel, uint32_t config) {
  if (channel == XDMAC_CHANNEL_SERIAL_TX) {
    xdmac_channel_set_destination_addr(XDMAC, channel, reg_address_of(&UART0->UART_THR));
  } else {
    xdmac_channel_set_source_addr(XDMAC, channel, reg_address_of(&UART0->UART_RHR));
  }
  xdmac_channel_set_descriptor_control(XDMAC, channel, 0);
  xdmac_channel_set_block_control(XDMAC, channel, 0);
  xdmac_channel_set_datastride_mempattern(XDMAC, channel, 0);
  xdmac_channel_set_source_microblock_stride(XDMAC, channel, 0);
  xdmac_channel_set_destination_microblock_stride(XDMAC, channel, 0);
  xdmac_channel_set_config(XDMAC, channel, config);
}

void e70_io_uart_config_xdmac(void) {
  pmc_enable_periph_clk(ID_XDMAC);
  configure_channel(XDMAC_CHANNEL_SERIAL_TX, E70_IO_XDMAC_CC_TX);
  configure_channel(XDMAC_CHANNEL_SERIAL_RX_A, E70_IO_XDMAC_CC_RX);
  configure_channel(XDMAC_CHANNEL_SERIAL_RX_B, E70_IO_XDMAC_CC_RX);
}

// --- Transmit -------------------------------------------------------------------------

void e70_io_uart_push_16bits_data(uint8_t* p_data, uint16_t* p_dataCounter) {
  uint16_t value;
  memcpy(&value, p_data, sizeof value);
  e70_serial_io_tx_buffer[(*p_dataCounter)++] = (uint8_t)(value >> 8);
  e70_serial_io_tx_buffer[(*p_dataCounter)++] = (uint8_t)value;
}

void e70_io_uart_push_32bits_data(uint8_t* p_data, uint16_t* p_dataCounter) {
  uint32_t value;
  memcpy(&value, p_data, sizeof value);
  for (int shift = 24; shift >= 0; shift -= 8) {
    e70_serial_io_tx_buffer[(*p_dataCounter)++] = (uint8_t)(value >> shift);
  }
}

void e70_io_uart_add_tx_checksum(uint16_t* p_dataCounter) {
  uint16_t checksum = 1;
  for (uint32_t i = 0; i < E70_IO_FRAME_PAYLOAD_BYTES; ++i) {
    checksum = (uint16_t)(checksum + e70_serial_io_tx_buffer[i]);
  }
  e70_io_uart_push_16bits_data((uint8_t*)&checksum, p_dataCounter);
}

void e70_io_uart_push_data_point_to_tx_buffer(e70_serial_io_data_t* p_data_point) {
  // The index of the next byte to write; it comes back to 0 with each completed frame,
  // whoever pushed the points before.
  static uint16_t dataCounter = 0;
  e70_io_uart_push_16bits_data((uint8_t*)&p_data_point->id, &dataCounter);
  e70_io_uart_push_32bits_data((uint8_t*)&p_data_point->value, &dataCounter);
  e70_io_uart_push_32bits_data((uint8_t*)&p_data_point->timestamp, &dataCounter);
  if (dataCounter == E70_IO_FRAME_PAYLOAD_BYTES) {
    e70_io_uart_add_tx_checksum(&dataCounter);
    dataCounter = 0;
  }
}

void e70_io_uart_trigger_xdmac_tx(void) {
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_SERIAL_TX].XDMAC_CUBC = SERIAL_BUFFER_LENGTH;
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_SERIAL_TX].XDMAC_CSA = reg_address_of(e70_serial_io_tx_buffer);
  XDMAC->XDMAC_GE = XDMAC_GE_EN_SERIAL_TX;
}

Bool e70_io_uart_is_xdmac_serial_tx_done(void) {
  return (XDMAC->XDMAC_GS & XDMAC_GS_ST_SERIAL_TX) == 0 ? True : False;
}

// --- Receive --------------------------------------------------------------------------

static uint16_t next_ring_index(uint16_t index) {
  return (uint16_t)(index + 1u >= E70_IO_UART_RX_BUFFER_SIZE ? 0u : index + 1u);
}

static uint8_t* rx_buffer_of(uint32_t channel) {
  return channel == XDMAC_CHANNEL_SERIAL_RX_A ? e70_io_uart_dma_rx_buffer_a
                                              : e70_io_uart_dma_rx_buffer_b;
}

static void start_rx_channel(uint32_t channel) {
  XDMAC->XDMAC_CHID[channel].XDMAC_CUBC = E70_IO_RX_DMA_BUFFER_SIZE;
  XDMAC->XDMAC_CHID[channel].XDMAC_CDA = reg_address_of(rx_buffer_of(channel));
}

// Pushes the bytes a stopped channel wrote, from its buffer's start up to its destination
// address, into the ring; stops at the first byte the ring refuses.
static void move_received_bytes(uint32_t channel) {
  const uint8_t* buffer = rx_buffer_of(channel);
  uint32_t count = XDMAC->XDMAC_CHID[channel].XDMAC_CDA - reg_address_of(buffer);
  if (count > E70_IO_RX_DMA_BUFFER_SIZE) {
    count = E70_IO_RX_DMA_BUFFER_SIZE;  // cannot happen: the channel stops at the buffer's end
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (e70_io_uart_push_rx_byte(buffer[i])) {
      break;
    }
  }
}

// Stops the running channel, prepares the other while it stops, starts the other as soon
// as the first has stopped, then empties the first one's buffer.
static void switch_rx_channels(uint32_t running, uint32_t running_bit, uint32_t other,
                               uint32_t other_bit) {
  XDMAC->XDMAC_GD = running_bit;
  start_rx_channel(other);
  while ((XDMAC->XDMAC_GS & running_bit) != 0) {
  }
  XDMAC->XDMAC_GE = other_bit;
  s_rx_last_channel = (uint8_t)other;
  move_received_bytes(running);
}

void e70_io_uart_dma_rx_update(void) {
  // 1: the next update starts channel 3 into buffer A.
  static uint8_t start_dma = 1;
  if (start_dma) {
    e70_io_uart_trigger_xdmac_rx();
    s_rx_last_channel = XDMAC_CHANNEL_SERIAL_RX_A;
    start_dma = 0;
    return;
  }
  const uint32_t status = XDMAC->XDMAC_GS;
  if (status & XDMAC_GS_ST_SERIAL_RX_A) {
    switch_rx_channels(XDMAC_CHANNEL_SERIAL_RX_A, XDMAC_GS_ST_SERIAL_RX_A,
                       XDMAC_CHANNEL_SERIAL_RX_B, XDMAC_GE_EN_SERIAL_RX_B);
  } else if (status & XDMAC_GS_ST_SERIAL_RX_B) {
    switch_rx_channels(XDMAC_CHANNEL_SERIAL_RX_B, XDMAC_GS_ST_SERIAL_RX_B,
                       XDMAC_CHANNEL_SERIAL_RX_A, XDMAC_GE_EN_SERIAL_RX_A);
  } else {
    // The channel started last received its whole 64 bytes and stopped by itself.  Its
    // buffer holds good bytes (a burst of eight packets, say): keep them, then restart
    // reception at buffer A with the next update.
    move_received_bytes(s_rx_last_channel);
    start_dma = 1;
  }
}

uint8_t e70_io_uart_pop_rx_packet(e70_serial_io_data_t* data_frame) {
  while (e70_io_uart_rx_index1 != e70_io_uart_rx_index2) {
    uint8_t packet[E70_IO_PACKET_BYTES];
    uint16_t index = e70_io_uart_rx_index2;
    for (uint32_t i = 0; i < E70_IO_PACKET_BYTES; ++i) {
      if (index == e70_io_uart_rx_index1) {
        return 1;  // incomplete: parsed again when more bytes have come
      }
      packet[i] = e70_io_uart_rx_buffer[index];
      index = next_ring_index(index);
    }
    uint16_t sum = 1;
    for (uint32_t i = 0; i < 6; ++i) {
      sum = (uint16_t)(sum + packet[i]);
    }
    const uint16_t checksum = (uint16_t)((packet[6] << 8) | packet[7]);
    if (sum == checksum) {
      data_frame->id = (uint16_t)((packet[0] << 8) | packet[1]);
      data_frame->value.uval = ((uint32_t)packet[2] << 24) | ((uint32_t)packet[3] << 16) |
                               ((uint32_t)packet[4] << 8) | packet[5];
      e70_io_uart_rx_index2 = index;
      return 0;
    }
    e70_io_uart_rx_index2 = next_ring_index(e70_io_uart_rx_index2);
  }
  return 1;
}

Bool e70_io_uart_push_rx_byte(uint8_t data) {
  e70_io_uart_rx_buffer[e70_io_uart_rx_index1] = data;
  const uint16_t next = next_ring_index(e70_io_uart_rx_index1);
  if (next == e70_io_uart_rx_index2) {
    return True;
  }
  e70_io_uart_rx_index1 = next;
  return False;
}

void e70_io_uart_trigger_xdmac_rx(void) {
  start_rx_channel(XDMAC_CHANNEL_SERIAL_RX_A);
  XDMAC->XDMAC_GE = XDMAC_GE_EN_SERIAL_RX_A;
}

Bool e70_io_uart_is_xdmac_serial_rx_done(void) {
  return (XDMAC->XDMAC_GS & XDMAC_GS_ST_SERIAL_RX_A) == 0 ? True : False;
}
