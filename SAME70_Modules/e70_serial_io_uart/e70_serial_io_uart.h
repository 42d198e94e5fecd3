// e70_serial_io_uart: the host link over UART0 -- telemetry frames out, command packets in.
//
// Owns: UART0 (468750 baud 8N1, pins PA9 URXD0 / PA10 UTXD0), XDMAC channel 2 (transmit,
// request 20) and channels 3 and 4 (receive, request 21), the 92-byte frame buffer, the
// two 64-byte receive buffers and the 500-byte receive ring.
//
// Wire formats, most significant byte first everywhere:
//   frame  (board to host, 92 bytes): nine data points of id (2), value (4), timestamp (4),
//          then the checksum (2) = 1 + the 16-bit sum of bytes 0..89;
//   packet (host to board, 8 bytes):  id (2), value (4), checksum (2) = 1 + sum of bytes 0..5.
// No start bytes: receivers find boundaries by the checksum alone.
//
// Contexts: e70_io_uart_0_config and e70_io_uart_config_xdmac once at start-up (main level,
// before the scheduler runs).  Everything else runs in one scheduler task (the timed level,
// GMAC interrupt): the frame buffer and fill count, the ring and its indices are touched
// by that task only; the XDMAC reads the frame buffer between a trigger and the end of its
// block and writes a receive buffer only while that buffer's channel runs.
//
// Transmit: when e70_io_uart_is_xdmac_serial_tx_done() is True, push nine data points and
// call e70_io_uart_trigger_xdmac_tx(); when it is False, push nothing in that period (the
// module does not check: a push while the DMA reads would change the frame in flight).
// Receive: call e70_io_uart_pop_rx_packet() until it returns non-zero, then
// e70_io_uart_dma_rx_update() once; bytes one update moves are parsed by the next run.
//
// Failure: none reported.  A packet that does not check is slid over one byte at a time;
// a full ring drops the bytes it cannot take; a frame damaged on the line is the host's
// to drop.  Units: ids and values belong to the application (floats are IEEE 754 single).
#pragma once

#include <stdint.h>

#include "compiler.h"

#ifndef True
#define True ((Bool)1)
#endif
#ifndef False
#define False ((Bool)0)
#endif

// One telemetry data point (and, without its timestamp, one received command).
typedef struct {
  uint16_t id;
  union {
    float fval;
    uint32_t uval;
  } value;
  uint32_t timestamp;
} e70_serial_io_data_t;

#define SERIAL_BUFFER_LENGTH 92
#define DATA_POINTS_NUMBER 9
// Bytes of one data point on the wire, of the frame before its checksum, of one packet.
#define E70_IO_DATA_POINT_BYTES 10u
#define E70_IO_FRAME_PAYLOAD_BYTES (DATA_POINTS_NUMBER * E70_IO_DATA_POINT_BYTES)
#define E70_IO_PACKET_BYTES 8u

#define XDMAC_CHANNEL_SERIAL_TX 2
#define XDMAC_GE_EN_SERIAL_TX 0x4u
#define XDMAC_GS_ST_SERIAL_TX 0x4u
#define XDMAC_CHANNEL_SERIAL_RX_A 3
#define XDMAC_GE_EN_SERIAL_RX_A 0x8u
#define XDMAC_GS_ST_SERIAL_RX_A 0x8u
#define XDMAC_CHANNEL_SERIAL_RX_B 4
#define XDMAC_GE_EN_SERIAL_RX_B 0x10u
#define XDMAC_GS_ST_SERIAL_RX_B 0x10u
#define XDMAC_CC_PERID_UART0_TX 20
#define XDMAC_CC_PERID_UART0_RX 21

#define E70_IO_RX_DMA_BUFFER_SIZE 64
#define E70_IO_UART_RX_BUFFER_SIZE 500

// UART0 set-up values: 150 MHz / (16 * 20) = 468750 baud, no parity, receive filter on.
#define E70_IO_UART_CR_RESET 0x1ACu
#define E70_IO_UART_MR 0x810u
#define E70_IO_UART_BRGR 20u
#define E70_IO_UART_CR_ENABLE 0x50u
// XDMAC_CC of the transmit and the receive channels (byte, chunk 1, hardware request).
#define E70_IO_XDMAC_CC_TX 0x14016011u
#define E70_IO_XDMAC_CC_RX 0x15046001u

// The pelorin board start-up gives PA9/PA10 to UART0 itself; in the other images
// e70_io_uart_0_config does it.
#ifndef E70_IO_UART_0_CONFIG_PINS
#if defined(JOINT_IMAGE_PELORIN)
#define E70_IO_UART_0_CONFIG_PINS 0
#else
#define E70_IO_UART_0_CONFIG_PINS 1
#endif
#endif

// Module state.  Written only by this module's task and by the XDMAC; tests read it.
extern uint8_t e70_serial_io_tx_buffer[SERIAL_BUFFER_LENGTH];           // frame being built / sent
extern uint8_t e70_io_uart_dma_rx_buffer_a[E70_IO_RX_DMA_BUFFER_SIZE];  // channel 3 target
extern uint8_t e70_io_uart_dma_rx_buffer_b[E70_IO_RX_DMA_BUFFER_SIZE];  // channel 4 target
extern uint8_t e70_io_uart_rx_buffer[E70_IO_UART_RX_BUFFER_SIZE];       // receive ring
extern uint16_t e70_io_uart_rx_index1;  // ring write index: the next free place
extern uint16_t e70_io_uart_rx_index2;  // ring read index: the oldest unparsed byte

// Start-up.
void e70_io_uart_0_config(void);
void e70_io_uart_config_xdmac(void);

// Transmit path.
void e70_io_uart_push_data_point_to_tx_buffer(e70_serial_io_data_t* p_data_point);
void e70_io_uart_trigger_xdmac_tx(void);
Bool e70_io_uart_is_xdmac_serial_tx_done(void);
// Steps of a push: write 2 or 4 bytes of the value at p_data most significant first at
// *p_dataCounter and advance it; append the checksum of bytes 0..89 at *p_dataCounter.
void e70_io_uart_push_16bits_data(uint8_t* p_data, uint16_t* p_dataCounter);
void e70_io_uart_push_32bits_data(uint8_t* p_data, uint16_t* p_dataCounter);
void e70_io_uart_add_tx_checksum(uint16_t* p_dataCounter);

// Receive path.
void e70_io_uart_dma_rx_update(void);
// 0: a valid packet was taken (id and value stored, timestamp untouched); 1: none complete.
uint8_t e70_io_uart_pop_rx_packet(e70_serial_io_data_t* data_frame);
// False: stored; True: the ring was full and the byte was dropped.
Bool e70_io_uart_push_rx_byte(uint8_t data);
void e70_io_uart_trigger_xdmac_rx(void);
Bool e70_io_uart_is_xdmac_serial_rx_done(void);
