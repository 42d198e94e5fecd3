// The telemetry frame of the brevant image: ids 100..108 in the 92-byte frame format of
// the host link (nine 10-byte data points, each field most significant byte first, and
// a checksum), sent over UART0 by its PDC.  Built and started by TC4_Handler whenever the
// previous frame has been handed to the UART, so frames leave back to back: at 921600
// baud a frame takes about 1 ms.
#include <string.h>

#include "MotorDriver.h"
#include "chip.h"
#include "main.h"
#include "tc.h"
#include "uart.h"

uint8_t g_serialTxBuffer[SERIAL_BUFFER_LENGTH];

namespace {

constexpr unsigned kPointBytes = 10;
constexpr unsigned kPayloadBytes = kPointBytes * DATA_POINTS_NUMBER;
static_assert(kPayloadBytes + 2 == SERIAL_BUFFER_LENGTH, "nine points and a checksum");

uint16_t s_dataCounter = 0;  // next byte of g_serialTxBuffer to write (TC4 only)

Pdc* uart0_pdc(void) { return uart_get_pdc_base(UART0); }

}  // namespace

void push_16bits_data(uint8_t* p_data, uint16_t* p_dataCounter) {
  // p_data points at a 16-bit value in memory (little-endian): send its high byte first.
  g_serialTxBuffer[(*p_dataCounter)++] = p_data[1];
  g_serialTxBuffer[(*p_dataCounter)++] = p_data[0];
}

void push_32bits_data(uint8_t* p_data, uint16_t* p_dataCounter) {
  for (int byte = 3; byte >= 0; --byte) g_serialTxBuffer[(*p_dataCounter)++] = p_data[byte];
}

void add_checksum_to_tx_packet(uint16_t* p_dataCounter) {
  uint16_t sum = 1;
  for (unsigned k = 0; k < kPayloadBytes; ++k)
    sum = static_cast<uint16_t>(sum + g_serialTxBuffer[k]);
  push_16bits_data(reinterpret_cast<uint8_t*>(&sum), p_dataCounter);
}

void push_data_point_in_tx_buffer(serial_data_point_t* p_data_point) {
  push_16bits_data(reinterpret_cast<uint8_t*>(&p_data_point->id), &s_dataCounter);
  uint32_t bits = 0;
  memcpy(&bits, &p_data_point->value, sizeof bits);
  push_32bits_data(reinterpret_cast<uint8_t*>(&bits), &s_dataCounter);
  push_32bits_data(reinterpret_cast<uint8_t*>(&p_data_point->timeStamp), &s_dataCounter);
  if (s_dataCounter == kPayloadBytes) {
    add_checksum_to_tx_packet(&s_dataCounter);
    s_dataCounter = 0;
  }
}

void copy_new_data_packet_to_serial_tx_buffer(void) {
  const uint32_t currentTime = tc_read_cv(TC_MODULE_FREE_RUN_TIMER, TC_CHANNEL_FREE_RUN_TIMER);
  const float values[DATA_POINTS_NUMBER] = {
      (float)g_encoderCnt * ENCODER_COUNT_TO_RAD,  // 100: motor-shaft position, rad
      g_rotorElectricSpeed / NumMotorPolePairs,    // 101: mechanical speed, rad/s
      g_motorIq,                                   // 102: q current, A
      g_motorId,
      g_motorId,
      g_motorId,  // 103..108: d current, A
      g_motorId,
      g_motorId,
      g_motorId};
  for (unsigned k = 0; k < DATA_POINTS_NUMBER; ++k) {
    serial_data_point_t point = {static_cast<uint16_t>(POSITION_DATA_ID + k), values[k],
                                 currentTime};
    push_data_point_in_tx_buffer(&point);
  }
}

void trigger_pdc_serial_transfer(void) {
  Pdc* pdc = uart0_pdc();
  pdc->PERIPH_TPR = reg_address_of(g_serialTxBuffer);
  pdc->PERIPH_TCR = SERIAL_BUFFER_LENGTH;
}

Bool is_pdc_serial_tx_done(void) { return (UART0->UART_SR & UART_SR_ENDTX) != 0; }
